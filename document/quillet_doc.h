#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "document/archive.h"
#include "document/delivery_log.h"
#include "document/doc_view.h"

namespace quillet {

// Row states, saved in the document file.
enum : int32_t {
    ROW_UNPROCESSED = 0,
    ROW_SENT = 1,
    ROW_ERROR = 2,
    ROW_INVALID = 3,
};

// Update hints broadcast to the views.
enum : long {
    HINT_REFRESH = 1,                  // object: the document
    HINT_STORE_EDITS = 2,              // object: the document
    HINT_QUERY_FOCUS = 3,              // object: int32_t*, receives the focused item or -4
    HINT_CHANGE_SELECTED_STATES = 15,  // object: the document
    HINT_SHOW_ROW = 16,                // object: int32_t*, the data row to select and show
    HINT_ROW_STATE = 17,               // object: const RowStateChange*, read without the document
};

// A row's new state during a run: the views show it without reading the document, which
// the run's worker is writing.
struct RowStateChange {
    int32_t row;
    int32_t state;
};

inline constexpr int32_t kNoFocusedItem = -4;
inline constexpr int kRowSlots = 1010;
inline constexpr int kMaxRows = 1000;  // header row included
inline constexpr int kTagSlots = 103;
inline constexpr int kMaxColumns = 100;
inline constexpr size_t kMaxMergedBytes = 32700;
// The bytes an import keeps of a merge row: an ODBC row is cut to this many, a tab-text
// line to one fewer (the line buffer ends in a terminating zero).
inline constexpr size_t kRowLimitBytes = 10000;
inline constexpr char kReplaceValue[] = "[REPLACE]";
// The tag of the document file's attachment section: "QLA1" read as a little-endian
// integer.
inline constexpr int32_t kAttachmentSection = 0x31414C51;
// The tag of the section of the merge data's source: "QLS1".
inline constexpr int32_t kSourceSection = 0x31534C51;

// Where the merge rows were last imported from, for importing them again. The texts are
// UTF-8; a connection never holds a password.
struct MergeSource {
    enum Kind : int32_t { None = 0, TabText = 1, Odbc = 2 };
    int32_t kind = None;
    std::string location;  // TabText: the file's path; Odbc: the connection string
    std::string table;     // Odbc: the sheet, range or table name as typed

    bool operator==(const MergeSource&) const = default;
};

// The merge document: six templates, the merge rows with their states and the working
// slots of the substitution (filled by compose/merge.h). All text is Shift_JIS. The views and
// commands use the fields directly.
class CQuilletDoc : public Document {
  public:
    std::string m_strToTemplate;
    std::string m_strEnvelopeTemplate;
    std::string m_strSubjectTemplate;
    std::string m_strBodyTemplate;  // lines separated by CR LF
    std::string m_strCcTemplate;
    std::string m_strMessageIdTemplate;
    // The files attached to each mail: paths separated by ";", absolute or relative to
    // m_strFolder. Saved after the rows, only when not empty (see Serialize).
    std::string m_strAttachmentTemplate;
    // The source of the last import that stored rows. Saved after the rows, only when
    // there is one (see Serialize).
    MergeSource m_source;
    // The folder of the document's file (file system bytes), empty while it has none.
    // Not saved: the window sets it when the document is bound to a file.
    std::string m_strFolder;
    int32_t m_nSendInterval = 0;
    int32_t m_nRowCount = 0;
    std::array<std::string, kRowSlots> m_strRows;
    std::array<int32_t, kRowSlots> m_nRowState{};
    std::array<std::string, kTagSlots> m_strTags;
    int32_t m_nTagCount = 0;
    std::array<std::string, kTagSlots> m_strValues;
    // The runs' journal and the rows' replies; never part of the document file.
    DeliveryLog m_delivery;

    bool OnNewDocument() override;

    // Storing writes the document file; loading replaces the templates, rows and states
    // and broadcasts HINT_REFRESH. A file that is truncated, claims more rows than the
    // slots hold or strings longer than the file leaves the document as it was and
    // returns false.
    //
    // The attachment template follows the rows as an optional section: the tag
    // kAttachmentSection and the template as a string, written only when the template is
    // not empty, so a document without one keeps the bytes it always had. Loading reads
    // the section when the bytes after the rows start with the tag (a section cut short
    // is a broken file) and ignores any other trailing bytes, as earlier builds do.
    //
    // The merge source follows in the same way: the tag kSourceSection, its kind as an
    // integer, then the location and the table as strings, written only when there is a
    // source. Earlier builds, which read the attachment section alone, ignore it. A kind
    // this build does not know loads as no source; a section cut short is a broken file.
    bool Serialize(CArchive& ar);
};

}  // namespace quillet
