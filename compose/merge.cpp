#include "compose/merge.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "compose/header_value.h"
#include "document/quillet_doc.h"
#include "document/sjis_bytes.h"

namespace quillet {

namespace {

constexpr char kTab = '\t';
// The last column takes the rest of the header row, so only this many tabs split it.
constexpr int kMaxSplittingTabs = kMaxColumns - 1;

// Appends as much of text as still fits below the merge cap; false once the cap is hit.
bool AppendCapped(std::string& out, std::string_view text) {
    const size_t room = kMaxMergedBytes - out.size();
    if (text.size() >= room) {
        out.append(text.substr(0, room));
        return false;
    }
    out.append(text);
    return true;
}

// The longest name that looks like a tag.
constexpr size_t kMaxTagNameBytes = 64;

// Text between "<" and ">" that a user means as a tag: a short name without blanks, and
// none of the characters of addresses, URLs and quoted names.
bool LooksLikeTagName(std::string_view name) {
    if (name.empty() || name.size() > kMaxTagNameBytes) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (IsSjisLeadByte(static_cast<unsigned char>(c))) {
            if (c == '\x81' && i + 1 < name.size() && name[i + 1] == '\x40') return false;
            ++i;  // the second byte may be any, "@" too
            continue;
        }
        if (static_cast<unsigned char>(c) <= ' ') return false;
        if (std::string_view("@\":/,;").find(c) != std::string_view::npos) return false;
    }
    return true;
}

}  // namespace

void BuildTags(CQuilletDoc& doc) {
    if (doc.m_nRowCount < 1 || doc.m_strRows[0].empty()) {
        doc.m_nTagCount = 0;
        return;
    }
    const std::string_view header = doc.m_strRows[0];
    int column = 0;
    size_t start = 0;
    for (;;) {
        size_t end = header.size();
        if (column < kMaxSplittingTabs) {
            const size_t tab = header.find(kTab, start);
            if (tab != std::string_view::npos) end = tab;
        }
        const std::string_view name = header.substr(start, end - start);
        if (name.empty()) {
            char numbered[24];
            std::snprintf(numbered, sizeof numbered, "<col%02d>", column + 1);
            doc.m_strTags[column] = numbered;
        } else {
            doc.m_strTags[column].assign(1, '<').append(name).append(1, '>');
        }
        ++column;
        if (end == header.size()) break;
        start = end + 1;
    }
    doc.m_nTagCount = column;
}

void SplitValues(CQuilletDoc& doc, long row) {
    if (row < 0 || row >= doc.m_nRowCount || row >= kRowSlots) {
        for (int j = 0; j < kMaxColumns; ++j) doc.m_strValues[j] = kReplaceValue;
        return;
    }
    // Every slot is set, not only those of the current tags, so that no value of an
    // earlier row can show through a short row.
    std::string_view fields[kMaxColumns];
    SplitFields(doc.m_strRows[row], fields);
    for (int j = 0; j < kMaxColumns; ++j) doc.m_strValues[j].assign(fields[j]);
}

void SplitFields(std::string_view line, std::span<std::string_view> fields) {
    for (std::string_view& field : fields) field = {};
    size_t start = 0;
    for (std::string_view& field : fields) {
        const size_t tab = line.find(kTab, start);
        const size_t end = tab == std::string_view::npos ? line.size() : tab;
        field = line.substr(start, end - start);
        if (tab == std::string_view::npos || tab + 1 == line.size()) break;
        start = tab + 1;
    }
}

TextSpans TagShapedRuns(std::string_view literal) {
    TextSpans runs;
    constexpr size_t npos = std::string_view::npos;
    for (size_t lt = literal.find('<'); lt != npos; lt = literal.find('<', lt + 1)) {
        const size_t gt = literal.find_first_of("<>", lt + 1);
        if (gt == npos) break;
        if (literal[gt] == '<') continue;  // the inner "<" starts over
        if (LooksLikeTagName(literal.substr(lt + 1, gt - lt - 1)))
            runs.push_back({lt, gt + 1 - lt});
    }
    return runs;
}

