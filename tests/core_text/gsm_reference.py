#!/usr/bin/env python3
"""Independent GSM 7-bit reference for the conversion tests.

Reads lines "<UTF-8 text as hex> <header octets>" from the file named on
the command line and prints, per line:
    <fits 0/1> <unpacked codes hex or -> <packed hex or -> <UTF-16BE hex>
The alphabet below is the default alphabet of 3GPP TS 23.038, written out
row by row (columns 0x00-0x7F); form feed in the extension table is left
out because the gateway does not write it.
"""
import sys

ROWS = [
    "@£$¥èéùìòÇ\nØø\rÅå",
    "Δ_ΦΓΛΩΠΨΣΘΞ\x1bÆæßÉ",
    " !\"#¤%&'()*+,-./",
    "0123456789:;<=>?",
    "¡ABCDEFGHIJKLMNO",
    "PQRSTUVWXYZÄÖÑÜ§",
    "¿abcdefghijklmno",
    "pqrstuvwxyzäöñüà",
]
DEFAULT = {ch: code for code, ch in enumerate("".join(ROWS)) if ch != "\x1b"}
EXTENSION = {"^": 0x14, "{": 0x28, "}": 0x29, "\\": 0x2F, "[": 0x3C, "~": 0x3D, "]": 0x3E, "|": 0x40, "€": 0x65}


def septets(text):
    out = []
    for ch in text:
        if ch in DEFAULT:
            out.append(DEFAULT[ch])
        elif ch in EXTENSION:
            out += [0x1B, EXTENSION[ch]]
        else:
            return None
    return out


def pack(codes, header_octets):
    """Packs septets LSB first behind header_octets of header (fill bits first)."""
    start = (7 - header_octets % 7) % 7
    total_bits = start + 7 * len(codes)
    value = 0
    for i, code in enumerate(codes):
        value |= code << (start + 7 * i)
    length = (total_bits + 7) // 8 if codes else 0
    return value.to_bytes(length, "little").hex().upper()


def main():
    with open(sys.argv[1], encoding="ascii") as f:
        for line in f:
            hex_text, header = line.split()
            text = bytes.fromhex(hex_text).decode("utf-8")
            codes = septets(text)
            ucs2 = text.encode("utf-16-be").hex().upper() or "-"
            if codes is None:
                print("0 - -", ucs2)
            else:
                print("1", bytes(codes).hex().upper() or "-", pack(codes, int(header)) or "-", ucs2)


if __name__ == "__main__":
    main()
