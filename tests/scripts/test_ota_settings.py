"""OTA settings through the send API, as an operator sends them with curl:
browser settings built from OTA_* parameters (viewed, then pushed to port
49999 and read back by wbxml2xml), OMA client provisioning with the MAC
checked against Python's hmac for a user PIN and a network PIN, documents
from the OTA folder and from a POST body, SyncML and IMPS settings with
their ports, values that could break the XML, and refusals (a proxy that
is not an address, a name outside the folder, settings too large)."""
import glob
import hmac
import os
import re
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import Gateway, read, stop_checked  # noqa: E402
from test_wap_push import record_fields  # noqa: E402

PHONE = "%2B447700900123"


def wbxml_to_xml(body, lang=None):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "b.wbxml")
        with open(path, "wb") as f:
            f.write(body)
        cmd = ["wbxml2xml", "-o", "-"] + (["-l", lang] if lang else []) + [path]
        return subprocess.run(cmd, capture_output=True, text=True, timeout=60).stdout


def imsi_key(imsi):
    d = [int(c) for c in imsi]
    key = bytes([d[0] << 4 | (9 if len(imsi) % 2 else 1)])
    for k in range(1, len(d), 2):
        key += bytes([d[k] | ((d[k + 1] << 4) if k + 1 < len(d) else 0xF0)])
    return key


def big_oma_query():
    """Every long OMA parameter with a value of its own (no two alike, so
    the string table cannot share them)."""
    widths = {"IMPS_HOSTADDR": 249, "SYNCML_HOSTADDR": 249, "PXLOGICAL_STARTPAGE": 99, "EMAIL_FROM": 99,
              "EMAIL_INADDR": 99, "EMAIL_OUTADDR": 99, "EMAIL_DISPLAY_NAME": 99}
    for db in ("CONTACTS", "CALENDAR", "NOTES"):
        widths["SYNCML_%s_URI" % db] = widths["SYNCML_%s_AACCEPT" % db] = 99
        widths["SYNCML_%s_NAME" % db] = 49
    for k in ("IMPS_USERNAME", "IMPS_PASSWORD", "SYNCML_AAUTHNAME", "SYNCML_AAUTHSECRET", "BOOTSTRAP_NAME",
              "NAPDEF_NAPAUTHINFO_AUTHNAME", "NAPDEF_NAPAUTHINFO_AUTHSECRET", "PXLOGICAL_PXAUTHINFO_PXAUTH-ID",
              "PXLOGICAL_PXAUTHINFO_PXAUTH-PW", "EMAIL_AAUTHNAME", "EMAIL_AAUTHSECRET"):
        widths[k] = 49
    return "&OTAOMA_EMAIL_APPID=143" + "".join(
        "&OTAOMA_%s=%s" % (k, chr(65 + i % 26) * n) for i, (k, n) in enumerate(sorted(widths.items())))


class OtaSettingsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.gw = Gateway()
        cls.gw.write_ini("KORVEL.INI", "[KORVEL]\nDebug=Yes\n")
        os.makedirs(cls.gw.path("OTA"))
        cls.proc = cls.gw.launch()

    @classmethod
    def tearDownClass(cls):
        stop_checked(unittest.TestCase(), cls.proc)
        cls.gw.cleanup()

    def request(self, query, *extra):
        """(status, content type, body) of GET /?query (or curl's extra
        arguments, such as a POST body)."""
        r = subprocess.run(["curl", "-s", "-i", "--max-time", "30"] + list(extra) +
                           ["http://127.0.0.1:%d/?%s" % (self.gw.web_port, query)],
                           capture_output=True, timeout=60)
        head, _, body = r.stdout.decode("latin-1").partition("\r\n\r\n")
        m = re.search(r"(?im)^Content-Type: *([^\r\n;]+)", head)
        return head.split("\r\n", 1)[0], m.group(1) if m else "", body

    def queued(self):
        return set(glob.glob(self.gw.path("Q", "**", "*.req"), recursive=True))

    def send(self, query, *extra):
        """Submits and returns the records of the new queue files in
        segment order, and the reply."""
        before = self.queued()
        status, _, body = self.request(query, *extra)
        recs = [record_fields(read(f)) for f in sorted(self.queued() - before)]
        recs.sort(key=lambda r: r["UDH"][-2:])
        return recs, status, body

    def joined(self, recs):
        """The push data of one recipient's files, and its port element."""
        self.assertTrue(recs)
        for r in recs:
            self.assertEqual((r["Binary"], r["pid"], r["dcs"]), ("1", "00", "F5"), r)
        if len(recs) == 1:
            self.assertEqual(recs[0]["UDH"][:2], "06")
            return bytes.fromhex(recs[0]["Data"]), recs[0]["UDH"][2:14]
        udhs = [r["UDH"] for r in recs]
        ref = udhs[0][18:20]
        self.assertEqual(udhs, ["0B%s0003%s%02X%02X" % (udhs[0][2:14], ref, len(recs), k + 1)
                                for k in range(len(recs))])
        return bytes.fromhex("".join(r["Data"] for r in recs)), udhs[0][2:14]

    def test_browser_settings_viewed_then_pushed(self):
        q = (PHONE + "&OTA_BEARER=GPRS&OTA_NAME=Test&OTA_URL=http://wap.example.com"
             "&OTA_GPRS_ACCESSPOINTNAME=internet")
        before = self.queued()
        status, ctype, view = self.request("PhoneNumber=" + q + "&OTA_SUBMIT_VIEWXML=1")
        self.assertIn("200 OK", status)
        self.assertEqual(ctype, "application/xml")
        self.assertTrue(view.startswith("<CHARACTERISTIC-LIST>\r\n"), view)
        root = ET.fromstring(view)
        parms = {(p.get("NAME"), p.get("VALUE")) for p in root.iter("PARM")}
        self.assertTrue({("BEARER", "GPRS"), ("PORT", "9201"), ("GPRS_ACCESSPOINTNAME", "internet"),
                         ("ISP_NAME", "Test"), ("URL", "http://wap.example.com")} <= parms, parms)
        self.assertEqual(self.queued(), before)

        recs, status, _ = self.send("PhoneNumber=" + q)
        push, port = self.joined(recs)
        self.assertEqual(port, "0504C34FC002")
        self.assertEqual(push[1:4], bytes([0x06, 0x2C, 0x1F]))
        self.assertEqual(push[5:5 + 39], b"application/x-wap-prov.browser-settings")
        xml = wbxml_to_xml(push[3 + 0x2C:], "OTA")
        shown = ET.fromstring(xml[xml.index("<CHARACTERISTIC-LIST"):])
        self.assertEqual({(p.get("NAME"), p.get("VALUE")) for p in shown.iter("PARM")}, parms)

        # Values that would break the document are escaped in both forms.
        name = 'a"b<c&d$e'
        _, _, view = self.request("PhoneNumber=" + PHONE + "&OTA_BEARER=GSM/SMS&OTA_NAME=" +
                                  urllib.parse.quote(name) + "&OTA_SUBMIT_VIEWXML=1")
        names = [p.get("VALUE") for p in ET.fromstring(view).iter("PARM") if p.get("NAME") == "NAME"]
        self.assertEqual(names, [name])
        recs, _, _ = self.send("PhoneNumber=" + PHONE + "&OTA_BEARER=GSM/SMS&OTA_NAME=" + urllib.parse.quote(name))
        push, _ = self.joined(recs)
        xml = wbxml_to_xml(push[3 + 0x2C:], "OTA")
        shown = ET.fromstring(xml[xml.index("<CHARACTERISTIC-LIST"):])
        self.assertIn(name, [p.get("VALUE") for p in shown.iter("PARM") if p.get("NAME") == "NAME"])

        # Refusals: their page, nothing queued.
        before = self.queued()
        for query, text in [
            ("OTA_BEARER=GPRS&OTA_NAME=T&OTA_PROXY=host.example", "OTA_PROXY (host.example) is not a valid IP address"),
            ("OTA_NAME=T&OTA_URL=http://a.example", "OTA_BEARER parameter missing"),
            ("OTA_BEARER=GPRS&OTA_NAME=T&OTA_PORT=abc", "Invalid value for OTA_PORT:  abc"),
        ]:
            status, _, body = self.request("PhoneNumber=" + PHONE + "&" + query)
            self.assertIn("400 Bad Request", status, query)
            self.assertIn("Invalid Parameter", body)
            self.assertIn(text, body)
        self.assertEqual(self.queued(), before)

    def test_oma_provisioning_with_security(self):
        q = ("PhoneNumber=" + PHONE + "&OTAOMA_NAPDEF_NAME=My+ISP&OTAOMA_NAPDEF_BEARER=GSM-GPRS"
             "&OTAOMA_NAPDEF_NAP-ADDRESS=internet.example&OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDR=192.0.2.1"
             "&OTAOMA_PXLOGICAL_PXPHYSICAL_PORT_PORTNBR=9201&OTAOMA_MMSCURL=http://mms.example/")
        recs, _, reply = self.send(q + "&OTAPIN=1234")
        push, port = self.joined(recs)
        self.assertEqual(port, "05040B8423F0", reply)
        self.assertEqual(push[1:9], bytes.fromhex("062F1F2DB6918192"))
        mac, wbxml = push[9:49], push[50:]
        self.assertEqual(push[49], 0)
        self.assertEqual(mac.decode(), hmac.new(b"1234", wbxml, "sha1").hexdigest().upper())
        xml = wbxml_to_xml(wbxml)
        doc = ET.fromstring(xml[xml.index("<wap-provisioningdoc"):])

        def parms(c):
            return {p.get("name"): p.get("value") for p in c.findall("parm")}
        chars = {c.get("type"): c for c in doc.findall("characteristic")}
        self.assertEqual(parms(chars["NAPDEF"])["NAPID"], "My_ISP_NAPID")
        self.assertEqual(parms(chars["PXLOGICAL"])["PROXY-ID"], "My ISP_Proxy")
        port_parms = parms(chars["PXLOGICAL"].find("characteristic/characteristic[@type='PORT']"))
        self.assertEqual(port_parms, {"PORTNBR": "9201", "SERVICE": "CO-WSP"})
        self.assertEqual(parms(chars["APPLICATION"]), {"APPID": "w4", "TO-PROXY": "My ISP_Proxy",
                                                       "ADDR": "http://mms.example/"})

        # A network PIN: SEC 80 and the key of the IMSI's semi-octets.
        imsi = "234150123456789"
        recs, _, reply = self.send(q + "&OTAPIN=" + imsi + "&OTAPINTYPE=NETWPIN")
        push, _ = self.joined(recs)
        self.assertEqual(push[6:9], bytes([0x91, 0x80, 0x92]), reply)
        self.assertEqual(push[9:49].decode(), hmac.new(imsi_key(imsi), push[50:], "sha1").hexdigest().upper())
        logs = self.gw.read("LOGS", "SMSDEBUG.LOG") + self.gw.logs("SMSWEB-")
        self.assertNotIn(imsi, logs)
        self.assertNotIn("OTAPIN=1234", logs)
        self.assertIn("OTAPIN=****", logs)

        # An IMSI that is not digits cannot give a MAC a phone accepts.
        before = self.queued()
        for extra, text in [("&OTAPIN=23415x&OTAPINTYPE=NETWPIN", "OTAPIN"),
                            # A document whose push would pass 4,096 hexadecimal characters.
                            (big_oma_query(), "too large")]:
            status, _, body = self.request(q + extra)
            self.assertIn("400 Bad Request", status, text)
            self.assertIn("Invalid Parameter", body)
            self.assertIn(text, body)
        self.assertEqual(self.queued(), before)

    def test_documents_from_the_folder_and_a_post(self):
        with open(self.gw.path("OTA", "demo.OTA"), "w") as f:
            f.write('<CHARACTERISTIC-LIST><CHARACTERISTIC TYPE="ADDRESS"><PARM NAME="BEARER" VALUE="GSM/SMS"/>'
                    '</CHARACTERISTIC></CHARACTERISTIC-LIST>')
        with open(self.gw.path("OTA", "news.BM"), "w") as f:
            f.write('<CHARACTERISTIC-LIST><CHARACTERISTIC TYPE="BOOKMARK"><PARM NAME="NAME" VALUE="News"/>'
                    '<PARM NAME="URL" VALUE="http://news.example/"/></CHARACTERISTIC></CHARACTERISTIC-LIST>')
        recs, _, reply = self.send("PhoneNumber=4401&OTA=demo")
        push, port = self.joined(recs)
        self.assertEqual(port, "0504C34FC002", reply)
        self.assertEqual(push[1:3], bytes([0x06, 0x2C]))
        recs, _, reply = self.send("PhoneNumber=4402&OTABookmark=news")
        push, port = self.joined(recs)
        self.assertEqual((port, push[2]), ("0504C34FC002", 0x2D), reply)
        self.assertIn(b"application/x-wap-prov.browser-bookmarks", push)

        before = self.queued()
        os.symlink(self.gw.path("KORVEL.INI"), self.gw.path("OTA", "link.OTA"))
        for name in ("../KORVEL.INI", "link", "/etc/passwd", "missing"):
            status, _, body = self.request("PhoneNumber=4403&OTA=" + urllib.parse.quote(name))
            self.assertIn("400 Bad Request", status, name)
            self.assertIn("OTA File Not Found", body)
        self.assertEqual(self.queued(), before)

        si = b'<si><indication href="http://www.example.com/">Hi</indication></si>'
        recs, _, reply = self.send("PhoneNumber=4404&OTA=", "-H", "Content-Type: text/xml", "--data-binary", si)
        push, port = self.joined(recs)
        self.assertEqual(port, "05040B8423F0", reply)
        self.assertEqual(push[1:7], bytes.fromhex("060403AE81EA"))
        self.assertIn('href="http://www.example.com/"', wbxml_to_xml(push[7:]))

        # Posted text that is no settings document; a very long form field.
        for body, text in [(b"\x00\xff garbage", "header missing in POST data"),
                           (b"OTAXMLSettings=" + b"x" * 65535, "header missing in POST data")]:
            path = self.gw.path("post.bin")
            with open(path, "wb") as f:
                f.write(body)
            status, _, page = self.request("PhoneNumber=4405&OTA=", "--data-binary", "@" + path)
            self.assertIn("400 Bad Request", status)
            self.assertIn(text, page)
        self.assertEqual(len(self.queued()), len(before) + len(recs))

    def test_syncml_and_imps_settings(self):
        q = "PhoneNumber=4410&OTASYNCML_HOSTADDR=sync.example&OTASYNCML_CALENDAR_URI=cal"
        _, ctype, view = self.request(q + "&OTA_SUBMIT_VIEWXML=1")
        self.assertEqual(ctype, "application/xml")
        root = ET.fromstring(view)
        dbs = root.findall("RemoteDB")
        self.assertEqual([(d.findtext("CTType"), d.findtext("CTVer"), d.findtext("Name")) for d in dbs],
                         [("text/x-vcalendar", "1.0", "Calendar")])
        self.assertEqual(root.findtext("HostAddr"), "http://sync.example")
        recs, _, reply = self.send(q)
        push, port = self.joined(recs)
        self.assertEqual(port, "0504C34CC002", reply)
        self.assertEqual(push[1:9], bytes.fromhex("06060502020B81EA"))

        recs, _, reply = self.send(q + "&OTASYNCML_TYPE=OMA")
        push, port = self.joined(recs)
        self.assertEqual((port, push[1:4]), ("05040B8423F0", bytes([0x06, 0x01, 0xB6])), reply)
        self.assertIn('value="w5"', wbxml_to_xml(push[4:]))

        recs, _, reply = self.send("PhoneNumber=4411&OTAIMPS_HOSTADDR=http://im.example/")
        push, port = self.joined(recs)
        self.assertEqual(port, "0504C34D23F0", reply)
        self.assertIn(b"application/x-vnd.wv.csp-prov.ota+wbxml", push)
        status, _, body = self.request("PhoneNumber=4412&OTAIMPS_NAME=x")
        self.assertIn("OTAIMPS_HOSTADDR parameter required", body)


if __name__ == "__main__":
    unittest.main()
