#pragma once

#include <QDialog>
#include <functional>
#include <vector>

#include "compose/presend_check.h"

class QLabel;
class QPushButton;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTableView;

namespace quillet {

class CQuilletDoc;
class ProfileStore;

// What the user chose after the check before a run.
enum class PresendChoice { SendAll, SendRowsWithoutErrors, Cancel };

// The findings of the check as a sortable table: row, kind, template, column, what, and
// the text around it. Before a run it offers すべて送信, エラーのない行だけ送信 and キャンセル;
// as a command of its own only 閉じる. A double click on a finding shows its row in the list.
class CPresendCheckDlg : public QDialog {
    Q_OBJECT

  public:
    CPresendCheckDlg(CQuilletDoc& doc, std::vector<CheckFinding> findings, bool beforeSend,
                     QWidget* parent = nullptr);

    // Runs the dialog; Cancel for a dialog closed without a choice, or for 閉じる.
    PresendChoice DoModal();

    QTableView* Table() const { return m_pTable; }
    QPushButton* SendAllButton() const { return m_pSendAll; }
    QPushButton* SendCleanButton() const { return m_pSendClean; }

    // The texts a finding is shown with.
    static QString IssueText(const CheckFinding& finding);
    static QString FieldText(CheckField field);

  private:
    QTableView* m_pTable;
    QStandardItemModel* m_pModel;
    QSortFilterProxyModel* m_pSorted;
    QPushButton* m_pSendAll = nullptr;
    QPushButton* m_pSendClean = nullptr;
};

// Test seam: while a handler is set, it answers instead of the dialog (beforeSend tells
// which of the two forms would have been shown).
using PresendHandler =
    std::function<PresendChoice(const std::vector<CheckFinding>& findings, bool beforeSend)>;
void SetPresendHandler(PresendHandler handler);

// The check run by the Send command before its confirmation question. A document without
// findings shows nothing and goes on. Returns false when the user cancelled; otherwise
// *skipRows holds, per row, whether the run is to pass it over (the rows with errors when
// the user chose to send only the others; none otherwise).
bool ReviewBeforeSend(CQuilletDoc& doc, std::vector<bool>* skipRows, ProfileStore& settings);

// The check before a run with the common settings: the senders (CheckSenders), then the
// rows (CheckBeforeSend, with the settings' attachment limit).
std::vector<CheckFinding> CheckBeforeRun(CQuilletDoc& doc, ProfileStore& settings);

// The command 送信前チェック: takes over the form's edits, checks, and shows the findings
// or a message that there are none.
// The attachments are checked against the settings' limit (AttachmentLimit), as the run
// checks them.
void OnPresendCheck(CQuilletDoc& doc, ProfileStore& settings);

}  // namespace quillet
