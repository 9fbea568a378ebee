#!/usr/bin/env python3
"""An MM1 / EAIF client for the tests, as a phone or a service provider
talks to an MMS centre over HTTP. Python's standard library only; the PDUs
are built with mms_encoder.py from the OMA MMS encapsulation tables and the
answers decoded here from the same tables, never from the centre's code.

As a program:
  mm1_client.py send --url URL [--user U --password P | --target-login]
                [--to N]... [--cc N]... [--bcc N]... [--subject S]
                [--version 1.2] [--tid T] [--header 'Name: value']...
                [--source-address A] media:file...
      posts an m-send-req and prints the decoded answer (one "name: value"
      line per field), or the HTTP status line and headers of an EAIF answer.
  mm1_client.py forward --url URL --location CL --to N ...  an m-forward-req
  mm1_client.py read-report --url URL --message-id ID --to N --from N
  mm1_client.py ack --url URL --tid T          an m-acknowledge-ind
  mm1_client.py notifyresp --url URL --tid T   an m-notifyresp-ind
  mm1_client.py mbox-view --url URL            an m-mbox-view-req
  mm1_client.py fetch URL                      fetches and decodes an
                                               m-retrieve-conf (headers, then
                                               one "part:" line per part)
  mm1_client.py decode FILE                    decodes a PDU file
"""
import argparse
import base64
import http.client
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mms_encoder as enc  # noqa: E402

MESSAGE_TYPE = dict(enc.MESSAGE_TYPE)
MESSAGE_TYPE.update({
    "m-forward-req": 0x89, "m-forward-conf": 0x8A, "m-mbox-store-req": 0x8B, "m-mbox-store-conf": 0x8C,
    "m-mbox-view-req": 0x8D, "m-mbox-view-conf": 0x8E, "m-mbox-upload-req": 0x8F, "m-mbox-upload-conf": 0x90,
    "m-mbox-delete-req": 0x91, "m-mbox-delete-conf": 0x92, "m-mbox-descr": 0x93,
})
TYPE_NAME = {v: k for k, v in MESSAGE_TYPE.items()}

FIELD = dict(enc.FIELD)
FIELD.update({"Previously-Sent-By": 0xA0, "Previously-Sent-Date": 0xA1, "Applic-ID": 0xB7,
              "Reply-Applic-ID": 0xB8, "Aux-Applic-Info": 0xB9})
FIELD_NAME = {v: k for k, v in FIELD.items()}

# X-Mms-Response-Status values.
STATUS = {
    0x80: "Ok", 0x81: "Error-unspecified", 0x82: "Error-service-denied", 0x83: "Error-message-format-corrupt",
    0x84: "Error-sending-address-unresolved", 0x85: "Error-message-not-found", 0x86: "Error-network-problem",
    0x87: "Error-content-not-accepted", 0x88: "Error-unsupported-message",
    0xC0: "Error-transient-failure", 0xC1: "Error-transient-sending-address-unresolved",
    0xC2: "Error-transient-message-not-found", 0xC3: "Error-transient-network-problem",
    0xE0: "Error-permanent-failure", 0xE1: "Error-permanent-service-denied",
    0xE2: "Error-permanent-message-format-corrupt", 0xE3: "Error-permanent-sending-address-unresolved",
    0xE4: "Error-permanent-message-not-found", 0xE5: "Error-permanent-content-not-accepted",
    0xE6: "Error-permanent-reply-charging-limitations-not-met",
    0xE7: "Error-permanent-reply-charging-request-not-accepted",
    0xE8: "Error-permanent-reply-charging-forwarding-denied",
    0xE9: "Error-permanent-reply-charging-not-supported", 0xEA: "Error-permanent-address-hiding-not-supported",
}

MMS_TYPE = "application/vnd.wap.mms-message"


def version_octet(text):
    major, minor = (int(x) for x in text.split("."))
    return 0x80 | (major << 4) | minor


