// The SMTP sender of MMSCOUT and MMSCACK on real queue files in a
// temporary data folder: against Debian's aiosmtpd (tests/peers/
// aiosmtpd_peer.py: refusals, STARTTLS with a certificate made here, AUTH
// LOGIN), a scripted server for replies no real server gives, and a
// scripted name server for NXDOMAIN, loops and MX order. The retry waits
// and the give-up run on the test clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/debug_log.h"
#include "core/stat_counters.h"
#include "core/wait_knobs.h"
#include "mmsc/core/mail_queue_files.h"
#include "mmsc/core/mmsc_counters.h"
#include "mmsc/mail/smtp_out.h"
#include "mmsc/mail/smtp_out_send.h"
#include "platform/base/spawn.h"
#include "platform/dravon/dravon.h"
#include "platform/quillet/ini_password.h"
#include "platform/sarvek/bind.h"
#include "tests/common/ini_home.h"
#include "tests/common/net_util.h"
#include "tests/common/temp_home.h"
#include "tests/mmsc_smtp_out/dns_fixture.h"
#include "tests/mmsc_smtp_out/smtp_peer.h"

namespace {

TEST(OutboundMailText, ControlAndBccLinesStayHome) {
  struct Case {
    const char* file;
    const char* sent;
  } cases[] = {
      // Envelope, route and bounce lines and Bcc (with continuations) go;
      // the same names in the body stay.
      {"X-MMSCSMTP-RCPT-TO: a@x\r\nX-MMSC-MM4-Route-Info: h,s\r\n cont\r\nFrom: f@x\r\nBcc: b@x,\r\n\tc@x\r\n"
       "bcc: d@x\r\nSubject: s\r\n\r\nBcc: body\r\nX-MMSC-RCPT-TO: body\r\n",
       "From: f@x\r\nSubject: s\r\n\r\nBcc: body\r\nX-MMSC-RCPT-TO: body\r\n."},
      // A lone dot can never end the transfer; a stuffed one stays as it is.
      {"Subject: s\r\n\r\nline\r\n.\r\n..x\r\n.", "Subject: s\r\n\r\nline\r\n..\r\n..x\r\n..\r\n."},
      {"Subject: s\n\nbare LF\n", "Subject: s\n\nbare LF\r\n."},
      {"", "\r\n."},
  };
  for (const Case& c : cases) EXPECT_EQ(mmsc::OutboundMailText(c.file), c.sent) << c.file;
}

class SMTPOutTest : public TempHomeTest {
 protected:
  SMTPOutTest() : TempHomeTest("smtpout") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    setenv("VANTREL_PROGRAM_DIR", VANTREL_BIN_DIR, 1);
    UseUtcAsLocalTime();
    UseIniFilesIn(home_);
    mmsc::UseMMSCStatCounters();
    core::InitStatCounters();
  }
  void TearDown() override {
    core::CloseStatCounters();
    ClockSetWallOverride(nullptr);
    ResetSarvekBindingForTests();
    TempHomeTest::TearDown();
  }
  void Settings(const std::string& lines) { WriteText(home_ + "MMSC.INI", "[MMSC]\r\n" + lines); }
  std::string Folder(const char* name) const { return home_ + name + "/"; }
  std::string Queue(const char* folder, const char* name, const std::string& text) {
    PublishText(Folder(folder) + name, text);
    return Folder(folder) + name;
  }
  // The contents of the folder's files, the INI module's lock files left out.
  std::vector<std::string> Files(const char* folder) const {
    std::vector<std::string> out;
    for (const std::string& f : FilesBelow(Folder(folder)))
      if (f.size() < 4 || f.compare(f.size() - 4, 4, ".LCK") != 0) out.push_back(ReadText(Folder(folder) + f));
    return out;
  }
  bool PeerAvailable() {
    if (RunCommand("/usr/bin/python3 -c 'import aiosmtpd' 2>&1").find("Error") == std::string::npos) return true;
    return false;
  }
  int StartPeer(std::vector<std::string> options) {
    options.insert(options.begin(), home_ + "smtp.jsonl");
    peer_ = std::make_unique<Background>();
    return peer_->StartPythonPeer("tests/peers/aiosmtpd_peer.py", options);
  }
  std::vector<std::string> PeerMails() const {
    std::vector<std::string> out;
    std::string log = ReadText(home_ + "smtp.jsonl");
    size_t at = 0;
    while (at < log.size()) {
      size_t end = log.find('\n', at);
      if (end == std::string::npos) end = log.size();
      out.push_back(log.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }
  std::unique_ptr<Background> peer_;
};

#define REQUIRE_AIOSMTPD()                                                        \
  do {                                                                            \
    if (!PeerAvailable()) {                                                       \
      const char* why = "needs Debian's python3-aiosmtpd (scripts/packages)";    \
      if (getenv("VANTREL_REQUIRE_TEST_PEERS")) FAIL() << why;                    \
      GTEST_SKIP() << why;                                                        \
    }                                                                             \
  } while (0)

// Three recipients through the relay, one refused: two arrive (one
// connection each, without control or Bcc lines), the refused one bounces
// at once and the file goes in the same pass. The bounce leaves with
// MAIL FROM:<>; a bounce that fails is dropped. A sender who is an MMSC
// user of this domain gets the bounce as a message to the phone.
TEST_F(SMTPOutTest, RelayDeliversEachRecipientAndBouncesTheRefusedOne) {
  REQUIRE_AIOSMTPD();
  int port = StartPeer({"--reject-rcpt", "nobody@example.test", "--reject-rcpt", "alice@gone.test"});
  ASSERT_GT(port, 0);
  Settings("RelayHost=127.0.0.1:" + std::to_string(port) + "\r\nDomainName=mmsc.test\r\n");
  ASSERT_EQ(MMSCMigrateUserDB(), 1);
  MMSCUserRecord user{};
  std::snprintf(user.phoneNumber, sizeof user.phoneNumber, "+4790000001");
  ASSERT_EQ(MMSCAddUser(&user), 1);
  ASSERT_EQ(MMSCAddAlias("bob", "+4790000001"), 1);

  std::string rfc = Queue("MMSCOUT", "0000000A.RFC",
                          "X-MMSCSMTP-RCPT-TO: a@example.test\r\nX-MMSCSMTP-RCPT-TO: nobody@example.test\r\n"
                          "X-MMSCSMTP-RCPT-TO: c@example.test\r\nFrom: Alice <alice@example.org>\r\n"
                          "To: a@example.test\r\nBcc: c@example.test,\r\n nobody@example.test\r\nSubject: hello\r\n"
                          "\r\nbody\r\n..dotted\r\n");
  mmsc::RouteSMTPOutPass(Folder("MMSCOUT"));
  EXPECT_FALSE(Exists(rfc));
  EXPECT_FALSE(Exists(Folder("MMSCOUT") + "0000000A.INI"));
  std::vector<std::string> mails = PeerMails();
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_NE(mails[0].find("\"rcpts\": [\"a@example.test\"]"), std::string::npos) << mails[0];
  EXPECT_NE(mails[1].find("\"rcpts\": [\"c@example.test\"]"), std::string::npos) << mails[1];
  for (const std::string& m : mails) {
    EXPECT_NE(m.find("\"mail_from\": \"alice@example.org\""), std::string::npos) << m;
    EXPECT_EQ(m.find("X-MMSC"), std::string::npos) << m;
    EXPECT_EQ(m.find("Bcc"), std::string::npos) << m;
    EXPECT_NE(m.find("body\\r\\n.dotted\\r\\n"), std::string::npos) << m;
  }
  EXPECT_EQ(core::GetStatCounter(mmsc::MMSOUT_SMTP), 2u);
  std::vector<std::string> bounces = Files("MMSCOUT");
  ASSERT_EQ(bounces.size(), 1u);
  EXPECT_EQ(bounces[0],
            "X-MMSC-Bounce: Yes\r\nTo: alice@example.org\r\nFrom: Mail Delivery <Mailer-Daemon@mmsc.test>\r\n"
            "Subject: ERROR: hello\r\n\r\nMessage could not be delivered to nobody@example.test\r\n");

  // The bounce goes out with an empty sender (aiosmtpd shows it as "<>")
  // and nothing comes back of it.
  mmsc::RouteSMTPOutPass(Folder("MMSCOUT"));
  mails = PeerMails();
  ASSERT_EQ(mails.size(), 3u);
  EXPECT_NE(mails[2].find("\"mail_from\": \"<>\""), std::string::npos) << mails[2];
  EXPECT_NE(mails[2].find("\"rcpts\": [\"alice@example.org\"]"), std::string::npos) << mails[2];
  EXPECT_TRUE(Files("MMSCOUT").empty());
  Queue("MMSCOUT", "0000000B.RFC",
        "X-MMSC-Bounce: Yes\r\nTo: alice@gone.test\r\nFrom: Mail Delivery <Mailer-Daemon@mmsc.test>\r\n"
        "Subject: ERROR: x\r\n\r\nMessage could not be delivered to x@y\r\n");
  mmsc::RouteSMTPOutPass(Folder("MMSCOUT"));
  EXPECT_TRUE(Files("MMSCOUT").empty());
  EXPECT_EQ(PeerMails().size(), 3u);

  // The phone's own mail: its bounce is a message in MMSCIN.
  Queue("MMSCOUT", "0000000C.RFC",
        "From: bob@MMSC.test\r\nTo: nobody@example.test\r\nSubject: pic\r\n\r\nx\r\n");
  mmsc::RouteSMTPOutPass(Folder("MMSCOUT"));
  EXPECT_TRUE(Files("MMSCOUT").empty());
  std::vector<std::string> in = Files("MMSCIN");
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0],
            "X-MMSC-RCPT-TO: +4790000001\r\nTo: bob@MMSC.test\r\n"
            "From: MMS Delivery Notification <MMS.Delivery@mmsc.test>\r\nSubject: ERROR: pic\r\n\r\n"
            "An ERROR occurred routing your message to an e-mail recipient.  The MMS message that you sent to "
            "\"nobody@example.test\" with subject \"pic\" was NOT delivered.\r\n");
}

