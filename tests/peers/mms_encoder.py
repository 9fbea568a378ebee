#!/usr/bin/env python3
"""A small MMS PDU encoder for the tests, written from the OMA MMS
encapsulation and WAP WSP tables (header field codes, value encodings,
well-known content types and parameters, multipart entries). It shares
nothing with the gateway's code, so a PDU built here checks our decoder.

As a program:
  mms_encoder.py fixtures <folder>   writes the named fixtures (*.bin PDUs,
                                     part files) the C++ tests read
  mms_encoder.py push-notification <url>   prints the hex of a WSP push
                                     of an m-notification-ind for url
  mms_encoder.py push-delivery-ind   the same for an m-delivery-ind
  mms_encoder.py mail-message <out> <amr file>   writes the e-mail test
                                     message with that AMR data
  mms_encoder.py tshark-push <hex>...  prints tshark -V of whole WSP pushes
                                     given as hexadecimal text, one frame each
  mms_encoder.py tshark <pdu file>... prints tshark -V of the PDUs, each
                                     carried in a WSP push as one frame
                                     (exit 77 without tshark)
"""
import os
import shutil
import subprocess
import sys
import tempfile

# Header field codes (the MMS encapsulation's assigned numbers | 0x80).
FIELD = {
    "Bcc": 0x81, "Cc": 0x82, "Content-Location": 0x83, "Content-Type": 0x84, "Date": 0x85,
    "Delivery-Report": 0x86, "Delivery-Time": 0x87, "Expiry": 0x88, "From": 0x89,
    "Message-Class": 0x8A, "Message-ID": 0x8B, "Message-Type": 0x8C, "MMS-Version": 0x8D,
    "Message-Size": 0x8E, "Priority": 0x8F, "Read-Report": 0x90, "Report-Allowed": 0x91,
    "Response-Status": 0x92, "Response-Text": 0x93, "Sender-Visibility": 0x94, "Status": 0x95,
    "Subject": 0x96, "To": 0x97, "Transaction-Id": 0x98, "Retrieve-Status": 0x99,
    "Retrieve-Text": 0x9A, "Read-Status": 0x9B, "Reply-Charging": 0x9C,
    "Reply-Charging-Deadline": 0x9D, "Reply-Charging-ID": 0x9E, "Reply-Charging-Size": 0x9F,
    "Store-Status": 0xA5, "Content-Class": 0xBA,
}

MESSAGE_TYPE = {
    "m-send-req": 0x80, "m-send-conf": 0x81, "m-notification-ind": 0x82, "m-notifyresp-ind": 0x83,
    "m-retrieve-conf": 0x84, "m-acknowledge-ind": 0x85, "m-delivery-ind": 0x86,
    "m-read-rec-ind": 0x87, "m-read-orig-ind": 0x88,
}

# WSP well-known content types used here.
CONTENT_TYPE = {
    "text/plain": 0x03, "image/gif": 0x1D, "image/jpeg": 0x1E, "image/png": 0x20,
    "application/vnd.wap.multipart.mixed": 0x23, "application/vnd.wap.multipart.related": 0x33,
    "application/vnd.wap.mms-message": 0x3E,
}

# WSP parameter codes (well-known parameter assignments | 0x80).
PARAM_CHARSET = 0x81
PARAM_NAME = 0x85
PARAM_TYPE = 0x89
PARAM_START = 0x8A

# Part header codes (WSP header field names | 0x80).
HDR_CONTENT_LOCATION = 0x8E
HDR_CONTENT_ID = 0xC0

CHARSET_UTF8 = 106
CHARSET_LATIN1 = 4


