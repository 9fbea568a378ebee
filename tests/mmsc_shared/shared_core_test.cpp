// What the MMS service centre takes from the shared core, in a program
// that links only the shared core and mmsc/core: an SMTP dialogue against
// Debian's aiosmtpd (tests/peers/aiosmtpd_peer.py; plain and STARTTLS with
// a certificate made here), VASP queue records written and read back, and
// mail dropped into a mail queue folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/mail_queue_file.h"
#include "core/smtp_client.h"
#include "core/vasp_queue_file.h"
#include "platform/base/spawn.h"
#include "platform/quillet/quillet.h"
#include "platform/sarvek/bind.h"
#include "tests/common/net_util.h"
#include "tests/common/temp_home.h"

namespace {

class SharedCoreTest : public TempHomeTest {
 protected:
  SharedCoreTest() : TempHomeTest("shared") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    // The last argument replaces a value inherited from the environment, so the programs of this
    // build are used.
    setenv("VANTREL_PROGRAM_DIR", VANTREL_BIN_DIR, 1);
    MMSCIniSetFilename((home_ + "MMSC.INI").c_str());
    SMSIniSetFilename((home_ + "KORVEL.INI").c_str());
  }
  void TearDown() override {
    // Done after every test, so that TLS state set up with one test's certificates does not reach
    // the next.
    ResetSarvekBindingForTests();
    TempHomeTest::TearDown();
  }
  // directory_iterator gives no fixed order, hence the sort. Hidden and temporary names are listed
  // too, so a left-over file shows up in the count.
  std::vector<std::string> Names(const std::string& folder) const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// ---- SMTP against aiosmtpd

class SMTPClientTest : public SharedCoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SharedCoreTest::SetUp());
    // The import error goes to standard error, which is merged into the output and searched for
    // "Error". Failing or skipping in SetUp keeps the test body from running.
    if (RunCommand("/usr/bin/python3 -c 'import aiosmtpd' 2>&1").find("Error") != std::string::npos) {
      const char* why = "needs Debian's python3-aiosmtpd (scripts/packages)";
      if (getenv("VANTREL_REQUIRE_TEST_PEERS")) FAIL() << why;
      GTEST_SKIP() << why;
    }
  }
  // The peer expects its log path before the options. The process is held in peer_, so it lives as
  // long as the fixture or until the next StartPeer; the result is its port.
  int StartPeer(std::vector<std::string> options) {
    options.insert(options.begin(), home_ + "smtp.jsonl");
    peer_ = std::make_unique<Background>();
    return peer_->StartPythonPeer("tests/peers/aiosmtpd_peer.py", options);
  }
  std::string PeerLog() const { return ReadText(home_ + "smtp.jsonl"); }
  core::SMTPOpenOptions Options(int port, const char* server = "127.0.0.1") const {
    core::SMTPOpenOptions o;
    o.server = server;
    o.port = static_cast<unsigned>(port);
    o.helloName = "client.example";
    return o;
  }
  std::unique_ptr<Background> peer_;
};

