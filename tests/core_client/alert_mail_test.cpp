// The operator's alert mail against a real SMTP peer (tests/peers/
// smtp_peer.py: plain, STARTTLS, TLS from the first byte, AUTH LOGIN,
// refusals and broken servers), the MMSCOUT files read back by Python's
// email package, and the SMTP reply reader on a socket pair.
#include "core/alert_mail.h"

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "core/smtp_reply.h"
#include "core/util/base64.h"
#include "platform/base/spawn.h"
#include "platform/base/sysclock.h"
#include "platform/sarvek/bind.h"
#include "tests/core_client/client_fixture.h"

namespace {

using core::SMTPReplyOutcome;

// ---- The reply reader

struct ReplyCase {
  // The row's name goes into each failure message, since one loop runs the whole table.
  const char* name;
  std::string bytes;
  // When true, the writer ends its sending side after the last byte, so the reader meets end of
  // stream. When false, the socket stays open and the reader has to finish from the bytes it has
  // or from a time limit.
  bool closeAfter;
  SMTPReplyOutcome want;
  // Must occur in the returned text for failed outcomes too, so a partial reply is handed back and
  // not dropped.
  const char* textHas;
};

// A reply is complete at a line whose three-digit code is not followed by "-". "2500 x" has a
// fourth digit, so it never counts as that final line, and the row ends as Closed although its
// line is whole. The NUL row gives the string its length of 9, because a plain C string would stop
// at the NUL after five characters.
TEST(SMTPReplyTest, ReadsWholeRepliesAndGivesUpOnBrokenOnes) {
  const ReplyCase cases[] = {
      {"one line", "250 ok\r\n", false, SMTPReplyOutcome::Accepted, "250 ok"},
      {"multi-line", "250-a\r\n250-STARTTLS\r\n250 last\r\n", false, SMTPReplyOutcome::Accepted, "250 last"},
      {"refusal", "550 no such user\r\n", false, SMTPReplyOutcome::Refused, "550"},
      {"LF alone", "354 go on\n", false, SMTPReplyOutcome::Accepted, "354"},
      {"bare code", "221\r\n", false, SMTPReplyOutcome::Accepted, "221"},
      {"NUL kept as blank", std::string("220 a\0b\r\n", 9), false, SMTPReplyOutcome::Accepted, "220 a b"},
      {"no final line, closed", "220-first\r\n220-second\r\n", true, SMTPReplyOutcome::Closed, "220-second"},
      {"four digits are no code", "2500 x\r\n", true, SMTPReplyOutcome::Closed, "2500"},
      {"line end never comes", "250 ok", true, SMTPReplyOutcome::Closed, "250 ok"},
      {"no final line, silent", "220-first\r\n", false, SMTPReplyOutcome::Silent, "220-first"},
      {"over 1 MB", std::string(1100000, 'x'), false, SMTPReplyOutcome::TooLong, "xxx"},
  };
  for (const ReplyCase& c : cases) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The bytes go out on a second thread because the 1,100,000-byte row can fill the socket
    // buffer. Writing it all before reading would then block for good.
    std::thread writer([&] {
      size_t sent = 0;
      while (sent < c.bytes.size()) {
        ssize_t n = write(sv[1], c.bytes.data() + sent, c.bytes.size() - sent);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      // Only the sending direction is shut, so the reader sees end of stream while the descriptor
      // stays valid until the writer has been joined.
      if (c.closeAfter) shutdown(sv[1], SHUT_WR);
    });
    core::SMTPReply r = core::ReadSMTPReply(sv[0], nullptr, 1, MonotonicMs() + 20000);
    // The reading end is closed before the join. After TooLong the writer may still be blocked on
    // a full buffer, and only this close wakes it, so joining first could hang.
    close(sv[0]);
    writer.join();
    close(sv[1]);
    EXPECT_EQ(static_cast<int>(r.outcome), static_cast<int>(c.want)) << c.name;
    EXPECT_NE(r.text.find(c.textHas), std::string::npos) << c.name;
    // The text may pass the limit by at most 4096 bytes, which keeps an endless reply from growing
    // memory without bound.
    EXPECT_LE(r.text.size(), core::kMaxSMTPReplyBytes + 4096) << c.name;
  }
}

// Any line that starts with a dot gets a second one, since SMTP ends the message at a line holding
// a single dot. CR, LF and CRLF each count as one line end and come out as CRLF. In "a\r.b\r\n..c"
// the lone CR ends the first line, so ".b" becomes "..b" and "..c" becomes "...c". In "x.y" the
// dot is inside the line and stays single.
TEST(SMTPReplyTest, DotStuffingKeepsTextInsideData) {
  const std::pair<std::string, std::string> cases[] = {
      {".", ".."},
      {"a\n.\nQUIT", "a\r\n..\r\nQUIT"},
      {"a\r.b\r\n..c", "a\r\n..b\r\n...c"},
      {"x.y\n", "x.y\r\n"},
      {"\n\r\n", "\r\n\r\n"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(core::SMTPDotStuff(in), want) << in;
}

// ---- The alert mail

class AlertMailTest : public ClientTest {
 protected:
  // An ASSERT in a called function only returns from that function, so the wrapper is needed to
  // stop here when the base setup fails.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ClientTest::SetUp());
    peerLog_ = home_ + "smtp.jsonl";
  }
  // Starts the peer with the given options; its port.
  int StartSmtp(const std::vector<std::string>& options) {
    // The peer takes its log path first and the options after it. PeerLog() later reads that same
    // path.
    std::vector<std::string> args = {peerLog_};
    args.insert(args.end(), options.begin(), options.end());
    // Each call replaces the peer held so far, so one test can go through several servers in turn.
    smtp_ = std::make_unique<Background>();
    return smtp_->StartPythonPeer("tests/peers/smtp_peer.py", args);
  }
  // Each call brings the section header and the full set of keys a step needs. Nothing set by an
  // earlier call should be relied on.
  void Korvel(const std::string& lines) { WriteText(home_ + "KORVEL.INI", "[KORVEL]\r\n" + lines); }
  std::string PeerLog() const { return ReadText(peerLog_); }
  // Makes a self-signed certificate valid for the name localhost only, then readies the TLS
  // library. Tests that expect the check to pass must therefore set the server to localhost and
  // not 127.0.0.1. It uses ASSERT, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void MakeCertificate() {
    SpawnResult r =
        RunProcess({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", Key(), "-out",
                    Cert(), "-days", "1", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"},
                   "", "", "", 60000);
    ASSERT_EQ(r.exitCode, 0);
    // The certificate is its own issuer, so placing it in the CA file is what makes the client
    // accept the peer.
    WriteText(home_ + "PRIVATE/CACERTS.PEM", ReadText(Cert()));
    // ClientTest::SetUp resets the binding and clears the ready flag, so each TLS test has to load
    // and initialise the library itself. The flag is set last, once both steps have worked.
    ASSERT_NE(LoadSarvekDLL(), nullptr);
    ASSERT_EQ(Sarvek.sslInitLib(), 1);
    SetSarvekTLSReadyForTests(true);
  }
  std::string Cert() const { return home_ + "peer-cert.pem"; }
  std::string Key() const { return home_ + "peer-key.pem"; }
  std::vector<std::string> DropFiles() const {
    std::vector<std::string> out;
    // The folder may not exist when no mail was dropped, and directory_iterator would throw on a
    // missing folder.
    if (!Exists(home_ + "MMSCOUT")) return out;
    for (const auto& e : std::filesystem::directory_iterator(home_ + "MMSCOUT")) out.push_back(e.path().string());
    // Directory order is unspecified, so sorting gives callers a stable list.
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string peerLog_;
  std::unique_ptr<Background> smtp_;
};

// Two recipients in one dialogue, the subject word by meaning, and a text
// holding a "." line and SMTP commands arriving whole as text.
TEST_F(AlertMailTest, PlainMailReachesBothRecipientsWithTextWhole) {
  int port = StartSmtp({});
  ASSERT_GT(port, 0);
  Korvel("AlertEMailRecip=ops@example.com, noc@example.com\r\nAlertEMailSMTPServer=127.0.0.1\r\nAlertEMailSMTPPort=" +
         std::to_string(port) + "\r\nAlertEMailSender=gw@example.com\r\n");
  core::ReportEventToEMail(kEventError, "first line\n.\nQUIT\nRCPT TO:<evil@example.com>\nlast line");
  std::string log = PeerLog();
  // One message record for two recipients shows a single dialogue and not one mail each.
  EXPECT_EQ(CountOf(log, "\"mail_from\""), 1u) << log;
  EXPECT_NE(log.find("\"rcpts\": [\"ops@example.com\", \"noc@example.com\"]"), std::string::npos) << log;
  EXPECT_NE(log.find("\"mail_from\": \"gw@example.com\""), std::string::npos) << log;
  // The peer writes JSON lines, so a line end in the mail shows up as the four characters \r\n.
  // That is why the backslashes are doubled here.
  EXPECT_NE(log.find("Subject:  DudeZOV Alert - ERROR\\r\\n"), std::string::npos) << log;
  EXPECT_NE(log.find("To: ops@example.com, noc@example.com\\r\\n"), std::string::npos) << log;
  // The "." line is single again in the peer's record, since the receiving side takes off the dot
  // that was added for sending.
  EXPECT_NE(log.find("first line\\r\\n.\\r\\nQUIT\\r\\nRCPT TO:<evil@example.com>\\r\\nlast line\\r\\n"),
            std::string::npos)
      << log;
  // Had the text ended the DATA phase early, the peer would have logged this line as a command of
  // its own.
  EXPECT_EQ(log.find("{\"command\": \"RCPT TO:<evil"), std::string::npos) << log;
  // Without TLS the client greets with HELO. The TLS test further down expects EHLO.
  EXPECT_NE(log.find("{\"command\": \"HELO "), std::string::npos) << log;
  EXPECT_NE(log.find("{\"command\": \"QUIT\"}"), std::string::npos) << log;
}

TEST_F(AlertMailTest, RefusedRecipientEndsTheDialogue) {
  int port = StartSmtp({"--reject-rcpt", "noc@example.com"});
  ASSERT_GT(port, 0);
  Korvel(
      "AlertEMailRecip=ops@example.com,noc@example.com,third@example.com\r\nAlertEMailSMTPServer=127.0.0.1\r\n"
      "AlertEMailSMTPPort=" +
      std::to_string(port) + "\r\n");
  core::ReportEventToEMail(kEventWarning, "queue");
  std::string log = PeerLog();
  EXPECT_EQ(log.find("\"mail_from\""), std::string::npos) << log;
  EXPECT_EQ(log.find("third@example.com"), std::string::npos) << log;
  EXPECT_EQ(log.find("{\"command\": \"DATA\"}"), std::string::npos) << log;
  EXPECT_NE(DebugLog().find("SMTP Server rejected recipient address:  noc@example.com"), std::string::npos);
}

// STARTTLS with the certificate and host name checked, then AUTH LOGIN
// inside TLS; the password never reaches the debug log.
TEST_F(AlertMailTest, StartTlsAndAuthLogin) {
  ASSERT_NO_FATAL_FAILURE(MakeCertificate());
  int port = StartSmtp({"--tls-start", Cert(), Key(), "--auth", "alerts:s3cret-Pw"});
  ASSERT_GT(port, 0);
  Korvel("AlertEMailRecip=ops@example.com\r\nAlertEMailSMTPServer=localhost\r\nAlertEMailSMTPPort=" +
         std::to_string(port) +
         "\r\nAlertEMailSMTPUseSSL=Yes\r\nAlertEMailSMTPUser=alerts\r\nAlertEMailSMTPPass=s3cret-Pw\r\n");
  core::ReportEventToEMail(kEventInformation, "resolved");
  std::string log = PeerLog();
  // Both fields stand side by side in one record, so the credentials arrived in the session that
  // was under TLS.
  EXPECT_NE(log.find("\"tls\": true, \"auth\": [\"alerts\", \"s3cret-Pw\"]"), std::string::npos) << log;
  EXPECT_NE(log.find("Subject:  DudeZOV Alert - Information"), std::string::npos) << log;
  std::string debug = DebugLog();
  EXPECT_EQ(debug.find("s3cret-Pw"), std::string::npos);
  // AUTH LOGIN sends the password in Base64, so the encoded form in the log would give it away as
  // much as the plain one.
  EXPECT_EQ(debug.find(core::Base64EncodeString("s3cret-Pw")), std::string::npos);
}

// A server that speaks TLS from the first byte hears nothing in plain.
TEST_F(AlertMailTest, TlsFromTheFirstByte) {
  ASSERT_NO_FATAL_FAILURE(MakeCertificate());
  int port = StartSmtp({"--tls-first", Cert(), Key()});
  ASSERT_GT(port, 0);
  // The settings are the same as for STARTTLS. No key says which kind of TLS the server speaks, so
  // the client has to work with both.
  Korvel("AlertEMailRecip=ops@example.com\r\nAlertEMailSMTPServer=localhost\r\nAlertEMailSMTPPort=" +
         std::to_string(port) + "\r\nAlertEMailSMTPUseSSL=Yes\r\n");
  core::ReportEventToEMail(kEventError, "down");
  std::string log = PeerLog();
  EXPECT_NE(log.find("\"tls\": true"), std::string::npos) << log;
  EXPECT_NE(log.find("{\"command\": \"EHLO "), std::string::npos) << log;
}

// A certificate for another name is refused: no mail, a debug line.
TEST_F(AlertMailTest, CertificateForAnotherHostIsRefused) {
  ASSERT_NO_FATAL_FAILURE(MakeCertificate());
  int port = StartSmtp({"--tls-first", Cert(), Key()});
  ASSERT_GT(port, 0);
  // The issuer is accepted as in the test above. Only the host differs: the certificate names
  // localhost, while the client connects to 127.0.0.1.
  Korvel("AlertEMailRecip=ops@example.com\r\nAlertEMailSMTPServer=127.0.0.1\r\nAlertEMailSMTPPort=" +
         std::to_string(port) + "\r\nAlertEMailSMTPUseSSL=Yes\r\n");
  core::ReportEventToEMail(kEventError, "down");
  EXPECT_EQ(PeerLog().find("\"mail_from\""), std::string::npos);
  EXPECT_NE(DebugLog().find("SSL Connection failed for SMTP server 127.0.0.1:" + std::to_string(port)),
            std::string::npos);
}

// Credentials are never sent in plain text: no connection at all.
TEST_F(AlertMailTest, UserWithoutTlsSendsNothing) {
  int port = StartSmtp({});
  ASSERT_GT(port, 0);
  Korvel("AlertEMailRecip=ops@example.com\r\nAlertEMailSMTPServer=127.0.0.1\r\nAlertEMailSMTPPort=" +
         std::to_string(port) + "\r\nAlertEMailSMTPUser=alerts\r\nAlertEMailSMTPPass=pw\r\n");
  core::ReportEventToEMail(kEventError, "down");
  // The peer is up and reachable, so an empty log shows that the client chose not to talk to it.
  EXPECT_TRUE(PeerLog().empty());
  EXPECT_NE(DebugLog().find("SMTP Authentication not attempted"), std::string::npos);
}

// Broken servers end the dialogue with a debug line, without a hang.
TEST_F(AlertMailTest, BrokenServersGiveUpWithADebugLine) {
  // Each peer greeting mode is paired with the reason expected in the debug line. The three
  // reasons differ, so a line left by an earlier mode cannot satisfy a later check.
  const std::pair<const char*, const char*> cases[] = {
      {"close", "connection closed by the server"},
      {"flood", "reply longer than 1 MB"},
      {"nofinal", "no complete reply within the time limit"},
  };
  for (const auto& [mode, text] : cases) {
    int port = StartSmtp({"--greeting", mode});
    ASSERT_GT(port, 0) << mode;
    Korvel("AlertEMailRecip=ops@example.com\r\nAlertEMailSMTPServer=127.0.0.1\r\nAlertEMailSMTPPort=" +
           std::to_string(port) + "\r\n");
    uint64_t start = MonotonicMs();
    core::ReportEventToEMail(kEventError, "down");
    // A wide ceiling that catches a hang, not the expected duration.
    EXPECT_LT(MonotonicMs() - start, 60000u) << mode;
    EXPECT_NE(DebugLog().find("SMTP server 127.0.0.1:" + std::to_string(port) + ": " + text), std::string::npos)
        << mode;
  }
  // NUL bytes in a greeting do not stop the mail.
  int port = StartSmtp({"--greeting", "nul"});
  Korvel("AlertEMailRecip=ops@example.com\r\nAlertEMailSMTPServer=127.0.0.1\r\nAlertEMailSMTPPort=" +
         std::to_string(port) + "\r\n");
  core::ReportEventToEMail(kEventError, "down");
  // The earlier three modes fail at the greeting, so a message record in the log can only come
  // from this last peer.
  EXPECT_NE(PeerLog().find("\"mail_from\""), std::string::npos);
}

TEST_F(AlertMailTest, UnreachableServerIsOneDebugLine) {
  int port = 0;
  // Opening a listener fills in a port that was free a moment ago. Closing it again leaves an
  // address where a connection is refused.
  int listener = ListenLoopback(port);
  ASSERT_GE(listener, 0);
  close(listener);  // nothing listens there now
  Korvel("AlertEMailRecip=ops@example.com\r\nAlertEMailSMTPServer=127.0.0.1\r\nAlertEMailSMTPPort=" +
         std::to_string(port) + "\r\n");
  core::ReportEventToEMail(kEventError, "down");
  EXPECT_NE(DebugLog().find("Unable to connect to SMTP server 127.0.0.1:" + std::to_string(port)), std::string::npos);
}

// An alert raised while the process stops still goes out, and the stop is
// never withdrawn.
TEST_F(AlertMailTest, AlertDuringShutdownCompletes) {
  int port = StartSmtp({});
  ASSERT_GT(port, 0);
  Korvel("AlertEMailRecip=ops@example.com\r\nAlertEMailSMTPServer=127.0.0.1\r\nAlertEMailSMTPPort=" +
         std::to_string(port) + "\r\n");
  // Set before the call, so the whole dialogue runs with the stop already under way.
  core::ShutdownFlag = 1;
  std::atomic<bool> sawCleared{false};
  std::atomic<bool> done{false};
  // Polls without a pause to catch even a short reset of the flag while the mail is being sent.
  std::thread watcher([&] {
    while (!done)
      if (core::ShutdownFlag == 0) sawCleared = true;
  });
  core::ReportEventToEMail(kEventInformation, "service stopped.");
  done = true;
  // The watcher must be joined before the flag goes back to 0, or it would record the test's own
  // reset as a withdrawn stop. The reset itself keeps later tests in the process from starting in
  // shutdown.
  watcher.join();
  core::ShutdownFlag = 0;
  EXPECT_FALSE(sawCleared);
  EXPECT_NE(PeerLog().find("service stopped."), std::string::npos);
}

// ---- Without a server: MMSCOUT files

TEST_F(AlertMailTest, DropFilesPerRecipientParsedByPythonEmail) {
  WriteText(home_ + "MMSC.INI", "[MMSC]\r\nDomainName=mms.example.net\r\n");
  // No SMTP server is set, which selects the files. The list splits into four pieces, of which one
  // is blank and one empty, so two files are expected.
  Korvel("AlertEMailRecip=ops@example.com, ,noc@example.com,\r\n");
  core::ReportEventToEMail(kEventError, "Error initializing SMSC Interface 'A'.  Interface is not available.\n.\nend");
  std::vector<std::string> files = DropFiles();
  ASSERT_EQ(files.size(), 2u);
  // A raw string, so the backslashes reach Python unchanged. The script wants CRLF at every line
  // end, and ".." in the body, because the doubled dot is still there in the file. The last body
  // line must hold " @ ".
  const char* check = R"(
import email, re, sys
seen = []
for path in sys.argv[1:]:
    name = path.rsplit('/', 1)[1]
    assert re.fullmatch(r'[0-9A-F]{8}\.RFC', name), name
    raw = open(path, 'rb').read()
    assert raw.count(b'\n') == raw.count(b'\r\n'), 'bare LF'
    assert raw.endswith(b'\r\n')
    assert b'\r\nSubject:  DudeZOV Alert - ERROR\r\n' in raw
    m = email.message_from_bytes(raw)
    assert m['To'] == m['X-MMSC-RCPT-TO'], (m['To'], m['X-MMSC-RCPT-TO'])
    assert m['From'] == 'dudezov@mms.example.net', m['From']
    assert email.utils.parsedate_to_datetime(m['Date']) is not None
    assert m['Subject'].strip() == 'DudeZOV Alert - ERROR', m['Subject']
    body = m.get_payload()
    assert 'Interface is not available.\r\n..\r\nend\r\n' in body, body
    assert ' @ ' in body.splitlines()[-1]
    seen.append(m['To'])
assert sorted(seen) == ['noc@example.com', 'ops@example.com'], seen
)";
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", check};
  // With -c, Python puts "-c" in argv[0], so the file paths start at sys.argv[1].
  argv.insert(argv.end(), files.begin(), files.end());
  SpawnResult r = RunProcess(argv, "", home_ + "check.out", home_ + "check.out", 60000);
  EXPECT_EQ(r.exitCode, 0) << ReadText(home_ + "check.out");
}

// Mail and event store work independently in three steps: stored but not mailed, mailed but not
// stored, and mailed although the store fails. Files pile up in MMSCOUT over the steps, so the
// expected counts are 0, 1 and 2.
TEST_F(AlertMailTest, SendSwitchesAndEventStore) {
  Korvel("AlertEMailRecip=ops@example.com\r\nAlertEMailSendInfo=No\r\n");
  core::ReportServiceEvent(kEventInformation, "started");
  EXPECT_TRUE(DropFiles().empty());
  EXPECT_NE(ReadText(home_ + "LOGS/EVENTLOG.TXT").find("started"), std::string::npos);

  // Events the store does not take still go out as mail.
  Korvel("AlertEMailRecip=ops@example.com\r\nDisableEventLog=Yes\r\n");
  core::ReportServiceEvent(kEventWarning, "only mailed");
  EXPECT_EQ(ReadText(home_ + "LOGS/EVENTLOG.TXT").find("only mailed"), std::string::npos);
  // Has to be an ASSERT, since the next line indexes the first entry.
  ASSERT_EQ(DropFiles().size(), 1u);
  EXPECT_NE(ReadText(DropFiles()[0]).find("Subject:  DudeZOV Alert - Warning\r\n"), std::string::npos);

  // The file must go first, as a folder of the same name cannot be created over it. With the
  // folder in place, opening the path for writing fails.
  std::filesystem::remove(home_ + "LOGS/EVENTLOG.TXT");
  std::filesystem::create_directories(home_ + "LOGS/EVENTLOG.TXT");  // the store cannot write
  Korvel("AlertEMailRecip=ops@example.com\r\n");
  core::ReportServiceEvent(kEventError, "store broken");
  EXPECT_EQ(DropFiles().size(), 2u);
}

}  // namespace
