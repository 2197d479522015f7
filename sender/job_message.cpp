#include "sender/job_message.h"

#include <cstdio>
#include <cstring>

#include "sender/job_lines.h"

namespace quillet {

int ReadJobMessage(const char* path, std::string* message) {
    FILE* job = fopen(path, "r");
    if (job == nullptr) return -1;
    ServerAddress server;
    int result = ReadJobHeader(job, &server);
    // The envelope as the session reads it: the first two lines whatever they hold, then
    // up to an empty line.
    char command[kCommandBufferSize + 2];
    for (int line = 0; result == 0; ++line) {
        const int length = ReadCommandLine(job, command);
        if (length < 0) result = -1;
        if (line >= 2 && length == 2) break;
    }
    if (result == 0) {
        message->clear();
        char line[kMessageBufferSize];
        while (fgets(line, static_cast<int>(sizeof line), job) != nullptr) {
            CutAtLineEnd(line);
            message->append(line, strlen(line)).append("\r\n");
        }
        message->append("\r\n");
    }
    fclose(job);
    return result;
}

}  // namespace quillet