// Each recipient's outcome comes back; the text is dot-stuffed once (the
// server hands ".dot" back unstuffed, and "..." would show a second
// stuffing); a transaction without any taken recipient is reset.
TEST_F(SMTPClientTest, PlainDialogueReturnsEachRecipientsOutcome) {
  int port = StartPeer({"--reject-rcpt", "nobody@example.com"});
  ASSERT_GT(port, 0);
  core::SMTPClient c;
  core::SMTPOpenResult open = core::SMTPOpen(c, Options(port));
  ASSERT_TRUE(open.ok());
  EXPECT_EQ(open.greeting.code, 220);
  EXPECT_TRUE(core::SMTPHello(c, "client.example", true).ok());

  // The text is awkward on purpose: a bare LF, a line that starts with a dot, a line that is only
  // a dot, which would end the message early if sent as it is, and a last line without an end.
  core::SMTPTransaction t =
      core::SMTPSendMessage(c, "gw@example.com", {"ops@example.com", "nobody@example.com", "noc@example.com"},
                            "Subject: test\r\n\r\nfirst\n.dot line\r\n.\r\nlast", false);
  EXPECT_TRUE(t.mailFrom.ok());
  ASSERT_EQ(t.recipients.size(), 3u);
  EXPECT_EQ(t.recipients[0].code, 250);
  EXPECT_EQ(t.recipients[1].code, 550);
  EXPECT_EQ(t.recipients[1].outcome, core::SMTPReplyOutcome::Refused);
  EXPECT_NE(core::SMTPReplyFirstLine(t.recipients[1]).find("No such user"), std::string::npos);
  // One refused recipient does not stop the transaction: two of three are taken, so DATA follows
  // and gets 354.
  EXPECT_EQ(t.accepted, 2u);
  EXPECT_EQ(t.data.code, 354);
  EXPECT_TRUE(t.sent());

  // With its only recipient refused there is nobody to send to, so no text goes out. The
  // connection stays in step, which the QUIT after it confirms.
  core::SMTPTransaction none = core::SMTPSendMessage(c, "gw@example.com", {"nobody@example.com"}, "x", false);
  EXPECT_EQ(none.accepted, 0u);
  EXPECT_EQ(none.data.code, 250);  // the RSET
  EXPECT_FALSE(none.sent());
  EXPECT_EQ(core::SMTPQuit(c).code, 221);

  std::string log = PeerLog();
  // Two transactions were started but one message was delivered; the reset one leaves no trace in
  // the log.
  EXPECT_EQ(CountOf(log, "\"mail_from\""), 1u) << log;
  EXPECT_NE(log.find("\"helo\": \"client.example\", \"tls\": false"), std::string::npos) << log;
  EXPECT_NE(log.find("\"rcpts\": [\"ops@example.com\", \"noc@example.com\"]"), std::string::npos) << log;
  // The log is JSON, so "\\r\\n" here is the escaped line end. The bare LF after "first" has
  // become CR LF, and "last" has gained one.
  EXPECT_NE(log.find("\"data\": \"Subject: test\\r\\n\\r\\nfirst\\r\\n.dot line\\r\\n.\\r\\nlast\\r\\n\""),
            std::string::npos)
      << log;
}

