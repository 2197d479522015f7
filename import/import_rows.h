#pragma once

#include <string>

namespace quillet {

class CQuilletDoc;

// The steps that every import takes on the document, in this order.

// Marks the document modified, lets the views store their edits and drops the old rows.
void BeginReplacingRows(CQuilletDoc& doc);

// Stores row as the next one, unprocessed. The caller keeps the count within kMaxRows.
void AppendRow(CQuilletDoc& doc, std::string row);

// Refreshes the views, says how many characters became "?" (when any did) and that the
// data was imported.
void FinishImport(CQuilletDoc& doc, int unmappable);

}  // namespace quillet
