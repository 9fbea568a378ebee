"""An MM7 service provider (VASP) written from the 3GPP TS 23.140 MM7 SOAP
schema with Python's standard library only: the SOAP envelope with
xml.etree, the message as multipart/related with email.mime, the post with
http.client, the answer read with xml.etree.

    submit_req(...)          a REL-5 SubmitReq envelope (text)
    soap_with_attachment()   the SOAP part and the content as one
                             multipart/related body: (content type, bytes)
    post(...)                one POST on a connection (new or kept)
    parse(body)              the answer's elements by local name

It also plays the VASP's server side (VASPServer): an http.server on a
loopback port that answers each POST with the next entry of its script
(MM7 StatusCode and MessageID, a Digest challenge first, an HTTP/1.0
answer, closing), checks digest logins with hashlib, counts connections,
and keeps every request it got, its SOAP part read with xml.etree and its
multipart/related body with email under policy.strict.

    python3 mm7_peer.py serve [port]   answers every request with 1000
                                 and prints "PORT n", then each SOAP part
"""
import base64
import email
import email.charset
import email.policy
import hashlib
import http.client
import http.server
import socket
import sys
import threading
import xml.etree.ElementTree as ET
from email.generator import BytesGenerator
from email.mime.image import MIMEImage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from io import BytesIO

SOAP_ENV = "http://schemas.xmlsoap.org/soap/envelope/"
MM7_SCHEMA = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-2"


def submit_req(to=(), cc=(), bcc=(), subject="", sender="+4790000001", tid="tid-1", vaspid="acme-vasp",
               schema=MM7_SCHEMA, element="SubmitReq", extra=()):
    """A SubmitReq (or DeliverReq, ...) envelope. to/cc/bcc hold numbers,
    or (address, displayOnly) pairs for e-mail addresses."""
    ET.register_namespace("env", SOAP_ENV)
    env = ET.Element("{%s}Envelope" % SOAP_ENV)
    header = ET.SubElement(env, "{%s}Header" % SOAP_ENV)
    t = ET.SubElement(header, "{%s}TransactionID" % schema, {"{%s}mustUnderstand" % SOAP_ENV: "1"})
    t.text = tid
    body = ET.SubElement(env, "{%s}Body" % SOAP_ENV)
    req = ET.SubElement(body, "{%s}%s" % (schema, element))
    ET.SubElement(req, "{%s}MM7Version" % schema).text = "5.3.0"
    ident = ET.SubElement(req, "{%s}SenderIdentification" % schema)
    ET.SubElement(ident, "{%s}VASPID" % schema).text = vaspid
    if sender:
        ET.SubElement(ET.SubElement(ident, "{%s}SenderAddress" % schema), "{%s}Number" % schema).text = sender
    if to or cc or bcc:
        recips = ET.SubElement(req, "{%s}Recipients" % schema)
        for kind, addresses in (("To", to), ("Cc", cc), ("Bcc", bcc)):
            if not addresses:
                continue
            el = ET.SubElement(recips, "{%s}%s" % (schema, kind))
            for a in addresses:
                if isinstance(a, tuple):
                    attrs = {"displayOnly": "true"} if a[1] else {}
                    ET.SubElement(el, "{%s}RFC2822Address" % schema, attrs).text = a[0]
                else:
                    ET.SubElement(el, "{%s}Number" % schema).text = a
    for name, value in extra:
        ET.SubElement(req, "{%s}%s" % (schema, name)).text = value
    if subject:
        ET.SubElement(req, "{%s}Subject" % schema).text = subject
    ET.SubElement(req, "{%s}Content" % schema, {"href": "cid:content", "allowAdaptations": "true"})
    return '<?xml version="1.0" encoding="UTF-8"?>\n' + ET.tostring(env, encoding="unicode")


def message_content(jpeg, text="Hello from the provider", smil=None):
    """The message: multipart/related of a SMIL, the JPEG and a text."""
    inner = MIMEMultipart("related", type="application/smil", start="<smil>")
    smil = smil or ('<smil><body><par dur="5s"><img src="cid:image"/><text src="cid:text"/></par></body></smil>')
    s = MIMEText(smil, "plain", "us-ascii")
    s.replace_header("Content-Type", "application/smil")
    s.add_header("Content-ID", "<smil>")
    inner.attach(s)
    img = MIMEImage(jpeg, "jpeg")
    img.add_header("Content-ID", "<image>")
    img.add_header("Content-Location", "photo.jpg")
    inner.attach(img)
    t = MIMEText(text, "plain", "utf-8")
    t.add_header("Content-ID", "<text>")
    t.add_header("Content-Location", "text.txt")
    inner.attach(t)
    inner.add_header("Content-ID", "<content>")
    return inner


