"""A scripted UCP/EMI 4.x SMSC for the tests, written from the protocol
description: it listens on 127.0.0.1, answers session management (OT 60),
submits (OT 51) and alerts (OT 31), and on command sends deliveries (OT 52)
and delivery notifications (OT 53), on the client's connection or on a
connection it opens to a receive port.

    python3 fake_ucp_smsc.py '{"user": "gw", "password": "secret"}'

Events are JSON lines on standard output ("listening" with the port,
"login", "submit" with every field decoded, "alert", "result" for the
answers to our own operations, "frame" with the raw frame of each
operation). Commands are JSON lines on standard input:
  {"cmd": "deliver", "oadc": "4477", "adc": "1234", "text": "hi"}
  {"cmd": "notify", "ref": "<AdC>:<SCTS>", "dst": 0, "to": "<OAdC of the submit>"}
  {"cmd": "silent"}                    stop answering anything
  {"cmd": "connect", "port": N}        later commands go over a new
                                       connection to 127.0.0.1:N
(otherwise over the connection that logged in last)
  {"cmd": "login", "user": "u", "password": "p"}   OT 60 on that connection
The peer ends when its standard input closes."""
import json
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import gsm7  # noqa: E402
from stx_peer import Link, emit, run  # noqa: E402

FIELDS_5X = ["AdC", "OAdC", "AC", "NRq", "NAdC", "NT", "NPID", "LRq", "LRAd", "LPID", "DD", "DDT", "VP", "RPID",
             "SCTS", "Dst", "Rsn", "DSCTS", "MT", "NB", "Msg", "MMS", "PR", "DCs", "MCLs", "RPI", "CPg", "RPLy",
             "OTOA", "HPLMN", "XSer", "RES4", "RES5"]
FIELDS_60 = ["OAdC", "OTON", "ONPI", "STYP", "PWD", "NPWD", "VERS", "LAdC", "LTON", "LNPI", "OPID", "RES1"]

# A positive result is ACK/MVP/SM in the 50 series, ACK/SM otherwise; a
# negative one NACK/EC/SM.
def frame(trn, kind, ot, fields):
    body = "".join(f + "/" for f in fields)
    head = "%02d/%05d/%s/%s/" % (trn, 2 + 1 + 5 + 1 + 1 + 1 + 2 + 1 + len(body) + 2, kind, ot)
    text = head + body
    return b"\x02" + (text + "%02X" % (sum(text.encode()) & 0xFF)).encode() + b"\x03"


def parse(content):
    parts = content.split("/")
    text = content[:content.rfind("/") + 1]
    ok = "%02X" % (sum(text.encode()) & 0xFF) == parts[-1].upper() and int(parts[1]) == len(content)
    return {"trn": int(parts[0]), "kind": parts[2], "ot": parts[3], "fields": parts[4:-1], "checksum_ok": ok}


def decode_xser(hexs):
    data, out = bytes.fromhex(hexs or ""), {}
    i = 0
    while i + 2 <= len(data):
        t, n = data[i], data[i + 1]
        out["%02X" % t] = data[i + 2:i + 2 + n].hex().upper()
        i += 2 + n
    return out


def decode_submit(fields):
    f = dict(zip(FIELDS_5X, fields))
    xser = decode_xser(f["XSer"])
    if f["OTOA"] == "5039" and f["OAdC"]:
        nibbles = int(f["OAdC"][:2], 16)
        f["sender"] = gsm7.decode(gsm7.unpack(bytes.fromhex(f["OAdC"][2:]), nibbles * 4 // 7))
    else:
        f["sender"] = f["OAdC"]
    if f["MT"] == "3":
        f["text"] = gsm7.decode(bytes.fromhex(f["Msg"]))
    elif f["MT"] == "4":
        raw = bytes.fromhex(f["Msg"])
        f["text"] = raw.decode("utf-16-be") if xser.get("02") == "08" else raw.hex().upper()
    f["xser"] = xser
    return f


def operation(link, ot, fields):
    link.send(frame(link.number, "O", ot, fields))
    link.number = (link.number + 1) % 100


class Smsc:
    def __init__(self, config):
        self.user = config.get("user", "")
        self.password = config.get("password", "")
        self.silent = False
        self.out = None  # the link commands go over

    def scts(self):
        return time.strftime("%d%m%y%H%M%S")

    def handle(self, link, content):
        p = parse(content)
        emit({"ev": "frame", "raw": content if p["ot"] != "60" else "(login)"})
        if self.silent:
            return
        ot, f = p["ot"], p["fields"]
        if not p["checksum_ok"]:
            link.send(frame(p["trn"], "R", ot, ["N", "01", ""]))
            return
        if p["kind"] == "R":
            emit({"ev": "result", "ot": ot, "fields": f})
            return
        if ot == "60":
            d = dict(zip(FIELDS_60, f))
            password = bytes.fromhex(d["PWD"]).decode("latin-1")
            ok = d["OAdC"] == self.user and password == self.password
            emit({"ev": "login", "user": d["OAdC"], "ok": ok})
            if ok:
                self.out = link  # commands go to the link that logged in last
            link.send(frame(p["trn"], "R", ot, ["A", ""] if ok else ["N", "07", "Authentication failure"]))
        elif ot == "51":
            d = decode_submit(f)
            ref = d["AdC"] + ":" + self.scts()
            d["ref"] = ref
            # Acknowledged before the test hears of it: what the test has
            # sent next (a notification) never overtakes the answer.
            link.send(frame(p["trn"], "R", ot, ["A", "", ref]))
            emit(dict(d, ev="submit", raw=content))
        elif ot == "31":
            emit({"ev": "alert", "fields": f})
            link.send(frame(p["trn"], "R", ot, ["A", "0000"]))
        else:
            link.send(frame(p["trn"], "R", ot, ["N", "03", ""]))

    def start(self, sock, commands=False):
        link = Link(sock, self.handle)
        if commands:
            self.out = link

    def command(self, cmd):
        c = cmd["cmd"]
        if c == "silent":
            self.silent = True
        elif c == "connect":
            s = socket.create_connection(("127.0.0.1", cmd["port"]))
            self.start(s, commands=True)
            emit({"ev": "connected"})
        elif c == "login":
            fields = [""] * 12
            fields[0], fields[1], fields[2], fields[3] = cmd["user"], "6", "5", "1"
            fields[4] = cmd["password"].encode().hex().upper()
            fields[6] = "0100"
            operation(self.out, "60", fields)
        elif c == "deliver":
            fields = [""] * 33
            fields[0], fields[1], fields[14], fields[18] = cmd["adc"], cmd["oadc"], self.scts(), "3"
            fields[20] = gsm7.encode(cmd["text"]).hex().upper()
            operation(self.out, "52", fields)
        elif c == "notify":
            # From the handset the message went to (OAdC) to its sender (AdC).
            handset, scts = cmd["ref"].split(":")
            fields = [""] * 33
            fields[0], fields[1], fields[14], fields[15] = cmd.get("to", ""), handset, scts, str(cmd["dst"])
            fields[16], fields[17], fields[18] = "%03d" % cmd.get("rsn", 0), self.scts(), "3"
            fields[20] = gsm7.encode("Message delivered" if cmd["dst"] == 0 else "Not delivered").hex().upper()
            operation(self.out, "53", fields)


def main():
    config = json.loads(sys.argv[1]) if len(sys.argv) > 1 else {}
    smsc = Smsc(config)
    run(config, smsc.start, smsc.command)


if __name__ == "__main__":
    main()
