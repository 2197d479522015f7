#include "ui/list_view.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QStyle>
#include <algorithm>
#include <set>

#include "compose/merge.h"
#include "platform/sjis_text.h"
#include "sendrun/run_record.h"
#include "ui/state_change_dlg.h"

namespace quillet {

namespace {
constexpr int kTagWidth = 100;
// A restored width outside these is not the user's: the setting was edited or damaged.
constexpr int kMinUserWidth = 8;
constexpr int kMaxUserWidth = 4000;
}  // namespace

void CMergeListModel::Rebuild(CQuilletDoc& doc) {
    beginResetModel();
    m_headings = QStringList{QStringLiteral("Status")};
    BuildTags(doc);
    const int rowCount = std::min<int>(doc.m_nRowCount, kRowSlots);
    const int tagCount = std::min<int>(doc.m_nTagCount, kMaxColumns);
    // The header row is counted: one slot more than the items that follow.
    const size_t items = rowCount >= 1 && tagCount >= 1 ? static_cast<size_t>(rowCount - 1) : 0;
    for (int i = 0; i < tagCount; ++i) m_headings.append(FromSjis(doc.m_strTags[i]));
    m_states.assign(doc.m_nRowState.begin() + 1, doc.m_nRowState.begin() + 1 + items);
    // Assigning into the strings of the last rebuild reuses their buffers.
    m_rows.resize(items);
    for (size_t i = 0; i < items; ++i) m_rows[i] = doc.m_strRows[i + 1];
    m_cellStarts.assign(items, {});
    m_replies = doc.m_delivery.Replies();
    endResetModel();
}

void CMergeListModel::SetState(int item, int32_t state) {
    if (item < 0 || item >= static_cast<int>(m_states.size())) return;
    m_states[item] = state;
    const QModelIndex cell = index(item, 0);
    Q_EMIT dataChanged(cell, cell, {Qt::DisplayRole, Qt::ToolTipRole, StateRole});
}

std::array<int, 4> CMergeListModel::StateCounts() const {
    std::array<int, 4> counts{};
    for (const int32_t state : m_states) ++counts[static_cast<size_t>(ShownState(state))];
    return counts;
}

int CMergeListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_states.size());
}

int CMergeListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_headings.size());
}

std::string_view CMergeListModel::CellBytes(int item, int column) const {
    const std::string_view row = m_rows[item];
    std::vector<uint32_t>& starts = m_cellStarts[item];
    if (starts.empty()) {
        // Cells are separated by tabs; a row with fewer tabs than tags leaves the last
        // cells empty, and what follows the tab after the last tag is not shown.
        const size_t tags = static_cast<size_t>(m_headings.size()) - 1;
        starts.reserve(tags + 1);
        size_t start = 0;
        while (starts.size() < tags && start <= row.size()) {
            starts.push_back(static_cast<uint32_t>(start));
            const size_t tab = row.find('\t', start);
            start = tab == std::string_view::npos ? row.size() + 1 : tab + 1;
        }
        starts.push_back(static_cast<uint32_t>(start));
    }
    const size_t cell = static_cast<size_t>(column) - 1;
    if (cell + 1 >= starts.size()) return {};
    return row.substr(starts[cell], starts[cell + 1] - 1 - starts[cell]);
}

QVariant CMergeListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const int item = index.row();
    if (role == StateRole) return m_states[item];
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    if (index.column() == 0) {
        if (role == Qt::ToolTipRole) {
            const auto reply = m_replies.find(item + 1);
            if (reply != m_replies.end() && reply->second.rowHash == RowHash(m_rows[item])) {
                return ReplySummary(reply->second);
            }
        }
        return GetStateName(m_states[item]);
    }
    return FromSjis(CellBytes(item, index.column()));
}

QVariant CMergeListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section < 0 || section >= m_headings.size()) return {};
    return m_headings[section];
}

void CMergeListFilter::SetStateFilter(int32_t state) {
    if (state != kAllStates) state = ShownState(state);
    if (state == m_state) return;
    m_state = state;
    invalidateRowsFilter();
}

bool CMergeListFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (m_state == kAllStates) return true;
    const QModelIndex status = sourceModel()->index(sourceRow, 0, sourceParent);
    return ShownState(status.data(CMergeListModel::StateRole).toInt()) == m_state;
}

bool CMergeListFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    if (left.column() == 0) {
        return ShownState(left.data(CMergeListModel::StateRole).toInt()) <
               ShownState(right.data(CMergeListModel::StateRole).toInt());
    }
    return QSortFilterProxyModel::lessThan(left, right);
}

