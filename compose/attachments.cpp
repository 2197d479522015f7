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

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The error an open that failed with errno stands for.
AttachmentError OpenError() {
    return errno == ENOENT || errno == ENOTDIR ? AttachmentError::Missing
                                               : AttachmentError::Unreadable;
}

// Takes fd (open or -1 after a failed open) into file when it is a regular file, with its
// size; sets file.error otherwise.
void TakeRegular(int fd, Attachment& file) {
    if (fd < 0) {
        file.error = OpenError();
        return;
    }
    OpenFile opened(fd);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        file.error = AttachmentError::Unreadable;
        return;
    }
    file.size = static_cast<uint64_t>(st.st_size);
    file.file = std::move(opened);
}

// O_NONBLOCK keeps a FIFO from holding up the open; O_NOCTTY a terminal from becoming ours.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// The path an open descriptor stands for now, symbolic links resolved; empty when the
// system cannot tell.
std::string OpenedPath(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string target(4096, '\0');
    const ssize_t length = readlink(link.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) return {};
    target.resize(static_cast<size_t>(length));
    return target.front() == '/' ? target : std::string();
}

// Whether the open file lies inside the open folder, as both are now.
bool Inside(int folder, int fd) {
    std::string base = OpenedPath(folder);
    const std::string path = OpenedPath(fd);
    if (base.empty() || path.empty()) return false;
    if (base.back() != '/') base += '/';
    return path.size() > base.size() && path.compare(0, base.size(), base) == 0;
}

std::string JoinPath(const std::string& folder, const std::string& rest) {
    if (folder.empty() || folder.back() == '/') return folder + rest;
    return folder + "/" + rest;
}

// Why the part of a path that the row's data gives cannot be opened inside its folder,
// or None.
AttachmentError JudgeConfined(std::string_view rest) {
    for (const char c : rest) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return AttachmentError::BadName;
    }
    if (rest.empty()) return AttachmentError::None;
    if (rest.front() == '/' || rest.front() == '~') return AttachmentError::OutsideFolder;
    // "/" is never the second byte of a Shift_JIS pair, so the pieces are whole names.
    for (size_t start = 0; start <= rest.size();) {
        size_t end = rest.find('/', start);
        if (end == std::string_view::npos) end = rest.size();
        if (rest.substr(start, end - start) == "..") return AttachmentError::OutsideFolder;
        start = end + 1;
    }
    return AttachmentError::None;
}

// One entry of the merged template, and which of its bytes the row's values brought.
struct MergedEntry {
    std::string text;
    size_t firstValue = std::string::npos;  // the offset of the first byte a value brought
    // For an entry that a ";" inside a value started: the folder text of that value's tag.
    bool startsInValue = false;
    std::string tagFolder;
};

// The template text up to and including its last "/": the folder it names.
std::string_view FolderPart(std::string_view text) {
    const size_t slash = text.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : text.substr(0, slash + 1);
}

// The attachment template merged for row as Merge merges it (cut at the same cap), split at
// every ";" and trimmed, with the origin of each entry's bytes.
std::vector<MergedEntry> MergeEntries(CQuilletDoc& doc, long row) {
    BuildTags(doc);
    SplitValues(doc, row);
    std::vector<MergedEntry> entries(1);
    size_t total = 0;
    for (const TemplatePiece& piece : SplitTemplate(doc, doc.m_strAttachmentTemplate)) {
        const bool value = piece.column >= 0;
        const std::string_view text = value ? doc.m_strValues[piece.column] : piece.text;
        std::string folder;
        if (value) {
            const MergedEntry& entry = entries.back();
            folder = entry.startsInValue
                         ? entry.tagFolder
                         : std::string(FolderPart(Trim(
                               std::string_view(entry.text)
                                   .substr(0, std::min(entry.firstValue, entry.text.size())))));
        }
        for (const char c : text) {
            if (total == kMaxMergedBytes) break;
            ++total;
            if (c == ';') {
                MergedEntry next;
                next.startsInValue = value;
                next.tagFolder = folder;
                entries.push_back(std::move(next));
                continue;
            }
            MergedEntry& entry = entries.back();
            if (value && entry.firstValue == std::string::npos)
                entry.firstValue = entry.text.size();
            entry.text += c;
        }
    }
    for (MergedEntry& entry : entries) {
        size_t lead = 0;
        while (lead < entry.text.size() && IsBlank(entry.text[lead])) ++lead;
        size_t end = entry.text.size();
        while (end > lead && IsBlank(entry.text[end - 1])) --end;
        entry.text = entry.text.substr(lead, end - lead);
        if (entry.firstValue != std::string::npos) {
            entry.firstValue = entry.firstValue < lead ? 0 : entry.firstValue - lead;
            if (entry.firstValue >= entry.text.size()) entry.firstValue = std::string::npos;
        }
    }
    return entries;
}

// A path entirely of the template's own text: opened as it stands.
void OpenAsTyped(const std::string& utf8, const std::string& folder, Attachment& file) {
    if (utf8.front() == '/') {
        file.path = utf8;
    } else if (folder.empty()) {
        file.path = utf8;
        file.error = AttachmentError::NoFolder;
        return;
    } else {
        file.path = JoinPath(folder, utf8);
    }
    file.name = std::string(BaseName(file.path));
    TakeRegular(open(file.path.c_str(), kOpenFlags), file);
}

