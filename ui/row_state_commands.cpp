#include "ui/row_state_commands.h"

#include "document/quillet_doc.h"

namespace quillet {

void OnErrorsToUnprocessed(CQuilletDoc& doc) {
    doc.UpdateAllViews(nullptr, HINT_STORE_EDITS, &doc);
    // Row 0 is the header row: its state is never changed.
    for (int32_t r = 1; r < doc.m_nRowCount && r < kRowSlots; ++r) {
        if (doc.m_nRowState[r] == ROW_ERROR) doc.m_nRowState[r] = ROW_UNPROCESSED;
    }
    doc.SetModifiedFlag(true);
    doc.UpdateAllViews(nullptr, HINT_REFRESH, &doc);
}

void OnChangeSelectedStates(CQuilletDoc& doc) {
    doc.SetModifiedFlag(true);
    doc.UpdateAllViews(nullptr, HINT_CHANGE_SELECTED_STATES, &doc);
}

}  // namespace quillet
