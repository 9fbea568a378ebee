#!/usr/bin/env python3
"""The operator's accounting application as the MMS service centre's tests
see it: an http.server on 127.0.0.1 (printed as "PORT <n>" once it
listens; the port is the first argument, 0 for any).

Every request prints one line
  REQ <n> <json of urllib.parse.parse_qsl(query, keep_blank_values=True)>
where <n> is the number of the TCP connection it came on (connections are
counted as they are accepted), then one "HDR <name>: <value>" line for each
of X-Msisdn, Authorization, Proxy-Authorization, Cookie and Connection it
carries.

The path chooses the answer:
  /ok         200 "PreAuth=Allow"
  /deny       200 "PreAuth=Deny\\r\\nRejectMessage=Out of credit"
  /denylower  200 "preauth=deny"
  /e500       500
  /silent     no answer for 40 s
  /big        200 with 8 MB of text, "PreAuth=Deny" at its end
  /binary     200 with 1 MB of bytes 0-255, "PreAuth=Deny" inside
  /nostatus   "PreAuth=Deny" and a close, no status line
  /split      "PreAuth=Deny" written a few bytes at a time (HTTP/1.0, close)
  /longreason 200 "PreAuth=Deny&RejectMessage=" and 10,000 "x"
  /crlfreason 200 "PreAuth=Deny\\r\\nRejectMessage=Bad\\r\\nInjected: 1"
  /loop       302 to /loop, for ever
"""
import http.server
import json
import socketserver
import sys
import threading
import time
import urllib.parse

lock = threading.Lock()
connections = [0]
numbers = {}  # socket -> its number


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def get_request(self):
        sock, addr = super().get_request()
        with lock:
            connections[0] += 1
            numbers[sock] = connections[0]
        return sock, addr


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, close=False):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        if close:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path, _, query = self.path.partition("?")
        with lock:
            number = numbers.get(self.connection, 0)
        out = ["REQ %d %s" % (number, json.dumps(urllib.parse.parse_qsl(query, keep_blank_values=True)))]
        for name in ("X-Msisdn", "Authorization", "Proxy-Authorization", "Cookie", "Connection"):
            if self.headers.get(name) is not None:
                out.append("HDR %s: %s" % (name, self.headers.get(name)))
        print("\n".join(out), flush=True)
        if path == "/ok":
            self.reply(200, b"PreAuth=Allow")
        elif path == "/deny":
            self.reply(200, b"PreAuth=Deny\r\nRejectMessage=Out of credit")
        elif path == "/denylower":
            self.reply(200, b"preauth=deny")
        elif path == "/e500":
            self.reply(500, b"broken")
        elif path == "/silent":
            time.sleep(40)
        elif path == "/big":
            self.reply(200, b"y" * (8 << 20) + b"PreAuth=Deny")
        elif path == "/binary":
            self.reply(200, bytes(range(256)) * 2048 + b"PreAuth=Deny" + bytes(range(256)) * 2048)
        elif path == "/nostatus":
            self.wfile.write(b"PreAuth=Deny\r\n")
            self.close_connection = True
        elif path == "/split":
            for part in (b"HTTP/1.0 200 OK\r\n\r\n", b"PreAu", b"th=D", b"eny\r\nReject", b"Message=Split up"):
                self.wfile.write(part)
                self.wfile.flush()
                time.sleep(0.2)
            self.close_connection = True
        elif path == "/longreason":
            self.reply(200, b"PreAuth=Deny&RejectMessage=" + b"x" * 10000)
        elif path == "/crlfreason":
            self.reply(200, b"PreAuth=Deny\r\nRejectMessage=Bad\r\nInjected: 1")
        elif path == "/loop":
            self.send_response(302)
            self.send_header("Location", "/loop")
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            self.reply(404, b"")


server = Server(("127.0.0.1", int(sys.argv[1]) if len(sys.argv) > 1 else 0), Handler)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
