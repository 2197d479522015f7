// Writes converter output and job files for the peer checks (Node, nkf, Python):
//   compose_peer_tool convert-lines IN OUT      converts each LF-separated line of IN
//   compose_peer_tool jobs DOC SETTINGS OUTDIR  writes OUTDIR/rowN.job for every data row
//   compose_peer_tool mails CASES OUTDIR        writes OUTDIR/caseN.job for every case
// SETTINGS holds lines KEY<tab>VALUE in Shift_JIS. CASES holds Shift_JIS records ended by
// 0x1E, each the fields From, Reply-To, To, Cc, Subject, Message-ID and body ended by 0x1F
// (bytes that text never holds); the header fields are used as typed, without tags.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compose/jis_converter.h"
#include "compose/job_file.h"
#include "document/quillet_doc.h"
#include "document/settings.h"

namespace {

using namespace quillet;

// Reads in binary mode, so CR, the 0x1E and 0x1F marks and Shift_JIS bytes arrive unchanged.
// Returns false when the file does not open; an empty file gives an empty text and true.
bool ReadFile(const char* path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

// Line N of OUT comes from line N of IN, so the two can be compared line by line: an empty line
// stays, and a last line without LF gets one. The header conversion is used, so a long line is cut
// near kHeaderCapacity.
int ConvertLines(const char* inPath, const char* outPath) {
    std::string input;
    if (!ReadFile(inPath, input)) return 2;
    std::FILE* out = std::fopen(outPath, "wb");
    if (out == nullptr) return 2;
    char converted[CJisConverter::kHeaderCapacity + CJisConverter::kOverrun + 1];
    size_t start = 0;
    while (start < input.size()) {
        // A byte search for LF cannot split a character, since Shift_JIS trail bytes start at
        // 0x40.
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        const size_t length =
            CJisConverter().ConvertText(std::string_view(input).substr(start, end - start),
                                        converted, CJisConverter::kHeaderCapacity);
        std::fwrite(converted, 1, length, out);
        std::fputc('\n', out);
        start = end + 1;
    }
    // fclose writes out what is still buffered, so its failure means an incomplete file.
    return std::fclose(out) == 0 ? 0 : 2;
}

// Returns 2 for an unreadable input, 3 for a document that does not load, 4 for a bad settings
// line and 5 for a job that fails; jobs written before that stay on disk.
int WriteJobs(const char* docPath, const char* settingsPath, const std::string& outDir) {
    std::string bytes, settings;
    if (!ReadFile(docPath, bytes) || !ReadFile(settingsPath, settings)) return 2;
    CQuilletDoc doc;
    CArchive archive = CArchive::ForLoading(bytes);
    if (!doc.Serialize(archive)) return 3;

    MemoryProfileStore store;
    size_t start = 0;
    while (start < settings.size()) {
        size_t end = settings.find('\n', start);
        if (end == std::string::npos) end = settings.size();
        const std::string line = settings.substr(start, end - start);
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) return 4;
        bool known = false;
        for (Setting setting : kAllSettings) {
            // The whole text before the first tab must equal the key, so a mere prefix of a key
            // does not match. Later tabs belong to the value.
            if (line.compare(0, tab, GetSettingDef(setting).key) == 0) {
                WriteTextSetting(store, setting, line.substr(tab + 1));
                known = true;
            }
        }
        if (!known) return 4;
        start = end + 1;
    }
    // Row 0 holds the tag names, so data starts at 1 and m_nRowCount counts the heading too.
    for (long row = 1; row < doc.m_nRowCount; ++row) {
        const std::string path = outDir + "/row" + std::to_string(row) + ".job";
        // The fixed instant keeps the clock from making job files differ between runs.
        if (WriteJobFile(doc, path, row, store, std::time_t{1175731387}) != 0) return 5;
    }
    return 0;
}

// Each part needs its own end mark: with ";" as the mark, "a;;b;" gives "a", "" and "b", while
// "a;b" gives only "a".
std::vector<std::string> Split(const std::string& text, char end) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t pos; (pos = text.find(end, start)) != std::string::npos; start = pos + 1) {
        parts.push_back(text.substr(start, pos - start));
    }
    return parts;
}

int WriteMails(const char* casesPath, const std::string& outDir) {
    std::string cases;
    if (!ReadFile(casesPath, cases)) return 2;
    int index = 0;
    for (const std::string& record : Split(cases, '\x1e')) {
        const std::vector<std::string> f = Split(record, '\x1f');
        // A record whose last field lacks its 0x1F yields six parts and is refused.
        if (f.size() != 7) return 4;
        MemoryProfileStore store;
        WriteTextSetting(store, Setting::SMTP_FROM, "quillet@localhost");
        WriteTextSetting(store, Setting::MAILSERVER, "127.0.0.1");
        WriteTextSetting(store, Setting::HEADER_FROM, f[0]);
        WriteTextSetting(store, Setting::HEADER_REPLY, f[1]);
        CQuilletDoc doc;
        // One heading row and one data row: the tag <mail> in the envelope template takes the
        // address from row 1.
        doc.m_nRowCount = 2;
        doc.m_strRows[0] = "mail";
        doc.m_strRows[1] = "to@example.jp";
        doc.m_strEnvelopeTemplate = "<mail>";
        doc.m_strToTemplate = f[2];
        doc.m_strCcTemplate = f[3];
        doc.m_strSubjectTemplate = f[4];
        doc.m_strMessageIdTemplate = f[5];
        doc.m_strBodyTemplate = f[6];
        const std::string path = outDir + "/case" + std::to_string(++index) + ".job";
        if (WriteJobFile(doc, path, 1, store, std::time_t{1175731387}) != 0) return 5;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "convert-lines") == 0) {
        return ConvertLines(argv[2], argv[3]);
    }
    if (argc == 5 && std::strcmp(argv[1], "jobs") == 0) return WriteJobs(argv[2], argv[3], argv[4]);
    if (argc == 4 && std::strcmp(argv[1], "mails") == 0) return WriteMails(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: %s convert-lines IN OUT | jobs DOC SETTINGS OUTDIR | mails CASES OUTDIR\n",
                 argv[0]);
    return 1;
}
