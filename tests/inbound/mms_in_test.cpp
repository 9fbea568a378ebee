// Received MMS into the MMS-IN store and out through the 2-way MMS post.
// The PDUs come from tests/peers/mms_encoder.py (written from the MMS
// encapsulation tables, not with our code) and are first checked with
// tshark's MMS dissector; the application is Python's http.server, which
// parses each upload with Python's email package (mms_post_peer.py).
#include "tests/inbound/mms_fixture.h"

namespace {

using namespace mmstest;
namespace fs = std::filesystem;

// An empty subclass: it gives these tests a suite name of their own, while the helpers they call
// come from the shared header and its MMSTestBase.
class MMSInTest : public MMSTestBase {};

TEST_F(MMSInTest, FixturesAreWellFormedForTshark) {
  // The shell's && makes the status non-zero when either tool is absent, so a machine without them
  // skips this test instead of failing it.
  if (std::system("command -v tshark >/dev/null && command -v text2pcap >/dev/null") != 0)
    GTEST_SKIP() << "tshark and text2pcap (Debian tshark) are not installed";
  struct Case {
    const char* file;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {"retrieve_conf.bin",
       {"X-Mms-Message-Type: m-retrieve-conf", "X-Mms-Transaction-ID: T-0042", "X-Mms-MMS-Version: 1.2",
        "From: +4790000002/TYPE=PLMN", "To: +4790000001/TYPE=PLMN",
        "Content-Type: application/vnd.wap.multipart.related; type=application/smil; Start=<smil>",
        "Part: 3, content-type: image/jpeg", "Content-Location: greeting.txt", "X-Origin: camera"}},
      {"notification_ind.bin",
       {"X-Mms-Message-Type: m-notification-ind", "X-Mms-Message-Size: 4321", "X-Mms-Expiry",
        "X-Mms-Content-Location: http://mmsc.example/m/0042"}},
      {"delivery_ind.bin", {"X-Mms-Message-Type: m-delivery-ind", "Status: Retrieved (0x81)", "Message-Id: MID-7"}},
      {"naming.bin", {"Part: 8, content-type: text/plain", "Content-Location: http://h/dir/pic.jpg"}},
      {"forged_subject.bin", {"Subject: Hi"}},
  };
  std::string command = "python3 " + Encoder() + " tshark";
  // All fixtures go through one tshark run in the order of the table, which is what lets case i be
  // looked up as frame i + 1. A new case may go anywhere in the table without further changes.
  for (const Case& c : cases) command += " " + fixtures_ + c.file;
  std::string all = RunCommand(command);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // This fixture's frame of the capture.
    size_t from = all.find("Frame " + std::to_string(i + 1) + ":");
    // The slice for case 0 runs from "Frame 1:" up to the line starting "Frame 2:". The last case
    // has no following frame, so the search gives npos and the slice runs to the end of the
    // output. The colon keeps "Frame 1:" from matching "Frame 10:".
    size_t to = all.find("\nFrame " + std::to_string(i + 2) + ":");
    ASSERT_NE(from, std::string::npos) << all;
    std::string out = all.substr(from, to == std::string::npos ? std::string::npos : to - from);
    // The expected strings could still show up in a PDU that tshark only partly understood, so
    // dissector errors are ruled out first.
    EXPECT_EQ(out.find("Malformed"), std::string::npos) << c.file << "\n" << out;
    EXPECT_EQ(out.find("[Expert Info (Error"), std::string::npos) << c.file << "\n" << out;
    for (const std::string& s : c.shown) EXPECT_NE(out.find(s), std::string::npos) << c.file << ": " << s << "\n" << out;
  }
}

