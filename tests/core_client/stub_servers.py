#!/usr/bin/env python3
"""Peers for the HTTP client tests, on 127.0.0.1 with a port chosen by the
system (printed as "PORT <n>" once listening).

  stub_servers.py http  <log file> <reply folder>
      HTTP/1.1 server with keep-alive. Each request is logged as one line
      "<client port>\t<request target>\t<Authorization or ->\t<Host>".
        /acct/<name>?...   body = <reply folder>/<name> (empty when absent)
        /close/<name>      the same, then the connection is closed although
                           the reply says keep-alive
        /dropnext/<name>   the same; the next request on this connection is
                           read and the connection closed without an answer
        /redir/<n>         302 to /redir/<n-1> (absolute URL); /redir/0 -> 200
        /relredir          302 with a relative Location: /redir/0
        /to?<url>          302 to <url>
        /auth              200, body "authorised" when an Authorization came
        /chunked           200, chunked body "hello chunked"
        /status/<code>     that status, body "status <code>"
        /loop              302 to itself
        /raw/<name>        the bytes below as the whole answer, then the
                           connection is closed: nostatus (no status
                           line), short (a body shorter than its length),
                           crlf (a 302 whose Location holds a bare CR and
                           a header after it)
  stub_servers.py https <log file> <reply folder> <cert> <key>
      The same over TLS.
  stub_servers.py proxy <log file>
      Forward proxy: "GET http://..." forwarded (logged "GET <url>"), and
      CONNECT tunnels (logged "CONNECT <host:port>").
"""
import http.client
import http.server
import os
import select
import socket
import socketserver
import ssl
import sys
import threading

LOCK = threading.Lock()


def log(path, line):
    with LOCK:
        with open(path, "a") as f:
            f.write(line + "\n")


RAW_ANSWERS = {
    "nostatus": b"no status line here\r\nContent-Length: 4\r\n\r\nbody",
    "short": b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort",
    "crlf": b"HTTP/1.1 302 Found\r\nLocation: /acct/landed\rX-Injected: yes\r\nContent-Length: 0\r\n\r\n",
}


class StubHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_file = ""
    reply_dir = ""

    def log_message(self, *args):
        pass

    def reply(self, code, body, extra=None, close=False):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(code)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "keep-alive")
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()
        if close:
            self.close_connection = True

    def stored(self, name):
        path = os.path.join(self.reply_dir, os.path.basename(name.split("?")[0]))
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return b""

    def do_GET(self):
        log(self.log_file, "%d\t%s\t%s\t%s" % (self.client_address[1], self.path,
                                             self.headers.get("Authorization", "-"),
                                             self.headers.get("Host", "-")))
        if getattr(self, "drop_next", False):
            self.close_connection = True
            return
        p = self.path
        port = self.server.server_address[1]
        if p.startswith("/acct/"):
            self.reply(200, self.stored(p[6:]))
        elif p.startswith("/close/"):
            self.reply(200, self.stored(p[7:]), close=True)
        elif p.startswith("/dropnext/"):
            self.reply(200, self.stored(p[10:]))
            self.drop_next = True
        elif p.startswith("/redir/"):
            n = int(p[7:])
            if n == 0:
                self.reply(200, "redirects done")
            else:
                self.reply(302, "moved", {"Location": "http://127.0.0.1:%d/redir/%d" % (port, n - 1)})
        elif p.startswith("/to?"):
            self.reply(302, "moved", {"Location": p[4:]})
        elif p == "/relredir":
            self.reply(302, "moved", {"Location": "/redir/0"})
        elif p == "/auth":
            self.reply(200, "authorised" if self.headers.get("Authorization") else "anonymous")
        elif p == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(b"5\r\nhello\r\n8\r\n chunked\r\n0\r\n\r\n")
        elif p == "/loop":
            self.reply(302, "moved", {"Location": "/loop"})
        elif p.startswith("/raw/"):
            self.wfile.write(RAW_ANSWERS.get(p[5:], b""))
            self.wfile.flush()
            self.close_connection = True
        elif p.startswith("/status/"):
            code = int(p[8:].split("?")[0])
            self.reply(code, "status %d" % code)
        else:
            self.reply(404, "not found")


class ProxyHandler(socketserver.StreamRequestHandler):
    log_file = ""

    def handle(self):
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.request.recv(4096)
            if not chunk:
                return
            head += chunk
        line = head.split(b"\r\n", 1)[0].decode()
        method, target, _ = line.split(" ", 2)
        if method == "CONNECT":
            log(self.log_file, "CONNECT " + target)
            host, port = target.rsplit(":", 1)
            if host == "refused.invalid":
                self.request.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                return
            upstream = socket.create_connection((host, int(port)))
            self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            socks = [self.request, upstream]
            while True:
                ready, _, _ = select.select(socks, [], [], 30)
                if not ready:
                    break
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        upstream.close()
                        return
                    (upstream if s is self.request else self.request).sendall(data)
            upstream.close()
            return
        log(self.log_file, "GET " + target)
        rest = target.split("://", 1)[1]
        hostport, _, path = rest.partition("/")
        host, _, port = hostport.partition(":")
        conn = http.client.HTTPConnection(host, int(port or 80), timeout=30)
        conn.request("GET", "/" + path)
        r = conn.getresponse()
        body = r.read()
        out = "HTTP/1.1 %d %s\r\nContent-Length: %d\r\nConnection: close\r\nX-Via-Proxy: yes\r\n\r\n" % (
            r.status, r.reason, len(body))
        self.request.sendall(out.encode() + body)
        conn.close()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


class TCPServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True


def main():
    mode = sys.argv[1]
    if mode in ("http", "https"):
        StubHandler.log_file = sys.argv[2]
        StubHandler.reply_dir = sys.argv[3]
        server = Server(("127.0.0.1", 0), StubHandler)
        if mode == "https":
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(sys.argv[4], sys.argv[5])
            server.socket = context.wrap_socket(server.socket, server_side=True)
    else:
        ProxyHandler.log_file = sys.argv[2]
        server = TCPServer(("127.0.0.1", 0), ProxyHandler)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
