#!/usr/bin/python3
"""The operator's MMS routing callback, as Python's own http.server (HTTP/1.1,
kept-alive connections, one thread per connection).

Usage: routing_callback_peer.py PORT LOGFILE [silent]

Writes "CONNECT" for every TCP connection and "GET <path>" for every request
to LOGFILE, prints "PORT <port>" once it listens. The reply depends on the
last two digits of the To parameter:
  01 "Route=BlockMessage"            02 an HTML page with <b>Route=Direct</b>
  03 "Route=SMSROUTE"                04 "Route=../../KORVEL"
  05 "OK" (no route)                 06 1 MB of text without a route
  07 binary bytes                    08 a redirect to itself, for ever
  09 no answer at all                10 "ROUTE=   RouteY  " (blanks)
  anything else "Route=RouteX".
With "silent" no request is ever answered.
"""
import http.server
import os
import sys
import threading
import time
import urllib.parse

PORT = int(sys.argv[1])
LOG = sys.argv[2]
SILENT = len(sys.argv) > 3 and sys.argv[3] == "silent"
LOCK = threading.Lock()


def note(line):
    with LOCK:
        with open(LOG, "a", encoding="utf-8") as f:
            f.write(line + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        note("CONNECT")

    def log_message(self, *args):
        pass

    def reply(self, status, body, ctype="text/plain", extra=None):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        note("GET " + self.path)
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        kind = query.get("To", [""])[0][-2:]
        if SILENT or kind == "09":
            time.sleep(60)
            return
        if kind == "01":
            self.reply(200, b"Route=BlockMessage\r\n")
        elif kind == "02":
            self.reply(200, b"<html><body><b>Route=Direct</b></body></html>", "text/html")
        elif kind == "03":
            self.reply(200, b"Route=SMSROUTE")
        elif kind == "04":
            self.reply(200, b"Route=../../KORVEL")
        elif kind == "05":
            self.reply(200, b"OK")
        elif kind == "06":
            self.reply(200, b"x" * (1024 * 1024))
        elif kind == "07":
            self.reply(200, os.urandom(4096).replace(b"Route=", b"R"), "application/octet-stream")
        elif kind == "08":
            self.reply(302, b"", extra={"Location": self.path})
        elif kind == "10":
            self.reply(200, b"ROUTE=   RouteY  \r\n")
        else:
            self.reply(200, b"Route=RouteX")


server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
server.daemon_threads = True
print("PORT", PORT, flush=True)
server.serve_forever()
