#pragma once

#include <QApplication>
#include <QFile>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <QtTest>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document/archive.h"
#include "document/quillet_doc.h"
#include "platform/control_ids.h"
#include "platform/message_box.h"
#include "platform/sjis_text.h"

namespace quillet::test {

// Scripted message boxes: every box is recorded, and answered from the queue (Ok, or
// No when the queue is empty and the box asks).
class ScriptedMessages {
  public:
    ScriptedMessages() {
        SetMessageHandler([this](const QString& text, MsgButtons buttons) {
            m_texts.append(text);
            if (!m_answers.empty()) {
                const MsgAnswer answer = m_answers.front();
                m_answers.pop_front();
                return answer;
            }
            return buttons == MsgButtons::Ok ? MsgAnswer::Ok : MsgAnswer::No;
        });
    }
    ~ScriptedMessages() { SetMessageHandler(nullptr); }
    void Answer(MsgAnswer answer) { m_answers.push_back(answer); }
    const QStringList& Texts() const { return m_texts; }
    void Clear() { m_texts.clear(); }

  private:
    std::deque<MsgAnswer> m_answers;
    QStringList m_texts;
};

// Runs fn on the next modal dialog as soon as it is shown. The wait is bounded: after
// five seconds without a dialog it gives up, and *ran stays false. The returned watcher
// may be deleted to stop waiting at once.
inline QTimer* WhenModal(std::function<void(QWidget*)> fn, bool* ran) {
    *ran = false;
    auto* timer = new QTimer(qApp);
    timer->setProperty("tries", 0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fn, ran] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            timer->stop();
            *ran = true;
            fn(modal);
            timer->deleteLater();
            return;
        }
        const int tries = timer->property("tries").toInt() + 1;
        timer->setProperty("tries", tries);
        if (tries >= 500) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
    return timer;
}

// Types text into a widget key by key, each key carrying its character (QTest's own
// keyClicks takes Latin-1 only).
inline void Type(QWidget* widget, const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, text.mid(i, length),
                            Qt::NoModifier);
        i += length - 1;
    }
}

template <typename T>
T* Control(QWidget* dialog, int id) {
    T* control = dialog->findChild<T*>(ControlName(id));
    if (!control) qWarning("control %d not found", id);
    return control;
}

inline std::string Sjis(const char* utf8) {
    return ToSjis(QString::fromUtf8(utf8));
}

// Fills the document with rows given in UTF-8 (the first is the header row), each with
// its state.
inline void SetRows(CQuilletDoc& doc, const std::vector<std::pair<const char*, int32_t>>& rows) {
    doc.m_nRowCount = static_cast<int32_t>(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        doc.m_strRows[i] = Sjis(rows[i].first);
        doc.m_nRowState[i] = rows[i].second;
    }
}

// The file's bytes; empty when it cannot be read.
inline std::string FileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

// Stores the document as its file does.
inline void WriteDocFile(const QString& path, CQuilletDoc& doc) {
    std::string bytes;
    CArchive ar = CArchive::ForStoring(bytes);
    doc.Serialize(ar);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(bytes));
}

// A document as a file holds it: templates, then rows with their states.
inline std::unique_ptr<CQuilletDoc> ReadDocFile(const QString& path) {
    auto doc = std::make_unique<CQuilletDoc>();
    const std::string bytes = FileBytes(path);
    CArchive ar = CArchive::ForLoading(bytes);
    if (!doc->Serialize(ar)) return nullptr;
    return doc;
}

}  // namespace quillet::test
