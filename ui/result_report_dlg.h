#pragma once

#include <QDialog>
#include <QTextFormat>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quillet {

// The result report: a message and a read-only text, used by the merge preview.
// Both fields are Shift_JIS.
class CResultReportDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CResultReportDlg(QWidget* parent = nullptr);

    // What a marked run of the text is.
    enum class Mark {
        Unarriving,  // characters that the recipient gets as "?"
        UnknownTag,  // a tag that names no column, which the recipient gets as typed
    };
    struct MarkedRun {
        size_t offset;  // in m_strText, in bytes; a run starts and ends between characters
        size_t length;  // and never between the CR and the LF of a line end
        Mark mark;
    };

    // The property of a marked run's format (its extra selection in edit 1010) that holds
    // its Mark, as an int.
    static constexpr int kMarkProperty = QTextFormat::UserProperty;

    std::string m_strText;     // edit 1010
    std::string m_strMessage;  // static text 1015
    std::vector<MarkedRun> m_marks;

    // Puts the fields into the controls and runs the dialog.
    int DoModal();
    // Puts the fields into the controls without running the dialog (for DoModal and for
    // rendering the dialog).
    void UpdateControls();

    // Steps through pages 1 to count with the "前の行" and "次の行" buttons, which stay
    // hidden without this; `current` 0 is none of them (before the first). fill(page)
    // sets the fields for a page; it is called here for `current` and on every step.
    void SetPages(long count, long current, std::function<void(long)> fill);
    long CurrentPage() const { return m_current; }

  private:
    void ShowPage(long page);
    void MarkText();

    QLabel* m_pMessage;
    QPlainTextEdit* m_pText;
    QLabel* m_pPosition;
    QPushButton* m_pPrevious;
    QPushButton* m_pNext;
    long m_count = 0;
    long m_current = 0;
    std::function<void(long)> m_fill;
};

}  // namespace quillet
