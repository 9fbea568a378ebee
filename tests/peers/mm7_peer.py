"""An MM7 service provider (VASP) written from the 3GPP TS 23.140 MM7 SOAP
schema with Python's standard library only: the SOAP envelope with
xml.etree, the message as multipart/related with email.mime, the post with
http.client, the answer read with xml.etree.

    submit_req(...)          a REL-5 SubmitReq envelope (text)
    soap_with_attachment()   the SOAP part and the content as one
                             multipart/related body: (content type, bytes)
    post(...)                one POST on a connection (new or kept)
    parse(body)              the answer's elements by local name
"""
import base64
import email.charset
import email.policy
import http.client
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
