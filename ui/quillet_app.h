#pragma once

#include <QLocale>
#include <QObject>
#include <QStringList>
#include <QTranslator>
#include <memory>

#include "document/quillet_doc.h"
#include "platform/qt_profile_store.h"

namespace quillet {

class CMySplit;

// The interface font's family under `locale`: under a Japanese one the first proportional
// Japanese family among `families` (fontconfig's choice for Japanese is often a monospaced
// one such as IPAGothic); empty when Qt's own choice stands.
QString InterfaceFontFamily(const QLocale& locale, const QStringList& families);

// The application's names and its interface font; InitInstance starts with it.
void SetUpApplication();

// The application: the one document, the per-user store it reads its settings from, and
// the main frame. It needs a QApplication to exist already.
class CQuilletApp : public QObject {
    Q_OBJECT

  public:
    CQuilletApp();
    ~CQuilletApp() override;

    // Start-up with the program's arguments (the first is the program itself): no more
    // arguments gives an untitled document, one names the document file to open. False
    // when that file cannot be opened (the user has been told); the program then ends.
    bool InitInstance(const QStringList& arguments);

    // The version box, modal.
    static void OnShowVersion();

    CQuilletDoc& Doc() { return *m_pDoc; }
    CMySplit* MainFrame() const { return m_pMainFrame.get(); }

  private:
    QtProfileStore m_profile;
    std::unique_ptr<CQuilletDoc> m_pDoc;
    std::unique_ptr<CMySplit> m_pMainFrame;
    QTranslator m_qtTranslator;
};

}  // namespace quillet
