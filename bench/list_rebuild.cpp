// The merge list at its largest document, 999 data rows of 100 columns, against a plain
// QTableView program over the same rows (bench/plain_table.h): the rebuild on
// HINT_REFRESH in the main window, with the layout and paint that follow, against the
// peer's model reset and its paint. Also prints the program's peak memory.
//
// Run: QT_QPA_PLATFORM=offscreen <build>/bin/bench_list_rebuild
#include <QApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <string>

#include "bench/bench_support.h"
#include "bench/plain_table.h"
#include "document/quillet_doc.h"
#include "platform/sjis_text.h"
#include "ui/list_view.h"
#include "ui/main_frame.h"

using namespace quillet;

namespace {

// Fills a document once, then alternately has the main window rebuild its merge list from it and
// resets a plain table model from the same row and state arrays. Neither side reads a file, so the
// times cover only the rebuild, layout and paint. Afterwards the two models are compared, and a
// mismatch ends the program with status 1 before a time is printed.
constexpr int kRows = bench::kTableRows;  // the header row and 999 data rows
constexpr int kColumns = bench::kTableColumns;
constexpr int kRounds = 31;

// Reads the peak resident memory that Linux keeps for the process. The prefix "VmHWM:" is six
// characters long; stol skips the blanks after it and stops at the unit. Returns -1 if there is no
// such line.
long PeakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// Sets the fields directly and notifies no view, so the list first gets these rows from the
// refresh in round one. The states run 0, 1, 2, 3 and repeat, so all four state names occur.
void FillDocument(CQuilletDoc& doc) {
    doc.m_nRowCount = kRows;
    for (int r = 0; r < kRows; ++r) {
        doc.m_strRows[r] = ToSjis(QString::fromStdString(bench::TableLine(r)));
        doc.m_nRowState[r] = r % 4;
    }
}

// Compares the sizes first, so that the fixed indexes below are tried on both models or on
// neither. The cells are a sample: states in column 0, the first and last text cells and one in
// the middle. Item 500, column 37, for example, is document row 501, table column 36, as the
// header row and the state column each shift the count by one.
bool SameCells(const QAbstractItemModel& a, const QAbstractItemModel& b) {
    if (a.rowCount() != b.rowCount() || a.columnCount() != b.columnCount()) return false;
    for (const auto& [row, column] : {std::pair{0, 0}, {0, 1}, {5, 0}, {998, 100}, {500, 37}}) {
        if (a.index(row, column).data() != b.index(row, column).data()) return false;
    }
    return a.headerData(100, Qt::Horizontal) == b.headerData(100, Qt::Horizontal);
}

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());  // keep the recent-file list out

    auto doc = std::make_unique<CQuilletDoc>();
    MemoryProfileStore store;
    CMySplit frame(*doc, store);
    frame.resize(1100, 700);
    frame.show();
    FillDocument(*doc);
    CQLTListView* list = frame.ListView();

    bench::PlainTableModel peerModel("Shift_JIS");
    if (!peerModel.IsValid()) {
        std::fprintf(stderr, "Qt has no Shift_JIS decoder here\n");
        return 1;
    }
    bench::PlainTableView peer(&peerModel);
    peer.resize(list->size());
    peer.show();

    const auto samples =
        bench::Interleave(kRounds, {[&] {
                                        doc->UpdateAllViews(nullptr, HINT_REFRESH, doc.get());
                                        bench::Settle();
                                    },
                                    [&] {
                                        // Passes the document's own arrays, header row included;
                                        // Reset copies what it keeps, so each round pays for that
                                        // copy.
                                        peerModel.Reset(doc->m_strRows.data(), doc->m_nRowCount,
                                                        doc->m_nRowState.data());
                                        bench::Settle();
                                    }});
    // One row fewer than the document, for the header, and one column more than the table, for the
    // state.
    if (list->model()->rowCount() != kRows - 1 || list->model()->columnCount() != kColumns + 1 ||
        !SameCells(*list->model(), peerModel)) {
        std::fprintf(stderr, "the list and the peer do not show the same cells\n");
        return 1;
    }

    std::printf("merge list, %d items x %d columns, each run with its layout and paint\n",
                kRows - 1, kColumns + 1);
    bench::PrintHeader(kRounds);
    bench::PrintRow("list rebuild (HINT_REFRESH)", samples[0], "QTableView model reset",
                    samples[1]);
    // Read after all rounds, so the peak takes in the document, the window and the peer together.
    std::printf("peak memory of the whole program: %.1f MB (target 150 MB)\n", PeakKiB() / 1024.0);
    doc->SetModifiedFlag(false);
    return 0;
}
