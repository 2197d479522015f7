"""A local SMTP server for the sending-run tests.

Listens on 127.0.0.1 on a free port, prints "PORT <n>" once it listens, and stores
every accepted message as <n>.json in the given folder: envelope, the headers and body
decoded by the email package (the text part, and each attached file's name and bytes in
Base64), and the time it arrived. Options refuse recipients and slow the reply to DATA, or
hold it until the test writes the file "release" in the folder, so that a test can act
while a sender is in its session.
"""

import argparse
import asyncio
import base64
import email
import email.header
import email.policy
import json
import os
import sys
import time

from aiosmtpd.smtp import SMTP


def decoded(value):
    if value is None:
        return None
    return str(email.header.make_header(email.header.decode_header(value)))


class Sink:
    def __init__(self, folder, refuse, data_delay, discard, hold=False):
        self.folder = folder
        self.hold = hold
        self.discard = discard
        self.refuse = set(a.lower() for a in refuse)
        self.data_delay = data_delay
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.refuse:
            return "550 5.1.1 recipient refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.discard:
            self.count += 1
            return "250 OK"
        started = time.time()
        marker = os.path.join(self.folder, "data-started")
        with open(marker, "a") as f:
            f.write("%f\n" % started)
        if self.data_delay:
            await asyncio.sleep(self.data_delay)
        release = os.path.join(self.folder, "release")
        while self.hold and not os.path.exists(release):
            await asyncio.sleep(0.01)
        raw = envelope.original_content or envelope.content
        msg = email.message_from_bytes(raw, policy=email.policy.compat32)
        # A mail with attachments: its body is the first text part.
        text = next((p for p in msg.walk() if p.get_content_maintype() == "text"), msg)
        charset = text.get_content_charset() or "us-ascii"
        body = text.get_payload(decode=True).decode(charset)
        attachments = [
            {"filename": part.get_filename(),
             "data": base64.b64encode(part.get_payload(decode=True)).decode("ascii")}
            for part in msg.walk() if part.get_content_disposition() == "attachment"]
        self.count += 1
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "to": decoded(msg["To"]),
            "subject": decoded(msg["Subject"]),
            "cc": decoded(msg["Cc"]),
            "body": body,
        "attachments": attachments,
            "data_started": started,
            "time": time.time(),
        }
        path = os.path.join(self.folder, "%d.json" % self.count)
        # The message as it arrived, for tests that compare bytes.
        with open(os.path.join(self.folder, "%d.eml" % self.count), "wb") as f:
            f.write(raw)
        with open(path + ".part", "w", encoding="utf-8") as f:
            json.dump(record, f, ensure_ascii=False)
        os.replace(path + ".part", path)
        return "250 OK stored"


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--refuse", action="append", default=[])
    parser.add_argument("--data-delay", type=float, default=0.0)
    parser.add_argument("--hold", action="store_true",
                        help="answer DATA only once the file \"release\" is in the folder")
    parser.add_argument("--discard", action="store_true",
                        help="accept messages without storing them (for benchmarks)")
    args = parser.parse_args()
    handler = Sink(args.folder, args.refuse, args.data_delay, args.discard, args.hold)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: SMTP(handler, hostname="quillet.test", decode_data=False),
        host="127.0.0.1", port=0)
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    # Ends when the test closes our standard input, or kills us.
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    await reader.read()
    server.close()


asyncio.run(main())
