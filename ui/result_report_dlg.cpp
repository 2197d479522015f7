#include "ui/result_report_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/control_ids.h"
#include "platform/sjis_text.h"

namespace quillet {

CResultReportDlg::CResultReportDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("結果報告(Quillet)"));

    m_pMessage = new QLabel(tr("Message\n-\n-"), this);
    m_pMessage->setObjectName(ControlName(1015));
    m_pMessage->setWordWrap(true);
    m_pMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPushButton* ok = MakeOkButton(this, tr("OK"));

    m_pText = new QPlainTextEdit(this);
    m_pText->setObjectName(ControlName(1010));
    m_pText->setReadOnly(true);
    m_pText->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_pText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_pText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    auto* top = new QHBoxLayout;
    top->addWidget(m_pMessage, 1);
    top->addWidget(ok, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_pText, 1);
    resize(380, 420);
}

void CResultReportDlg::UpdateControls() {
    m_pMessage->setText(FromSjis(m_strMessage));
    m_pText->setPlainText(FromSjisLines(m_strText));
}

int CResultReportDlg::DoModal() {
    UpdateControls();
    return exec();
}

}  // namespace quillet
