#!/usr/bin/python3
"""An SMTP server with TLS and a login for the sender's tests and benchmark.

    tls_smtp_server.py LOG --mode plain|starttls|starttls-refused|tls|auth-in-clear
                       [--cert PEM --key KEY]
                       [--mechanisms PLAIN,LOGIN] [--user U --password P | --password-file F] [--data-delay S]

plain: no TLS, no login. starttls: STARTTLS offered, AUTH only over TLS. tls: TLS from the
first byte. starttls-refused: STARTTLS offered and answered 454. auth-in-clear: no
STARTTLS, and AUTH offered without TLS. Listens on
127.0.0.1, prints "PORT <n>", and appends one JSON line to LOG per event: every AUTH
command as it arrives ({"auth": mechanism, "tls": bool}), its outcome ({"login": bool}),
and every accepted message ({"delivered": recipients, "tls": bool}). Ends on SIGTERM or
when its standard input closes.
"""
import argparse
import logging
import asyncio
import json
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Log:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8")

    def write(self, **event):
        self.file.write(json.dumps(event) + "\n")
        self.file.flush()


class Handler:
    def __init__(self, log, data_delay):
        self.log = log
        self.data_delay = data_delay

    async def handle_DATA(self, server, session, envelope):
        if self.data_delay:
            self.log.write(data_started=True)
            await asyncio.sleep(self.data_delay)
        self.log.write(delivered=envelope.rcpt_tos, tls=server.encrypted())
        return "250 OK"


class CountingSMTP(SMTP):
    """Logs every AUTH command before aiosmtpd looks at it."""

    def __init__(self, log, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.log = log
        self.implicit_tls = False
        self.refuse_starttls = False

    def connection_made(self, transport):
        if self.transport is None:
            self.implicit_tls = transport.get_extra_info("ssl_object") is not None
        super().connection_made(transport)

    async def smtp_STARTTLS(self, arg):
        if self.refuse_starttls:
            return await self.push("454 4.7.0 TLS not available")
        return await super().smtp_STARTTLS(arg)

    def encrypted(self):
        return self.implicit_tls or self.session.ssl is not None

    async def smtp_AUTH(self, arg):
        mechanism = arg.split()[0].upper() if arg else ""
        self.log.write(auth=mechanism, tls=self.encrypted())
        return await super().smtp_AUTH(arg)


def main():
    # aiosmtpd itself sets the deprecated Session.login_data and logs a warning for it.
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    parser = argparse.ArgumentParser()
    parser.add_argument("log")
    parser.add_argument("--mode", required=True,
                        choices=["plain", "starttls", "starttls-refused", "tls", "auth-in-clear"])
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--mechanisms", default="PLAIN,LOGIN")
    parser.add_argument("--user", default="user")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--password-file",
                        help="read the password from this file (it shows in no command line)")
    parser.add_argument("--data-delay", type=float, default=0.0,
                        help="seconds to wait before accepting a message")
    args = parser.parse_args()
    log = Log(args.log)
    if args.password_file:
        with open(args.password_file, encoding="utf-8") as f:
            args.password = f.read()

    context = None
    if args.mode in ("starttls", "starttls-refused", "tls"):
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    offered = set(args.mechanisms.split(","))
    excluded = [m for m in ("PLAIN", "LOGIN") if m not in offered]

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login == args.user.encode()
              and auth_data.password == args.password.encode())
        log.write(login=ok)
        # handled=False: aiosmtpd answers 535 itself.
        return AuthResult(success=ok, handled=False)

    def factory():
        kwargs = dict(hostname="quillet.test", ident="quillet test")
        if args.mode != "plain":
            kwargs.update(authenticator=authenticator, auth_exclude_mechanism=excluded)
        if args.mode in ("starttls", "starttls-refused"):
            kwargs.update(tls_context=context, require_starttls=True)
        # aiosmtpd sees TLS only when it came by STARTTLS: on the implicit-TLS port every
        # byte is encrypted anyway.
        if args.mode in ("auth-in-clear", "tls"):
            kwargs.update(auth_require_tls=False)
        smtp = CountingSMTP(log, Handler(log, args.data_delay), **kwargs)
        smtp.refuse_starttls = args.mode == "starttls-refused"
        return smtp

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(loop.create_server(
        factory, host="127.0.0.1", port=0,
        ssl=context if args.mode == "tls" else None))
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_reader(sys.stdin.fileno(), lambda: stop.set() if not sys.stdin.buffer.read1(1) else None)
    loop.run_until_complete(stop.wait())
    server.close()


main()
