/*
 * Builds the pane of buttons and template boxes and moves the templates between the boxes and the
 * document. The pane registers itself as a view: HINT_REFRESH fills the boxes from the document,
 * and HINT_STORE_EDITS writes the boxes back. In between, typing changes only the boxes and sets
 * the document's modified flag, so code that reads the templates has to send HINT_STORE_EDITS
 * first. The buttons lead to the settings dialog, the loading of merge data, the preview and the
 * send command, which share the same document and settings store.
 */
#include "ui/form_view.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <limits>
#include <utility>

#include "document/settings.h"
#include "import/load_command.h"
#include "platform/control_ids.h"
#include "platform/qt_profile_store.h"
#include "platform/sjis_text.h"
#include "sendrun/send_command.h"
#include "ui/code_page_guard.h"
#include "ui/merge_preview.h"
#include "ui/result_report_dlg.h"
#include "ui/settings_dlg.h"

namespace quillet {

namespace {

// The box separates lines by a single LF, the document by CR LF: "a\nb" in the box is stored as
// "a\r\nb".
std::string BoxToBody(const QString& boxText) {
    QString text = boxText;
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return ToSjis(text);
}

// A box's text for the document: the bytes it was filled from while the box still shows
// what they made, so that a lone LF, a lone CR or a byte that code page 932 does not
// encode comes back as it was; the box's text once the user has changed it.
std::string Stored(const CQLTFormView::Shown& shown, const QString& now,
                   std::string (*convert)(const QString&)) {
    // The comparison is by text, so an edit that was typed and then undone also gives the original
    // bytes back. A body stored with a lone LF would otherwise come out of BoxToBody with CR LF
    // although nobody touched it.
    if (now == shown.text) return shown.bytes;
    return convert(now);
}

// The converter that Stored is given for single-line boxes; unlike BoxToBody it has no line ends
// to translate.
std::string LineToSjis(const QString& text) {
    return ToSjis(text);
}

}  // namespace

// Creates the controls, wires them up and registers the view as the last step, because OnUpdate
// uses the boxes and must not be called before they exist. The document and the store are kept by
// reference and have to outlive the pane.
CQLTFormView::CQLTFormView(CQuilletDoc& doc, ProfileStore& store, QWidget* parent)
    : QScrollArea(parent), m_doc(doc), m_settings(store) {
    auto* form = new QWidget(this);
    auto* layout = new QVBoxLayout(form);

    // The object name is what Button() later searches for, so a button made without it could not
    // be found by its number.
    const auto makeButton = [form](int id, const QString& text) {
        auto* button = new QPushButton(text, form);
        button->setObjectName(ControlName(id));
        button->setAutoDefault(false);
        return button;
    };
    // The keys in brackets are free in the main window: its menus take F, S, V and H, the
    // state filter T.
    QPushButton* settings = makeButton(1000, tr("共通設定(&E)"));
    QPushButton* load = makeButton(1001, tr("差込ファイル読み込み(&I)"));
    QPushButton* example = makeButton(1014, tr("差込例の表示(&P)"));
    QPushButton* send = makeButton(1016, tr("[送信開始]"));

    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(new QLabel(tr("差込メール送信ソフト Quillet 設定 "), form));
    titleRow->addStretch();
    titleRow->addWidget(settings);
    layout->addLayout(titleRow);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(load);
    buttonRow->addWidget(example);
    buttonRow->addWidget(send);
    buttonRow->addStretch();
    layout->addLayout(buttonRow);
    layout->addSpacing(4);

    const auto addEdit = [&](int id, const QString& label) {
        layout->addWidget(new QLabel(label, form));
        auto* edit = new QLineEdit(form);
        // QLineEdit cuts text at 32767 characters by default, and a cut template would be lost at
        // the next store; hence the raised limit below.
        edit->setObjectName(ControlName(id));
        // The box holds whatever the document holds: no limit of its own.
        edit->setMaxLength(std::numeric_limits<int>::max());
        layout->addWidget(edit);
        layout->addSpacing(3);
        return edit;
    };
    m_pEnvelope = addEdit(1002, tr("Envelopeでのメール受信者のアドレスのテンプレート : [必須]"));
    m_pSubject = addEdit(1003, tr("メールのタイトル (ヘッダ部 Subject: )のテンプレート : [推奨]"));
    m_pTo = addEdit(1004, tr("メール受信者 (ヘッダ部 To: )のテンプレート : [推奨] (format注意)"));
    m_pCc = addEdit(1006, tr("メールCC受信者 (ヘッダ部 CC: )のテンプレート : [選択]"));
    m_pMessageId = addEdit(1007, tr("メールID (ヘッダ部 Message-ID: )のテンプレート : [選択]"));
    m_pAttachment = addEdit(
        1008,
        tr("添付ファイルのテンプレート (\";\" 区切り、ドキュメントのフォルダからの相対パス可) : "
           "[選択]"));
    layout->addWidget(new QLabel(tr("メールの本文のテンプレート :"), form));
    m_pBody = new QPlainTextEdit(form);
    m_pBody->setObjectName(ControlName(1005));
    m_pBody->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_pBody->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves on to the next control instead of putting a tab character into the body.
    m_pBody->setTabChangesFocus(true);
    m_pBody->setMinimumHeight(200);
    layout->addWidget(m_pBody, 1);

    SetTabOrder({settings, load, example, send, m_pEnvelope, m_pSubject, m_pTo, m_pCc, m_pMessageId,
                 m_pAttachment, m_pBody});

    connect(settings, &QPushButton::clicked, this, &CQLTFormView::OnSettings);
    connect(load, &QPushButton::clicked, this, &CQLTFormView::OnLoadMergeData);
    connect(example, &QPushButton::clicked, this, &CQLTFormView::OnShowMergeExample);
    // textChanged reports changes made by the program as well as by typing, so the replacement
    // that the guard makes in a box also counts as a modification of the document.
    for (QLineEdit* edit : {m_pEnvelope, m_pSubject, m_pTo, m_pCc, m_pMessageId, m_pAttachment}) {
        connect(edit, &QLineEdit::textChanged, this, &CQLTFormView::OnChangeTemplate);
        GuardCodePage932(edit);
    }
    connect(m_pBody, &QPlainTextEdit::textChanged, this, &CQLTFormView::OnChangeTemplate);
    GuardCodePage932(m_pBody);
    connect(send, &QPushButton::clicked, this, &CQLTFormView::OnStartSend);

    // Remember where the focus was in this pane, for the pane switch keys.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // The new focus widget is null when the application loses the focus, and it may lie in
        // another pane or window. Both cases leave the remembered control as it was, so Activate
        // can return to it.
        if (now && isAncestorOf(now)) m_pLastFocus = now;
    });

    // In a resizable scroll area the form follows the width of the pane; the minimum makes a
    // narrow pane scroll sideways instead of squeezing the controls.
    form->setMinimumWidth(form->sizeHint().width());
    setWidget(form);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    m_doc.AddView(this);
}

