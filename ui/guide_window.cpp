/*
 * Finds the guide next to the executable and shows it in a text browser, keeping at most one such
 * window. A further call while it is open brings that window to the front.
 */
#include "ui/guide_window.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>

#include "platform/message_box.h"
#include "platform/translate.h"

namespace quillet {

namespace {
constexpr TrContext Tr{"GuideWindow"};
}  // namespace

QString GuidePath() {
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QStringLiteral("guide/index.html"));
}

QTextBrowser* ShowGuide(QWidget* parent) {
    // The window deletes itself when it is closed, and QPointer turns null at that moment. The
    // next call then builds a new window instead of using a dangling pointer.
    static QPointer<QTextBrowser> shown;
    const QString path = GuidePath();
    if (!QFileInfo(path).isFile()) {
        ShowMessage(Tr("使い方のファイルが見つかりません: %1").arg(QDir::toNativeSeparators(path)),
                    MsgButtons::Ok);
        return nullptr;
    }
    if (!shown) {
        shown = new QTextBrowser(parent);
        shown->setWindowFlag(Qt::Window);
        shown->setAttribute(Qt::WA_DeleteOnClose);
        shown->setObjectName(QStringLiteral("guide"));
        shown->setWindowTitle(Tr("使い方 (Quillet)"));
        shown->setOpenExternalLinks(true);
        shown->resize(760, 600);
        shown->setSource(QUrl::fromLocalFile(path));
    }
    shown->show();
    shown->raise();
    shown->activateWindow();
    return shown;
}

}  // namespace quillet
