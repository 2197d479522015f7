/*
 * Turns a row's attachment template into files checked on disk, and writes those files as Base64
 * MIME parts. ResolveAttachments merges and splits the template, and Resolve gives each entry a
 * path, a name and a size or an error; AttachmentPartHeader and WriteBase64File then work from
 * that result. The entry stays Shift_JIS for name=, while path and name are UTF-8. Each file is
 * opened again for writing, so WriteBase64File counts its bytes afresh against the caller's
 * budget.
 */
#include "compose/attachments.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "compose/base64.h"
#include "compose/jis_converter.h"
#include "compose/merge.h"
#include "document/quillet_doc.h"
#include "document/settings.h"

namespace quillet {

namespace {

// Shift_JIS (code page 932) to UTF-8; false for bytes that are not code page 932 text.
bool SjisToUtf8(std::string_view sjis, std::string* utf8) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string in(sjis);
    // One input byte becomes at most three of UTF-8 (a half-width katakana does), so the output
    // cannot run out of room.
    std::string out(in.size() * 3 + 4, '\0');
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    // Invalid or cut-off input gives -1 and leaves *utf8 as it was.
    const bool ok = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (!ok) return false;
    out.resize(out.size() - outLeft);
    *utf8 = std::move(out);
    return true;
}

std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The part after the last "/"; a "/" byte is never the second byte of a Shift_JIS pair.
std::string_view BaseName(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Opens path for reading as a regular file; -1 with *error set otherwise. O_NONBLOCK keeps
// a FIFO from holding up the open.
int OpenRegular(const std::string& path, uint64_t* size, AttachmentError* error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *error = errno == ENOENT || errno == ENOTDIR ? AttachmentError::Missing
                                                     : AttachmentError::Unreadable;
        return -1;
    }
    struct stat st {};
    // Asked of the open descriptor, so the answer is about the very file that was opened. A
    // directory opens for reading without error and is turned down here.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *error = AttachmentError::Unreadable;
        return -1;
    }
    *size = static_cast<uint64_t>(st.st_size);
    return fd;
}

// BadName leaves path and name empty; NoFolder keeps the relative path for the report. The entry
// must not be empty, since utf8.front() is read; ResolveAttachments skips empty ones.
Attachment Resolve(std::string_view entry, const std::string& folder) {
    Attachment file;
    file.entry = std::string(entry);
    std::string utf8;
    // A NUL would cut the path short at c_str() in OpenRegular.
    if (entry.find('\0') != std::string_view::npos || !SjisToUtf8(entry, &utf8)) {
        file.error = AttachmentError::BadName;
        return file;
    }
    if (utf8.front() == '/') {
        file.path = utf8;
    } else if (folder.empty()) {
        file.path = utf8;
        file.error = AttachmentError::NoFolder;
        return file;
    } else {
        file.path = folder.back() == '/' ? folder + utf8 : folder + "/" + utf8;
    }
    file.name = std::string(BaseName(file.path));
    const int fd = OpenRegular(file.path, &file.size, &file.error);
    if (fd >= 0) close(fd);
    return file;
}

// What filename*= may carry unescaped; "%", "'" and "*" have a meaning in that syntax and are left
// out. strchr also matches a NUL, so the name must hold none, which Resolve sees to.
bool IsAttrChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::strchr("!#$&+-.^_`|~", c) != nullptr;
}

// Control characters count too, so a CR or LF in a name goes out inside Base64 or as %0D%0A and
// cannot end the header line.
bool NeedsEncoding(std::string_view name) {
    for (unsigned char c : name) {
        if (c < 0x20 || c >= 0x7F) return true;
    }
    return false;
}

std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