// A gateway user's mailbox at the centre's own domain is served by the
// centre's own SMTP server (HELO, in plain), even with a relay set; the
// same name without EnableSmtpLogin goes to the relay.
TEST_F(SMTPOutTest, LocalMailboxesGoToTheOwnServer) {
  REQUIRE_AIOSMTPD();
  int port = StartPeer({});
  ASSERT_GT(port, 0);
  int closed = ReserveLoopbackPort();
  Settings("DomainName=mmsc.test\r\nIPAddress=127.0.0.1\r\nSMTPPort=" + std::to_string(port) +
           "\r\nRelayHost=127.0.0.1:" + std::to_string(closed) + "\r\n");
  SMSUserHandle h = nullptr;
  ASSERT_TRUE(SMSOpenUserFile(&h, GENERIC_READ | GENERIC_WRITE));
  for (auto [name, smtp] : {std::pair{"bob", 1}, std::pair{"eve", 0}}) {
    SMSAccountRecord rec{};
    std::snprintf(rec.userName, sizeof rec.userName, "%s", name);
    rec.smtpLoginEnabled = smtp;
    ASSERT_TRUE(SMSAddUser(h, &rec)) << name;
  }
  SMSCloseUserFile(h);
  std::string bob = Queue("MMSCOUT", "00000020.RFC", "From: a@example.org\r\nTo: Bob@MMSC.TEST\r\n\r\nhi\r\n");
  std::string eve = Queue("MMSCOUT", "00000021.RFC", "From: a@example.org\r\nTo: eve@mmsc.test\r\n\r\nhi\r\n");
  EXPECT_EQ(mmsc::RouteSMTPOutFile(bob), mmsc::SMTPOutFileState::Done);
  EXPECT_EQ(mmsc::RouteSMTPOutFile(eve), mmsc::SMTPOutFileState::Retry);
  std::vector<std::string> mails = PeerMails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].find("\"rcpts\": [\"Bob@MMSC.TEST\"]"), std::string::npos) << mails[0];
}

