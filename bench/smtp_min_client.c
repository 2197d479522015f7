/* The least a client can do to send one job file: the peer that the sender's per-mail
 * time is measured against. It reads the same job file (the magic line, "host:port", the
 * envelope lines up to an empty line, the message), speaks the same dialogue (HELO, the
 * envelope, DATA, the message with dots doubled, the end mark, QUIT), reads each reply
 * with as few receive calls as it can, and deletes the file. No time limits, no checks
 * beyond the reply codes: a yardstick, not a sender.
 *
 *     bench_smtp_min_client JOBFILE
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static char reply[4096];
static size_t have;

/* One reply: true when its last line's code is 2xx or 3xx. */
static int Reply(int sock) {
    size_t start = 0;
    for (;;) {
        char* end = memchr(reply + start, '\n', have - start);
        if (end != NULL) {
            size_t line = (size_t)(end - reply) - start;
            int last = line < 4 || reply[start + 3] != '-';
            char first = reply[start];
            start += line + 1;
            if (last) {
                memmove(reply, reply + start, have - start);
                have -= start;
                return first == '2' || first == '3';
            }
            continue;
        }
        if (have == sizeof reply) return 0;
        ssize_t got = recv(sock, reply + have, sizeof reply - have, 0);
        if (got <= 0) return 0;
        have += (size_t)got;
    }
}

static int Command(int sock, const char* text, size_t length) {
    return send(sock, text, length, MSG_NOSIGNAL) == (ssize_t)length && Reply(sock);
}

static void CutLineEnd(char* line) {
    line[strcspn(line, "\r\n")] = '\0';
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    FILE* job = fopen(argv[1], "r");
    if (job == NULL) return 2;
    char line[2048];
    if (fgets(line, sizeof line, job) == NULL || fgets(line, sizeof line, job) == NULL) return 2;
    CutLineEnd(line);
    char* colon = strrchr(line, ':');
    int port = colon != NULL ? atoi(colon + 1) : 25;
    if (colon != NULL) *colon = '\0';

    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)port);
    if (inet_aton(line, &address.sin_addr) == 0) return 2;
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0 || connect(sock, (struct sockaddr*)&address, sizeof address) != 0) return 255;
    int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    char host[256] = "localhost";
    gethostname(host, sizeof host - 1);
    char text[2100];
    int length = snprintf(text, sizeof text, "HELO %s\r\n", host);
    if (!Reply(sock) || !Command(sock, text, (size_t)length)) return 1;
    while (fgets(line, sizeof line, job) != NULL) {
        CutLineEnd(line);
        if (line[0] == '\0') break;
        length = snprintf(text, sizeof text, "%s\r\n", line);
        if (!Command(sock, text, (size_t)length)) return 1;
    }
    if (!Command(sock, "DATA\r\n", 6)) return 1;
    while (fgets(line, 990, job) != NULL) {
        CutLineEnd(line);
        length = snprintf(text, sizeof text, "%s%s\r\n", line[0] == '.' ? "." : "", line);
        if (send(sock, text, (size_t)length, MSG_NOSIGNAL) != length) return 1;
    }
    if (!Command(sock, "\r\n.\r\n", 5)) return 255;
    Command(sock, "QUIT\r\n", 6);
    close(sock);
    fclose(job);
    unlink(argv[1]);
    return 0;
}
