#!/usr/bin/python3
"""An m-send-req for the web-view tests, built with mms_encoder's tables: a
SMIL naming cid:img1, a UTF-8 text, a JPEG with Content-ID img1, an AMR
part and, on request, an OMA DRM message (forward lock) holding the JPEG.

  view_message.py <output> <jpeg file> [--subject S] [--text T] [--drm] [--to A]...
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mms_encoder as m  # noqa: E402

AMR = b"#!AMR\n" + bytes([0x3C]) + bytes(31)


def build(jpeg, subject, text, drm, to=("+4790000002/TYPE=PLMN",)):
    smil = b'<smil><body><par dur="5s"><img src="cid:img1"/><text src="hello.txt"/></par></body></smil>'
    parts = [
        m.part("application/smil", smil, headers=m.content_id("<smil>") + m.content_location("smil.smil")),
        m.part("text/plain", text.encode("utf-8"), params=[(m.PARAM_CHARSET, m.integer_value(m.CHARSET_UTF8))],
               headers=m.content_location("hello.txt")),
        m.part("image/jpeg", jpeg, params=[(m.PARAM_NAME, m.text("photo.jpg"))], headers=m.content_id("<img1>")),
        m.part("audio/amr", AMR, headers=m.content_location("voice.amr")),
    ]
    if drm:
        body = (b"--boundary-1\r\nContent-type: image/jpeg\r\nContent-location: inner.jpg\r\n"
                b"Content-Transfer-Encoding: binary\r\n\r\n" + jpeg + b"\r\n--boundary-1--\r\n")
        parts.append(m.part("application/vnd.oma.drm.message", body, headers=m.content_location("locked.dm")))
    head = (m.message_type("m-send-req") + m.field("Transaction-Id", m.text("T-77")) + m.version(1, 2) +
            m.field("From", m.with_length(b"\x81")) + b"".join(m.field("To", m.text(a)) for a in to) +
            m.field("Subject", m.text(subject)))
    ct = m.field("Content-Type", m.with_length(
        bytes([0x80 | m.CONTENT_TYPE["application/vnd.wap.multipart.related"]]) +
        bytes([m.PARAM_TYPE]) + m.text("application/smil") + bytes([m.PARAM_START]) + m.text("<smil>")))
    return head + ct + m.multipart(parts)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("output")
    p.add_argument("jpeg")
    p.add_argument("--subject", default="Hi")
    p.add_argument("--text", default="Hello <script>alert(1)</script> & bye")
    p.add_argument("--drm", action="store_true")
    p.add_argument("--to", action="append")
    a = p.parse_args()
    with open(a.jpeg, "rb") as f:
        jpeg = f.read()
    with open(a.output, "wb") as f:
        f.write(build(jpeg, a.subject, a.text, a.drm, a.to or ("+4790000002/TYPE=PLMN",)))


if __name__ == "__main__":
    main()
