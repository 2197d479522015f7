#include "ui/state_change_dlg.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "platform/control_ids.h"
#include "platform/sjis_text.h"
#include "ui/list_view.h"

namespace quillet {

CStateChangeDlg::CStateChangeDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("状態変更 (Quillet)"));

    m_pInfo = new QLabel(tr("<項目の情報>"), this);
    m_pInfo->setObjectName(ControlName(1022));
    m_pInfo->setTextFormat(Qt::PlainText);
    // A row's text can be thousands of pixels wide: UpdateControls shows as much of it as
    // kInfoWidth holds, with the whole text in the tooltip.
    m_pInfo->setFixedWidth(kInfoWidth);

    auto* group = new QGroupBox(tr("項目の状態"), this);
    auto* radios = new QHBoxLayout(group);
    m_pStates = new QButtonGroup(this);
    for (int state = 0; state < 4; ++state) {
        auto* radio = new QRadioButton(GetStateName(state), group);
        radio->setObjectName(ControlName(1018 + state));
        m_pStates->addButton(radio, state);
        radios->addWidget(radio);
    }

    QPushButton* ok = MakeOkButton(this, tr("OK"));
    QPushButton* cancel = MakeCancelButton(this, tr("Cancel"));

    auto* left = new QVBoxLayout;
    left->addWidget(m_pInfo);
    left->addWidget(group);
    auto* right = new QVBoxLayout;
    right->addWidget(ok);
    right->addWidget(cancel);
    right->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addLayout(right);
}

void CStateChangeDlg::UpdateControls() {
    const QString info = FromSjis(m_strInfo);
    const QString elided = m_pInfo->fontMetrics().elidedText(info, Qt::ElideRight, kInfoWidth);
    m_pInfo->setText(elided);
    m_pInfo->setToolTip(elided == info ? QString() : info);
    // An exclusive group only lets go of its checked button when exclusivity is off.
    m_pStates->setExclusive(false);
    for (QAbstractButton* button : m_pStates->buttons()) button->setChecked(false);
    m_pStates->setExclusive(true);
    if (QAbstractButton* button = m_pStates->button(m_nState)) button->setChecked(true);
}

int CStateChangeDlg::DoModal() {
    UpdateControls();
    return exec();
}

void CStateChangeDlg::accept() {
    m_nState = m_pStates->checkedId();  // -1 when none is checked
    QDialog::accept();
}

}  // namespace quillet
