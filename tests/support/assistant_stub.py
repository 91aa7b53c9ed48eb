#!/usr/bin/env python3
"""A stand-in for the service's assistant API (docs/assistant-api.md) on 127.0.0.1,
which also takes the pages' usage records (docs/usage-api.md).

Usage: assistant_stub.py CERT KEY PORT_FILE LOG_FILE TOKEN [--usage-hangs HELD_FILE]
       assistant_stub.py --plain PORT PORT_FILE LOG_FILE TOKEN [--usage-hangs HELD_FILE]

It listens for plain HTTP on 127.0.0.1 and is meant to be the pages' proxy: a CONNECT
to any host opens a TLS tunnel (CERT, KEY) in which the API is served, so the pages
keep the service address their build names. With --plain it serves the API itself,
over plain HTTP on PORT, for a program built with its service at
http://127.0.0.1:PORT (the benchmarks' program). Requests must carry "Bearer TOKEN".
Every API request is appended to LOG_FILE as a JSON line: {"method", "path",
"authorization", "body"}.

With --usage-hangs, a batch of usage records is taken in and never answered: the
connection is held until the program drops it, and HELD_FILE says how many are held now
and at most so far: {"held": N, "most": M}.

A turn streams its answer in pieces, offers a link, a file and a report, asks for the
location, and waits (up to 60 s) for it before it ends; the answer then joins the
conversation, which lives as long as the stub. A message of its own form asks for
another answer, which joins no conversation:
  "long answer word N"    one unbroken word of N characters, in one event;
  "long answer lines N"   N characters of words and line ends, in events of 1 MiB;
  "long answer deltas N"  N characters of words in events of 1 KiB;
  "quick answer"          the usual answer with its link, file and report, at once and
                          without asking for the location.
"""
import http.server
import json
import os
import re
import select
import ssl
import sys
import threading
import time

plain = sys.argv[1] == "--plain"
if plain:
    port, port_file, log_file, token = int(sys.argv[2]), *sys.argv[3:6]
else:
    port = 0
    cert, key, port_file, log_file, token = sys.argv[1:6]
held_file = sys.argv[7] if sys.argv[6:7] == ["--usage-hangs"] else None

lock = threading.Lock()
conversation = []
locations = {}
location_arrived = threading.Condition(lock)
turn_counter = [0]

REPORT_HTML = ("<!doctype html><html><body><h1>Your week</h1>"
               "<p id=\"report-body\">You took 12 breaks this week.</p></body></html>")


def log(entry):
    with open(log_file, "a", encoding="utf-8") as out:
        out.write(json.dumps(entry) + "\n")


usage_held = {"held": 0, "most": 0}


def count_held(change):
    with lock:
        usage_held["held"] += change
        usage_held["most"] = max(usage_held["most"], usage_held["held"])
        with open(held_file + ".tmp", "w", encoding="utf-8") as out:
            json.dump(usage_held, out)
        os.replace(held_file + ".tmp", held_file)


class ApiHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def cors(self):
        self.send_header("Access-Control-Allow-Origin", self.headers.get("Origin") or "*")
        self.send_header("Access-Control-Allow-Headers", "Authorization, Content-Type")
        self.send_header("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS")

    def reply(self, status, body=None):
        data = b"" if body is None else json.dumps(body).encode("utf-8")
        self.send_response(status)
        self.cors()
        if body is not None:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length).decode("utf-8") if length else ""

    def do_OPTIONS(self):
        self.send_response(204)
        self.cors()
        self.send_header("Content-Length", "0")
        self.end_headers()

    def api(self):
        body = self.read_body()
        authorization = self.headers.get("Authorization")
        log({"method": self.command, "path": self.path, "authorization": authorization, "body": body})
        if self.path in ("/api/analytics/heartbeat", "/api/analytics/events") and self.command == "POST":
            # Usage records (docs/usage-api.md) are taken from anyone; a token, when one
            # comes along, must be the account's.
            if authorization is not None and authorization != "Bearer " + token:
                return self.reply(401, {"error": "unauthorized"})
            if held_file is not None and self.path == "/api/analytics/events":
                return self.hold()
            return self.reply(204)
        if not self.path.startswith("/api/assistant/"):
            return self.reply(404, {"error": "not here"})
        if authorization != "Bearer " + token:
            return self.reply(401, {"error": "unauthorized"})
        if self.path == "/api/assistant/conversation":
            with lock:
                if self.command == "DELETE":
                    conversation.clear()
                    return self.reply(204)
                return self.reply(200, {"messages": list(conversation)})
        if self.command == "POST" and self.path == "/api/assistant/turns":
            return self.turn(json.loads(body or "{}"))
        found = re.fullmatch(r"/api/assistant/turns/([^/]+)/location", self.path)
        if self.command == "POST" and found:
            with lock:
                locations[found.group(1)] = json.loads(body or "{}")
                location_arrived.notify_all()
            return self.reply(204)
        return self.reply(404, {"error": "unknown request"})

    def hold(self):
        """Answers nothing until the program lets the connection go."""
        self.close_connection = True
        count_held(+1)
        try:
            while True:
                readable, _, _ = select.select([self.connection], [], [], 1.0)
                if readable and not self.connection.recv(1):
                    return
        except (ssl.SSLError, OSError):
            return
        finally:
            count_held(-1)

    do_GET = api
    do_POST = api
    do_DELETE = api

    def long_answer(self, send, kind, size):
        if kind == "word":
            send("delta", {"text": "w" * size})
            return
        line = "All work and no play makes a long answer. " * 2 + "\n"
        piece = 1024 if kind == "deltas" else 1024 * 1024
        text = (line * (piece // len(line) + 1))[:piece]
        for start in range(0, size, piece):
            send("delta", {"text": text[:min(piece, size - start)]})

    def turn(self, request):
        with lock:
            turn_counter[0] += 1
            turn_id = "turn-%d" % turn_counter[0]
        self.send_response(200)
        self.cors()
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

        def send(event, data):
            self.wfile.write(("event: %s\ndata: %s\n\n" % (event, json.dumps(data))).encode("utf-8"))
            self.wfile.flush()

        asked = request.get("text", "")
        long = re.fullmatch(r"long answer (word|lines|deltas) (\d+)", asked)
        if long:
            self.long_answer(send, long.group(1), int(long.group(2)))
            send("done", {"turnId": turn_id})
            return
        quick = asked == "quick answer"
        text = ""
        for piece in ["Here is ", "what I ", "found for ", "you."]:
            send("delta", {"text": piece})
            text += piece
            if not quick:
                time.sleep(0.15)
        link = {"url": "https://example.org/weather", "title": "Weather today"}
        file = {"name": "notes.txt", "dataBase64": "bm90ZXMgZnJvbSB5b3VyIGFzc2lzdGFudAo="}
        report = {"title": "Your week", "fileName": "week-report.htm", "html": REPORT_HTML,
                  "sourcePath": "/reports/week-report.htm"}
        send("link", link)
        send("file", file)
        send("report", report)
        if quick:
            send("done", {"turnId": turn_id})
            return
        send("location_request", {"turnId": turn_id})
        with lock:
            location_arrived.wait_for(lambda: turn_id in locations, timeout=60)
            shared = turn_id in locations
        ending = " Thanks for sharing where you are." if shared else ""
        if ending:
            send("delta", {"text": ending})
            text += ending
        send("done", {"turnId": turn_id})
        with lock:
            conversation.append({"role": "user", "text": request.get("text", ""), "links": [], "files": [],
                                 "reports": []})
            conversation.append({"role": "assistant", "text": text, "links": [link], "files": [file],
                                 "reports": [report]})


class ProxyHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    tls = None

    def log_message(self, *args):
        pass

    def do_CONNECT(self):
        self.send_response(200, "Connection Established")
        self.end_headers()
        self.wfile.flush()
        try:
            tunnel = ProxyHandler.tls.wrap_socket(self.connection, server_side=True)
            ApiHandler(tunnel, self.client_address, self.server)
        except (ssl.SSLError, OSError):
            pass
        self.close_connection = True

    def refuse(self):
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()

    do_GET = refuse
    do_POST = refuse


if plain:
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), ApiHandler)
else:
    ProxyHandler.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ProxyHandler.tls.load_cert_chain(cert, key)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), ProxyHandler)
server.daemon_threads = True
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.replace(port_file + ".tmp", port_file)
server.serve_forever()
