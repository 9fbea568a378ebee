"""A scripted CIMD2 SMS centre for the tests, written from the protocol
description: it listens on 127.0.0.1, answers login (01), submit (03),
alive (40) and logout (02), and on command sends deliver message (20) and
deliver status report (23), on the client's connection or on a connection
it opens to a receive port.

    python3 fake_cimd_smsc.py '{"user": "U", "password": "P"}'

Events are JSON lines on standard output ("listening" with the port,
"login", "submit" with the parameters and the user data decoded, "alive",
"response" for the answers to our own operations). Commands are JSON lines
on standard input:
  {"cmd": "deliver", "orig": "4477", "dest": "1234", "text": "hi"}
  {"cmd": "report", "dest": "<021>", "scts": "<060>", "status": 4}
  {"cmd": "silent"}                    stop answering anything
  {"cmd": "connect", "port": N}        later commands over a new connection
The peer ends when its standard input closes."""
import json
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import gsm7  # noqa: E402
from stx_peer import Link, emit, run  # noqa: E402

# Special combinations of user data text: "_" and two characters.
COMBINATIONS = {"Oa": 0x00, "L-": 0x01, "Y-": 0x03, "e`": 0x04, "e'": 0x05, "u`": 0x06, "i`": 0x07, "o`": 0x08,
                "C,": 0x09, "O/": 0x0B, "o/": 0x0C, "A*": 0x0E, "a*": 0x0F, "gd": 0x10, "--": 0x11, "gf": 0x12,
                "gg": 0x13, "gl": 0x14, "go": 0x15, "gp": 0x16, "gi": 0x17, "gs": 0x18, "gt": 0x19, "gx": 0x1A,
                "XX": 0x1B, "AE": 0x1C, "ae": 0x1D, "ss": 0x1E, "E'": 0x1F, "qq": 0x22, "ox": 0x24, "!!": 0x40,
                "A\"": 0x5B, "O\"": 0x5C, "N~": 0x5D, "U\"": 0x5E, "so": 0x5F, "??": 0x60, "a\"": 0x7B,
                "o\"": 0x7C, "n~": 0x7D, "u\"": 0x7E, "a`": 0x7F}
BY_CODE = {v: k for k, v in COMBINATIONS.items()}

def user_text_codes(text):
    codes, i = bytearray(), 0
    while i < len(text):
        if text[i] == "_" and text[i + 1:i + 3] in COMBINATIONS:
            codes.append(COMBINATIONS[text[i + 1:i + 3]])
            i += 3
        else:
            codes += gsm7.encode(text[i])
            i += 1
    return bytes(codes)


def text_to_user_text(text):
    out = []
    for c in gsm7.encode(text):
        out.append("_" + BY_CODE[c] if c in BY_CODE else gsm7.BASIC[c])
    return "".join(out)


def packet(op, number, params):
    text = "%02d:%03d\t" % (op, number) + "".join("%03d:%s\t" % (code, value) for code, value in params)
    return b"\x02" + text.encode("latin-1") + ("%02X" % ((2 + sum(text.encode("latin-1"))) & 0xFF)).encode() + b"\x03"


def parse(content):
    items = content.split("\t")
    op, number = items[0].split(":")
    params = {}
    for item in items[1:-1]:
        params[item[:3]] = item[4:]
    body = content[:content.rfind("\t") + 1]
    checksum = items[-1]
    ok = not checksum or "%02X" % ((2 + sum(body.encode("latin-1"))) & 0xFF) == checksum.upper()
    return int(op), int(number), params, ok


def operation(link, op, params):
    link.send(packet(op, link.number, params))
    link.number = (link.number + 2) % 256


class Centre:
    def __init__(self, config):
        self.user = config.get("user", "")
        self.password = config.get("password", "")
        self.silent = False
        self.out = None

    def handle(self, link, content):
        op, number, p, ok = parse(content)
        if self.silent:
            return
        if not ok:
            link.send(packet(99, number, []))
            return
        if op > 50:
            emit({"ev": "response", "op": op, "number": number, "params": p})
            return
        if op == 1:
            good = p.get("010") == self.user and p.get("011") == self.password
            emit({"ev": "login", "user": p.get("010"), "ok": good})
            if good:
                self.out = link
            link.send(packet(51, number, [] if good else [(900, "100")]))
        elif op == 3:
            if "033" in p:
                text = gsm7.decode(user_text_codes(p["033"]))
            else:
                raw = bytes.fromhex(p.get("034", ""))
                text = raw.decode("utf-16-be") if p.get("030") == "8" else raw.hex().upper()
            scts = time.strftime("%y%m%d%H%M%S")
            # Acknowledged before the test hears of it (see the UCP peer).
            link.send(packet(53, number, [(21, p.get("021", "")), (60, scts)]))
            emit({"ev": "submit", "params": p, "text": text, "scts": scts, "raw": content})
        elif op == 40:
            emit({"ev": "alive"})
            link.send(packet(90, number, []))
        elif op == 2:
            link.send(packet(52, number, []))
        else:
            link.send(packet(98, number, [(900, "1")]))

    def start(self, sock, commands=False):
        link = Link(sock, self.handle)
        if commands:
            self.out = link

    def command(self, cmd):
        c = cmd["cmd"]
        if c == "silent":
            self.silent = True
        elif c == "connect":
            self.start(socket.create_connection(("127.0.0.1", cmd["port"])), commands=True)
            emit({"ev": "connected"})
        elif c == "deliver":
            operation(self.out, 20, [(21, cmd["dest"]), (23, cmd["orig"]), (60, time.strftime("%y%m%d%H%M%S")),
                                    (33, text_to_user_text(cmd["text"]))])
        elif c == "report":
            operation(self.out, 23, [(21, cmd["dest"]), (60, cmd["scts"]), (61, str(cmd["status"])),
                                    (62, str(cmd.get("error", 0))), (63, time.strftime("%y%m%d%H%M%S"))])


def main():
    config = json.loads(sys.argv[1]) if len(sys.argv) > 1 else {}
    centre = Centre(config)
    run(config, centre.start, centre.command)


if __name__ == "__main__":
    main()
