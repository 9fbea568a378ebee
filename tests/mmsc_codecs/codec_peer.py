#!/usr/bin/env python3
"""The independent side of the service centre's codec tests: Python's own
quopri, base64, email and email.header modules.

  codec_peer.py qp <folder>      checks every N.in / N.out pair: quopri
                                 gives N.in back (line ends as LF) and no
                                 line of N.out is over 76 characters
  codec_peer.py b64 <folder>     the same with base64.b64decode
  codec_peer.py words <file>     writes header texts made of encoded words
                                 and what make_header(decode_header())
                                 gives for them, one "hex<TAB>hex" a line
  codec_peer.py mime <file>      parses a MIME message under policy.strict
                                 and prints its parts
"""
import base64
import email
import email.header
import os
import quopri
import re
import sys
from email import policy


def pairs(folder):
    for name in sorted(os.listdir(folder)):
        if name.endswith(".in"):
            stem = name[:-3]
            with open(os.path.join(folder, name), "rb") as f:
                original = f.read()
            with open(os.path.join(folder, stem + ".out"), "rb") as f:
                encoded = f.read()
            yield stem, original, encoded


def long_lines(encoded):
    return [n for n, line in enumerate(encoded.split(b"\r\n")) if len(line) > 76]


def check(folder, decode, normalise):
    bad = 0
    count = 0
    for stem, original, encoded in pairs(folder):
        count += 1
        if decode(encoded) != normalise(original):
            print("FAIL %s decodes to %r" % (stem, decode(encoded)[:200]))
            bad += 1
        if long_lines(encoded):
            print("FAIL %s has lines over 76: %s" % (stem, long_lines(encoded)[:5]))
            bad += 1
    print("CHECKED %d" % count)
    return 1 if bad else 0


def words(path):
    subjects = [
        ("utf-8", "B", "Grüße aus Köln"),
        ("utf-8", "Q", "Grüße aus Köln"),
        ("iso-8859-1", "Q", "Café crème à la carte"),
        ("iso-8859-1", "B", "Smørbrød og øl"),
        ("iso-8859-5", "B", "Привет мир"),
        ("shift_jis", "B", "こんにちは世界"),
        ("iso-2022-jp", "B", "日本語の件名"),
        ("utf-8", "B", "A long subject line that the mail writer folds into several encoded words: "
                       "æøå ÆØÅ — " * 4),
        ("utf-8", "Q", "Folded Q words keep their spaces inside, and none between them: " + "ü" * 40),
    ]
    with open(path, "w") as f:
        for charset, enc, subject in subjects:
            cs = email.charset.Charset(charset)
            cs.header_encoding = email.charset.BASE64 if enc == "B" else email.charset.QP
            h = email.header.Header(subject, charset=cs, maxlinelen=76)
            encoded = h.encode()
            decoded = str(email.header.make_header(email.header.decode_header(encoded)))
            f.write("%s\t%s\n" % (encoded.encode("ascii").hex(), decoded.encode("utf-8").hex()))
        # Words between plain text, as a mail client writes a subject.
        plain = "Re: =?utf-8?q?Gr=C3=BC=C3=9Fe?= from =?iso-8859-1?q?K=F6ln?= today"
        decoded = str(email.header.make_header(email.header.decode_header(plain)))
        f.write("%s\t%s\n" % (plain.encode().hex(), decoded.encode("utf-8").hex()))
    return 0


def mime(path):
    with open(path, "rb") as f:
        msg = email.message_from_bytes(f.read(), policy=policy.strict)
    for part in msg.walk():
        print("PART %s" % part.get_content_type())
        for key, value in part.items():
            print("HDR %s: %s" % (key, value))
        for key, value in part.get_params() or []:
            print("PARAM %s=%s" % (key, value))
        if not part.is_multipart():
            print("DATA %s" % part.get_payload(decode=True).hex().upper())
            print("RAW %s" % part.get_payload(decode=False).encode("utf-8", "surrogateescape").hex().upper())
        print("END")
    return 0


def main():
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    cmd, arg = sys.argv[1], sys.argv[2]
    if cmd == "qp":
        return check(arg, quopri.decodestring, lambda b: re.sub(rb"\r\n|\r|\n", b"\r\n", b))
    if cmd == "b64":
        return check(arg, base64.b64decode, lambda b: b)
    if cmd == "words":
        return words(arg)
    if cmd == "mime":
        return mime(arg)
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
