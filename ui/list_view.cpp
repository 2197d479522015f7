#include "ui/list_view.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <set>

#include "compose/merge.h"
#include "platform/sjis_text.h"
#include "sendrun/run_record.h"
#include "ui/state_change_dlg.h"

namespace quillet {

namespace {
constexpr int kStatusWidth = 50;
constexpr int kTagWidth = 100;
}  // namespace

QString GetStateName(int32_t state) {
    switch (state) {
        case ROW_UNPROCESSED:
            return QCoreApplication::translate("CQLTListView", "未処理");
        case ROW_SENT:
            return QCoreApplication::translate("CQLTListView", "送信済");
        case ROW_INVALID:
            return QCoreApplication::translate("CQLTListView", "無効");
        default:
            return QCoreApplication::translate("CQLTListView", "エラー");
    }
}

void CMergeListModel::Rebuild(CQuilletDoc& doc) {
    beginResetModel();
    m_headings = QStringList{QStringLiteral("Status")};
    m_states.clear();
    m_replies.clear();
    m_cells.clear();
    BuildTags(doc);
    const int rowCount = std::min<int>(doc.m_nRowCount, kRowSlots);
    const int tagCount = std::min<int>(doc.m_nTagCount, kMaxColumns);
    if (rowCount >= 1 && tagCount >= 1) {
        for (int i = 0; i < tagCount; ++i) m_headings.append(FromSjis(doc.m_strTags[i]));
        // The header row is counted: one slot more than the items that follow.
        m_states.reserve(rowCount);
        m_cells.reserve(static_cast<size_t>(rowCount) * tagCount);
        for (int r = 1; r < rowCount; ++r) {
            m_states.push_back(GetStateName(doc.m_nRowState[r]));
            const RowReply* reply = doc.m_delivery.Reply(doc, r);
            m_replies.push_back(reply ? ReplySummary(*reply) : QString());
            SplitValues(doc, r);
            for (int j = 0; j < tagCount; ++j) m_cells.push_back(doc.m_strValues[j]);
        }
    }
    endResetModel();
}

void CMergeListModel::SetStateText(int item, const QString& text) {
    if (item < 0 || item >= static_cast<int>(m_states.size())) return;
    m_states[item] = text;
    const QModelIndex cell = index(item, 0);
    Q_EMIT dataChanged(cell, cell, {Qt::DisplayRole});
}

int CMergeListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_states.size());
}

int CMergeListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_headings.size());
}

QVariant CMergeListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
    const int item = index.row();
    if (index.column() == 0) {
        if (role == Qt::ToolTipRole && !m_replies[item].isEmpty()) return m_replies[item];
        return m_states[item];
    }
    const size_t tags = static_cast<size_t>(m_headings.size()) - 1;
    return FromSjis(m_cells[item * tags + (index.column() - 1)]);
}

QVariant CMergeListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section < 0 || section >= m_headings.size()) return {};
    return m_headings[section];
}

CQLTListView::CQLTListView(CQuilletDoc& doc, QWidget* parent)
    : QTableView(parent), m_doc(doc), m_pModel(new CMergeListModel(this)) {
    setModel(m_pModel);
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
        default:
            break;
    }
}

void CQLTListView::Rebuild() {
    // Every rebuild counts as a change of the document, a new one included; only an open
    // clears the flag again afterwards.
    m_doc.SetModifiedFlag(true);
    m_pModel->Rebuild(m_doc);
    horizontalHeader()->resizeSection(0, kStatusWidth);
    for (int column = 1; column < m_pModel->columnCount(); ++column)
        horizontalHeader()->resizeSection(column, kTagWidth);
    // The first item gets the focus but is not selected.
    if (m_pModel->rowCount() > 0)
        selectionModel()->setCurrentIndex(m_pModel->index(0, 0), QItemSelectionModel::NoUpdate);
}

int32_t CQLTListView::FocusedItem() const {
    const QModelIndex current = selectionModel()->currentIndex();
    if (!current.isValid() || current.row() >= m_pModel->rowCount()) return kNoFocusedItem;
    return current.row();
}

void CQLTListView::SetItemState(int item, int32_t state) {
    m_doc.m_nRowState[item + 1] = state;
    m_pModel->SetStateText(item, GetStateName(state));
}

void CQLTListView::ChangeSelectedStates() {
    CStateChangeDlg dlg;
    dlg.m_nState = -1;
    dlg.m_strInfo = ToSjis(tr("項目番号: [selected items]"));
    if (dlg.DoModal() != QDialog::Accepted || dlg.m_nState < 0) return;

    const int32_t state = dlg.m_nState;
    std::set<int> items;
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        for (int item = range.top(); item <= range.bottom(); ++item) items.insert(item);
    }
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
        const int row = hit.row() + 1;
        CStateChangeDlg dlg;
        dlg.m_nState = m_doc.m_nRowState[row];
        dlg.m_strInfo = ToSjis(tr("項目番号: %1: ").arg(row)) + m_doc.m_strRows[row];
        // OK with no button chosen (possible for a state outside 0 to 3) changes nothing,
        // as it does for the selection.
        if (dlg.DoModal() == QDialog::Accepted && dlg.m_nState >= 0 &&
            dlg.m_nState != m_doc.m_nRowState[row]) {
            SetItemState(hit.row(), dlg.m_nState);
        }
    }
    QTableView::mouseDoubleClickEvent(event);
}

}  // namespace quillet
