// The job-file reader of subqlt on arbitrary bytes: the magic and server lines, the
// envelope check and lines, and the message lines with their wire form.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sender/job_lines.h"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;  // fmemopen refuses an empty buffer
    std::vector<char> bytes(data, data + size);
    FILE* job = fmemopen(bytes.data(), bytes.size(), "r");
    if (job == nullptr) return 0;

    ServerAddress server;
    if (ReadJobHeader(job, &server) == 0) {
        if (server.host.find(':') != std::string::npos) __builtin_trap();

        // subqlt sends the envelope only of a job that passes this check, and then no
        // envelope line may come in pieces.
        const long start = ftell(job);
        const bool whole = EnvelopeLinesFit(job);
        if (ftell(job) != start) __builtin_trap();
        char command[kCommandBufferSize + 2];
        for (int sent = 0;; ++sent) {
            int length = ReadCommandLine(job, command);
            if (length < 0) break;
            const long at = ftell(job);
            if (whole && at < static_cast<long>(size) &&
                bytes[static_cast<size_t>(at) - 1] != '\n') {
                __builtin_trap();
            }
            if (length < 2 || static_cast<size_t>(length) > kCommandBufferSize + 1 ||
                strlen(command) != static_cast<size_t>(length) ||
                memcmp(command + length - 2, "\r\n", 2) != 0) {
                __builtin_trap();
            }
            if (sent >= 2 && length == 2) break;
        }

        char line[kMessageBufferSize];
        char wire[kSendBufferSize];
        while (fgets(line, sizeof line, job) != nullptr) {
            CutAtLineEnd(line);
            if (strpbrk(line, "\r\n") != nullptr) __builtin_trap();
            size_t length = FormatMessageLine(line, wire);
            // A line on the wire stays within SMTP's 1000 bytes, CR LF included.
            if (length > 1000 || length >= kSendBufferSize || (wire[0] == '.' && wire[1] != '.'))
                __builtin_trap();
        }
    }
    fclose(job);
    return 0;
}