def head(kind, tid="T-1", version="1.2"):
    """Message type, transaction id (None: none) and version fields."""
    out = enc.field("Message-Type", bytes([MESSAGE_TYPE[kind]]))
    if tid is not None:
        out += enc.field("Transaction-Id", enc.text(tid))
    if version is not None:
        out += enc.field("MMS-Version", bytes([version_octet(version)]))
    return out


def addresses(name, values):
    return b"".join(enc.field(name, enc.text(v)) for v in values)


def body_of(parts):
    """Content-Type (multipart.mixed) and the parts: (media, data, name)."""
    entries = []
    for media, data, name in parts:
        params = [(enc.PARAM_NAME, enc.text(name))] if name else []
        if media == "text/plain":
            params.append((enc.PARAM_CHARSET, enc.integer_value(enc.CHARSET_UTF8)))
        headers = bytes([enc.HDR_CONTENT_LOCATION]) + enc.text(name) if name else b""
        entries.append(enc.part(media, data, params=params, headers=headers))
    ct = enc.field("Content-Type", bytes([0x80 | enc.CONTENT_TYPE["application/vnd.wap.multipart.mixed"]]))
    return ct + enc.multipart(entries)


def send_req(to=(), cc=(), bcc=(), subject=None, parts=(), version="1.2", tid="T-1", sender=None,
             extra=b"", content_type=True):
    """An m-send-req: From by insert-address token unless sender is given."""
    pdu = head("m-send-req", tid, version)
    pdu += enc.from_address(sender) if sender else enc.field("From", enc.with_length(b"\x81"))
    pdu += addresses("To", to) + addresses("Cc", cc) + addresses("Bcc", bcc)
    if subject is not None:
        pdu += enc.field("Subject", enc.encoded_string(subject))
    pdu += extra
    if content_type:
        pdu += body_of(parts or [("text/plain", b"hello", "hello.txt")])
    return pdu


def forward_req(location, to=(), cc=(), bcc=(), version="1.2", tid="T-F"):
    return (head("m-forward-req", tid, version) + enc.field("From", enc.with_length(b"\x81")) +
            addresses("To", to) + addresses("Cc", cc) + addresses("Bcc", bcc) +
            enc.field("Content-Location", enc.text(location)))


def read_rec_ind(message_id, to=None, sender=None, read_status=0x80, version="1.2"):
    pdu = head("m-read-rec-ind", None, version) + enc.field("Message-ID", enc.text(message_id))
    if to is not None:
        pdu += enc.field("To", enc.text(to))
    if sender is not None:
        pdu += enc.from_address(sender)
    return pdu + enc.field("Date", enc.long_int(1700000200)) + enc.field("Read-Status", bytes([read_status]))


def delivery_ind(message_id, to, status=0x81, version="1.2"):
    return (head("m-delivery-ind", None, version) + enc.field("Message-ID", enc.text(message_id)) +
            enc.field("To", enc.text(to)) + enc.field("Date", enc.long_int(1700000100)) +
            enc.field("Status", bytes([status])))


def acknowledge_ind(tid="T-1", version="1.2"):
    return head("m-acknowledge-ind", tid, version) + enc.field("Report-Allowed", b"\x80")


def notifyresp_ind(tid="T-1", status=0x81, version="1.2"):
    return head("m-notifyresp-ind", tid, version) + enc.field("Status", bytes([status]))


def mbox_req(kind="m-mbox-view-req", tid="T-M", version="1.2"):
    return head(kind, tid, version)


# ---- HTTP

