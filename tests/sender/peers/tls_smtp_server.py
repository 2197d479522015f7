#!/usr/bin/python3
"""An SMTP server with TLS and a login for the sender's tests and benchmark.

    tls_smtp_server.py LOG --mode plain|starttls|starttls-refused|tls|auth-in-clear
                       [--cert PEM --key KEY]
                       [--mechanisms PLAIN,LOGIN,XOAUTH2,OAUTHBEARER]
                       [--user U --password P | --password-file F] [--data-delay S]
                       [--tokens FILE | --introspect URL --introspect-ca PEM]

plain: no TLS, no login. starttls: STARTTLS offered, AUTH only over TLS. tls: TLS from the
first byte. starttls-refused: STARTTLS offered and answered 454. starttls-inject: a
"250 injected" line follows the STARTTLS reply in the clear. auth-in-clear: no
STARTTLS, and AUTH offered without TLS. Listens on
127.0.0.1, prints "PORT <n>", and appends one JSON line to LOG per event: every AUTH
command as it arrives ({"auth": mechanism, "tls": bool}), its outcome ({"login": bool}),
and every accepted message ({"delivered": recipients, "tls": bool}). Ends on SIGTERM or
when its standard input closes.

XOAUTH2 and OAUTHBEARER take a bearer token only when it is live: by default the JSON file
--tokens ({"<token>": {"username": "<user>", "exp": <epoch seconds>}}, read at each login,
so that a test can expire or revoke a token by rewriting it), or with --introspect the
answer of that RFC 7662 introspection endpoint (POST token=..., over TLS checked against
--introspect-ca; {"active": true, "username": "<user>"}). The client's message is checked
byte for byte against its mechanism's framing ({"bearer": mechanism, "framed": bool}); a
refused token gets the provider's dialogue: a 334 with the base64 of a JSON error, which
the client must answer with an empty line (XOAUTH2) or with %x01 (OAUTHBEARER), then 535.
No token is written to the log.
"""
import argparse
import logging
import asyncio
import json
import signal
import ssl
import sys
import time
import urllib.parse
import urllib.request
from base64 import b64decode

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

BEARER_ERROR = {"status": "401", "schemes": "Bearer", "scope": "https://mail.example/smtp"}


def parse_xoauth2(blob):
    """(user, token) of "user=U^Aauth=Bearer T^A^A", or None."""
    if not blob.endswith(b"\x01\x01"):
        return None
    parts = blob[:-2].split(b"\x01")
    if len(parts) != 2 or not parts[0].startswith(b"user=") \
            or not parts[1].startswith(b"auth=Bearer "):
        return None
    return parts[0][5:].decode(), parts[1][12:].decode()


def parse_oauthbearer(blob):
    """(user, token) of RFC 7628's "n,a=U,^Ahost=H^Aport=P^Aauth=Bearer T^A^A", or None."""
    if not blob.endswith(b"\x01\x01"):
        return None
    header, _, rest = blob[:-2].partition(b"\x01")
    fields = header.split(b",")
    if len(fields) != 3 or fields[0] != b"n" or not fields[1].startswith(b"a=") or fields[2]:
        return None
    user = fields[1][2:].decode().replace("=2C", ",").replace("=3D", "=")
    pairs = dict(p.split(b"=", 1) for p in rest.split(b"\x01") if b"=" in p)
    if set(pairs) - {b"host", b"port", b"auth"} or not pairs.get(b"auth", b"").startswith(
            b"Bearer "):
        return None
    return user, pairs[b"auth"][7:].decode()


class Log:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8")

    def write(self, **event):
        self.file.write(json.dumps(event) + "\n")
        self.file.flush()


