#include "compose/presend_check.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <unordered_map>

#include "compose/jis_converter.h"
#include "compose/merge.h"
#include "document/quillet_doc.h"
#include "document/settings.h"
#include "document/sjis_bytes.h"

namespace quillet {

namespace {

// The same value as a failed find, so search results are returned unchanged; being the largest
// size_t, it also loses every std::min against a real offset.
constexpr size_t kNone = std::string_view::npos;
// How much text a finding shows on each side of its spot.
constexpr size_t kContextBytes = 24;
// A header value converts to at most four bytes per byte and a closing escape: one this
// short cannot reach the header capacity.
constexpr size_t kShortestCutHeader =
    (CJisConverter::kHeaderCapacity - CJisConverter::kStopMargin - 3) / 4;

// The order must match the enumerators of CheckField, because RowChecker::Template uses the enum
// value as an index into the templates built from this list.
constexpr CheckField kFields[] = {CheckField::Envelope, CheckField::To,        CheckField::Subject,
                                  CheckField::Cc,       CheckField::MessageId, CheckField::Body};

// The cast matters where char is signed: bytes from 0x80 up would otherwise be negative.
bool IsLead(char c) {
    return IsSjisLeadByte(static_cast<unsigned char>(c));
}

// Gives 0 only at or past the end, so a loop that stays below size() always advances. A lead byte
// that is the last byte counts as one, which keeps a step from leaving the text.
size_t CharLength(std::string_view text, size_t pos) {
    if (pos >= text.size()) return 0;
    return IsLead(text[pos]) && pos + 1 < text.size() ? 2 : 1;
}

// The characters that the converter writes as "?", or as another character than the one
// meant (a lead byte whose next byte cannot follow it, a lead byte at the end), taken from
// the converter itself once.
class QuestionMarks {
  public:
    QuestionMarks() : m_pair(256 * 256) {
        const CJisConverter converter;
        char out[32];
        // Leaves space in out for the kOverrun bytes past the capacity and one more.
        constexpr size_t capacity = sizeof out - CJisConverter::kOverrun - 1;
        const auto converts = [&](std::string_view in) {
            return std::string_view(out, converter.ConvertText(in, out, capacity));
        };
        for (unsigned b = 1; b < 256; ++b) {
            const auto byte = static_cast<unsigned char>(b);
            const char in[1] = {static_cast<char>(b)};
            if (!CJisConverter::IsLeadByte(byte)) {
                // A typed "?" arrives as meant, so it is left out; any other single byte that
                // converts to "?" is lost.
                const bool marked = b != '?' && converts(std::string_view(in, 1)) == "?";
                m_single[b] = marked ? kMarked : kPlain;
                continue;
            }
            m_single[b] = kLead;
            for (unsigned t = 0; t < 256; ++t) {
                const char pair[2] = {static_cast<char>(b), static_cast<char>(t)};
                // The index is lead byte times 256 plus next byte. A next byte that is no trail
                // byte marks the pair without asking the converter.
                m_pair[(b << 8) | t] = !CJisConverter::IsTrailByte(static_cast<unsigned char>(t)) ||
                                       converts(std::string_view(pair, 2)) == "?";
            }
        }
    }

    // The offset of the first such character in text, or kNone.
    size_t Find(std::string_view text) const {
        const size_t n = text.size();
        size_t i = 0;
        while (i < n) {
            const auto b = static_cast<unsigned char>(text[i]);
            const unsigned char kind = m_single[b];
            if (kind == kPlain) {
                ++i;
            } else if (kind == kMarked) {
                return i;
            } else {
                // A lead byte at the end is looked up with 0 as its partner, which is no trail
                // byte, so it counts as marked. A good pair is stepped over whole, so its second
                // byte is never judged as a character of its own.
                const unsigned t = i + 1 < n ? static_cast<unsigned char>(text[i + 1]) : 0;
                if (m_pair[(b << 8) | t]) return i;
                i += 2;
            }
        }
        return kNone;
    }

