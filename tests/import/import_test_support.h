#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "document/quillet_doc.h"
#include "platform/message_box.h"
#include "platform/sjis_text.h"

namespace quillet::test {

// One log of what an import does that others can see, in order: the hints the views
// receive ("hint 2", "hint 1") and the message boxes (their text).
class EventLog : public View {
  public:
    explicit EventLog(CQuilletDoc& doc) : m_doc(doc) {
        m_doc.AddView(this);
        SetMessageHandler([this](const QString& text, MsgButtons buttons) {
            events << text;
            if (buttons != MsgButtons::YesNo && buttons != MsgButtons::YesNoCancel) {
                return MsgAnswer::Ok;
            }
            if (answers.isEmpty()) return MsgAnswer::No;
            return answers.takeFirst();
        });
    }
    ~EventLog() override {
        SetMessageHandler({});
        m_doc.RemoveView(this);
    }
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    void OnUpdate(View*, long hint, void* object) override {
        events << QStringLiteral("hint %1").arg(hint);
        if (object != &m_doc) events << QStringLiteral("wrong hint object");
        if (hint == HINT_STORE_EDITS) modifiedAtStoreEdits = m_doc.IsModified();
    }

    QStringList events;
    QList<MsgAnswer> answers;  // for the Yes/No questions, in order; No when none is left
    bool modifiedAtStoreEdits = false;

  private:
    CQuilletDoc& m_doc;
};

inline QByteArray Sjis(const QString& text) {
    return QByteArray::fromStdString(ToSjis(text));
}

inline QByteArrayList SjisRows(const QStringList& rows) {
    QByteArrayList result;
    for (const QString& row : rows) result << Sjis(row);
    return result;
}

inline QByteArrayList Rows(const CQuilletDoc& doc) {
    QByteArrayList rows;
    for (int i = 0; i < doc.m_nRowCount; ++i)
        rows << QByteArray::fromStdString(doc.m_strRows[static_cast<size_t>(i)]);
    return rows;
}

// A document that holds three rows in states other than unprocessed.
inline void FillOldRows(CQuilletDoc& doc, int32_t state = ROW_SENT) {
    doc.m_nRowCount = 3;
    for (size_t i = 0; i < 3; ++i) {
        doc.m_strRows[i] = "old\t" + std::to_string(i);
        doc.m_nRowState[i] = state;
    }
}

inline const QString kDone = QStringLiteral("差込データを取り込みました");
inline const QString kCannotOpen = QStringLiteral("ファイルを開く事が出来ませんでした");
inline const QString kStoreEdits = QStringLiteral("hint 2");
inline const QString kRefresh = QStringLiteral("hint 1");

// What an import stored, as its closing message tells it: Told(dataRows, columns), the
// header row left out of the rows, then what else it must tell.
struct Told {
    Told(int dataRowsStored, int columnsStored)
        : dataRows(dataRowsStored), columns(columnsStored) {}
    Told& Cut(int rows) {
        cut = rows;
        return *this;
    }
    Told& Replaced(int characters) {
        replaced = characters;
        return *this;
    }
    Told& Dropped(int rows) {
        dropped = rows;
        return *this;
    }
    Told& In(const QString& fileEncoding) {
        encoding = fileEncoding;
        return *this;
    }

    int dataRows;
    int columns;
    int cut = 0;
    int replaced = 0;
    int dropped = 0;
    QString encoding;  // the file's, when it was no Shift_JIS
};

// The closing message of an import that stored rows; its numbers are grouped ("1,156").
inline QString Done(const Told& told) {
    const auto number = [](int n) {
        return QLocale(QLocale::Japanese, QLocale::Japan).toString(n);
    };
    QString text = kDone;
    if (!told.encoding.isEmpty()) {
        text += QStringLiteral("（%1 のファイルとして読みました）").arg(told.encoding);
    }
    text += QStringLiteral("\nデータ行: %1 行（見出し行を除く）\n列: %2")
                .arg(number(told.dataRows), number(told.columns));
    if (told.cut > 0) {
        text +=
            QStringLiteral("\n1 行の上限 10,000 バイトで切り詰めた行: %1 行").arg(number(told.cut));
    }
    if (told.replaced > 0) {
        text +=
            QStringLiteral("\nShift_JIS (コードページ 932) で表せず「?」に置き換えた文字: %1 個")
                .arg(number(told.replaced));
    }
    if (told.dropped > 0) {
        text += QStringLiteral(
                    "\n差込データの最大数 1,000 行（見出し行を含む）を超えて無視した行: %1 行")
                    .arg(number(told.dropped));
    }
    return text;
}

// The closing message of an import that read nothing and kept the old rows.
inline const QString kNothingRead =
    kDone + QStringLiteral("\n読み込めた行はありません。差込データは元のままです。");

// What an ODBC import shows when it reads to the end.
inline QStringList DoneEvents(const Told& told) {
    return {kStoreEdits, kRefresh, Done(told), kRefresh};
}

// A listening Unix socket at a path, removed again at the end.
class SocketFile {
  public:
    explicit SocketFile(const QString& path) : m_path(QFile::encodeName(path)) {
        ::unlink(m_path.constData());
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (m_fd < 0 || static_cast<size_t>(m_path.size()) >= sizeof address.sun_path) return;
        std::memcpy(address.sun_path, m_path.constData(), static_cast<size_t>(m_path.size()));
        m_listening =
            ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(m_fd, 1) == 0;
    }
    ~SocketFile() {
        if (m_fd >= 0) ::close(m_fd);
        ::unlink(m_path.constData());
    }
    SocketFile(const SocketFile&) = delete;
    SocketFile& operator=(const SocketFile&) = delete;
    bool Listening() const { return m_listening; }

  private:
    QByteArray m_path;
    int m_fd = -1;
    bool m_listening = false;
};

// Opens the FIFO for writing after two seconds unless stopped first: a reader that waits
// on it then goes on, and Rescued() tells that one was waiting. A reader that only looks
// at the FIFO and lets it go is not there to be rescued, however slow the machine.
class FifoRescue {
  public:
    explicit FifoRescue(const QString& fifo)
        : m_thread([this, path = QFile::encodeName(fifo)] {
              std::unique_lock lock(m_mutex);
              if (m_stop.wait_for(lock, std::chrono::seconds(2), [this] { return m_done; })) return;
              // Without a reader, a writer's open without waiting fails (ENXIO).
              const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
              if (fd >= 0) {
                  m_rescued = true;
                  ::close(fd);
              }
          }) {}
    ~FifoRescue() {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_stop.notify_one();
        m_thread.join();
    }
    FifoRescue(const FifoRescue&) = delete;
    FifoRescue& operator=(const FifoRescue&) = delete;
    bool Rescued() const { return m_rescued; }

  private:
    std::mutex m_mutex;
    std::condition_variable m_stop;
    bool m_done = false;
    std::atomic<bool> m_rescued{false};
    std::thread m_thread;
};

}  // namespace quillet::test
