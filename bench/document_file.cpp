// The document file at its largest, 999 data rows of 100 columns, in the main window:
// - the save (Ctrl+S: the archive, the safe write of the file and the recent-file list)
//   against write + fsync + rename of the same bytes, the least a safe save can do;
// - the open (read, load, list rebuild, layout and paint) against a plain QTableView
//   program (bench/plain_table.h) that reads a file of the same rows, one line each, and
//   shows them.
// The files live in a folder on the disk of the working directory, not in /tmp, which may
// be memory.
//
// Run: QT_QPA_PLATFORM=offscreen <build>/bin/bench_document_file
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <string>

#include "bench/bench_support.h"
#include "bench/plain_table.h"
#include "document/quillet_doc.h"
#include "platform/sjis_text.h"
#include "ui/list_view.h"
#include "ui/main_frame.h"

using namespace quillet;

namespace {

constexpr int kRows = bench::kTableRows;
constexpr int kRounds = 31;

// The safe save of a plain program: a new file beside the old one, written, synced and
// renamed over it.
bool WriteSyncRename(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    return ok && std::rename(temporary.c_str(), path.c_str()) == 0;
}

std::string ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());  // keep the recent-file list out
    QTemporaryDir dir(QDir::current().filePath(QStringLiteral("quillet-bench-XXXXXX")));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a folder here\n");
        return 1;
    }

    auto doc = std::make_unique<CQuilletDoc>();
    MemoryProfileStore store;
    CMySplit frame(*doc, store);
    frame.resize(1100, 700);
    frame.show();

    // The document, saved once through the window; the peer's file holds its rows.
    CQuilletDoc source;
    source.m_strBodyTemplate = ToSjis(QStringLiteral("<項目1_1> 様\r\nご案内です。\r\n"));
    source.m_nRowCount = kRows;
    std::string lines;
    for (int r = 0; r < kRows; ++r) {
        source.m_strRows[r] = ToSjis(QString::fromStdString(bench::TableLine(r)));
        source.m_nRowState[r] = r % 4;
        lines += source.m_strRows[r] + "\r\n";
    }
    std::string bytes;
    CArchive ar = CArchive::ForStoring(bytes);
    source.Serialize(ar);
    const QString path = dir.filePath(QStringLiteral("large.qlt"));
    const QString peerPath = dir.filePath(QStringLiteral("large.txt"));
    const std::string rawPath = dir.filePath(QStringLiteral("raw.qlt")).toStdString();
    if (!WriteSyncRename(path.toStdString(), bytes) ||
        !WriteSyncRename(peerPath.toStdString(), lines) || !frame.OpenDocumentFile(path)) {
        std::fprintf(stderr, "cannot write or open the document\n");
        return 1;
    }

    CQLTListView* list = frame.ListView();
    bench::PlainTableModel peerModel("Shift_JIS");
    if (!peerModel.IsValid()) {
        std::fprintf(stderr, "Qt has no Shift_JIS decoder here\n");
        return 1;
    }
    bench::PlainTableView peer(&peerModel);
    peer.resize(list->size());
    peer.show();
    std::vector<int32_t> peerStates(kRows);

    bool saved = true;
    const auto samples = bench::Interleave(
        kRounds, {[&] { saved = frame.OnFileSave() && saved; },
                  [&] { saved = WriteSyncRename(rawPath, bytes) && saved; },
                  [&] {
                      frame.OpenDocumentFile(path);
                      bench::Settle();
                  },
                  [&] {
                      const std::vector<std::string> rows = bench::ReadLines(peerPath);
                      peerModel.Reset(rows.data(), static_cast<int>(rows.size()),
                                      peerStates.data());
                      bench::Settle();
                  }});
    const bool same = saved && ReadAll(path) == bytes &&
                      list->model()->rowCount() == peerModel.rowCount() &&
                      list->model()->index(998, 100).data() == peerModel.index(998, 100).data();
    if (!same) {
        std::fprintf(stderr, "the save changed the file, or the open shows other rows\n");
        return 1;
    }

    std::printf("document file, %d rows of %d columns, %zu bytes, on %s\n", kRows,
                bench::kTableColumns, bytes.size(), qPrintable(QDir::currentPath()));
    bench::PrintHeader(kRounds);
    bench::PrintRow("save (Ctrl+S)", samples[0], "write + fsync + rename", samples[1]);
    bench::PrintRow("open a document", samples[2], "QTableView reading the rows", samples[3]);
    doc->SetModifiedFlag(false);
    return 0;
}