class BearerLogins:
    """XOAUTH2 and OAUTHBEARER against the tokens file or the introspection endpoint."""

    def __init__(self, log, tokens, introspect, introspect_ca):
        self.log = log
        self.tokens = tokens
        self.introspect = introspect
        self.context = ssl.create_default_context(cafile=introspect_ca) if introspect else None

    def live_user(self, token):
        if self.introspect:
            body = urllib.parse.urlencode({"token": token}).encode()
            request = urllib.request.Request(self.introspect, data=body, method="POST")
            with urllib.request.urlopen(request, context=self.context, timeout=10) as reply:
                answer = json.load(reply)
            if not answer.get("active") or answer.get("exp", time.time() + 1) <= time.time():
                return None
            return answer.get("username")
        try:
            with open(self.tokens, encoding="utf-8") as f:
                entry = json.load(f).get(token)
        except (OSError, ValueError):
            return None
        if not entry or entry.get("exp", 0) <= time.time():
            return None
        return entry.get("username")

    async def login(self, server, args, mechanism, parse, dummy):
        blob = await server.challenge_auth("") if len(args) < 2 else b64decode(args[1])
        if not isinstance(blob, bytes):
            return None
        parsed = parse(blob)
        self.log.write(bearer=mechanism, framed=parsed is not None)
        user = None
        if parsed is not None:
            user = await asyncio.get_running_loop().run_in_executor(
                None, self.live_user, parsed[1])
        ok = parsed is not None and user == parsed[0]
        self.log.write(login=ok)
        if ok:
            return AuthResult(success=True, auth_data=parsed[0])
        answer = await server.challenge_auth(json.dumps(BEARER_ERROR))
        self.log.write(failure_answered=answer == dummy)
        return AuthResult(success=False, handled=False,
                          message="535 5.7.8 Username and Password not accepted")

    async def auth_XOAUTH2(self, server, args):
        return await self.login(server, args, "XOAUTH2", parse_xoauth2, b"")

    async def auth_OAUTHBEARER(self, server, args):
        return await self.login(server, args, "OAUTHBEARER", parse_oauthbearer, b"\x01")


class Handler(BearerLogins):
    def __init__(self, log, data_delay, tokens=None, introspect=None, introspect_ca=None):
        super().__init__(log, tokens, introspect, introspect_ca)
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
        self.inject = False

    def connection_made(self, transport):
        if self.transport is None:
            self.implicit_tls = transport.get_extra_info("ssl_object") is not None
        super().connection_made(transport)

    async def smtp_STARTTLS(self, arg):
        if self.refuse_starttls:
            return await self.push("454 4.7.0 TLS not available")
        return await super().smtp_STARTTLS(arg)

    async def push(self, status):
        # starttls-inject: a reply in the clear after "220 Ready", in the same write, as an
        # attacker in the path would add it.
        if self.inject and isinstance(status, str) and status.startswith("220 Ready"):
            self.inject = False
            status += "\r\n250 injected"
        return await super().push(status)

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
                        choices=["plain", "starttls", "starttls-refused", "starttls-inject", "tls",
                                 "auth-in-clear"])
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--mechanisms", default="PLAIN,LOGIN")
    parser.add_argument("--user", default="user")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--password-file",
                        help="read the password from this file (it shows in no command line)")
    parser.add_argument("--data-delay", type=float, default=0.0,
                        help="seconds to wait before accepting a message")
    parser.add_argument("--tokens", help="the JSON file of live access tokens")
    parser.add_argument("--introspect", help="an RFC 7662 token introspection URL")
    parser.add_argument("--introspect-ca", help="the CA file that checks that URL's server")
    args = parser.parse_args()
    log = Log(args.log)
    if args.password_file:
        with open(args.password_file, encoding="utf-8") as f:
            args.password = f.read()

    context = None
    if args.mode in ("starttls", "starttls-refused", "starttls-inject", "tls"):
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    offered = set(args.mechanisms.split(","))
    excluded = [m for m in ("PLAIN", "LOGIN", "XOAUTH2", "OAUTHBEARER") if m not in offered]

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
        if args.mode in ("starttls", "starttls-refused", "starttls-inject"):
            kwargs.update(tls_context=context, require_starttls=True)
        # aiosmtpd sees TLS only when it came by STARTTLS: on the implicit-TLS port every
        # byte is encrypted anyway.
        if args.mode in ("auth-in-clear", "tls"):
            kwargs.update(auth_require_tls=False)
        smtp = CountingSMTP(log, Handler(log, args.data_delay, args.tokens, args.introspect,
                                         args.introspect_ca), **kwargs)
        smtp.refuse_starttls = args.mode == "starttls-refused"
        smtp.inject = args.mode == "starttls-inject"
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