// The Shift_JIS name as ISO-2022-JP encoded-words, each of at most 12 bytes of the name
// (at most 70 characters), joined by folding white space.
std::string EncodedWords(std::string_view sjis) {
    // The longest case alternates ASCII and kanji: four of each make 4 * 1 + 4 * 8 = 36 bytes with
    // the escape sequences, 48 in Base64, 66 with the frame.
    constexpr size_t kChunk = 12;
    constexpr size_t kCapacity = 64;
    const CJisConverter converter;
    const CBase64 base64;
    std::string out;
    while (!sjis.empty()) {
        const size_t take = SjisWholeLength(sjis, kChunk);
        if (take == 0) break;  // a lone lead byte at the end
        char jis[kCapacity + CJisConverter::kOverrun + 1];
        // ConvertText starts in ASCII and closes in ASCII, so each word decodes on its own.
        const size_t length = converter.ConvertText(sjis.substr(0, take), jis, kCapacity);
        char encoded[CBase64::EncodedSize(kCapacity + CJisConverter::kOverrun) + 1];
        base64.EncodeBytes(std::string_view(jis, length), encoded);
        if (!out.empty()) out += "\r\n ";
        out += "=?ISO-2022-JP?B?";
        out += encoded;
        out += "?=";
        sjis.remove_prefix(take);
    }
    return out;
}

// filename*= with the UTF-8 name percent-encoded; numbered sections of at most 60
// characters when it does not fit one line.
std::string ExtendedFileName(std::string_view utf8) {
    constexpr size_t kSection = 60;
    std::string value = "UTF-8''";
    std::vector<std::string> sections;
    for (unsigned char c : utf8) {
        std::string piece(1, static_cast<char>(c));
        if (!IsAttrChar(c)) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            piece = {'%', kHex[c >> 4], kHex[c & 0xF]};
        }
        // Tested before adding, so a %XX stays whole, though one character's bytes may fall in two
        // sections. The charset prefix counts: 7 + 17 * 3 = 58, and an 18th escape would make 61,
        // so it opens the next section.
        if (value.size() + piece.size() > kSection) {
            sections.push_back(std::move(value));
            value.clear();
        }
        value += piece;
    }
    sections.push_back(std::move(value));
    if (sections.size() == 1) return " filename*=" + sections[0];
    std::string out;
    for (size_t i = 0; i < sections.size(); ++i) {
        if (i > 0) out += ";\r\n";
        out += " filename*" + std::to_string(i) + "*=" + sections[i];
    }
    return out;
}

}  // namespace

uint64_t AttachmentLimit(ProfileStore& settings) {
    // Widened before multiplying: 2048 MB is 2^31 bytes, more than a 32-bit int holds.
    return static_cast<uint64_t>(ReadIntSetting(settings, Setting::ATTACH_LIMIT_MB)) * 1024 * 1024;
}

AttachmentList ResolveAttachments(CQuilletDoc& doc, long row, uint64_t limitBytes) {
    AttachmentList list;
    if (doc.m_strAttachmentTemplate.empty()) return list;
    const std::string merged = Merge(doc, doc.m_strAttachmentTemplate, row);
    std::string_view rest = merged;
    while (true) {
        // The split comes after the merge, so a ";" inside a merged value separates files too. Its
        // byte, 0x3B, lies below the Shift_JIS trail bytes (0x40 and up), so no character is cut.
        const size_t semicolon = rest.find(';');
        // Without a ";" substr takes all the rest, and the loop ends after that piece.
        const std::string_view entry = Trim(rest.substr(0, semicolon));
        if (!entry.empty()) list.files.push_back(Resolve(entry, doc.m_strFolder));
        if (semicolon == std::string_view::npos) break;
        rest.remove_prefix(semicolon + 1);
    }
    // The first problem stays, but adding goes on so that TooLarge can report the full size. With
    // a limit of 10 MB and files of 6, 5 and 3 MB, the problem names the second file and gives 14
    // MB. A total equal to the limit passes.
    for (const Attachment& file : list.files) {
        if (file.error != AttachmentError::None) {
            if (list.problem.error == AttachmentError::None) list.problem = {file.error, file.path};
            continue;
        }
        list.totalSize += file.size;
        if (list.totalSize > limitBytes && list.problem.error == AttachmentError::None) {
            list.problem = {AttachmentError::TooLarge, file.path, 0, limitBytes};
        }
    }
    if (list.problem.error == AttachmentError::TooLarge) list.problem.size = list.totalSize;
    return list;
}

