#pragma once

#include <QAbstractTableModel>
#include <QTableView>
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

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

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

// The right pane: one item per data row (item k shows row k + 1), the "Status" column
// and one column per tag. It answers the focus query and runs the state changes by
// hand: the selection command, the right button and the double click.
class CQLTListView : public QTableView, public View {
    Q_OBJECT

  public:
    explicit CQLTListView(CQuilletDoc& doc, QWidget* parent = nullptr);
    ~CQLTListView() override;

    void OnUpdate(View* sender, long hint, void* hintObject) override;

    // Runs the state-change dialog for the selected items.
    void ChangeSelectedStates();

    CMergeListModel* Model() const { return m_pModel; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    void Rebuild();
    // Selects the item of data row `row` alone, makes it current and scrolls to it.
    void ShowRow(int32_t row);
    int32_t FocusedItem() const;
    // Gives item (row item + 1) the state, in the document and in the Status column.
    void SetItemState(int item, int32_t state);

    CQuilletDoc& m_doc;
    CMergeListModel* m_pModel;
};

}  // namespace quillet
