// The check before a run on the largest document, 999 unprocessed rows of 100 columns,
// against the rebuild of the merge list on the same document (the model alone, without
// a paint). The templates use every column: the body one line per column, the headers a
// few. One run in three rows carries a finding, so the findings are built too.
//
// Run: QT_QPA_PLATFORM=offscreen <build>/bin/bench_presend_check
#include "compose/presend_check.h"

#include <QCoreApplication>
#include <cstdio>
#include <string>

#include "bench/bench_support.h"
#include "document/quillet_doc.h"
#include "platform/sjis_text.h"
#include "ui/list_view.h"

using namespace quillet;

namespace {

constexpr int kRuns = 21;

void FillDocument(CQuilletDoc& doc) {
    doc.m_nRowCount = bench::kTableRows;
    for (int r = 0; r < bench::kTableRows; ++r) {
        std::string line = bench::TableLine(r);
        // Column 0 holds the address: ASCII in two rows of three, full-width in the third.
        if (r > 0) {
            const size_t tab = line.find('\t');
            const std::string address =
                (r % 3 == 0 ? "ｕｓｅｒ" : "user") + std::to_string(r) + "@example.co.jp";
            line = address + line.substr(tab);
        }
        doc.m_strRows[r] = ToSjis(QString::fromStdString(line));
        doc.m_nRowState[r] = ROW_UNPROCESSED;
    }
    const auto tag = [](int column) { return "<項目0_" + std::to_string(column) + ">"; };
    std::string body;
    for (int column = 0; column < bench::kTableColumns; ++column) {
        body += tag(column) + " 様の記録です。\r\n";
    }
    doc.m_strEnvelopeTemplate = ToSjis(QString::fromStdString(tag(0)));
    doc.m_strToTemplate = ToSjis(QString::fromStdString(tag(1) + " 様 <" + tag(0) + ">"));
    doc.m_strSubjectTemplate = ToSjis(QString::fromStdString(tag(2) + " のご案内 " + tag(3)));
    doc.m_strCcTemplate = ToSjis(QString::fromStdString(tag(4)));
    doc.m_strMessageIdTemplate = ToSjis(QString::fromStdString(tag(5) + ".quillet"));
    doc.m_strBodyTemplate = ToSjis(QString::fromStdString(body));
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    CQuilletDoc doc;
    FillDocument(doc);

    // The first check also builds the converter's table of characters that arrive as "?".
    const auto coldStart = bench::Clock::now();
    size_t findings = CheckBeforeSend(doc, kDefaultAttachmentLimit).size();
    const double cold = bench::MillisecondsSince(coldStart);
    const double check = bench::MedianMilliseconds(
        kRuns, [&] { findings = CheckBeforeSend(doc, kDefaultAttachmentLimit).size(); });

    CMergeListModel model;
    const double rebuild = bench::MedianMilliseconds(kRuns, [&] { model.Rebuild(doc); });
    if (model.rowCount() != bench::kTableRows - 1 || findings != 333) {
        std::fprintf(stderr, "unexpected result: %d items, %zu findings\n", model.rowCount(),
                     findings);
        return 1;
    }

    std::printf("check before a run, %d rows x %d columns, %zu findings (median of %d)\n",
                bench::kTableRows - 1, bench::kTableColumns, findings, kRuns);
    std::printf("  CheckBeforeSend          %8.2f ms   (target 50 ms; first run %.2f ms)\n", check,
                cold);
    std::printf("  list model rebuild       %8.2f ms\n", rebuild);
    std::printf("  ratio check / rebuild    %8.2f\n", check / rebuild);
    return 0;
}