// Goes by the text after the last ".", so "a.tar.gz" looks up "gz" and gets the default. The
// table's extensions must be lower case, as the name's is made so before comparing.
const char* GuessContentType(std::string_view fileName) {
    static constexpr struct {
        const char* extension;
        const char* type;
    } kTypes[] = {
        {"pdf", "application/pdf"},
        {"txt", "text/plain"},
        {"csv", "text/csv"},
        {"htm", "text/html"},
        {"html", "text/html"},
        {"xml", "application/xml"},
        {"json", "application/json"},
        {"zip", "application/zip"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"png", "image/png"},
        {"gif", "image/gif"},
        {"doc", "application/msword"},
        {"xls", "application/vnd.ms-excel"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    };
    const size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string extension(fileName.substr(dot + 1));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const auto& known : kTypes) {
        if (extension == known.extension) return known.type;
    }
    return "application/octet-stream";
}

// The block ends without the empty line that parts headers from body, so the caller has to add it.
std::string AttachmentPartHeader(const Attachment& file) {
    std::string out = "Content-Type: ";
    out += GuessContentType(file.name);
    out += ";\r\n name=";
    if (NeedsEncoding(file.name)) {
        // EncodedWords converts from Shift_JIS, so it gets the name from the entry and not the
        // UTF-8 file.name.
        out += '"' + EncodedWords(BaseName(file.entry)) + '"';
    } else {
        out += Quoted(file.name);
    }
    out += "\r\nContent-Disposition: attachment;\r\n";
    out +=
        NeedsEncoding(file.name) ? ExtendedFileName(file.name) : " filename=" + Quoted(file.name);
    out += "\r\nContent-Transfer-Encoding: base64\r\n";
    return out;
}

// Only whole lines are written until the file ends, since encoding a partial line could put
// padding in the middle. An empty file writes nothing and succeeds. When fwrite falls short, the
// result is false with *problem untouched.
bool WriteBase64File(const Attachment& file, std::FILE* out, uint64_t* budget,
                     AttachmentProblem* problem) {
    const auto fail = [&](AttachmentError error) {
        *problem = {error, file.path};
        return false;
    };
    uint64_t size = 0;
    AttachmentError error = AttachmentError::None;
    const int fd = OpenRegular(file.path, &size, &error);
    if (fd < 0) return fail(error);

    // 57 bytes make one line of 76 characters.
    constexpr size_t kLineBytes = 57;
    char buffer[kLineBytes * 64];
    size_t filled = 0;
    bool ok = true;
    bool end = false;
    const CBase64 base64;
    while (ok && !end) {
        // Fewer than 57 bytes are carried over, so at least 3592 of the 3648 are free; a request
        // for 0 bytes would look like the end of the file.
        const ssize_t got = read(fd, buffer + filled, sizeof buffer - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return fail(AttachmentError::Unreadable);
        }
        end = got == 0;
        // Compared before subtracting, because the unsigned budget would wrap.
        if (static_cast<uint64_t>(got) > *budget) {
            close(fd);
            *problem = {AttachmentError::TooLarge, file.path};
            return false;
        }
        *budget -= static_cast<uint64_t>(got);
        filled += static_cast<size_t>(got);
        // Whole lines while reading, and what is left once the file ends.
        size_t pos = 0;
        // A first read of 100 bytes gives one line and keeps 43; if the next read returns 0, those
        // make a last line of 60 characters.
        while (ok && (filled - pos >= kLineBytes || (end && pos < filled))) {
            const size_t take = std::min(kLineBytes, filled - pos);
            char line[CBase64::EncodedSize(kLineBytes) + 3];
            const size_t length = base64.EncodeBytes(std::string_view(buffer + pos, take), line);
            // The CR overwrites the NUL that EncodeBytes put there.
            line[length] = '\r';
            line[length + 1] = '\n';
            ok = std::fwrite(line, 1, length + 2, out) == length + 2;
            pos += take;
        }
        std::memmove(buffer, buffer + pos, filled - pos);
        filled -= pos;
    }
    close(fd);
    return ok;
}

}  // namespace quillet
