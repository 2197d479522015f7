#pragma once

// Timing and the largest merge table, shared by the benchmarks. No Qt here: the core's
// benchmarks include it too.

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <vector>

namespace quillet::bench {

using Clock = std::chrono::steady_clock;

inline double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double Median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Runs work `runs` times; the median of its times in milliseconds.
template <typename Work>
double MedianMilliseconds(int runs, Work work) {
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        samples.push_back(MillisecondsSince(start));
    }
    return Median(samples);
}

// Runs work `rounds` times; the best of its times in milliseconds.
template <typename Work>
double BestMilliseconds(int rounds, Work work) {
    double best = std::numeric_limits<double>::infinity();
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        work();
        best = std::min(best, MillisecondsSince(start));
    }
    return best;
}

// The largest merge table: the header row and 999 recipients, of 100 columns.
constexpr int kTableRows = 1000;
constexpr int kTableColumns = 100;

// One line of that table in UTF-8, its cells joined by tabs and without a line end.
// Cells of some twenty bytes, as addresses and names are: longer than what a string
// keeps without allocating.
inline std::string TableLine(int row) {
    std::string line;
    for (int column = 0; column < kTableColumns; ++column) {
        if (column > 0) line += '\t';
        line += (row == 0 ? "項目" : "値") + std::to_string(row) + "_" + std::to_string(column);
        if (row > 0) line += "@example.co.jp";
    }
    return line;
}

}  // namespace quillet::bench
