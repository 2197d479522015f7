#pragma once

namespace quillet {

class CQuilletDoc;

// Menu 32772 "エラーを未処理に変換": every data row in state 2 goes back to 0, the form's
// edits are taken over first and the views are rebuilt; always marks the document
// modified.
void OnErrorsToUnprocessed(CQuilletDoc& doc);

// Menu 32773 "選択部 状態変更": marks the document modified, whatever the dialog's outcome,
// and lets the merge list run the state change of its selected items.
void OnChangeSelectedStates(CQuilletDoc& doc);

}  // namespace quillet
