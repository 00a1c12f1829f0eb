#!/usr/bin/python3
"""A site behind a login, for the browser-cookie tests (Python standard
library only). Three listeners on loopback:

  A     http://127.0.0.2:<a>     /login sets "persist" (Max-Age), "sess"
                                 (no expiry: a session cookie) and "hidden"
                                 (HttpOnly), then redirects to S's /login
  S     https://127.0.0.2:<s>    /login sets "safe" (Secure), then redirects
                                 to B's /login
  B     http://127.0.0.3:<b>     /login sets "other", then answers 200

Any other path is a file under --root, answered only when the request
carries every cookie its listener set (with the values set), else 403.
Every request is appended to --requests as a JSON line: listener, target,
status and the Cookie header as sent.

Usage: login_site.py --root DIR --requests FILE --cert PEM --key PEM
                     --values JSON
prints "<a> <s> <b>" (the three ports) as its first line and runs until its
standard input ends.
"""

import argparse
import http.server
import json
import os
import ssl
import sys
import threading

LISTENERS = {"A": ("127.0.0.2", False), "S": ("127.0.0.2", True), "B": ("127.0.0.3", False)}
COOKIES = {"A": ["persist", "sess", "hidden"], "S": ["safe"], "B": ["other"]}
ATTRIBUTES = {"persist": "; Max-Age=86400", "sess": "", "hidden": "; HttpOnly",
              "safe": "; Secure", "other": ""}


def parse_cookies(header):
    cookies = {}
    for pair in (header or "").split(";"):
        name, _, value = pair.strip().partition("=")
        if name:
            cookies[name] = value
    return cookies


def make_handler(listener, state):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def record(self, status):
            line = json.dumps({"listener": listener, "target": self.path, "status": status,
                               "cookie": self.headers.get("Cookie")})
            with state["lock"], open(state["requests"], "a", encoding="utf-8") as out:
                out.write(line + "\n")

        def answer(self, status, body=b"", headers=()):
            self.record(status)
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            if self.path == "/login":
                headers = [("Set-Cookie", f"{name}={state['values'][name]}; Path=/"
                            f"{ATTRIBUTES[name]}") for name in COOKIES[listener]]
                following = {"A": "S", "S": "B"}.get(listener)
                if following:
                    headers.append(("Location", state["base"][following] + "/login"))
                    return self.answer(302, b"", headers)
                headers.append(("Content-Type", "text/html"))
                return self.answer(200, b"<html><body>logged in</body></html>", headers)
            sent = parse_cookies(self.headers.get("Cookie"))
            if any(sent.get(name) != state["values"][name] for name in COOKIES[listener]):
                return self.answer(403, b"forbidden")
            path = os.path.realpath(os.path.join(state["root"], self.path.lstrip("/")))
            if not path.startswith(state["root"] + os.sep) or not os.path.isfile(path):
                return self.answer(404, b"not found")
            with open(path, "rb") as f:
                self.answer(200, f.read(), [("Content-Type", "image/png")])
    return Handler


def main():
    parser = argparse.ArgumentParser()
    for option in ("--root", "--requests", "--cert", "--key", "--values"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    state = {"root": os.path.realpath(args.root), "requests": args.requests,
             "values": json.loads(args.values), "lock": threading.Lock(), "base": {}}
    servers = {}
    for listener, (host, secure) in LISTENERS.items():
        server = http.server.ThreadingHTTPServer((host, 0), make_handler(listener, state))
        server.daemon_threads = True
        if secure:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(args.cert, args.key)
            server.socket = context.wrap_socket(server.socket, server_side=True)
        servers[listener] = server
        scheme = "https" if secure else "http"
        state["base"][listener] = f"{scheme}://{host}:{server.server_address[1]}"
    for server in servers.values():
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(" ".join(str(servers[name].server_address[1]) for name in "ASB"), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
