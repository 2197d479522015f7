/*
 * Shows a message and a read-only text with coloured marks, optionally as a series of pages.
 * Callers put Shift_JIS bytes into the public fields; UpdateControls converts them for the
 * controls and MarkText turns the byte runs into cursor positions. With SetPages the dialog keeps
 * a fill function, and ShowPage calls it to set the fields anew before the controls are updated.
 * Without it the paging controls stay hidden and DoModal shows the fields as the caller left them.
 */
#include "ui/result_report_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>
#include <utility>

#include "platform/control_ids.h"
#include "platform/sjis_text.h"

namespace quillet {

namespace {

// The message takes up to this many lines; its box keeps their height, so that a longer
// message on another page does not resize the dialog.
constexpr int kMessageLines = 4;

// Text colour and background are set together, so a mark stays legible whatever palette the rest
// of the edit uses.
QTextCharFormat MarkFormat(CResultReportDlg::Mark mark) {
    QTextCharFormat format;
    const bool unarriving = mark == CResultReportDlg::Mark::Unarriving;
    format.setBackground(unarriving ? QColor(0xFF, 0xC8, 0xC8) : QColor(0xC8, 0xE0, 0xFF));
    format.setForeground(QColor(Qt::black));
    format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    format.setUnderlineColor(unarriving ? QColor(0xC0, 0x00, 0x00) : QColor(0x00, 0x40, 0xC0));
    format.setProperty(CResultReportDlg::kMarkProperty, static_cast<int>(mark));
    return format;
}

}  // namespace

CResultReportDlg::CResultReportDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("結果報告(Quillet)"));

    m_pMessage = new QLabel(tr("Message\n-\n-"), this);
    m_pMessage->setObjectName(ControlName(1015));
    m_pMessage->setWordWrap(true);
    m_pMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_pMessage->setFixedHeight(m_pMessage->fontMetrics().lineSpacing() * kMessageLines +
                               2 * m_pMessage->margin());
    QPushButton* ok = MakeOkButton(this, tr("OK"));

    m_pText = new QPlainTextEdit(this);
    m_pText->setObjectName(ControlName(1010));
    m_pText->setReadOnly(true);
    m_pText->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_pText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_pText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    m_pPosition = new QLabel(this);
    m_pPosition->setObjectName(QStringLiteral("rowPosition"));
    m_pPrevious = new QPushButton(tr("前の行(&B)"), this);
    m_pPrevious->setObjectName(QStringLiteral("previousRow"));
    // Qt makes push buttons in a dialog auto-default; without this a paging button holding the
    // focus would take over Enter from OK.
    m_pPrevious->setAutoDefault(false);
    m_pNext = new QPushButton(tr("次の行(&N)"), this);
    m_pNext->setObjectName(QStringLiteral("nextRow"));
    m_pNext->setAutoDefault(false);
    connect(m_pPrevious, &QPushButton::clicked, this, [this] { ShowPage(m_current - 1); });
    connect(m_pNext, &QPushButton::clicked, this, [this] { ShowPage(m_current + 1); });
    for (QWidget* paging : std::initializer_list<QWidget*>{m_pPosition, m_pPrevious, m_pNext})
        paging->hide();

    auto* top = new QHBoxLayout;
    top->addWidget(m_pMessage, 1);
    top->addWidget(ok, 0, Qt::AlignTop);
    auto* paging = new QHBoxLayout;
    paging->addWidget(m_pPosition, 1);
    paging->addWidget(m_pPrevious);
    paging->addWidget(m_pNext);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_pText, 1);
    layout->addLayout(paging);
    resize(600, 480);
}

void CResultReportDlg::UpdateControls() {
    m_pMessage->setText(FromSjis(m_strMessage));
    m_pText->setPlainText(FromSjisLines(m_strText));
    // Has to follow setPlainText, since the cursors are positions in the text just set.
    MarkText();
}

// The runs are found in the shown text by converting the bytes between their ends piece
// by piece: the pieces meet between characters, so their lengths add up to positions.
void CResultReportDlg::MarkText() {
    // Example: a run at byte 2 of length 4 in a text of two-byte characters gives the ends 2 and
    // 6. The piece before it converts to 1 character and the run to 2, so the positions are 1 and
    // 3.
    std::vector<size_t> ends;
    for (const MarkedRun& run : m_marks) {
        // An end past the text is cut to its size, which keeps substr and the later lookup in
        // range.
        ends.push_back(std::min(run.offset, m_strText.size()));
        ends.push_back(std::min(run.offset + run.length, m_strText.size()));
    }
    // Sorted and without duplicates, the ends let one pass convert the text up to the last mark,
    // and allow the binary search below.
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    std::vector<int> positions;
    positions.reserve(ends.size());
    size_t done = 0;
    int position = 0;
    for (const size_t end : ends) {
        position += static_cast<int>(
            FromSjisLines(std::string_view(m_strText).substr(done, end - done)).size());
        positions.push_back(position);
        done = end;
    }
    // Caps the offset just as the ends were capped, so the search meets an exact entry. It must be
    // asked only for ends of runs in m_marks.
    const auto positionOf = [&](size_t offset) {
        offset = std::min(offset, m_strText.size());
        return positions[static_cast<size_t>(std::lower_bound(ends.begin(), ends.end(), offset) -
                                             ends.begin())];
    };

    // Unknown tags first, so that a "?" inside one shows on top of it.
    QList<QTextEdit::ExtraSelection> selections;
    for (const Mark mark : {Mark::UnknownTag, Mark::Unarriving}) {
        for (const MarkedRun& run : m_marks) {
            if (run.mark != mark || run.length == 0) continue;
            QTextEdit::ExtraSelection selection;
            selection.cursor = QTextCursor(m_pText->document());
            // The first call sets anchor and position together; the second moves the position
            // alone and so selects the run.
            selection.cursor.setPosition(positionOf(run.offset));
            selection.cursor.setPosition(positionOf(run.offset + run.length),
                                         QTextCursor::KeepAnchor);
            selection.format = MarkFormat(mark);
            selections.append(selection);
        }
    }
    // Replaces the earlier selections, so a page without marks also clears those of the page
    // before.
    m_pText->setExtraSelections(selections);
}

// The function is kept for later steps and called without a test, so it must not be empty; what it
// captures must outlive the paging.
void CResultReportDlg::SetPages(long count, long current, std::function<void(long)> fill) {
    m_count = count;
    m_fill = std::move(fill);
    for (QWidget* paging : {static_cast<QWidget*>(m_pPosition), static_cast<QWidget*>(m_pPrevious),
                            static_cast<QWidget*>(m_pNext)}) {
        paging->show();
    }
    ShowPage(current);
}

void CResultReportDlg::ShowPage(long page) {
    // With 10 pages, 11 becomes 10 and -1 becomes 0. The count must not be negative, as clamp
    // needs its bounds in order.
    m_current = std::clamp(page, 0L, m_count);
    m_fill(m_current);
    UpdateControls();
    m_pPosition->setText(m_current > 0 ? tr("行 %1 / %2").arg(m_current).arg(m_count)
                                       : tr("行 - / %1").arg(m_count));
    // Stepping back ends at page 1; page 0 is reached only as the starting page.
    m_pPrevious->setEnabled(m_current > 1);
    m_pNext->setEnabled(m_current < m_count);
}

int CResultReportDlg::DoModal() {
    UpdateControls();
    return exec();
}

}  // namespace quillet