TEST_F(MMSInTest, RetrievedMessageGivesHeaderFileAndPartFiles) {
  // The script joins its first two arguments, store folder and file name, and copies that file to
  // the third. The copy freezes the header file as it was when the callback ran, so a callback
  // started too early would leave a shorter seen.hdr.
  WriteText(home_ + "cb.py",
            "import shutil, sys\nshutil.copy(sys.argv[1] + sys.argv[2], sys.argv[3])\n");
  Korvel("ReceiveMMSCallback=/usr/bin/python3 " + home_ + "cb.py " + Store() + " @@Filename@@ " + home_ +
         "seen.hdr\n");
  // The notification is passed along with the message because the header file combines both: the
  // Message-size of 4321 expected below is the figure the notification carries.
  std::string path = Store(Fixture("retrieve_conf.bin"), Fixture("notification_ind.bin"));
  std::string id = Id(path);
  EXPECT_EQ(fs::path(path).parent_path().string() + "/", Store());
  std::string hdr = ReadText(path);
  // The whole text is compared, so the order of the lines, their CRLF endings and the absence of
  // extra lines are all part of the expectation.
  const std::string lines =
      "X-OrvoMMS-RCPT-TO: +4790000001/TYPE=PLMN\r\n"
      "Message-type: m-retrieve-conf\r\n"
      "Transaction-id: T-0042\r\n"
      "MMS-version: 1.2\r\n"
      "From: +4790000002/TYPE=PLMN\r\n"
      "Date: Tue, 14 Nov 2023 22:13:20 GMT\r\n"
      "Expiry: 604800\r\n"
      "Message-class: Personal\r\n"
      "Message-id: MID-0042\r\n"
      "Message-size: 4321\r\n"
      "Priority: normal\r\n"
      "Subject: Gr\xC3\xBC\xC3\x9F" "e\r\n"
      "To: +4790000001/TYPE=PLMN\r\n"
      "Content-Type: application/vnd.wap.multipart.related; type=application/smil; start=<smil>\r\n"
      "X-OrvoMMS-Content-Location: " + id + "/smil.smil;application/smil\r\n"
      "X-OrvoMMS-Content-ID: smil\r\n"
      "X-OrvoMMS-Content-Location: " + id + "/greeting.txt;text/plain;charset=utf-8\r\n"
      "X-OrvoMMS-Content-Location: " + id + "/pic.jpg;image/jpeg\r\n"
      "X-OrvoMMS-Content-ID: pic\r\n"
      "X-OrvoMMS-Content-Header: X-Origin: camera\r\n";
  EXPECT_EQ(hdr, lines);
  // The search is case-sensitive: the lower-case "location" is not found in the
  // X-OrvoMMS-Content-Location lines, only in a line made from the notification's own content
  // location.
  EXPECT_EQ(hdr.find("Content-location"), std::string::npos);
  EXPECT_EQ(ReadText(Store() + id + "/smil.smil"), Fixture("part1.smil"));
  EXPECT_EQ(ReadText(Store() + id + "/greeting.txt"), Fixture("part2.txt"));
  EXPECT_EQ(ReadText(Store() + id + "/pic.jpg"), Fixture("part3.jpg"));
  // The callback ran with the file name once the header file was complete.
  EXPECT_EQ(ReadText(home_ + "seen.hdr"), lines);
  // The four files are the header file and the three parts.
  EXPECT_TRUE(FilesBelow(Store()).size() == 4u);  // no temporary file left
}

TEST_F(MMSInTest, MissingToAndMessageTypeAreSupplied) {
  std::string noTo = Fixture("retrieve_conf_no_to.bin");
  std::string hdr = ReadText(Store(noTo, Fixture("notification_ind.bin")));
  // Matching To and Content-Type as one string checks the position as well: the supplied line
  // stands directly before Content-Type, where a To from the message itself stands.
  size_t to = hdr.find("To: +4790000001/TYPE=PLMN\r\nContent-Type: ");
  EXPECT_NE(to, std::string::npos) << hdr;
  std::string untyped = noTo.substr(2);  // without its 8C 84
  ASSERT_EQ(static_cast<uint8_t>(noTo[0]), 0x8C);
  // This notification holds nothing but the transaction ID T-1. The explicit length of 5 keeps the
  // closing zero byte, which a plain C string would lose. The header must still show T-0042, so
  // the message's own ID wins over the notification's.
  hdr = ReadText(Store(untyped, std::string("\x98T-1\0", 5)));
  EXPECT_EQ(hdr.rfind("X-OrvoMMS-RCPT-TO: +4790000001/TYPE=PLMN\r\nMessage-type: m-retrieve-conf\r\nTransaction-id: "
                      "T-0042\r\n",
                      0),
            0u)
      << hdr;
}

