#!/usr/bin/python3
"""An RFC 7662 token introspection endpoint over TLS, for the bearer login tests.

    introspect_stub.py CERT KEY TOKEN USER

POST with token=<t> (form-encoded) answers {"active": true, "username": USER, "exp": ...}
for TOKEN and {"active": false} for any other. Listens on 127.0.0.1, prints "PORT <n>",
and ends when its standard input closes or on SIGTERM.
"""
import http.server
import json
import ssl
import sys
import threading
import time
import urllib.parse


def main():
    cert, key, token, user = sys.argv[1:5]

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            form = urllib.parse.parse_qs(self.rfile.read(length).decode())
            live = form.get("token", [""])[0] == token
            answer = {"active": True, "username": user, "exp": int(time.time()) + 3600} \
                if live else {"active": False}
            body = json.dumps(answer).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.buffer.read()
    server.shutdown()


main()
