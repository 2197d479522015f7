// The merge list at its largest document: 999 data rows of 100 columns. Times the
// rebuild on HINT_REFRESH and the opening of such a document file, reports the
// program's peak memory, and compares the rebuild with a QTableWidget filled the same
// way (every cell an item converted from Shift_JIS at once), the obvious alternative.
//
// Run: QT_QPA_PLATFORM=offscreen <build>/bin/bench_list_rebuild
#include <QApplication>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "compose/merge.h"
#include "document/archive.h"
#include "document/quillet_doc.h"
#include "platform/sjis_text.h"
#include "ui/list_view.h"
#include "ui/main_frame.h"

using namespace quillet;

namespace {

constexpr int kRows = bench::kTableRows;  // the header row and 999 data rows
constexpr int kColumns = bench::kTableColumns;
constexpr int kRuns = 15;

long PeakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

void FillDocument(CQuilletDoc& doc) {
    doc.m_nRowCount = kRows;
    for (int r = 0; r < kRows; ++r) {
        doc.m_strRows[r] = ToSjis(QString::fromStdString(bench::TableLine(r)));
        doc.m_nRowState[r] = r % 4;
    }
}

// Runs fn kRuns times, each followed by the paint of the visible part, and gives the
// median in milliseconds.
template <typename Fn>
double TimeRuns(QWidget* painted, Fn fn) {
    return bench::MedianMilliseconds(kRuns, [&] {
        fn();
        painted->repaint();
    });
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
    const double rebuild =
        TimeRuns(list->viewport(), [&] { doc->UpdateAllViews(nullptr, HINT_REFRESH, doc.get()); });
    if (list->model()->rowCount() != kRows - 1 || list->model()->columnCount() != kColumns + 1) {
        std::fprintf(stderr, "the list does not show the document\n");
        return 1;
    }

    // A document file of that size, opened through the main frame.
    std::string bytes;
    CArchive ar = CArchive::ForStoring(bytes);
    doc->Serialize(ar);
    const QString path = dir.filePath(QStringLiteral("large.qlt"));
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    const double open = TimeRuns(list->viewport(), [&] { frame.OpenDocumentFile(path); });
    const long ourPeak = PeakKiB();

    // The peer: a QTableWidget with one item per cell.
    QTableWidget table;
    table.resize(700, 700);
    table.show();
    const double peer = TimeRuns(table.viewport(), [&] {
        table.clear();
        BuildTags(*doc);
        table.setColumnCount(doc->m_nTagCount + 1);
        table.setRowCount(doc->m_nRowCount - 1);
        QStringList headings{QStringLiteral("Status")};
        for (int i = 0; i < doc->m_nTagCount; ++i) headings << FromSjis(doc->m_strTags[i]);
        table.setHorizontalHeaderLabels(headings);
        for (int r = 1; r < doc->m_nRowCount; ++r) {
            table.setItem(r - 1, 0, new QTableWidgetItem(GetStateName(doc->m_nRowState[r])));
            SplitValues(*doc, r);
            for (int j = 0; j < doc->m_nTagCount; ++j)
                table.setItem(r - 1, j + 1, new QTableWidgetItem(FromSjis(doc->m_strValues[j])));
        }
    });
    const long peerPeak = PeakKiB();

    std::printf("list rebuild, %d items x %d columns (median of %d, with the paint)\n", kRows - 1,
                kColumns + 1, kRuns);
    std::printf("  CQLTListView            %8.2f ms   (target 100 ms)\n", rebuild);
    std::printf("  QTableWidget (peer)     %8.2f ms\n", peer);
    std::printf("  ratio peer / ours       %8.2f\n", peer / rebuild);
    std::printf("open a %zu-byte document  %8.2f ms (read, load, rebuild, paint)\n", bytes.size(),
                open);
    std::printf(
        "peak memory of the whole program: %.1f MB before the peer ran (target 150 MB), "
        "%.1f MB after it\n",
        ourPeak / 1024.0, peerPeak / 1024.0);
    doc->SetModifiedFlag(false);
    return 0;
}
