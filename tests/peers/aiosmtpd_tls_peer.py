#!/usr/bin/python3
"""Debian's aiosmtpd (python3-aiosmtpd) as an independent SMTP server that
offers STARTTLS and refuses any mail sent before it.

  aiosmtpd_tls_peer.py <port> <cert> <key> <log file>

Listens on 127.0.0.1:<port>, prints "READY" once it answers, and appends
each received mail to the log file as one JSON line:
  {"tls": <the session was TLS>, "mail_from": ..., "rcpts": [...], "data": <text>}
Runs until it is terminated."""
import json
import signal
import ssl
import sys
import threading

from aiosmtpd.controller import Controller


class Recorder:
    def __init__(self, log):
        self.log = log
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        entry = {"tls": session.ssl is not None, "mail_from": envelope.mail_from,
                 "rcpts": list(envelope.rcpt_tos), "data": envelope.content.decode("utf-8", "replace")}
        with self.lock, open(self.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")
        return "250 OK"


def main():
    port, cert, key, log = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    controller = Controller(Recorder(log), hostname="127.0.0.1", port=port, tls_context=context,
                            require_starttls=True, server_hostname="localhost", ready_timeout=60)
    controller.start()
    print("READY", flush=True)
    stopped = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stopped.set())
    stopped.wait()
    controller.stop()


if __name__ == "__main__":
    main()
