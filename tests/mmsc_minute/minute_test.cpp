// The minute tasks over a real store tree in a temporary data folder, the
// clock set through the seam: notification resends and their schedule,
// conversion to the SMS route, non-delivery reports (read by Python's
// email package), link expiry, and store content that is not what it
// should be.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/minute_tasks.h"
#include "mmsc/delivery/pap_push.h"
#include "mmsc/store/store_id.h"
#include "mmsc/store/store_record.h"
#include "platform/quillet/ini.h"
#include "tests/common/net_util.h"
#include "tests/mmsc_store/store_fixture.h"

namespace {

using namespace storetest;
namespace fs = std::filesystem;

// The text ends inside [MMSC] with a line break, so whatever Settings appends lands in that
// section. Appended keys must therefore be whole lines ending in \r\n.
constexpr const char* kBaseIni = "[MMSC]\r\nHostName=mmsc.example\r\nNokia3510Compatible=No\r\n";

// Fixture for tests that follow one pattern: Settings writes the configuration, Deliver or Record
// puts a message in the store, At moves the clock, and mmsc::RunStoreMinuteTasks does one minute's
// work. Results are read back from disk: marks in the record through Key, queued SMS files through
// Queued and Value, and mails through Mails.
class MinuteTest : public StoreTest {
 protected:
  void SetUp() override {
    // The settings are written below the folder the base class prepares, so a fatal failure there
    // has to end SetUp here too.
    ASSERT_NO_FATAL_FAILURE(StoreTest::SetUp());
    Settings("");
    mmsc::SetPPGURLForTests(std::string());
  }
  void TearDown() override {
    // Withdraws the value SetUp gave, so that it does not carry over into a later test of the same
    // process.
    mmsc::SetPPGURLForTests(std::nullopt);
    StoreTest::TearDown();
  }
  // Each call starts again from kBaseIni, so the text written holds no keys from an earlier call.
  // Tests that loop over cases rely on this.
  void Settings(const std::string& keys) { Ini(std::string(kBaseIni) + keys); }
  std::string Store() { return home_ + "MMSCDATA/"; }

