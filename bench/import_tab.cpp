// The tab-text import at its largest, a file of 1,000 lines of 100 columns (the header and
// 999 recipients), in the main window, where HINT_REFRESH rebuilds the merge list: from a
// Shift_JIS file and from a UTF-8 one (converted on the way in), each against a plain
// QTableView program (bench/plain_table.h) that reads the same file line by line and
// shows its rows, decoding the cells it paints with Qt's decoder for that encoding.
//
// Run: QT_QPA_PLATFORM=offscreen <build>/bin/bench_import_tab
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/plain_table.h"
#include "document/quillet_doc.h"
#include "import/load_command.h"
#include "platform/file_dialog.h"
#include "platform/message_box.h"
#include "platform/sjis_text.h"
#include "ui/list_view.h"
#include "ui/main_frame.h"

using namespace quillet;

namespace {

// Writes one generated table to disk in two encodings, then times the window's import of each file
// against a plain table view that reads the same file. The four pieces of work share one document,
// one main window and two peer models, and take turns within each round. Because the UTF-8 import
// is the last to change the document, the check after the timing looks at its result, and the
// times are printed only if that check passes.
constexpr int kLines = bench::kTableRows;
constexpr int kColumns = bench::kTableColumns;
constexpr int kRounds = 31;

// Every line gets a CR LF, the last one too, so splitting the text at CR LF gives kLines + 1
// pieces, the final one empty.
QString Table() {
    QString text;
    for (int r = 0; r < kLines; ++r)
        text += QString::fromStdString(bench::TableLine(r)) + QStringLiteral("\r\n");
    return text;
}

// A short write counts as a failure, since the number of bytes written must equal the size.
bool Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

int main(int argc, char* argv[]) {
    // Qt picks its platform when the application object is constructed, so this has to come first.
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
    MemoryProfileStore store;
    CMySplit frame(*doc, store);
    frame.resize(1100, 700);
    frame.show();
    CQLTListView* list = frame.ListView();

    // One model per encoding, as a model's decoder is fixed when it is constructed.
    bench::PlainTableModel sjisModel("Shift_JIS");
    bench::PlainTableModel utf8Model(QStringConverter::Utf8);
    if (!sjisModel.IsValid()) {
        std::fprintf(stderr, "Qt has no Shift_JIS decoder here\n");
        return 1;
    }
    bench::PlainTableView sjisPeer(&sjisModel);
    bench::PlainTableView utf8Peer(&utf8Model);
    // The peers get the size of the merge list, so that they have as large an area to paint.
    for (QTableView* peer : {&sjisPeer, &utf8Peer}) {
        peer->resize(list->size());
        peer->show();
    }
    // One state per line, the header included, because Reset skips the first entry of both arrays.
    // All are 0, so the peers show each row with the first state name.
    std::vector<int32_t> states(kLines);

    // Returns the work to be timed. The path is captured by copy because the parameter is gone by
    // the time the work runs; the file name is set again before every import.
    auto import = [&](const QString& path) {
        return [&, path] {
            SetNextFileNames({path});
            ImportTabText(*doc);
            // Inside the timed work, so that the layout and paint that follow the change are
            // counted.
            bench::Settle();
        };
    };
    auto peer = [&](bench::PlainTableModel& model, const QString& path) {
        return [&, path] {
            const std::vector<std::string> rows = bench::ReadLines(path);
            model.Reset(rows.data(), static_cast<int>(rows.size()), states.data());
            bench::Settle();
        };
    };
    // The order here gives the sample indexes used for printing: 0 and 1 for Shift_JIS, 2 and 3
    // for UTF-8.
    const auto samples = bench::Interleave(kRounds, {import(sjisPath), peer(sjisModel, sjisPath),
                                                     import(utf8Path), peer(utf8Model, utf8Path)});

    // Index 999 is the last recipient's line; the empty piece after the final CR LF is at 1000.
    const std::string sjisLast = ToSjis(table.split(QStringLiteral("\r\n"))[kLines - 1]);
    // The document now holds the UTF-8 import, so a match with the Shift_JIS bytes shows that the
    // conversion worked. The list has 999 items, the header line not being one, and 101 columns,
    // the state column coming first; cell (998, 100) is therefore the last of the table.
    if (doc->m_nRowCount != kLines || doc->m_strRows[kLines - 1] != sjisLast ||
        list->model()->rowCount() != kLines - 1 || list->model()->columnCount() != kColumns + 1 ||
        list->model()->index(998, 100).data() != utf8Model.index(998, 100).data() ||
        sjisModel.index(998, 100).data() != utf8Model.index(998, 100).data()) {
        std::fprintf(stderr, "the import and the peers do not show the same table\n");
        return 1;
    }

    std::printf(
        "tab-text import in the window, %d lines x %d columns, %lld bytes Shift_JIS, "
        "%lld bytes UTF-8\n",
        kLines, kColumns, static_cast<long long>(sjis.size()), static_cast<long long>(utf8.size()));
    bench::PrintHeader(kRounds);
    bench::PrintRow("tab import, Shift_JIS", samples[0], "QTableView reading the file", samples[1]);
    bench::PrintRow("tab import, UTF-8", samples[2], "QTableView reading the file", samples[3]);
    doc->SetModifiedFlag(false);
    return 0;
}
