/*
 * Moves the rows of a finished read into the document and reports the outcome to the user.
 * CountStoredRows must run before FinishImport, whose message uses the counts, and
 * StoreImportedRows before it too, so that the refresh shows the new rows. The counts of cut rows,
 * dropped rows and replaced characters are taken as the reading stage left them.
 */
#include "import/import_rows.h"

#include <QLocale>
#include <algorithm>

#include "document/quillet_doc.h"
#include "platform/message_box.h"
#include "platform/translate.h"

namespace quillet {

namespace {

constexpr TrContext Tr{"ImportRows"};

// Numbers with the digit grouping that Japanese text uses ("1,000"), whatever the locale.
QString Number(long long number) {
    return QLocale(QLocale::Japanese, QLocale::Japan).toString(number);
}

QString ClosingMessage(const ImportResult& result) {
    QString text = result.encoding == TextEncoding::ShiftJis
                       ? Tr("差込データを取り込みました")
                       : Tr("差込データを取り込みました（%1 のファイルとして読みました）")
                             .arg(EncodingName(result.encoding));
    if (!result.replacesRows) {
        return text + u'\n' + Tr("読み込めた行はありません。差込データは元のままです。");
    }
    const ImportCounts& counts = result.counts;
    // Users count the rows that become mails: the header row is left out.
    text += u'\n' +
            Tr("データ行: %1 行（見出し行を除く）").arg(Number(std::max(counts.rowsRead - 1, 0)));
    text += u'\n' + Tr("列: %1").arg(Number(counts.columns));
    if (counts.rowsCut > 0) {
        text += u'\n' +
                Tr("1 行の上限 %1 バイトで切り詰めた行: %2 行")
                    .arg(Number(static_cast<long long>(kRowLimitBytes)), Number(counts.rowsCut));
    }
    if (counts.charactersReplaced > 0) {
        text += u'\n' + Tr("Shift_JIS (コードページ 932) で表せず「?」に置き換えた文字: %1 個")
                            .arg(Number(counts.charactersReplaced));
    }
    if (counts.rowsDropped > 0) {
        text += u'\n' + Tr("差込データの最大数 %1 行（見出し行を含む）を超えて無視した行: %2 行")
                            .arg(Number(kMaxRows), Number(counts.rowsDropped));
    }
    return text;
}

}  // namespace

void CountStoredRows(ImportResult& result) {
    result.counts.rowsRead = static_cast<int>(result.rows.size());
    const std::string* header = result.rows.empty() ? nullptr : &result.rows.front();
    // Columns are the header's tabs plus one, so "a\tb\tc" gives 3. An empty header has no tabs
    // either and would count as 1, so it is handled apart.
    result.counts.columns =
        header == nullptr || header->empty()
            ? 0
            : static_cast<int>(std::count(header->begin(), header->end(), '\t')) + 1;
}

void StoreImportedRows(CQuilletDoc& doc, const ImportResult& result) {
    if (!result.replacesRows) {
        // The views refresh after a failed import too: what the user typed goes first.
        doc.UpdateAllViews(nullptr, HINT_STORE_EDITS, &doc);
        return;
    }
    doc.SetModifiedFlag(true);
    doc.UpdateAllViews(nullptr, HINT_STORE_EDITS, &doc);
    // The count rises only after a slot is filled, so if copying a row runs out of memory, the
    // document still counts only complete rows. Slots past the count keep their old contents.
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
    // The refresh comes first so that the views already have the new rows when the message opens.
    doc.UpdateAllViews(nullptr, HINT_REFRESH, &doc);
    ShowMessage(ClosingMessage(result), MsgButtons::Ok);
}

}  // namespace quillet
