"""What the fake UCP and CIMD SMSCs share: JSON event lines on standard
output, links that read STX/ETX frames, the listener, and commands as JSON
lines on standard input (the peer ends when its input closes)."""
import json
import socket
import sys
import threading

_lock = threading.Lock()


def emit(event):
    with _lock:
        sys.stdout.write(json.dumps(event) + "\n")
        sys.stdout.flush()


class Link:
    """One connection; frames (without STX/ETX, as Latin-1 text) go to
    handle(link, content) on a thread of its own."""

    def __init__(self, sock, handle):
        self.sock = sock
        self.buf = b""
        self.number = 0  # the protocol's own counter for our operations
        threading.Thread(target=self._serve, args=(handle,), daemon=True).start()

    def send(self, data):
        try:
            self.sock.sendall(data)
        except OSError:
            pass

    def _serve(self, handle):
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError:
                data = b""
            if not data:
                emit({"ev": "closed"})
                self.sock.close()
                return
            self.buf += data
            while b"\x03" in self.buf:
                start, end = self.buf.find(b"\x02"), self.buf.find(b"\x03")
                if start < 0 or start > end:
                    self.buf = self.buf[end + 1:]
                    continue
                content = self.buf[start + 1:end].decode("latin-1")
                self.buf = self.buf[end + 1:]
                handle(self, content)


def run(config, on_accept, on_command):
    """Listens on 127.0.0.1 (config "port", default any), hands each
    accepted socket to on_accept and each command line to on_command."""
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", config.get("port", 0)))
    server.listen(5)

    def accept():
        while True:
            s, _ = server.accept()
            emit({"ev": "accepted"})
            on_accept(s)
    threading.Thread(target=accept, daemon=True).start()
    emit({"ev": "listening", "port": server.getsockname()[1]})
    for line in sys.stdin:
        if line.strip():
            on_command(json.loads(line))
