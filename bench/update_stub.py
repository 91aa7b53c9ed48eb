#!/usr/bin/env python3
"""The update host as the benchmarks see it: HTTPS on 127.0.0.1, "no update" (204)
to every manifest request, so the program's update checks succeed without the
internet and the next one is a day away, as on a user's machine.

Usage: update_stub.py CERT KEY PORT LOG_FILE

Writes "listening" as the first line of LOG_FILE once it accepts connections, then
one line per request (its path).
"""
import http.server
import ssl
import sys

cert, key, port, log_file = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(log_file, "a", encoding="utf-8") as log:
            log.write(self.path + "\n")
        self.send_response(204)
        self.send_header("Connection", "close")
        self.end_headers()


server = http.server.HTTPServer(("127.0.0.1", port), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(log_file, "w", encoding="utf-8") as log:
    log.write("listening\n")
server.serve_forever()