// Waits of 1, 2, ... 15 minutes after each failed pass, then every 15;
// after more than ten passes and more than a day the next failure bounces.
TEST_F(SMTPOutTest, RetryWaitsGrowThenTheMailIsGivenUp) {
  int closed = ReserveLoopbackPort();
  ASSERT_GT(closed, 0);
  Settings("RelayHost=127.0.0.1:" + std::to_string(closed) + "\r\nDomainName=mmsc.test\r\n");
  SetNow(2026, 3, 1, 12, 0);
  const int64_t start = TestNow() / 1000;
  std::string rfc = Queue("MMSCOUT", "0000000D.RFC", "From: a@example.org\r\nTo: z@example.test\r\nSubject: s\r\n\r\nb\r\n");
  const std::string ini = Folder("MMSCOUT") + "0000000D.INI";
  ASSERT_EQ(mmsc::RouteSMTPOutFile(rfc), mmsc::SMTPOutFileState::Retry);
  mmsc::MailCompanion rec = mmsc::ReadMailCompanion(ini);
  EXPECT_EQ(rec.retryCount, 1u);
  EXPECT_EQ(rec.firstAttemptTime, "20260301120000");
  EXPECT_EQ(rec.lastRetryTime, "20260301120000");
  EXPECT_EQ(rec.recipients, std::vector<std::string>{"z@example.test"});
  unsigned tries = 1;
  for (int guard = 0; guard < 200; ++guard) {
    int64_t wait = std::min<int64_t>(tries, 15) * 60;
    AdvanceSeconds(wait - 1);
    ASSERT_EQ(mmsc::RouteSMTPOutFile(rfc), mmsc::SMTPOutFileState::Waiting) << tries;
    AdvanceSeconds(1);
    const bool giveUp = tries > 10 && TestNow() / 1000 - start > 1440 * 60;
    mmsc::SMTPOutFileState state = mmsc::RouteSMTPOutFile(rfc);
    if (giveUp) {
      EXPECT_EQ(state, mmsc::SMTPOutFileState::Done);
      break;
    }
    ASSERT_EQ(state, mmsc::SMTPOutFileState::Retry) << tries;
    ++tries;
    ASSERT_EQ(mmsc::ReadMailCompanion(ini).retryCount, tries);
  }
  EXPECT_GT(tries, 100u);  // a day of waits: 15 growing ones, then every 15 minutes
  EXPECT_FALSE(Exists(rfc));
  EXPECT_FALSE(Exists(ini));
  std::vector<std::string> bounce = Files("MMSCOUT");
  ASSERT_EQ(bounce.size(), 1u);
  EXPECT_NE(bounce[0].find("Message could not be delivered to z@example.test"), std::string::npos);
}

