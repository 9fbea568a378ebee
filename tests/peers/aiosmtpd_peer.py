#!/usr/bin/env python3
"""An SMTP server built on Debian's aiosmtpd, an independent peer for the
SMTP client, on 127.0.0.1 (printed as "PORT <n>" once it listens).

  aiosmtpd_peer.py <log file> [--starttls CERT KEY] [--require-starttls]
                   [--auth USER:PASS] [--reject-rcpt ADDR] [--host ADDR]

--host listens on another loopback address than 127.0.0.1.

With --require-starttls, mail sent before STARTTLS is refused.

Every received mail is appended to the log file as one JSON line:
  {"helo": ..., "tls": bool, "auth": bool, "auth_user": ..., "mail_from": ...,
   "rcpts": [...], "data": <text as aiosmtpd hands it over>, "client_port": <n>}
"""
import argparse
import asyncio
import json
import signal
import socket
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def free_port(host):
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class Handler:
    def __init__(self, log, reject):
        self.log = log
        self.reject = reject

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.reject:
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        record = {
            "helo": session.host_name,
            "tls": session.ssl is not None,
            "auth": bool(session.authenticated),
            "auth_user": session.auth_data if session.authenticated else None,
            "mail_from": envelope.mail_from,
            "rcpts": envelope.rcpt_tos,
            "data": envelope.content.decode("utf-8", "replace"),
            # Last, so the fields before keep their order for the readers
            # that match them as text.
            "client_port": session.peer[1] if session.peer else None,
        }
        with open(self.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")
        return "250 Message accepted for delivery"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("log")
    p.add_argument("--starttls", nargs=2)
    p.add_argument("--require-starttls", action="store_true")
    p.add_argument("--auth")
    p.add_argument("--reject-rcpt", action="append", default=[])
    p.add_argument("--host", default="127.0.0.1")
    a = p.parse_args()
    kwargs = {}
    if a.starttls:
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(a.starttls[0], a.starttls[1])
        kwargs["tls_context"] = ctx
        kwargs["require_starttls"] = a.require_starttls
    if a.auth:
        user, password = a.auth.split(":", 1)

        def authenticator(server, session, envelope, mechanism, data):
            ok = isinstance(data, LoginPassword) and data.login.decode() == user and data.password.decode() == password
            return AuthResult(success=ok, handled=False, auth_data=data.login.decode() if ok else None)

        kwargs["authenticator"] = authenticator
        kwargs["auth_require_tls"] = True
    controller = Controller(Handler(a.log, set(a.reject_rcpt)), hostname=a.host, port=free_port(a.host),
                            server_hostname="localhost", ready_timeout=60, **kwargs)
    controller.start()
    print("PORT %d" % controller.port, flush=True)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    done.wait()
    controller.stop()


if __name__ == "__main__":
    sys.exit(main())