// Without this the document would go on notifying a view that no longer exists.
CQLTFormView::~CQLTFormView() {
    m_doc.RemoveView(this);
}

// The body box 1005 is a QPlainTextEdit and therefore gives nullptr here; Body() returns it.
QLineEdit* CQLTFormView::Edit(int id) const {
    switch (id) {
        case 1002:
            return m_pEnvelope;
        case 1003:
            return m_pSubject;
        case 1004:
            return m_pTo;
        case 1006:
            return m_pCc;
        case 1007:
            return m_pMessageId;
        case 1008:
            return m_pAttachment;
        default:
            return nullptr;
    }
}

// Looks below the form that the scroll area holds; a number that no button carries gives nullptr.
QPushButton* CQLTFormView::Button(int id) const {
    return widget()->findChild<QPushButton*>(ControlName(id));
}

// No control is remembered until the pane has had the focus once; button 1000 stands first in the
// tab order and takes it then.
void CQLTFormView::Activate() {
    QWidget* target = m_pLastFocus ? m_pLastFocus : Button(1000);
    target->setFocus(Qt::OtherFocusReason);
}

// Serves both directions with one table of boxes and fields, so that filling and storing cannot
// pair them differently.
void CQLTFormView::OnUpdate(View*, long hint, void* hintObject) {
    // This test has to come before the cast: the object behind the pointer depends on the hint.
    // HINT_QUERY_FOCUS, for example, passes an int32_t, not a document.
    if (hint != HINT_REFRESH && hint != HINT_STORE_EDITS) return;
    auto* doc = static_cast<CQuilletDoc*>(hintObject);
    // The boxes in the order 1002, 1004, 1003, 1006, 1007, 1008, with their document fields.
    const std::pair<QLineEdit*, std::string*> lines[] = {
        {m_pEnvelope, &doc->m_strEnvelopeTemplate},
        {m_pTo, &doc->m_strToTemplate},
        {m_pSubject, &doc->m_strSubjectTemplate},
        {m_pCc, &doc->m_strCcTemplate},
        {m_pMessageId, &doc->m_strMessageIdTemplate},
        {m_pAttachment, &doc->m_strAttachmentTemplate}};
    if (hint == HINT_REFRESH) {
        for (size_t i = 0; i < std::size(lines); ++i) {
            // The text is read back from the box after it was set, because Stored later compares
            // it with what the box returns, not with what was decoded.
            lines[i].first->setText(FromSjis(*lines[i].second));
            m_shown[i] = {*lines[i].second, lines[i].first->text()};
        }
        m_pBody->setPlainText(FromSjisLines(doc->m_strBodyTemplate));
        m_shown[kBodyShown] = {doc->m_strBodyTemplate, m_pBody->toPlainText()};
    } else {
        for (size_t i = 0; i < std::size(lines); ++i) {
            *lines[i].second = Stored(m_shown[i], lines[i].first->text(), LineToSjis);
        }
        doc->m_strBodyTemplate = Stored(m_shown[kBodyShown], m_pBody->toPlainText(), BoxToBody);
    }
}

