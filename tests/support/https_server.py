#!/usr/bin/env python3
"""A scripted HTTPS file server on 127.0.0.1 for the download tests.

Usage: https_server.py CERT KEY PORT_FILE SCRIPT_FILE LOG_FILE [PORT]

Listens on PORT (default: any free port) and writes the port to PORT_FILE once it
accepts connections.

SCRIPT_FILE is JSON read on every request: {"body_file": path, "etag": text or
null, "responses": [step, ...]}. The n-th request after the script text last
changed takes step n (the last step repeats). A step may hold:
  "status": send this status with an empty body
  "location": with "status", send this Location header too (a redirect)
  "drop_after": send the head of a full answer, this many body bytes, then close
  "content_range": replace the Content-Range of a 206
  "content_encoding": add this Content-Encoding header
  "extra_bytes": leave out Content-Length and append this many bytes
  "ignore_range": answer 200 with the whole file even to a ranged request
  "ignore_if_range": answer a ranged request with 206 whatever its If-Range says
  "delay_seconds": wait this long before answering (a stalled server)
  "drip_seconds": send the head of a full answer, then its body one byte at a
                  time, this long apart (a server that never stalls long enough
                  for a read timeout yet never gets anywhere)
  "drip_head_seconds": send the head of a full answer one byte at a time, this
                  long apart
  "continue_seconds": send "100 Continue" answers this long apart, without end,
                  until the client leaves
Without a step the server answers like an ordinary file server: 206 for a
Range whose If-Range matches the ETag, otherwise 200 with the whole file.
Every request's headers are appended as one JSON line to LOG_FILE.

PEMBLY_TEST_TLS_VERSION in the environment ("1.1", "1.2", "1.3") makes the
server speak that version of TLS alone, so tests can see which ones a client takes.

A POST (a token endpoint) is answered by the current step alone: "status"
(default 200), "body" (text, default empty), "content_type" (default
application/json) and "delay_seconds" before answering. Its log line also
holds "method", "path" and the request "body".
"""
import http.server
import os
import json
import ssl
import sys
import time
import warnings

cert, key, port_file, script_file, log_file = sys.argv[1:6]
port = int(sys.argv[6]) if len(sys.argv) > 6 else 0
state = {"text": None, "served": 0}


def current_step():
    with open(script_file, encoding="utf-8") as f:
        text = f.read()
    if text != state["text"]:
        state["text"] = text
        state["served"] = 0
    script = json.loads(text)
    steps = script.get("responses") or [{}]
    step = steps[min(state["served"], len(steps) - 1)] or {}
    state["served"] += 1
    return script, step


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(log_file, "a", encoding="utf-8") as log:
            log.write(json.dumps({**{k.lower(): v for k, v in self.headers.items()}, "path": self.path}) + "\n")
        script, step = current_step()
        with open(script["body_file"], "rb") as f:
            body = f.read()
        etag = script.get("etag")
        if step.get("delay_seconds"):
            time.sleep(step["delay_seconds"])

        if "status" in step:
            self.send_response(step["status"])
            if "location" in step:
                self.send_header("Location", step["location"])
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            return

        start = 0
        ranged = self.headers.get("Range")
        if ranged and not step.get("ignore_range"):
            if_range = self.headers.get("If-Range")
            if if_range is None or (etag is not None and if_range == etag) or step.get("ignore_if_range"):
                start = int(ranged.removeprefix("bytes=").split("-")[0])
        if start >= len(body) and start > 0:
            self.send_response(416)
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            return

        part = body[start:]
        if "drip_head_seconds" in step:
            head = (f"HTTP/1.1 200 OK\r\nContent-Length: {len(part)}\r\nConnection: close\r\n\r\n").encode()
            self.send_slowly([head[i:i + 1] for i in range(len(head))], step["drip_head_seconds"])
            self.send_slowly([part], 0)
            return
        if "continue_seconds" in step:
            self.send_slowly(iter(lambda: b"HTTP/1.1 100 Continue\r\n\r\n", None), step["continue_seconds"])
            return
        if "drip_seconds" in step:
            self.drip(part, step["drip_seconds"])
            return
        self.send_response(206 if start > 0 else 200)
        if start > 0:
            self.send_header("Content-Range", step.get("content_range", f"bytes {start}-{len(body) - 1}/{len(body)}"))
        if etag is not None:
            self.send_header("ETag", etag)
        if "content_encoding" in step:
            self.send_header("Content-Encoding", step["content_encoding"])
        if "extra_bytes" in step:
            part = part + b"x" * step["extra_bytes"]
        else:
            self.send_header("Content-Length", str(len(part)))
        self.send_header("Connection", "close")
        self.end_headers()
        if "drop_after" in step:
            part = part[: step["drop_after"]]
        self.wfile.write(part)
        self.wfile.flush()
        self.close_connection = True

    def drip(self, part, seconds):
        self.close_connection = True
        try:
            self.send_response(200)
            self.send_header("Content-Length", str(len(part)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.flush()
            for byte in part:
                time.sleep(seconds)
                self.wfile.write(bytes([byte]))
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def send_slowly(self, pieces, seconds):
        self.close_connection = True
        try:
            for piece in pieces:
                self.wfile.write(piece)
                self.wfile.flush()
                time.sleep(seconds)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace")
        entry = {k.lower(): v for k, v in self.headers.items()}
        entry.update({"method": "POST", "path": self.path, "body": body})
        with open(log_file, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")
        _, step = current_step()
        if step.get("delay_seconds"):
            time.sleep(step["delay_seconds"])
        answer = step.get("body", "").encode("utf-8")
        try:
            self.send_response(step.get("status", 200))
            self.send_header("Content-Type", step.get("content_type", "application/json"))
            self.send_header("Content-Length", str(len(answer)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(answer)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True


server = http.server.HTTPServer(("127.0.0.1", port), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
only_version = os.environ.get("PEMBLY_TEST_TLS_VERSION")
if only_version:
    version = {"1.1": ssl.TLSVersion.TLSv1_1, "1.2": ssl.TLSVersion.TLSv1_2, "1.3": ssl.TLSVersion.TLSv1_3}[only_version]
    # Asking for an old version is the point here, not a mistake to warn about.
    warnings.simplefilter("ignore", DeprecationWarning)
    if version < ssl.TLSVersion.TLSv1_2:
        # The library's default security level refuses the old versions on its own.
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
    context.minimum_version = version
    context.maximum_version = version
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w", encoding="utf-8") as f:
    f.write(str(server.server_address[1]))
os.replace(port_file + ".tmp", port_file)
server.serve_forever()