def soap_with_attachment(envelope, content):
    """(Content-Type header value, body bytes) of the SOAP message with the
    content attached, as multipart/related with CR LF line ends."""
    outer = MIMEMultipart("related", type="text/xml", start="<soap>")
    utf8 = email.charset.Charset("utf-8")
    utf8.body_encoding = None  # the SOAP part as 8-bit text, as providers send it
    soap = MIMEText(envelope, "xml", utf8)
    soap.add_header("Content-ID", "<soap>")
    outer.attach(soap)
    outer.attach(content)
    buf = BytesIO()
    BytesGenerator(buf, policy=email.policy.HTTP).flatten(outer)
    data = buf.getvalue()
    head, _, body = data.partition(b"\r\n\r\n")
    content_type = None
    for line in head.decode().replace("\r\n ", " ").replace("\r\n\t", " ").split("\r\n"):
        if line.lower().startswith("content-type:"):
            content_type = line.split(":", 1)[1].strip()
    return content_type, body


def basic(user, password):
    return "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()


def post(port, body, content_type, auth=None, path="/mm7", conn=None, method="POST", host="127.0.0.1", keep=False):
    """One request; returns (status, headers dict (lower-case names), body
    bytes, connection). A connection given is used; with keep the
    connection stays open for the next request, else it is closed."""
    conn = conn or http.client.HTTPConnection(host, port, timeout=60)
    headers = {}
    if content_type:
        headers["Content-Type"] = content_type
    if auth:
        headers["Authorization"] = auth
    conn.request(method, path, body=body, headers=headers)
    r = conn.getresponse()
    data = r.read()
    if not keep:
        conn.close()
    return r.status, {k.lower(): v for k, v in r.getheaders()}, data, conn


def parse(body):
    """{local element name: text} of every element of an answer (the first
    of each name), with "attrs:<name>" holding its attributes."""
    root = ET.fromstring(body)
    out = {}
    for el in root.iter():
        name = el.tag.split("}")[-1]
        if name not in out:
            out[name] = (el.text or "").strip()
            out["attrs:" + name] = dict(el.attrib)
    return out


# ---- The VASP's server side

STATUS_TEXT = {"1000": "Success", "2007": "Message not accepted", "3003": "Multiple addresses not supported",
               "4004": "Validation error", "4006": "Service unavailable"}


def local(tag):
    return tag.split("}")[-1]


class Got:
    """One request the server got."""

    def __init__(self, head, body, connection):
        self.head = head                # {lower-case name: value}
        self.body = body                # bytes
        self.connection = connection    # number of the TCP connection it came on (1, 2, ...)
        self.soap = None                # the SOAP document (bytes)
        self.content = None             # the attached content (email.message.Message) or None
        self.digest_ok = None           # None: no digest; else whether it verified
        ctype = head.get("content-type", "")
        if ctype.lower().startswith("multipart/related"):
            msg = email.message_from_bytes(b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + body,
                                           policy=email.policy.strict)
            parts = list(msg.iter_parts())
            self.soap = parts[0].get_payload(decode=True)
            self.content = parts[1] if len(parts) > 1 else None
            self.message = msg
        else:
            self.soap = body
        self.root = ET.fromstring(self.soap)

    def request(self):
        """The body element of the envelope (SubmitReq, DeliveryReportReq, ...)."""
        for el in self.root.iter():
            if local(el.tag) == "Body":
                return list(el)[0]
        return None

    def kind(self):
        return local(self.request().tag)

    def recipients(self):
        """[(To|Cc|Bcc, element name, text, displayOnly)] in document order."""
        out = []
        for el in self.request().iter():
            if local(el.tag) in ("To", "Cc", "Bcc"):
                for a in el:
                    out.append((local(el.tag), local(a.tag), a.text, a.get("displayOnly") == "true"))
        return out

    def element(self, name):
        for el in self.request().iter():
            if local(el.tag) == name:
                return el.text
        return None

    def content_parts(self):
        """The decoded bytes of each leaf of the attached content."""
        if self.content is None:
            return []
        if self.content.is_multipart():
            return [p.get_payload(decode=True) for p in self.content.walk() if not p.is_multipart()]
        return [self.content.get_payload(decode=True)]


def digest_params(value):
    """The name=value pairs of a Digest Authorization value."""
    out = {}
    rest = value.split(" ", 1)[1] if " " in value else ""
    for item in rest.split(","):
        if "=" not in item:
            continue
        k, v = item.strip().split("=", 1)
        out[k.strip().lower()] = v.strip().strip('"')
    return out