def post(url, pdu, user=None, password=None, target_login=False, headers=None, source_address=None,
         content_type=MMS_TYPE, connection=None):
    """POSTs pdu to url: Basic credentials, or with target_login the
    "user=password" form in the target. Returns (status, reason, headers as
    a list of pairs, body). A connection may be given to reuse (keep-alive)."""
    u = urllib.parse.urlsplit(url)
    path = u.path or "/"
    if user is not None and target_login:
        path = path.rstrip("/") + "/" + urllib.parse.quote(user, safe="+") + "=" + urllib.parse.quote(password, safe="")
    if u.query:
        path += "?" + u.query
    hdrs = {"Content-Type": content_type} if content_type else {}
    if user is not None and not target_login:
        hdrs["Authorization"] = "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
    for name, value in (headers or {}).items():
        hdrs[name] = value
    conn = connection or http.client.HTTPConnection(u.hostname, u.port or 80, timeout=60,
                                                    source_address=(source_address, 0) if source_address else None)
    conn.request("POST", path, body=pdu, headers=hdrs)
    r = conn.getresponse()
    body = r.read()
    result = (r.status, r.reason, r.getheaders(), body)
    if connection is None:
        conn.close()
    return result


def fetch(url):
    """GETs url: (status, body)."""
    u = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(u.hostname, u.port or 80, timeout=60)
    conn.request("GET", u.path + ("?" + u.query if u.query else ""))
    r = conn.getresponse()
    body = r.read()
    conn.close()
    return r.status, body


# ---- decoding

def read_text(data, i):
    end = data.index(0, i)
    raw = data[i:end]
    if raw[:1] == b"\x7f":
        raw = raw[1:]
    return raw.decode("utf-8", "replace"), end + 1


def read_length(data, i):
    b = data[i]
    if b <= 30:
        return b, i + 1
    if b == 31:
        return enc.read_uintvar(data, i + 1)
    raise ValueError("no value length at %d" % i)


def read_integer(data, i):
    b = data[i]
    if b >= 0x80:
        return b & 0x7F, i + 1
    n = int.from_bytes(data[i + 1:i + 1 + b], "big")
    return n, i + 1 + b


def encoded_string(data, i):
    """Text or Value-length Charset Text: (text, next)."""
    if data[i] >= 0x20 or data[i] == 0:
        return read_text(data, i)
    n, j = read_length(data, i)
    _, k = read_integer(data, j)
    t, _ = read_text(data, k)
    return t, j + n


def field_value(code, data, i):
    """(shown value, next index) of the field whose value starts at i."""
    end = enc.skip_value(data, i)
    if code == FIELD["Message-Type"]:
        return TYPE_NAME.get(data[i], "0x%02X" % data[i]), end
    if code == FIELD["MMS-Version"]:
        v = data[i] & 0x7F
        return "%d.%d" % (v >> 4, v & 15), end
    if code == FIELD["Response-Status"]:
        return STATUS.get(data[i], "0x%02X" % data[i]), end
    if code in (FIELD["Transaction-Id"], FIELD["Message-ID"], FIELD["Content-Location"]):
        return read_text(data, i)[0], end
    if code in (FIELD["Response-Text"], FIELD["Subject"], FIELD["To"], FIELD["Cc"], FIELD["Bcc"],
                FIELD["Retrieve-Text"]):
        return encoded_string(data, i)[0], end
    if code == FIELD["From"]:
        n, j = read_length(data, i)
        if data[j] == 0x81:
            return "<insert-address>", j + n
        return encoded_string(data, j + 1)[0], j + n
    if code == FIELD["Previously-Sent-By"]:
        n, j = read_length(data, i)
        count, k = read_integer(data, j)
        return "%d %s" % (count, encoded_string(data, k)[0]), j + n
    if code == FIELD["Previously-Sent-Date"]:
        n, j = read_length(data, i)
        count, k = read_integer(data, j)
        return "%d %d" % (count, read_integer(data, k)[0]), j + n
    if code == FIELD["Date"]:
        return str(read_integer(data, i)[0]), end
    return data[i:end].hex(), end


def media_name(ct):
    """The media type of a raw Content-Type value."""
    i = 0
    if ct[0] <= 30:
        i = 1
    elif ct[0] == 31:
        _, i = enc.read_uintvar(ct, 1)
    if ct[i] >= 0x80:
        code = ct[i] & 0x7F
        return next((k for k, v in enc.CONTENT_TYPE.items() if v == code), "0x%02X" % code)
    return read_text(ct, i)[0]


