#!/usr/bin/env python3
"""A fake GSM modem for the tests: answers AT commands on a pseudo-terminal
or over TCP (an IP modem), scripted through a control socket.

  fake_modem.py --link PATH [--speed N] [--control-port-file F] [--log F]
  fake_modem.py --tcp 0 --port-file F [--login USER:PASSWORD] ...

--link makes a pseudo-terminal pair and a symbolic link PATH to its device.
--speed N answers only while the line is set to N bps (read with tcgetattr,
as a real modem only understands its own speed); --speed 0 answers no speed
test (ATE0V1 and AT go unanswered) but still takes other commands. --tcp
serves one client at a time; --login plays a telnet server first (IAC DO
ECHO, "Username:", "Password:").

Control socket (127.0.0.1, port written to --control-port-file), one
command per line, answered "ok" or a JSON value:
  on CMD TEXT      answer CMD with TEXT (Python escapes; "||" pauses 0.3 s)
  hang CMD SECS    on CMD stop answering and send +CMTI every SECS seconds
  mute on|off      answer nothing
  send TEXT        write TEXT (Python escapes) now
  commands         JSON list of the commands received so far
  telnet           JSON list of the telnet bytes received (hex)
  sent             JSON list of the messages taken by AT+CMGS: {"pdu": hex}
                   in PDU mode, {"to": number, "text": text} in text mode
  cms N COUNT      answer the next COUNT sends with +CMS ERROR: N
  hangsend on|off  after a message body, answer nothing
  requiresmsc on|off  a PDU without SMSC address gets +CMS ERROR: 330
  store MEM HEX    store a PDU in MEM (SM, ME, SR) and announce it (+CMTI,
                   +CDSI for SR); "storetext MEM SENDER TEXT" in text mode
  storage          JSON {MEM: {index: entry}}
  cmt HEX          deliver a PDU directly (+CMT: ,<length>)
  cmttext SENDER TEXT  deliver a text directly in text mode
  report STATUS [stored]  a status report for the last message sent (+CDS,
                   or stored in SR with +CDSI)

AT+CMGS checks a PDU strictly: the length given is the TPDU's, and the user
data length matches the user data (septets for the GSM alphabet). A bad one
gets +CMS ERROR: 304.
"""
import argparse
import json
import os
import pty
import select
import socket
import sys
import termios
import time
import tty

DEFAULTS = {
    "ATE0V1": "OK", "ATE0": "OK", "ATE1": "OK", "AT": "OK", "ATV1": "OK",
    "ATI": "Fake GSM Modem 1.0\r\n\r\nOK", "ATI0": "Fake GSM Modem 1.0\r\n\r\nOK",
    "AT+CGMI": "FakeMaker\r\n\r\nOK", "AT+CGMM": "FM-1\r\n\r\nOK",
    "AT+CGMR": "1.0.7\r\n\r\nOK", "AT+CGSN": "356938035643809\r\n\r\nOK",
    "AT+CIMI": "001010123456789\r\n\r\nOK",
    "AT+CREG?": "+CREG: 0,1\r\n\r\nOK",
    "AT+CPMS=?": '+CPMS: ("SM","ME","SR"),("SM","ME"),("SM","ME")\r\n\r\nOK',
    "AT+CPMS?": '+CPMS: "SM",0,30,"SM",0,30,"SM",0,30\r\n\r\nOK',
    "AT+CFUN?": "+CFUN: 1\r\n\r\nOK", "AT+CFUN=?": "+CFUN: (0-1,4),(0-1)\r\n\r\nOK",
    "AT+CFUN=1": "OK", "AT+CFUN=1,1": "OK",
    "AT+COPS?": '+COPS: 0,0,"Fake Net"\r\n\r\nOK',
    "AT+CNMA": "OK", "AT+CSQ": "+CSQ: 20,99\r\n\r\nOK",
    "AT+CMEE=1": "OK", "AT+CMGF=0": "OK", "AT+CMGF=1": "OK",
    "AT+CSCS?": '+CSCS: "GSM"\r\n\r\nOK',
    "AT+CSMS=0": "+CSMS: 1,1,1\r\n\r\nOK", "AT+CSMS=1": "+CSMS: 1,1,1\r\n\r\nOK",
    "AT+CSMS?": "+CSMS: 0,1,1,1\r\n\r\nOK",
    "AT+CNMI?": "+CNMI: 2,1,0,1,0\r\n\r\nOK", "AT+CNMI=?": "+CNMI: (0-2),(0-3),(0-3),(0-2),(0,1)\r\n\r\nOK",
    "AT+CNUM": '+CNUM: "Own","447700900999",129\r\n\r\nOK',
    "AT+CSCA?": '+CSCA: "+447785016005",145\r\n\r\nOK',
    "AT+CGSMS=3": "OK", "AT+CGSMS=2": "OK", "AT+CGATT=1": "OK", "AT+WS46=12": "OK",
}