// A path whose `rest` the row's values brought: opened under the folder that `base` (the
// template's text) names, and kept only when it lies inside once links are resolved.
void OpenConfined(std::string_view base, std::string_view rest, const std::string& folder,
                  Attachment& file) {
    std::string baseUtf8, restUtf8;
    if (!SjisToUtf8(base, &baseUtf8) || !SjisToUtf8(rest, &restUtf8)) {
        file.error = AttachmentError::BadName;
        return;
    }
    std::string basePath = baseUtf8;
    if (baseUtf8.empty() || baseUtf8.front() != '/') {
        if (folder.empty()) {
            file.path = baseUtf8 + restUtf8;
            file.error = AttachmentError::NoFolder;
            return;
        }
        basePath = JoinPath(folder, baseUtf8);
    }
    file.path = JoinPath(basePath, restUtf8);
    file.name = std::string(BaseName(file.path));
    if (const AttachmentError error = JudgeConfined(rest); error != AttachmentError::None) {
        file.error = error;
        return;
    }
    const OpenFile dir(open(basePath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0) {
        file.error = OpenError();
        return;
    }
    const int fd = openat(dir.Get(), restUtf8.c_str(), kOpenFlags);
    if (fd >= 0 && !Inside(dir.Get(), fd)) {
        close(fd);
        file.error = AttachmentError::OutsideFolder;
        return;
    }
    TakeRegular(fd, file);
}

Attachment Resolve(const MergedEntry& entry, const std::string& folder) {
    Attachment file;
    file.entry = entry.text;
    std::string utf8;
    if (entry.text.find('\0') != std::string::npos || !SjisToUtf8(entry.text, &utf8)) {
        file.error = AttachmentError::BadName;
        return file;
    }
    if (entry.firstValue == std::string::npos) {
        OpenAsTyped(utf8, folder, file);
    } else if (entry.startsInValue) {
        OpenConfined(entry.tagFolder, entry.text, folder, file);
    } else {
        const std::string_view text = entry.text;
        const std::string_view base = FolderPart(text.substr(0, entry.firstValue));
        OpenConfined(base, text.substr(base.size()), folder, file);
    }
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

// The Shift_JIS name as ISO-2022-JP encoded-words of at most 75 characters each (RFC 2047),
// joined by folding white space. A word takes as many whole characters as fit once
// converted: a half-width kana becomes a two-byte kana, and every change of character set
// costs an escape, so the name's own bytes do not tell the length.
std::string EncodedWords(std::string_view sjis) {
    // 36 bytes are 48 characters of Base64, a word of 66: within RFC 2047's 75, and the
    // first word still fits its line after ` name="`.
    constexpr size_t kWordBytes = 36;
    constexpr size_t kCapacity = 64;
    const CJisConverter converter;
    const CBase64 base64;
    std::string out;
    char jis[kCapacity + CJisConverter::kOverrun + 1];
    while (!sjis.empty()) {
        // Whole characters, one more at a time, while the converted word fits; one
        // character always does. A half-width kana and its voiced mark stay together: the
        // mark adds nothing to the composed kana, so it always fits where the kana did.
        size_t take = 0;
        for (size_t limit = 1; limit <= sjis.size(); ++limit) {
            const size_t next = SjisWholeLength(sjis, limit);
            if (next == take) continue;
            if (take != 0 &&
                converter.ConvertText(sjis.substr(0, next), jis, kCapacity) > kWordBytes) {
                break;
            }
            take = next;
        }
        if (take == 0) break;  // a lone lead byte at the end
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

OpenFile::~OpenFile() {
    if (m_fd >= 0) close(m_fd);
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) close(m_fd);
        m_fd = other.Release();
    }
    return *this;
}

AttachmentList ResolveAttachments(CQuilletDoc& doc, long row, uint64_t limitBytes) {
    AttachmentList list;
    if (doc.m_strAttachmentTemplate.empty()) return list;
    for (const MergedEntry& entry : MergeEntries(doc, row)) {
        if (!entry.text.empty()) list.files.push_back(Resolve(entry, doc.m_strFolder));
    }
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

bool WriteBase64File(const Attachment& file, std::FILE* out, uint64_t* budget,
                     AttachmentProblem* problem) {
    const auto fail = [&](AttachmentError error) {
        *problem = {error, file.path};
        return false;
    };
    const int fd = file.file.Get();
    if (fd < 0) return fail(AttachmentError::Unreadable);
    off_t offset = 0;

    // 57 bytes make one line of 76 characters.
    constexpr size_t kLineBytes = 57;
    char buffer[kLineBytes * 64];
    size_t filled = 0;
    bool ok = true;
    bool end = false;
    const CBase64 base64;
    while (ok && !end) {
        const ssize_t got = pread(fd, buffer + filled, sizeof buffer - filled, offset);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(AttachmentError::Unreadable);
        }
        end = got == 0;
        if (static_cast<uint64_t>(got) > *budget) {
            *problem = {AttachmentError::TooLarge, file.path};
            return false;
        }
        offset += got;
        *budget -= static_cast<uint64_t>(got);
        filled += static_cast<size_t>(got);
        // Whole lines while reading, and what is left once the file ends.
        size_t pos = 0;
        while (ok && (filled - pos >= kLineBytes || (end && pos < filled))) {
            const size_t take = std::min(kLineBytes, filled - pos);
            char line[CBase64::EncodedSize(kLineBytes) + 3];
            const size_t length = base64.EncodeBytes(std::string_view(buffer + pos, take), line);
            line[length] = '\r';
            line[length + 1] = '\n';
            ok = std::fwrite(line, 1, length + 2, out) == length + 2;
            pos += take;
        }
        std::memmove(buffer, buffer + pos, filled - pos);
        filled -= pos;
    }
    return ok;
}

}  // namespace quillet