CQLTListView::CQLTListView(CQuilletDoc& doc, QWidget* parent)
    : QTableView(parent),
      m_doc(doc),
      m_pModel(new CMergeListModel(this)),
      m_pFilter(new CMergeListFilter(this)) {
    m_pFilter->setSourceModel(m_pModel);
    setModel(m_pFilter);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setSortingEnabled(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
    // Every item is one line high; a fixed height spares the view from measuring 999 rows.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setDefaultSectionSize(kTagWidth);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setStretchLastSection(false);
    // A click on a heading sorts up, the second down, the third returns to data order. No
    // sort to begin with: the header would otherwise sort by its first section.
    horizontalHeader()->setSortIndicatorClearable(true);
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    setSortingEnabled(true);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int column, int, int width) {
                if (m_bSizing || column < 0) return;
                if (static_cast<size_t>(column) >= m_userWidths.size())
                    m_userWidths.resize(static_cast<size_t>(column) + 1, 0);
                m_userWidths[static_cast<size_t>(column)] = width;
            });
    m_doc.AddView(this);
}

CQLTListView::~CQLTListView() {
    m_doc.RemoveView(this);
}

void CQLTListView::OnUpdate(View*, long hint, void* hintObject) {
    switch (hint) {
        case HINT_REFRESH:
            Rebuild();
            break;
        case HINT_QUERY_FOCUS:
            *static_cast<int32_t*>(hintObject) = FocusedItem();
            break;
        case HINT_CHANGE_SELECTED_STATES:
            ChangeSelectedStates();
            break;
        case HINT_SHOW_ROW:
            ShowRow(*static_cast<int32_t*>(hintObject));
            break;
        case HINT_ROW_STATE: {
            const auto* change = static_cast<const RowStateChange*>(hintObject);
            m_pModel->SetState(change->row - 1, change->state);
            break;
        }
        default:
            break;
    }
}

void CQLTListView::SetStateFilter(int32_t state) {
    const int32_t before = m_pFilter->StateFilter();
    m_pFilter->SetStateFilter(state);
    if (m_pFilter->StateFilter() != before) Q_EMIT StateFilterChanged(m_pFilter->StateFilter());
}

void CQLTListView::ShowDataOrder() {
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
}

void CQLTListView::SetUserColumnWidths(std::vector<int> widths) {
    for (int& width : widths) {
        if (width < kMinUserWidth || width > kMaxUserWidth) width = 0;
    }
    m_userWidths = std::move(widths);
    SizeColumns();
}

int CQLTListView::ItemOf(int viewRow) const {
    return m_pFilter->mapToSource(m_pFilter->index(viewRow, 0)).row();
}

void CQLTListView::ShowRow(int32_t row) {
    const int item = row - 1;
    if (item < 0 || item >= m_pModel->rowCount()) return;
    QModelIndex index = m_pFilter->mapFromSource(m_pModel->index(item, 0));
    if (!index.isValid()) {
        SetStateFilter(CMergeListFilter::kAllStates);
        index = m_pFilter->mapFromSource(m_pModel->index(item, 0));
    }
    selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
    // The focus within the main window only: the window that asked (the run's summary, the
    // check) stays in front, so that the next click lands on it.
    setFocus(Qt::OtherFocusReason);
}

void CQLTListView::Rebuild() {
    // Every rebuild counts as a change of the document, a new one included; only an open
    // clears the flag again afterwards.
    m_doc.SetModifiedFlag(true);
    m_pModel->Rebuild(m_doc);
    SizeColumns();
    // The first item shown gets the focus but is not selected.
    if (m_pFilter->rowCount() > 0)
        selectionModel()->setCurrentIndex(m_pFilter->index(0, 0), QItemSelectionModel::NoUpdate);
}

void CQLTListView::SizeColumns() {
    const QScopedValueRollback sizing(m_bSizing, true);
    for (int column = 0; column < m_pModel->columnCount(); ++column) {
        const size_t c = static_cast<size_t>(column);
        const int width =
            c < m_userWidths.size() && m_userWidths[c] > 0 ? m_userWidths[c] : FittedWidth(column);
        horizontalHeader()->resizeSection(column, width);
    }
}

void CQLTListView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        m_measured.clear();
    QTableView::changeEvent(event);
}

