"""An SMTP server whose answers depend on the recipient, for the reply tests.

Listens on 127.0.0.1 on a free port, prints "PORT <n>" once it listens, and stores each
message it takes as <n>.json in the given folder (envelope only). By the local part of the
recipient:
  t451, p550, p554  the reply to the end of data is that code
  m550, u550        550 in three lines, and 550 with UTF-8 text
  r452              the reply to RCPT is 452
  drop              the connection is closed instead of a reply to RCPT
  store             the message is stored, then the connection closed before the reply
  anything else     250
"""

import asyncio
import json
import os
import sys

from aiosmtpd.smtp import SMTP

END_OF_DATA = {
    "t451": "451 4.3.0 Temporary failure, try later",
    "p550": "550 5.7.1 Message refused by policy",
    "p554": "554 5.6.0 Content \"rejected\"",
    # A provider's explanation over three lines, and a reply in UTF-8.
    "m550": "550-5.1.1 The email account that you tried to reach does not exist. Please try\r\n"
            "550-5.1.1 double-checking the recipient's email address for typos or\r\n"
            "550 5.1.1 unnecessary spaces.",
    "u550": "550 5.2.2 宛先のメールボックスが一杯です".encode("utf-8"),
}


def local_part(address):
    return address.split("@", 1)[0].lower()


class Handler:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    def store(self, envelope):
        self.count += 1
        path = os.path.join(self.folder, "%d.json" % self.count)
        with open(path + ".part", "w", encoding="utf-8") as f:
            json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos}, f)
        os.replace(path + ".part", path)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        name = local_part(address)
        if name == "r452":
            return "452 4.5.3 Too many recipients"
        if name == "drop":
            server.transport.close()
            return "250 OK"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        name = local_part(envelope.rcpt_tos[0])
        if name in END_OF_DATA:
            return END_OF_DATA[name]
        self.store(envelope)
        if name == "store":
            server.transport.close()
        return "250 2.0.0 OK stored"


async def main():
    handler = Handler(sys.argv[1])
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