// STARTTLS with the certificate and host name checked, then AUTH LOGIN
// inside TLS; a wrong password is a refusal with the server's code.
TEST_F(SMTPClientTest, StartTlsAndAuthLogin) {
  const std::string cert = home_ + "cert.pem", key = home_ + "key.pem";
  SpawnResult made =
      RunProcess({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                  "-days", "1", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"},
                 "", "", "", 60000);
  ASSERT_EQ(made.exitCode, 0);
  // The certificate is self-signed and therefore its own issuer: placing it among the CA
  // certificates is what lets verification succeed. It has to be there before TLS is initialised.
  WriteText(home_ + "PRIVATE/CACERTS.PEM", ReadText(cert));
  ASSERT_TRUE(InitSarvekTLS());
  int port = StartPeer({"--starttls", cert, key, "--auth", "alerts:s3cret"});
  ASSERT_GT(port, 0);

  for (const char* password : {"wrong", "s3cret"}) {
    core::SMTPClient c;
    core::SMTPOpenOptions o = Options(port, "localhost");
    o.tls = true;
    core::SMTPOpenResult open = core::SMTPOpen(c, o);
    ASSERT_TRUE(open.ok()) << open.tlsInfo;
    ASSERT_NE(c.session, nullptr);
    // The greeting is sent inside TLS, since STARTTLS makes both sides forget what was said before
    // it, the offered AUTH methods included.
    EXPECT_TRUE(core::SMTPHello(c, "client.example", true).ok());
    core::SMTPReply auth = core::SMTPAuthLogin(c, "alerts", password);
    if (std::string(password) == "wrong") {
      EXPECT_EQ(auth.code, 535);
      // Each password gets a client and a connection of its own, so the refused login cannot
      // influence the one that follows.
      continue;
    }
    EXPECT_EQ(auth.code, 235);
    EXPECT_TRUE(core::SMTPSendMessage(c, "gw@example.com", {"ops@example.com"}, "over TLS", true).sent());
    core::SMTPQuit(c);
  }
  std::string log = PeerLog();
  EXPECT_EQ(CountOf(log, "\"mail_from\""), 1u) << log;
  EXPECT_NE(log.find("\"tls\": true, \"auth\": true"), std::string::npos) << log;
}

TEST_F(SMTPClientTest, NoServerIsAConnectFailure) {
  int port = 0;
  // Binding and closing a listener yields a port on which, most likely, nobody listens, so the
  // connection is refused quickly.
  int listener = ListenLoopback(port);
  ASSERT_GE(listener, 0);
  close(listener);
  core::SMTPClient c;
  core::SMTPOpenOptions o = Options(port);
  o.connectSeconds = 5;
  EXPECT_EQ(core::SMTPOpen(c, o).failed, core::SMTPOpenStep::Connect);
  // A negative sock means that the failed open leaves no descriptor behind.
  EXPECT_LT(c.sock, 0);
}

// ---- VASP queue records

core::VASPQueueRecord SampleRecord() {
  core::VASPQueueRecord r;
  // Holds a zero byte, a CR LF pair and 0xFF, which a writer or reader in text mode would cut
  // short or change. The MessageID below tries to add a key of its own through a line end.
  r.pdu = {0x8C, 0x80, 0x98, 'a', 0x00, 0x0D, 0x0A, 0xFF};
  r.recipients = {{"Recip1", "+447700900123/TYPE=VASP:acme"}, {"Recip2", "ops@example.com/TYPE=VASP:acme"}};
  r.routing = {{"MessageID", "id-1\r\nRecip9=evil"}, {"SenderAddress", "+447700900999/TYPE=PLMN"}};
  return r;
}

TEST_F(SharedCoreTest, VASPQueuePairIsWrittenWholeAndReadBack) {
  const std::string folder = home_ + "VASPQ/";
  core::VASPQueueWrite w = core::WriteVASPQueueFile(folder, SampleRecord());
  ASSERT_TRUE(w.ok()) << w.error;
  std::vector<std::string> names = Names(folder);
  ASSERT_EQ(names.size(), 2u);  // no temporary file left
  // The names are sorted, so names[0] is the .ini file, and taking off four characters leaves the
  // shared id of eight upper-case hex digits.
  std::string id = names[0].substr(0, names[0].size() - 4);
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(id.size(), 8u);
  EXPECT_EQ(names, (std::vector<std::string>{id + ".ini", id + ".mms"}));
  EXPECT_EQ(w.mmsPath, folder + id + ".mms");
  // A value's line end becomes a blank: it adds no key.
  EXPECT_EQ(ReadText(folder + id + ".ini"),
            "[Recipients]\r\nRecip1=+447700900123/TYPE=VASP:acme\r\nRecip2=ops@example.com/TYPE=VASP:acme\r\n"
            "[Routing]\r\nMessageID=id-1  Recip9=evil\r\nSenderAddress=+447700900999/TYPE=PLMN\r\n");

  core::VASPQueueRead r = core::ReadVASPQueueFile(w.mmsPath);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.record.pdu, SampleRecord().pdu);
  EXPECT_EQ(r.record.recipients, SampleRecord().recipients);
  // Keys are found without regard to case, and a missing key reads as an empty value, not as an
  // error.
  EXPECT_EQ(core::VASPQueueValue(r.record.routing, "messageid"), "id-1  Recip9=evil");
  EXPECT_EQ(core::VASPQueueValue(r.record.routing, "RetryCount"), "");
}