def decode(pdu):
    """The header fields of a PDU as a list of (name, shown value), up to and
    including Content-Type; then ("part", media) for each part of a
    multipart body."""
    out, i = [], 0
    try:
        while i < len(pdu):
            code = pdu[i]
            if code < 0x80:
                name, j = read_text(pdu, i)
                value, i = read_text(pdu, j)
                out.append((name, value))
                continue
            name = FIELD_NAME.get(code, "0x%02X" % code)
            value, i = field_value(code, pdu, i + 1)
            out.append((name, value))
            if code == FIELD["Content-Type"]:
                break
        _, parts = enc.split_pdu(pdu)
        for ct, _, data in parts:
            out.append(("part", "%s %d" % (media_name(ct), len(data))))
    except (IndexError, ValueError, AssertionError) as e:
        out.append(("malformed", str(e)))
    return out


def fields(pdu):
    """The decoded header fields as a dict (the last value of a repeated
    field; repeated ones also under name + "*" as a list)."""
    d = {}
    for name, value in decode(pdu):
        d.setdefault(name + "*", []).append(value)
        d[name] = value
    return d


def show(pdu):
    return "".join("%s: %s\n" % (k, v) for k, v in decode(pdu))


# ---- command line

def parse_part(spec):
    media, _, path = spec.partition(":")
    with open(path, "rb") as f:
        return media, f.read(), os.path.basename(path)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("command")
    ap.add_argument("args", nargs="*")
    ap.add_argument("--url")
    ap.add_argument("--user")
    ap.add_argument("--password")
    ap.add_argument("--target-login", action="store_true")
    ap.add_argument("--to", action="append", default=[])
    ap.add_argument("--cc", action="append", default=[])
    ap.add_argument("--bcc", action="append", default=[])
    ap.add_argument("--subject")
    ap.add_argument("--version", default="1.2")
    ap.add_argument("--tid", default="T-1")
    ap.add_argument("--header", action="append", default=[])
    ap.add_argument("--source-address")
    ap.add_argument("--location")
    ap.add_argument("--message-id")
    ap.add_argument("--from", dest="sender")
    a = ap.parse_intermixed_args(argv)
    if a.command == "fetch":
        status, body = fetch(a.args[0])
        if status != 200:
            sys.stdout.write("HTTP %d\n" % status)
            return 1
        sys.stdout.write(show(body))
        return 0
    if a.command == "decode":
        with open(a.args[0], "rb") as f:
            sys.stdout.write(show(f.read()))
        return 0
    if a.command == "send":
        pdu = send_req(a.to, a.cc, a.bcc, a.subject, [parse_part(p) for p in a.args], a.version, a.tid)
    elif a.command == "forward":
        pdu = forward_req(a.location, a.to, a.cc, a.bcc, a.version, a.tid)
    elif a.command == "read-report":
        pdu = read_rec_ind(a.message_id, a.to[0] if a.to else None, a.sender, version=a.version)
    elif a.command == "ack":
        pdu = acknowledge_ind(a.tid, a.version)
    elif a.command == "notifyresp":
        pdu = notifyresp_ind(a.tid, version=a.version)
    elif a.command == "mbox-view":
        pdu = mbox_req("m-mbox-view-req", a.tid, a.version)
    else:
        ap.print_help()
        return 2
    headers = dict(h.split(":", 1) for h in a.header)
    headers = {k.strip(): v.strip() for k, v in headers.items()}
    status, reason, hdrs, body = post(a.url, pdu, a.user, a.password, a.target_login, headers, a.source_address)
    if status != 200 or not body:
        sys.stdout.write("HTTP %d %s\n" % (status, reason))
        sys.stdout.write("".join("%s: %s\n" % h for h in hdrs))
    sys.stdout.write(show(body) if body else "")
    return 0 if status in (200, 204) else 1


if __name__ == "__main__":
    sys.exit(main())
