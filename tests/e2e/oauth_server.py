#!/usr/bin/python3
"""An OAuth 2.0 authorization server on 127.0.0.1 over TLS, for the sign-in tests.

    oauth_server.py --cert PEM --key KEY --log FILE [--client-id ID] [--client-secret S]
                    [--access-life SECONDS]

Prints "PORT <n>" once it listens. Endpoints:
  GET  /authorize    the sign-in page (a form); POST /authorize approves or denies it and
                     redirects to the client's loopback redirect URI with code and state
  POST /token        authorization_code (PKCE S256 and the redirect URI checked; a code
                     is spent by its first use, right or wrong), refresh_token (rotated),
                     urn:ietf:params:oauth:grant-type:device_code
  POST /device       device authorization (RFC 8628); GET/POST /device is its page
  POST /revoke       revocation (RFC 7009)
  POST /introspect   introspection (RFC 7662): {"active": ..., "username": ...}
  POST /control/revoke-refresh, /control/expire-access, /control/access-life (seconds=N)
                     the tests' handles
Every decision goes to FILE as one JSON line; tokens themselves are never written.
"""
import argparse
import base64
import hashlib
import html
import json
import secrets
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class State:
    def __init__(self, args):
        self.lock = threading.Lock()
        self.args = args
        self.access_life = args.access_life
        self.requests = {}   # authorization request id -> its parameters
        self.codes = {}      # code -> grant (spent codes stay, marked)
        self.access = {}     # access token -> {"username", "exp", "client_id", "scope"}
        self.refresh = {}    # refresh token -> {"username", "client_id", "scope", "live"}
        self.devices = {}    # device_code -> {"user_code", "status", "username", "exp"}
        self.log = open(args.log, "a", encoding="utf-8", buffering=1)

    def event(self, **fields):
        self.log.write(json.dumps(fields) + "\n")

    def issue(self, username, client_id, scope):
        access = secrets.token_urlsafe(32)
        refresh = secrets.token_urlsafe(32)
        self.access[access] = {"username": username, "exp": time.time() + self.access_life,
                               "client_id": client_id, "scope": scope}
        self.refresh[refresh] = {"username": username, "client_id": client_id,
                                 "scope": scope, "live": True}
        return {"access_token": access, "token_type": "Bearer",
                "expires_in": self.access_life, "refresh_token": refresh, "scope": scope}


def loopback_redirect(uri):
    parts = urllib.parse.urlsplit(uri)
    return (parts.scheme == "http" and parts.hostname == "127.0.0.1" and parts.port
            and not parts.query and not parts.fragment)


def s256(verifier):
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


