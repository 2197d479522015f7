#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compose/text_span.h"

namespace quillet {

class CQuilletDoc;

// Substitution of the column tags. The tags and values live in the document's working
// slots (m_strTags, m_nTagCount, m_strValues), which these fill.

// The tags of the header row: "<name>" per column, "<colNN>" for an unnamed one.
void BuildTags(CQuilletDoc& doc);
// The values of data row `row`; a row outside the document gives "[REPLACE]" for each.
void SplitValues(CQuilletDoc& doc, long row);
// The values of a data row's line as SplitValues takes them, as views into line: fields
// gets one per column, those the line does not reach empty.
void SplitFields(std::string_view line, std::span<std::string_view> fields);
// A template as Merge reads it: runs of literal text and the tags of columns. At each "<"
// the first tag (in column order) that the text there starts with is taken; any other
// byte is literal.
struct TemplatePiece {
    int column;             // the tag's column, or -1 for literal text
    std::string_view text;  // the literal text or the tag, in the template
};
// The pieces of templateText against doc's tags as they stand (BuildTags first).
std::vector<TemplatePiece> SplitTemplate(const CQuilletDoc& doc, std::string_view templateText);

// The runs of literal text (not a tag of a column, see SplitTemplate) shaped like a tag:
// "<", a name of at most 64 bytes without blanks (the full-width space too) and without
// any of @ " : / , ; (which make addresses, URLs and quoted names), and ">". An inner "<"
// starts over. Such a run names no column and reaches the recipient as typed.
TextSpans TagShapedRuns(std::string_view literal);

// templateText with every tag replaced by row's value, cut at kMaxMergedBytes.
// `unknownTags`, when given, gets where the result holds TagShapedRuns of the template's
// literal text, as far as each went out before the cut. What a value brings is never one.
std::string Merge(CQuilletDoc& doc, const std::string& templateText, long row,
                  TextSpans* unknownTags = nullptr);
// Merge of the body template.
std::string MergeBody(CQuilletDoc& doc, long row);

// The optional headers of row `row`, merged: Cc is there when its template is not empty,
// even when it merges to nothing; Message-ID only when its merge holds more than blanks and
// line ends ("<>" is no identifier). The job file writes them (Message-ID in angle
// brackets, or a made one when it is not there) and the merge example shows them the same way.
struct OptionalHeaders {
    std::optional<std::string> cc;
    std::optional<std::string> messageId;
};
// `unknownTags`, when given, gets Merge's unknown tags of each that is there.
struct OptionalHeaderTags {
    TextSpans cc;
    TextSpans messageId;
};
OptionalHeaders MergeOptionalHeaders(CQuilletDoc& doc, long row,
                                     OptionalHeaderTags* unknownTags = nullptr);

// The address part of a text written as display name and address in angle brackets:
// the text after the last "<" up to the last ">" when that stands after it, or to the
// end. Nothing is trimmed, so "<>" gives ">" and a bare address gives itself.
std::string ExtractAddress(const std::string& text);

// The envelope recipient (RCPT TO) of data row `row`: the address of the merged envelope
// template, its CR and LF made blanks. BuildTags first.
std::string EnvelopeRecipient(CQuilletDoc& doc, long row);

// text with the ASCII capitals made small: addresses compared as the check compares them.
std::string AsciiLowered(std::string_view text);

}  // namespace quillet
