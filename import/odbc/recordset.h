#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/text_encoding.h"

namespace quillet {

// A forward-only result of "select * from <table>", over an ODBC statement or over one
// of the readers that stand in for a driver this platform lacks. Every call returns
// false when the data source failed; nothing throws.
class CRecordset {
  public:
    virtual ~CRecordset() = default;

    // Runs the query. False: the table does not exist or the source failed.
    virtual bool Open() = 0;
    virtual int GetColumnCount() const = 0;
    virtual bool GetColumnName(int column, QString* name) = 0;
    // True after the last record, and on an empty result right after Open.
    virtual bool IsEOF() const = 0;
    // The value of the current record as text; std::nullopt for NULL.
    virtual bool GetFieldValue(int column, std::optional<QString>* value) = 0;
    virtual bool MoveNext() = 0;
    // The number of records from the current one to the end, the current one included;
    // steps over them without reading their values, and leaves the recordset at its end.
    // A failure on the way ends the count.
    virtual long long CountRemaining();
    // The encoding a text file was read in, for the readers of text files.
    virtual std::optional<TextEncoding> FileEncoding() const { return std::nullopt; }
    virtual void Close() = 0;
};

// One open connection.
class CDataSource {
  public:
    virtual ~CDataSource() = default;

    // The recordset of every column of `table`, not yet open; nullptr when the name
    // cannot be written into this source's query so that it names only a table.
    virtual std::unique_ptr<CRecordset> CreateRecordset(const QString& table) = 0;
    virtual void Close() = 0;
};

// A whole table held in memory: the readers of workbooks and text files deliver this.
struct TableData {
    QStringList columns;
    std::vector<std::vector<std::optional<QString>>> records;  // each as long as columns
    std::optional<TextEncoding> fileEncoding;                  // for a text file
};

// A recordset over a table that a reader function fills in Open; the function returns
// false when the table does not exist or cannot be read.
class CMemoryRecordset : public CRecordset {
  public:
    explicit CMemoryRecordset(std::function<bool(TableData*)> read) : m_read(std::move(read)) {}

    bool Open() override;
    int GetColumnCount() const override { return static_cast<int>(m_table.columns.size()); }
    bool GetColumnName(int column, QString* name) override;
    bool IsEOF() const override { return m_next >= m_table.records.size(); }
    bool GetFieldValue(int column, std::optional<QString>* value) override;
    bool MoveNext() override;
    long long CountRemaining() override;
    std::optional<TextEncoding> FileEncoding() const override { return m_table.fileEncoding; }
    void Close() override { m_table = {}; }

  private:
    std::function<bool(TableData*)> m_read;
    TableData m_table;
    size_t m_next = 0;
};

}  // namespace quillet
