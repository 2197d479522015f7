#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QPair>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "document/delivery_log.h"
#include "document/quillet_doc.h"
#include "platform/state_name.h"

namespace quillet {

// What the merge list shows, as of its last rebuild: the headings, the state of each item,
// the reply to its last mail (the Status cell's tooltip) and its row of Shift_JIS text. A row is
// cut into its cells when the view first asks for one of them, and a cell is converted only when it
// is drawn, so a rebuild of 999 items of 100 columns copies the rows and splits and converts
// nothing.
//
// Every index of the model is a plain table cell, so a QSortFilterProxyModel can sit on
// it: StateRole gives the state number of an item in any column, and a change of state is
// signalled on column 0, the one to filter or sort by state on.
class CMergeListModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    enum : int { StateRole = Qt::UserRole };

    using QAbstractTableModel::QAbstractTableModel;

    // Builds the tags of the document and takes its rows as the list shows them.
    void Rebuild(CQuilletDoc& doc);
    void SetState(int item, int32_t state);
    // The items in each shown state (ShownState), by state number.
    std::array<int, 4> StateCounts() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The Shift_JIS bytes of a cell of column 1 and up, counted without converting them.
    size_t CellSize(int item, int column) const { return CellBytes(item, column).size(); }

  private:
    // The Shift_JIS bytes of one cell (column 1 and up).
    std::string_view CellBytes(int item, int column) const;

    QStringList m_headings;           // "Status", then the tags
    std::vector<int32_t> m_states;    // the state of each item
    std::vector<std::string> m_rows;  // the row of each item, its cells joined by tabs
    // The document's replies by row; one counts only while its row has the text it was
    // sent for, which is looked at when the tooltip is asked for.
    std::map<int32_t, RowReply> m_replies;
    // Where each cell of an item starts in its row, and one past the row's end; empty
    // until the view first asks for a cell of the item.
    mutable std::vector<std::vector<uint32_t>> m_cellStarts;
};

// What the merge list shows of the model: the items of one shown state, or all of them
// (kAllStates), in the order of the sort the user clicked on a heading, or in data order
// while no sort is set. The Status column sorts by state, the others by their text; the
// sort is stable, so items that compare equal stay in data order.
class CMergeListFilter : public QSortFilterProxyModel {
    Q_OBJECT

  public:
    static constexpr int32_t kAllStates = -1;

    using QSortFilterProxyModel::QSortFilterProxyModel;

    int32_t StateFilter() const { return m_state; }
    void SetStateFilter(int32_t state);

  protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

  private:
    int32_t m_state = kAllStates;
};

// The right pane: one item per data row (item k shows row k + 1), the "Status" column
// and one column per tag, shown through a CMergeListFilter: every row of the view is mapped to
// its item before anything acts on it. It answers the focus query and runs the state changes
// by hand: the selection command, the right button and the double click.
//
// A rebuild fits each column to its heading and to the longest texts of its first
// kFitSampleItems items, at most kMaxFittedWidth pixels wide, unless the user has given the
// column a width by hand.
class CQLTListView : public QTableView, public View {
    Q_OBJECT

  public:
    explicit CQLTListView(CQuilletDoc& doc, QWidget* parent = nullptr);
    ~CQLTListView() override;

    void OnUpdate(View* sender, long hint, void* hintObject) override;

    // Runs the state-change dialog for the selected items.
    void ChangeSelectedStates();

    // Shows the items of one state only, or all of them (CMergeListFilter::kAllStates).
    void SetStateFilter(int32_t state);
    int32_t StateFilter() const { return m_pFilter->StateFilter(); }
    // Drops the sort: the items stand in data order again.
    void ShowDataOrder();

    // The widths the user has given the columns by hand, by column; 0 where none was given.
    const std::vector<int>& UserColumnWidths() const { return m_userWidths; }
    // Widths to keep instead of fitting, as UserColumnWidths gives them.
    void SetUserColumnWidths(std::vector<int> widths);

    CMergeListModel* Model() const { return m_pModel; }
    CMergeListFilter* Filter() const { return m_pFilter; }

    static constexpr int kFitSampleItems = 100;
    static constexpr int kMeasuredPerColumn = 3;
    static constexpr int kMaxFittedWidth = 300;

  Q_SIGNALS:
    void StateFilterChanged(int32_t state);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void Rebuild();
    // Sets the width of every column: the user's, or the fitted one.
    void SizeColumns();
    int FittedWidth(int column) const;
    // Selects the item of data row `row` alone, makes it current and scrolls to it; a row the
    // filter hides is shown by showing all states again.
    void ShowRow(int32_t row);
    int32_t FocusedItem() const;
    // The item that a row of the view shows.
    int ItemOf(int viewRow) const;
    // Gives item (row item + 1) the state, in the document and in the Status column.
    void SetItemState(int item, int32_t state);

    CQuilletDoc& m_doc;
    CMergeListModel* m_pModel;
    CMergeListFilter* m_pFilter;
    std::vector<int> m_userWidths;
    bool m_bSizing = false;  // the widths being set are the view's own, not the user's
    // Widths measured in the current font and style: of a heading (true) or of a cell's text
    // (false), in pixels; emptied when they change, or when it grows past kMaxMeasured.
    mutable QHash<QPair<bool, QString>, int> m_measured;
    static constexpr qsizetype kMaxMeasured = 20000;
};

}  // namespace quillet
