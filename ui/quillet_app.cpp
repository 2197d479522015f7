#include "ui/quillet_app.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLibraryInfo>

#include "sendrun/run_record.h"
#include "ui/list_view.h"
#include "ui/main_frame.h"
#include "ui/version_dlg.h"

namespace quillet {

QString InterfaceFontFamily(const QLocale& locale, const QStringList& families) {
    if (locale.language() != QLocale::Japanese) return {};
    static const char* const kProportional[] = {"Noto Sans CJK JP", "IPAPGothic", "IPAexGothic",
                                                "VL PGothic", "TakaoPGothic"};
    for (const char* family : kProportional) {
        if (families.contains(QLatin1String(family))) return QLatin1String(family);
    }
    return {};
}

CQuilletApp::CQuilletApp() : m_pDoc(std::make_unique<CQuilletDoc>()) {}

CQuilletApp::~CQuilletApp() {
    // The frame's views unregister from the document, so they go first.
    m_pMainFrame.reset();
}

void SetUpApplication() {
    QCoreApplication::setOrganizationName(QStringLiteral("orvanne"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillet"));
    // No application display name: Qt would append it to every title, and the titles name
    // the program already ("状態変更 (Quillet)").
    QGuiApplication::setDesktopFileName(QStringLiteral("quillet"));
    const QString family = InterfaceFontFamily(QLocale(), QFontDatabase::families());
    if (!family.isEmpty()) {
        QFont font = QApplication::font();
        font.setFamily(family);
        QApplication::setFont(font);
    }
}

bool CQuilletApp::InitInstance(const QStringList& arguments) {
    SetUpApplication();
    // The program speaks Japanese whatever the locale, Qt's own buttons and dialogs too.
    if (m_qtTranslator.load(QStringLiteral("qtbase_ja"),
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        m_qtTranslator.load(QStringLiteral("qtbase_ja"),
                            QStringLiteral("/usr/share/qt6/translations"))) {
        QCoreApplication::installTranslator(&m_qtTranslator);
    }

    m_pMainFrame = std::make_unique<CMySplit>(*m_pDoc, m_profile);

    if (arguments.size() > 1) {
        if (!m_pMainFrame->OpenDocumentFile(arguments.at(1))) {
            m_pMainFrame.reset();
            return false;
        }
    } else {
        m_pMainFrame->NewDocument();
    }
    m_pMainFrame->show();
    m_pMainFrame->ListView()->setFocus(Qt::OtherFocusReason);
    // An untitled document's run cut short by the end of the program cannot be taken over
    // (its rows were never saved), but the user learns what went out.
    ReportLeftUntitledJournals();
    return true;
}

void CQuilletApp::OnShowVersion() {
    CVersionInfoDlg dlg;
    dlg.exec();
}

}  // namespace quillet
