#!/usr/bin/python3
"""A stand-in for the system browser, started as `xdg-open URL` (see make_xdg_open below).

It fetches the authorization page over TLS (the test CA through SSL_CERT_FILE), submits its
form as a user who approves, and follows the redirect to the loopback address as a browser
would. STAND_IN_BROWSER_MODE chooses the case:
  approve         as above (the default)
  tamper-state    follows the redirect with another state
  other-port      first tries the code itself with a redirect URI on another port
  wrong-verifier  first tries the code itself with a verifier of its own
  deny            the user denies
  fail            no browser: exits 3 at once
  device          argv[1] is the device page, argv[2] the code: approves it there
STAND_IN_BROWSER_USER is the user name typed in (else the page's login hint);
STAND_IN_BROWSER_LOG, when set, gets one JSON line per step.

    stand_in_browser.py --install FOLDER   writes FOLDER/xdg-open that runs this program
"""
import html.parser
import json
import os
import secrets
import ssl
import sys
import urllib.error
import urllib.parse
import urllib.request


def note(**fields):
    path = os.environ.get("STAND_IN_BROWSER_LOG")
    if path:
        with open(path, "a", encoding="utf-8") as out:
            out.write(json.dumps(fields) + "\n")


class Forms(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.action = None
        self.fields = {}

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "form" and self.action is None:
            self.action = a.get("action")
        if tag == "input" and a.get("name"):
            self.fields[a["name"]] = a.get("value", "")


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def opener():
    return urllib.request.build_opener(NoRedirect(),
                                       urllib.request.HTTPSHandler(
                                           context=ssl.create_default_context()))


def fetch(url, data=None):
    try:
        with opener().open(url, data=data, timeout=20) as reply:
            return reply.status, dict(reply.headers), reply.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as error:
        return error.code, dict(error.headers), error.read().decode("utf-8", "replace")


def try_code_itself(auth_url, code, redirect_uri, verifier):
    """An interceptor's exchange of the code at the token endpoint."""
    parts = urllib.parse.urlsplit(auth_url)
    token_url = "%s://%s/token" % (parts.scheme, parts.netloc)
    client_id = urllib.parse.parse_qs(parts.query)["client_id"][0]
    body = urllib.parse.urlencode({"grant_type": "authorization_code", "code": code,
                                   "redirect_uri": redirect_uri, "code_verifier": verifier,
                                   "client_id": client_id}).encode()
    status, _, text = fetch(token_url, body)
    note(step="intercepted_exchange", status=status, answer=json.loads(text).get("error", ""))


def approve_device(page, code):
    user = os.environ.get("STAND_IN_BROWSER_USER", "device-user@example.com")
    status, _, text = fetch(page)
    body = urllib.parse.urlencode({"user_code": code, "username": user,
                                   "approve": "yes"}).encode()
    status, _, text = fetch(page, body)
    note(step="device", status=status)
    return 0 if status == 200 else 1


def main():
    if sys.argv[1] == "--install":
        path = os.path.join(sys.argv[2], "xdg-open")
        with open(path, "w") as out:
            out.write('#!/bin/sh\nexec /usr/bin/python3 "%s" "$@"\n' % os.path.abspath(__file__))
        os.chmod(path, 0o755)
        return 0
    mode = os.environ.get("STAND_IN_BROWSER_MODE", "approve")
    if mode == "fail":
        note(step="no_browser")
        return 3
    if mode == "device":
        return approve_device(sys.argv[1], sys.argv[2])
    url = sys.argv[1]
    status, _, text = fetch(url)
    note(step="authorize_page", status=status)
    if status != 200:
        return 1
    form = Forms()
    form.feed(text)
    user = os.environ.get("STAND_IN_BROWSER_USER") or form.fields.get("username", "")
    fields = dict(form.fields, username=user, approve="no" if mode == "deny" else "yes")
    action = urllib.parse.urljoin(url, form.action)
    status, headers, _ = fetch(action, urllib.parse.urlencode(fields).encode())
    location = headers.get("Location", "")
    note(step="approved", status=status)
    if status != 302 or not location:
        return 1
    redirect = urllib.parse.urlsplit(location)
    query = urllib.parse.parse_qs(redirect.query)
    redirect_uri = urllib.parse.urlunsplit((redirect.scheme, redirect.netloc, redirect.path,
                                            "", ""))
    if mode == "tamper-state":
        query["state"] = [secrets.token_urlsafe(24)]
        location = urllib.parse.urlunsplit(
            (redirect.scheme, redirect.netloc, redirect.path,
             urllib.parse.urlencode({k: v[0] for k, v in query.items()}), ""))
    elif mode == "other-port":
        other = "http://127.0.0.1:%d/" % (redirect.port % 60000 + 1024)
        try_code_itself(url, query["code"][0], other,
                        urllib.parse.parse_qs(urllib.parse.urlsplit(url).query)
                        ["code_challenge"][0])
    elif mode == "wrong-verifier":
        try_code_itself(url, query["code"][0], redirect_uri, secrets.token_urlsafe(32))
    status, _, text = fetch(location)
    note(step="redirect", status=status)
    return 0


if __name__ == "__main__":
    sys.exit(main())
