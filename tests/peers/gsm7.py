"""The GSM 03.38 default alphabet and its extension table, written out from
3GPP TS 23.038 for the fake SMSCs (independent of the gateway's tables)."""

BASIC = ("@\u00a3$\u00a5\u00e8\u00e9\u00f9\u00ec\u00f2\u00c7\n\u00d8\u00f8\r\u00c5\u00e5"
         "\u0394_\u03a6\u0393\u039b\u03a9\u03a0\u03a8\u03a3\u0398\u039e\x1b\u00c6\u00e6\u00df\u00c9"
         " !\"#\u00a4%&'()*+,-./0123456789:;<=>?"
         "\u00a1ABCDEFGHIJKLMNOPQRSTUVWXYZ\u00c4\u00d6\u00d1\u00dc\u00a7"
         "\u00bfabcdefghijklmnopqrstuvwxyz\u00e4\u00f6\u00f1\u00fc\u00e0")
EXTENSION = {0x0A: "\f", 0x14: "^", 0x28: "{", 0x29: "}", 0x2F: "\\", 0x3C: "[", 0x3D: "~", 0x3E: "]",
             0x40: "|", 0x65: "\u20ac"}
assert len(BASIC) == 128


def decode(codes):
    """Text of unpacked GSM codes (one per octet, 0x1B escapes)."""
    out, esc = [], False
    for c in codes:
        c &= 0x7F
        if esc:
            out.append(EXTENSION.get(c, "?"))
            esc = False
        elif c == 0x1B:
            esc = True
        else:
            out.append(BASIC[c])
    return "".join(out)


def encode(text):
    """Unpacked GSM codes of a text ('?' for what the alphabet lacks)."""
    rev_ext = {v: k for k, v in EXTENSION.items()}
    out = bytearray()
    for ch in text:
        if ch in rev_ext:
            out += bytes([0x1B, rev_ext[ch]])
        elif ch in BASIC and ch != "\x1b":
            out.append(BASIC.index(ch))
        else:
            out.append(BASIC.index("?"))
    return bytes(out)


def unpack(octets, count):
    """count septets packed least significant bit first."""
    bits, n, out = 0, 0, []
    for o in octets:
        bits |= o << n
        n += 8
        while n >= 7 and len(out) < count:
            out.append(bits & 0x7F)
            bits >>= 7
            n -= 7
    return bytes(out)


def pack(codes):
    bits, n, out = 0, 0, bytearray()
    for c in codes:
        bits |= (c & 0x7F) << n
        n += 7
        while n >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            n -= 8
    if n:
        out.append(bits & 0xFF)
    return bytes(out)
