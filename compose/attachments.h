#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

class CQuilletDoc;
class ProfileStore;

// Why a row's attachments cannot go out with its mail.
enum class AttachmentError {
    None,
    NoFolder,       // a relative path in a document that has no folder yet (never saved)
    BadName,        // the merged path is not text that the file system can name, or the
                    // row's data put a NUL, a line end or another control character in it
    OutsideFolder,  // the row's data leads out of the template's folder: "..", a path
                    // that starts with "/" or "~", or a symbolic link to a file outside
    Missing,        // no file by that name
    Unreadable,     // there, but not a regular file that this user can open
    TooLarge,       // the row's files together pass the per-mail limit
};

// An open file descriptor, closed with its owner.
class OpenFile {
  public:
    OpenFile() = default;
    explicit OpenFile(int fd) : m_fd(fd) {}
    ~OpenFile();
    OpenFile(OpenFile&& other) noexcept : m_fd(other.Release()) {}
    OpenFile& operator=(OpenFile&& other) noexcept;
    int Get() const { return m_fd; }
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

  private:
    int m_fd = -1;
};

// One file named by the row's attachment template.
struct Attachment {
    std::string entry;  // the path as merged, Shift_JIS
    std::string path;   // the path opened: absolute, file system bytes (UTF-8)
    std::string name;   // the file name of path, UTF-8
    uint64_t size = 0;  // bytes, when the file could be opened
    AttachmentError error = AttachmentError::None;
    // The file as it was judged, open for reading while the list lives: the mail takes
    // its bytes from here, never from a second open of the path.
    OpenFile file;
};

// The problem that keeps a row from being sent, in the words a report needs.
struct AttachmentProblem {
    AttachmentError error = AttachmentError::None;
    std::string file;    // the path concerned (UTF-8); for TooLarge the last file counted
    uint64_t size = 0;   // for TooLarge: the bytes of all the row's files
    uint64_t limit = 0;  // for TooLarge: the limit they pass
};

struct AttachmentList {
    std::vector<Attachment> files;  // in the template's order
    uint64_t totalSize = 0;
    AttachmentProblem problem;  // the first problem; None when the mail can be written
};

// The per-mail limit of the attachments' bytes, from Setting::ATTACH_LIMIT_MB.
uint64_t AttachmentLimit(ProfileStore& settings);

// The attachments of data row `row`: the attachment template merged, split at ";", each
// entry trimmed of spaces and tabs (empty entries are skipped), relative paths joined to
// doc.m_strFolder. Each file is opened to learn whether it can be read and its size, and
// stays open in the list. An empty list means the mail is a single text part, as it is
// without a template.
//
// The template's own text may name any file or folder. What the row's values bring is
// outside input and stays inside the folder that the template's text before it names (the
// text up to its last "/"; the document's folder when there is none): from the first byte
// a value brings, the path may not start with "/" or "~", name "..", or hold a control
// character, and the file opened must lie inside that folder once symbolic links are
// resolved (OutsideFolder, BadName). An entry that a ";" inside a value starts keeps the
// folder of that value's tag.
AttachmentList ResolveAttachments(CQuilletDoc& doc, long row, uint64_t limitBytes);

// The MIME type a file name suggests by its extension; application/octet-stream for any
// other.
const char* GuessContentType(std::string_view fileName);

// The header lines of one attachment part, each ending in CR LF, ready for the job file:
// Content-Type with the RFC 2047 name= for older readers, Content-Disposition with the
// RFC 2231 filename*= (UTF-8, percent-encoded, split into numbered sections beyond one
// line) and Content-Transfer-Encoding. No line reaches 78 characters but a name= word.
std::string AttachmentPartHeader(const Attachment& file);

// Writes the open file of `file` (as ResolveAttachments left it) to out as Base64 in lines
// of 76 characters with CR LF. Fails, with the problem in *problem, when it is not open or
// cannot be read, or when it has grown past what the limit leaves (*budget bytes, reduced
// by what was written).
bool WriteBase64File(const Attachment& file, std::FILE* out, uint64_t* budget,
                     AttachmentProblem* problem);

}  // namespace quillet