STORES = ("SM", "ME", "SR")


def semi_octets(digits):
    if len(digits) % 2:
        digits += "F"
    return "".join(digits[i + 1] + digits[i] for i in range(0, len(digits), 2))


def pdu_problem(pdu, length):
    """Why the PDU of AT+CMGS=<length> is not one a modem takes, or None."""
    try:
        data = bytes.fromhex(pdu)
    except ValueError:
        return "not hex"
    if not data:
        return "empty"
    smsc = data[0]
    tpdu = data[1 + smsc:]
    if len(tpdu) != length:
        return "length %d, TPDU has %d octets" % (length, len(tpdu))
    try:
        first = tpdu[0]
        if first & 3 != 1:
            return "not an SMS-SUBMIT"
        i = 2
        digits = tpdu[i]
        i += 2 + (digits + 1) // 2
        i += 1  # PID
        dcs = tpdu[i]
        i += 1
        vpf = (first >> 3) & 3
        i += {0: 0, 2: 1, 1: 7, 3: 7}[vpf]
        udl = tpdu[i]
        ud = tpdu[i + 1:]
    except IndexError:
        return "TPDU cut short"
    seven = (dcs & 0xC0) == 0 and (dcs & 0x0C) == 0 or (dcs & 0xF4) == 0xF0
    want = (udl * 7 + 7) // 8 if seven else udl
    if len(ud) != want:
        return "UDL %d wants %d octets, has %d" % (udl, want, len(ud))
    if first & 0x40 and (not ud or ud[0] + 1 > len(ud)):
        return "UDH longer than the user data"
    return None


def status_report(mr, number, status):
    digits = number.lstrip("+")
    addr = "%02X%s%s" % (len(digits), "91" if number.startswith("+") else "81", semi_octets(digits))
    stamp = "52214132547500"  # 2025-12-14 23:45:57 +00
    return "0006%02X%s%s%s%02X" % (mr, addr, stamp, stamp, status)



