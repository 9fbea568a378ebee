"""2-way MMS on a running gateway: a message of the MMS-IN store (its .hdr
written as an application's documentation shows it, parts in its folder)
reaches a Python http.server as multipart/form-data that Python's email
package parses: the fields and the part files' bytes, nothing from outside
the message's folder; the .hdr and its folder are then gone. With
ReceiveMMS=No nothing is posted."""
import http.server
import os
import sys
import threading
import time
import unittest
from email.parser import BytesParser
from email.policy import HTTP

sys.path.insert(0, os.path.dirname(__file__))
from vantrel_harness import Gateway, stop_checked  # noqa: E402

JPEG = bytes([0xFF, 0xD8, 0x00, 0x0D, 0x0A, 0x80, 0xFF, 0xD9])


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


class Handler(http.server.BaseHTTPRequestHandler):
    posts = []

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        ctype = self.headers.get("Content-Type", "")
        msg = BytesParser(policy=HTTP).parsebytes(b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + body)
        fields, files = {}, []
        for part in msg.iter_parts():
            data = part.get_payload(decode=True) or b""
            if part.get_filename() is not None:
                files.append((part.get_param("name", header="content-disposition"), part.get_filename(),
                              part.get_content_type(), data))
            else:
                fields[part.get_param("name", header="content-disposition")] = data.decode()
        Handler.posts.append((self.path, fields, files))
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


class TwoWayMMSTest(unittest.TestCase):
    def setUp(self):
        Handler.posts = []
        self.server = Server(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.gw = Gateway()
        self.proc = None

    def tearDown(self):
        if self.proc:
            stop_checked(self, self.proc)
        self.server.shutdown()
        self.server.server_close()
        self.gw.cleanup()

    def store_message(self):
        store = self.gw.path("MMS-IN")
        os.makedirs(os.path.join(store, "1A2B3C4D"))
        with open(os.path.join(store, "1A2B3C4D", "pic.jpg"), "wb") as f:
            f.write(JPEG)
        with open(os.path.join(store, "1A2B3C4D", "hello.txt"), "wb") as f:
            f.write("Grüße\r\n".encode())
        with open(self.gw.path("secret.txt"), "w") as f:
            f.write("secret")
        lines = ["X-OrvoMMS-RCPT-TO: +4790000001/TYPE=PLMN", "Message-type: m-retrieve-conf",
                 "From: +4790000002/TYPE=PLMN", "Subject: Holiday", "To: +4790000001/TYPE=PLMN",
                 "Content-Type: application/vnd.wap.multipart.mixed",
                 "X-OrvoMMS-Content-Location: 1A2B3C4D/pic.jpg;image/jpeg",
                 "X-OrvoMMS-Content-Location: 1A2B3C4D\\hello.txt;text/plain;charset=utf-8",
                 "X-OrvoMMS-Content-Location: 1A2B3C4D/../../secret.txt;text/plain"]
        with open(os.path.join(store, "1A2B3C4D.hdr"), "wb") as f:
            f.write(("\r\n".join(lines) + "\r\n").encode())
        return os.path.join(store, "1A2B3C4D.hdr")

    def korvel(self, receive):
        self.gw.write_ini("KORVEL.INI", "[KORVEL]\nReceiveMMS=%s\n2WayMMSPostURL=http://127.0.0.1:%d/app/mms\n" %
                          (receive, self.server.server_address[1]))

    def test_stored_message_is_posted_and_removed(self):
        hdr = self.store_message()
        self.korvel("Yes")
        self.proc = self.gw.launch()
        self.gw.wait_for(lambda: not os.path.exists(hdr), what="the .hdr to be handled")
        self.assertEqual(len(Handler.posts), 1)
        path, fields, files = Handler.posts[0]
        self.assertEqual(path, "/app/mms")
        self.assertEqual(fields, {"MMSFrom": "+4790000002", "PhoneNumber": "+4790000001", "MMSSubject": "Holiday"})
        self.assertEqual(files, [("MMSFile[]", "pic.jpg", "image/jpeg", JPEG),
                                 ("MMSFile[]", "hello.txt", "text/plain", "Grüße\r\n".encode())])
        # The folder goes right after its .hdr.
        self.gw.wait_for(lambda: not os.path.exists(self.gw.path("MMS-IN", "1A2B3C4D")), what="the folder to go")
        self.assertTrue(os.path.exists(self.gw.path("secret.txt")))

    def test_nothing_is_posted_while_receive_mms_is_off(self):
        hdr = self.store_message()
        self.korvel("No")
        self.proc = self.gw.launch()
        time.sleep(3)
        self.assertEqual(Handler.posts, [])
        self.assertTrue(os.path.exists(hdr))


if __name__ == "__main__":
    unittest.main()
