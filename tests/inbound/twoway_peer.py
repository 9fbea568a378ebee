#!/usr/bin/env python3
"""The far end of the 2-way command tests: an HTTP server (Python's
http.server) that logs every request line to a file and answers by path:
/h text/plain "Try MENU"; /e 500; /html text/html; /slow waits 2 s first;
/long a text/plain body of 400 characters; /blank only blanks; /chunked
text/plain in chunks. Prints "PORT <n>" once listening."""
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOG = sys.argv[1]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, ctype, body):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        with open(LOG, "a") as f:
            f.write(self.path + "\n")
        path = self.path.split("?")[0]
        if path == "/h":
            self.answer(200, "text/plain", "Try MENU\r\n")
        elif path == "/e":
            self.answer(500, "text/plain", "broken")
        elif path == "/html":
            self.answer(200, "text/html", "<p>hi</p>")
        elif path == "/slow":
            time.sleep(2)
            self.answer(200, "text/plain", "slow ok")
        elif path == "/long":
            self.answer(200, "text/plain; charset=utf-8", "L" * 400)
        elif path == "/blank":
            self.answer(200, "text/plain", "   \r\n ")
        elif path == "/chunked":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for part in (b"chunk", b"ed ok"):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.answer(404, "text/plain", "no")


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