  // The clock at t seconds since 1970.
  static void At(int64_t t) {
    // The override works in milliseconds, while tests count in seconds like file times do. It
    // changes what the server reads as the time, not the times the kernel stamps on new files,
    // which is why tests reckon from BirthOf.
    g_testNowMs = t * 1000;
    ClockSetWallOverride(TestNow);
  }
  // The second in which the file was created. Unlike the write time, this cannot be set with
  // utimensat, so tests move the clock to suit the file. A file system that keeps no birth time
  // leaves STATX_BTIME out of the mask, and the write time is used instead. A failed statx gives
  // 0.
  static int64_t BirthOf(const std::string& path) {
    struct statx sx;
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0) return 0;
    return (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
  }
  static void SetWriteTime(const std::string& path, int64_t t) {
    // The first entry is the access time, the second the write time; both get t. With
    // AT_SYMLINK_NOFOLLOW a link would itself be stamped, not its target.
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
  // A message written by hand: <store>/<hourPath><stem>.MMS (unless
  // without) and .INI. Returns the record's path.
  std::string Record(const std::string& hourPath, const std::string& stem, const std::string& text,
                     bool withMessage = true) {
    // The hour path must bring its own trailing slash, as in "20240130/07/", since the parts are
    // simply joined.
    std::string base = Store() + hourPath + stem;
    if (withMessage) WriteText(base + ".MMS", Fixture("send_req.bin"));
    WriteText(base + ".INI", text);
    return base + ".INI";
  }
  // Looks into the file as it is on disk. A missing section, a missing key and an empty value all
  // give "", so a test expecting "" is checking that no mark was written.
  static std::string Key(const std::string& record, const std::string& section, const std::string& key) {
    for (const auto& [k, v] : ini::GetSectionOfText(ReadText(record), section))
      if (k == key) return v;
    return "";
  }
  // The SMS files queued for the gateway (paths below Q/), removed when clear.
  std::vector<std::string> Queued(bool clear = true) {
    std::vector<std::string> out;
    for (const std::string& f : FilesBelow(home_ + "Q/")) out.push_back(home_ + "Q/" + f);
    std::vector<std::string> texts;
    for (const std::string& f : out) {
      texts.push_back(ReadText(f));
      if (clear) fs::remove(f);
    }
    // Once the files are removed their paths are of no use, so their contents come back. Without
    // clearing, the paths come back, letting a test see which queue folder each file is in.
    return clear ? texts : out;
  }
  // The value of a key in an SMS file. The search includes the line break before the key, so
  // "Data" cannot match the end of a longer key; a key on the very first line is not found.
  static std::string Value(const std::string& text, const std::string& key) {
    size_t at = text.find("\r\n" + key + "=");
    if (at == std::string::npos) return "";
    // Skips the two line break characters, the key and the equals sign: 3 + 3 = 6 for "pid". If no
    // line break follows the value, the length below becomes huge and substr stops at the end of
    // the text.
    at += key.size() + 3;
    return text.substr(at, text.find("\r\n", at) - at);
  }
  std::vector<std::string> Mails(const std::string& folder) {
    std::vector<std::string> out;
    for (const std::string& f : FilesBelow(home_ + folder)) out.push_back(home_ + folder + f);
    return out;
  }
  void SMSRoute(const std::string& protocol) {
    WriteText(home_ + "VASPOUT/smsroute/VASP.INI", "[VASP]\r\nProtocol=" + protocol + "\r\n");
    // One test rewrites this file for each of its cases, so a copy read earlier must be dropped
    // for the new protocol to count.
    ini::Forget(home_ + "VASPOUT/smsroute/VASP.INI");
  }
  // Delivers the fixture m-send-req to +4790000002 with an SMS notification.
  std::string Deliver() {
    // The delivery holds a pointer to this list, so the list has to live until DeliverMMSMessage
    // returns.
    std::vector<std::string> list = {"+4790000002/TYPE=PLMN"};
    std::string pdu = Fixture("send_req.bin");
    mmsc::MMSDelivery d;
    d.recipients = &list;
    d.account = d.sender = "+4790000001";
    d.source = "127.0.0.1";
    d.submittedBy = "LocalSystem";
    // The local id doubles as the path below the store, without extension. Set the clock before
    // calling Deliver, as the day and hour folders follow from it.
    mmsc::MMSCMessageId id = mmsc::NewMMSCMessageId();
    d.messageNumber = id.number;
    d.localId = id.localId;
    d.pdu = U(pdu);
    d.pduSize = pdu.size();
    // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(mmsc::DeliverMMSMessage(d)) << d.error;
    return Store() + d.localId + ".INI";
  }
};

// Ends while still in [Recipient Status], so a test can append further recipients directly, before
// opening other sections.
const std::string kOnePending =
    "[Message]\r\nSender=+4790000001\r\nSubject=Hi there\r\nDeliveryNotification=No\r\n"
    "[Recipient Status]\r\n+4790000003=Pending\r\n\r\n";

TEST_F(MinuteTest, NotificationsAreSentAgainOnTheirSchedule) {
  struct Case {
    const char* keys;
    std::vector<int> minutes;  // after the message was stored
  };
  // By default the wait before resend n is n times 15 minutes: 15, 30 and 45 add up to 15, 45, 90.
  // A multiplier of 2 doubles each wait: 30, 60, 90 give 30, 90, 180. A maximum of 40 cuts only
  // the third wait: 15, 30, 40 give 15, 45, 85.
  const Case cases[] = {
      {"NotifyRetryAttempts=3\r\n", {15, 45, 90}},
      {"NotifyRetryAttempts=3\r\nNotifyRetryDelayMultiplier=2\r\n", {30, 90, 180}},
      {"NotifyRetryAttempts=3\r\nNotifyRetryDelayMax=40\r\n", {15, 45, 85}},
  };
  for (const Case& c : cases) {
    fs::remove_all(Store());
    Settings(c.keys);
    At(time(nullptr));  // the store's folders are today's
    std::string record = Deliver();
    // Cutting the 4 characters of ".INI" gives the stem; the schedule is reckoned from the birth
    // of the message file.
    int64_t created = BirthOf(record.substr(0, record.size() - 4) + ".MMS");
    // Takes the first notification out of the queue, so that the loop below sees resends alone.
    std::string first = Queued()[0];
    std::vector<int> sent;
    // Goes on past the last expected resend to catch one too many: with the default waits a fourth
    // would come at 90 + 60 = 150.
    for (int minute = 0; minute <= 200; ++minute) {
      At(created + minute * 60);
      mmsc::RunStoreMinuteTasks();
      std::vector<std::string> files = Queued();
      if (files.empty()) continue;
      sent.push_back(minute);
      // The same notification again, as SAR segments for the same phone.
      EXPECT_EQ(files.size(), 2u);
      for (const std::string& f : files) {
        EXPECT_EQ(Value(f, "PhoneNumber"), "+4790000002");
        EXPECT_EQ(Value(f, "Binary"), "1");
        // These 9 octets are the same for every segment: 0B counts the 11 octets that follow, 0504
        // introduces the ports 0B84 and 23F0, and 0003 introduces the concatenation part. Its
        // reference, total and segment number come after and are left out of the comparison.
        EXPECT_EQ(Value(f, "UDH").substr(0, 18), "0B05040B8423F00003");
      }
    }
    EXPECT_EQ(sent, c.minutes) << c.keys;
    EXPECT_EQ(Key(record, "Retry", "RetryCount"), "3");
    EXPECT_EQ(Value(first, "PhoneNumber"), "+4790000002");
  }
}

TEST_F(MinuteTest, AMessageEveryoneFetchedIsMarkedAndNotSentAgain) {
  Settings("NotifyRetryAttempts=3\r\n");
  At(time(nullptr));
  std::string record = Deliver();
  // Empties the queue of the first notification; otherwise the check for an empty queue below
  // would fail.
  Queued();
  int64_t created = BirthOf(record.substr(0, record.size() - 4) + ".MMS");
  // Stands in for the phone fetching the message: the sole recipient is no longer pending.
  ASSERT_TRUE(ini::WriteString(record, "Recipient Status", "+4790000002", "Delivrd"));
  // The minute at which the first resend would have been due.
  At(created + 15 * 60);
  mmsc::RunStoreMinuteTasks();
  EXPECT_TRUE(Queued().empty());
  EXPECT_EQ(Key(record, "UndeliveredScan", "Scanned"), "Yes");
  EXPECT_EQ(Key(record, "Retry", "RetryCount"), "");
}

TEST_F(MinuteTest, ALongNotificationGoesAsSegmentsUnderItsReference) {
  // Gives each submitting user a queue folder of their own, which is what the two folder checks
  // below tell apart.
  WriteText(home_ + "KORVEL.INI", "[KORVEL]\r\nSeparateUserQueues=Yes\r\n");
  ini::Forget(home_ + "KORVEL.INI");
  Settings("NotifyRetryAttempts=1\r\n");
  std::string push;
  for (int i = 0; i < 150; ++i) push += "A5";
  // NotifyID 263 is reference 7 (its low 8 bits); the provider's
  // recipient goes into the provider's own queue.
  std::string record = Record("20240130/07/", "0000ABCD",
                              kOnePending + "+4790000004=Pending\r\n\r\n[NotifyID]\r\n+4790000003=263\r\n"
                                            "+4790000004=9\r\n\r\n[NotifyPDU]\r\n+4790000003=" +
                                  push + "\r\n+4790000004=0102\r\n\r\n[NotifySubmitUser]\r\n+4790000004=VASP:acme\r\n");
  At(BirthOf(record) + 15 * 60);
  mmsc::RunStoreMinuteTasks();
  std::vector<std::string> files = Queued(false);
  ASSERT_EQ(files.size(), 3u);
  std::vector<std::string> segments, single;
  // The closing slash matters: "/MMSQ__/" is the queue without a user name, while
  // "/MMSQ__VASP-acme/" does not contain it.
  for (const std::string& f : files) (f.find("/MMSQ__/") != std::string::npos ? segments : single).push_back(f);
  ASSERT_EQ(segments.size(), 2u);
  ASSERT_EQ(single.size(), 1u);
  // The colon of the submit user "VASP:acme" appears as a hyphen in the folder name.
  EXPECT_NE(single[0].find("/MMSQ__VASP-acme/"), std::string::npos) << single[0];
  std::string first = ReadText(segments[0]), second = ReadText(segments[1]);
  // Files may be listed in either order. The two headers differ only in the segment number at
  // their end, so comparing them as text puts segment 01 first.
  if (Value(first, "UDH") > Value(second, "UDH")) std::swap(first, second);
  EXPECT_EQ(Value(first, "UDH"), "0B05040B8423F00003070201");
  EXPECT_EQ(Value(second, "UDH"), "0B05040B8423F00003070202");
  // 256 hex digits are 128 octets, which with the 12 octets of header fill the 140 octets of one
  // SMS. The remaining 44 digits of the 300 go into the second segment.
  EXPECT_EQ(Value(first, "Data").size(), 256u);
  EXPECT_EQ(Value(first, "Data") + Value(second, "Data"), push);
  for (const std::string& text : {first, second}) {
    EXPECT_EQ(text.rfind("[SMS]\r\n", 0), 0u);
    EXPECT_EQ(Value(text, "SubmitUser"), "localsystem-mmsc");
    EXPECT_EQ(Value(text, "PhoneNumber"), "+4790000003");
    EXPECT_EQ(Value(text, "pid"), "00");
    EXPECT_EQ(Value(text, "dcs"), "F5");
  }
  std::string other = ReadText(single[0]);
  // Two octets fit in one message, so the header carries the ports alone, with no reference or
  // segment numbers, and its length is 06.
  EXPECT_EQ(Value(other, "UDH"), "0605040B8423F0");
  EXPECT_EQ(Value(other, "Data"), "0102");
  // The count is per round, not per recipient: two recipients were notified and it stands at 1.
  EXPECT_EQ(Key(record, "Retry", "RetryCount"), "1");
}

TEST_F(MinuteTest, NoConversionForABlockedSenderOrARouteOfAnotherProtocol) {
  struct Case {
    const char* protocol;
    const char* block;
    const char* scanned;  // the record marked as handled
    const char* why;
  };
  // A blocked sender settles the matter and the record is marked, while an unsuitable route leaves
  // it unmarked. The spaces around the entries of the block list must not keep them from matching.
  const Case cases[] = {
      {"SMS", " *@spam.example ,  +4790000001 ", "Yes", "blocked sender"},
      {"MM7", "", "", "route of another protocol"},
  };
  for (const Case& c : cases) {
    fs::remove_all(Store());
    SMSRoute(c.protocol);
    Settings(std::string("UndeliverableRouteToSMS=smsroute\r\nUndeliverableRouteToSMSBlockSender=") + c.block +
             "\r\n");
    std::string record = Record("20240130/07/", "0000ABCD", kOnePending);
    // Old enough for a conversion, as the next test shows with the same age, so it is the sender
    // or the route that prevents it here.
    At(BirthOf(record) + 120 * 60);
    mmsc::RunStoreMinuteTasks();
    EXPECT_EQ(Key(record, "UndeliveredScan", "Scanned"), c.scanned) << c.why;
    EXPECT_TRUE(ini::GetSectionOfText(ReadText(record), "UndeliveredConverted").empty()) << c.why;
    EXPECT_FALSE(Exists(home_ + "MMSSMS")) << c.why;
  }
}

TEST_F(MinuteTest, EachUnfetchedRecipientGoesToTheSMSRouteOnce) {
  // Python's http.server stands in for the gateway that sends the texts.
  static const char kGateway[] = R"(
import http.server, sys, urllib.parse
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        q = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        print('TO ' + q.get('PhoneNumber', [''])[0], flush=True)
        self.send_response(200)
        self.send_header('Content-Length', '0')
        self.end_headers()
    def log_message(self, *a):
        pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
print('PORT %d' % s.server_address[1], flush=True)
s.serve_forever()
)";
  Background gateway;
  ASSERT_TRUE(gateway.Start({"/usr/bin/python3", "-c", kGateway}));
  std::string started = gateway.WaitFor("\n", 20000);
  ASSERT_NE(started.find("PORT "), std::string::npos) << started;
  WriteText(home_ + "KORVEL.INI", "[KORVEL]\r\nLocalSystemPassword=s3cret\r\nWebPort=" +
                                      std::to_string(std::atoi(started.c_str() + started.find("PORT ") + 5)) + "\r\n");
  ini::Forget(home_ + "KORVEL.INI");
  WriteText(home_ + "VASPOUT/smsroute/VASP.INI",
            "[VASP]\r\nProtocol=SMS\r\n[MMSSMS]\r\nServerURL=http://mms.example/\r\n");
  // Nine attempts keep resends due long after the conversion, so the silence checked at the end
  // can only come from the conversion.
  Settings("UndeliverableRouteToSMS=smsroute\r\nNotifyRetryAttempts=9\r\n");
  std::string record = Record("20240130/07/", "0000ABCD",
                              "[Message]\r\nSender=+4790000001\r\nSubject=Hi\r\nOriginalMessageID=orig-7\r\n"
                              "[Recipient Status]\r\n+4790000002=Pending\r\n+4790000003=Delivrd\r\n"
                              "+4790000004=Pending\r\n\r\n[NotifyPDU]\r\n+4790000002=0102\r\n");
  // One recipient of this message went to the route in an earlier minute.
  std::string partly = Record("20240130/07/", "0000ABCE",
                              "[Message]\r\nSender=+4790000001\r\n[Recipient Status]\r\n+4790000005=Pending\r\n"
                              "+4790000006=Pending\r\n[UndeliveredConverted]\r\n+4790000005=20240130/09/0000ABCF\r\n");
  // A stored message that is no MMS: delivery refuses it, nothing is
  // marked, and the next minute tries again.
  std::string message = Store() + "20240130/07/0000ABCD.MMS";
  WriteText(message, "not an MMS");
  int64_t created = BirthOf(record);
  At(created + 120 * 60);
  mmsc::RunStoreMinuteTasks();
  EXPECT_EQ(Key(record, "UndeliveredScan", "Scanned"), "");
  EXPECT_TRUE(ini::GetSectionOfText(ReadText(record), "UndeliveredConverted").empty());
  WriteText(message, Fixture("send_req.bin"));
  // Several runs rather than one, so that a recipient converted twice would show up as an extra
  // view or text.
  for (int minute = 121; minute <= 125; ++minute) {
    At(created + minute * 60);
    mmsc::RunStoreMinuteTasks();
  }
  // One view with its record per recipient converted, one text each.
  std::vector<std::string> views;
  for (const std::string& f : FilesBelow(home_ + "MMSSMS/"))
    if (f.size() > 4 && f.substr(f.size() - 4) == ".INI") views.push_back(ReadText(home_ + "MMSSMS/" + f));
  // Two pending recipients of the first record and one of the second. The fetched one and the one
  // already listed under [UndeliveredConverted] get none.
  ASSERT_EQ(views.size(), 3u);
  std::string all = views[0] + views[1] + views[2];
  for (const char* line : {"Recipient=+4790000002", "Recipient=+4790000004", "Recipient=+4790000006"})
    EXPECT_NE(all.find(line), std::string::npos) << line << all;
  EXPECT_EQ(CountOf(all, "OriginalMessageID=orig-7"), 2u);
  std::string texts;
  // Each wait is for one recipient, whatever order the texts arrive in. The last call returns all
  // output so far, which the count below needs.
  for (const char* to : {"TO +4790000002\n", "TO +4790000004\n", "TO +4790000006\n"}) texts = gateway.WaitFor(to, 10000);
  EXPECT_EQ(CountOf(texts, "TO "), 3u) << texts;
  EXPECT_EQ(Key(record, "UndeliveredScan", "Scanned"), "Yes");
  EXPECT_EQ(Key(partly, "UndeliveredScan", "Scanned"), "Yes");
  EXPECT_EQ(ini::GetSectionOfText(ReadText(record), "UndeliveredConverted").size(), 2u);
  // The conversion ends the resends (the next was due at minute 150).
  Queued();
  At(created + 200 * 60);
  mmsc::RunStoreMinuteTasks();
  EXPECT_TRUE(Queued().empty());
}

TEST_F(MinuteTest, EachUnfetchedRecipientGivesTheSenderOneNonDeliveryMail) {
  Settings("NonDeliveryNotificationTimeout=60\r\n");
  // Both "Delivrd" and "Delivered" count as fetched, which leaves +4790000003 as the one recipient
  // to report.
  std::string record = Record("20240130/07/", "0000ABCD",
                              "[Message]\r\nSender=+4790000001\r\nSubject=Hi there\r\nOriginalMessageID=orig-7\r\n"
                              "[Recipient Status]\r\n+4790000002=Delivrd\r\n+4790000003=Pending\r\n"
                              "+4790000004=Delivered\r\n\r\n");
  // With no sender there is nobody to write to, so this record is marked in the first run even
  // while the mail queue is blocked.
  std::string noSender = Record("20240130/07/", "0000ABCE", "[Message]\r\nSubject=x\r\n[Recipient Status]\r\n"
                                                            "+4790000005=Pending\r\n");
  int64_t created = BirthOf(record);
  // The mail queue cannot take the report: nothing is marked.
  WriteText(home_ + "MMSCIN", "not a folder");
  At(created + 60 * 60);
  mmsc::RunStoreMinuteTasks();
  EXPECT_EQ(Key(record, "NonDeliveryNotification", "Scanned"), "");
  EXPECT_EQ(Key(noSender, "NonDeliveryNotification", "Scanned"), "Yes");
  // Once it can, the one report goes, and never a second.
  fs::remove(home_ + "MMSCIN");
  // The first of these runs sends the report and marks the record; the second shows that the mark
  // holds.
  for (int minute : {61, 62}) {
    At(created + minute * 60);
    mmsc::RunStoreMinuteTasks();
  }
  EXPECT_EQ(Key(record, "NonDeliveryNotification", "Scanned"), "Yes");
  std::vector<std::string> mails = Mails("MMSCIN/");
  ASSERT_EQ(mails.size(), 1u);
  // policy.default makes the parser return the message class that has get_content, and gives the
  // headers in decoded form.
  std::string shown = RunCommand(
      "python3 -c \"import email,sys; from email import policy; "
      "m = email.message_from_bytes(open(sys.argv[1],'rb').read(), policy=policy.default); "
      "print(m['Subject']); print(m['From']); print(m['X-Mms-Status']); print(m['X-Mms-Message-ID']); "
      "print(m['X-MMSC-RCPT-TO']); print(m.get_content().strip())\" " +
      mails[0]);
  // The report comes from the recipient who was not reached and is addressed to the original
  // sender, so it reads like an answer from that phone.
  EXPECT_EQ(shown,
            "Not Delivered: Hi there\n+4790000003\nExpired\n\"orig-7\"\n+4790000001\n"
            "The MMS message that you sent to \"+4790000003\" with subject \"Hi there\" was not delivered.\n");
}

// The two spellings, one in lower case, must both count as fetched for the message to expire.
const std::string kAllFetched =
    "[Message]\r\nSender=+4790000001\r\n[Recipient Status]\r\n+4790000002=Delivrd\r\n+4790000003=delivered\r\n";

TEST_F(MinuteTest, ExpiredLinksTakeEveryFileOfTheMessageAndEmptyPastFolders) {
  Settings("ExpireDynamicLinks=60\r\n");
  // A fixed clock makes 20240131 today and the other day folders past, which decides whether an
  // emptied folder may go.
  SetNow(2024, 1, 31, 10, 0);
  int64_t now = g_testNowMs / 1000;
  std::string outside = home_ + "outside/";
  WriteText(outside + "keep.txt", "kept");
  // Yesterday's fully fetched message with views in every case, a custom
  // view, its part folder and the record's lock file.
  std::string a = Store() + "20240130/07/0A0A0A0A";
  std::string aRecord = Record("20240130/07/", "0A0A0A0A", kAllFetched);
  for (const char* ext : {".hdr", ".Wml", ".xml", ".INI.LCK"}) WriteText(a + ext, "view");
  // The same stem in lower case still belongs to the message and has to go with it.
  WriteText(Store() + "20240130/07/0a0a0a0a.HTM", "view");
  WriteText(a + "/img.jpg", "jpeg");
  fs::create_symlink(outside + "keep.txt", a + ".lnk");
  // One whose part folder is a link to a folder outside the store.
  std::string bRecord = Record("20240130/07/", "0B0B0B0B", kAllFetched);
  fs::create_directory_symlink(outside, Store() + "20240130/07/0B0B0B0B");
  // Today's fully fetched message, one still pending, one changed lately.
  std::string cRecord = Record("20240131/09/", "0C0C0C0C", kAllFetched);
  std::string dRecord = Record("20240130/08/", "0D0D0D0D", kOnePending);
  std::string eRecord = Record("20240130/08/", "0E0E0E0E", kAllFetched);
  // The lock file a writer left beside a record that is gone.
  WriteText(Store() + "20240130/07/0F0F0F0F.INI.LCK", "");
  // A day with only an empty hour folder.
  fs::create_directories(Store() + "20240129/23");
  // One minute beyond the limit of 60. The age runs from the record's last write, so these times
  // are set after all writing is done; another write to a record would make it new again.
  for (const std::string& r : {aRecord, bRecord, cRecord, dRecord}) SetWriteTime(r, now - 61 * 60);
  SetWriteTime(eRecord, now - 30 * 60);

  mmsc::RunStoreMinuteTasks();
  // The folder can go only when nothing is left in it, so this one check covers both messages,
  // their views and links, and the stray lock file.
  EXPECT_FALSE(Exists(Store() + "20240130/07")) << ::testing::PrintToString(FilesBelow(Store()));
  EXPECT_FALSE(Exists(Store() + "20240129"));
  // Its one message has expired, but an hour folder of the current day stays even when empty.
  EXPECT_TRUE(Exists(Store() + "20240131/09"));
  EXPECT_FALSE(Exists(cRecord));
  EXPECT_TRUE(Exists(dRecord));
  EXPECT_TRUE(Exists(eRecord));
  // The links into this folder were removed as links, without touching what they point to.
  EXPECT_EQ(ReadText(outside + "keep.txt"), "kept");
  EXPECT_EQ(FilesBelow(Store()), (std::vector<std::string>{"20240130/08/0D0D0D0D.INI", "20240130/08/0D0D0D0D.MMS",
                                                            "20240130/08/0E0E0E0E.INI", "20240130/08/0E0E0E0E.MMS"}));
}

TEST_F(MinuteTest, ARecordWhoseFilesCannotAllGoIsKeptAndTriedAgain) {
  Settings("ExpireDynamicLinks=60\r\n");
  SetNow(2024, 1, 31, 10, 0);
  std::string record = Record("20240130/07/", "0A0A0A0A", kAllFetched);
  std::string parts = Store() + "20240130/07/0A0A0A0A/";
  // The tree removal leaves folders whose names begin with '.'.
  WriteText(parts + ".hidden/x", "x");
  SetWriteTime(record, g_testNowMs / 1000 - 61 * 60);
  mmsc::RunStoreMinuteTasks();
  // The record goes last, and only if everything else went. It is what leads the next run back to
  // the leftovers, whereas the message file is already gone.
  EXPECT_TRUE(Exists(record));
  EXPECT_FALSE(Exists(Store() + "20240130/07/0A0A0A0A.MMS"));
  // With the obstacle gone, the next run finishes the job at the same clock time, up to and
  // including the emptied day folder.
  fs::remove_all(parts);
  mmsc::RunStoreMinuteTasks();
  EXPECT_FALSE(Exists(Store() + "20240130"));
}

TEST_F(MinuteTest, StoreContentThatIsNotWhatItShouldBe) {
  Settings("NonDeliveryNotificationTimeout=1\r\n");
  std::string outside = home_ + "outside/";
  const std::string pending = "[Message]\r\nSender=+4790000001\r\n[Recipient Status]\r\n";
  struct Case {
    std::string hourPath;
    std::string stem;
    std::string recipient;
    bool handled;
    const char* why;
  };
  // A day folder needs exactly 8 digits and an hour folder 2 digits; otherwise its records are
  // passed over unmarked. The hour's range is not checked, so 24 is accepted. Non-delivery reports
  // do not need the message file.
  const Case cases[] = {
      {"202401301/07/", "00000001", "+4790000011", false, "day folder of 9 digits"},
      {"20240130/ab/", "00000002", "+4790000012", false, "hour folder of letters"},
      {"20240130/24/", "00000003", "+4790000013", true, "hour folder 24"},
      {"20240130/07/", "00000004", "+4790000014", true, "record without its .MMS"},
  };
  std::vector<std::string> records;
  for (const Case& c : cases)
    records.push_back(Record(c.hourPath, c.stem, pending + c.recipient + "=Pending\r\n", c.stem != "00000004"));
  // Without [Recipient Status]: handled, nothing to report.
  std::string noStatus = Record("20240130/07/", "00000005", "[Message]\r\nSender=+4790000001\r\n");
  // A record of 1 MB: only its last recipient has not fetched.
  std::string big = pending;
  // Each line takes 21 bytes, so this makes almost 50,000 fetched recipients. The pending one is
  // added after them and is found only if the whole record is read.
  for (int i = 0; big.size() < (1u << 20); ++i) big += "+47" + std::to_string(10000000 + i) + "=Delivrd\r\n";
  std::string bigRecord = Record("20240130/07/", "00000006", big + "+4790000016=Pending\r\n");
  // Links are never followed: a record and a day folder that are links.
  WriteText(outside + "linked.ini", pending + "+4790000017=Pending\r\n");
  WriteText(outside + "day/07/00000008.INI", pending + "+4790000018=Pending\r\n");
  fs::create_symlink(outside + "linked.ini", Store() + "20240130/07/00000007.INI");
  fs::create_directory_symlink(outside + "day", Store() + "20240128");

  // Counted from the last record made, so that all of them are past the timeout of one minute.
  At(BirthOf(bigRecord) + 10 * 60);
  mmsc::RunStoreMinuteTasks();
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(Key(records[i], "NonDeliveryNotification", "Scanned"), cases[i].handled ? "Yes" : "") << cases[i].why;
  EXPECT_EQ(Key(noStatus, "NonDeliveryNotification", "Scanned"), "Yes");
  EXPECT_EQ(Key(bigRecord, "NonDeliveryNotification", "Scanned"), "Yes");
  // Had the link been followed, the mark would have been written into this file; unchanged text
  // proves that it was not.
  EXPECT_EQ(ReadText(outside + "linked.ini"), pending + "+4790000017=Pending\r\n");
  EXPECT_EQ(ReadText(outside + "day/07/00000008.INI"), pending + "+4790000018=Pending\r\n");
  std::string reported;
  for (const std::string& m : Mails("MMSCIN/")) reported += ReadText(m);
  // One each for the hour 24 folder, the record without its message and the large record. The
  // record without recipients was marked but gives no mail.
  EXPECT_EQ(Mails("MMSCIN/").size(), 3u);
  for (const char* who : {"From: +4790000013\r\n", "From: +4790000014\r\n", "From: +4790000016\r\n"})
    EXPECT_NE(reported.find(who), std::string::npos) << who;
}

TEST(MinutePatterns, AnyPatternOfTheListMatches) {
  struct Case {
    const char* text;
    const char* patterns;
    bool match;
  };
  // Spaces around an entry are dropped and * stands for any run of characters. Empty entries
  // between commas match nothing, and an empty text matches nothing, not even "*".
  const Case cases[] = {
      {"+4790000001", "+4790000001", true},
      {"+4790000001", "  *@spam.example ,  +4790* ", true},
      {"bob@spam.example", "+4790*,*@spam.example", true},
      {"bob@Spam.example", "*@spam.example", false},  // letter case counts
      {"+4790000001", ",, ,", false},
      {"+4790000001", "", false},
      {"", "*", false},
  };
  for (const Case& c : cases) EXPECT_EQ(mmsc::MatchAnyPattern(c.text, c.patterns), c.match) << c.text << " " << c.patterns;
}

TEST(MinutePatterns, RecordKeysComeBackAsTheAddressesTheyStandFor) {
  // Unescaped, these characters would be read as INI syntax: = ends a key, [ opens a section and ;
  // starts a comment. The test asks only that the address survives the round trip, not what the
  // escaped form looks like.
  for (const char* address : {"+4790000001", "a=b@x", "[x]@y", ";x", "x;y"})
    EXPECT_EQ(mmsc::UnescapeINIKey(mmsc::EscapeINIKey(address)), address);
}

}  // namespace
