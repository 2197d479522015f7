#include "sender/job_lines.h"

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quillet {

namespace {

// Whether fgets read a whole line into `line`: it ends in LF, or the file ends after it.
bool EndsLine(const char* line, FILE* job) {
    const size_t length = strlen(line);
    if (length > 0 && line[length - 1] == '\n') return true;
    const int next = getc(job);
    if (next == EOF) return true;
    ungetc(next, job);
    return false;
}

}  // namespace

void StripLineEnd(char* text) {
    size_t length = strlen(text);
    if (length == 0) return;
    bool before = length > 1 && (text[length - 2] == '\r' || text[length - 2] == '\n');
    if (text[length - 1] == '\r' || text[length - 1] == '\n') text[length - 1] = '\0';
    if (before) text[length - 2] = '\0';
}

ServerAddress ParseServerLine(const char* line) {
    ServerAddress server;
    const char* colon = strchr(line, ':');
    server.host.assign(line, colon != nullptr ? static_cast<size_t>(colon - line) : strlen(line));
    for (; colon != nullptr; colon = strchr(colon + 1, ':')) {
        // "%ld": leading blanks skipped, anything after the digits ignored; a number too
        // large for a long saturates as strtol does.
        char* end = nullptr;
        long value = strtol(colon + 1, &end, 10);
        server.portNamed = end != colon + 1;
        server.port = server.portNamed ? value : kDefaultSmtpPort;
    }
    return server;
}

int ReadJobHeader(FILE* job, ServerAddress* server) {
    char line[kJobHeaderBufferSize];
    if (fgets(line, sizeof line, job) == nullptr) return -1;
    StripLineEnd(line);
    if (strcmp(line, kJobMagic) != 0) return -1;
    if (fgets(line, sizeof line, job) == nullptr) return -1;
    if (!EndsLine(line, job)) return -1;
    StripLineEnd(line);
    *server = ParseServerLine(line);
    return 0;
}

bool EnvelopeLinesFit(FILE* job) {
    const long start = ftell(job);
    if (start < 0) return false;
    bool fits = true;
    char* line = nullptr;
    size_t capacity = 0;
    for (int index = 0;; ++index) {
        // getline counts every byte, a NUL too, where fgets would stop at the buffer's end.
        const ssize_t length = getline(&line, &capacity, job);
        if (length < 0) break;  // the session reports an envelope cut short itself
        if (static_cast<size_t>(length) > kCommandBufferSize - 1) {
            fits = false;
            break;
        }
        StripLineEnd(line);
        if (index >= 2 && line[0] == '\0') break;
    }
    free(line);
    return fseek(job, start, SEEK_SET) == 0 && fits;
}

int ReadCommandLine(FILE* job, char* buffer) {
    if (fgets(buffer, static_cast<int>(kCommandBufferSize), job) == nullptr) return -1;
    StripLineEnd(buffer);
    size_t length = strlen(buffer);
    memcpy(buffer + length, "\r\n", 3);
    return static_cast<int>(length + 2);
}

void CutAtLineEnd(char* line) {
    line[strcspn(line, "\r\n")] = '\0';
}

size_t FormatMessageLine(const char* line, char* out) {
    size_t length = 0;
    if (line[0] == '.') out[length++] = '.';
    size_t text = strlen(line);
    memcpy(out + length, line, text);
    length += text;
    memcpy(out + length, "\r\n", 3);
    return length + 2;
}

}  // namespace quillet
