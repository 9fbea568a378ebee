// The MM4 route: the mail built for a batch (forward, delivery and read
// reports, generic mail; ids, address forms, the To layout, texts that try
// to add header lines or SMTP commands) and the send step against a
// scripted SMTP peer on loopback (EHLO/HELO, the login rule, RSET on a
// kept connection, QUIT when idle, and the outcome of each reply).
#include "mmsc/vasp/mm4_route.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mmsc/vasp/mm4_route_send.h"
#include "mmsc/vasp/route_kinds.h"
#include "mmsc/vasp/route_thread.h"
#include "tests/mmsc/route_fixture.h"
#include "tests/mmsc_smtp_out/smtp_peer.h"

namespace {

using mmsc::MM4Mail;
using mmsc::MM4MailKind;
using mmsc::RouteOutcome;

// The id has slashes on purpose: the forward tests expect them as dots ("20261216.20.0000ABCD"),
// while the delivery report must quote the id unchanged in X-Mms-Message-ID.
const std::string kId = "20261216/20/0000ABCD@mmsc.example";

// Gives the field code, the raw bytes and a closing zero. Line breaks in text go in unchanged,
// which OutsideTextsStayOnTheirLines relies on.
std::vector<uint8_t> Text(uint8_t code, const std::string& text) {
  std::vector<uint8_t> out{code};
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
  return out;
}
// An Encoded-string-value in UTF-8.
std::vector<uint8_t> Utf8(uint8_t code, const std::string& text) {
  // The length byte counts the charset byte, the text and the closing zero, hence size + 2: an
  // 11-byte text gives 13. A single length byte of this form ends at 30, so text may have at most
  // 28 bytes.
  std::vector<uint8_t> out{code, static_cast<uint8_t>(text.size() + 2), 0xEA};
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
  return out;
}

// A PDU of the type given with the fields given and a one-part
// multipart/mixed body holding body as text/plain.
std::vector<uint8_t> Pdu(uint8_t type, const std::vector<std::vector<uint8_t>>& fields, bool withBody = true,
                         const std::string& body = "hello") {
  // The type must stay the second byte, because Batch reads it back as pdu[1]. The fields are
  // appended as given, so each entry has to be a complete encoded field.
  std::vector<uint8_t> p{0x8C, type, 0x98, 'T', '1', 0, 0x8D, 0x90};
  for (const auto& f : fields) p.insert(p.end(), f.begin(), f.end());
  if (withBody) {
    // The content type has to be the last header, so it follows the caller's fields. Then come the
    // part count, the length of the part's headers (just the text/plain byte), the data length and
    // that byte. The data length takes one byte, so body must stay below 128 bytes.
    std::vector<uint8_t> b{0x84, 0xA3, 0x01, 0x01, static_cast<uint8_t>(body.size()), 0x83};
    p.insert(p.end(), b.begin(), b.end());
    p.insert(p.end(), body.begin(), body.end());
  }
  return p;
}

// The header block of a mail, split into its lines.
std::vector<std::string> HeadLines(const std::string& mail) {
  // The + 2 keeps the line break of the last header, so each line in head has an end to find. A
  // folded header gives one entry per physical line. For a mail without a blank line npos + 2
  // wraps to 1, and the result is a single entry of one character.
  std::vector<std::string> lines;
  std::string head = mail.substr(0, mail.find("\r\n\r\n") + 2);
  size_t at = 0;
  while (at < head.size()) {
    size_t end = head.find("\r\n", at);
    lines.push_back(head.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// Builds a mail straight from a MailInput, with no connection involved. in_ lives for the whole
// test: what a test sets in it before Build stays for later Build calls until the test sets it
// again.
class MM4RouteTest : public RouteTest {
 protected:
  MM4Mail Build(const std::string& lines, const std::vector<uint8_t>& pdu, std::vector<std::string> recipients,
                uint8_t type = 0x80) {
    // The caller's lines follow the fixed ones, so a test names just the settings it is about. The
    // route is written before both settings reads below, which take their values from it.
    Route("r", "Protocol=MM4\r\nServer=127.0.0.1\r\nDomain=mms.peer.test\r\n" + lines);
    snap_ = mmsc::ReadVASPRouteSettings("r");
    // in_ holds pointers, not copies: settings points into snap_ and pdu into the caller's vector.
    // That vector is often a temporary that ends with the calling statement, so in_ is fit for use
    // only during Build.
    in_.settings = &snap_.settings;
    in_.request = mmsc::ReadVASPRequestSettings("r");
    in_.pdu = pdu.data();
    in_.pduSize = pdu.size();
    in_.messageType = type;
    in_.messageId = kId;
    // A sender set by the test beforehand wins; the default fills in only when there is none.
    if (in_.sender.empty()) in_.sender = "+4790000001/TYPE=PLMN";
    // The total may exceed this batch but never fall below it: with 12 set and 2 recipients passed
    // it stays 12. It must be computed before recipients is moved from on the next line.
    in_.routeRecipientCount = std::max(in_.routeRecipientCount, recipients.size());
    in_.recipients = std::move(recipients);
    in_.mappedDomain = "mmsc.example";
    // Fixed report id and date let the tests compare whole header lines, and for the delivery
    // report the whole mail.
    in_.reportId = "0000000A.0000000B@mmsc.example";
    in_.date = "Wed, 16 Dec 2026 20:00:00 +0000";
    return mmsc::BuildMM4Mail(in_);
  }
  mmsc::VASPRouteSnapshot snap_;
  mmsc::MM4MailInput in_;
};

TEST_F(MM4RouteTest, ForwardOfOneRecipient) {
  // The three two-byte fields ask for a delivery report, high priority and class Informational;
  // each shows up as its own header line in expected.
  std::vector<uint8_t> pdu = Pdu(0x80, {{0x86, 0x80}, {0x8F, 0x82}, {0x8A, 0x82}, Text(0x96, "hi there")});
  MM4Mail m = Build("MaxRecips=1\r\nRequestAck=Yes\r\nSupportCC=No\r\n", pdu, {"+4790000002"});
  ASSERT_EQ(m.status, MM4Mail::Status::Ready);
  // Entries are line starts in the required order. The last one stops at the opening quote because
  // the boundary is left open. With MaxRecips=1 the transaction id ends in the recipient, its "+"
  // written as "p".
  const std::vector<std::string> expected = {
      "X-Mms-3GPP-MMS-Version: 5.3.0",
      "X-Mms-Message-Type: MM4_forward.REQ",
      "X-Mms-Transaction-ID: \"20261216.20.0000ABCD-p4790000002\"",
      "X-Mms-Message-ID: \"20261216.20.0000ABCD@mmsc.example\"",
      "X-Mms-Ack-Request: Yes",
      "X-Mms-Originator-System: system-user@mmsc.example",
      "Message-ID: <20261216.20.0000ABCD@mmsc.example>",
      "Date: Wed, 16 Dec 2026 20:00:00 +0000",
      "Sender: +4790000001/TYPE=PLMN@mmsc.example",
      "From: +4790000001/TYPE=PLMN",
      "To: +4790000002/TYPE=PLMN",
      "X-Mms-Message-Class: Informational",
      "X-Mms-Priority: High",
      "X-Mms-Delivery-Report: Yes",
      "Subject: hi there",
      "Content-Type: multipart/mixed; boundary=\"",
  };
  std::vector<std::string> lines = HeadLines(m.text);
  // Stops the test before the loop below could index past the end of lines.
  ASSERT_GE(lines.size(), expected.size()) << m.text;
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << m.text;
  EXPECT_NE(m.text.find("\r\n\r\nhello\r\n"), std::string::npos) << m.text;
  EXPECT_TRUE(m.deliveryReportRequested);
  // The sender's address is completed with the mapped domain, the recipient's with the route's own
  // Domain.
  EXPECT_EQ(m.mailFrom, "+4790000001/TYPE=PLMN@mmsc.example");
  EXPECT_EQ(m.rcpts, (std::vector<std::string>{"+4790000002/TYPE=PLMN@mms.peer.test"}));
}

TEST_F(MM4RouteTest, LaterBatchIdsAndTheToLayout) {
  // Describes a second batch: five recipients already went out, of twelve in all. The start index
  // must appear in the ids, as "-5" and ".x5", so that they differ from those of the first batch.
  in_.batchStart = 5;
  in_.routeRecipientCount = 12;
  MM4Mail m = Build("MaxRecips=5\r\nSupportCC=No\r\n", Pdu(0x80, {}), {"+4790000006", "bob@example.com"});
  EXPECT_NE(m.text.find("X-Mms-Transaction-ID: \"20261216.20.0000ABCD-5\"\r\n"), std::string::npos) << m.text;
  EXPECT_NE(m.text.find("X-Mms-Message-ID: \"20261216.20.0000ABCD@mmsc.example.x5\"\r\n"), std::string::npos);
  EXPECT_NE(m.text.find("Message-ID: <20261216.20.0000ABCD@mmsc.example.x5>\r\n"), std::string::npos);
  // Eleven or more recipients: the To line names the sender.
  EXPECT_NE(m.text.find("\r\nTo: +4790000001/TYPE=PLMN\r\n"), std::string::npos) << m.text;
  EXPECT_EQ(m.rcpts,
            (std::vector<std::string>{"+4790000006/TYPE=PLMN@mms.peer.test", "bob@example.com"}));
  // A PDU without a subject field still gets a Subject line with this default text.
  EXPECT_NE(m.text.find("\r\nSubject: Multimedia Message\r\n"), std::string::npos);

  // Build never lowers these two values, so they are reset by hand. With start 0 the ids carry no
  // suffix, and with two recipients the To line lists them, folded onto a second line that begins
  // with a blank.
  in_.batchStart = 0;
  in_.routeRecipientCount = 2;
  m = Build("ForceBCC=Yes\r\n", Pdu(0x80, {}), {"+4790000006", "bob@example.com"});
  EXPECT_NE(m.text.find("\r\nTo: +4790000006/TYPE=PLMN,\r\n bob@example.com\r\n"), std::string::npos) << m.text;
  EXPECT_NE(m.text.find("X-Mms-Transaction-ID: \"20261216.20.0000ABCD\"\r\n"), std::string::npos);

  // SupportCC: the PDU's own To and Cc entries.
  in_.headerRecipients = {"TO:+4790000006", "CC:bob@example.com", "BCC:+4790000009"};
  // The Cc line comes from headerRecipients although that address is not in this batch. The BCC
  // entry must not appear anywhere in the mail text.
  m = Build("SupportCC=Yes\r\n", Pdu(0x80, {}), {"+4790000006"});
  EXPECT_NE(m.text.find("\r\nTo: +4790000006/TYPE=PLMN\r\nCc: bob@example.com\r\n"), std::string::npos) << m.text;
  EXPECT_EQ(m.text.find("4790000009"), std::string::npos);
}

TEST(MM4Addresses, FormsOfARecipient) {
  struct Case {
    const char* recipient;
    const char* domain;
    bool generic;
    const char* header;  // MM4 address (generic: mail address)
    const char* rcpt;
  };
  // Without a route domain the mapped one is used. A recipient with its own "@" keeps its address,
  // but a domain that holds an "@" is a full address and replaces any recipient. The generic form
  // drops the /TYPE=PLMN ending. An empty recipient gives an empty header address, yet
  // "@peer.test" for RCPT.
  const Case cases[] = {
      {"+4790000002", "mms.peer.test", false, "+4790000002/TYPE=PLMN", "+4790000002/TYPE=PLMN@mms.peer.test"},
      {"+4790000002", "", false, "+4790000002/TYPE=PLMN", "+4790000002/TYPE=PLMN@mapped.test"},
      {"+4790000002/TYPE=PLMN", "peer.test", true, "+4790000002@peer.test", "+4790000002@peer.test"},
      {"+4790000002", "", true, "+4790000002@mapped.test", "+4790000002@mapped.test"},
      {"bob@example.com", "peer.test", false, "bob@example.com", "bob@example.com"},
      {"+4790000002", "gw@peer.test", false, "gw@peer.test", "gw@peer.test"},
      {"bob@example.com", "gw@peer.test", true, "gw@peer.test", "gw@peer.test"},
      {"", "peer.test", false, "", "@peer.test"},
  };
  for (const Case& c : cases) {
    // The plain MM4 form takes no mapped domain, since its header address carries the type ending
    // instead of a domain.
    std::string header = c.generic ? mmsc::MM4MailAddress(c.recipient, c.domain, "mapped.test")
                                   : mmsc::MM4Address(c.recipient, c.domain);
    EXPECT_EQ(header, c.header) << c.recipient << " " << c.domain;
    EXPECT_EQ(mmsc::MM4RcptAddress(c.recipient, c.domain, "mapped.test", c.generic), c.rcpt)
        << c.recipient << " " << c.domain;
  }
}

TEST_F(MM4RouteTest, OutsideTextsStayOnTheirLines) {
  // Set before Build, which keeps a sender that is not empty.
  in_.sender = "+47900\r\nRCPT TO:<x@evil>\r\n";
  std::vector<uint8_t> pdu = Pdu(0x80, {Utf8(0x96, "\xC3\xA9\r\n.\r\nQUIT"), Text(0xB7, "app\r\nBcc: x@evil"),
                                        Text(0xB9, "aux\n.\nQUIT")},
                                 true, "line\r\n.\r\nQUIT\r\n");
  // The doubled backslashes put the characters \r\n into the INI text itself, and the route turns
  // them into line breaks. The empty line between the two headers has to vanish, or the header
  // block would end there.
  MM4Mail m = Build("ExtraHeader=X-Extra: 1\\r\\n\\r\\nX-Two: 2\r\n", pdu, {"+4790000002\r\nDATA"});
  ASSERT_EQ(m.status, MM4Mail::Status::Ready);
  std::vector<std::string> lines = HeadLines(m.text);
  // HeadLines splits at CRLF pairs, so the first check finds a lone CR or LF, and the other three
  // find text that gained a line of its own through a full pair.
  for (const std::string& l : lines) {
    EXPECT_EQ(l.find_first_of("\r\n"), std::string::npos) << l;
    EXPECT_NE(l.rfind("QUIT", 0), 0u) << l;
    EXPECT_NE(l.rfind("Bcc:", 0), 0u) << l;
    EXPECT_NE(l.rfind("RCPT", 0), 0u) << l;
  }
  EXPECT_NE(m.text.find("\r\nSubject: =?utf-8?Q?=C3=A9.QUIT?=\r\n"), std::string::npos) << m.text;
  // Line breaks are removed, not replaced, so "app" and "Bcc:" run together into one harmless
  // value.
  EXPECT_NE(m.text.find("\r\nX-Mms-Applic-ID: appBcc: x@evil\r\n"), std::string::npos) << m.text;
  EXPECT_NE(m.text.find("\r\nX-Extra: 1\r\nX-Two: 2\r\n"), std::string::npos) << m.text;
  EXPECT_EQ(m.applicId, "appBcc: x@evil");
  // Angle brackets matter as well, because these addresses are sent between "<" and ">" in MAIL
  // FROM and RCPT TO.
  for (const std::string& a : m.rcpts) EXPECT_EQ(a.find_first_of("\r\n<>"), std::string::npos) << a;
  EXPECT_EQ(m.mailFrom.find_first_of("\r\n<>"), std::string::npos) << m.mailFrom;
  // The encoded word of texts holding blanks, '?' and '_'.
  EXPECT_EQ(mmsc::MM4SubjectValue("\xC3\xA9 a?b_c"), "=?utf-8?Q?=C3=A9_a=3Fb=5Fc?=");
  // Plain ASCII stays readable and gets no encoded word.
  EXPECT_EQ(mmsc::MM4SubjectValue("plain"), "plain");
}

TEST_F(MM4RouteTest, ReportsAndGenericMail) {
  MM4Mail m = Build("", Pdu(0x86, {{0x95, 0x81}, Text(0xB7, "app")}, false), {"+4790000002"}, 0x86);
  ASSERT_EQ(m.status, MM4Mail::Status::Ready);
  EXPECT_EQ(m.kind, MM4MailKind::DeliveryReport);
  // Compared as a whole, so order and absent headers count too. The transaction id and Message-ID
  // come from reportId; the original message's id appears only in X-Mms-Message-ID.
  const std::string head =
      "X-Mms-3GPP-MMS-Version: 5.3.0\r\nX-Mms-Message-Type: MM4_delivery_report.REQ\r\n"
      "X-Mms-Transaction-ID: \"0000000A.0000000B@mmsc.example\"\r\nX-Mms-Message-ID: \"" + kId +
      "\"\r\nX-Mms-Ack-Request: No\r\nMessage-ID: <0000000A.0000000B@mmsc.example>\r\n"
      "Date: Wed, 16 Dec 2026 20:00:00 +0000\r\nSender: system-user@mmsc.example\r\n"
      "From: +4790000001/TYPE=PLMN\r\nTo: +4790000002/TYPE=PLMN\r\nX-Mms-MM-Status-Code: Retrieved\r\n"
      "X-Mms-Status-text: Retrieved\r\nX-Mms-Applic-ID: app\r\n\r\n"
      "MMS message delivery to +4790000002 was successful\r\n";
  EXPECT_EQ(m.text, head);
  EXPECT_EQ(m.mailFrom, "system-user@mmsc.example");

  // The generic format drops the X-Mms headers, so the read status is carried by the sentence in
  // the body alone.
  m = Build("MessageFormat=generic\r\n", Pdu(0x87, {{0x9B, 0x81}}, false), {"+4790000002"}, 0x87);
  EXPECT_EQ(m.kind, MM4MailKind::ReadReport);
  EXPECT_EQ(m.text.find("X-Mms-"), std::string::npos) << m.text;
  EXPECT_NE(m.text.find("\r\nFrom: +4790000001@mmsc.example\r\nTo: +4790000002@mms.peer.test\r\n\r\n"
                        "MMS message was Deleted without being read by recipient\r\n"),
            std::string::npos)
      << m.text;
  EXPECT_EQ(m.rcpts, (std::vector<std::string>{"+4790000002@mms.peer.test"}));

  // A report that the route has switched off gives DropReport, a status distinct from the
  // InvalidMessage of the message without a body below.
  m = Build("DisableDeliveryReport=Yes\r\n", Pdu(0x86, {{0x95, 0x80}}, false), {"+4790000002"}, 0x86);
  EXPECT_EQ(m.status, MM4Mail::Status::DropReport);
  m = Build("", Pdu(0x80, {}, false), {"+4790000002"});
  EXPECT_EQ(m.status, MM4Mail::Status::InvalidMessage);
}

// The send step against a scripted SMTP server.
class MM4SendTest : public RouteTest {
 protected:
  // Needs the port of a peer that already exists. The kind entry is set here because the test
  // later calls endIdleConnection through it.
  void Setup(int port, const std::string& lines) {
    WriteText(home_ + "MMSC.INI", "[MMSC]\r\nDomainName=mmsc.example\r\n");
    Route("r", "Protocol=MM4\r\nServer=127.0.0.1:" + std::to_string(port) + "\r\nDomain=mms.peer.test\r\n" + lines);
    thread_.route = "r";
    thread_.settings = mmsc::ReadVASPRouteSettings("r");
    thread_.kind = &mmsc::RouteKindEntry(mmsc::RouteKind::MM4);
  }
  mmsc::RouteBatch& Batch(const std::vector<uint8_t>& pdu, const std::string& body = "") {
    (void)body;
    // Starting from a fresh batch clears the outcome of the send before, so a test can't pass on
    // an old result.
    batch_ = mmsc::RouteBatch{};
    batch_.pdu = pdu;
    batch_.mmsPath = home_ + "VASPQ/X.MMS";
    batch_.queueName = "X.MMS";
    batch_.iniPath = home_ + "VASPQ/X.INI";
    batch_.messageType = pdu[1];
    batch_.messageId = kId;
    batch_.sender = "+4790000001/TYPE=PLMN";
    batch_.recipients = {{"+4790000002", "1", mmsc::RouteRecipientField::To}};
    batch_.routeRecipientCount = 1;
    return batch_;
  }
  // Closes a connection that a test left open, for example after a failed ASSERT, before the base
  // class cleans up.
  void TearDown() override {
    mmsc::CloseRouteConnection(thread_, nullptr);
    RouteTest::TearDown();
  }
  mmsc::RouteThreadState thread_;
  mmsc::RouteBatch batch_;
};

TEST_F(MM4SendTest, KeptConnectionWithRsetThenQuitWhenIdle) {
  // After the greeting, six replies serve EHLO, HELO, MAIL, RCPT, DATA and the text of the first
  // mail. Six more serve RSET, MAIL, RCPT, DATA, the text and RSET, and the last answers QUIT. A
  // changed command order shifts every later reply.
  ScriptedSMTPPeer peer("220 peer ESMTP\r\n",
                        {"500 no EHLO\r\n", "250 peer\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 queued\r\n",
                         "250 reset\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 queued\r\n", "250 reset\r\n",
                         "221 bye\r\n"});
  Setup(peer.port(), "UseKeepAlive=Yes\r\n");
  mmsc::SendMM4Batch(thread_, Batch(Pdu(0x80, {}, true, ".dot\r\nQUIT")));
  EXPECT_EQ(batch_.outcome, RouteOutcome::Completed) << thread_.errorText;
  ASSERT_TRUE(thread_.connection.open());
  // Setup is not called again, so thread_ still holds the open connection; only batch_ is new.
  mmsc::SendMM4Batch(thread_, Batch(Pdu(0x80, {})));
  EXPECT_EQ(batch_.outcome, RouteOutcome::Completed) << thread_.errorText;
  EXPECT_TRUE(thread_.reusedConnection);
  // The goodbye has to come before the close, as it needs the connection to send QUIT.
  thread_.kind->endIdleConnection(thread_);
  mmsc::CloseRouteConnection(thread_, nullptr);
  // Waits at most 50 times 20 ms, one second, for the QUIT to show up in the peer's record; if it
  // doesn't, the checks below fail.
  for (int i = 0; i < 50 && peer.received().find("QUIT\r\n") == std::string::npos; ++i) usleep(20000);
  std::string got = peer.received();
  EXPECT_EQ(peer.connections(), 1);
  EXPECT_EQ(got.rfind("EHLO ", 0), 0u) << got;
  EXPECT_NE(got.find("\r\nHELO "), std::string::npos) << got;
  EXPECT_NE(got.find("MAIL FROM:<+4790000001/TYPE=PLMN@"), std::string::npos) << got;
  EXPECT_NE(got.find("RCPT TO:<+4790000002/TYPE=PLMN@mms.peer.test>\r\n"), std::string::npos) << got;
  // The body's own dot and QUIT lines stay inside the mail.
  EXPECT_EQ(got.find("\r\n.dot\r\n"), std::string::npos) << got;
  // The searched text is 8 characters long, so its first match must also be the very end of what
  // the peer received.
  EXPECT_EQ(got.find("\r\nQUIT\r\n"), got.size() - 8) << got;
  size_t rset = got.find("RSET\r\n");
  ASSERT_NE(rset, std::string::npos) << got;
  // Searching from the first RSET on proves that the second mail began after the reset.
  EXPECT_NE(got.find("MAIL FROM:", rset), std::string::npos) << got;
  EXPECT_EQ(got.substr(got.size() - 12), "RSET\r\nQUIT\r\n") << got;
  EXPECT_EQ(got.find("AUTH"), std::string::npos);
}

TEST_F(MM4SendTest, RepliesDecideTheOutcome) {
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    std::string lines;
    RouteOutcome outcome;
    const char* error;  // part of the thread's error text
  };
  // Replies begin with the answer to EHLO. A 5xx reply to a recipient or to the text is final
  // (Rejected); a 421, a lost connection or an unfinished multi-line reply is temporary. A login
  // with no STARTTLS on offer counts as a connection failure, before any AUTH is sent.
  const Case cases[] = {
      {"550 at RCPT", {"250 peer\r\n", "250 ok\r\n", "550 5.1.1 no such user\r\n"}, "", RouteOutcome::Rejected, ""},
      {"554 after the text", {"250 peer\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "554 spam\r\n"}, "",
       RouteOutcome::Rejected, ""},
      {"421 at MAIL", {"250 peer\r\n", "421 busy\r\n"}, "", RouteOutcome::TemporaryFailure,
       "MM4 - timeout during message transmission"},
      {"closed at DATA", {"250 peer\r\n", "250 ok\r\n", "250 ok\r\n", "CLOSE"}, "", RouteOutcome::TemporaryFailure,
       "MM4 - timeout during message transmission"},
      {"reply without a final line", {"250 peer\r\n", "250-ok\r\n<CLOSE>"}, "", RouteOutcome::TemporaryFailure,
       "MM4 - timeout during message transmission"},
      {"login without TLS", {"250 peer\r\n"}, "UserName=u\r\nPassword=p\r\n", RouteOutcome::ConnectionFailure,
       "offers no STARTTLS"},
  };
  for (const Case& c : cases) {
    // Each case has its own peer and port, so Setup has to rewrite the route each time.
    ScriptedSMTPPeer peer("220 peer ESMTP\r\n", c.replies);
    Setup(peer.port(), c.lines);
    // Cleared so that the text of an earlier case can't satisfy the search below.
    thread_.errorText.clear();
    mmsc::SendMM4Batch(thread_, Batch(Pdu(0x80, {})));
    EXPECT_EQ(batch_.outcome, c.outcome) << c.name << ": " << thread_.errorText;
    // An empty c.error is found in any text, so the Rejected rows check only the outcome.
    EXPECT_NE(thread_.errorText.find(c.error), std::string::npos) << c.name << ": " << thread_.errorText;
    EXPECT_FALSE(thread_.connection.open()) << c.name;
    EXPECT_EQ(peer.received().find("AUTH"), std::string::npos) << c.name;
  }
  // No server at all.
  int port = ReserveLoopbackPort();
  // The port was only reserved and nothing listens there, so the connect itself must fail.
  Setup(port, "");
  mmsc::SendMM4Batch(thread_, Batch(Pdu(0x80, {})));
  EXPECT_EQ(batch_.outcome, RouteOutcome::ConnectionFailure);
  // errorText isn't cleared for this last send, but the match at position 0 demands that it begins
  // with the new message.
  EXPECT_EQ(thread_.errorText.rfind("MM4 - unable to connect to server 127.0.0.1", 0), 0u) << thread_.errorText;
}

}  // namespace
