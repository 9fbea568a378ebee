#!/usr/bin/env python3
"""The application end of the 2-way MMS tests: an HTTP server (Python's
http.server) that parses each POSTed multipart/form-data body with
Python's email package and appends what it found to a log file:
  POST <path> <content-type of the request>
  FIELD <name> <value>
  FILE <filename> <content type> <hex of the bytes>
  END
and "GET <path>" / END for a GET, answered with the bytes of <log>.serve
as application/vnd.wap.mms-message (status from <log>.getstatus, 200 when
missing; an empty 200 without .serve). A POST of
application/vnd.wap.mms-message is logged as "MMS <path> <hex of the body>"
and, when <log>.answer exists, answered with its bytes as
application/vnd.wap.mms-message (an m-send-conf, say).
It answers with the status written in <log>.status (200 when missing; 0:
an answer without a status line).
Prints "PORT <n>" once listening."""
import os
import sys
from email.parser import BytesParser
from email.policy import HTTP
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOG = sys.argv[1]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(LOG, "a") as f:
            f.write("GET %s\nEND\n" % self.path)
        body, status = b"", 200
        if os.path.exists(LOG + ".serve"):
            with open(LOG + ".serve", "rb") as f:
                body = f.read()
        if os.path.exists(LOG + ".getstatus"):
            with open(LOG + ".getstatus") as f:
                status = int(f.read().strip() or "200")
        self.send_response(status)
        self.send_header("Content-Type", "application/vnd.wap.mms-message")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        ctype = self.headers.get("Content-Type", "")
        msg = BytesParser(policy=HTTP).parsebytes(b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + body)
        lines = ["POST %s %s" % (self.path, ctype)]
        if ctype == "application/vnd.wap.mms-message":
            lines.append("MMS %s %s" % (self.path, body.hex()))
        elif msg.is_multipart():
            for part in msg.iter_parts():
                name = part.get_param("name", header="content-disposition")
                filename = part.get_filename()
                data = part.get_payload(decode=True) or b""
                if filename is not None:
                    lines.append("FILE %s %s %s" % (filename, part.get_content_type(), data.hex()))
                else:
                    lines.append("FIELD %s %s" % (name, data.decode("utf-8", "replace")))
        else:
            lines.append("NOT-MULTIPART")
        lines.append("END")
        with open(LOG, "a") as f:
            f.write("\n".join(lines) + "\n")
        status = 200
        if os.path.exists(LOG + ".status"):
            with open(LOG + ".status") as f:
                status = int(f.read().strip() or "200")
        answer, answer_type = b"thanks", "text/plain"
        if ctype == "application/vnd.wap.mms-message" and os.path.exists(LOG + ".answer"):
            with open(LOG + ".answer", "rb") as f:
                answer, answer_type = f.read(), "application/vnd.wap.mms-message"
        if status == 0:
            self.wfile.write(b"thanks, no status\r\n\r\n")
            self.close_connection = True
            return
        self.send_response(status)
        self.send_header("Content-Type", answer_type)
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
