#pragma once

// Timing and the largest merge table, shared by the benchmarks. No Qt here: the core's
// benchmarks include it too.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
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

// The times of one piece of work over the rounds of an interleaved run.
struct Samples {
    std::vector<double> ms;

    double Best() const { return *std::min_element(ms.begin(), ms.end()); }
    double MedianMs() const { return Median(ms); }
    // How far a typical round strays from the best one: median over best.
    double Noise() const { return MedianMs() / Best(); }
};

// Runs each piece of work once per round, one after the other, for `rounds` rounds, so
// that on a shared machine every piece sees the same spells of load. The samples come
// back in the order of works.
inline std::vector<Samples> Interleave(int rounds,
                                       const std::vector<std::function<void()>>& works) {
    std::vector<Samples> samples(works.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < works.size(); ++i) {
            const auto start = Clock::now();
            works[i]();
            samples[i].ms.push_back(MillisecondsSince(start));
        }
    }
    return samples;
}

// One line of the result table: our time and the peer's, best and median, the ratio
// ours / peer of the bests (and of the medians) and the noise of each side. A ratio
// below 1 means that ours is faster.
inline void PrintRow(const char* job, const Samples& ours, const char* peer,
                     const Samples& theirs) {
    std::printf("| %s | %.3f / %.3f ms | %s | %.3f / %.3f ms | %.2f (%.2f) | %.2f / %.2f |\n", job,
                ours.Best(), ours.MedianMs(), peer, theirs.Best(), theirs.MedianMs(),
                ours.Best() / theirs.Best(), ours.MedianMs() / theirs.MedianMs(), ours.Noise(),
                theirs.Noise());
}

inline void PrintHeader(int rounds) {
    std::printf("%d interleaved rounds; times are best / median\n", rounds);
    std::printf(
        "| job | ours | peer | peer's | ratio ours/peer, best (median) | noise ours / peer |\n");
    std::printf("|---|---|---|---|---|---|\n");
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
