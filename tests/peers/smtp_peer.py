#!/usr/bin/env python3
"""A small SMTP server for the alert mail tests, on 127.0.0.1 with a port
chosen by the system (printed as "PORT <n>" once listening). Standard
library only (smtpd is gone from newer Pythons).

  smtp_peer.py <log file> [options]

Every received mail is appended to the log file as one JSON line:
  {"helo": ..., "tls": bool, "auth": [user, password] or null,
   "mail_from": ..., "rcpts": [...], "data": <text, dots unstuffed>}
and every command as {"command": <line>} (AUTH answers are shown as "***").

Options:
  --tls-start CERT KEY   offer STARTTLS with this certificate
  --tls-first CERT KEY   TLS from the first byte (no plain greeting)
  --auth USER:PASS       require AUTH LOGIN with these credentials
  --reject-rcpt ADDR     answer 550 to RCPT TO:<ADDR>
  --greeting MODE        normal | close (close at once) | silent (say
                         nothing) | nofinal ("220-" lines only, then
                         silence) | nul (NUL bytes in the greeting) |
                         flood (2 MB without a line end)
"""
import argparse
import base64
import json
import socket
import socketserver
import ssl
import sys
import threading
import time

LOCK = threading.Lock()


def log(path, record):
    with LOCK:
        with open(path, "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def send(self, text):
        self.sock.sendall(text.encode() + b"\r\n")

    def line(self):
        while b"\n" not in self.buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                return None
            self.buf += chunk
        line, _, self.buf = self.buf.partition(b"\n")
        return line.rstrip(b"\r").decode("utf-8", "replace")


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        opts = self.server.opts
        sock = self.request
        mode = opts.greeting
        if mode == "close":
            return
        if mode == "silent":
            time.sleep(30)
            return
        if mode == "nofinal":
            sock.sendall(b"220-first\r\n220-second\r\n")
            time.sleep(30)
            return
        if mode == "flood":
            try:
                sock.sendall(b"x" * (2 * 1024 * 1024))
            except OSError:
                pass
            time.sleep(5)
            return
        tls = False
        if opts.tls_first:
            sock = self.server.context.wrap_socket(sock, server_side=True)
            tls = True
        conn = Conn(sock)
        if mode == "nul":
            sock.sendall(b"220 peer\x00\x00ready\r\n")
        else:
            conn.send("220 peer ready")
        mail = {"helo": None, "tls": tls, "auth": None, "mail_from": None, "rcpts": []}
        while True:
            line = conn.line()
            if line is None:
                return
            log(opts.log, {"command": line})
            verb = line.split(" ", 1)[0].upper()
            if verb in ("HELO", "EHLO"):
                mail["helo"] = line
                if verb == "EHLO":
                    extras = []
                    if opts.tls_start and not tls:
                        extras.append("STARTTLS")
                    if opts.auth and tls:
                        extras.append("AUTH LOGIN")
                    for e in extras:
                        conn.send("250-" + e)
                conn.send("250 peer")
            elif verb == "STARTTLS" and opts.tls_start and not tls:
                conn.send("220 go ahead")
                sock = self.server.context.wrap_socket(sock, server_side=True)
                conn = Conn(sock)
                tls = mail["tls"] = True
            elif line.upper() == "AUTH LOGIN":
                conn.send("334 VXNlcm5hbWU6")
                user = conn.line()
                conn.send("334 UGFzc3dvcmQ6")
                password = conn.line()
                if user is None or password is None:
                    return
                got = [base64.b64decode(user).decode(), base64.b64decode(password).decode()]
                log(opts.log, {"command": "***"})
                if opts.auth and got == opts.auth.split(":", 1):
                    mail["auth"] = got
                    conn.send("235 ok")
                else:
                    conn.send("535 bad credentials")
            elif verb == "MAIL":
                if opts.auth and not mail["auth"]:
                    conn.send("530 authentication required")
                    continue
                mail["mail_from"] = line[line.find("<") + 1:line.rfind(">")]
                conn.send("250 ok")
            elif verb == "RCPT":
                addr = line[line.find("<") + 1:line.rfind(">")]
                if opts.reject_rcpt and addr == opts.reject_rcpt:
                    conn.send("550 no such user")
                else:
                    mail["rcpts"].append(addr)
                    conn.send("250 ok")
            elif verb == "DATA":
                conn.send("354 go on")
                lines = []
                while True:
                    l = conn.line()
                    if l is None:
                        return
                    if l == ".":
                        break
                    lines.append(l[1:] if l.startswith(".") else l)
                mail["data"] = "\r\n".join(lines) + "\r\n"
                log(opts.log, dict(mail))
                conn.send("250 queued")
            elif verb == "QUIT":
                conn.send("221 bye")
                return
            else:
                conn.send("502 unknown")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("log")
    p.add_argument("--tls-start", nargs=2)
    p.add_argument("--tls-first", nargs=2)
    p.add_argument("--auth")
    p.add_argument("--reject-rcpt")
    p.add_argument("--greeting", default="normal")
    p.add_argument("--port", type=int, default=0)
    opts = p.parse_args()
    server = Server(("127.0.0.1", opts.port), Handler)
    server.opts = opts
    pair = opts.tls_start or opts.tls_first
    if pair:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(pair[0], pair[1])
        server.context = ctx
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
