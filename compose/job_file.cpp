#include "compose/job_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "compose/header_value.h"
#include "compose/jis_converter.h"
#include "compose/mail_date.h"
#include "compose/merge.h"
#include "document/quillet_doc.h"
#include "document/settings.h"
#include "jobformat/job_format.h"

namespace quillet {

namespace {

// The X-Mailer header of every mail. Its bytes stay as they are whatever the program's
// version: it is not derived from it.
constexpr char kMailerHeader[] = "X-Mailer: Quillet[ja] ver1.3";

// Opens path for writing as a new file that only its owner can read and write. A file
// already there is removed first; a symbolic link is refused and left alone, and a link
// put in its place between the removal and the creation makes the creation fail.
std::FILE* CreateJobFile(const std::string& path) {
    struct stat existing;
    if (lstat(path.c_str(), &existing) == 0) {
        if (S_ISLNK(existing.st_mode)) return nullptr;
        if (unlink(path.c_str()) != 0) return nullptr;
    } else if (errno != ENOENT) {
        return nullptr;
    }
    const int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return nullptr;
    // The umask may take the owner's bits away too, and the sender must read the file.
    if (fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        close(fd);
        unlink(path.c_str());
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
        unlink(path.c_str());
    }
    return file;
}

class LineWriter {
  public:
    explicit LineWriter(std::FILE* file) : m_file(file) {}

    // Writes head, the value up to any NUL in it, and tail.
    void Put(const char* head, const std::string& value, const char* tail) {
        Write(head);
        Write(value.c_str());
        Write(tail);
    }
    void Write(const char* text) { m_ok = std::fputs(text, m_file) >= 0 && m_ok; }
    void Failed() { m_ok = false; }
    bool Ok() const { return m_ok; }

  private:
    std::FILE* m_file;
    bool m_ok = true;
};

std::uint64_t SystemRandom() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

std::atomic<MessageIdRandom> g_messageIdRandom{nullptr};

// The part after the last "@" when it is a dot-atom of letters, digits and hyphens.
std::string SenderDomain(const std::string& address) {
    const size_t at = address.rfind('@');
    if (at == std::string::npos) return {};
    std::string domain = address.substr(at + 1);
    if (domain.empty() || domain.front() == '.' || domain.back() == '.' ||
        domain.find("..") != std::string::npos) {
        return {};
    }
    for (const char c : domain) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok) return {};
    }
    return domain;
}

// The boundary of a multipart mail: "=_" cannot stand in Base64 text, and the row and
// the date keep it apart from any boundary of another mail.
std::string MimeBoundary(long row, std::time_t date) {
    return "=_Quillet_" + std::to_string(row) + "_" + std::to_string(date) + "_part";
}

// The length a value has in the file: LineWriter writes it up to its first NUL.
size_t WrittenLength(const std::string& value) {
    return std::strlen(value.c_str());
}

// Whether every envelope line stays within what RFC 5321 and the sender allow. A longer
// line would reach the sender in pieces, and each piece would go out as a command of its
// own. Fills *why with the first line that does not fit.
bool EnvelopeFits(const std::string& server, const std::string& mailFrom, const std::string& rcptTo,
                  const std::string* copyTo, JobFileFailure* why) {
    const auto refuse = [why](JobFileError error, size_t length, size_t limit) {
        *why = {error, length, limit};
        return false;
    };
    if (WrittenLength(server) > kMaxServerLine) {
        return refuse(JobFileError::ServerTooLong, WrittenLength(server), kMaxServerLine);
    }
    // "RCPT TO:<>" names no one; a server that takes it would deliver the copy alone.
    const std::string_view written(rcptTo.c_str(), WrittenLength(rcptTo));
    if (written.find_first_not_of(" \t") == std::string_view::npos) {
        return refuse(JobFileError::RecipientEmpty, 0, 0);
    }
    // The path is the address within its angle brackets.
    const struct {
        const std::string* address;
        JobFileError error;
    } paths[] = {{&mailFrom, JobFileError::SenderTooLong},
                 {&rcptTo, JobFileError::RecipientTooLong},
                 {copyTo, JobFileError::CopyTooLong}};
    for (const auto& path : paths) {
        if (path.address == nullptr) continue;
        const size_t length = WrittenLength(*path.address) + 2;
        if (length > kMaxEnvelopePath) return refuse(path.error, length, kMaxEnvelopePath);
    }
    return true;
}

}  // namespace

void SetMessageIdRandom(MessageIdRandom source) {
    g_messageIdRandom.store(source);
}

std::string MakeMessageId(std::time_t date, const std::string& envelopeSender) {
    std::tm utc{};
    gmtime_r(&date, &utc);
    const MessageIdRandom source = g_messageIdRandom.load();
    const std::uint64_t random = source ? source() : SystemRandom();
    std::string domain = SenderDomain(ExtractAddress(envelopeSender));
    if (domain.empty()) domain = "localhost";
    char local[64];
    std::snprintf(local, sizeof local, "%04d%02d%02d%02d%02d%02d.%016llx", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<unsigned long long>(random));
    return std::string(local) + "@" + domain;
}

