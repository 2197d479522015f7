#!/usr/bin/python3
"""Per-mail wall time of subqlt against msmtp, each sending the same ~50-line CRLF message
to the same local SMTP sink, one fresh process per mail, interleaved.

    bench/sender_vs_msmtp.py BUILD/bin/subqlt [--mails N]

Prints the medians and the ratio subqlt / msmtp (the target is 0.25 or less).
"""
import argparse
import os
import shutil
import socketserver
import statistics
import subprocess
import sys
import tempfile
import threading
import time

FROM = "bench-from@example.com"
RCPT = "bench-to@example.com"


def message_bytes():
    headers = [
        "From: =?ISO-2022-JP?B?GyRCJF4kOCRzGyhC?= <bench-from@example.com>",
        "To: <bench-to@example.com>",
        "Subject: =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=",
        "Date: Mon, 01 Jan 2024 09:00:00 +0900",
        "MIME-Version: 1.0",
        'Content-Type: text/plain; charset="iso-2022-jp"',
        "Content-Transfer-Encoding: 7bit",
        "X-Mailer: Quillet[ja] ver1.3",
        "",
    ]
    body = ["\x1b$B$3$s$K$A$O\x1b(B line %02d of the benchmark message body" % i
            for i in range(41)]
    return ("\r\n".join(headers + body) + "\r\n").encode("ascii")


class Sink(socketserver.StreamRequestHandler):
    """Just enough SMTP for both clients: every command is accepted."""

    def handle(self):
        self.wfile.write(b"220 sink ready\r\n")
        while True:
            line = self.rfile.readline()
            if not line:
                return
            verb = line[:4].upper()
            if verb == b"EHLO":
                self.wfile.write(b"250-sink\r\n250 8BITMIME\r\n")
            elif verb == b"DATA":
                self.wfile.write(b"354 go on\r\n")
                while True:
                    data = self.rfile.readline()
                    if not data or data == b".\r\n":
                        break
                if not data:
                    return
                self.server.delivered += 1
                self.wfile.write(b"250 queued\r\n")
            elif verb == b"QUIT":
                self.wfile.write(b"221 bye\r\n")
                return
            else:
                self.wfile.write(b"250 ok\r\n")


class SinkServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    delivered = 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("subqlt")
    parser.add_argument("--mails", type=int, default=200)
    args = parser.parse_args()
    msmtp = shutil.which("msmtp")
    if msmtp is None:
        sys.exit("msmtp is not installed")

    server = SinkServer(("127.0.0.1", 0), Sink)
    port = server.server_address[1]
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    message = message_bytes()
    job = (b"SubQuillet\n127.0.0.1:%d\r\nMAIL FROM: <%s>\r\nRCPT TO: <%s>\r\n\r\n"
           % (port, FROM.encode(), RCPT.encode())) + message
    caller = "%08x" % os.getpid()
    msmtp_args = [msmtp, "-C", "/dev/null", "--host=127.0.0.1", "--port=%d" % port,
                  "--auth=off", "--tls=off", "--from=" + FROM, "--", RCPT]

    times = {"subqlt": [], "msmtp": []}
    failures = {"subqlt": 0, "msmtp": 0}
    with tempfile.TemporaryDirectory(prefix="quillet-bench-") as folder:
        path = os.path.join(folder, "TMP00000001.TMP")
        try:
            for _ in range(args.mails):
                with open(path, "wb") as out:
                    out.write(job)
                start = time.perf_counter()
                code = subprocess.call([args.subqlt, caller, path],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                times["subqlt"].append(time.perf_counter() - start)
                failures["subqlt"] += code != 0

                start = time.perf_counter()
                done = subprocess.run(msmtp_args, input=message, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
                times["msmtp"].append(time.perf_counter() - start)
                failures["msmtp"] += done.returncode != 0
        finally:
            server.shutdown()
            server.server_close()

    if any(failures.values()) or server.delivered != 2 * args.mails:
        sys.exit("failed sends: %s, delivered %d of %d"
                 % (failures, server.delivered, 2 * args.mails))
    ours = statistics.median(times["subqlt"])
    theirs = statistics.median(times["msmtp"])
    print("mails per program: %d, message %d bytes in %d lines"
          % (args.mails, len(message), message.count(b"\r\n")))
    print("median per mail: subqlt %.2f ms, msmtp %.2f ms" % (ours * 1e3, theirs * 1e3))
    print("ratio subqlt/msmtp: %.3f (target 0.25 or less)" % (ours / theirs))


if __name__ == "__main__":
    main()
