// The inbound router's reading of a queued mail: recipients by their forms,
// the system user's header recipients, MM4 message types and flags, the
// steps after the header (forward responses, local ids), and the texts it
// writes: the MM4 acknowledgement, mailbox and remote copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mmsc/mail/mail_route_in.h"
#include "tests/mmsc_mail_in/mail_in_fixture.h"

namespace {

using mmsc::MailInRecord;
using mmsc::MailReportKind;
using mmsc::MailToMMSOutcome;
using mmsc::ScanMailInHeader;
using Strings = std::vector<std::string>;

bool IsUserSeven(std::string_view a) { return a == "7777"; }

// Name learning is switched on for every test here, so a record without names shows that the
// scanner itself declined to learn them.
mmsc::MailInScanRules Rules() {
  mmsc::MailInScanRules r;
  r.domainName = "mmsc.test";
  r.isMMSCUser = IsUserSeven;
  r.learnNames = true;
  return r;
}

TEST(MailInScan, RecipientFormsOfTheControlLines) {
  MailInRecord r = ScanMailInHeader(
      "Received: from x\r\n"
      "X-MMSC-RCPT-TO: +4790000002\r\n"
      "X-MMSC-RCPT-TO: SMS:+4790000003\r\n"
      "X-MMSC-RCPT-TO: LOCALEMAIL:bob\r\n"
      "X-MMSC-RCPT-TO: REMOTEEMAIL:carol@example.test\r\n"
      "X-MMSC-RCPT-TO: WAPP:+4790000004\r\n"
      "X-MMSC-RCPT-TO: smsp:+4790000005\r\n"
      "X-MMSC-RCPT-TO: +4790000006/TYPE=VASP:peer\r\n"
      "X-MMSC-RCPT-TO: +4790000007/TYPE=PLMN,\r\n"
      " +4790000008\r\n"
      "From: Alice <+4790000001@MMSC.test>\r\n"
      "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\n"
      "\r\n"
      "X-MMSC-RCPT-TO: +4799999999\r\n",
      Rules());
  // A bare number becomes TYPE=PLMN, the WAPP: and smsp: prefixes turn into types whatever their
  // case, and an explicit type is kept. A comma with a folded line adds one more recipient,
  // +4790000008. The line after the blank line belongs to the body and adds none.
  EXPECT_EQ(r.mmsRecipients, (Strings{"+4790000002/TYPE=PLMN", "+4790000004/TYPE=WAPP", "+4790000005/TYPE=SMSP",
                                      "+4790000006/TYPE=VASP:peer", "+4790000007/TYPE=PLMN",
                                      "+4790000008/TYPE=PLMN"}));
  EXPECT_EQ(r.smsRecipients, Strings{"+4790000003"});
  EXPECT_EQ(r.localUsers, Strings{"bob"});
  EXPECT_EQ(r.remoteAddresses, Strings{"carol@example.test"});
  // The domain is compared without regard to case, so @MMSC.test counts as the local mmsc.test and
  // is cut, leaving the number alone.
  EXPECT_EQ(r.from, "+4790000001");
  // The encoded word is decoded to UTF-8: =C3=BC is ü and =C3=9F is ß.
  EXPECT_EQ(r.subject, "Grüße");
  EXPECT_FALSE(r.systemUserAddressed);
}

// The control line must come first, because the scanner goes through the header once and decides
// at each To or Cc line whether the system user has been addressed by then.
TEST(MailInScan, SystemUserTakesHeaderRecipientsOnlyAsPhonesOrUsers) {
  struct Case {
    const char* header;
    Strings mms;
  } cases[] = {
      // The system user addressed: To and Cc name the recipients; a
      // sender's /TYPE= choice is cut, e-mail addresses are not relayed.
      {"X-MMSC-RCPT-TO: system-user\r\nTo: +4790000002/TYPE=VASP:evil@mmsc.test, x@example.test\r\n"
       "Cc: <7777@mmsc.test>,\r\n\t+4790000003/TYPE=PLMN@mmsc.test\r\nBcc: REMOTEEMAIL:y@example.test\r\n",
       {"+4790000002/TYPE=PLMN", "7777/TYPE=PLMN", "+4790000003/TYPE=PLMN"}},
      // Addressed to a phone: the header lines are only display.
      {"X-MMSC-RCPT-TO: +4790000009\r\nTo: +4790000002@mmsc.test\r\n", {"+4790000009/TYPE=PLMN"}},
      // Header lines before the system user is addressed name nobody.
      {"To: +4790000002@mmsc.test\r\nX-MMSC-RCPT-TO: system-user\r\n", {}},
  };
  for (const Case& c : cases) {
    MailInRecord r = ScanMailInHeader(std::string(c.header) + "\r\n", Rules());
    EXPECT_EQ(r.mmsRecipients, c.mms) << c.header;
  }
  std::string many = "X-MMSC-RCPT-TO: system-user\r\nTo: ";
  // The numbers run from +4710000000 to +4710099999 and are all different, so only the cap can
  // shorten the list, not the merging of duplicates. The scan keeps the first part of the list and
  // does not refuse the mail.
  for (int i = 0; i < 100000; ++i) many += "+47" + std::to_string(10000000 + i) + ", ";
  MailInRecord r = ScanMailInHeader(many + "+1\r\n\r\n", Rules());
  EXPECT_EQ(r.mmsRecipients.size(), mmsc::kMaxHeaderRecipients);
}

// A request that reports something sets the report kind, a .RES type sets one of the two response
// flags, and MM4_forward.REQ sets none of them. The wishes for an acknowledgement, a delivery
// report or a read reply are read independently of the type: "yes" and "1" both count as consent,
// and Return-Receipt-To asks for a delivery report though its value here is just "x".
TEST(MailInScan, MessageTypesAndFlags) {
  struct Case {
    const char* lines;
    MailReportKind report;
    bool forward, other, ack, dr, rr;
  } cases[] = {
      {"X-Mms-Message-Type: MM4_delivery_report.REQ\r\nX-Mms-Ack-Request: Yes\r\n", MailReportKind::Delivery, false,
       false, true, false, false},
      {"X-Mms-Message-Type: m-read-rec-ind\r\nX-Mms-Acq-Request: no\r\n", MailReportKind::Read, false, false, false,
       false, false},
      {"X-Mms-Message-Type: MM4_forward.RES\r\nReturn-Receipt-To: x\r\n", MailReportKind::None, true, false, false,
       true, false},
      {"X-Mms-Message-Type: MM4_read_reply_report.RES\r\nX-Mms-Read-Reply: 1\r\n", MailReportKind::None, false, true,
       false, false, true},
      {"X-MMS-MESSAGE-TYPE: MM4_forward.REQ\r\nDelivery-Report: yes\r\n", MailReportKind::None, false, false, false,
       true, false},
  };
  for (const Case& c : cases) {
    MailInRecord r = ScanMailInHeader(std::string(c.lines) + "\r\n", Rules());
    EXPECT_EQ(r.report, c.report) << c.lines;
    EXPECT_EQ(r.forwardResponse, c.forward) << c.lines;
    EXPECT_EQ(r.otherResponse, c.other) << c.lines;
    EXPECT_EQ(r.ackRequested, c.ack) << c.lines;
    EXPECT_EQ(r.deliveryReportRequested, c.dr) << c.lines;
    EXPECT_EQ(r.readReplyRequested, c.rr) << c.lines;
  }
}

TEST(MailInScan, DisplayNamesLearnedOnlyForAuthenticatedSenders) {
  const char* header =
      "To: \"Bob B\" <bob@example.test>, carol@example.test, Dan D <dan@example.test>,\r\n"
      " Eve <eve@example.test>\r\n\r\n";
  MailInRecord anonymous = ScanMailInHeader(header, Rules());
  EXPECT_TRUE(anonymous.names.empty());
  MailInRecord r = ScanMailInHeader(std::string("X-MMSC-Auth-User: alice\r\n") + header, Rules());
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Quotes around a name are removed. Carol has no display name and is left out, and Eve, who
  // stands on the folded line, is not learned either.
  EXPECT_EQ(r.names, (Pairs{{"bob@example.test", "Bob B"}, {"dan@example.test", "Dan D"}}));
  // The VASP: prefix sends the login to serviceProvider, prefix included, and leaves authUser
  // empty. Names are therefore not learned, just as for an anonymous sender.
  MailInRecord vasp = ScanMailInHeader(std::string("X-MMSC-Auth-User: VASP:acme\r\n") + header, Rules());
  EXPECT_EQ(vasp.serviceProvider, "VASP:acme");
  EXPECT_TRUE(vasp.authUser.empty());
  EXPECT_TRUE(vasp.names.empty());
}

class MailInAfterHeader : public mailintest::MailInTest {};

TEST_F(MailInAfterHeader, RefusedForwardResponseBecomesRejectedReportToTheStoredSender) {
  // The message id 20261216.15.0A1B2C3D maps to this path, with its dots as directory levels, and
  // Sender is the value the finished record takes from it.
  WriteText(home_ + "MMSCDATA/20261216/15/0A1B2C3D.INI", "[Message]\r\nSender=+4790000001/TYPE=PLMN\r\n");
  // The record that a traversal would reach must never be read.
  WriteText(home_ + "secret.INI", "[Message]\r\nSender=+4711111111\r\n");
  struct Case {
    const char* messageId;
    const char* status;
    Strings mms;
    const char* from;
    MailReportKind report;
  } cases[] = {
      {"\"20261216.15.0A1B2C3D@mmsc.test.x1\"", "Error-service-denied", {"+4790000001/TYPE=PLMN"}, "+4790000001",
       MailReportKind::Delivery},
      {"<20261216/15/0A1B2C3D@mmsc.test>", "Ok", {}, "peer@example.test", MailReportKind::None},
      {"../../secret@x", "Error-unspecified", {}, "peer@example.test", MailReportKind::Delivery},
  };
  // The control line names +4790000005 in every case, yet no expected list contains it: a response
  // is never delivered to the number it was addressed to. A refusal goes to the stored sender, an
  // Ok needs no report, and an id that leads to no record leaves the report without a recipient.
  for (const Case& c : cases) {
    std::string mail = std::string("X-MMSC-RCPT-TO: +4790000005\r\nFrom: peer@example.test\r\n"
                                   "X-Mms-Message-Type: MM4_forward.RES\r\n"
                                   "X-Mms-Transaction-ID: 20261216.15.0A1B2C3D-p4790000001\r\n"
                                   "X-Mms-Message-ID: ") +
                       c.messageId + "\r\nX-Mms-Request-Status-Code: " + c.status + "\r\n\r\n";
    MailInRecord r = ScanMailInHeader(mail, Rules());
    // The scan reads the text of the mail only; this second step consults the stored message and
    // rewrites recipients, sender and status, so it has to run after the scan.
    mmsc::FinishMailInRecord(r, "mmsc.test");
    EXPECT_EQ(r.mmsRecipients, c.mms) << c.messageId;
    EXPECT_EQ(r.report, c.report) << c.messageId;
    // Only the first case has both a report and somebody to receive it, so the rewritten fields
    // are checked there.
    if (c.report == MailReportKind::Delivery && !c.mms.empty()) {
      EXPECT_EQ(r.status, "Rejected");
      EXPECT_EQ(r.from, "+4790000001");
      // The id is brought to its local form: quotes and the trailing ".x1" are gone and the dots
      // between its parts have become slashes, while those of the domain stay.
      EXPECT_EQ(r.messageId, "20261216/15/0A1B2C3D@mmsc.test");
    }
  }
}

TEST_F(MailInAfterHeader, AcknowledgementNamesItsRouteAndNoPassword) {
  MailInRecord r = ScanMailInHeader(
      "X-Mms-Message-Type: MM4_delivery_report.REQ\r\nX-Mms-Message-ID: \"abc@peer\"\r\n"
      "X-Mms-Transaction-ID: t-1\r\nX-Mms-Originator-System: system-user@peer.test\r\n"
      "Sender: +4790000009@peer.test\r\n\r\n",
      Rules());
  mmsc::MM4AckTarget t;
  // The server text holds a line break followed by a forged header. The break must be dropped so
  // that the rest stays inside the value of the route line.
  t.server = "smtp.peer.test:2525\r\nX-Evil: 1";
  t.route = "peer";
  std::string ack = mmsc::BuildMM4Acknowledgement(r, t, MailToMMSOutcome::Delivered, "20261216/15/00000001", false);
  // rfind with position 0 tests for a prefix, so the route lines must stand at the very top.
  // Route-Info carries just the domain and the server, without the user and password fields a full
  // route may have; the route is named in a line of its own instead.
  EXPECT_EQ(ack.rfind("X-MMSC-MM4-Route-Info: mmsc.test,smtp.peer.test:2525X-Evil: 1\r\n"
                      "X-MMSC-MM4-Ack-Route: peer\r\nX-Mms-3GPP-MMS-Version: 5.3.0\r\n"
                      "X-Mms-Message-Type: MM4_delivery_report.RES\r\n",
                      0),
            0u)
      << ack;
  EXPECT_NE(ack.find("\r\nTo: +4790000009@peer.test\r\n"), std::string::npos) << "a report answers its Sender";
  // Message and transaction ids are echoed as the peer sent them, since the peer matches the
  // answer by them; the local id passed in does not take their place.
  EXPECT_NE(ack.find("\r\nX-Mms-Message-ID: \"abc@peer\"\r\nX-Mms-Transaction-ID: t-1\r\n"
                     "X-Mms-Request-Status-Code: Ok\r\nSubject: MM4 Acknowledgement\r\nMessage-ID: <"),
            std::string::npos)
      << ack;
  // The header ends with an empty line and nothing follows, so the acknowledgement has no body.
  EXPECT_EQ(ack.substr(ack.size() - 4), "\r\n\r\n");

  // An empty target gives no route lines, and the last argument puts quotes around the transaction
  // id. The message id already had quotes and must not get a second pair. An outcome other than
  // delivery adds a status text that explains the code.
  std::string quoted = mmsc::BuildMM4Acknowledgement(r, {}, MailToMMSOutcome::CircularRouting, "x", true);
  EXPECT_EQ(quoted.find("X-MMSC"), std::string::npos) << "no server: no route lines";
  EXPECT_NE(quoted.find("X-Mms-Message-ID: \"abc@peer\"\r\nX-Mms-Transaction-ID: \"t-1\"\r\n"
                        "X-Mms-Request-Status-Code: Error-unspecified\r\n"
                        "X-Mms-Status-Text: Recipient is not local, circular routing\r\n"),
            std::string::npos)
      << quoted;
  EXPECT_NE(quoted.find("From: system-user@mmsc.test\r\n"), std::string::npos) << quoted;
}

TEST(MailInCopies, MailboxAndRemoteCopies) {
  // Parentheses and backslashes would end or alter a comment in a mail header, so each gets a
  // backslash in front. The line break is removed, which keeps "From: y" from becoming a header of
  // its own.
  EXPECT_EQ(mmsc::DisplayNameComment("Al (x)\\\r\nFrom: y"), "Al \\(x\\)\\\\From: y");
  const std::string mail =
      "Received: from a\r\nX-MMSC-RCPT-TO: REMOTEEMAIL:carol@example.test\r\nX-MMSC-Auth-User: alice\r\n"
      "From: alice@example.test\r\nx-mmsc-forged: 1\r\n folded\r\nSubject: hi\r\n\r\n..dot\r\nX-MMSC-body: 1\r\n";
  MailInRecord r = ScanMailInHeader(mail, Rules());
  // headerEnd marks where filtering stops: above it the X-MMSC lines go, together with the folded
  // line after x-mmsc-forged, and below it the body is copied byte for byte, with "..dot" still
  // stuffed. The recipient is put in front as X-MMSCSMTP-RCPT-TO, the line that the outbound
  // envelope reader prefers to To.
  std::string remote = mmsc::RemoteCopy(mail, r.headerEnd, r.remoteAddresses);
  EXPECT_EQ(remote,
            "X-MMSCSMTP-RCPT-TO: carol@example.test\r\nReceived: from a\r\nFrom: alice@example.test\r\n"
            "Subject: hi\r\n\r\n..dot\r\nX-MMSC-body: 1\r\n");
  // Without a recorded name the mailbox copy is the mail as queued.
  EXPECT_EQ(mmsc::MailboxCopy(mail, r.headerEnd, "bob", true), mail);
}

}  // namespace
