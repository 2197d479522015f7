/*
 * Steps through a table held in memory: Open has the reader function fill it, and m_next then
 * marks the current record until it reaches the end.
 */
#include "import/odbc/recordset.h"

namespace quillet {

long long CRecordset::CountRemaining() {
    long long count = 0;
    while (!IsEOF()) {
        ++count;
        if (!MoveNext()) break;
    }
    return count;
}

bool CMemoryRecordset::Open() {
    m_table = {};
    m_next = 0;
    if (!m_read(&m_table)) return false;
    // Pads short records with NULL and cuts long ones, so GetFieldValue needs to check the column
    // only against the column count.
    for (auto& record : m_table.records) record.resize(m_table.columns.size());
    return true;
}

bool CMemoryRecordset::GetColumnName(int column, QString* name) {
    if (column < 0 || column >= GetColumnCount()) return false;
    *name = m_table.columns[column];
    return true;
}

bool CMemoryRecordset::GetFieldValue(int column, std::optional<QString>* value) {
    if (IsEOF() || column < 0 || column >= GetColumnCount()) return false;
    *value = m_table.records[m_next][static_cast<size_t>(column)];
    return true;
}

bool CMemoryRecordset::MoveNext() {
    if (IsEOF()) return false;
    ++m_next;
    return true;
}

}  // namespace quillet

namespace quillet {

long long CMemoryRecordset::CountRemaining() {
    // Close empties the table but leaves m_next, so without the IsEOF test this unsigned
    // subtraction could wrap.
    const size_t left = IsEOF() ? 0 : m_table.records.size() - m_next;
    m_next = m_table.records.size();
    return static_cast<long long>(left);
}

}  // namespace quillet
