/*
 * Builds a small modal-style box from an icon, the version text and an OK button, laid out side by
 * side at a fixed size.
 */
#include "ui/version_dlg.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/control_ids.h"
#include "ui/version.h"

namespace quillet {

CVersionInfoDlg::CVersionInfoDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("ﾊﾞｰｼﾞｮﾝ情報(Quillet)"));

    auto* icon = new QLabel(this);
    icon->setPixmap(QIcon(QStringLiteral(":/icons/icon128.png")).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    auto* version = new QLabel(tr("Quillet Version %1").arg(QLatin1String(kShownVersion)), this);
    version->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPushButton* ok = MakeOkButton(this, tr("OK"));

    auto* okColumn = new QVBoxLayout;
    okColumn->addWidget(ok);
    okColumn->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(icon);
    layout->addSpacing(8);
    layout->addWidget(version, 1);
    layout->addSpacing(16);
    layout->addLayout(okColumn);
    // Comes after the layout is filled, since the size hint depends on its contents. A hint of 250
    // by 90, for example, gives 330 by 90.
    setFixedSize(sizeHint().expandedTo(QSize(330, 80)));
}

}  // namespace quillet