TEST_F(MMSInTest, PartsAreNamedByTheirHeaders) {
  std::string path = Store(Fixture("naming.bin"));
  std::string id = Id(path);
  // The number in unk2.txt and unk6.txt is the part's position in the message, counted from 1.
  std::vector<std::string> expected = {
      id + "/pic.jpg;image/jpeg",  id + "/unk2.txt;text/plain", id + "/img1;image/png",
      id + "/b.gif;image/gif",     id + "/pic1.jpg;image/jpeg", id + "/unk6.txt;text/plain",
      id + "/Note.TXT;text/plain;charset=utf-8", id + "/odd.txt;text/plain"};
  std::string hdr = ReadText(path);
  EXPECT_EQ(Locations(hdr), expected);
  EXPECT_NE(hdr.find("X-OrvoMMS-Content-ID: a:b\r\n"), std::string::npos) << hdr;
  // Neither img1 nor note.txt may get a Content-ID line; both equal, ignoring case, a file name in
  // the list above.
  EXPECT_EQ(hdr.find("X-OrvoMMS-Content-ID: img1"), std::string::npos);
  EXPECT_EQ(hdr.find("X-OrvoMMS-Content-ID: note.txt"), std::string::npos);
  EXPECT_EQ(ReadText(Store() + id + "/pic.jpg"), "one");
  EXPECT_EQ(ReadText(Store() + id + "/pic1.jpg"), "five");
  EXPECT_EQ(ReadText(Store() + id + "/unk6.txt"), "six");

  // Cut short: the earlier parts stay, the header file is complete.
  std::string cut = ReadText(Store(Fixture("naming_cut.bin")));
  std::vector<std::string> got = Locations(cut);
  // Seven of the eight parts survive the cut. This has to be an ASSERT because got[6] is read
  // next.
  ASSERT_EQ(got.size(), 7u) << cut;
  // Each stored message gets its own ID, so the comparison starts at the slash.
  EXPECT_EQ(got[6].substr(got[6].find('/')), "/Note.TXT;text/plain;charset=utf-8");
}

TEST_F(MMSInTest, TakenNamesNeverOverwriteAnEarlierPart) {
  // 102 parts all named x.txt: x.txt, x1.txt ... x100.txt, then a random name.
  Octets pdu = {0x8C, 0x84, 0x84, 0x83, 102};
  // Each part is written as header length, data length, headers, data. The part count and both
  // lengths take one byte each, which holds only below 128; more parts or longer data would need
  // the multi-byte form.
  for (int i = 0; i < 102; ++i) {
    std::string data = "part" + std::to_string(i);
    Octets heads = {0x83, 0x8E, 'x', '.', 't', 'x', 't', 0};
    pdu.push_back(static_cast<uint8_t>(heads.size()));
    pdu.push_back(static_cast<uint8_t>(data.size()));
    pdu.insert(pdu.end(), heads.begin(), heads.end());
    pdu.insert(pdu.end(), data.begin(), data.end());
  }
  std::string path = Store(std::string(pdu.begin(), pdu.end()));
  std::vector<std::string> names = Locations(ReadText(path));
  ASSERT_EQ(names.size(), 102u);
  std::vector<std::string> contents;
  // An entry looks like "<id>/x1.txt;text/plain"; cutting at the semicolon leaves the path below
  // the store.
  for (const std::string& n : names) contents.push_back(ReadText(Store() + n.substr(0, n.find(';'))));
  for (int i = 0; i < 102; ++i) EXPECT_EQ(contents[i], "part" + std::to_string(i)) << names[i];
  // The 9 skips an eight-character ID and its slash. Entry 0 is x.txt, so entry n is xn.txt up to
  // 100; entry 101 has a random name, so only its content is checked.
  EXPECT_EQ(names[1].substr(9), "x1.txt;text/plain");
  EXPECT_EQ(names[100].substr(9), "x100.txt;text/plain");
}

