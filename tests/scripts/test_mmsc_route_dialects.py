"""Routes that speak an older MM7 dialect or post to a web script, as a new
user sees them: mmsc started for real on a temporary data folder, a route
VASPOUT/<route>/VASP.INI, queue pairs written into VASPQ as the gateway
writes them (the PDU from tests/peers/mms_encoder.py), and independent
peers: the standard-library VASP of tests/peers/mm7_peer.py (the
multipart/related body read with email under policy.strict, the XML with
xml.etree) and Debian php-cli's built-in web server running a script that
dumps $_POST and $_FILES as JSON.

- EricssonMM7 with mm7DeliverReq: one MultiMediaDeliver whose Linked-ID is
  our id and whose Date is the queue file's creation time in UTC.
- AnnyWay: one submitRequest with a single MessageClass element.
- LogicaCMG: a reply without a response-result message-id ends in a
  "Rejected" report with the text "Failed"; one with it is delivered.
- Every request comes on its own connection with "Connection: close" and
  Basic authorization; every document passes xmllint --noout.
- PHP: MMSFrom, PhoneNumber "a,b", MMSSubject and three MMSFile[] uploads
  byte-equal to the message's parts.
"""
import base64
import datetime
import glob
import json
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "peers"))
import test_mmsc_route_mm7 as mm7_route  # noqa: E402
from vasp_queue_pairs import rejected_reports, start_route_centre  # noqa: E402
from vantrel_harness import free_port  # noqa: E402
import mm1_client as mm1  # noqa: E402
import mm7_peer  # noqa: E402

wait_until = mm7_route.wait_until
OUR_ID = mm7_route.OUR_ID + "@mmsc.example"
JPEG = bytes(range(256)) * 4

PHP_DUMP = r"""<?php
$files = [];
foreach ($_FILES['MMSFile']['tmp_name'] ?? [] as $i => $tmp) {
  $files[] = ['name' => $_FILES['MMSFile']['name'][$i], 'type' => $_FILES['MMSFile']['type'][$i],
              'data' => base64_encode(file_get_contents($tmp))];
}
$dump = ['post' => $_POST, 'files' => $files, 'connection' => $_SERVER['HTTP_CONNECTION'] ?? '',
         'authorization' => $_SERVER['HTTP_AUTHORIZATION'] ?? ''];
file_put_contents(__DIR__ . '/dump-' . count(glob(__DIR__ . '/dump-*')) . '.json', json_encode($dump));
echo "OK";
"""


def birth_time(path):
    """The file's creation time as the centre reads it: its birth time, else its last write."""
    out = subprocess.run(["stat", "-c", "%W %Y", path], capture_output=True, text=True).stdout.split()
    born, written = int(out[0]), int(out[1])
    return born if born > 0 else written