std::vector<TemplatePiece> SplitTemplate(const CQuilletDoc& doc, std::string_view text) {
    std::vector<TemplatePiece> pieces;
    size_t literal = 0;  // start of the literal run in hand
    size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == '<') {
            int match = -1;
            for (int j = 0; j < doc.m_nTagCount; ++j) {
                if (text.substr(pos).starts_with(doc.m_strTags[j])) {
                    match = j;
                    break;
                }
            }
            if (match >= 0) {
                if (pos > literal) pieces.push_back({-1, text.substr(literal, pos - literal)});
                const size_t length = doc.m_strTags[match].size();
                pieces.push_back({match, text.substr(pos, length)});
                pos += length;
                literal = pos;
                continue;
            }
        }
        ++pos;
    }
    if (pos > literal) pieces.push_back({-1, text.substr(literal, pos - literal)});
    return pieces;
}

std::string Merge(CQuilletDoc& doc, const std::string& templateText, long row,
                  TextSpans* unknownTags) {
    BuildTags(doc);
    SplitValues(doc, row);
    std::string result;
    result.reserve(kMaxMergedBytes);
    for (const TemplatePiece& piece : SplitTemplate(doc, templateText)) {
        const std::string_view text = piece.column < 0 ? piece.text : doc.m_strValues[piece.column];
        const size_t offset = result.size();
        const bool whole = AppendCapped(result, text);
        if (unknownTags != nullptr && piece.column < 0) {
            // Only as much of a tag as went out before the cap.
            const size_t kept = result.size() - offset;
            for (const TextSpan& tag : TagShapedRuns(text)) {
                if (tag.offset >= kept) break;
                unknownTags->push_back(
                    {offset + tag.offset, std::min(tag.length, kept - tag.offset)});
            }
        }
        if (!whole) break;
    }
    return result;
}

std::string MergeBody(CQuilletDoc& doc, long row) {
    return Merge(doc, doc.m_strBodyTemplate, row);
}

OptionalHeaders MergeOptionalHeaders(CQuilletDoc& doc, long row, OptionalHeaderTags* unknownTags) {
    OptionalHeaders headers;
    if (!doc.m_strCcTemplate.empty()) {
        headers.cc = Merge(doc, doc.m_strCcTemplate, row, unknownTags ? &unknownTags->cc : nullptr);
    }
    if (!doc.m_strMessageIdTemplate.empty()) {
        TextSpans tags;
        std::string id = Merge(doc, doc.m_strMessageIdTemplate, row, &tags);
        // Blanks, or line ends that go out as blanks, are no identifier: the mail then
        // gets a made one, as with an empty template.
        if (id.find_first_not_of(" \t\r\n") != std::string::npos) {
            headers.messageId = std::move(id);
            if (unknownTags) unknownTags->messageId = std::move(tags);
        }
    }
    return headers;
}

std::string ExtractAddress(const std::string& text) {
    const size_t lt = text.rfind('<');
    const size_t gt = text.rfind('>');
    // Signed positions, -1 for "none": a missing "<" then starts the address at 0, and one
    // comparison finds a ">" that is missing, before the "<" or right after it, each of
    // which means "to the end".
    const long ltPos = lt == std::string::npos ? -1 : static_cast<long>(lt);
    long gtPos = gt == std::string::npos ? -1 : static_cast<long>(gt);
    if (gtPos <= ltPos + 1) gtPos = static_cast<long>(text.size());
    return text.substr(static_cast<size_t>(ltPos + 1), static_cast<size_t>(gtPos - ltPos - 1));
}

std::string EnvelopeRecipient(CQuilletDoc& doc, long row) {
    return ExtractAddress(OneLine(Merge(doc, doc.m_strEnvelopeTemplate, row)));
}

std::string AsciiLowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace quillet
