#!/usr/bin/python3
"""A small HTTP/1.1 test server on 127.0.0.1 (Python standard library only).

Usage:
  python3 http_server.py --root DIR [--script FILE] [--requests FILE] [--headers FILE]
                        [--exit-on-stdin-eof] [--delay SECONDS] [--delay-max SECONDS]

The server binds 127.0.0.1 on a free port and prints that port, alone, as the
first line of its standard output. It runs until it is killed (SIGTERM), or,
with --exit-on-stdin-eof, until its standard input reaches end of file (so a
test that dies never leaves it behind). Connections are kept alive; each one
is served by its own thread. --delay waits SECONDS before each answer (a
server some way off); --delay-max adds a random time between 0 and SECONDS
(answers coming back out of order).

Serving files: GET /a/b.jpg answers 200 with the bytes of DIR/a/b.jpg (the
percent-decoded path, query ignored), or 404 when there is no such file.
Paths that would leave DIR answer 404.

Script: FILE is a JSON object, read again on every request, so a test may
change it while the server runs. Its keys are request paths exactly as sent
(still percent-encoded, without the query); its values describe a special
answer, with these optional members:
  "statuses": [503, 200]  the n-th request to this path gets the n-th status;
                          the last one repeats. Default [200].
  "file": "x/y.jpg"       body of a 2xx answer: this file under DIR
                          (default: the file the path names).
  "body": "text"          body of a 2xx answer as UTF-8 text ("" = empty body).
  "redirect": "LOCATION"  answer 302 with this Location (a path or any URL,
                          file: addresses included); "redirect_status" changes 302.
  "stall": 3.0            wait this many seconds before answering at all.
  "until": "/tmp/x/go"    wait until this file exists (at most 60 s) before
                          answering: the test decides when the answer comes.
  "trickle": {"chunk": 1000, "interval": 0.2}
                          send the body in pieces of `chunk` bytes with a pause
                          of `interval` seconds after each.
  "garbage": "text"       send this text raw instead of an HTTP answer, then close.
  "content_type": "text/html"  Content-Type of a 2xx answer (default
                          application/octet-stream; null sends none).
  "headers": {"Retry-After": "1"}  extra response headers, on every answer
                          (redirects too); a list of values sends one line each.
  "gzip": true            compress the 2xx body and say so (Content-Encoding),
                          whatever the request asked for.
  "length": 123           claim this Content-Length, send the body, then close.
  "endless": "zeros"      a 2xx body of zero bytes that never ends (no length;
                          "gzip-zeros" sends it as an endless gzip stream).
Non-2xx statuses carry a short text body.

Requests: every request target (path and query, as sent) is appended as one
line to --requests FILE before it is answered (and, with --headers FILE, a
JSON line {"target": ..., "headers": {name: value}, "lines": [[name, value], ...]}
to that file, "lines" holding every header line as sent, repeated names too), and GET /__requests returns
the list as a JSON array. GET /__reset empties the list and the per-path
status counters. Neither of the two is recorded.
"""

