// The journal's cost per mail against the fixed pause after each mail: a mail writes two
// records ("sending row N", "row N ended"), each flushed with fdatasync. Run from a folder on
// the disk that documents live on (the journal goes beside the document), or name one:
//   bench_journal_vs_pause [folder] [mails]

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "document/delivery_log.h"
#include "document/quillet_doc.h"

using namespace quillet;
using namespace quillet::bench;

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    const int mails = argc > 2 ? std::max(1, std::min(std::atoi(argv[2]), kMaxRows - 1)) : 200;
    const std::string path = folder + "/bench-" + std::to_string(getpid()) + ".qlt.journal";

    CQuilletDoc doc;
    doc.m_strRows[0] = "name\tmail";
    for (int i = 1; i <= mails; ++i) {
        doc.m_strRows[i] =
            "name" + std::to_string(i) + "\tuser" + std::to_string(i) + "@example.com";
    }
    doc.m_nRowCount = mails + 1;
    DeliveryLog log;
    log.Reset(path);
    if (!log.RunStarted(0)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }

    std::vector<double> perMail;
    for (int row = 1; row <= mails; ++row) {
        const auto start = Clock::now();
        bool ok = log.RowSending(doc, row, "user@example.com", 1700000000);
        RowReply reply;
        reply.state = ROW_SENT;
        reply.step = "END";
        reply.code = 250;
        reply.enhanced = "2.0.0";
        reply.text = "OK queued as 0123456789";
        ok = log.RowEnded(doc, row, reply) && ok;
        perMail.push_back(MillisecondsSince(start));
        if (!ok) {
            std::fprintf(stderr, "write failed at row %d\n", row);
            unlink(path.c_str());
            return 1;
        }
    }
    log.FoldJournal({});  // removes the file

    // The peer: the worker's pause after each mail, measured as it sleeps.
    const double pause =
        MedianMilliseconds(5, [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });

    const double median = Median(perMail);
    double total = 0;
    double worst = 0;
    for (double ms : perMail) {
        total += ms;
        worst = std::max(worst, ms);
    }
    const double mean = total / static_cast<double>(perMail.size());
    std::printf("journal in %s, %d mails, 2 records and 2 fdatasync per mail\n", folder.c_str(),
                mails);
    std::printf("  journal per mail: median %.3f ms, mean %.3f ms, worst %.3f ms\n", median, mean,
                worst);
    std::printf("  pause per mail:   median %.3f ms\n", pause);
    std::printf("  journal / pause:  %.4f (median), %.4f (mean), %.4f (worst)\n", median / pause,
                mean / pause, worst / pause);
    return 0;
}
