#pragma once

#include <QAbstractTableModel>
#include <QTableView>
#include <cstdint>
#include <string>
#include <vector>

#include "document/quillet_doc.h"

namespace quillet {

// The name a row state is shown with: "未処理", "送信済", "無効", and "エラー" for 2 and
// every value outside 0 to 3.
QString GetStateName(int32_t state);

// What the merge list shows, as of its last rebuild: the headings, the state text of
// each item with the reply of its last sending as the Status cell's tooltip, and the cells as
// Shift_JIS bytes, converted only when a cell is drawn. A rebuild of 999 items of 100 columns
// therefore copies bytes and converts nothing.
class CMergeListModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    using QAbstractTableModel::QAbstractTableModel;

    // Builds the tags of the document and takes its rows as the list shows them.
    void Rebuild(CQuilletDoc& doc);
    void SetStateText(int item, const QString& text);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    QStringList m_headings;            // "Status", then the tags
    std::vector<QString> m_states;     // column 0 of each item
    std::vector<QString> m_replies;    // column 0's tooltip: the server's reply, or empty
    std::vector<std::string> m_cells;  // item-major, m_headings.size() - 1 per item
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
    int32_t FocusedItem() const;
    // Gives item (row item + 1) the state, in the document and in the Status column.
    void SetItemState(int item, int32_t state);

    CQuilletDoc& m_doc;
    CMergeListModel* m_pModel;
};

}  // namespace quillet
