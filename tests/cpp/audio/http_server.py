#!/usr/bin/env python3
"""HTTP server for the audio engine's tests: serves the fixture folder with Range support, plus
fault modes. Prints its port on the first line of standard output. Routes (the query string is
ignored, so signed-looking URLs work):
  /f/NAME            the file (Range: bytes=N- and N-M answered with 206)
  /nolength/NAME     the file without Content-Length (body ends when the connection closes)
  /redirect/NAME     302 to /f/NAME
  /loop/N            302 to /loop/N+1, forever
  /status/CODE       that status with a short body
  /status206/NAME    the whole file, but with status 206
  /stall-head/ANY    reads the request and never answers
  /stall-body/NAME   sends the head and the first 16 KiB of NAME, then stalls
  /truncated/NAME    declares the full length, sends half, closes
  /endless/NAME      no length; the file again and again, forever (paced at 64 KiB/s)
  /trickle/NAME      the file at 4 KiB/s (1 KiB every 0.25 s)
  /gap/NAME          the first 20 KiB of the file (1.3 s of audio), nothing for 4 s, then the rest at once
  /huge              declares 60,000,000 bytes
  /huge-nolength     sends zeros without a length until the client gives up
  /empty             200 with no body
  /slow/NAME         as /f/NAME, after a delay of 1.5 s before the head
  /held/NAME         as /f/NAME, once /_release was asked for (until then the request waits)
  /_release          lets every held request, and every later one, go on
  /_stats            JSON: {"gets": {path: count}, "ranges": {path: [Range header values]}}
"""
import http.server
import json
import os
import socketserver
import sys
import threading
import time

ROOT = sys.argv[1]
stats_lock = threading.Lock()
gets = {}
ranges = {}
released = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def _file(self, name):
        name = os.path.basename(name)
        with open(os.path.join(ROOT, name), "rb") as f:
            return f.read()

    def _send(self, status, body, length=True, headers=()):
        self.send_response(status)
        self.send_header("Content-Type", "audio/mpeg")
        if length:
            self.send_header("Content-Length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        with stats_lock:
            gets[path] = gets.get(path, 0) + 1
            if self.headers.get("Range"):
                ranges.setdefault(path, []).append(self.headers.get("Range"))
        parts = path.strip("/").split("/", 1)
        kind, arg = parts[0], (parts[1] if len(parts) > 1 else "")
        if kind == "slow":
            time.sleep(1.5)
            kind = "f"
        elif kind == "held":
            released.wait(120)
            kind = "f"
        try:
            if kind == "_release":
                released.set()
                self._send(200, b"released")
            elif kind == "_stats":
                with stats_lock:
                    body = json.dumps({"gets": gets, "ranges": ranges}).encode()
                self._send(200, body)
            elif kind == "f":
                data = self._file(arg)
                rng = self.headers.get("Range")
                if rng and rng.startswith("bytes="):
                    start_s, _, end_s = rng[6:].partition("-")
                    start = int(start_s)
                    end = int(end_s) if end_s else len(data) - 1
                    body = data[start:end + 1]
                    self._send(206, body, headers=[("Content-Range", "bytes %d-%d/%d" % (start, start + len(body) - 1, len(data)))])
                else:
                    self._send(200, data)
            elif kind == "nolength":
                self._send(200, self._file(arg), length=False)
            elif kind == "redirect":
                self.send_response(302)
                self.send_header("Location", "/f/" + arg)
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif kind == "loop":
                self.send_response(302)
                self.send_header("Location", "/loop/%d" % (int(arg or "0") + 1))
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif kind == "status":
                self._send(int(arg), b"status body")
            elif kind == "status206":
                self._send(206, self._file(arg))
            elif kind == "stall-head":
                self._stall()
            elif kind == "stall-body":
                data = self._file(arg)
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data[:16384])
                self.wfile.flush()
                self._stall()
            elif kind == "truncated":
                data = self._file(arg)
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data[: len(data) // 2])
            elif kind == "endless":
                data = self._file(arg)
                self.send_response(200)
                self.send_header("Content-Type", "audio/mpeg")
                self.end_headers()
                while True:
                    for i in range(0, len(data), 8192):
                        self.wfile.write(data[i:i + 8192])
                        self.wfile.flush()
                        time.sleep(8192 / 65536)
            elif kind == "trickle":
                data = self._file(arg)
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                for i in range(0, len(data), 1024):
                    self.wfile.write(data[i:i + 1024])
                    self.wfile.flush()
                    time.sleep(0.25)
            elif kind == "gap":
                data = self._file(arg)
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data[:20480])
                self.wfile.flush()
                time.sleep(4.0)
                self.wfile.write(data[20480:])
            elif kind == "huge":
                self.send_response(200)
                self.send_header("Content-Length", "60000000")
                self.end_headers()
                self.wfile.write(b"\0" * 65536)
                self._stall()
            elif kind == "huge-nolength":
                self.send_response(200)
                self.end_headers()
                chunk = b"\0" * 65536
                while True:
                    self.wfile.write(chunk)
            elif kind == "empty":
                self._send(200, b"")
            else:
                self._send(404, b"no such route")
        except (BrokenPipeError, ConnectionResetError, FileNotFoundError):
            pass

    def _stall(self):
        # Holds the connection until the client closes it (or 120 s pass).
        self.connection.settimeout(0.2)
        end = time.time() + 120
        while time.time() < end:
            try:
                if self.connection.recv(1024) == b"":
                    return
            except OSError:
                continue


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
server.serve_forever()
