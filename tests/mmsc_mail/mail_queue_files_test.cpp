// The mail queues' formats: the control lines of MMSCIN and the filter that
// keeps a received mail's own X-MMSC lines out, the envelope of an outbound
// mail, the companion record, and the one dot convention.
#include <gtest/gtest.h>

#include <string>

#include "mmsc/core/mail_queue_files.h"
#include "mmsc/mail/mail_envelope.h"
#include "tests/common/temp_home.h"

namespace {

// The HELO name carries a line break and a forged recipient line. The break must vanish when the
// lines are written, which leaves the text glued into Received as "clientX-MMSC-RCPT-TO: evil";
// the read-back then finds the two real recipients and no third.
TEST(MailQueueFiles, ControlLinesInOrderAndReadBack) {
  mmsc::InboundMailEnvelope e;
  e.heloName = "client\r\nX-MMSC-RCPT-TO: evil";
  e.clientAddress = "10.0.0.7";
  e.mailFromText = "<a@example.org>";
  e.hostName = "mmsc.host";
  e.date = "Mon, 5 Feb 2024 09:05:03 +0000";
  e.recipients = {"+4790000002/TYPE=PLMN", "LOCALEMAIL:bob"};
  e.authUser = "VASP:acme";
  e.senderOverride = "+4712";
  std::string lines = mmsc::BuildMMSCInControlLines(e);
  EXPECT_EQ(lines,
            "Received: from clientX-MMSC-RCPT-TO: evil [10.0.0.7] (<a@example.org>) by mmsc.host; "
            "Mon, 5 Feb 2024 09:05:03 +0000\r\n"
            "X-MMSC-RCPT-TO: +4790000002/TYPE=PLMN\r\nX-MMSC-RCPT-TO: LOCALEMAIL:bob\r\n"
            "X-MMSC-Auth-User: VASP:acme\r\nX-MMSC-Sender-Override: +4712\r\n"
            "X-MMSC-Received-From: 10.0.0.7\r\nX-MMSC-ENV-MAIL-FROM: <a@example.org>\r\n");
  // mailOffset has to land on the first byte after the control lines, so that cutting the file
  // there gives back the mail exactly, starting at its From line.
  std::string file = lines + "From: a@example.org\r\n\r\nbody\r\n";
  mmsc::MMSCInControl c = mmsc::ReadMMSCInControl(file);
  EXPECT_EQ(c.recipients, e.recipients);
  EXPECT_EQ(c.authUser, "VASP:acme");
  EXPECT_EQ(c.senderOverride, "+4712");
  EXPECT_EQ(c.receivedFrom, "10.0.0.7");
  EXPECT_EQ(c.envMailFrom, "<a@example.org>");
  EXPECT_EQ(file.substr(c.mailOffset), "From: a@example.org\r\n\r\nbody\r\n");
}

// Names match by the X-MMSC prefix in either case, so X-MMSCSMTP lines go too. A folded line
// shares the fate of the line it continues, and the filter stops at the first blank line, whether
// CRLF or bare LF, so a body line that looks like a control line stays.
TEST(MailQueueFiles, ReceivedXMMSCHeadersGoWithTheirContinuations) {
  struct Case {
    const char* mail;
    const char* kept;
  } cases[] = {
      {"X-MMSC-Auth-User: x\r\n folded\r\n\tmore\r\nSubject: s\r\n\r\nX-MMSC-RCPT-TO: body\r\n",
       "Subject: s\r\n\r\nX-MMSC-RCPT-TO: body\r\n"},
      {"Subject: s\r\n continued\r\nx-mmsc-rcpt-to: +47\r\nTo: a\n\nbody", "Subject: s\r\n continued\r\nTo: a\n\nbody"},
      {"X-MMSCSMTP-RCPT-TO: a@b\r\n", ""},
      {"", ""},
      {"no header end", "no header end"},
  };
  for (const Case& c : cases) EXPECT_EQ(mmsc::DropXMMSCHeaders(c.mail), c.kept) << c.mail;
  // 100,000 forged lines cost one pass.
  std::string many;
  for (int i = 0; i < 100000; ++i) many += "X-MMSC-RCPT-TO: +47\r\n";
  EXPECT_EQ(mmsc::DropXMMSCHeaders(many + "\r\nb"), "\r\nb");
}

// An X-MMSCSMTP-RCPT-TO line replaces the recipients of To, and Sender wins over From even when
// From comes later. Two addresses on one line yield the first, while one on a folded line of To is
// taken. A line of blanks ends the header, and the continuation of an unrelated header names
// nobody.
TEST(MailQueueFiles, OutboundEnvelope) {
  struct Case {
    const char* mail;
    std::vector<std::string> recipients;
    const char* from;
  } cases[] = {
      {"To: a@x.org,\r\n b@y.org\r\nCc: c@z.org\r\nFrom: f@x.org\r\n\r\nTo: body@x.org\r\n",
       {"a@x.org", "b@y.org", "c@z.org"}, "f@x.org"},
      {"To: a@x.org, b@y.org\r\nSender: s@x.org\r\nFrom: f@x.org\r\n\r\n", {"a@x.org"}, "s@x.org"},
      {"To: a@x.org\r\nX-MMSCSMTP-RCPT-TO: r@x.org  \r\nX-MMSC-RCPT-TO: +47\r\n\r\n", {"r@x.org"}, ""},
      {"Subject: none\r\n   \r\nTo: late@x.org\r\n", {}, ""},
      {"To: a@x.org\r\nX: y\r\n b@y.org\r\n", {"a@x.org"}, ""},
  };
  for (const Case& c : cases) {
    mmsc::OutMailEnvelope e = mmsc::ReadMMSCOutEnvelope(c.mail);
    EXPECT_EQ(e.recipients, c.recipients) << c.mail;
    EXPECT_EQ(e.mailFrom, c.from) << c.mail;
  }
  // The blank before the line end is trimmed, while the commas inside the route stay for a later
  // reader to split.
  mmsc::OutMailEnvelope e =
      mmsc::ReadMMSCOutEnvelope("Subject: hi\r\nX-MMSC-MM4-Route-Info: a.org,mm4.b.org:2525,u,p \r\n\r\n");
  EXPECT_EQ(e.subject, "hi");
  EXPECT_EQ(e.routeInfo, "a.org,mm4.b.org:2525,u,p");
}

TEST(MailQueueFiles, DotConvention) {
  // Composed text is stuffed once; decoders undo it; the guard doubles a
  // lone dot line whoever wrote the file.
  EXPECT_EQ(mmsc::SMTPDotStuff(".a\r\nb\r\n.\r\n..c"), "..a\r\nb\r\n..\r\n...c");
  EXPECT_EQ(mmsc::SMTPDotUnstuff(mmsc::SMTPDotStuff(".a\r\n..\r\n.")), ".a\r\n..\r\n.");
  // Only a line that is exactly one dot is doubled, after CRLF or bare LF and also as an
  // unterminated last line; ".x" is left alone.
  EXPECT_EQ(mmsc::GuardLoneDots("a\r\n.\r\nb\n.\n.x\r\n."), "a\r\n..\r\nb\n..\n.x\r\n..");
  // Stuffing has already turned the dot into "..", which is no lone dot, so the guard does not add
  // a third.
  EXPECT_EQ(mmsc::GuardLoneDots(mmsc::SMTPDotStuff(".\r\n")), "..\r\n");
}

class MailQueueFolderTest : public TempHomeTest {
 protected:
  MailQueueFolderTest() : TempHomeTest("mailq") {}
};

TEST_F(MailQueueFolderTest, QueuedMailAndCompanionRecord) {
  mmsc::InboundMailEnvelope e;
  e.clientAddress = "127.0.0.1";
  e.recipients = {"SMS:+47"};
  // The mail brings its own X-MMSC-Auth-User line and lacks a final line break; the queued file
  // must lose the first and gain the second.
  core::MailQueueWrite w = mmsc::QueueInboundMail(e, "X-MMSC-Auth-User: me\r\nSubject: s\r\n\r\nlast line");
  ASSERT_TRUE(w.ok());
  std::string folder = mmsc::GetMailQueueDirectory(mmsc::kMMSCInFolder);
  // The ".~" name must be passed over and the lower-case extension accepted, so the listing holds
  // two files: the queued mail and lower.rfc.
  WriteText(folder + ".~hidden.RFC", "x");
  WriteText(folder + "lower.rfc", "x");
  std::vector<std::string> listed = mmsc::ListMailQueueFiles(folder);
  ASSERT_EQ(listed.size(), 2u);
  std::string text = ReadText(w.path);
  EXPECT_EQ(text.substr(text.find("Subject")), "Subject: s\r\n\r\nlast line\r\n");
  // The envelope has no authUser, so any such line in the file could only have come from the
  // received mail.
  EXPECT_EQ(text.find("X-MMSC-Auth-User"), std::string::npos);

  std::string ini = mmsc::MailCompanionPath(folder + "0000ABCD.RFC");
  EXPECT_EQ(ini, folder + "0000ABCD.INI");
  // Starting from true shows that the reader itself clears the flag for a missing file.
  bool exists = true;
  mmsc::ReadMailCompanion(ini, &exists);
  EXPECT_FALSE(exists);
  mmsc::MailCompanion r{{"a@x.org", "b@y.org"}, 2, "20240105090503", "20240105080000"};
  ASSERT_TRUE(mmsc::WriteMailCompanion(ini, r));
  r.recipients = {"b@y.org"};
  ASSERT_TRUE(mmsc::WriteMailCompanion(ini, r));
  mmsc::MailCompanion back = mmsc::ReadMailCompanion(ini, &exists);
  EXPECT_TRUE(exists);
  EXPECT_EQ(back.recipients, r.recipients);
  EXPECT_EQ(back.retryCount, 2u);
  EXPECT_EQ(back.lastRetryTime, "20240105090503");
  EXPECT_EQ(back.firstAttemptTime, "20240105080000");
}

}  // namespace
