#!/usr/bin/python3
"""An SMTP server that answers as mail providers do, for the run's login, retry and cap tests.

    provider_server.py FOLDER [--cert PEM --key KEY [--implicit-tls] --user U --password-file F]
                       [--busy LOCAL]... [--limit-after N --limit-for S]

Listens on 127.0.0.1 on a free port and prints "PORT <n>". With --cert it offers STARTTLS
(with --implicit-tls it speaks TLS from the first byte instead) and, with --user, AUTH PLAIN
and LOGIN over TLS only (a wrong login gets 535 5.7.8); without --user it offers no AUTH.
--busy LOCAL: the first message whose recipient's local part is LOCAL is answered
"451 4.7.1" at the end of data (given twice, the first two); later ones are taken. --limit-after N: once N messages
were taken, every MAIL for the next S seconds gets "421 4.7.0" and the connection is
closed. Each event is appended as one JSON line to FOLDER/events.jsonl with the time it
happened: {"auth": ok}, {"mail": recipient, "code": reply code}. Ends when its standard
input closes.
"""
import argparse
import asyncio
import collections
import json
import logging
import os
import ssl
import sys
import time

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Handler:
    def __init__(self, args):
        self.args = args
        self.log = open(os.path.join(args.folder, "events.jsonl"), "a", encoding="utf-8")
        self.busy = collections.Counter(a.lower() for a in args.busy)
        self.taken = 0
        self.limited_until = None

    def write(self, **event):
        event["time"] = time.time()
        self.log.write(json.dumps(event) + "\n")
        self.log.flush()

    def limited(self):
        return self.limited_until is not None and time.time() < self.limited_until

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if self.limited():
            self.write(mail="", code=421)
            # Closed once the reply is out: close() sends what is buffered first.
            asyncio.get_running_loop().call_later(0.1, server.transport.close)
            return "421 4.7.0 Too many messages, slow down"
        envelope.mail_from = address
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        recipient = envelope.rcpt_tos[0]
        local = recipient.split("@", 1)[0].lower()
        if self.busy[local] > 0:
            self.busy[local] -= 1
            self.write(mail=recipient, code=451)
            return "451 4.7.1 Mailbox busy, try again later"
        self.taken += 1
        self.write(mail=recipient, code=250)
        if self.args.limit_after and self.taken == self.args.limit_after:
            self.limited_until = time.time() + self.args.limit_for
        return "250 2.0.0 OK queued"


def main():
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--implicit-tls", action="store_true",
                        help="TLS from the first byte instead of STARTTLS")
    parser.add_argument("--user")
    parser.add_argument("--password-file")
    parser.add_argument("--busy", action="append", default=[])
    parser.add_argument("--limit-after", type=int, default=0)
    parser.add_argument("--limit-for", type=float, default=0.0)
    args = parser.parse_args()
    handler = Handler(args)
    password = None
    if args.password_file:
        with open(args.password_file, encoding="utf-8") as f:
            password = f.read()

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login == args.user.encode()
              and auth_data.password == password.encode())
        handler.write(auth=ok)
        return AuthResult(success=ok, handled=False)

    def factory():
        kwargs = dict(hostname="quillet.test", ident="provider test", decode_data=False)
        if args.cert and not args.implicit_tls:
            kwargs.update(tls_context=context, require_starttls=True)
        if args.user:
            kwargs.update(authenticator=authenticator, auth_required=True)
            if args.implicit_tls:
                kwargs.update(auth_require_tls=False)
        else:
            # aiosmtpd offers its own two mechanisms unless both are left out.
            kwargs.update(auth_exclude_mechanism=["LOGIN", "PLAIN"])
        return SMTP(handler, **kwargs)

    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    async def serve():
        loop = asyncio.get_running_loop()
        server = await loop.create_server(factory, host="127.0.0.1", port=0,
                                          ssl=context if args.implicit_tls else None)
        print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
        reader = asyncio.StreamReader()
        await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
        await reader.read()
        server.close()

    asyncio.run(serve())


main()
