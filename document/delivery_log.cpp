#include "document/delivery_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "document/quillet_doc.h"

namespace quillet {

namespace {

constexpr char kRunTag[] = "Q1";
constexpr char kSendingTag[] = "S";
constexpr char kEndedTag[] = "E";
constexpr char kRepliesTag[] = "R1";

// Entry i is what remains of the byte i after its eight bits have been shifted out, low bit first,
// so Crc32 can take a whole byte per step.
std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

// After this a raw tab can only separate fields and a raw LF can only end a record, which is what
// lets the reader split before it unescapes.
void AppendEscaped(std::string& out, std::string_view field) {
    for (char c : field) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
}

std::string Unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        char c = field[i];
        // A backslash consumes the character after it, so an escaped backslash followed by a plain
        // t comes back as those two characters and not as a tab. A lone backslash at the very end
        // is kept as it is.
        if (c == '\\' && i + 1 < field.size()) {
            const char n = field[++i];
            c = n == 't' ? '\t' : n == 'r' ? '\r' : n == 'n' ? '\n' : n;
        }
        out += c;
    }
    return out;
}

// Joins the escaped fields and seals the record with its checksum and line end.
std::string Seal(std::initializer_list<std::string_view> fields) {
    std::string record;
    bool first = true;
    for (std::string_view field : fields) {
        if (!first) record += '\t';
        first = false;
        AppendEscaped(record, field);
    }
    // The checksum covers the joined fields but not the tab in front of the digits; ParseRecord
    // cuts the line at the same place. Tab, eight digits, LF and the closing null take 11 of the
    // 16 bytes.
    char crc[16];
    std::snprintf(crc, sizeof crc, "\t%08x\n", Crc32(record));
    record += crc;
    return record;
}

std::vector<std::string> SplitFields(std::string_view payload) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = payload.find('\t', start);
        // For the last field tab is npos, and npos - start is still at least as long as the rest,
        // so substr takes everything left. An empty payload yields one empty field, so the result
        // has at least one element.
        fields.push_back(Unescape(payload.substr(start, tab - start)));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return fields;
}

bool ToInt64(const std::string& text, int64_t* value) {
    // With an empty text strtoll would stop at the closing null and look like a success, so it is
    // refused first. Overflow shows only in errno, which therefore has to be cleared before the
    // call.
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0) return false;
    *value = v;
    return true;
}

template <typename T>
bool ToInt(const std::string& text, T* value) {
    int64_t v = 0;
    if (!ToInt64(text, &v)) return false;
    *value = static_cast<T>(v);
    return true;
}

// One complete, intact record: its fields; false otherwise.
bool ParseRecord(std::string_view line, std::vector<std::string>* fields) {
    // "...\t" + 8 digits
    if (line.size() < 10 || line[line.size() - 9] != '\t') return false;
    // Splits off the last nine characters, the tab and the digits. A run record for time 5 is 13
    // characters long, and its payload is the first 4: Q1, a tab and 5.
    const std::string_view payload = line.substr(0, line.size() - 9);
    const std::string digits(line.substr(line.size() - 8));
    char* end = nullptr;
    const unsigned long crc = std::strtoul(digits.c_str(), &end, 16);
    if (*end != '\0' || crc != Crc32(payload)) return false;
    *fields = SplitFields(payload);
    return true;
}

bool ParseEnded(const std::vector<std::string>& f, int32_t* row, RowReply* reply) {
    // The tag and ten values, in the order in which JournalEndedRecord writes them; the two must
    // change together. The reply is handed over only once every number has parsed.
    if (f.size() != 11) return false;
    RowReply r;
    if (!ToInt(f[1], row) || !ToInt(f[2], &r.state) || !ToInt64(f[3], &r.time) ||
        !ToInt(f[4], &r.rowHash) || !ToInt(f[5], &r.exitCode) || !ToInt(f[7], &r.code)) {
        return false;
    }
    r.step = f[6];
    r.enhanced = f[8];
    r.recipient = f[9];
    r.text = f[10];
    *reply = std::move(r);
    return true;
}

// Row numbers can come from a file, so the range is checked before the row's text is indexed. Row
// 0 never matches.
bool RowMatches(const CQuilletDoc& doc, int32_t row, uint32_t hash) {
    return row >= 1 && row < doc.m_nRowCount && row < kRowSlots &&
           RowHash(doc.m_strRows[row]) == hash;
}

