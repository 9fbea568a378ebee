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
}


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
        if verb == "on":
            self.responses[parts[1].upper()] = parts[2].encode("latin-1").decode("unicode_escape")
        elif verb == "hang":
            self.hang[parts[1].upper()] = float(parts[2])
        elif verb == "mute":
            self.muted = parts[1] == "on"
        elif verb == "send":
            self.answer(line[5:].encode("latin-1").decode("unicode_escape"))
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