// Replies no real server gives leave the recipient for a later pass;
// NUL bytes in a reply do no harm; a '5' after the text bounces.
TEST_F(SMTPOutTest, BrokenAndRefusingRepliesOfTheServer) {
  std::string megabyte;
  while (megabyte.size() < 1100000) megabyte += "250-" + std::string(70, 'x') + "\r\n";
  struct Case {
    const char* what;
    std::vector<std::string> replies;  // EHLO, MAIL, RCPT, DATA, text, QUIT
    mmsc::SMTPOutFileState state;
    bool bounced;
  } cases[] = {
      {"no final line", {"250-half\r\n<CLOSE>"}, mmsc::SMTPOutFileState::Retry, false},
      {"a reply over 1 MB", {megabyte}, mmsc::SMTPOutFileState::Retry, false},
      {"451 at RCPT", {"250 hi\r\n", "250 ok\r\n", "451 later\r\n"}, mmsc::SMTPOutFileState::Retry, false},
      {"NUL bytes", {std::string("250 he\0llo\r\n", 12), "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 done\r\n"},
       mmsc::SMTPOutFileState::Done, false},
      {"554 after the text", {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "554 no\r\n"},
       mmsc::SMTPOutFileState::Done, true},
  };
  for (const Case& c : cases) {
    ScriptedSMTPPeer peer("220 scripted\r\n", c.replies);
    Settings("RelayHost=127.0.0.1:" + std::to_string(peer.port()) + "\r\n");
    std::string rfc = Queue("MMSCOUT", "0000000E.RFC", "From: a@example.org\r\nTo: z@example.test\r\n\r\nb\r\n");
    EXPECT_EQ(mmsc::RouteSMTPOutFile(rfc), c.state) << c.what;
    // Left for a later pass: the mail and its record; done: nothing, or the bounce.
    size_t expected = c.bounced ? 1u : c.state == mmsc::SMTPOutFileState::Done ? 0u : 2u;
    EXPECT_EQ(Files("MMSCOUT").size(), expected) << c.what;
    std::filesystem::remove_all(Folder("MMSCOUT"));
  }
}