class DialectRouteTest(unittest.TestCase):
    # The queue and record helpers of the MM7 route test.
    queue = mm7_route.MM7RouteTest.queue
    gone = mm7_route.MM7RouteTest.gone
    lint = mm7_route.MM7RouteTest.lint

    @classmethod
    def setUpClass(cls):
        cls.c = start_route_centre()
        cls.peers = []

    @classmethod
    def tearDownClass(cls):
        for p in cls.peers:
            p.close()
        cls.c.stop()

    def route(self, name, lines, port):
        folder = self.c.gw.path("VASPOUT", name)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "VASP.INI"), "w", newline="") as f:
            f.write(("[VASP]\n%sServer=127.0.0.1:%d/mm7\nUserName=vasp\nPassword=secret\n" % (lines, port))
                    .replace("\n", "\r\n"))

    def peer(self, script=()):
        p = mm7_peer.VASPServer(free_port(), script)
        self.peers.append(p)
        return p

    def message(self, to=("+4790000002",), subject="Dialect test"):
        parts = [("text/plain", b"Hello from the centre", "hello.txt"), ("image/jpeg", JPEG, "photo.jpg"),
                 ("text/plain", b"third part", "more.txt")]
        return mm1.send_req(to=list(to), subject=subject, sender="+4790000001/TYPE=PLMN", parts=parts), parts

    def assert_plain_request(self, got):
        self.assertEqual(got.head.get("connection"), "close")
        self.assertEqual(got.head.get("authorization"), mm7_peer.basic("vasp", "secret"))

    def test_ericsson_deliver(self):
        peer = self.peer([{"status": "1000", "message_id": "e1"}])
        self.route("eric", "Protocol=EricssonMM7\nmm7DeliverReq=Yes\n", peer.port)
        pdu, parts = self.message()
        base = self.queue("ER", pdu, ["+4790000002"], "eric")
        created = datetime.datetime.fromtimestamp(birth_time(base + ".mms"), datetime.timezone.utc)
        self.assertTrue(wait_until(lambda: self.gone(base)), self.c.debug()[-3000:])
        got = peer.requests()
        self.assertEqual(len(got), 1)
        req = got[0]
        self.assert_plain_request(req)
        self.assertEqual(req.head.get("soapaction"), '"MultiMediaDeliver"')
        self.assertEqual(self.lint(req.soap), (0, ""))
        self.assertEqual(req.kind(), "MultiMediaDeliver")
        self.assertEqual(req.element("Linked-ID"), OUR_ID)
        self.assertEqual(req.element("Date"), created.strftime("%Y-%m-%dT%H:%M:%SZ"))
        self.assertEqual(req.element("From"), "+4790000001/TYPE=PLMN")
        self.assertEqual(req.element("Recipient"), "+4790000002")
        self.assertEqual(req.content_parts(), [p[1] for p in parts])
        self.assertTrue(wait_until(lambda: "MMSOUT,VASP:eric,+4790000001" in self.c.mmsc_log()))

    def test_annyway_message_class(self):
        peer = self.peer([{"status": "1000", "message_id": "a1"}])
        self.route("anny", "Protocol=MM7\nAnnyWay=Yes\nMessageClass=Informational\n", peer.port)
        pdu, parts = self.message(to=("+4790000002", "+4790000003"), subject="Tom & Jerry")
        base = self.queue("AW", pdu, ["+4790000002", "+4790000003"], "anny")
        self.assertTrue(wait_until(lambda: self.gone(base)), self.c.debug()[-3000:])
        req = peer.requests()[0]
        self.assert_plain_request(req)
        rc, err = self.lint(req.soap)
        self.assertEqual(rc, 0, err)
        self.assertEqual(req.kind(), "submitRequest")
        self.assertEqual([el.text for el in req.request().iter() if mm7_peer.local(el.tag) == "MessageClass"],
                         ["Informational"])
        self.assertEqual(req.element("Subject"), "Tom & Jerry")
        self.assertEqual(req.recipients(), [("To", "Number", "+4790000002", False),
                                            ("To", "Number", "+4790000003", False)])
        self.assertEqual(req.content_parts(), [p[1] for p in parts])

    def test_logica_reply_rules(self):
        no_id = b'<?xml version="1.0"?><pap><response-result code="2000" desc="refused"/></pap>'
        with_id = b'<?xml version="1.0"?><pap><response-result code="1001" message-id="L-7"/></pap>'
        peer = self.peer([{"raw": no_id}, {"raw": with_id}])
        self.route("logica", "Protocol=MM7\nLogicaCMG=Yes\n", peer.port)
        pdu, parts = self.message()
        base = self.queue("LG1", pdu, ["+4790000002"], "logica")
        self.assertTrue(wait_until(lambda: self.gone(base)), self.c.debug()[-3000:])
        req = peer.requests()[0]
        self.assert_plain_request(req)
        self.assertEqual(self.lint(req.soap), (0, ""))
        self.assertEqual(req.root.tag, "pap")
        self.assertEqual([a.get("address-value") for a in req.root.iter("address")], ["+4790000002"])
        self.assertEqual(req.content["Message-ID"], "<%s>" % OUR_ID)
        self.assertEqual(req.content["X-Mms-Message-Type"], "m-send-req")
        self.assertTrue(wait_until(lambda: "MMSOUT,VASP:logica,+4790000001/TYPE=PLMN,+4790000002,FAILED," in
                                   self.c.mmsc_log()), self.c.mmsc_log()[-2000:])
        self.assertEqual(len(wait_until(lambda: rejected_reports(self.c, "Failed"))), 1)

        base = self.queue("LG2", pdu, ["+4790000003"], "logica")
        self.assertTrue(wait_until(lambda: self.gone(base)))
        self.assertTrue(wait_until(lambda: "MMSOUT,VASP:logica,+4790000001/TYPE=PLMN,+4790000003,OK," in
                                   self.c.mmsc_log()), self.c.mmsc_log()[-2000:])
        self.assertEqual(len(peer.requests()), 2)
        self.assertEqual([g.connection for g in peer.requests()], [1, 2])

    def test_php_post(self):
        root = self.c.gw.path("php")
        os.makedirs(root, exist_ok=True)
        with open(os.path.join(root, "mms.php"), "w") as f:
            f.write(PHP_DUMP)
        port = free_port()
        php = subprocess.Popen(["php", "-S", "127.0.0.1:%d" % port, "-t", root], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        try:
            self.route("php", "Protocol=MM7\nPHPMultipartPost=Yes\n", port)
            # The script's path replaces /mm7.
            with open(self.c.gw.path("VASPOUT", "php", "VASP.INI"), "r+", newline="") as f:
                text = f.read().replace("/mm7\r\n", "/mms.php\r\n")
                f.seek(0)
                f.write(text)
                f.truncate()
            pdu, parts = self.message(to=("+4790000002", "+4790000003"))
            base = self.queue("PH", pdu, ["+4790000002", "+4790000003"], "php")
            self.assertTrue(wait_until(lambda: self.gone(base)), self.c.debug()[-3000:])
            dumps = wait_until(lambda: glob.glob(os.path.join(root, "dump-*.json")))
            self.assertEqual(len(dumps), 1)
            with open(dumps[0]) as f:
                dump = json.load(f)
        finally:
            php.terminate()
            php.wait(10)
        self.assertEqual(dump["post"], {"MMSFrom": "+4790000001", "PhoneNumber": "+4790000002,+4790000003",
                                        "MMSSubject": "Dialect test"})
        self.assertEqual([f["type"] for f in dump["files"]], [p[0] for p in parts])
        self.assertEqual([base64.b64decode(f["data"]) for f in dump["files"]],
                         [p[1] for p in parts])
        self.assertEqual(dump["connection"], "close")
        self.assertEqual(dump["authorization"], mm7_peer.basic("vasp", "secret"))
        self.assertTrue(wait_until(lambda: "MMSOUT,VASP:php,+4790000001/TYPE=PLMN,+4790000003,OK," in
                                   self.c.mmsc_log()))


if __name__ == "__main__":
    for tool, package in (("xmllint", "libxml2-utils"), ("php", "php-cli")):
        if not shutil.which(tool):
            print("%s (Debian %s) is not installed" % (tool, package))
            sys.exit(77)
    unittest.main()
