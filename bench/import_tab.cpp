// The tab-text import at its largest: a file of 1,000 lines of 100 columns (the header
// and 999 recipients). Times the import alone, from a Shift_JIS and from a UTF-8 file,
// against two peers that read the same file line by line and keep the lines (a bare
// fgets loop, the floor of any import, and QFile::readLine into QByteArrays), then the
// import in the main window, where HINT_REFRESH rebuilds the merge list.
//
// Run: QT_QPA_PLATFORM=offscreen <build>/bin/bench_import_tab
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "document/quillet_doc.h"
#include "import/load_command.h"
#include "platform/file_dialog.h"
#include "platform/message_box.h"
#include "platform/sjis_text.h"
#include "ui/list_view.h"
#include "ui/main_frame.h"

using namespace quillet;

namespace {

constexpr int kLines = bench::kTableRows;
constexpr int kColumns = bench::kTableColumns;
constexpr int kRuns = 15;

QString Table() {
    QString text;
    for (int r = 0; r < kLines; ++r)
        text += QString::fromStdString(bench::TableLine(r)) + QStringLiteral("\r\n");
    return text;
}

bool Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

double TimeImport(CQuilletDoc& doc, const QString& path) {
    return bench::MedianMilliseconds(kRuns, [&] {
        SetNextFileNames({path});
        ImportTabText(doc);
    });
}

size_t FgetsPeer(const QString& path) {
    std::vector<std::string> lines;
    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "r");
    if (!file) return 0;
    static char buffer[10000];
    while (std::fgets(buffer, sizeof buffer, file)) lines.emplace_back(buffer);
    std::fclose(file);
    return lines.size();
}

size_t QFilePeer(const QString& path) {
    QByteArrayList lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    while (!file.atEnd()) lines << file.readLine();
    return static_cast<size_t>(lines.size());
}

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());  // keep the recent-file list out
    SetMessageHandler([](const QString&, MsgButtons) { return MsgAnswer::Ok; });

    const QString table = Table();
    const QByteArray sjis = QByteArray::fromStdString(ToSjis(table));
    const QByteArray utf8 = table.toUtf8();
    const QString sjisPath = dir.filePath(QStringLiteral("sjis.txt"));
    const QString utf8Path = dir.filePath(QStringLiteral("utf8.txt"));
    if (!Write(sjisPath, sjis) || !Write(utf8Path, utf8)) {
        std::fprintf(stderr, "cannot write the tables\n");
        return 1;
    }

    auto doc = std::make_unique<CQuilletDoc>();
    const double sjisImport = TimeImport(*doc, sjisPath);
    const std::string sjisLast = ToSjis(table.split(QStringLiteral("\r\n"))[kLines - 1]);
    if (doc->m_nRowCount != kLines || doc->m_strRows[kLines - 1] != sjisLast) {
        std::fprintf(stderr, "the import did not take the table\n");
        return 1;
    }
    const double utf8Import = TimeImport(*doc, utf8Path);
    if (doc->m_nRowCount != kLines || doc->m_strRows[kLines - 1] != sjisLast) {
        std::fprintf(stderr, "the UTF-8 import differs from the Shift_JIS one\n");
        return 1;
    }
    size_t peerLines = 0;
    const double fgetsPeer =
        bench::MedianMilliseconds(kRuns, [&] { peerLines = FgetsPeer(sjisPath); });
    const double qfilePeer =
        bench::MedianMilliseconds(kRuns, [&] { peerLines = QFilePeer(sjisPath); });
    if (peerLines != kLines) {
        std::fprintf(stderr, "a peer did not read the table\n");
        return 1;
    }

    // In the main window the import's HINT_REFRESH rebuilds the list; the paint follows.
    MemoryProfileStore store;
    double withList = 0;
    {
        CMySplit frame(*doc, store);
        frame.resize(1100, 700);
        frame.show();
        CQLTListView* list = frame.ListView();
        withList = bench::MedianMilliseconds(kRuns, [&] {
            SetNextFileNames({sjisPath});
            ImportTabText(*doc);
            list->viewport()->repaint();
        });
        if (list->model()->rowCount() != kLines - 1 ||
            list->model()->columnCount() != kColumns + 1) {
            std::fprintf(stderr, "the list does not show the import\n");
            return 1;
        }
        doc->SetModifiedFlag(false);
    }

    std::printf("tab-text import, %d lines x %d columns, %lld bytes (median of %d)\n", kLines,
                kColumns, static_cast<long long>(sjis.size()), kRuns);
    std::printf("  ImportTabText, Shift_JIS file   %8.2f ms   (target 20 ms)\n", sjisImport);
    std::printf("  ImportTabText, UTF-8 file       %8.2f ms   (%lld bytes, converted)\n",
                utf8Import, static_cast<long long>(utf8.size()));
    std::printf("  fgets loop (peer)               %8.2f ms   ratio ours / peer %.2f\n", fgetsPeer,
                sjisImport / fgetsPeer);
    std::printf("  QFile::readLine (peer)          %8.2f ms   ratio ours / peer %.2f\n", qfilePeer,
                sjisImport / qfilePeer);
    std::printf("  import + list rebuild + paint   %8.2f ms   (list share %.2f ms)\n", withList,
                withList - sjisImport);
    return 0;
}