// setText in OnUpdate raises textChanged too when it alters a box, so a HINT_REFRESH can set the
// flag as well as typing.
void CQLTFormView::OnChangeTemplate() {
    m_doc.SetModifiedFlag(true);
}

// The dialog works on copies of the settings. They are written back only when it is accepted, so a
// cancelled dialog leaves the store as it was. A setting added here needs both a read before
// DoModal and a write after it.
void CQLTFormView::OnSettings() {
    ProfileStore& store = m_settings;

    CSettingsDlg dlg;
    dlg.m_strSmtpFrom = ReadTextSetting(store, Setting::SMTP_FROM);
    dlg.m_strMailServer = ReadTextSetting(store, Setting::MAILSERVER);
    dlg.m_strHeaderFrom = ReadTextSetting(store, Setting::HEADER_FROM);
    dlg.m_strHeaderReply = ReadTextSetting(store, Setting::HEADER_REPLY);
    dlg.m_nDelay = ReadIntSetting(store, Setting::DELAY);
    dlg.m_strCheckTo = ReadTextSetting(store, Setting::SMTP_CHECK_TO);
    dlg.LoadSecurity(store);
    if (dlg.DoModal() != QDialog::Accepted) return;

    WriteTextSetting(store, Setting::SMTP_FROM, dlg.m_strSmtpFrom);
    WriteTextSetting(store, Setting::MAILSERVER, dlg.m_strMailServer);
    WriteTextSetting(store, Setting::HEADER_FROM, dlg.m_strHeaderFrom);
    WriteTextSetting(store, Setting::HEADER_REPLY, dlg.m_strHeaderReply);
    WriteIntSetting(store, Setting::DELAY, dlg.m_nDelay);
    WriteTextSetting(store, Setting::SMTP_CHECK_TO, dlg.m_strCheckTo);
    dlg.SaveSecurity(store);
}

void CQLTFormView::OnLoadMergeData() {
    // The qualified name is needed: inside the class the plain name finds this member, which takes
    // no argument.
    quillet::OnLoadMergeData(m_doc);
}

void CQLTFormView::OnStartSend() {
    OnSend(m_doc, m_settings);
}

// The edits are stored first, so that the preview merges what the boxes show now and not the
// templates as last stored. Then the views are asked which item has the focus; the variable keeps
// kNoFocusedItem when none of them answers.
void CQLTFormView::OnShowMergeExample() {
    m_doc.UpdateAllViews(nullptr, HINT_STORE_EDITS, &m_doc);
    int32_t focused = kNoFocusedItem;
    m_doc.UpdateAllViews(nullptr, HINT_QUERY_FOCUS, &focused);

    CResultReportDlg dlg;
    // Items count from 0 and document rows from 1, since row 0 is the header: focused item 4 is
    // row 5.
    SetUpMergePreview(dlg, m_doc, m_settings, focused + 1);
    dlg.DoModal();
}

}  // namespace quillet
