#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

class QButtonGroup;
class QLabel;

namespace quillet {

// The state-change dialog: four radio buttons, one per row state, and a line that says
// which items the change is for.
class CStateChangeDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CStateChangeDlg(QWidget* parent = nullptr);

    int32_t m_nState = -1;  // the chosen state, 0 to 3; -1 when no button is chosen
    std::string m_strInfo;  // Shift_JIS, static text 1022

    // Checks the button of m_nState (none for a value outside 0 to 3), shows m_strInfo
    // and runs the dialog; OK reads the checked button back into m_nState.
    int DoModal();
    void UpdateControls();

    void accept() override;

    // The width of the line that names the items; a longer text ends in "…".
    static constexpr int kInfoWidth = 420;

  private:
    QButtonGroup* m_pStates;
    QLabel* m_pInfo;
};

}  // namespace quillet