// A server that goes silent, before its greeting or in mid-dialogue,
// holds the sender only for the reply wait: the recipient fails for a
// later pass with a debug line, and the mail stays queued with its try
// counted. The peer keeps the connection open, so an unbounded wait hangs.
TEST_F(SMTPOutTest, SilentServerFailsTheRecipientForALaterPass) {
  core::WaitKnobs saved = core::Waits();
  core::WaitKnobsForTests().smtpOutGreetingSeconds = 1;
  core::WaitKnobsForTests().smtpOutReplySeconds = 1;
  core::DebugLogOptions on;
  on.debug = true;
  core::SetDebugLogOptions(on);
  struct Case {
    const char* what;
    const char* greeting;
    std::vector<std::string> replies;  // EHLO, MAIL, RCPT, ...
  } cases[] = {
      {"silent after the connection", "SILENT", {}},
      {"silent after MAIL FROM", "220 scripted\r\n", {"250 hi\r\n", "SILENT"}},
      {"silent after the text", "220 scripted\r\n", {"250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "SILENT"}},
  };
  for (const Case& c : cases) {
    ScriptedSMTPPeer peer(c.greeting, c.replies);
    Settings("RelayHost=127.0.0.1:" + std::to_string(peer.port()) + "\r\n");
    std::string rfc = Queue("MMSCOUT", "0000000F.RFC", "From: a@example.org\r\nTo: z@example.test\r\n\r\nb\r\n");
    EXPECT_EQ(mmsc::RouteSMTPOutFile(rfc), mmsc::SMTPOutFileState::Retry) << c.what;
    EXPECT_TRUE(Exists(rfc)) << c.what;
    mmsc::MailCompanion rec = mmsc::ReadMailCompanion(Folder("MMSCOUT") + "0000000F.INI");
    EXPECT_EQ(rec.retryCount, 1u) << c.what;
    EXPECT_EQ(rec.recipients, std::vector<std::string>{"z@example.test"}) << c.what;
    EXPECT_EQ(peer.connections(), 1) << c.what;
    std::filesystem::remove_all(Folder("MMSCOUT"));
  }
  core::CloseDebugLog();
  std::string log;
  for (const std::string& f : FilesBelow(home_))
    if (f.find("DEBUG.LOG") != std::string::npos) log += ReadText(home_ + f);
  EXPECT_NE(log.find("Greeting: no complete reply within the time limit"), std::string::npos) << log;
  EXPECT_NE(log.find("Reply: no complete reply within the time limit"), std::string::npos) << log;
  core::SetDebugLogOptions(core::DebugLogOptions{});
  core::WaitKnobsForTests() = saved;
}

// An acknowledgement in MMSCACK goes to the server its route-info line
// names, through STARTTLS (the certificate trusted through CACERTS.PEM)
// and AUTH LOGIN with the credentials of the route the file names, or
// with the older form's own scrambled ones; neither line is sent. Without
// STARTTLS no credential is sent at all.
TEST_F(SMTPOutTest, AcknowledgementsGoToTheRouteServerOverTLSWithItsLogin) {
  REQUIRE_AIOSMTPD();
  const std::string cert = home_ + "cert.pem", key = home_ + "key.pem";
  SpawnResult made =
      RunProcess({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                  "-days", "1", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"},
                 "", "", "", 60000);
  ASSERT_EQ(made.exitCode, 0);
  WriteText(home_ + "PRIVATE/CACERTS.PEM", ReadText(cert));
  ASSERT_TRUE(InitSarvekTLS());
  int port = StartPeer({"--starttls", cert, key, "--require-starttls", "--auth", "peer:s3cret"});
  ASSERT_GT(port, 0);
  Settings("DomainName=mmsc.test\r\n");
  WriteText(home_ + "VASPOUT/peer/VASP.INI", "[VASP]\r\nProtocol=MM4\r\nServer=localhost:" + std::to_string(port) +
                                                "\r\nUserName=peer\r\nPassword=s3cret\r\n");
  const std::string server = "localhost:" + std::to_string(port);
  Queue("MMSCACK", "00000001.RFC",
        "X-MMSC-MM4-Route-Info: other.mmsc," + server + "\r\nX-MMSC-MM4-Ack-Route: peer\r\n"
        "X-MMSCSMTP-RCPT-TO: system-user@other.test\r\nFrom: system-user@mmsc.test\r\nTo: system-user@other.test\r\n"
        "X-Mms-Message-Type: MM4_forward.RES\r\nX-Mms-Request-Status-Code: Ok\r\n\r\n");
  Queue("MMSCACK", "00000002.RFC",
        "X-MMSC-MM4-Route-Info: other.mmsc, " + server + " ,peer," +
            core::ScrambleINIPassword(core::kINIPasswordKey, "s3cret") +
            "\r\nX-MMSCSMTP-RCPT-TO: system-user@other.test\r\nFrom: system-user@mmsc.test\r\n\r\n");
  mmsc::RouteSMTPOutPass(Folder("MMSCACK"));
  EXPECT_TRUE(Files("MMSCACK").empty());
  std::vector<std::string> mails = PeerMails();
  ASSERT_EQ(mails.size(), 2u);
  for (const std::string& m : mails) {
    EXPECT_NE(m.find("\"tls\": true, \"auth\": true"), std::string::npos) << m;
    EXPECT_EQ(m.find("Route-Info"), std::string::npos) << m;
    EXPECT_EQ(m.find("Ack-Route"), std::string::npos) << m;
  }
  EXPECT_NE(mails[0].find("X-Mms-Request-Status-Code: Ok"), std::string::npos);

  // A server without STARTTLS hears no credential: a temporary failure.
  ScriptedSMTPPeer plain("220 plain\r\n", {"250-plain\r\n250 AUTH LOGIN\r\n"});
  std::string rfc = Queue("MMSCACK", "00000003.RFC",
                          "X-MMSC-MM4-Route-Info: other.mmsc,127.0.0.1:" + std::to_string(plain.port()) +
                              "\r\nX-MMSC-MM4-Ack-Route: peer\r\nX-MMSCSMTP-RCPT-TO: s@other.test\r\n\r\n");
  EXPECT_EQ(mmsc::RouteSMTPOutFile(rfc), mmsc::SMTPOutFileState::Retry);
  std::string heard = plain.received();
  EXPECT_EQ(heard.find("AUTH"), std::string::npos) << heard;
  EXPECT_EQ(heard.find("MAIL FROM"), std::string::npos) << heard;
}

// Mail servers of the recipient's domain from a scripted name server: MX
// hosts in preference order at the MX port (the first one answers no
// connection), an authoritative NXDOMAIN bounces at once, a CNAME loop
// waits for a later pass.
TEST_F(SMTPOutTest, MailServersFromTheNameServer) {
  REQUIRE_AIOSMTPD();
  int port = StartPeer({});
  ASSERT_GT(port, 0);
  using namespace dnstest;
  FakeNameServer dns("127.0.0.1", 0, [](uint16_t id, const std::string& q) {
    const uint16_t ok = kQR | kRD | kRA;
    if (q == "example.test")
      return std::vector<Bytes>{Answer(id, ok, q, {MX(q, 20, "127.0.0.1"), MX(q, 10, "127.0.0.4")})};
    if (q == "gone.test") return std::vector<Bytes>{Answer(id, ok | kAA | kNXDomain, q, {})};
    if (q == "loop-a.test") return std::vector<Bytes>{Answer(id, ok, q, {CNAME(q, "loop-b.test")})};
    return std::vector<Bytes>{Answer(id, ok, q, {CNAME(q, "loop-a.test")})};
  });
  ASSERT_TRUE(dns.ok());
  Settings("DomainName=mmsc.test\r\nDNSNameServers=127.0.0.1:" + std::to_string(dns.port()) +
           "\r\nMXPort=" + std::to_string(port) + "\r\n");
  std::string good = Queue("MMSCOUT", "00000010.RFC", "From: a@example.org\r\nTo: carol@example.test\r\n\r\nhi\r\n");
  std::string gone = Queue("MMSCOUT", "00000011.RFC", "From: a@example.org\r\nTo: x@gone.test\r\n\r\nhi\r\n");
  std::string loop = Queue("MMSCOUT", "00000012.RFC", "From: a@example.org\r\nTo: y@loop-a.test\r\n\r\nhi\r\n");
  EXPECT_EQ(mmsc::RouteSMTPOutFile(good), mmsc::SMTPOutFileState::Done);
  EXPECT_EQ(mmsc::RouteSMTPOutFile(gone), mmsc::SMTPOutFileState::Done);
  EXPECT_EQ(mmsc::RouteSMTPOutFile(loop), mmsc::SMTPOutFileState::Retry);
  std::vector<std::string> mails = PeerMails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].find("\"rcpts\": [\"carol@example.test\"]"), std::string::npos);
  std::vector<std::string> out = Files("MMSCOUT");
  ASSERT_EQ(out.size(), 3u);  // the loop's file and record, and the bounce for gone.test
  size_t bounces = 0;
  for (const std::string& f : out) bounces += f.find("Message could not be delivered to x@gone.test") != std::string::npos;
  EXPECT_EQ(bounces, 1u);
}

}  // namespace
