#!/usr/bin/env python3
"""A scripted HTTPS API server on 127.0.0.1 for the upload and geocoding tests.

Usage: api_server.py CERT KEY PORT_FILE SCRIPT_FILE LOG_FILE

SCRIPT_FILE is JSON read on every request: {"status": int, "body": text,
"delay": seconds}. Every request is appended to LOG_FILE as one JSON line:
{"method", "target", "headers" (names in lower case), "body_size", "body"
(text, or null when not UTF-8)}.
"""
import http.server
import json
import ssl
import sys
import time

cert, key, port_file, script_file, log_file = sys.argv[1:6]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        try:
            text = body.decode("utf-8")
        except UnicodeDecodeError:
            text = None
        with open(log_file, "a", encoding="utf-8") as log:
            log.write(json.dumps({"method": self.command, "target": self.path,
                                  "headers": {k.lower(): v for k, v in self.headers.items()},
                                  "body_size": len(body), "body": text}) + "\n")
        with open(script_file, encoding="utf-8") as f:
            script = json.load(f)
        if script.get("delay"):
            time.sleep(script["delay"])
        reply = script.get("body", "").encode("utf-8")
        self.send_response(script.get("status", 200))
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    do_GET = answer
    do_POST = answer


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.replace(port_file + ".tmp", port_file)
server.serve_forever()
