#include "import/import_rows.h"

#include "document/quillet_doc.h"
#include "platform/message_box.h"
#include "platform/translate.h"

namespace quillet {

namespace {

constexpr TrContext Tr{"ImportRows"};

}  // namespace

void StoreImportedRows(CQuilletDoc& doc, const ImportResult& result) {
    if (!result.replacesRows) {
        // The views refresh after a failed import too: what the user typed goes first.
        doc.UpdateAllViews(nullptr, HINT_STORE_EDITS, &doc);
        return;
    }
    doc.SetModifiedFlag(true);
    doc.UpdateAllViews(nullptr, HINT_STORE_EDITS, &doc);
    doc.m_nRowCount = 0;
    for (const std::string& row : result.rows) {
        if (doc.m_nRowCount >= kMaxRows) break;
        const auto index = static_cast<size_t>(doc.m_nRowCount);
        doc.m_nRowState[index] = ROW_UNPROCESSED;
        doc.m_strRows[index] = row;
        ++doc.m_nRowCount;
    }
}

void FinishImport(CQuilletDoc& doc, const ImportResult& result) {
    doc.UpdateAllViews(nullptr, HINT_REFRESH, &doc);
    ReportReplacedCharacters(result.counts.charactersReplaced);
    if (result.encoding == TextEncoding::ShiftJis) {
        ShowMessage(Tr("差込データを取り込みました"), MsgButtons::Ok);
    } else {
        ShowMessage(Tr("差込データを取り込みました（%1 のファイルとして読みました）")
                        .arg(EncodingName(result.encoding)),
                    MsgButtons::Ok);
    }
}

}  // namespace quillet
