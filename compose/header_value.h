#pragma once

#include <string>
#include <string_view>

#include "compose/text_span.h"

namespace quillet {

// text with each CR and LF made a space: a CR or LF in a merged value or a setting would
// end the line it stands in and start an SMTP command or a header line of its own. The job
// file writes every envelope line and header value so.
std::string OneLine(std::string text);

// How a header's value is read, which decides what may stand in an encoded-word.
enum class HeaderSyntax {
    kText,         // Subject: free text
    kAddressList,  // From, To, Cc, Reply-To: display names and addresses
    kMessageId,    // Message-ID: the identifier written between angle brackets
};

// The header field "name: value" in 7-bit ISO-2022-JP, without its final CR LF.
//
// The value is converted with the header capacity; a CR or LF in it becomes a space. Japanese goes
// into encoded-words
// ("=?iso-2022-jp?B?...?=") of at most 75 characters, each a complete ISO-2022-JP text;
// an encoded run takes whole words, from white space the user typed (or the value's
// start) to white space the user typed (or the value's end), and the white space between
// Japanese words goes inside it, so that a reader shows the value as typed. Lines are
// folded (CR LF and white space) to at most 78 characters where the value allows a break.
//
// kAddressList: addresses in angle brackets, bare addresses and ASCII quoted names stay as
// typed; a quoted name holding Japanese becomes a phrase of encoded-words without quotes;
// an encoded-word is kept apart from a neighbouring address or comma by a space. A quoted
// name left open by the capacity gets its closing quote when the value holds Japanese.
// kMessageId: the value between "<" and ">"; its Japanese span becomes encoded-words
// side by side, with no white space and no folding, since an identifier cannot hold any.
std::string EncodeHeaderField(std::string_view name, const std::string& value, HeaderSyntax syntax);

// The bytes of each character of value that EncodeHeaderField writes as "?", whatever the
// syntax: the same conversion with the same capacity, so a character past the capacity,
// which does not go out at all, is not among them.
TextSpans HeaderReplacements(const std::string& value);

}  // namespace quillet
