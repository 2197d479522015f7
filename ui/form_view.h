#pragma once

#include <QScrollArea>
#include <QString>
#include <array>
#include <string>

#include "document/profile_store.h"
#include "document/quillet_doc.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace quillet {

// The left pane: four buttons and the six template boxes. The boxes keep what the user
// types; the texts travel to and from the document only through HINT_STORE_EDITS and
// HINT_REFRESH.
class CQLTFormView : public QScrollArea, public View {
    Q_OBJECT

  public:
    // `store` holds the common settings that 共通設定 edits and a run reads.
    CQLTFormView(CQuilletDoc& doc, ProfileStore& store, QWidget* parent = nullptr);
    ~CQLTFormView() override;

    void OnUpdate(View* sender, long hint, void* hintObject) override;

    void OnSettings();          // 1000 "共通設定"
    void OnLoadMergeData();     // 1001 "差込ファイル読み込み"
    void OnShowMergeExample();  // 1014 "差込例の表示"
    void OnStartSend();         // 1016 "[送信開始]"
    void OnChangeTemplate();    // any of the six boxes changed

    // The single-line template boxes 1002, 1003, 1004, 1006 and 1007 (nullptr for any
    // other number) and the body box 1005.
    QLineEdit* Edit(int id) const;
    QPlainTextEdit* Body() const { return m_pBody; }
    QPushButton* Button(int id) const;

    // Gives the keyboard focus to the pane: to the control that had it last, or to the
    // first control of the tab order.
    void Activate();

    // What HINT_REFRESH put into a box: the document's bytes and the box's text of them.
    struct Shown {
        std::string bytes;
        QString text;
    };

  private:
    CQuilletDoc& m_doc;
    ProfileStore& m_settings;
    QLineEdit* m_pEnvelope;   // 1002
    QLineEdit* m_pSubject;    // 1003
    QLineEdit* m_pTo;         // 1004
    QLineEdit* m_pCc;         // 1006
    QLineEdit* m_pMessageId;  // 1007
    QPlainTextEdit* m_pBody;  // 1005
    QWidget* m_pLastFocus = nullptr;
    std::array<Shown, 6> m_shown;  // 1002, 1004, 1003, 1006, 1007, then the body 1005
};

}  // namespace quillet
