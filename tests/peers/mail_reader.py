#!/usr/bin/env python3
"""Reads a queued mail with Python's email package under policy.strict
(any defect is an error) and prints what a mail client sees, one
"name: value" line each:
  From, Rcpt (each X-MMSCSMTP-RCPT-TO), To, Cc, Subject (decoded) and
  RawSubject (as written), Control (any other header named X-MMSC... in any
  header block), and per part "Part <n>: <type> name=<file name>
  cid=<Content-ID> size=<decoded octets>", the decoded data written to
  <out folder>/<n>.

Usage: mail_reader.py <mail file> <out folder>
"""
import email
import email.policy
import os
import sys


def main():
    path, out = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        raw = f.read()
    m = email.message_from_bytes(raw, policy=email.policy.strict)
    head = raw.split(b"\r\n\r\n", 1)[0].decode("latin-1")
    for name in ("From", "To", "Cc", "Subject"):
        if m[name] is not None:
            print("%s: %s" % (name, " ".join(str(m[name]).split())))
    for line in head.split("\r\n"):
        if line.lower().startswith("subject:"):
            print("RawSubject: " + line[8:].strip())
    for value in m.get_all("X-MMSCSMTP-RCPT-TO") or []:
        print("Rcpt: " + str(value))
    for part in m.walk():
        for key in part.keys():
            if key.lower().startswith("x-mmsc") and not (part is m and key.lower() == "x-mmscsmtp-rcpt-to"):
                print("Control: " + key)
    if m.is_multipart():
        os.makedirs(out, exist_ok=True)
        for n, part in enumerate(m.iter_parts()):
            data = part.get_payload(decode=True) or b""
            with open(os.path.join(out, str(n)), "wb") as f:
                f.write(data)
            print("Part %d: %s name=%s cid=%s size=%d" % (n, part.get_content_type(), part.get_filename(),
                                                         part["Content-ID"], len(data)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
