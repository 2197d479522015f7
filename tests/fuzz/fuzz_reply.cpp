// The reply reader of subqlt on arbitrary server bytes, read reply after reply until the
// stream ends.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "sender/smtp_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;  // stays within the socket pair's buffer
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    int buffer = 1 << 18;
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (size > 0 && write(pair[1], data, size) != static_cast<ssize_t>(size)) {
        close(pair[0]);
        close(pair[1]);
        return 0;
    }
    shutdown(pair[1], SHUT_WR);

    // Every read takes at least one byte, so the stream ends within size + 1 reads.
    for (size_t reads = 0;; ++reads) {
        if (reads > size + 1) __builtin_trap();
        int code = -7;
        int result = quillet::ReadReply(pair[0], &code, std::chrono::seconds(5));
        if (result == 0 && (code < 0 || code > 999)) __builtin_trap();
        if (result != 0 && code == 0) break;  // the end of the stream
        if (result != 0 && code != -7) __builtin_trap();
    }
    close(pair[0]);
    close(pair[1]);
    return 0;
}