def uintvar(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def short_int(n):
    assert 0 <= n < 128
    return bytes([0x80 | n])


def long_int(n):
    octets = n.to_bytes(max(1, (n.bit_length() + 7) // 8), "big")
    return bytes([len(octets)]) + octets


def integer_value(n):
    return short_int(n) if n < 128 else long_int(n)


def value_length(n):
    return bytes([n]) if n <= 30 else b"\x1f" + uintvar(n)


def with_length(body):
    return value_length(len(body)) + body


def text(s):
    b = s.encode("utf-8") if isinstance(s, str) else s
    if b and b[0] >= 0x80:
        b = b"\x7f" + b
    return b + b"\x00"


def encoded_string(s, charset=CHARSET_UTF8):
    b = s.encode("utf-8" if charset == CHARSET_UTF8 else "latin-1") if isinstance(s, str) else s
    return with_length(integer_value(charset) + text(b))


def field(name, value):
    return bytes([FIELD[name]]) + value


def message_type(name):
    return field("Message-Type", bytes([MESSAGE_TYPE[name]]))


def version(major, minor):
    return field("MMS-Version", bytes([0x80 | (major << 4) | minor]))


def from_address(address):
    return field("From", with_length(b"\x80" + text(address)))


def relative_time(name, seconds):
    return field(name, with_length(b"\x81" + integer_value(seconds)))


def absolute_time(name, seconds):
    return field(name, with_length(b"\x80" + long_int(seconds)))


def content_type_value(media, params=()):
    """Content-Type in its general form: Value-length, media, parameters."""
    m = bytes([0x80 | CONTENT_TYPE[media]]) if media in CONTENT_TYPE else text(media)
    body = m + b"".join(bytes([code]) + value for code, value in params)
    return with_length(body) if params else m


def part(media, data, params=(), headers=b""):
    ct = content_type_value(media, params)
    heads = ct + headers
    return uintvar(len(heads)) + uintvar(len(data)) + heads + data


def multipart(parts):
    return uintvar(len(parts)) + b"".join(parts)


def content_id(cid):
    """A Content-ID part header in its quoted-string form ('"' opens it)."""
    return bytes([HDR_CONTENT_ID]) + text('"' + cid)


def content_location(location):
    return bytes([HDR_CONTENT_LOCATION]) + text(location)


def text_header(name, value):
    """A part header named by text (an application header)."""
    return text(name) + text(value)


def nested(media, parts, params=(), headers=b""):
    """A part that is itself a multipart (its data an entry count and entries)."""
    return part(media, multipart(parts), params, headers)


# ---- fixtures

SMIL = (b'<smil><head><layout><root-layout/></layout></head><body><par dur="5s">'
        b'<img src="pic.jpg"/><text src="greeting.txt"/></par></body></smil>')
GREETING = "Grüße aus Oslo – viele Grüße!\n".encode("utf-8")
# A tiny but complete JPEG (SOI, a comment, EOI) with every octet value
# that could trip a text reader: NULs, CR, LF, 0xFF.
JPEG = bytes([0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x10]) + b"\x00\r\n\x1f\x80\xff" + bytes(range(8)) + b"\xff\xd9"


def retrieve_conf(subject_field=None, to=True, jpeg=JPEG):
    parts = [
        part("application/smil", SMIL, headers=bytes([HDR_CONTENT_ID]) + text('"<smil>') +
             bytes([HDR_CONTENT_LOCATION]) + text("smil.smil")),
        part("text/plain", GREETING, params=[(PARAM_CHARSET, integer_value(CHARSET_UTF8))],
             headers=bytes([HDR_CONTENT_LOCATION]) + text("greeting.txt")),
        part("image/jpeg", jpeg, params=[(PARAM_NAME, text("pic.jpg"))],
             headers=bytes([HDR_CONTENT_ID]) + text('"<pic>') + b"X-Origin\x00camera\x00"),
    ]
    head = (message_type("m-retrieve-conf") + field("Transaction-Id", text("T-0042")) + version(1, 2) +
            field("Message-ID", text("MID-0042")) + field("Date", long_int(1700000000)) +
            from_address("+4790000002/TYPE=PLMN"))
    if to:
        head += field("To", text("+4790000001/TYPE=PLMN"))
    head += subject_field if subject_field is not None else field("Subject", encoded_string("Grüße"))
    head += field("Message-Class", b"\x80") + field("Priority", b"\x81")
    ct = field("Content-Type", with_length(
        bytes([0x80 | CONTENT_TYPE["application/vnd.wap.multipart.related"]]) +
        bytes([PARAM_TYPE]) + text("application/smil") + bytes([PARAM_START]) + text("<smil>")))
    return head + ct + multipart(parts), [SMIL, GREETING, jpeg]


def notification_ind():
    return (message_type("m-notification-ind") + field("Transaction-Id", text("T-0042")) + version(1, 2) +
            from_address("+4790000002/TYPE=PLMN") + field("Message-Class", b"\x80") +
            field("Message-Size", long_int(4321)) + relative_time("Expiry", 604800) +
            field("Content-Location", text("http://mmsc.example/m/0042")))


def notification_for(url, tid="T-0042"):
    return (message_type("m-notification-ind") + field("Transaction-Id", text(tid)) + version(1, 2) +
            from_address("+4790000002/TYPE=PLMN") + field("Message-Class", b"\x80") +
            field("Message-Size", long_int(4321)) + relative_time("Expiry", 604800) +
            field("Content-Location", text(url)))


def wsp_push(pdu):
    """A connectionless WSP push (transaction id 1) of an MMS PDU, with the
    X-Wap-Application-Id mms.ua (0xAF 0x84)."""
    headers = bytes([0x80 | CONTENT_TYPE["application/vnd.wap.mms-message"], 0xAF, 0x84])
    return bytes([0x01, 0x06, len(headers)]) + headers + pdu


def delivery_ind():
    return (message_type("m-delivery-ind") + version(1, 2) + field("Message-ID", text("MID-7")) +
            field("To", text("+4790000009/TYPE=PLMN")) + field("Date", long_int(1700000100)) +
            field("Status", b"\x81"))


def send_req(jpeg_size=20 * 1024):
    """An m-send-req as a phone sends it: From by insert-address token, a
    delivery report asked for, an encoded subject and a SMIL, a text and a
    JPEG of jpeg_size octets."""
    jpeg = (JPEG[:-2] + bytes((i * 37 + 11) & 0xFF for i in range(max(0, jpeg_size - len(JPEG)))) + JPEG[-2:])
    parts = [
        part("application/smil", SMIL, headers=bytes([HDR_CONTENT_ID]) + text('"<smil>') +
             bytes([HDR_CONTENT_LOCATION]) + text("smil.smil")),
        part("text/plain", GREETING, params=[(PARAM_CHARSET, integer_value(CHARSET_UTF8))],
             headers=bytes([HDR_CONTENT_LOCATION]) + text("greeting.txt")),
        part("image/jpeg", jpeg, params=[(PARAM_NAME, text("pic.jpg"))],
             headers=bytes([HDR_CONTENT_ID]) + text('"<pic>')),
    ]
    head = (message_type("m-send-req") + field("Transaction-Id", text("T-1001")) + version(1, 2) +
            field("From", with_length(b"\x81")) + field("To", text("+4790000002/TYPE=PLMN")) +
            field("Subject", encoded_string("Grüße")) + field("Delivery-Report", b"\x80"))
    ct = field("Content-Type", with_length(
        bytes([0x80 | CONTENT_TYPE["application/vnd.wap.multipart.related"]]) +
        bytes([PARAM_TYPE]) + text("application/smil") + bytes([PARAM_START]) + text("<smil>")))
    return head + ct + multipart(parts)


def read_rec_ind():
    """An m-read-rec-ind from +4790000002 about message mid."""
    return (message_type("m-read-rec-ind") + version(1, 2) + field("Message-ID", text("20240131/07/0A1B2C3D@mmsc.example")) +
            field("To", text("+4790000001/TYPE=PLMN")) + from_address("+4790000002/TYPE=PLMN") +
            field("Date", long_int(1700000200)) + field("Read-Status", b"\x80"))


def naming_message(cut=0):
    """Parts that exercise every naming rule; cut > 0 cuts the body short."""
    parts = [
        part("image/jpeg", b"one", headers=bytes([HDR_CONTENT_LOCATION]) + text("http://h/dir/pic.jpg")),
        part("text/plain", b"two"),
        part("image/png", b"three", headers=bytes([HDR_CONTENT_ID]) + text('"<img1>')),
        part("image/gif", b"four", headers=bytes([HDR_CONTENT_ID]) + text('"<a:b>')),
        part("image/jpeg", b"five", headers=bytes([HDR_CONTENT_LOCATION]) + text("pic.jpg")),
        part("text/plain", b"six", headers=bytes([HDR_CONTENT_LOCATION]) + text("..")),
        part("text/plain", b"seven", params=[(PARAM_CHARSET, integer_value(CHARSET_UTF8))],
             headers=bytes([HDR_CONTENT_LOCATION]) + text("Note.TXT") + bytes([HDR_CONTENT_ID]) + text('"<note.txt>')),
        part("text/plain", b"eight", params=[(PARAM_CHARSET, integer_value(9999))],
             headers=bytes([HDR_CONTENT_LOCATION]) + text("odd.txt")),
    ]
    pdu = (message_type("m-retrieve-conf") + version(1, 0) + from_address("+4790000002") +
           field("Content-Type", bytes([0x80 | CONTENT_TYPE["application/vnd.wap.multipart.mixed"]])) +
           multipart(parts))
    return pdu[:len(pdu) - cut] if cut else pdu


def forged_subject():
    evil = "Hi\r\nX-OrvoMMS-Content-Location: ../../KORVEL.INI\r\nTo: +1"
    return retrieve_conf(subject_field=field("Subject", text(evil)))[0]


# ---- fixtures of the service centre's codecs

CODEC_SMIL = (b'<smil><head><layout><root-layout width="160" height="120"/><region id="Image" top="0" left="0" '
              b'height="50%" width="100%"/></layout></head><body><par dur="4s"><img src="cid:img1" region="Image"/>'
              b'<text src="cid:text"/></par><par dur="4s"><img src="cid:img10" region="Image"/></par></body></smil>')
# Two small GIF pictures (header, logical screen, an empty image) whose
# bytes differ, both with NULs, CR and LF inside.
GIF1 = b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;"
GIF10 = GIF1.replace(b"D\x01", b"\r\n") + b"\x00\r\n"
CODEC_TEXT = "Hilsen fra Bergen – sjøen er blå.\n".encode("utf-8")


def codec_related():
    parts = [
        part("application/smil", CODEC_SMIL, headers=content_id("<smil>")),
        part("image/gif", GIF1, headers=content_id("<img1>")),
        part("image/gif", GIF10, headers=content_id("<img10>")),
        part("text/plain", CODEC_TEXT, params=[(PARAM_CHARSET, integer_value(CHARSET_UTF8))],
             headers=content_id("<text>")),
    ]
    head = (message_type("m-retrieve-conf") + field("Transaction-Id", text("T-0100")) + version(1, 2) +
            field("Message-ID", text("MID-0100")) + from_address("+4790000009/TYPE=PLMN") +
            field("To", text("+4790000008/TYPE=PLMN")) + field("Cc", text("+4790000007/TYPE=PLMN")) +
            field("Subject", text("Bergen")))
    ct = field("Content-Type", with_length(
        bytes([0x80 | CONTENT_TYPE["application/vnd.wap.multipart.related"]]) +
        bytes([PARAM_TYPE]) + text("application/smil") + bytes([PARAM_START]) + text("<smil>")))
    return head + ct + multipart(parts)


def codec_text():
    """A single-part text message: Content-location, a Subject holding CR LF."""
    return (message_type("m-send-req") + field("Transaction-Id", text("T-0101")) + version(1, 2) +
            field("Content-Location", text("http://mmsc.example/m/0101")) +
            field("Subject", text("Line one\r\nBcc: evil@example.com")) +
            field("Content-Type", with_length(bytes([0x80 | CONTENT_TYPE["text/plain"]]) +
                                              bytes([PARAM_CHARSET]) + integer_value(CHARSET_UTF8))) +
            "Hei!\n".encode())


def codec_names():
    """Odd part names, a Content-ID that tries to add a header, textual part
    headers, an ISO-8859-1 text and a nested multipart."""
    inner = [
        part("text/plain", b"inner text", headers=content_id("<inner>")),
        part("image/png", bytes(range(256)), headers=content_location("pixel.png")),
    ]
    parts = [
        part("text/plain", b"angles", headers=content_location("a<b>.txt") + text_header("X-Mms-Test", "yes")),
        part("text/plain", b"dots", headers=content_location("..")),
        part("text/plain", "blåbær".encode("latin-1"), params=[(PARAM_CHARSET, integer_value(CHARSET_LATIN1))],
             headers=content_location("latin.txt") + content_id("a1\r\nBcc: x")),
        nested("application/vnd.wap.multipart.alternative", inner),
    ]
    return (message_type("m-send-req") + field("Transaction-Id", text("T-0102")) + version(1, 2) +
            field("Content-Type", bytes([0x80 | CONTENT_TYPE["application/vnd.wap.multipart.mixed"]])) +
            multipart(parts))


CONTENT_TYPE["application/vnd.wap.multipart.alternative"] = 0x26


def codec_block(kind):
    """Messages for the block list: audio/amr at the top, audio/amr nested,
    video/3gpp2 only."""
    amr = part("audio/amr", b"#!AMR\n\x3c\x00")
    parts = [part("text/plain", b"hello")]
    if kind == "top":
        parts.append(amr)
    elif kind == "nested":
        parts.append(nested("application/vnd.wap.multipart.mixed", [part("text/plain", b"inner"), amr]))
    else:
        parts.append(part("video/3gpp2", b"\x00\x00\x00\x18ftyp3g2a"))
    return (message_type("m-send-req") + field("Transaction-Id", text("T-0103")) + version(1, 2) +
            field("Content-Type", bytes([0x80 | CONTENT_TYPE["application/vnd.wap.multipart.mixed"]])) +
            multipart(parts))


def route_recipients():
    """An m-send-req whose To, Cc and Bcc come as plain and charset-tagged
    texts, with a body after Content-Type that looks like one more To."""
    head = (message_type("m-send-req") + field("Transaction-Id", text("T-0077")) + version(1, 2) +
            from_address("+4790000002/TYPE=PLMN") +
            field("To", encoded_string("+4790000001/TYPE=PLMN")) +
            field("To", text("+4790000003/type=plmn")) +
            field("Cc", text("ann@example.com")) +
            field("Bcc", encoded_string("bob@example.com")) +
            field("Subject", encoded_string("Hei")))
    ct = field("Content-Type", bytes([0x80 | CONTENT_TYPE["text/plain"]]))
    return head + ct + field("To", text("+4799999999"))


MAIL_SMIL = (b'<smil><body><par dur="5s"><img src="cid:img1"/><img src="cid:img10"/>'
             b'<audio src="voice.amr"/></par></body></smil>')
EVIL = "\r\nX-MMSC-MM4-Route-Info: x,evil:25"


def mail_message(amr=b"#!AMR\n\x3c\x00", subject=None, name="photo.jpg", cid="<img1>"):
    """An m-send-req for e-mail: a SMIL naming cid:img1 (and the look-alike
    cid:img10) and voice.amr, a JPEG with that Content-ID and an AMR part."""
    parts = [
        part("application/smil", MAIL_SMIL, headers=content_id("<smil>")),
        part("image/jpeg", JPEG, params=[(PARAM_NAME, text(name))], headers=content_id(cid)),
        part("audio/amr", amr, headers=content_location("voice.amr") + content_id("<voice>")),
    ]
    head = (message_type("m-send-req") + field("Transaction-Id", text("T-0200")) + version(1, 2) +
            field("From", with_length(b"\x81")) + field("To", text("bob@example.com")) +
            (subject if subject is not None else field("Subject", text("Hello"))) +
            field("Delivery-Report", b"\x80"))
    ct = field("Content-Type", with_length(
        bytes([0x80 | CONTENT_TYPE["application/vnd.wap.multipart.related"]]) +
        bytes([PARAM_TYPE]) + text("application/smil") + bytes([PARAM_START]) + text("<smil>")))
    return head + ct + multipart(parts)


def write_fixtures(folder):
    os.makedirs(folder, exist_ok=True)
    conf, part_data = retrieve_conf()
    # About 60 KB: more than one WTP segment through a WAP gateway.
    large_jpeg = JPEG + bytes((i * 7 + 3) % 256 for i in range(60000))
    files = {
        "retrieve_conf_60k.bin": retrieve_conf(jpeg=large_jpeg)[0],
        "part3_60k.jpg": large_jpeg,
        "retrieve_conf.bin": conf,
        "retrieve_conf_no_to.bin": retrieve_conf(to=False)[0],
        "notification_ind.bin": notification_ind(),
        "delivery_ind.bin": delivery_ind(),
        "send_req.bin": send_req(),
        # About 300 KB: more than one datagram holds, posted in WTP segments.
        "send_req_300k.bin": send_req(jpeg_size=300 * 1024),
        "read_rec_ind.bin": read_rec_ind(),
        "naming.bin": naming_message(),
        "naming_cut.bin": naming_message(cut=3),
        "forged_subject.bin": forged_subject(),
        "route_recipients.bin": route_recipients(),
        "part1.smil": part_data[0],
        "part2.txt": part_data[1],
        "part3.jpg": part_data[2],
        "codec_related.bin": codec_related(),
        "codec_text.bin": codec_text(),
        "codec_names.bin": codec_names(),
        "codec_block_top.bin": codec_block("top"),
        "codec_block_nested.bin": codec_block("nested"),
        "codec_block_3gpp2.bin": codec_block("3gpp2"),
        "codec_smil.smil": CODEC_SMIL,
        "codec_img1.gif": GIF1,
        "codec_img10.gif": GIF10,
        "codec_text.txt": CODEC_TEXT,
        "mail_evil_subject.bin": mail_message(subject=field("Subject", text("Hi" + EVIL))),
        "mail_evil_name.bin": mail_message(name='pho"to' + EVIL + '.jpg'),
        "mail_evil_cid.bin": mail_message(cid="<img1" + EVIL + ">"),
        "mail_quoted_name.bin": mail_message(name='my "best"; filename=x.exe photo.jpg'),
        "mail_latin1.bin": mail_message(subject=field("Subject", encoded_string("Café", CHARSET_LATIN1))),
        "mail_photo.jpg": JPEG,
    }
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def tshark_frames(frames):
    """tshark -V of whole WSP pushes (each one UDP frame 9200 to 2948), or
    None when tshark or text2pcap is missing."""
    if not shutil.which("tshark") or not shutil.which("text2pcap"):
        return None
    dump = ""
    for push in frames:
        dump += "".join("%06x %s\n" % (i, " ".join("%02x" % b for b in push[i:i + 16]))
                        for i in range(0, len(push), 16))
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "p.txt"), "w") as f:
            f.write(dump)
        subprocess.run(["text2pcap", "-q", "-u", "9200,2948", os.path.join(d, "p.txt"), os.path.join(d, "p.pcap")],
                       check=True, capture_output=True)
        return subprocess.run(["tshark", "-r", os.path.join(d, "p.pcap"), "-V"], capture_output=True,
                              text=True, errors="replace").stdout


def tshark_view(pdus):
    """tshark -V of the PDUs, each pushed over connectionless WSP (UDP 9200
    to 2948) as one frame of one capture, or None when tshark or text2pcap
    is missing."""
    if not shutil.which("tshark") or not shutil.which("text2pcap"):
        return None
    headers = bytes([0x80 | CONTENT_TYPE["application/vnd.wap.mms-message"]])
    dump = ""
    for pdu in pdus:
        push = bytes([0x01, 0x06]) + uintvar(len(headers)) + headers + pdu
        dump += "".join("%06x %s\n" % (i, " ".join("%02x" % b for b in push[i:i + 16]))
                        for i in range(0, len(push), 16))
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "p.txt"), "w") as f:
            f.write(dump)
        subprocess.run(["text2pcap", "-q", "-u", "9200,2948", os.path.join(d, "p.txt"), os.path.join(d, "p.pcap")],
                       check=True, capture_output=True)
        return subprocess.run(["tshark", "-r", os.path.join(d, "p.pcap"), "-V"], capture_output=True,
                              text=True, errors="replace").stdout