  private:
    enum : unsigned char { kPlain, kMarked, kLead };
    std::array<unsigned char, 256> m_single{};  // NUL ends the converter's input: plain
    std::vector<unsigned char> m_pair;
};

// The first CR or LF of text (no trail byte is either), or kNone.
size_t FindLineBreak(std::string_view text) {
    // When one of the two is absent its offset is npos, so the minimum is the other one; with
    // neither present the result is kNone.
    const size_t cr = text.find('\r');
    const size_t lf = text.find('\n');
    return std::min(cr, lf);
}

// The table takes a conversion for each valid byte pair, so it is built on the first call and
// shared by later checks.
const QuestionMarks& Marks() {
    static const QuestionMarks marks;
    return marks;
}

// text[pos, pos + length) with up to kContextBytes on each side, cut between characters;
// "..." marks a side that goes on.
std::string Around(std::string_view text, size_t pos, size_t length) {
    // A problem offset can equal the text size, as for the missing domain of "a@"; the clamp keeps
    // such an offset, or a larger one, usable.
    pos = std::min(pos, text.size());
    size_t begin = 0;
    // Boundaries are found by walking from the start, since a Shift_JIS trail byte can look like a
    // lead byte or ASCII when read backwards. With pos 100 the walk stops at 76, or at 77 when a
    // two-byte character straddles 76.
    if (pos > kContextBytes) {
        while (begin < pos - kContextBytes) begin += CharLength(text, begin);
        begin = std::min(begin, pos);
    }
    // The length wanted, counted from begin; SjisWholeLength then trims it so that the right side
    // does not end inside a character.
    const size_t want = std::min(text.size(), pos + length + kContextBytes) - begin;
    const size_t end = begin + SjisWholeLength(text.substr(begin), want);
    std::string out;
    if (begin > 0) out += "...";
    out.append(text.substr(begin, end - begin));
    if (end < text.size()) out += "...";
    return out;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The dot is not among these characters: CheckDotString decides where it may stand.
bool IsAtext(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != kNone;
}

// The hyphen is left to CheckDomain, which allows it inside a label but not at its ends.
bool IsLetDig(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The end of a quoted local part that starts at text[0] (one past its closing quote), or
// kNone when it does not close.
size_t QuotedEnd(std::string_view text) {
    for (size_t i = 1; i < text.size(); ++i) {
        // Skips the escaped byte, so an escaped quote does not close: for "a\"b"@x, quotes
        // included, the result is 6, the offset of the "@".
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return kNone;
}

std::optional<AddressProblem> CheckDotString(std::string_view local) {
    for (size_t i = 0; i < local.size(); ++i) {
        if (local[i] == '.') {
            // A dot needs a character on both sides. In "a..b" the first dot, at offset 1, is
            // reported.
            if (i == 0 || i + 1 == local.size() || local[i + 1] == '.') {
                return AddressProblem{CheckIssue::AddressSyntax, i};
            }
        } else if (!IsAtext(local[i])) {
            return AddressProblem{CheckIssue::AddressSyntax, i};
        }
    }
    return std::nullopt;
}

std::optional<AddressProblem> CheckQuoted(std::string_view local) {
    // local runs from its opening to its closing quote.
    if (local.size() < 2 || local.back() != '"') {
        // Needs a local part that is not empty, or the subtraction would wrap; CheckMailbox rules
        // that out before calling.
        return AddressProblem{CheckIssue::AddressSyntax, local.size() - 1};
    }
    for (size_t i = 1; i + 1 < local.size(); ++i) {
        const char c = local[i];
        if (c == '\\') {
            ++i;
            // A backslash may not escape the closing quote, as that would leave the part open. For
            // "a\" with its quotes, the escape at 2 moves i to 3, the last byte, and 3 is
            // reported.
            if (i + 1 >= local.size() || local[i] < 32 || local[i] > 126) {
                return AddressProblem{CheckIssue::AddressSyntax, i};
            }
        } else if (c < 32 || c > 126) {
            return AddressProblem{CheckIssue::AddressSyntax, i};
        }
    }
    return std::nullopt;
}

// The domain after the "@"; offsets in the result count from the domain's start.
std::optional<AddressProblem> CheckDomain(std::string_view domain) {
    if (domain.empty()) return AddressProblem{CheckIssue::AddressSyntax, 0};
    if (domain.front() == '[') {
        // At least one character must stand between the brackets, so "[]" is refused at offset 1.
        // The inside is then checked by character, not parsed as an address.
        if (domain.size() < 3 || domain.back() != ']') {
            return AddressProblem{CheckIssue::AddressSyntax, domain.size() - 1};
        }
        for (size_t i = 1; i + 1 < domain.size(); ++i) {
            const char c = domain[i];
            if (c < 33 || c > 126 || c == '[' || c == ']' || c == '\\') {
                return AddressProblem{CheckIssue::AddressSyntax, i};
            }
        }
        return std::nullopt;
    }
    size_t start = 0;
    for (;;) {
        // The last label runs to the end of the domain. A trailing dot therefore leaves one more,
        // empty label, refused at the offset just past the text.
        size_t end = domain.find('.', start);
        if (end == kNone) end = domain.size();
        const std::string_view label = domain.substr(start, end - start);
        // Comes before the character checks, so an overlong label is reported as such, at its
        // first byte, whatever it contains.
        if (label.size() > kMaxDomainLabelBytes) {
            return AddressProblem{CheckIssue::LabelTooLong, start};
        }
        if (label.empty() || label.front() == '-' || label.back() == '-') {
            return AddressProblem{CheckIssue::AddressSyntax, start};
        }
        for (size_t i = 0; i < label.size(); ++i) {
            if (!IsLetDig(label[i]) && label[i] != '-') {
                return AddressProblem{CheckIssue::AddressSyntax, start + i};
            }
        }
        if (end == domain.size()) return std::nullopt;
        start = end + 1;
    }
}

// One template, split once for all rows.
struct FieldTemplate {
    CheckField field;
    // A view of the document's template string, which must outlive this and stay unchanged; the
    // pieces point into the same text.
    std::string_view text;
    std::vector<TemplatePiece> pieces;
    std::vector<int> columns;  // the columns its tags name, each once
};

// A template merged for one row, with the column each stretch came from.
struct MergedText {
    std::string text;
    // MergeField adds no entry for an empty piece, so the offsets strictly rise.
    std::vector<std::pair<size_t, int>> starts;  // (offset, column or -1), ascending

    // The last stretch starting at or before pos wins. With "joe" from column 0, a literal "@" and
    // "x.jp" from column 1, the starts are 0, 3 and 4: offset 3 gives -1 and offset 5 gives column
    // 1.
    int ColumnAt(size_t pos) const {
        int column = -1;
        for (const auto& [offset, col] : starts) {
            if (offset > pos) break;
            column = col;
        }
        return column;
    }
};

class RowChecker {
  public:
    RowChecker(CQuilletDoc& doc, std::vector<CheckFinding>& findings)
        : m_doc(doc), m_findings(findings) {
        // In the order of kFields: the two are paired by index below.
        const std::string* texts[] = {&doc.m_strEnvelopeTemplate,  &doc.m_strToTemplate,
                                      &doc.m_strSubjectTemplate,   &doc.m_strCcTemplate,
                                      &doc.m_strMessageIdTemplate, &doc.m_strBodyTemplate};
        for (size_t i = 0; i < std::size(kFields); ++i) {
            FieldTemplate& t = m_templates[i];
            t.field = kFields[i];
            t.text = *texts[i];
            t.pieces = SplitTemplate(doc, t.text);
            for (const TemplatePiece& piece : t.pieces) {
                // A tag used twice in a template is listed once, so a bad value gives one finding
                // per template, not one per use.
                if (piece.column >= 0 && std::find(t.columns.begin(), t.columns.end(),
                                                   piece.column) == t.columns.end()) {
                    t.columns.push_back(piece.column);
                }
            }
        }
    }

    void CheckTemplates() {
        for (const FieldTemplate& t : m_templates) {
            // The envelope's own characters are judged as part of each address; in the others,
            // the first character that arrives as "?" stands for the template.
            bool marked = t.field == CheckField::Envelope;
            for (const TemplatePiece& piece : t.pieces) {
                if (piece.column >= 0) continue;
                // The pieces are views into t.text, so the pointer difference is the piece's
                // offset there, and the context can show text from neighbouring pieces too.
                const size_t base = static_cast<size_t>(piece.text.data() - t.text.data());
                FindUnknownTags(t, piece.text, base);
                const size_t mark = marked ? kNone : Marks().Find(piece.text);
                if (mark != kNone) {
                    Add(kAllRows, t.field, -1, CheckIssue::BecomesQuestionMark,
                        Around(t.text, base + mark, CharLength(piece.text, mark)));
                    marked = true;
                }
            }
        }
    }

    // The recipient of every row already sent, for AlreadySent.
    void CollectSent() {
        const long rows = std::min<long>(m_doc.m_nRowCount, kRowSlots);
        for (long row = 1; row < rows; ++row) {
            if (m_doc.m_nRowState[row] != ROW_SENT) continue;
            SplitFields(m_doc.m_strRows[row], m_fields);
            const MergedText envelope = MergeField(Template(CheckField::Envelope));
            std::string line = envelope.text;
            std::replace(line.begin(), line.end(), '\r', ' ');
            std::replace(line.begin(), line.end(), '\n', ' ');
            m_sent.emplace(AsciiLowered(ExtractAddress(line)), row);
        }
    }

    void CheckRow(long row) {
        SplitFields(m_doc.m_strRows[row], m_fields);
        // Makes the facts of the previous row stale without clearing the array. Facts start at
        // stamp 0 and the first row gets 1, so none is valid before it is computed.
        ++m_stamp;
        CheckEnvelope(row);
        for (CheckField field :
             {CheckField::To, CheckField::Subject, CheckField::Cc, CheckField::MessageId}) {
            CheckHeader(row, Template(field));
        }
        CheckBody(row);
    }

  private:
    // What one column's value of the row in hand holds, looked at once per row.
    struct ValueFacts {
        unsigned stamp = 0;
        size_t lineBreak = kNone;
        size_t mark = kNone;
    };

    const FieldTemplate& Template(CheckField field) const {
        return m_templates[static_cast<size_t>(field)];
    }

    std::string_view Value(int column) const { return m_fields[static_cast<size_t>(column)]; }

    // A column used by several templates is scanned once per row: the first caller fills the entry
    // and later ones find the stamp equal. The reference is good until the next row.
    const ValueFacts& Facts(int column) {
        ValueFacts& facts = m_facts[column];
        if (facts.stamp != m_stamp) {
            facts.stamp = m_stamp;
            facts.lineBreak = FindLineBreak(Value(column));
            facts.mark = Marks().Find(Value(column));
        }
        return facts;
    }

    // The initializer follows the member order of CheckFinding, in which otherRow comes before
    // context, unlike the parameters here.
    void Add(long row, CheckField field, int column, CheckIssue issue, std::string context,
             long otherRow = 0) {
        m_findings.push_back({row, field, column, issue, otherRow, std::move(context)});
    }

    void FindUnknownTags(const FieldTemplate& t, std::string_view literal, size_t base) {
        for (const TextSpan& tag : TagShapedRuns(literal)) {
            Add(kAllRows, t.field, -1, CheckIssue::UnknownTag,
                Around(t.text, base + tag.offset, tag.length));
        }
    }

    // The template merged for the row in hand, cut at the merge cap as Merge cuts it.
    MergedText MergeField(const FieldTemplate& t) const {
        MergedText merged;
        for (const TemplatePiece& piece : t.pieces) {
            const std::string_view text = piece.column < 0 ? piece.text : Value(piece.column);
            if (text.empty()) continue;
            // Never zero: the loop ends as soon as a piece fills the room, also when it fits
            // exactly.
            const size_t room = kMaxMergedBytes - merged.text.size();
            merged.starts.emplace_back(merged.text.size(), piece.column);
            merged.text.append(text.substr(0, room));
            if (text.size() >= room) break;
        }
        return merged;
    }

    // The length without the merge cap, so it can be larger than what MergeField returns.
    size_t MergedLength(const FieldTemplate& t) const {
        size_t total = 0;
        for (const TemplatePiece& piece : t.pieces) {
            total += piece.column < 0 ? piece.text.size() : Value(piece.column).size();
        }
        return total;
    }

    // Gives an empty envelope a column to name: no merged text exists there whose origin could be
    // looked up.
    int FirstColumn(const FieldTemplate& t) const {
        return t.columns.empty() ? -1 : t.columns.front();
    }

    void CheckEnvelope(long row) {
        const FieldTemplate& t = Template(CheckField::Envelope);
        const MergedText merged = MergeField(t);
        const size_t lineBreak = merged.text.find_first_of("\r\n");
        if (lineBreak != kNone) {
            Add(row, t.field, merged.ColumnAt(lineBreak), CheckIssue::EnvelopeLineBreak,
                Around(merged.text, lineBreak, 1));
            return;
        }
        const std::string address = ExtractAddress(merged.text);
        const size_t lt = merged.text.rfind('<');
        const size_t start = lt == kNone ? 0 : lt + 1;
        if (const auto problem = CheckMailbox(address)) {
            if (problem->issue == CheckIssue::EnvelopeEmpty) {
                Add(row, t.field, FirstColumn(t), problem->issue, Around(t.text, 0, 0));
            } else {
                Add(row, t.field, merged.ColumnAt(start + problem->pos), problem->issue,
                    Around(address, problem->pos, CharLength(address, problem->pos)));
            }
            return;
        }
        const std::string key = AsciiLowered(address);
        const int column = merged.ColumnAt(start);
        if (const auto sent = m_sent.find(key); sent != m_sent.end()) {
            Add(row, t.field, column, CheckIssue::AlreadySent, address, sent->second);
        } else if (const auto [first, added] = m_seen.emplace(key, row); !added) {
            Add(row, t.field, column, CheckIssue::DuplicateRecipient, address, first->second);
        }
    }

    // Judges column values only; the literal text was done once in CheckTemplates. Line breaks
    // matter in headers, not in the body.
    void CheckColumnCharacters(long row, const FieldTemplate& t, bool header) {
        for (int column : t.columns) {
            const ValueFacts& facts = Facts(column);
            if (header && facts.lineBreak != kNone) {
                Add(row, t.field, column, CheckIssue::HeaderLineBreak,
                    Around(Value(column), facts.lineBreak, 1));
            }
            if (facts.mark != kNone) {
                Add(row, t.field, column, CheckIssue::BecomesQuestionMark,
                    Around(Value(column), facts.mark, CharLength(Value(column), facts.mark)));
            }
        }
    }

    void CheckHeader(long row, const FieldTemplate& t) {
        if (t.pieces.empty()) return;
        CheckColumnCharacters(row, t, true);
        // Spares most of the conversion work: a value this short cannot be cut, so HeaderCutAt
        // would return kNone.
        if (MergedLength(t) <= kShortestCutHeader) return;
        MergedText merged = MergeField(t);
        // One byte replaces one byte, so the offsets in merged.starts still hold for ColumnAt.
        std::replace(merged.text.begin(), merged.text.end(), '\r', ' ');
        std::replace(merged.text.begin(), merged.text.end(), '\n', ' ');
        const size_t cut = HeaderCutAt(merged.text);
        if (cut != kNone) {
            Add(row, t.field, merged.ColumnAt(cut), CheckIssue::HeaderCut,
                Around(merged.text, cut, 0));
        }
    }

    void CheckBody(long row) {
        const FieldTemplate& t = Template(CheckField::Body);
        if (t.pieces.empty()) return;
        CheckColumnCharacters(row, t, false);
        size_t offset = 0;
        for (const TemplatePiece& piece : t.pieces) {
            const std::string_view text = piece.column < 0 ? piece.text : Value(piece.column);
            // offset never exceeds the cap here, so the subtraction cannot wrap, and a body of
            // exactly kMaxMergedBytes passes. If 10 bytes are left and a value has 30, the cut is
            // shown at offset 10 of that value.
            if (offset + text.size() > kMaxMergedBytes) {
                Add(row, t.field, piece.column, CheckIssue::BodyCut,
                    Around(text, kMaxMergedBytes - offset, 0));
                return;
            }
            offset += text.size();
        }
    }

    // Where the header capacity cuts value: the offset of the first byte left out, or
    // kNone when the whole value fits.
    size_t HeaderCutAt(const std::string& value) {
        const CJisConverter converter;
        // Four output bytes per input byte plus the margin and some slack, so a conversion at this
        // capacity is not cut.
        const size_t full = value.size() * 4 + CJisConverter::kStopMargin + 8;
        m_buffer.resize(full + CJisConverter::kOverrun + 1);
        const auto length = [&](std::string_view text, size_t capacity) {
            return converter.ConvertText(text, m_buffer.data(), capacity);
        };
        const size_t kept = length(value, CJisConverter::kHeaderCapacity);
        // Equal lengths mean the header capacity left nothing out.
        if (length(value, full) == kept) return kNone;
        // The conversion of a longer start of the value is never shorter: the longest start
        // that converts within what was kept ends where the cut is.
        std::vector<size_t> ends;
        // Candidate cuts are character boundaries, so no trial conversion ends between the two
        // bytes of a character.
        for (size_t i = 0; i < value.size(); i += CharLength(value, i)) ends.push_back(i);
        ends.push_back(value.size());
        // A binary search. With kept 10 and converted lengths 0, 4, 8 and 12, low moves from 0 to
        // 1 to 2 while high stays 3, and ends[2] is the cut.
        size_t low = 0, high = ends.size() - 1;  // length(ends[low]) <= kept < length(ends[high])
        while (high - low > 1) {
            const size_t mid = (low + high) / 2;
            // Converted at full capacity, so that the length is that of the whole start and not
            // itself limited by the header.
            if (length(std::string_view(value).substr(0, ends[mid]), full) <= kept) {
                low = mid;
            } else {
                high = mid;
            }
        }
        return ends[low];
    }

    CQuilletDoc& m_doc;
    std::vector<CheckFinding>& m_findings;
    // Indexed by the value of CheckField, see Template.
    std::array<FieldTemplate, std::size(kFields)> m_templates;
    std::array<ValueFacts, kTagSlots> m_facts;
    std::array<std::string_view, kMaxColumns> m_fields;  // the values of the row in hand
    // The number of CheckRow calls so far, compared with ValueFacts::stamp.
    unsigned m_stamp = 0;
    // Lowered address to the first sent row that has it; filled by CollectSent.
    std::unordered_map<std::string, long> m_sent;
    // Lowered address to the first row of this run that has it; filled as CheckEnvelope passes
    // rows.
    std::unordered_map<std::string, long> m_seen;
    // Output space for HeaderCutAt, kept as a member so that its memory is reused between headers.
    std::vector<char> m_buffer;
};

}  // namespace

std::vector<CheckFinding> CheckSenders(ProfileStore& settings) {
    std::vector<CheckFinding> findings;
    const auto check = [&](Setting setting, CheckIssue isDefault) {
        const std::string value = ReadTextSetting(settings, setting);
        const std::string address = ExtractAddress(value);
        const size_t at = address.rfind('@');
        std::string domain = at == std::string::npos ? std::string() : address.substr(at + 1);
        std::transform(domain.begin(), domain.end(), domain.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::optional<CheckIssue> issue;
        if (value == GetSettingDef(setting).textDefault) {
            issue = isDefault;
        } else if (domain == "localhost") {
            issue = CheckIssue::SenderDomainLocalhost;
        }
        if (issue) findings.push_back({kAllRows, CheckField::Sender, -1, *issue, 0, value});
    };
    check(Setting::SMTP_FROM, CheckIssue::SenderIsDefault);
    check(Setting::HEADER_FROM, CheckIssue::HeaderSenderIsDefault);
    return findings;
}

CheckSeverity SeverityOf(CheckIssue issue) {
    switch (issue) {
        case CheckIssue::HeaderLineBreak:
        case CheckIssue::BecomesQuestionMark:
        case CheckIssue::UnknownTag:
            return CheckSeverity::Warning;
        // An issue not listed above counts as an error, so a new warning needs its own case here.
        default:
            return CheckSeverity::Error;
    }
}

std::optional<AddressProblem> CheckMailbox(std::string_view address) {
    // Also true for an empty address, so front() and size() - 1 below have at least one byte to
    // work on.
    if (std::all_of(address.begin(), address.end(), IsBlank)) {
        return AddressProblem{CheckIssue::EnvelopeEmpty, 0};
    }
    for (size_t i = 0; i < address.size(); ++i) {
        if (static_cast<unsigned char>(address[i]) >= 0x80) {
            return AddressProblem{CheckIssue::AddressNotAscii, i};
        }
    }
    // The local part ends at its closing quote, or at the first "@".
    size_t localEnd = address.find('@');
    // An "@" inside a closed quoted part does not separate. If the quote never closes, the first
    // "@" stays the end and CheckQuoted refuses the part later.
    if (address.front() == '"') {
        const size_t quoted = QuotedEnd(address);
        if (quoted != kNone) localEnd = quoted;
    }
    for (size_t i = 0; i < address.size(); ++i) {
        const auto c = static_cast<unsigned char>(address[i]);
        // If the address opens with a quote and has neither a closing one nor an "@", localEnd is
        // kNone and the whole text counts as quoted; the next check then reports the missing "@".
        const bool quoted = address.front() == '"' && i < localEnd;
        if (!quoted && (c <= ' ' || c == 0x7F)) return AddressProblem{CheckIssue::AddressBlank, i};
    }
    // Nothing, or something other than "@", follows the local part. "a"b@c, with its quotes, is a
    // syntax error at 3, the "b"; "a@b" entirely in quotes has no separating "@" and gives
    // AddressNoAt.
    if (localEnd == kNone || localEnd >= address.size() || address[localEnd] != '@') {
        const size_t at = address.find('@', localEnd == kNone ? 0 : localEnd);
        if (at == kNone) return AddressProblem{CheckIssue::AddressNoAt, address.size() - 1};
        return AddressProblem{CheckIssue::AddressSyntax, localEnd};
    }
    // The search starts past the separator, so an "@" in the quoted part is not counted; "a@b@c"
    // is reported at 3.
    const size_t extra = address.find('@', localEnd + 1);
    if (extra != kNone) return AddressProblem{CheckIssue::AddressManyAt, extra};
    // The position is the first byte over the limit. The total is checked before the parts, so an
    // address that breaks several limits is reported as too long overall.
    if (address.size() > kMaxAddressBytes) {
        return AddressProblem{CheckIssue::AddressTooLong, kMaxAddressBytes};
    }
    const std::string_view local = address.substr(0, localEnd);
    if (local.size() > kMaxLocalPartBytes) {
        return AddressProblem{CheckIssue::LocalPartTooLong, kMaxLocalPartBytes};
    }
    // Must precede the next test, which reads local.front().
    if (local.empty()) return AddressProblem{CheckIssue::AddressSyntax, 0};
    if (auto problem = local.front() == '"' ? CheckQuoted(local) : CheckDotString(local)) {
        return problem;
    }
    if (auto problem = CheckDomain(address.substr(localEnd + 1))) {
        // CheckDomain counts from the domain's start: for "a@b..c" it gives 2, the empty label,
        // and adding 2 gives 4 in the address.
        problem->pos += localEnd + 1;
        return problem;
    }
    return std::nullopt;
}

namespace {

// The problem of the row's attachments, if any, as a finding with the file's path.
void CheckAttachments(CQuilletDoc& doc, long row, uint64_t limit,
                      std::vector<CheckFinding>& findings) {
    const AttachmentList list = ResolveAttachments(doc, row, limit);
    CheckIssue issue = CheckIssue::AttachmentMissing;
    switch (list.problem.error) {
        case AttachmentError::None:
            return;
        case AttachmentError::NoFolder:
            issue = CheckIssue::AttachmentNoFolder;
            break;
        case AttachmentError::BadName:
            issue = CheckIssue::AttachmentBadName;
            break;
        case AttachmentError::OutsideFolder:
            issue = CheckIssue::AttachmentOutsideFolder;
            break;
        case AttachmentError::Missing:
            issue = CheckIssue::AttachmentMissing;
            break;
        case AttachmentError::Unreadable:
            issue = CheckIssue::AttachmentUnreadable;
            break;
        case AttachmentError::TooLarge:
            issue = CheckIssue::AttachmentTooLarge;
            break;
    }
    std::string context;
    for (const Attachment& file : list.files) {
        if (file.path == list.problem.file || file.error == AttachmentError::BadName) {
            context = file.entry;
            break;
        }
    }
    findings.push_back({row, CheckField::Attachment, -1, issue, 0, context});
}

}  // namespace

std::vector<CheckFinding> CheckBeforeSend(CQuilletDoc& doc, uint64_t attachmentLimit) {
    std::vector<CheckFinding> findings;
    // Must come before RowChecker, whose constructor splits the templates against these tags. It
    // runs even when there are no data rows.
    BuildTags(doc);
    // With nothing but the header row there is no mail to judge, so the templates are not checked
    // either.
    if (doc.m_nRowCount <= 1) return findings;
    RowChecker checker(doc, findings);
    checker.CheckTemplates();
    checker.CollectSent();
    const long rows = std::min<long>(doc.m_nRowCount, kRowSlots);
    for (long row = 1; row < rows; ++row) {
        // Rows in other states are neither checked nor counted as duplicates; those already sent
        // take part through CollectSent.
        if (doc.m_nRowState[row] != ROW_UNPROCESSED) continue;
        checker.CheckRow(row);
        CheckAttachments(doc, row, attachmentLimit, findings);
    }
    return findings;
}

std::vector<bool> RowsWithErrors(const std::vector<CheckFinding>& findings, long rowCount) {
    // A negative count gives an empty result instead of wrapping to a huge size.
    std::vector<bool> rows(static_cast<size_t>(std::max(rowCount, 0L)), false);
    for (const CheckFinding& f : findings) {
        if (SeverityOf(f.issue) != CheckSeverity::Error) continue;
        if (f.row == kAllRows) {
            // An error in a template's own text concerns each row, so every entry is set, index 0
            // of the header included.
            std::fill(rows.begin(), rows.end(), true);
        } else if (f.row > 0 && f.row < rowCount) {
            // Rows outside the count are ignored by the test above. With rowCount 4 and one error
            // in row 2, only entry 2 of the four is true.
            rows[static_cast<size_t>(f.row)] = true;
        }
    }
    return rows;
}

}  // namespace quillet
