#!/usr/bin/env python3
"""A push proxy gateway for the tests, on Python's standard library alone:
http.server takes PAP 2.0 push requests; email takes the multipart/related
body apart and xml.etree the control document. Each request becomes one
JSON line in LOG:
  {"request": "POST /ppg HTTP/1.0", "authorization": ..., "content_type":
   ..., "push_id": ..., "address": ..., "part_type": ...,
   "application_id": ..., "content_hex": ..., "boundary_ok": true}
ANSWER... are used in turn, the last one repeated:
  202:1001   status 202 with a PAP push-response of that code
  503, 400   that status, no body
  200:raw    200 with a PAP document that does not parse
  hang       no answer at all (the connection stays open)
  continue   only "100 Continue", then nothing
  slow       a status line, then one octet of header every 0.3 s, forever
  endless    200 without a length, then a body that never ends
usage: fake_ppg.py LOG ANSWER...   prints "PORT n" once it listens
"""
import email
import email.policy
import http.server
import json
import sys
import threading
import time
import xml.etree.ElementTree as ET

LOG = sys.argv[1]
ANSWERS = sys.argv[2:] or ["202:1001"]
lock = threading.Lock()
count = [0]

PAP_RESPONSE = ('<?xml version="1.0"?>\r\n<!DOCTYPE pap PUBLIC "-//WAPFORUM//DTD PAP 2.0//EN" '
                '"http://www.wapforum.org/DTD/pap_2.0.dtd">\r\n<pap><push-response push-id="%s">'
                '<response-result code="%s" desc="test"/></push-response></pap>\r\n')


def take_apart(head, body):
    """The request's parts as the PPG sees them."""
    out = {}
    ctype = head.get("Content-Type", "")
    msg = email.message_from_bytes(b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + body,
                                   policy=email.policy.compat32)
    parts = msg.get_payload() if msg.is_multipart() else []
    out["boundary_ok"] = msg.is_multipart() and len(parts) == 2 and msg.get_content_type() == "multipart/related"
    if len(parts) >= 1:
        doc = ET.fromstring(parts[0].get_payload(decode=True))
        pm = doc.find("push-message")
        out["control"] = parts[0].get_payload(decode=True).decode()
        out["push_id"] = pm.get("push-id")
        out["address"] = pm.find("address").get("address-value")
    if len(parts) >= 2:
        out["part_type"] = parts[1].get("Content-Type")
        out["application_id"] = parts[1].get("X-Wap-Application-id")
        data = parts[1].get_payload(decode=True)
        # email keeps the CR LF before the closing delimiter out of the part
        out["content_hex"] = data.hex().upper()
        out["content_length"] = parts[1].get("Content-Length")
    return out


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        record = {"request": self.requestline, "authorization": self.headers.get("Authorization"),
                  "host": self.headers.get("Host"), "content_type": self.headers.get("Content-Type"),
                  "user_agent": self.headers.get("User-Agent")}
        try:
            record.update(take_apart(self.headers, body))
        except Exception as e:  # a broken request is logged as such
            record["error"] = repr(e)
        with lock:
            answer = ANSWERS[min(count[0], len(ANSWERS) - 1)]
            count[0] += 1
            with open(LOG, "a") as f:
                f.write(json.dumps(record) + "\n")
        if answer == "hang":
            time.sleep(3600)
            return
        if answer == "continue":
            self.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
            self.wfile.flush()
            time.sleep(3600)
            return
        if answer == "slow":
            self.wfile.write(b"HTTP/1.0 202 Accepted\r\n")
            for _ in range(36000):
                self.wfile.write(b"X")
                self.wfile.flush()
                time.sleep(0.3)
            return
        if answer == "endless":
            self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Type: application/xml\r\n\r\n<pap>")
            chunk = b"<x/>" * 4096
            while True:
                self.wfile.write(chunk)
        status, _, code = answer.partition(":")
        if code == "raw":
            text = b"<pap><push-response><response-result code="
        elif code:
            text = (PAP_RESPONSE % (record.get("push_id", ""), code)).encode()
        else:
            text = b""
        self.send_response(int(status))
        if text:
            self.send_header("Content-Type", "application/xml")
        self.send_header("Content-Length", str(len(text)))
        self.end_headers()
        self.wfile.write(text)


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
