#include "import/import_rows.h"

#include <QCoreApplication>

#include "document/quillet_doc.h"
#include "platform/message_box.h"

namespace quillet {

void BeginReplacingRows(CQuilletDoc& doc) {
    doc.SetModifiedFlag(true);
    doc.UpdateAllViews(nullptr, HINT_STORE_EDITS, &doc);
    doc.m_nRowCount = 0;
}

void AppendRow(CQuilletDoc& doc, std::string row) {
    const auto index = static_cast<size_t>(doc.m_nRowCount);
    doc.m_nRowState[index] = ROW_UNPROCESSED;
    doc.m_strRows[index] = std::move(row);
    ++doc.m_nRowCount;
}

void FinishImport(CQuilletDoc& doc, int unmappable) {
    doc.UpdateAllViews(nullptr, HINT_REFRESH, &doc);
    ReportReplacedCharacters(unmappable);
    ShowMessage(QCoreApplication::translate("ImportRows", "差込データを取り込みました"),
                MsgButtons::Ok);
}

}  // namespace quillet
