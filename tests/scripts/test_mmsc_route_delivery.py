"""Messages for outbound routes and e-mail recipients, as a new user sees
them: mmsc started for real on a temporary data folder, a phone submitting
over MM1 (tests/peers/mm1_client.py), and independent readers of what the
centre queued: Python's configparser for the VASP queue record, tshark for
the route's PDU.

- Outbound route: "[Outbound MMS Routing] partner=+4791*" with
  VASPOUT/partner/VASP.INI of Protocol MM7; a message to +4791000001 is one
  VASPQ pair whose m-send-req carries the transaction id, version 1.0,
  "<id>@<HostName>", From and To; eleven recipients give a PDU naming
  nobody while the record lists all of them.
"""
import configparser
import glob
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "peers"))
from test_mmsc_mm1 import Centre, conf_of, tshark_ok  # noqa: E402
import mm1_client as mm1  # noqa: E402

HOST = "mmsc.example"


def pairs(centre):
    """The queued .MMS files that have their record beside them."""
    out = []
    for mms in glob.glob(centre.gw.path("VASPQ", "**", "*.MMS"), recursive=True):
        if os.path.exists(mms[:-4] + ".INI"):
            out.append(mms)
    return sorted(out)


def record(mms):
    c = configparser.ConfigParser(strict=False, interpolation=None)
    c.optionxform = str
    c.read(mms[:-4] + ".INI")
    return c


class OutboundRouteTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.c = Centre("\n[Outbound MMS Routing]\npartner=+4791*\n")
        os.makedirs(cls.c.gw.path("VASPOUT", "partner"))
        with open(cls.c.gw.path("VASPOUT", "partner", "VASP.INI"), "w") as f:
            f.write("[VASP]\nProtocol=MM7\n")
        cls.c.add_user("+4790000001", "pw")
        cls.c.start()

    @classmethod
    def tearDownClass(cls):
        cls.c.stop()

    def submit(self, to, tid):
        pdu = mm1.send_req(to, subject="Hi", tid=tid, parts=[("text/plain", b"hello there", "hello.txt")])
        conf = conf_of(self, self.c.post("/mm1/", pdu, user="+4790000001", password="pw"))
        self.assertEqual(conf["Response-Status"], "Ok", conf)
        return conf["Message-ID"]

    def new_pair(self, before):
        made = sorted(set(pairs(self.c)) - set(before))
        self.assertEqual(len(made), 1, made)
        return made[0]

    def test_a_message_to_a_route_is_one_pair(self):
        before = pairs(self.c)
        message_id = self.submit(["+4791000001"], "TX-R1")
        self.assertRegex(message_id, r"^\d{8}/\d{2}/[0-9A-F]{8}@" + re.escape(HOST) + "$")
        mms = self.new_pair(before)
        self.assertRegex(os.path.relpath(mms, self.c.gw.path("VASPQ")), r"^([0-9A-F]{8}/)?[0-9A-F]{8}\.MMS$")
        rec = record(mms)
        self.assertEqual(dict(rec["Recipients"]), {"Recip1": "+4791000001/TYPE=VASP:partner"})
        self.assertEqual(rec["Routing"]["MessageID"], message_id)
        self.assertEqual(rec["Routing"]["SenderAddress"], "+4790000001/TYPE=PLMN")
        with open(mms, "rb") as f:
            pdu = f.read()
        shown = tshark_ok(self, [pdu])
        if shown is None:
            self.skipTest("tshark and text2pcap (Debian tshark) are not installed")
        number = message_id.split("/")[2][:8]
        for line in ("X-Mms-Message-Type: m-send-req (0x80)", "X-Mms-Transaction-ID: " + number,
                     "X-Mms-MMS-Version: 1.0", "Message-Id: " + message_id, "From: +4790000001/TYPE=PLMN",
                     "To: +4791000001/TYPE=PLMN", "Subject: Hi"):
            self.assertIn(line, shown)

    def test_eleven_recipients_give_a_pdu_naming_nobody(self):
        before = pairs(self.c)
        to = ["+47910000%02d" % i for i in range(11)]
        self.submit(to, "TX-R2")
        mms = self.new_pair(before)
        self.assertEqual(sorted(record(mms)["Recipients"].values()), sorted(n + "/TYPE=VASP:partner" for n in to))
        with open(mms, "rb") as f:
            fields = [code for code, _ in mm1.enc.split_pdu(f.read())[0]]
        self.assertNotIn(0x97, fields)
        self.assertNotIn(0x82, fields)


if __name__ == "__main__":
    unittest.main()
