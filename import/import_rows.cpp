/*
 * Moves the result of a read into the document's merge rows and tells the user what was stored. A
 * reader calls CountStoredRows once its rows are final; the import command then calls
 * StoreImportedRows and hands the counts it returns to FinishImport for the closing message. With
 * RowStates::Keep, states and replies pass from old rows to new ones through a map keyed by
 * envelope recipient, since a recipient may sit at another row number after the import. Row 0 is
 * the header, so the loops over states start at 1.
 */
#include "import/import_rows.h"

#include <QLocale>
#include <algorithm>
#include <map>
#include <optional>

#include "compose/merge.h"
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

QString ClosingMessage(const ImportResult& result, RowStates states, const StateCounts& kept) {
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
    if (states == RowStates::Keep) {
        // Kept rows are counted among the stored data rows, so the rest are new: 101 rows read
        // with 30 sent and 5 invalid kept give 100 - 35 = 65.
        const long long dataRows = std::max(counts.rowsRead - 1, 0);
        text += u'\n' + Tr("状態を残した行: 送信済 %1 行、無効 %2 行")
                            .arg(Number(kept.sent), Number(kept.invalid));
        text += u'\n' + Tr("新しい行（未処理）: %1 行").arg(Number(dataRows - kept.Total()));
    }
    return text;
}

// The old rows' sent and invalid states by envelope recipient, a sent row before an
// invalid one of the same recipient.
struct OldState {
    int32_t state;
    std::optional<RowReply> reply;
};
// Reads the document's current rows and replies, so it has to run before they are overwritten.
// Rows without a recipient are left out; otherwise all of them would match one another.
std::map<std::string, OldState> StatesByRecipient(CQuilletDoc& doc) {
    std::map<std::string, OldState> states;
    for (int32_t row = 1; row < doc.m_nRowCount; ++row) {
        const int32_t state = doc.m_nRowState[static_cast<size_t>(row)];
        if (state != ROW_SENT && state != ROW_INVALID) continue;
        std::string key = AsciiLowered(EnvelopeRecipient(doc, row));
        if (key.empty()) continue;
        OldState old{state, std::nullopt};
        if (const RowReply* reply = doc.m_delivery.Reply(doc, row)) old.reply = *reply;
        const auto [it, added] = states.emplace(std::move(key), old);
        // emplace keeps the first row of a recipient, and only a sent row may displace an invalid
        // one. For invalid, sent, sent, the second row's state and reply remain.
        if (!added && it->second.state != ROW_SENT && state == ROW_SENT) it->second = old;
    }
    return states;
}

}  // namespace

void CountStoredRows(ImportResult& result) {
    result.counts.rowsRead = static_cast<int>(result.rows.size());
    const std::string* header = result.rows.empty() ? nullptr : &result.rows.front();
    // A trailing tab counts as one more column: "A\tB\t" gives 3.
    result.counts.columns =
        header == nullptr || header->empty()
            ? 0
            : static_cast<int>(std::count(header->begin(), header->end(), '\t')) + 1;
}

StateCounts CountKeepableStates(const CQuilletDoc& doc) {
    StateCounts counts;
    for (int32_t row = 1; row < std::min(doc.m_nRowCount, kRowSlots); ++row) {
        const int32_t state = doc.m_nRowState[static_cast<size_t>(row)];
        if (state == ROW_SENT) ++counts.sent;
        if (state == ROW_INVALID) ++counts.invalid;
    }
    return counts;
}

StateCounts StoreImportedRows(CQuilletDoc& doc, const ImportResult& result, RowStates states) {
    // The views refresh after a failed import too: what the user typed goes first. The
    // views see the document modified when they store it.
    if (result.replacesRows) doc.SetModifiedFlag(true);
    doc.UpdateAllViews(nullptr, HINT_STORE_EDITS, &doc);
    if (!result.replacesRows) return {};
    std::map<std::string, OldState> old;
    // Taken after the views have stored their edits, so the keys use the edited text, and before
    // the loop below overwrites the rows. With Reset the map stays empty, and no state or reply is
    // carried over.
    if (states == RowStates::Keep) old = StatesByRecipient(doc);
    doc.m_nRowCount = 0;
    for (const std::string& row : result.rows) {
        if (doc.m_nRowCount >= kMaxRows) break;
        const auto index = static_cast<size_t>(doc.m_nRowCount);
        doc.m_nRowState[index] = ROW_UNPROCESSED;
        doc.m_strRows[index] = row;
        // Raised only once the row is in place, so if copying a row runs out of memory, the count
        // covers complete rows only.
        ++doc.m_nRowCount;
    }
    StateCounts kept;
    std::map<int32_t, RowReply> replies;
    // One old entry can serve several new rows: a single sent row whose recipient now appears
    // twice makes kept.sent 2. That is why the reply is copied out of the map, not moved.
    for (int32_t row = 1; !old.empty() && row < doc.m_nRowCount; ++row) {
        const auto it = old.find(AsciiLowered(EnvelopeRecipient(doc, row)));
        if (it == old.end()) continue;
        doc.m_nRowState[static_cast<size_t>(row)] = it->second.state;
        ++(it->second.state == ROW_SENT ? kept.sent : kept.invalid);
        if (it->second.reply) {
            // The reply now belongs to the new row's text.
            RowReply reply = *it->second.reply;
            reply.rowHash = RowHash(doc.m_strRows[static_cast<size_t>(row)]);
            replies.emplace(row, std::move(reply));
        }
    }
    doc.m_delivery.ReplaceReplies(std::move(replies));
    return kept;
}

void FinishImport(CQuilletDoc& doc, const ImportResult& result, RowStates states,
                  const StateCounts& kept) {
    doc.UpdateAllViews(nullptr, HINT_REFRESH, &doc);
    ShowMessage(ClosingMessage(result, states, kept), MsgButtons::Ok);
}

}  // namespace quillet