TEST_F(MMSInTest, RetrievedMessageIsPostedAsFormUploadAndRemoved) {
  ASSERT_GT(StartPeer(), 0);
  std::string path = Store(Fixture("retrieve_conf.bin"), Fixture("notification_ind.bin"));
  std::string id = Id(path);
  PostTo("/mms");
  EXPECT_TRUE(gw::TwoWayMMSStep());
  std::vector<Upload> ups = Uploads();
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(ups[0].request, "POST /mms multipart/form-data; boundary=\"---mImE-bOUNdarY-------3x78ayu--\"");
  // The addresses arrive without the /TYPE=PLMN they have in the header file. The fields are
  // compared as a list, so their order counts too.
  std::vector<std::pair<std::string, std::string>> fields = {{"MMSMessageID", "MID-0042"},
                                                             {"MMSFrom", "+4790000002"},
                                                             {"PhoneNumber", "+4790000001"},
                                                             {"MMSSubject", "Gr\xC3\xBC\xC3\x9F" "e"}};
  EXPECT_EQ(ups[0].fields, fields);
  // The greeting arrives as plain text/plain, although the header file records a charset with it.
  std::vector<std::vector<std::string>> files = {{"smil.smil", "application/smil", Hex(Fixture("part1.smil"))},
                                                 {"greeting.txt", "text/plain", Hex(Fixture("part2.txt"))},
                                                 {"pic.jpg", "image/jpeg", Hex(Fixture("part3.jpg"))}};
  EXPECT_EQ(ups[0].files, files);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(Store() + id));
}

TEST_F(MMSInTest, DeliveryReportIsPostedWithTypeStatusAndItsTo) {
  ASSERT_GT(StartPeer(), 0);
  std::string report = Fixture("delivery_ind.bin");
  // The message is empty and the report goes in as the notification, with the recipient given
  // separately. That recipient becomes PhoneNumber, while MMSFrom is the address in the report's
  // To.
  Store("", report, "+4790000001");
  PostTo("/r");
  gw::TwoWayMMSStep();
  std::vector<Upload> ups = Uploads();
  ASSERT_EQ(ups.size(), 1u);
  std::vector<std::pair<std::string, std::string>> fields = {{"MMSMessageType", "m-delivery-ind"},
                                                             {"MMSStatus", "Retrieved"},
                                                             {"MMSMessageID", "MID-7"},
                                                             {"MMSFrom", "+4790000009"},
                                                             {"PhoneNumber", "+4790000001"}};
  EXPECT_EQ(ups[0].fields, fields);
  EXPECT_TRUE(ups[0].files.empty());
  EXPECT_TRUE(FilesBelow(Store()).empty());
}

