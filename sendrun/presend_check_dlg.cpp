/*
 * Gathers the findings of the sender check and the row check, shows them in a sortable table, and
 * turns the button pressed into the decision whether a run goes on and which rows it passes over.
 * A run comes in through ReviewBeforeSend, the separate command through OnPresendCheck; both
 * collect with CheckBeforeRun and display with Show, where a handler set beforehand answers in
 * place of the dialog. The dialog closes with a result number that DoModal maps to a
 * PresendChoice. Without findings no dialog opens and a run goes straight on.
 */
#include "sendrun/presend_check_dlg.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "compose/jis_converter.h"
#include "document/quillet_doc.h"
#include "platform/control_ids.h"
#include "platform/message_box.h"
#include "platform/sjis_text.h"

namespace quillet {

namespace {

// Cells carry a sort key under this role beside their shown text. Sorting by the text would put
// row 10 before row 2.
constexpr int kSortRole = Qt::UserRole + 1;

// Button numbers of the dialog.
constexpr int kSendAllId = 1101;
constexpr int kSendCleanId = 1102;
// The dialog's results besides QDialog::Rejected, which is a cancel.
constexpr int kSendAllResult = 10;
// Both results lie clear of QDialog::Rejected (0) and QDialog::Accepted (1), so DoModal can tell a
// send button from every other way of closing.
constexpr int kSendCleanResult = 11;

// Made on first use and returned by reference, so that SetPresendHandler writes the same object
// that Show reads.
PresendHandler& Handler() {
    static PresendHandler handler;
    return handler;
}

// Line ends and tabs stay visible in the one-line cells.
QString Visible(const std::string& sjis) {
    QString text = FromSjis(sjis);
    text.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    text.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    return text;
}

// The item has no owner until appendRow hands it to the model. It must not be editable: items are
// by default, and a double click would then open an editor besides showing the row.
QStandardItem* Cell(const QString& text, const QVariant& sortKey) {
    auto* item = new QStandardItem(text);
    item->setData(sortKey, kSortRole);
    item->setEditable(false);
    return item;
}

}  // namespace

// The switch has no default, so a compiler that checks enum switches can point out a field added
// without a text; the empty string after it is for a value outside the enum.
QString CPresendCheckDlg::FieldText(CheckField field) {
    switch (field) {
        case CheckField::Envelope:
            return tr("送信先(Envelope)");
        case CheckField::To:
            return QStringLiteral("To");
        case CheckField::Subject:
            return QStringLiteral("Subject");
        case CheckField::Cc:
            return QStringLiteral("Cc");
        case CheckField::MessageId:
            return QStringLiteral("Message-ID");
        case CheckField::Body:
            return tr("本文");
        case CheckField::Attachment:
            return tr("添付ファイル");
        case CheckField::Sender:
            return tr("送信者 (共通設定)");
    }
    return {};
}

// Limits are filled in from their constants, so the wording follows when one changes. otherRow is
// read just for the two duplicate issues. UnsentReason uses these texts too, so a change here also
// shows in the delivery report.
QString CPresendCheckDlg::IssueText(const CheckFinding& f) {
    switch (f.issue) {
        case CheckIssue::EnvelopeEmpty:
            return tr("送信先が空です");
        case CheckIssue::EnvelopeLineBreak:
            return tr("送信先に改行があります");
        case CheckIssue::AddressNotAscii:
            return tr("送信先に全角文字など ASCII 以外の文字があります");
        case CheckIssue::AddressBlank:
            return tr("送信先に空白か制御文字があります");
        case CheckIssue::AddressNoAt:
            return tr("送信先に「@」がありません");
        case CheckIssue::AddressManyAt:
            return tr("送信先に「@」が二つ以上あります");
        case CheckIssue::AddressTooLong:
            return tr("送信先が %1 バイトを超えています").arg(kMaxAddressBytes);
        case CheckIssue::LocalPartTooLong:
            return tr("送信先の「@」の前が %1 バイトを超えています").arg(kMaxLocalPartBytes);
        case CheckIssue::LabelTooLong:
            return tr("送信先のドメインに %1 バイトを超える部分があります")
                .arg(kMaxDomainLabelBytes);
        case CheckIssue::AddressSyntax:
            return tr("送信先がメールアドレスの形になっていません");
        case CheckIssue::DuplicateRecipient:
            return tr("行 %1 と同じ送信先です").arg(f.otherRow);
        case CheckIssue::AlreadySent:
            return tr("送信済の行 %1 と同じ送信先です").arg(f.otherRow);
        case CheckIssue::HeaderCut:
            return tr("ヘッダーの上限 (%1 バイト) を超え、ここから後が切れます")
                .arg(CJisConverter::kHeaderCapacity);
        case CheckIssue::BodyCut:
            return tr("本文の上限 (%1 バイト) を超え、ここから後が切れます").arg(kMaxMergedBytes);
        case CheckIssue::HeaderLineBreak:
            return tr("ヘッダーに改行があります (空白になります)");
        case CheckIssue::BecomesQuestionMark:
            return tr("外字など「?」になる文字があります");
        case CheckIssue::UnknownTag:
            return tr("どの列の名前でもないタグです (そのまま送られます)");
        case CheckIssue::AttachmentMissing:
            return tr("添付ファイルがありません");
        case CheckIssue::AttachmentUnreadable:
            return tr("添付ファイルを読み込めません");
        case CheckIssue::AttachmentTooLarge:
            return tr("添付ファイルの合計が 1 通あたりの上限を超えています");
        case CheckIssue::AttachmentNoFolder:
            return tr("ドキュメントが未保存のため、相対パスの添付ファイルを解決できません");
        case CheckIssue::AttachmentBadName:
            return tr("添付ファイルのパスに、ファイル名に使えない文字があります");
        case CheckIssue::SenderIsDefault:
            return tr("共通設定のメール送信者 (Envelope用) が初期値のままです");
        case CheckIssue::HeaderSenderIsDefault:
            return tr("共通設定のメール送信者 (ヘッダ用) が初期値のままです");
        case CheckIssue::SenderDomainLocalhost:
            return tr("送信者のドメインが localhost です (ほかのサーバーには届きません)");
        case CheckIssue::AttachmentOutsideFolder:
            return tr("差込データの添付ファイルのパスが、テンプレートのフォルダの外を指しています");
    }
    return {};
}

CPresendCheckDlg::CPresendCheckDlg(CQuilletDoc& doc, std::vector<CheckFinding> findings,
                                   bool beforeSend, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(tr("送信前チェック (Quillet)"));

    const std::vector<bool> errorRows = RowsWithErrors(findings, doc.m_nRowCount);
    int errors = 0;
    // The comparison adds 0 or 1. This counts findings, while rowsWithErrors counts rows: two
    // errors in row 3 and one in row 7 give 3 errors but 2 rows.
    for (const CheckFinding& f : findings) errors += SeverityOf(f.issue) == CheckSeverity::Error;
    const auto rowsWithErrors = std::count(errorRows.begin(), errorRows.end(), true);
    long sendable = 0;
    // Counts what the second send button would send: rows still unprocessed and without an error.
    // Row 0 holds the column names, so data starts at 1. With rows 1 to 5, row 2 already sent and
    // an error in row 4, sendable is 3.
    for (long row = 1; row < doc.m_nRowCount && row < kRowSlots; ++row) {
        if (doc.m_nRowState[row] == ROW_UNPROCESSED && !errorRows[static_cast<size_t>(row)]) {
            ++sendable;
        }
    }

    // Each arg call fills the lowest marker still open, so the calls must keep the order errors,
    // warnings, rows. Warnings are the findings left over: 5 findings with 3 errors give 2.
    QString summary = tr("エラー %1 件、警告 %2 件が見つかりました (エラーのある行: %3 行)。")
                          .arg(errors)
                          .arg(static_cast<int>(findings.size()) - errors)
                          .arg(rowsWithErrors);
    if (beforeSend && rowsWithErrors > 0) {
        summary += QLatin1Char('\n') +
                   tr("「エラーのない行だけ送信」では、エラーのある行は未処理のまま残ります。");
    }
    auto* message = new QLabel(summary, this);
    message->setObjectName(QStringLiteral("summary"));
    message->setWordWrap(true);

    m_pModel = new QStandardItemModel(0, 6, this);
    m_pModel->setHorizontalHeaderLabels(
        {tr("行"), tr("種別"), tr("項目"), tr("列"), tr("内容"), tr("前後の文字列")});
    for (const CheckFinding& f : findings) {
        const bool error = SeverityOf(f.issue) == CheckSeverity::Error;
        // Sender is tested first, so a sender finding is labelled as a common setting whatever its
        // column holds. A negative column means the template's own text and must not reach
        // m_strTags as an index.
        const QString column = f.field == CheckField::Sender ? tr("(共通設定)")
                               : f.column < 0                ? tr("(テンプレート)")
                                                             : FromSjis(doc.m_strTags[f.column]);
        // The keys decide the order under each heading: errors get 0 and warnings 1, so ascending
        // puts errors on top, and fields and issues follow their enum order, which keeps equal
        // kinds together in any language.
        m_pModel->appendRow({Cell(f.row == kAllRows ? tr("全行") : QString::number(f.row),
                                  static_cast<qlonglong>(f.row)),
                             Cell(error ? tr("エラー") : tr("警告"), error ? 0 : 1),
                             Cell(FieldText(f.field), static_cast<int>(f.field)),
                             Cell(column, f.column), Cell(IssueText(f), static_cast<int>(f.issue)),
                             Cell(Visible(f.context), Visible(f.context))});
    }
    // The proxy sorts while the model keeps the order of the findings, so an index that comes from
    // the table belongs to the proxy and not to m_pModel.
    m_pSorted = new QSortFilterProxyModel(this);
    m_pSorted->setSourceModel(m_pModel);
    m_pSorted->setSortRole(kSortRole);
    m_pTable = new QTableView(this);
    m_pTable->setObjectName(QStringLiteral("findings"));
    m_pTable->setModel(m_pSorted);
    m_pTable->setSortingEnabled(true);
    // Enabling sorting alone sorts by whatever section and order the header stands at; this fixes
    // the opening order to ascending rows.
    m_pTable->sortByColumn(0, Qt::AscendingOrder);
    m_pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pTable->verticalHeader()->hide();
    m_pTable->horizontalHeader()->setStretchLastSection(true);
    m_pTable->resizeColumnsToContents();
    // Tab leaves the table for the buttons; the arrows move between the findings.
    m_pTable->setTabKeyNavigation(false);
    // index.row() is a position in the sorted table, so the row number is looked up through the
    // proxy in column 0, and from the sort key because the text may be 全行. A finding for all rows
    // has no single row to show. The hint points at a local variable that is gone after the call,
    // and doc must outlive the dialog.
    connect(m_pTable, &QTableView::doubleClicked, this, [this, &doc](const QModelIndex& index) {
        const QModelIndex rowCell = m_pSorted->index(index.row(), 0);
        auto row = static_cast<int32_t>(rowCell.data(kSortRole).toLongLong());
        if (row != kAllRows) doc.UpdateAllViews(nullptr, HINT_SHOW_ROW, &row);
    });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    // Without beforeSend both send buttons stay null, and so do SendAllButton() and
    // SendCleanButton().
    if (beforeSend) {
        // Return on a focused button presses it (auto default); on the table it presses the
        // default, キャンセル.
        m_pSendAll = new QPushButton(tr("すべて送信(&A)"), this);
        m_pSendAll->setObjectName(ControlName(kSendAllId));
        m_pSendClean =
            new QPushButton(tr("エラーのない行だけ送信(&E) (%1 行)").arg(sendable), this);
        m_pSendClean->setObjectName(ControlName(kSendCleanId));
        // If every unprocessed row has an error, the button is shown but disabled with a count of
        // 0.
        m_pSendClean->setEnabled(sendable > 0);
        // Without errors it would send what すべて送信 sends.
        m_pSendClean->setVisible(rowsWithErrors > 0);
        connect(m_pSendAll, &QPushButton::clicked, this, [this] { done(kSendAllResult); });
        connect(m_pSendClean, &QPushButton::clicked, this, [this] { done(kSendCleanResult); });
        buttons->addWidget(m_pSendAll);
        buttons->addWidget(m_pSendClean);
    }
    // Cancel is the default: Enter on the table sends nothing.
    QPushButton* cancel = MakeCancelButton(this, beforeSend ? tr("キャンセル") : tr("閉じる"));
    cancel->setDefault(true);
    buttons->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(message);
    layout->addWidget(m_pTable, 1);
    layout->addLayout(buttons);
    resize(820, 460);
}

// Whatever is not one of the two send results counts as Cancel, so a new way of closing the dialog
// sends nothing unless it is added here.
PresendChoice CPresendCheckDlg::DoModal() {
    switch (exec()) {
        case kSendAllResult:
            return PresendChoice::SendAll;
        case kSendCleanResult:
            return PresendChoice::SendRowsWithoutErrors;
        default:
            return PresendChoice::Cancel;
    }
}

// Setting an empty function brings the dialog back, as Show tests the handler before calling it.
void SetPresendHandler(PresendHandler handler) {
    Handler() = std::move(handler);
}

namespace {

// The one place that chooses between handler and dialog, so both entry points can run without a
// window. If no window of the program is active, the parent is null and the dialog stands alone.
PresendChoice Show(CQuilletDoc& doc, const std::vector<CheckFinding>& findings, bool beforeSend) {
    if (Handler()) return Handler()(findings, beforeSend);
    CPresendCheckDlg dlg(doc, findings, beforeSend, QApplication::activeWindow());
    return dlg.DoModal();
}

}  // namespace

std::vector<CheckFinding> CheckBeforeRun(CQuilletDoc& doc, ProfileStore& settings) {
    std::vector<CheckFinding> findings = CheckSenders(settings);
    std::vector<CheckFinding> rows = CheckBeforeSend(doc, AttachmentLimit(settings));
    findings.insert(findings.end(), rows.begin(), rows.end());
    return findings;
}

// skipRows must not be null. It is cleared first so that no list from an earlier run survives, and
// it stays empty without findings, after SendAll and after Cancel; the caller must therefore read
// an empty list as no row skipped.
bool ReviewBeforeSend(CQuilletDoc& doc, std::vector<bool>* skipRows, ProfileStore& settings) {
    skipRows->clear();
    const std::vector<CheckFinding> findings = CheckBeforeRun(doc, settings);
    if (findings.empty()) return true;
    switch (Show(doc, findings, true)) {
        case PresendChoice::SendAll:
            return true;
        // The list is indexed by row number: an error in row 4 sets element 4. Rows with warnings
        // alone are still sent.
        case PresendChoice::SendRowsWithoutErrors:
            *skipRows = RowsWithErrors(findings, doc.m_nRowCount);
            return true;
        case PresendChoice::Cancel:
            break;
    }
    return false;
}

void OnPresendCheck(CQuilletDoc& doc, ProfileStore& settings) {
    // Text still being edited in the form has to reach the document first, or the check would
    // judge the old text.
    doc.UpdateAllViews(nullptr, HINT_STORE_EDITS, &doc);
    const std::vector<CheckFinding> findings = CheckBeforeRun(doc, settings);
    if (findings.empty()) {
        ShowMessage(CPresendCheckDlg::tr("送信前チェックで問題は見つかりませんでした。"),
                    MsgButtons::Ok);
        return;
    }
    // The choice is dropped, since this form of the dialog has no send buttons.
    Show(doc, findings, false);
}

}  // namespace quillet
