// Any bytes as a document file: loading fails cleanly or gives a document that stores
// and loads again to the same content.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "document/quillet_doc.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

// The row counts are compared before the loop, so counting by a's m_nRowCount covers the rows of
// both. Slots past the count play no part in the result.
bool SameContent(const quillet::CQuilletDoc& a, const quillet::CQuilletDoc& b) {
    if (a.m_strToTemplate != b.m_strToTemplate ||
        a.m_strEnvelopeTemplate != b.m_strEnvelopeTemplate ||
        a.m_strSubjectTemplate != b.m_strSubjectTemplate ||
        a.m_strBodyTemplate != b.m_strBodyTemplate || a.m_strCcTemplate != b.m_strCcTemplate ||
        a.m_strMessageIdTemplate != b.m_strMessageIdTemplate ||
        a.m_strAttachmentTemplate != b.m_strAttachmentTemplate || a.m_nRowCount != b.m_nRowCount) {
        return false;
    }
    for (int32_t i = 0; i < a.m_nRowCount; ++i) {
        if (a.m_strRows[i] != b.m_strRows[i] || a.m_nRowState[i] != b.m_nRowState[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Lives across inputs: a load starts from whatever the previous input left in the object, even
    // one that was rejected halfway.
    static quillet::CQuilletDoc loaded;
    quillet::CArchive in = quillet::CArchive::ForLoading(bytes);
    if (!loaded.Serialize(in)) return 0;
    // Must hold before SameContent indexes the row arrays. The count may equal kRowSlots, since
    // the last index is one less.
    Require(loaded.m_nRowCount >= 0 && loaded.m_nRowCount <= quillet::kRowSlots);

    std::string stored;
    quillet::CArchive out = quillet::CArchive::ForStoring(stored);
    // The same Serialize stores or loads, depending on how the archive was made.
    Require(loaded.Serialize(out));
    static quillet::CQuilletDoc again;
    quillet::CArchive reread = quillet::CArchive::ForLoading(stored);
    Require(again.Serialize(reread));
    // The second load must consume exactly what the store wrote. Bytes left over from the fuzzer's
    // own input are not checked.
    Require(reread.Remaining() == 0);
    Require(SameContent(loaded, again));
    return 0;
}
