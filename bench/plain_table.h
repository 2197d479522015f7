#pragma once

// The peer of the merge list: what a plain Qt program writes to show the same rows. A
// QAbstractTableModel over the rows as they are in the file (one std::string per row, its
// cells joined by tabs); a cell is cut out of its row and decoded with Qt's own decoder
// only when the view asks for it. Its view is a plain QTableView, laid out as the merge
// list is (one fixed row height, no row numbers, no grid, a first column of 50 pixels and
// the rest of 100), so that both paint the same cells.

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QFile>
#include <QHeaderView>
#include <QStringDecoder>
#include <QTableView>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::bench {

class PlainTableModel : public QAbstractTableModel {
  public:
    explicit PlainTableModel(QStringConverter::Encoding encoding)
        : m_decoder(encoding), m_valid(m_decoder.isValid()) {}
    // Qt's decoder for a named encoding ("Shift_JIS" through ICU).
    explicit PlainTableModel(const char* encoding)
        : m_decoder(encoding), m_valid(m_decoder.isValid()) {}

    bool IsValid() const { return m_valid; }

    // Shows rows[1...] with the column names of rows[0], each item with its state.
    void Reset(const std::string* rows, int count, const int32_t* states) {
        beginResetModel();
        m_headings = QStringList{QStringLiteral("Status")};
        m_rows.clear();
        m_states.clear();
        if (count > 0) {
            std::string_view header = rows[0];
            for (;;) {
                const size_t tab = header.find('\t');
                m_headings << QLatin1Char('<') + Decode(header.substr(0, tab)) + QLatin1Char('>');
                if (tab == std::string_view::npos) break;
                header.remove_prefix(tab + 1);
            }
            m_rows.assign(rows + 1, rows + count);
            m_states.assign(states + 1, states + count);
        }
        endResetModel();
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_headings.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || role != Qt::DisplayRole) return {};
        if (index.column() == 0) return StateName(m_states[index.row()]);
        std::string_view row = m_rows[index.row()];
        for (int skip = index.column() - 1; skip > 0; --skip) {
            const size_t tab = row.find('\t');
            if (tab == std::string_view::npos) return QString();
            row.remove_prefix(tab + 1);
        }
        return Decode(row.substr(0, row.find('\t')));
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        return m_headings.value(section);
    }

  private:
    static QString StateName(int32_t state) {
        static const QString names[] = {QStringLiteral("未処理"), QStringLiteral("送信済"),
                                        QStringLiteral("エラー"), QStringLiteral("無効")};
        return state >= 0 && state < 4 ? names[state] : names[2];
    }
    QString Decode(std::string_view bytes) const {
        return m_decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    }

    mutable QStringDecoder m_decoder;
    bool m_valid;
    QStringList m_headings;
    std::vector<std::string> m_rows;
    std::vector<int32_t> m_states;
};

// A QTableView on the model, laid out as the merge list.
class PlainTableView : public QTableView {
  public:
    explicit PlainTableView(PlainTableModel* model) {
        setModel(model);
        setSelectionBehavior(QAbstractItemView::SelectRows);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setShowGrid(false);
        setWordWrap(false);
        verticalHeader()->hide();
        verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
        horizontalHeader()->setDefaultSectionSize(100);
        connect(model, &QAbstractItemModel::modelReset, this,
                [this] { horizontalHeader()->resizeSection(0, 50); });
    }
};

// The lines of a text file, without their line ends, blank ones left out: how a plain
// program reads a file of tab-separated rows.
inline std::vector<std::string> ReadLines(const QString& path) {
    QFile file(path);
    std::vector<std::string> lines;
    if (!file.open(QIODevice::ReadOnly)) return lines;
    const QByteArray bytes = file.readAll();
    std::string_view rest(bytes.constData(), static_cast<size_t>(bytes.size()));
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return lines;
}

// What the event loop does after a change: the delayed layouts and the paint.
inline void Settle() {
    QCoreApplication::processEvents();
}

}  // namespace quillet::bench