import argparse
import json
import os
import random
import sys
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class State:
    def __init__(self, root, script, requests, headers=None):
        self.root = os.path.realpath(root)
        self.script_path = script
        self.requests_path = requests
        self.headers_path = headers
        self.lock = threading.Lock()
        self.requests = []
        self.counters = {}

    def script(self):
        if not self.script_path or not os.path.exists(self.script_path):
            return {}
        with open(self.script_path, encoding="utf-8") as f:
            text = f.read()
        return json.loads(text) if text.strip() else {}

    def record(self, target, headers):
        with self.lock:
            self.requests.append(target)
            if self.requests_path:
                with open(self.requests_path, "a", encoding="utf-8") as f:
                    f.write(target + "\n")
            if self.headers_path:
                with open(self.headers_path, "a", encoding="utf-8") as f:
                    line = {"target": target, "headers": dict(headers.items()),
                            "lines": [[name, value] for name, value in headers.items()]}
                    f.write(json.dumps(line) + "\n")

    def next_count(self, path):
        with self.lock:
            n = self.counters.get(path, 0)
            self.counters[path] = n + 1
            return n

    def reset(self):
        with self.lock:
            self.requests.clear()
            self.counters.clear()
            if self.requests_path:
                open(self.requests_path, "w").close()
            if self.headers_path:
                open(self.headers_path, "w").close()

    def file_bytes(self, relative):
        path = os.path.realpath(os.path.join(self.root, relative.lstrip("/")))
        if os.path.commonpath([path, self.root]) != self.root or not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TestHTTP/1.0"
    disable_nagle_algorithm = True

    def log_message(self, format, *args):
        pass

    def send_body(self, status, body, content_type="application/octet-stream", trickle=None,
                  extra_headers=None, length=None):
        self.send_response(status)
        if content_type is not None:
            self.send_header("Content-Type", content_type)
        self.send_extra_headers(extra_headers)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        if length is not None:
            self.close_connection = True
        if trickle:
            chunk = max(1, int(trickle.get("chunk", 1000)))
            for i in range(0, len(body), chunk):
                self.wfile.write(body[i:i + chunk])
                self.wfile.flush()
                time.sleep(float(trickle.get("interval", 0.1)))
        else:
            self.wfile.write(body)

    def send_extra_headers(self, extra_headers):
        for name, values in (extra_headers or {}).items():
            for value in values if isinstance(values, list) else [values]:
                self.send_header(name, value)

    def do_GET(self):
        state = self.server.state
        path, _, _query = self.path.partition("?")
        if path == "/__requests":
            body = json.dumps(state.requests).encode()
            return self.send_body(200, body, "application/json")
        if path == "/__reset":
            state.reset()
            return self.send_body(200, b"ok", "text/plain")
        state.record(self.path, self.headers)
        if self.server.delay + self.server.delay_max > 0:
            time.sleep(self.server.delay + random.uniform(0, self.server.delay_max))
        entry = state.script().get(path, {})
        extra = entry.get("headers", {})

        if "stall" in entry:
            time.sleep(float(entry["stall"]))
        if "until" in entry:
            deadline = time.monotonic() + 60
            while not os.path.exists(entry["until"]) and time.monotonic() < deadline:
                time.sleep(0.02)
        if "garbage" in entry:
            self.wfile.write(entry["garbage"].encode())
            self.wfile.flush()
            self.close_connection = True
            return
        if "redirect" in entry:
            self.send_response(int(entry.get("redirect_status", 302)))
            self.send_header("Location", entry["redirect"])
            self.send_extra_headers(extra)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return

        statuses = entry.get("statuses", [200])
        n = state.next_count(path)
        status = int(statuses[min(n, len(statuses) - 1)])
        if not 200 <= status <= 299:
            return self.send_body(status, ("status %d\n" % status).encode(), "text/plain",
                                  extra_headers=extra)
        if "endless" in entry:
            return self.send_endless(status, entry["endless"] == "gzip-zeros", extra)
        if "body" in entry:
            body = entry["body"].encode()
        else:
            body = state.file_bytes(entry.get("file", urllib.parse.unquote(path)))
            if body is None:
                return self.send_body(404, b"not found\n", "text/plain")
        if entry.get("gzip"):
            body = gzip_bytes(body)
            extra = dict(extra, **{"Content-Encoding": "gzip"})
        self.send_body(status, body, entry.get("content_type", "application/octet-stream"),
                       entry.get("trickle"), extra, entry.get("length"))

    def send_endless(self, status, gzipped, extra_headers):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        if gzipped:
            self.send_header("Content-Encoding", "gzip")
        self.send_extra_headers(extra_headers)
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if gzipped:
            head, piece = endless_gzip_parts()
            self.wfile.write(head)
        else:
            piece = bytes(1 << 20)
        try:
            while True:
                self.wfile.write(piece)
        except OSError:
            pass  # the client hung up


def gzip_bytes(data):
    compressor = zlib.compressobj(6, zlib.DEFLATED, 31)
    return compressor.compress(data) + compressor.flush()


def endless_gzip_parts():
    """The start of a gzip stream, and a piece that unpacks to 1 MiB of zeros
    and may follow it any number of times: each piece ends with a full flush,
    which resets the compressor, so every piece after the first is the same."""
    compressor = zlib.compressobj(9, zlib.DEFLATED, 31)
    zeros = bytes(1 << 20)
    pieces = [compressor.compress(zeros) + compressor.flush(zlib.Z_FULL_FLUSH) for _ in range(3)]
    assert pieces[1] == pieces[2]
    return pieces[0], pieces[1]


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that hang up early (time-out tests) are expected


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--script")
    parser.add_argument("--requests")
    parser.add_argument("--headers")
    parser.add_argument("--exit-on-stdin-eof", action="store_true")
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--delay-max", type=float, default=0.0)
    args = parser.parse_args()

    server = Server(("127.0.0.1", 0), Handler)
    server.state = State(args.root, args.script, args.requests, args.headers)
    server.delay = args.delay
    server.delay_max = args.delay_max
    print(server.server_address[1], flush=True)

    if args.exit_on_stdin_eof:
        def watch_stdin():
            sys.stdin.buffer.read()
            os._exit(0)
        threading.Thread(target=watch_stdin, daemon=True).start()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
