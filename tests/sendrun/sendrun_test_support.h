#pragma once

#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>

#include "sendrun/send_worker.h"

namespace quillet::test {

// The local SMTP server of one test, stopped by its destructor on every path. `script` is
// smtp_sink.py or another server that prints "PORT <n>" and stores messages the same way.
class SmtpSink {
  public:
    explicit SmtpSink(QString script = QStringLiteral(QUILLET_SMTP_SINK))
        : m_script(std::move(script)) {}
    bool Start(const QStringList& options = {}) {
        if (!m_dir.isValid()) return false;
        m_proc.setProgram(QStringLiteral(QUILLET_PYTHON));
        m_proc.setArguments(QStringList{m_script, m_dir.path()} + options);
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_proc.start();
        if (!m_proc.waitForStarted(5000)) return false;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 15000 && m_proc.state() == QProcess::Running) {
            if (m_proc.canReadLine()) {
                const QByteArray line = m_proc.readLine().trimmed();
                if (line.startsWith("PORT ")) {
                    m_port = line.mid(5).toInt();
                    return m_port > 0;
                }
                continue;
            }
            m_proc.waitForReadyRead(100);
        }
        return false;
    }
    ~SmtpSink() { Stop(); }
    void Stop() {
        if (m_proc.state() == QProcess::NotRunning) return;
        m_proc.closeWriteChannel();
        if (!m_proc.waitForFinished(5000)) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    int Port() const { return m_port; }
    QString Folder() const { return m_dir.path(); }
    QString Server() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    bool DataStarted() const {
        return QFile::exists(m_dir.filePath(QStringLiteral("data-started")));
    }
    // A server started with --hold answers DATA from now on.
    bool Release() const {
        QFile file(m_dir.filePath(QStringLiteral("release")));
        return file.open(QIODevice::WriteOnly);
    }
    QList<QJsonObject> Messages() const {
        QList<QJsonObject> messages;
        for (int n = 1;; ++n) {
            QFile file(m_dir.filePath(QStringLiteral("%1.json").arg(n)));
            if (!file.open(QIODevice::ReadOnly)) break;
            messages.append(QJsonDocument::fromJson(file.readAll()).object());
        }
        return messages;
    }
    // Message n (from 1) as it arrived, and the file that holds it.
    QString RawPath(int n) const { return m_dir.filePath(QStringLiteral("%1.eml").arg(n)); }
    QByteArray Raw(int n) const {
        QFile file(m_dir.filePath(QStringLiteral("%1.eml").arg(n)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QStringList Recipients() const {
        QStringList first;
        for (const QJsonObject& m : Messages()) {
            first.append(m.value(QStringLiteral("rcpt_tos")).toArray().first().toString());
        }
        return first;
    }

  private:
    QString m_script;
    QTemporaryDir m_dir;
    QProcess m_proc;
    int m_port = 0;
};

// A clock whose time moves only by the waits the run would sleep.
class SteppedClock : public RunClock {
  public:
    explicit SteppedClock(time_point start) : m_ms(ToMs(start)) {}
    time_point Now() override {
        return time_point(std::chrono::duration_cast<time_point::duration>(
            std::chrono::milliseconds(m_ms.load())));
    }
    bool Skip(std::chrono::milliseconds span) override {
        m_ms.fetch_add(span.count());
        return true;
    }
    int64_t Ms() const { return m_ms.load(); }

  private:
    static int64_t ToMs(time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    }
    std::atomic<int64_t> m_ms;
};

// Children of this process that have ended and were not reaped.
inline int ZombieChildren() {
    int zombies = 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool numeric = false;
        entry.toInt(&numeric);
        if (!numeric) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        // The command name may itself hold blanks and brackets, so the split starts after the last
        // ')'. "42 (a b) Z 7" gives "Z" and "7": the state and the parent's process id.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[0] == "Z" && fields[1].toInt() == getpid()) ++zombies;
    }
    return zombies;
}

}  // namespace quillet::test