class Fake:
    def __init__(self, args):
        self.args = args
        self.responses = dict(DEFAULTS)
        self.hang = {}
        self.hanging = None
        self.next_cmti = 0.0
        self.muted = False
        self.echo = True
        self.commands = []
        self.telnet = []
        self.pin = args.pin
        self.pin_ok = not args.pin
        self.inbuf = b""
        self.fd = None       # pty master
        self.slave = None
        self.client = None   # tcp client
        self.listener = None
        self.login_state = None
        self.sent = []
        self.overrides = set()  # commands answered as "on" says
        self.cms = []
        self.hang_send = False
        self.require_smsc = False
        self.text_mode = False
        self.storage = {m: {} for m in STORES}
        self.current = "SM"
        self.cmgs = None     # (kind, argument) while a message body is read
        self.mr = 0
        self.last = None     # (mr, recipient) of the last message sent

    # ---- the modem side ----
    def write(self, data):
        if isinstance(data, str):
            data = data.encode("latin-1")
        target = self.fd if self.fd is not None else (self.client.fileno() if self.client else None)
        if target is None:
            return
        try:
            os.write(target, data)
        except OSError:
            pass

    def speed_ok(self):
        if self.slave is None or self.args.speed is None:
            return True
        if self.args.speed == 0:
            return None
        want = getattr(termios, "B%d" % self.args.speed)
        return termios.tcgetattr(self.slave)[4] == want

    def answer(self, text):
        parts = text.split("||")
        for i, part in enumerate(parts):
            if i:
                time.sleep(0.3)
            self.write(part)

    def on_command(self, cmd):
        self.commands.append(cmd)
        self.log("IN " + cmd)
        if self.muted:
            return
        ok = self.speed_ok()
        upper = cmd.upper()
        if ok is False:
            return
        if ok is None and upper in ("ATE0V1", "AT"):
            return
        if upper in self.hang:
            self.hanging = self.hang[upper]
            self.next_cmti = time.time()
            return
        if upper == "ATE1":
            self.echo = True
        elif upper.startswith("ATE0"):
            self.echo = False
        if upper not in self.overrides and self.storage_command(cmd, upper):
            return
        if upper == "AT+CPIN?":
            self.answer("\r\n+CPIN: %s\r\n\r\nOK\r\n" % ("READY" if self.pin_ok else "SIM PIN"))
            return
        if upper.startswith("AT+CPIN="):
            given = cmd[8:].strip('"')
            self.pin_ok = given == self.pin
            self.answer("\r\nOK\r\n" if self.pin_ok else "\r\n+CME ERROR: 16\r\n")
            return
        text = self.responses.get(upper)
        if text is None:
            text = "ERROR"
        self.answer("\r\n" + text + "\r\n")

    def feed(self, data):
        if self.login_state is not None:
            self.feed_login(data)
            return
        for b in data:
            c = bytes([b])
            if self.echo and not self.muted and self.speed_ok():
                self.write(c)
            if self.cmgs is not None:
                if c == b"\x1a":
                    body = self.inbuf.decode("latin-1").strip()
                    self.inbuf = b""
                    self.take_message(body)
                elif c == b"\x1b":
                    self.inbuf = b""
                    self.cmgs = None
                elif c not in b"\r\n" or self.text_mode:
                    self.inbuf += c
                continue
            if c == b"\x1b":
                self.inbuf = b""
            elif c == b"\r":
                line = self.inbuf.decode("latin-1").strip()
                self.inbuf = b""
                if line.upper().startswith("+++"):
                    line = line[3:]
                if line:
                    self.on_command(line)
            elif c != b"\n":
                self.inbuf += c
                if len(self.inbuf) > 4096:
                    self.inbuf = b""

    # ---- messages ----
    def take_message(self, body):
        kind, arg = self.cmgs
        self.cmgs = None
        self.log("BODY " + body)
        if kind == "pdu":
            problem = pdu_problem(body, arg)
            if problem:
                self.log("BAD PDU " + problem)
                self.answer("\r\n+CMS ERROR: 304\r\n")
                return
            data = bytes.fromhex(body)
            tpdu = data[1 + data[0]:]
            digits = tpdu[2]
            number = "".join("%X%X" % (b & 15, b >> 4) for b in tpdu[4:4 + (digits + 1) // 2])[:digits]
            if tpdu[3] == 0x91:
                number = "+" + number
            record = {"pdu": body}
            if self.require_smsc and data[0] == 0:
                self.answer("\r\n+CMS ERROR: 330\r\n")
                self.sent.append(dict(record, refused=330))
                return
        else:
            number = arg
            record = {"to": arg, "text": body}
        if self.cms:
            code = self.cms.pop(0)
            self.sent.append(dict(record, refused=code))
            self.answer("\r\n+CMS ERROR: %d\r\n" % code)
            return
        if self.hang_send:
            self.sent.append(dict(record, refused="hang"))
            return
        self.mr = self.mr % 255 + 1
        self.last = (self.mr, number)
        self.sent.append(dict(record, mr=self.mr))
        self.answer("\r\n+CMGS: %d\r\n\r\nOK\r\n" % self.mr)

    def storage_command(self, cmd, upper):
        if upper.startswith("AT+CMGF="):
            self.text_mode = upper.endswith("1")
            self.answer("\r\nOK\r\n")
            return True
        if upper.startswith("AT+CMGS="):
            arg = cmd[8:]
            if self.text_mode:
                self.cmgs = ("text", arg.strip('"'))
            else:
                try:
                    self.cmgs = ("pdu", int(arg))
                except ValueError:
                    self.answer("\r\nERROR\r\n")
                    return True
            self.inbuf = b""
            self.write("\r\n> ")
            return True
        if upper == "AT+CPMS?":
            parts = ['"%s",%d,30' % (self.current, len(self.storage[self.current]))] * 3
            self.answer("\r\n+CPMS: %s\r\n\r\nOK\r\n" % ",".join(parts))
            return True
        if upper.startswith("AT+CPMS=") and upper != "AT+CPMS=?":
            names = [n.strip('" ') for n in upper[8:].split(",")]
            if any(n not in STORES for n in names):
                self.answer("\r\n+CMS ERROR: 302\r\n")
                return True
            self.current = names[0]
            n = len(self.storage[self.current])
            self.answer("\r\n+CPMS: %s\r\n\r\nOK\r\n" % ",".join(["%d,30" % n] * len(names)))
            return True
        if upper.startswith("AT+CMGL"):
            arg = cmd[8:].strip('"').upper()
            wanted = {"0": ["unread"], "1": ["read"], "4": ["unread", "read"], "REC UNREAD": ["unread"],
                      "REC READ": ["read"], "ALL": ["unread", "read"]}.get(arg)
            if wanted is None:
                self.answer("\r\n+CMS ERROR: 302\r\n")
                return True
            out = ""
            store = self.storage[self.current]
            for index in sorted(store):
                entry = store[index]
                if entry["stat"] not in wanted:
                    continue
                if self.text_mode:
                    out += '\r\n+CMGL: %d,"REC %s","%s",,"25/12/14,23:45:57+00"\r\n%s' % (
                        index, entry["stat"].upper(), entry.get("sender", ""), entry.get("text", ""))
                else:
                    pdu = entry.get("pdu", "")
                    length = len(pdu) // 2 - 1 - int(pdu[:2] or "0", 16)
                    out += "\r\n+CMGL: %d,%d,,%d\r\n%s" % (index, 0 if entry["stat"] == "unread" else 1,
                                                          length, pdu)
                entry["stat"] = "read"
            self.answer(out + "\r\n\r\nOK\r\n")
            return True
        if upper.startswith("AT+CMGD="):
            try:
                index = int(upper[8:].split(",")[0])
            except ValueError:
                index = -1
            if self.storage[self.current].pop(index, None) is None:
                self.answer("\r\n+CMS ERROR: 321\r\n")
            else:
                self.answer("\r\nOK\r\n")
            return True
        if upper.startswith("AT+CNMI=") or upper.startswith("AT+CPMS=\""):
            self.answer("\r\nOK\r\n")
            return True
        return False

    def store(self, mem, entry):
        store = self.storage[mem]
        index = 1
        while index in store:
            index += 1
        entry["stat"] = "unread"
        store[index] = entry
        self.write('\r\n+%s: "%s",%d\r\n' % ("CDSI" if mem == "SR" else "CMTI", mem, index))

    # ---- telnet login of the TCP mode ----
    def strip_telnet(self, data):
        out = b""
        i = 0
        while i < len(data):
            if data[i] == 0xFF and i + 2 < len(data) + 1:
                cmd = data[i:i + 3]
                self.telnet.append(cmd.hex())
                i += 3
                continue
            out += data[i:i + 1]
            i += 1
        return out

    def feed_login(self, data):
        data = self.strip_telnet(data)
        self.inbuf += data
        while b"\r" in self.inbuf:
            line, self.inbuf = self.inbuf.split(b"\r", 1)
            line = line.strip(b"\n").decode("latin-1")
            if self.login_state == "user":
                self.log("LOGIN user " + line)
                self.login_user = line
                self.login_state = "password"
                self.write("Password: ")
            elif self.login_state == "password":
                want_user, want_pw = self.args.login.split(":", 1)
                if line == want_pw and self.login_user == want_user:
                    self.log("LOGIN ok")
                    self.write("\r\nWelcome\r\n")
                    self.login_state = None
                    self.inbuf = b""
                    return
                self.log("LOGIN refused")
                self.write("\r\nLogin incorrect\r\nUsername: ")
                self.login_state = "user"

    def start_client(self, conn):
        self.client = conn
        self.echo = True
        self.inbuf = b""
        if self.args.login:
            self.login_state = "user"
            self.write(b"\xff\xfd\x01")
            time.sleep(0.1)
            self.write("Username: ")

    def log(self, text):
        if self.args.log:
            with open(self.args.log, "a") as f:
                f.write(text + "\n")

    # ---- control socket ----
    def control(self, line):
        parts = line.split(" ", 2)
        verb = parts[0]
        if verb in ("on", "hang", "cms", "store", "storetext", "cmttext") and len(parts) < 3:
            return "unknown"
        if verb == "on":
            self.responses[parts[1].upper()] = parts[2].encode("latin-1").decode("unicode_escape")
            self.overrides.add(parts[1].upper())
        elif verb == "hang":
            self.hang[parts[1].upper()] = float(parts[2])
        elif verb == "mute":
            self.muted = parts[1] == "on"
        elif verb == "send":
            self.answer(line[5:].encode("latin-1").decode("unicode_escape"))
        elif verb == "sent":
            return json.dumps(self.sent)
        elif verb == "cms":
            code, count = parts[1], int(parts[2])
            self.cms += [int(code)] * count
        elif verb == "hangsend":
            self.hang_send = parts[1] == "on"
        elif verb == "requiresmsc":
            self.require_smsc = parts[1] == "on"
        elif verb == "store":
            self.store(parts[1].upper(), {"pdu": parts[2]})
        elif verb == "storetext":
            sender, text = parts[2].split(" ", 1)
            self.store(parts[1].upper(), {"sender": sender, "text": text})
        elif verb == "storage":
            return json.dumps(self.storage)
        elif verb == "cmt":
            pdu = parts[1]
            length = len(pdu) // 2 - 1 - int(pdu[:2], 16)
            self.write("\r\n+CMT: ,%d\r\n%s\r\n" % (length, pdu))
        elif verb == "cmttext":
            sender, text = parts[1], parts[2]
            self.write('\r\n+CMT: "%s",,"25/12/14,23:45:57+00"\r\n%s\r\n' % (sender, text))
        elif verb == "report":
            if self.last is None:
                return "nothing sent"
            pdu = status_report(self.last[0], self.last[1], int(parts[1], 0))
            if len(parts) > 2 and parts[2] == "stored":
                self.store("SR", {"pdu": pdu})
            else:
                self.write("\r\n+CDS: %d\r\n%s\r\n" % (len(pdu) // 2 - 1, pdu))
        elif verb == "commands":
            return json.dumps(self.commands)
        elif verb == "telnet":
            return json.dumps(self.telnet)
        else:
            return "unknown"
        return "ok"

    def run(self):
        ctl = socket.socket()
        ctl.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        ctl.bind(("127.0.0.1", 0))
        ctl.listen(4)
        controls = []
        if self.args.link:
            self.fd, self.slave = pty.openpty()
            tty.setraw(self.slave)
            name = os.ttyname(self.slave)
            try:
                os.unlink(self.args.link)
            except FileNotFoundError:
                pass
            os.symlink(name, self.args.link)
        else:
            self.listener = socket.socket()
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.listener.bind(("127.0.0.1", self.args.tcp))
            self.listener.listen(2)
            with open(self.args.port_file + ".tmp", "w") as f:
                f.write(str(self.listener.getsockname()[1]))
            os.rename(self.args.port_file + ".tmp", self.args.port_file)
        if self.args.control_port_file:
            with open(self.args.control_port_file + ".tmp", "w") as f:
                f.write(str(ctl.getsockname()[1]))
            os.rename(self.args.control_port_file + ".tmp", self.args.control_port_file)
        deadline = time.time() + self.args.lifetime
        while time.time() < deadline:
            rd = [ctl] + controls
            if self.fd is not None:
                rd.append(self.fd)
            if self.listener is not None:
                rd.append(self.listener)
            if self.client is not None:
                rd.append(self.client)
            ready, _, _ = select.select(rd, [], [], 0.05)
            for r in ready:
                if r is ctl:
                    c, _ = ctl.accept()
                    controls.append(c)
                elif r in controls:
                    data = r.recv(65536)
                    if not data:
                        controls.remove(r)
                        r.close()
                        continue
                    for line in data.decode("latin-1").splitlines():
                        if line.strip():
                            r.sendall((self.control(line.strip()) + "\n").encode())
                elif r is self.listener:
                    c, _ = self.listener.accept()
                    if self.client is not None:
                        self.client.close()
                    self.start_client(c)
                elif r is self.client:
                    data = self.client.recv(4096)
                    if not data:
                        self.client.close()
                        self.client = None
                        continue
                    self.feed(data)
                elif r == self.fd:
                    try:
                        data = os.read(self.fd, 4096)
                    except OSError:
                        time.sleep(0.05)
                        continue
                    self.feed(data)
            if self.hanging and time.time() >= self.next_cmti:
                self.write('\r\n+CMTI: "SM",1\r\n')
                self.next_cmti = time.time() + self.hanging


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--link")
    p.add_argument("--tcp", type=int)
    p.add_argument("--port-file")
    p.add_argument("--control-port-file")
    p.add_argument("--speed", type=int)
    p.add_argument("--login")
    p.add_argument("--pin")
    p.add_argument("--log")
    p.add_argument("--lifetime", type=float, default=600)
    args = p.parse_args()
    Fake(args).run()


if __name__ == "__main__":
    sys.exit(main())
