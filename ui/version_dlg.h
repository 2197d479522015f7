#pragma once

#include <QDialog>

namespace quillet {

// The version box: the program's icon, its version and OK.
class CVersionInfoDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CVersionInfoDlg(QWidget* parent = nullptr);
};

}  // namespace quillet
