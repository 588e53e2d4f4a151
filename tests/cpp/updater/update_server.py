#!/usr/bin/env python3
"""HTTP and HTTPS server for the updater's tests. Usage: update_server.py ROOT CERT KEY.
Prints "PORTS <http> <https>" once both listen. Both ports serve the same routes (the query is
ignored except by /redirect):
  /file/NAME            ROOT/NAME with Content-Length (200)
  /nolength/NAME        ROOT/NAME without Content-Length (the body ends when the connection closes)
  /length/VALUE/NAME    ROOT/NAME with "Content-Length: VALUE" as given, closed after the body
  /status/CODE          that status with a short body
  /redirect?to=URL      302 to URL
  /stall-head           never answers
  /stall-body/NAME      the head with the full length and half of NAME, then nothing
  /drip/RATE/NAME       the head with the full length, then NAME at RATE bytes a second
  /huge                 declares 600 MiB
  /big                  2 MiB of JSON-looking text without a length
  /_requests            JSON list of {path, headers: [[name, value]...]} of every other request
"""
import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

ROOT, CERT, KEY = sys.argv[1:4]
lock = threading.Lock()
requests = []


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def _body(self, status, body, headers=(), length=True):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _file(self, name):
        with open(os.path.join(ROOT, os.path.basename(name)), "rb") as f:
            return f.read()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        if path == "/_requests":
            with lock:
                self._body(200, json.dumps(requests).encode())
            return
        with lock:
            requests.append({"path": self.path, "headers": [[k.lower(), v] for k, v in self.headers.items()]})
        parts = path.strip("/").split("/", 2)
        kind = parts[0]
        try:
            if kind == "file":
                self._body(200, self._file(parts[1]))
            elif kind == "nolength":
                self._body(200, self._file(parts[1]), length=False)
            elif kind == "length":
                self._body(200, self._file(parts[2]), headers=[("Content-Length", urllib.parse.unquote(parts[1]))],
                           length=False)
            elif kind == "status":
                self._body(int(parts[1]), b"status body")
            elif kind == "redirect":
                target = urllib.parse.parse_qs(url.query)["to"][0]
                self._body(302, b"", headers=[("Location", target)])
            elif kind == "stall-head":
                time.sleep(3600)
            elif kind == "stall-body":
                data = self._file(parts[1])
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data[: len(data) // 2])
                self.wfile.flush()
                time.sleep(3600)
            elif kind == "drip":
                rate, data = int(parts[1]), self._file(parts[2])
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.flush()
                step = max(1, rate // 10)
                for at in range(0, len(data), step):
                    self.wfile.write(data[at:at + step])
                    self.wfile.flush()
                    time.sleep(step / rate)
            elif kind == "huge":
                self.send_response(200)
                self.send_header("Content-Length", str(600 * 1024 * 1024))
                self.end_headers()
                self.wfile.write(b"\0" * 1024)
                time.sleep(3600)
            elif kind == "big":
                self.send_response(200)
                self.end_headers()
                self.wfile.write(b"[" + b"0," * (1024 * 1024) + b"0]")
            else:
                self._body(404, b"not found")
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    plain = Server(("127.0.0.1", 0), Handler)
    secure = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(CERT, KEY)
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    for s in (plain, secure):
        threading.Thread(target=s.serve_forever, daemon=True).start()
    print(f"PORTS {plain.server_address[1]} {secure.server_address[1]}", flush=True)
    try:
        sys.stdin.read()  # ends when the test closes our standard input
    finally:
        os._exit(0)


if __name__ == "__main__":
    main()
