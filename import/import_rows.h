#pragma once

#include <string>
#include <vector>

#include "document/quillet_doc.h"
#include "platform/text_encoding.h"

namespace quillet {

class CQuilletDoc;

// How a reading of merge data ended.
enum class ImportError {
    None,         // read to the end, or to the row limit
    CannotOpen,   // the tab text file cannot be opened or is no regular file: nothing read
    NoDriver,     // the data source cannot be reached: nothing read
    ReadFailed,   // the table did not open (nothing read) or failed part way (rows kept)
    QueryFailed,  // the query could not be set up: nothing read
};

// What a reading did to the data on its way in. Every count is of what was stored: a row
// beyond the limit is counted as dropped, and nothing else of it is.
struct ImportCounts {
    int rowsRead = 0;            // rows stored, the header row included
    int columns = 0;             // columns of the stored header row (CountStoredRows)
    int rowsCut = 0;             // stored rows cut at kRowLimitBytes
    int charactersReplaced = 0;  // characters of the stored text that are "?" for want of
                                 // one in code page 932
    long long rowsDropped = 0;   // rows beyond the kMaxRows limit, not stored
};

// What a reader of merge data delivers; the command that ran it shows the messages and
// stores the rows.
struct ImportResult {
    ImportError error = ImportError::None;
    // Whether `rows` replace the document's rows; false when nothing could be read.
    bool replacesRows = false;
    std::vector<std::string> rows;  // Shift_JIS, at most kMaxRows
    ImportCounts counts;
    // The file's encoding when it was a text file read as something else than Shift_JIS.
    TextEncoding encoding = TextEncoding::ShiftJis;
};

// Sets the counts that follow from the stored rows alone: rowsRead, and the columns that the
// header row names as the merge list takes them (none for an empty header, else one more
// than its tabs).
void CountStoredRows(ImportResult& result);

// What becomes of the states of the rows an import replaces. Keep: a data row of the new
// rows whose envelope recipient (ASCII case ignored) is that of a sent data row of the old
// rows is sent, with that row's reply; else, that of an invalid row, invalid. Every other
// row is unprocessed, as every row is with Reset.
enum class RowStates { Reset, Keep };

// The data rows that are sent and invalid: the document's before an import, or those an
// import kept.
struct StateCounts {
    int sent = 0;
    int invalid = 0;
    int Total() const { return sent + invalid; }
};
StateCounts CountKeepableStates(const CQuilletDoc& doc);

// The steps that every import takes on the document, in this order.

// Lets the views store their edits; then, when the result replaces the rows, marks the
// document modified and stores the result's rows as the document's, with their states as
// `states` has it, and the replies of the rows that stay sent. Returns the states kept.
StateCounts StoreImportedRows(CQuilletDoc& doc, const ImportResult& result, RowStates states);

// Refreshes the views and shows one message: that the data was imported (naming the file's
// encoding when it was not Shift_JIS), then what was stored: the data rows and the
// columns, and those of the rows cut, the characters replaced and the rows dropped that
// are not 0; with Keep, the rows that kept their state and the rows that are new. A result
// that replaced no rows says instead that the rows stay as they were.
void FinishImport(CQuilletDoc& doc, const ImportResult& result, RowStates states,
                  const StateCounts& kept);

}  // namespace quillet