def read_uintvar(data, i):
    """A uintvar at data[i]: (value, next index)."""
    value = 0
    while True:
        b = data[i]
        i += 1
        value = (value << 7) | (b & 0x7F)
        if not b & 0x80:
            return value, i


def skip_value(data, i):
    """The index after the WSP value at data[i] (the generic rule: 0-30 that
    many octets follow, 31 a uintvar length, 32-127 a text to its NUL, 128
    and above one octet)."""
    b = data[i]
    if b <= 30:
        return i + 1 + b
    if b == 31:
        n, j = read_uintvar(data, i + 1)
        return j + n
    if b < 128:
        return data.index(0, i) + 1
    return i + 1


def split_pdu(pdu):
    """Reads an MMS PDU back: ([(field code or application header name,
    raw value)], [(raw content type, raw part headers, data)]). Parts only
    after a multipart Content-Type (0x84)."""
    fields, parts, i = [], [], 0
    while i < len(pdu):
        code = pdu[i]
        if code < 0x80:  # application header: name text, value text
            end = pdu.index(0, i)
            vend = pdu.index(0, end + 1)
            fields.append((pdu[i:end].decode("latin-1"), pdu[end + 1:vend]))
            i = vend + 1
            continue
        j = skip_value(pdu, i + 1)
        fields.append((code, pdu[i + 1:j]))
        i = j
        if code == FIELD["Content-Type"]:
            break
    if i < len(pdu) and fields and fields[-1][0] == FIELD["Content-Type"]:
        count, i = read_uintvar(pdu, i)
        for _ in range(count):
            hlen, i = read_uintvar(pdu, i)
            dlen, i = read_uintvar(pdu, i)
            ct_end = skip_value(pdu, i)
            parts.append((pdu[i:ct_end], pdu[ct_end:i + hlen], pdu[i + hlen:i + hlen + dlen]))
            i += hlen + dlen
        assert i == len(pdu), "the parts end at the end of the PDU"
    return fields, parts


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "fixtures":
        write_fixtures(sys.argv[2])
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "push-notification":
        sys.stdout.write(wsp_push(notification_for(sys.argv[2])).hex().upper())
        return 0
    if len(sys.argv) == 4 and sys.argv[1] == "mail-message":
        with open(sys.argv[3], "rb") as f:
            amr = f.read()
        with open(sys.argv[2], "wb") as f:
            f.write(mail_message(amr=amr))
        return 0
    if len(sys.argv) == 2 and sys.argv[1] == "push-delivery-ind":
        sys.stdout.write(wsp_push(delivery_ind()).hex().upper())
        return 0
    if len(sys.argv) >= 3 and sys.argv[1] == "tshark-push":
        shown = tshark_frames([bytes.fromhex(h) for h in sys.argv[2:]])
        if shown is None:
            return 77
        sys.stdout.write(shown)
        return 0
    if len(sys.argv) >= 3 and sys.argv[1] == "tshark":
        pdus = []
        for name in sys.argv[2:]:
            with open(name, "rb") as f:
                pdus.append(f.read())
        shown = tshark_view(pdus)
        if shown is None:
            return 77
        sys.stdout.write(shown)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