class Handler(BaseHTTPRequestHandler):
    server_version = "QuilletTestOAuth/1"

    def log_message(self, *args):
        pass

    @property
    def state(self):
        return self.server.state

    def form(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("ascii", "replace")
        return {k: v[0] for k, v in urllib.parse.parse_qs(body, keep_blank_values=True).items()}

    def send(self, status, body, content_type="application/json", headers=()):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def json(self, status, obj):
        self.send(status, json.dumps(obj))

    def oauth_error(self, error, reason, status=400):
        self.state.event(event="refused", path=self.path.split("?")[0], reason=reason)
        self.json(status, {"error": error, "error_description": reason})

    def page(self, status, text, form=""):
        self.send(status, "<!DOCTYPE html><html><body><p>%s</p>%s</body></html>"
                  % (html.escape(text), form), "text/html; charset=utf-8")

    def client_ok(self, f):
        args = self.state.args
        if f.get("client_id") != args.client_id:
            return False
        return not args.client_secret or f.get("client_secret") == args.client_secret

    # --- GET -------------------------------------------------------------------------
    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        q = {k: v[0] for k, v in urllib.parse.parse_qs(url.query).items()}
        if url.path == "/authorize":
            return self.authorize_page(q)
        if url.path == "/device":
            return self.page(200, "Enter the code", self.device_form(q.get("user_code", "")))
        self.page(404, "not found")

    def authorize_page(self, q):
        st = self.state
        problems = []
        if q.get("response_type") != "code":
            problems.append("response_type")
        if q.get("client_id") != st.args.client_id:
            problems.append("client_id")
        if not loopback_redirect(q.get("redirect_uri", "")):
            problems.append("redirect_uri")
        if q.get("code_challenge_method") != "S256" or len(q.get("code_challenge", "")) != 43:
            problems.append("code_challenge")
        if not q.get("state"):
            problems.append("state")
        if problems:
            st.event(event="authorize_refused", reasons=problems)
            return self.page(400, "invalid request: " + " ".join(problems))
        rid = secrets.token_urlsafe(16)
        with st.lock:
            st.requests[rid] = q
        st.event(event="authorize_page", scope=q.get("scope", ""))
        form = ('<form method="post" action="/authorize">'
                '<input type="hidden" name="request" value="%s">'
                '<input name="username" value="%s">'
                '<button name="approve" value="yes">Approve</button>'
                '<button name="approve" value="no">Deny</button></form>'
                % (rid, html.escape(q.get("login_hint", ""), quote=True)))
        self.page(200, "Sign in to Quillet test", form)

    def device_form(self, code):
        return ('<form method="post" action="/device">'
                '<input name="user_code" value="%s"><input name="username" value="">'
                '<button name="approve" value="yes">Approve</button></form>'
                % html.escape(code, quote=True))

    # --- POST ------------------------------------------------------------------------
    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        f = self.form()
        handlers = {
            "/authorize": self.authorize_post, "/token": self.token, "/device": self.device,
            "/revoke": self.revoke, "/introspect": self.introspect,
            "/control/revoke-refresh": self.control_revoke,
            "/control/expire-access": self.control_expire,
            "/control/access-life": self.control_life,
        }
        handler = handlers.get(path)
        if handler is None:
            return self.page(404, "not found")
        with self.state.lock:
            handler(f)

    def authorize_post(self, f):
        st = self.state
        q = st.requests.pop(f.get("request", ""), None)
        if q is None:
            return self.page(400, "unknown request")
        params = {"state": q["state"]}
        if f.get("approve") == "yes" and f.get("username"):
            code = secrets.token_urlsafe(24)
            st.codes[code] = {"client_id": q["client_id"], "redirect_uri": q["redirect_uri"],
                              "challenge": q["code_challenge"], "scope": q.get("scope", ""),
                              "username": f["username"], "exp": time.time() + 120,
                              "spent": False}
            params["code"] = code
            st.event(event="approved", username=f["username"])
        else:
            params["error"] = "access_denied"
            st.event(event="denied")
        location = q["redirect_uri"] + "?" + urllib.parse.urlencode(params)
        self.send(302, "", "text/plain", [("Location", location)])

    def token(self, f):
        st = self.state
        if not self.client_ok(f):
            return self.oauth_error("invalid_client", "client", 401)
        grant = f.get("grant_type")
        if grant == "authorization_code":
            c = st.codes.get(f.get("code", ""))
            if c is None:
                return self.oauth_error("invalid_grant", "unknown_code")
            if c["spent"]:
                return self.oauth_error("invalid_grant", "code_spent")
            c["spent"] = True
            if c["exp"] < time.time():
                return self.oauth_error("invalid_grant", "code_expired")
            if f.get("redirect_uri") != c["redirect_uri"]:
                return self.oauth_error("invalid_grant", "redirect_uri")
            if s256(f.get("code_verifier", "")) != c["challenge"]:
                return self.oauth_error("invalid_grant", "pkce")
            st.event(event="token", grant="authorization_code", username=c["username"])
            return self.json(200, st.issue(c["username"], c["client_id"], c["scope"]))
        if grant == "refresh_token":
            r = st.refresh.get(f.get("refresh_token", ""))
            if r is None or not r["live"] or r["client_id"] != f.get("client_id"):
                return self.oauth_error("invalid_grant", "refresh_token")
            r["live"] = False  # rotated: the new one replaces it
            st.event(event="token", grant="refresh_token", username=r["username"])
            return self.json(200, st.issue(r["username"], r["client_id"], r["scope"]))
        if grant == "urn:ietf:params:oauth:grant-type:device_code":
            d = st.devices.get(f.get("device_code", ""))
            if d is None:
                return self.oauth_error("invalid_grant", "device_code")
            if d["exp"] < time.time():
                return self.oauth_error("expired_token", "device_expired")
            if d["status"] == "pending":
                st.event(event="pending")
                return self.json(400, {"error": "authorization_pending"})
            if d["status"] != "approved":
                return self.oauth_error("invalid_grant", "device_" + d["status"])
            d["status"] = "used"
            st.event(event="token", grant="device_code", username=d["username"])
            return self.json(200, st.issue(d["username"], f["client_id"], d["scope"]))
        return self.oauth_error("unsupported_grant_type", "grant_type")

    def device(self, f):
        st = self.state
        if "user_code" in f:  # the page's form
            for d in st.devices.values():
                if d["user_code"] == f["user_code"] and d["status"] == "pending":
                    if f.get("approve") == "yes" and f.get("username"):
                        d["status"], d["username"] = "approved", f["username"]
                        st.event(event="device_approved", username=f["username"])
                        return self.page(200, "Approved")
            return self.page(400, "unknown code")
        if not self.client_ok(f):
            return self.oauth_error("invalid_client", "client", 401)
        device_code = secrets.token_urlsafe(24)
        user_code = "%04d-%04d" % (secrets.randbelow(10000), secrets.randbelow(10000))
        st.devices[device_code] = {"user_code": user_code, "status": "pending",
                                   "username": "", "exp": time.time() + 600,
                                   "scope": f.get("scope", "")}
        base = "https://127.0.0.1:%d/device" % self.server.server_address[1]
        st.event(event="device_code")
        self.json(200, {"device_code": device_code, "user_code": user_code,
                        "verification_uri": base,
                        "verification_uri_complete": base + "?user_code=" + user_code,
                        "expires_in": 600, "interval": 1})

    def revoke(self, f):
        st = self.state
        token = f.get("token", "")
        if token in st.refresh:
            st.refresh[token]["live"] = False
        st.access.pop(token, None)
        st.event(event="revoked")
        self.json(200, {})

    def introspect(self, f):
        st = self.state
        a = st.access.get(f.get("token", ""))
        if a is None or a["exp"] < time.time():
            st.event(event="introspect", active=False)
            return self.json(200, {"active": False})
        st.event(event="introspect", active=True, username=a["username"])
        self.json(200, {"active": True, "username": a["username"], "scope": a["scope"],
                        "client_id": a["client_id"], "exp": int(a["exp"]),
                        "token_type": "Bearer"})

    def control_revoke(self, f):
        for r in self.state.refresh.values():
            r["live"] = False
        self.state.event(event="control", what="revoke-refresh")
        self.json(200, {})

    def control_expire(self, f):
        for a in self.state.access.values():
            a["exp"] = 0
        self.state.event(event="control", what="expire-access")
        self.json(200, {})

    def control_life(self, f):
        self.state.access_life = int(f.get("seconds", "3600"))
        self.state.event(event="control", what="access-life", seconds=self.state.access_life)
        self.json(200, {})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--client-id", default="quillet-test")
    parser.add_argument("--client-secret", default="")
    parser.add_argument("--access-life", type=int, default=3600)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.state = State(args)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    # Ends with its standard input (the test's pipe) or SIGTERM.
    threading.Thread(target=lambda: (sys.stdin.read(), server.shutdown()), daemon=True).start()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