int CQLTListView::FittedWidth(int column) const {
    // The item's text between the margins the item delegate keeps on both sides.
    const int margins =
        2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 4;
    // Measuring is most of a rebuild's time, and a refresh mostly shows the texts of the last
    // one again: widths already measured in this font are looked up.
    if (m_measured.size() > kMaxMeasured) m_measured.clear();
    const QString heading =
        m_pModel->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    auto known = m_measured.constFind(qMakePair(true, heading));
    if (known == m_measured.cend())
        known = m_measured.insert(qMakePair(true, heading),
                                  horizontalHeader()->sectionSizeHint(column));
    int width = *known;
    if (width < 0) width = kTagWidth;
    const QFontMetrics metrics = fontMetrics();
    if (column == 0) {
        // The Status column shows one of four names.
        for (int32_t state = ROW_UNPROCESSED; state <= ROW_INVALID; ++state)
            width = std::max(width, metrics.horizontalAdvance(GetStateName(state)) + margins);
        return std::min(width, kMaxFittedWidth);
    }
    // Measuring a text takes far longer than counting its bytes: of the first items, only
    // the few with the most bytes are measured. A character that is wide in the font is
    // mostly two bytes in Shift_JIS, so the bytes choose the widest texts closely enough.
    // A text is measured no further than the widest column shows (no character is narrower
    // than two pixels).
    std::vector<std::pair<size_t, int>> sizes;  // bytes, item
    const int sample = std::min(m_pModel->rowCount(), kFitSampleItems);
    sizes.reserve(static_cast<size_t>(sample));
    for (int item = 0; item < sample; ++item)
        sizes.emplace_back(m_pModel->CellSize(item, column), item);
    const auto measured = sizes.begin() + std::min<ptrdiff_t>(kMeasuredPerColumn, sample);
    std::partial_sort(sizes.begin(), measured, sizes.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto it = sizes.begin(); it != measured && width < kMaxFittedWidth; ++it) {
        const QString text =
            m_pModel->index(it->second, column).data().toString().left(kMaxFittedWidth / 2);
        auto advance = m_measured.constFind(qMakePair(false, text));
        if (advance == m_measured.cend())
            advance = m_measured.insert(qMakePair(false, text), metrics.horizontalAdvance(text));
        width = std::max(width, *advance + margins);
    }
    return std::min(width, kMaxFittedWidth);
}

int32_t CQLTListView::FocusedItem() const {
    const QModelIndex current = selectionModel()->currentIndex();
    if (!current.isValid()) return kNoFocusedItem;
    const int item = m_pFilter->mapToSource(current).row();
    return item >= 0 && item < m_pModel->rowCount() ? item : kNoFocusedItem;
}

void CQLTListView::SetItemState(int item, int32_t state) {
    m_doc.m_nRowState[item + 1] = state;
    m_pModel->SetState(item, state);
}

void CQLTListView::ChangeSelectedStates() {
    CStateChangeDlg dlg;
    dlg.m_nState = -1;
    dlg.m_strInfo = ToSjis(tr("項目番号: [selected items]"));
    if (dlg.DoModal() != QDialog::Accepted || dlg.m_nState < 0) return;

    const int32_t state = dlg.m_nState;
    // The items are collected first: a change of state may move or hide their rows.
    std::set<int> items;
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        for (int viewRow = range.top(); viewRow <= range.bottom(); ++viewRow)
            items.insert(ItemOf(viewRow));
    }
    items.erase(-1);
    for (const int item : items) {
        if (item + 1 >= kRowSlots) break;
        SetItemState(item, state);
    }
}

void CQLTListView::mousePressEvent(QMouseEvent* event) {
    // The dialog works on the selection as it was before this click: the view sees the
    // click only afterwards.
    if (event->button() == Qt::RightButton && indexAt(event->position().toPoint()).isValid())
        ChangeSelectedStates();
    QTableView::mousePressEvent(event);
}

void CQLTListView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex hit = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && hit.isValid()) {
        const int item = ItemOf(hit.row());
        const int row = item + 1;
        CStateChangeDlg dlg;
        dlg.m_nState = m_doc.m_nRowState[row];
        dlg.m_strInfo = ToSjis(tr("項目番号: %1: ").arg(row)) + m_doc.m_strRows[row];
        // OK with no button chosen (possible for a state outside 0 to 3) changes nothing,
        // as it does for the selection.
        if (dlg.DoModal() == QDialog::Accepted && dlg.m_nState >= 0 &&
            dlg.m_nState != m_doc.m_nRowState[row]) {
            SetItemState(item, dlg.m_nState);
        }
    }
    QTableView::mouseDoubleClickEvent(event);
}

}  // namespace quillet
