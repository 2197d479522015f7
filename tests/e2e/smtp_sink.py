#!/usr/bin/python3
"""An aiosmtpd server on 127.0.0.1 for the end-to-end tests.

    smtp_sink.py OUTDIR

Prints "PORT <n>" once it listens, then stores every message it accepts as the folder
OUTDIR/<k>/ of UTF-8 text files: mail_from, rcpt_tos (one per line), the decoded
subject, from, to and body (the text part of a multipart mail), and raw (the message bytes). Runs until SIGTERM.
"""
import asyncio
import email
import email.policy
import os
import signal
import sys

from aiosmtpd.smtp import SMTP


class Store:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        target = os.path.join(self.folder, str(self.count))
        partial = target + ".part"
        os.mkdir(partial)
        message = email.message_from_bytes(envelope.original_content,
                                           policy=email.policy.default)
        texts = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": "\n".join(envelope.rcpt_tos),
            "subject": str(message["Subject"]),
            "from": str(message["From"]),
            "to": str(message["To"]),
            "body": message.get_body(("plain",)).get_content(),
        }
        for name, text in texts.items():
            with open(os.path.join(partial, name), "w", encoding="utf-8", newline="") as out:
                out.write(text)
        with open(os.path.join(partial, "raw"), "wb") as out:
            out.write(envelope.original_content)
        os.rename(partial, target)
        return "250 Message accepted for delivery"


async def serve(folder):
    loop = asyncio.get_running_loop()
    stop = loop.create_future()
    loop.add_signal_handler(signal.SIGTERM, stop.set_result, None)
    store = Store(folder)
    server = await loop.create_server(lambda: SMTP(store, decode_data=False),
                                      "127.0.0.1", 0)
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    await stop
    server.close()
    await server.wait_closed()


if __name__ == "__main__":
    asyncio.run(serve(sys.argv[1]))