// write may take only part of the bytes or be interrupted by a signal, so this goes on from what
// was accepted until nothing is left.
bool WriteAll(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a new directory entry durable.
void SyncFolder(const std::string& path) {
    // Flushing a file does not by itself guarantee that its name in the folder reaches the disk.
    // Errors are ignored here, so callers are not told when this step fails.
    const int dir = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    fsync(dir);
    close(dir);
}

}  // namespace

uint32_t Crc32(std::string_view bytes) {
    // Built on the first call and shared by later ones; the language makes this initialization
    // safe across threads.
    static const std::array<uint32_t, 256> table = MakeCrcTable();
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

uint32_t RowHash(std::string_view rowText) {
    // The product wraps modulo 2^32, as the hash intends. An empty row gives the starting value
    // and not 0, so it is distinct from the 0 that RowEnded takes as not filled in.
    uint32_t h = 2166136261u;
    for (unsigned char b : rowText) {
        h ^= b;
        h *= 16777619u;
    }
    return h;
}

ReplyClass ClassifyReply(const RowReply& reply) {
    if (reply.step == kStepInFlight) return ReplyClass::InFlight;
    if (reply.step == kStepNoSender) return ReplyClass::NotStarted;
    if (reply.step == kStepRefused) return ReplyClass::NotWritten;
    if (reply.exitCode == 0) return ReplyClass::Accepted;
    if (reply.step == "TLS") return ReplyClass::TlsFailed;
    if (reply.step == "NOSTARTTLS") return ReplyClass::NoStartTls;
    if (reply.step == "NOAUTH") return ReplyClass::NoLogin;
    if (reply.step == "AUTH" && reply.code / 100 == 5) return ReplyClass::LoginRefused;
    if (reply.code / 100 == 4) return ReplyClass::Temporary;
    if (reply.code / 100 == 5) return ReplyClass::Permanent;
    if (reply.step == "END") return ReplyClass::NoReplyAfterData;
    if (reply.step == "CONNECT") return ReplyClass::NoConnection;
    return ReplyClass::ConnectionLost;
}

RunStopCause RunStopCauseOf(const RowReply& reply) {
    if (reply.exitCode == 0) return RunStopCause::None;
    if (reply.step == "AUTH" &&
        (reply.code == 535 || reply.code == 534 || reply.enhanced == "5.7.8" ||
         reply.enhanced == "5.7.3" || reply.enhanced == "5.7.9")) {
        return RunStopCause::LoginRefused;
    }
    if (reply.code == 0 && reply.text.find("certificate refused") != std::string::npos) {
        return RunStopCause::CertificateRefused;
    }
    return RunStopCause::None;
}

RetryKind RetryKindOf(const RowReply& reply) {
    if (reply.exitCode == 0) return RetryKind::None;
    if (reply.code == 421) return RetryKind::Run;
    if (reply.code / 100 == 4 && (reply.step == "MAIL" || reply.step == "RCPT" ||
                                  reply.step == "ENVELOPE" || reply.step == "END")) {
        return RetryKind::Row;
    }
    if (reply.code == 0 && (reply.step == "CONNECT" || reply.step == "GREETING")) {
        return RetryKind::Row;
    }
    return RetryKind::None;
}

std::string JournalRunRecord(int64_t time) {
    return Seal({kRunTag, std::to_string(time)});
}

std::string JournalSendingRecord(int32_t row, uint32_t rowHash, int64_t time,
                                 std::string_view recipient) {
    return Seal({kSendingTag, std::to_string(row), std::to_string(rowHash), std::to_string(time),
                 recipient});
}

std::string JournalEndedRecord(int32_t row, const RowReply& r) {
    return Seal({kEndedTag, std::to_string(row), std::to_string(r.state), std::to_string(r.time),
                 std::to_string(r.rowHash), std::to_string(r.exitCode), r.step,
                 std::to_string(r.code), r.enhanced, r.recipient, r.text});
}

std::string RepliesHeaderRecord() {
    return Seal({kRepliesTag});
}

JournalContents ReadJournal(std::string_view bytes) {
    JournalContents contents;
    size_t pos = 0;
    std::vector<std::string> fields;
    while (pos < bytes.size()) {
        const size_t lf = bytes.find('\n', pos);
        if (lf == std::string_view::npos) break;  // torn: no line end yet
        if (!ParseRecord(bytes.substr(pos, lf - pos), &fields)) break;
        const std::string& tag = fields[0];
        if (tag == kEndedTag) {
            int32_t row = 0;
            RowReply reply;
            if (!ParseEnded(fields, &row, &reply)) break;
            // An ended record closes the sending record before it. If the row is sent again, its
            // new sending record puts it back in flight, so the last record of a row decides.
            contents.inFlight.erase(row);
            contents.ended.emplace_back(row, std::move(reply));
        } else if (tag == kSendingTag) {
            int32_t row = 0;
            RowReply sending;
            if (fields.size() != 5 || !ToInt(fields[1], &row) ||
                !ToInt(fields[2], &sending.rowHash) || !ToInt64(fields[3], &sending.time)) {
                break;
            }
            sending.recipient = fields[4];
            contents.inFlight[row] = std::move(sending);
        } else if (tag != kRunTag && tag != kRepliesTag) {
            break;
        }
        // Reached only by a record that was accepted in full, so validBytes is always the end of a
        // good record and Append can cut the file there.
        pos = lf + 1;
        contents.validBytes = pos;
        ++contents.records;
    }
    return contents;
}

bool ReadWholeFile(const std::string& path, std::string* bytes) {
    bytes->clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that does not exist counts as an empty one; other errors in opening are failures.
    if (fd < 0) return errno == ENOENT;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0) break;
        bytes->append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

bool WriteFileDurably(const std::string& path, std::string_view bytes) {
    const std::string temp = path + ".new";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The contents are flushed before the rename, so that path does not come to name a file whose
    // data is still unwritten. Until the rename the old file stays untouched.
    bool ok = WriteAll(fd, bytes) && fsync(fd) == 0;
    // close stands first so that the descriptor is released even when writing failed.
    ok = close(fd) == 0 && ok;
    if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    SyncFolder(path);
    return true;
}

DeliveryLog::~DeliveryLog() {
    if (m_fd >= 0) close(m_fd);
}

void DeliveryLog::Reset(std::string journalPath) {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    m_journalPath = std::move(journalPath);
    m_replies.clear();
    m_inFlight.clear();
    m_waitingAttempts.clear();
}

void DeliveryLog::SetJournalPath(std::string path) {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    m_journalPath = std::move(path);
}

const RowReply* DeliveryLog::Reply(const CQuilletDoc& doc, int32_t row) const {
    const auto it = m_replies.find(row);
    // A reply for changed text is hidden, not erased, so it shows again if the old text returns.
    // The pointer refers into m_replies and is dangling after Reset.
    if (it == m_replies.end() || !RowMatches(doc, row, it->second.rowHash)) return nullptr;
    return &it->second;
}

bool DeliveryLog::Append(const std::string& record) {
    if (m_journalPath.empty()) return false;
    // The journal is opened by the first record and not when its path is set, so a document that
    // is never sent leaves no journal file behind.
    if (m_fd < 0) {
        bool created = false;
        int fd = open(m_journalPath.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            fd =
                open(m_journalPath.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            created = true;
        }
        if (fd < 0) return false;
        // A record torn by an earlier end of the program is cut off, so that what follows
        // it is read again.
        std::string bytes;
        if (!created && ReadWholeFile(m_journalPath, &bytes)) {
            // If 120 of 150 bytes form complete records, the file is cut to 120. Without this, new
            // records would follow the torn one, where ReadJournal stops, and would be lost.
            const size_t valid = ReadJournal(bytes).validBytes;
            if (valid < bytes.size() && ftruncate(fd, static_cast<off_t>(valid)) != 0) {
                close(fd);
                return false;
            }
        }
        if (created) SyncFolder(m_journalPath);
        m_fd = fd;
    }
    // The flush comes before returning, so true means that the record has been handed to the disk.
    return WriteAll(m_fd, record) && fdatasync(m_fd) == 0;
}

bool DeliveryLog::RunStarted(int64_t time) {
    return Append(JournalRunRecord(time));
}

bool DeliveryLog::RowSending(const CQuilletDoc& doc, int32_t row, std::string recipient,
                             int64_t time) {
    RowReply sending;
    sending.rowHash = RowHash(doc.m_strRows[row]);
    sending.time = time;
    sending.recipient = std::move(recipient);
    // The record goes out before the row is noted as in flight. On failure m_inFlight is
    // unchanged, and the caller has no durable trace of this sending.
    if (!Append(JournalSendingRecord(row, sending.rowHash, sending.time, sending.recipient))) {
        return false;
    }
    m_inFlight[row] = std::move(sending);
    return true;
}

bool DeliveryLog::RowEnded(CQuilletDoc& doc, int32_t row, RowReply reply) {
    if (reply.rowHash == 0) reply.rowHash = RowHash(doc.m_strRows[row]);
    doc.m_nRowState[row] = reply.state;
    const bool ok = Append(JournalEndedRecord(row, reply));
    CountWaiting(row, reply.state);
    m_inFlight.erase(row);
    m_replies[row] = std::move(reply);
    return ok;
}

void DeliveryLog::CountWaiting(int32_t row, int32_t state) {
    if (state == ROW_UNPROCESSED) {
        ++m_waitingAttempts[row];
    } else {
        m_waitingAttempts.erase(row);
    }
}

int DeliveryLog::WaitingAttempts(int32_t row) const {
    const auto it = m_waitingAttempts.find(row);
    return it == m_waitingAttempts.end() ? 0 : it->second;
}

std::vector<int32_t> DeliveryLog::InFlight() const {
    std::vector<int32_t> rows;
    for (const auto& [row, sending] : m_inFlight) rows.push_back(row);
    return rows;
}

const RowReply* DeliveryLog::InFlightRow(int32_t row) const {
    const auto it = m_inFlight.find(row);
    return it == m_inFlight.end() ? nullptr : &it->second;
}

std::vector<int32_t> DeliveryLog::AbandonInFlight(CQuilletDoc& doc, int64_t time) {
    // Works on a copy of the row numbers, because RowEnded erases each row from m_inFlight during
    // the loop.
    const std::vector<int32_t> rows = InFlight();
    for (const int32_t row : rows) {
        RowReply reply;
        reply.state = ROW_ERROR;
        reply.time = time;
        reply.rowHash = m_inFlight[row].rowHash;
        reply.recipient = m_inFlight[row].recipient;
        reply.exitCode = -1;
        reply.step = kStepInFlight;
        RowEnded(doc, row, std::move(reply));
    }
    return rows;
}

int DeliveryLog::Recover(CQuilletDoc& doc, std::string_view journal, std::string_view replies) {
    for (auto& [row, reply] : ReadJournal(replies).ended) {
        if (RowMatches(doc, row, reply.rowHash)) m_replies[row] = std::move(reply);
    }
    JournalContents contents = ReadJournal(journal);
    int changed = 0;
    for (auto& [row, reply] : contents.ended) {
        if (!RowMatches(doc, row, reply.rowHash)) continue;
        doc.m_nRowState[row] = reply.state;
        CountWaiting(row, reply.state);
        m_replies[row] = std::move(reply);
        ++changed;
    }
    for (auto& [row, sending] : contents.inFlight) {
        if (RowMatches(doc, row, sending.rowHash)) m_inFlight[row] = std::move(sending);
    }
    return changed;
}

std::string DeliveryLog::RepliesFile(const CQuilletDoc& doc) const {
    std::string out = RepliesHeaderRecord();
    for (const auto& [row, reply] : m_replies) {
        // Uses the journal's ended record, so ReadJournal can read both files. The map yields the
        // rows in ascending order.
        if (RowMatches(doc, row, reply.rowHash)) out += JournalEndedRecord(row, reply);
    }
    return out;
}

bool DeliveryLog::FoldJournal(std::string newJournalPath) {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    bool ok = true;
    // A journal that was never created is no error. Even when the removal fails, the new path is
    // taken and the rows in flight are forgotten.
    if (!m_journalPath.empty() && unlink(m_journalPath.c_str()) != 0 && errno != ENOENT) {
        ok = false;
    }
    m_journalPath = std::move(newJournalPath);
    m_inFlight.clear();
    return ok;
}

std::string CsvCell(std::string_view text) {
    std::string cell;
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' ||
                          text[0] == '\t' || text[0] == '\r' || text[0] == '\'')) {
        cell += '\'';
    }
    cell += text;
    if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
    std::string quoted = "\"";
    for (char c : cell) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string CsvDocument(const std::vector<std::vector<std::string>>& lines) {
    std::string out = "\xEF\xBB\xBF";
    for (const std::vector<std::string>& line : lines) {
        for (size_t i = 0; i < line.size(); ++i) {
            if (i > 0) out += ',';
            out += CsvCell(line[i]);
        }
        out += "\r\n";
    }
    return out;
}

}  // namespace quillet