class VASPServer:
    """A scripted MM7 VASP: each entry of script answers one request:
        {"status": "1000", "message_id": "p1", "status_text": None,
         "challenge": False (401 with a Digest challenge instead),
         "http10": False, "close": False, "http_status": 200,
         "raw": None (bytes: the answer's body instead, as application/xml)}
    An empty script (or one used up) answers 1000 without a MessageID.
    Digest logins are checked against user/password with hashlib."""

    def __init__(self, port, script=(), user="vasp", password="secret", realm="mm7", nonce="n0nce", opaque="0paque",
                 tls=None):
        """tls: an ssl.SSLContext for a server over TLS (https routes)."""
        self.script = list(script)
        self.user, self.password, self.realm, self.nonce, self.opaque = user, password, realm, nonce, opaque
        self.got = []
        self.connections = 0
        self.lock = threading.Lock()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def setup(self):
                super().setup()
                with outer.lock:
                    outer.connections += 1
                    self.number = outer.connections

            def log_message(self, *args):
                pass

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                head = {k.lower(): v for k, v in self.headers.items()}
                with outer.lock:
                    entry = outer.script.pop(0) if outer.script else {}
                    got = Got(head, body, self.number)
                    got.digest_ok = outer.check_digest(head.get("authorization", ""))
                    outer.got.append(got)
                self.answer(entry, got)

            def answer(self, entry, got):
                version = "HTTP/1.0" if entry.get("http10") else "HTTP/1.1"
                if entry.get("raw") is not None:
                    status, headers, data = "200 OK", [("Content-Type", "application/xml")], entry["raw"]
                elif entry.get("challenge"):
                    status, headers, data = "401 Unauthorized", [
                        ("WWW-Authenticate", 'Digest realm="%s", nonce="%s", qop="auth", opaque="%s"' %
                         (outer.realm, outer.nonce, outer.opaque))], b""
                else:
                    status, headers, data = "%d OK" % entry.get("http_status", 200), [
                        ("Content-Type", "text/xml; charset=utf-8")], outer.reply(entry, got)
                lines = ["%s %s" % (version, status)] + ["%s: %s" % h for h in headers]
                lines.append("Content-Length: %d" % len(data))
                if entry.get("close"):
                    lines.append("Connection: close")
                self.wfile.write(("\r\n".join(lines) + "\r\n\r\n").encode() + data)
                self.wfile.flush()
                self.close_connection = bool(entry.get("close") or entry.get("http10"))

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        if tls is not None:
            # The handshake runs at accept; a client that refuses it is
            # dropped there, before any request.
            self.httpd.socket = tls.wrap_socket(self.httpd.socket, server_side=True)
        self.port = port
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def check_digest(self, value):
        if not value.lower().startswith("digest "):
            return None
        p = digest_params(value)
        ha1 = hashlib.md5(("%s:%s:%s" % (self.user, self.realm, self.password)).encode()).hexdigest()
        ha2 = hashlib.md5(("POST:%s" % p.get("uri", "")).encode()).hexdigest()
        want = hashlib.md5(("%s:%s:%s:%s:%s:%s" % (ha1, self.nonce, p.get("nc", ""), p.get("cnonce", ""),
                                                    p.get("qop", ""), ha2)).encode()).hexdigest()
        return (p.get("username") == self.user and p.get("realm") == self.realm and p.get("nonce") == self.nonce
                and p.get("opaque") == self.opaque and p.get("response") == want)

    def reply(self, entry, got):
        """The SOAP answer: <kind>Rsp with the script's status and id."""
        schema = MM7_SCHEMA
        try:
            kind = got.kind()
            schema = got.request().tag.split("}")[0].lstrip("{") or MM7_SCHEMA
        except Exception:
            kind = "SubmitReq"
        ET.register_namespace("env", SOAP_ENV)
        env = ET.Element("{%s}Envelope" % SOAP_ENV)
        header = ET.SubElement(env, "{%s}Header" % SOAP_ENV)
        ET.SubElement(header, "{%s}TransactionID" % schema).text = got.element("TransactionID") or "t"
        body = ET.SubElement(env, "{%s}Body" % SOAP_ENV)
        rsp = ET.SubElement(body, "{%s}%s" % (schema, kind[:-3] + "Rsp"))
        ET.SubElement(rsp, "{%s}MM7Version" % schema).text = "5.3.0"
        status = ET.SubElement(rsp, "{%s}Status" % schema)
        code = str(entry.get("status", "1000"))
        ET.SubElement(status, "{%s}StatusCode" % schema).text = code
        ET.SubElement(status, "{%s}StatusText" % schema).text = entry.get("status_text") or STATUS_TEXT.get(code, "x")
        if entry.get("message_id"):
            ET.SubElement(rsp, "{%s}MessageID" % schema).text = entry["message_id"]
        return ('<?xml version="1.0" encoding="UTF-8"?>\n' + ET.tostring(env, encoding="unicode")).encode()

    def add(self, *entries):
        with self.lock:
            self.script.extend(entries)

    def requests(self):
        with self.lock:
            return list(self.got)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "serve":
        port = int(sys.argv[2]) if len(sys.argv) > 2 else 0
        if not port:
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
            s.close()
        server = VASPServer(port)
        print("PORT %d" % port, flush=True)
        seen = 0
        try:
            while True:
                threading.Event().wait(0.2)
                for got in server.requests()[seen:]:
                    print(got.soap.decode(errors="replace"), flush=True)
                seen = len(server.requests())
        except KeyboardInterrupt:
            server.close()
    else:
        print(__doc__)


if __name__ == "__main__":
    main()