TEST_F(SharedCoreTest, VASPQueueReaderNamesWhatIsWrong) {
  const std::string q = home_ + "VASPQ/";
  WriteText(q + "A.MMS", "pdu");
  // This record has no [Recipients] section and still reads: a record file has to exist, but need
  // not list anyone.
  WriteText(q + "A.INI", "[Routing]\r\nRetryCount=2\r\n");  // upper-case names, as a Windows writer made them
  WriteText(q + "B.mms", "pdu");
  WriteText(q + "C.mms", "");
  WriteText(q + "C.ini", "[Recipients]\r\nRecip1=x\r\n");
  WriteText(q + "D", "pdu");
  WriteText(q + "D.ini", "[Recipients]\r\nRecip1=y\r\n");
  // A folder with a message's name: it exists but cannot be read as a file, and is reported like
  // the missing F.mms.
  std::filesystem::create_directories(q + "E.mms");
  struct Case {
    const char* name;
    const char* errorHas;  // "" when it reads
  } cases[] = {
      {"A.MMS", ""},
      {"B.mms", "no record file"},
      {"C.mms", "is empty"},
      {"D", ""},
      {"E.mms", "cannot open the message file"},
      {"F.mms", "cannot open the message file"},
  };
  for (const Case& c : cases) {
    core::VASPQueueRead r = core::ReadVASPQueueFile(q + c.name);
    if (!*c.errorHas) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error;
      continue;
    }
    EXPECT_FALSE(r.ok()) << c.name;
    EXPECT_NE(r.error.find(c.errorHas), std::string::npos) << c.name << ": " << r.error;
    // The text must also hold the folder, so that a log line shows which queue the file belongs
    // to.
    EXPECT_NE(r.error.find(q), std::string::npos) << c.name << ": " << r.error;
  }
  EXPECT_EQ(core::VASPQueueValue(core::ReadVASPQueueFile(q + "A.MMS").record.routing, "RetryCount"), "2");
  // A message without an extension finds its record by adding ".ini" to the whole name.
  EXPECT_EQ(core::ReadVASPQueueFile(q + "D").record.recipients[0].second, "y");
}

// ---- Mail queue files

TEST_F(SharedCoreTest, MailQueueFilesGetFreshNamesAndWholeText) {
  const std::string folder = home_ + "MMSCOUT/";  // made by the first write
  core::MailQueueWrite a = core::WriteMailQueueFile(folder, "", "To: a@x\r\n\r\none\r\n");
  core::MailQueueWrite b = core::WriteMailQueueFile(folder, "GW", "To: b@x\r\n\r\ntwo\r\n");
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  std::vector<std::string> names = Names(folder);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(ReadText(a.path), "To: a@x\r\n\r\none\r\n");
  EXPECT_EQ(ReadText(b.path), "To: b@x\r\n\r\ntwo\r\n");
  std::string nameA = a.path.substr(folder.size()), nameB = b.path.substr(folder.size());
  // Eight characters and ".RFC" make 12. The prefix "GW" is put in front and does not replace any
  // of them, which gives 14.
  EXPECT_EQ(nameA.size(), 12u) << nameA;
  EXPECT_EQ(nameA.substr(8), ".RFC");
  EXPECT_EQ(nameB.substr(0, 2), "GW");
  EXPECT_EQ(nameB.size(), 14u) << nameB;

  // A folder that cannot be made: the failure names the file.
  WriteText(home_ + "NOTAFOLDER", "x");
  core::MailQueueWrite c = core::WriteMailQueueFile(home_ + "NOTAFOLDER/", "", "x");
  EXPECT_EQ(c.failed, core::MailQueueFailure::Create);
  // The path in the failure is the temporary ".~" name, which shows that the text is first written
  // under that name and not under the final one.
  EXPECT_NE(c.path.find("NOTAFOLDER/.~"), std::string::npos) << c.path;
}

}  // namespace