int WriteJobFile(CQuilletDoc& doc, const std::string& path, long row, ProfileStore& store,
                 std::time_t date, JobFileFailure* failure) {
    JobFileFailure unused;
    JobFileFailure& why = failure != nullptr ? *failure : unused;
    why = {};
    const std::string smtpFrom = OneLine(ReadTextSetting(store, Setting::SMTP_FROM));
    const std::string server = OneLine(ReadTextSetting(store, Setting::MAILSERVER));
    const std::string headerFrom = OneLine(ReadTextSetting(store, Setting::HEADER_FROM));
    const std::string headerReply = OneLine(ReadTextSetting(store, Setting::HEADER_REPLY));
    const std::string checkTo = OneLine(ReadTextSetting(store, Setting::SMTP_CHECK_TO));

    const std::string mailFrom = ExtractAddress(smtpFrom);
    const std::string rcptTo = EnvelopeRecipient(doc, row);
    const std::string copyTo = checkTo.empty() ? std::string() : ExtractAddress(checkTo);
    if (!EnvelopeFits(server, mailFrom, rcptTo, checkTo.empty() ? nullptr : &copyTo, &why)) {
        return 1;
    }
    const AttachmentList attachments = ResolveAttachments(doc, row, AttachmentLimit(store));
    if (attachments.problem.error != AttachmentError::None) {
        why.error = JobFileError::Attachment;
        why.attachment = attachments.problem;
        return 1;
    }
    const std::string boundary = MimeBoundary(row, date);

    std::FILE* file = CreateJobFile(path);
    if (file == nullptr) {
        why.error = JobFileError::CannotWrite;
        return 1;
    }
    LineWriter out(file);
    out.Write(kJobMagic);
    out.Write("\n");

    out.Put("", server, "\r\n");
    out.Put("MAIL FROM: <", mailFrom, ">\r\n");
    out.Put("RCPT TO: <", rcptTo, ">\r\n");
    if (!checkTo.empty()) out.Put("RCPT TO: <", copyTo, ">\r\n");
    out.Write("\r\n");

    const auto header = [&out](const char* name, const std::string& value, HeaderSyntax syntax) {
        out.Put("", EncodeHeaderField(name, value, syntax), "\r\n");
    };
    header("From", headerFrom, HeaderSyntax::kAddressList);
    header("To", OneLine(Merge(doc, doc.m_strToTemplate, row)), HeaderSyntax::kAddressList);
    header("Subject", OneLine(Merge(doc, doc.m_strSubjectTemplate, row)), HeaderSyntax::kText);
    if (!headerReply.empty()) header("Reply-To", headerReply, HeaderSyntax::kAddressList);
    const OptionalHeaders optional = MergeOptionalHeaders(doc, row);
    if (optional.cc) header("Cc", OneLine(*optional.cc), HeaderSyntax::kAddressList);
    if (optional.messageId) {
        header("Message-ID", OneLine(*optional.messageId), HeaderSyntax::kMessageId);
    } else {
        // Large providers refuse mail without one; it is ASCII and needs no encoding.
        out.Put("Message-ID: <", MakeMessageId(date, smtpFrom), ">\r\n");
    }
    out.Put("Date: ", FormatDate(date), "\r\n");
    out.Write("MIME-Version: 1.0\r\n");
    if (!attachments.files.empty()) {
        out.Put("Content-Type: multipart/mixed;\r\n boundary=\"", boundary, "\"\r\n");
        out.Write(kMailerHeader);
        out.Write("\r\n\r\n");
        out.Put("--", boundary, "\r\n");
    }
    out.Write("Content-Type: text/plain; charset=\"iso-2022-jp\"\r\n");
    out.Write("Content-Transfer-Encoding: 7bit\r\n");
    if (attachments.files.empty()) {
        out.Write(kMailerHeader);
        out.Write("\r\n");
    }
    out.Write("\r\n");

    // MergeBody stops at the merge cap, so the body needs no cut of its own.
    if (!CJisConverter().WriteBody(MergeBody(doc, row), file)) out.Failed();

    // The text part keeps the line end it ends in: the delimiter brings its own CR LF.
    uint64_t budget = AttachmentLimit(store);
    for (const Attachment& attachment : attachments.files) {
        if (!out.Ok()) break;
        out.Put("\r\n--", boundary, "\r\n");
        out.Write(AttachmentPartHeader(attachment).c_str());
        out.Write("\r\n");
        if (out.Ok() && !WriteBase64File(attachment, file, &budget, &why.attachment)) {
            out.Failed();
            if (why.attachment.error != AttachmentError::None) why.error = JobFileError::Attachment;
        }
    }
    if (!attachments.files.empty()) out.Put("\r\n--", boundary, "--\r\n");

    // A job file cut short by a full disk would still be sent; it is removed and
    // reported as not written instead.
    if (std::fclose(file) != 0) out.Failed();
    if (!out.Ok()) {
        unlink(path.c_str());
        if (why.error == JobFileError::None) why.error = JobFileError::CannotWrite;
        return 1;
    }
    return 0;
}

}  // namespace quillet