TEST_F(MMSInTest, ServerErrorsKeepTheMessageForAMinuteAndOthersAreHandled) {
  ASSERT_GT(StartPeer(), 0);
  SetNow(2026, 12, 1, 10, 0, 0);
  std::string path = Store(Fixture("retrieve_conf.bin"));
  PostTo("/mms");
  PeerAnswers(500);
  gw::TwoWayMMSStep();
  // The second step runs at the same clock time as the failure and must not post again.
  gw::TwoWayMMSStep();
  EXPECT_EQ(Uploads().size(), 1u);
  EXPECT_TRUE(fs::exists(path));
  AdvanceSeconds(30);
  gw::TwoWayMMSStep();
  EXPECT_EQ(Uploads().size(), 1u);
  // 30 + 31 = 61 seconds since the first failure, just past the minute. The 503 then starts a new
  // wait, hence another 61 seconds before the last attempt.
  AdvanceSeconds(31);
  PeerAnswers(503);
  gw::TwoWayMMSStep();
  EXPECT_EQ(Uploads().size(), 2u);
  EXPECT_TRUE(fs::exists(path));
  AdvanceSeconds(61);
  PeerAnswers(404);  // the application refuses it: handled, not repeated
  gw::TwoWayMMSStep();
  EXPECT_EQ(Uploads().size(), 3u);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(MMSInTest, NothingIsPostedWhileOffOrUnreachable) {
  std::string path = Store(Fixture("retrieve_conf.bin"));
  int port = 0;
  int fd = ListenLoopback(port);
  ASSERT_GE(fd, 0);
  close(fd);  // a port nobody listens on
  // First a URL with receiving off, then receiving on without a URL: neither gives the step
  // anything to do, so it returns false.
  Korvel("ReceiveMMS=No\n2WayMMSPostURL=http://127.0.0.1:" + std::to_string(port) + "/mms\n");
  EXPECT_FALSE(gw::TwoWayMMSStep());
  Korvel("ReceiveMMS=Yes\n");
  EXPECT_FALSE(gw::TwoWayMMSStep());
  Korvel("ReceiveMMS=Yes\n2WayMMSPostURL=http://127.0.0.1:" + std::to_string(port) + "/mms\n");
  // True here means that a post was attempted, not that it arrived: the connection is refused and
  // both header file and parts stay.
  EXPECT_TRUE(gw::TwoWayMMSStep());
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(fs::exists(Store() + Id(path) + "/pic.jpg"));
}

TEST_F(MMSInTest, ForgedSubjectAddsNoPartAndGarbageIsDropped) {
  ASSERT_GT(StartPeer(), 0);
  std::string path = Store(Fixture("forged_subject.bin"));
  std::string hdr = ReadText(path);
  EXPECT_EQ(Locations(hdr).size(), 3u) << hdr;
  // The subject's text has to stay on its one line. On a line of its own, the location in it would
  // count as a fourth part.
  EXPECT_NE(hdr.find("Subject: Hi  X-OrvoMMS-Content-Location: ../../KORVEL.INI  To: +1\r\n"), std::string::npos)
      << hdr;
  // A hand-made header file naming files outside its folder, and garbage.
  fs::create_directories(Store() + "0000BEEF");
  WriteText(Store() + "0000BEEF/ok.txt", "fine");
  // Of the four locations only the last names an existing file inside the message's own folder,
  // and its backslash is accepted as a separator. The other three are left out without holding up
  // the post.
  WriteText(Store() + "0000BEEF.hdr",
            "From: +4711\r\nX-OrvoMMS-Content-Location: ../KORVEL.INI;text/plain\r\n"
            "X-OrvoMMS-Content-Location: 0000BEEF\\..\\..\\KORVEL.INI\r\n"
            "X-OrvoMMS-Content-Location: 0000BEEF/missing.txt\r\n"
            "X-OrvoMMS-Content-Location: 0000BEEF\\ok.txt;text/plain\r\n");
  WriteText(Store() + "0000DEAD.hdr", std::string("\x01\x02garbage\xff\r\n", 12));
  PostTo("/mms");
  gw::TwoWayMMSStep();
  std::vector<Upload> ups = Uploads();
  // Two uploads for three header files: the garbage one is not posted, yet the store must be empty
  // at the end.
  ASSERT_EQ(ups.size(), 2u);
  for (const Upload& u : ups) {
    for (const auto& f : u.files) EXPECT_NE(f[2], Hex(ReadText(home_ + "KORVEL.INI"))) << f[0];
  }
  // The order of posting is not relied on; sorting by number of files puts the hand-made message,
  // with one, before the other, with three.
  std::sort(ups.begin(), ups.end(), [](const Upload& a, const Upload& b) { return a.files.size() < b.files.size(); });
  std::vector<std::vector<std::string>> beef = {{"ok.txt", "text/plain", Hex("fine")}};
  EXPECT_EQ(ups[0].files, beef);
  EXPECT_EQ(ups[0].Field("MMSFrom"), "+4711");
  EXPECT_EQ(ups[1].files.size(), 3u);
  EXPECT_TRUE(FilesBelow(Store()).empty());
}

TEST_F(MMSInTest, CallbackURLGetsTheFileNameEncoded) {
  ASSERT_GT(StartPeer(), 0);
  Korvel("ReceiveMMSCallback=http://127.0.0.1:" + std::to_string(port_) + "/cb?file=@@Filename@@&x=1\n");
  // No posting step is needed: the callback runs as part of storing, and its request is already in
  // the peer's log when Store returns.
  std::string path = Store(Fixture("delivery_ind.bin"));
  std::vector<Upload> ups = Uploads();
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(ups[0].request, "GET /cb?file=" + Id(path) + ".hdr&x=1");
}

}  // namespace
