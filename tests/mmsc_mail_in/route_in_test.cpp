// Queued mail worked end to end on a temporary data folder with the real
// composer: MMS from mail (parts, presentation, stored message), an
// attached MMS delivered as it is, MM4 forwards and their
// acknowledgements, mailbox copies with display names, kept mail and its
// waits, and mail that cannot be composed.
#include <gtest/gtest.h>
#include <utime.h>

#include <string>
#include <vector>

#include "core/queue_paths.h"
#include "core/util/base64.h"
#include "mmsc/mail/mail_route_in.h"
#include "mmsc/mail/mail_to_mms.h"
#include "tests/mmsc_mail_in/mail_in_fixture.h"

namespace {

using namespace mailintest;
using mmsc::MailInResult;

// What the SMTP server puts in front of a received mail.
std::string Control(const std::vector<std::string>& recipients, const std::string& extra = "") {
  std::string out = "Received: from client [127.0.0.1] (<alice@example.test>) by mmsc.test; now\r\n";
  // There is one line per recipient, in the order given. A plain number asks for an MMS, while
  // prefixes such as SMS:, LOCALEMAIL: and REMOTEEMAIL: choose another way of delivery.
  for (const std::string& r : recipients) out += "X-MMSC-RCPT-TO: " + r + "\r\n";
  // No blank line ends the block, so the mail's own header that a test appends continues the same
  // header. The extra text must therefore bring its own line ends.
  return out + extra + "X-MMSC-Received-From: 127.0.0.1\r\nX-MMSC-ENV-MAIL-FROM: <alice@example.test>\r\n";
}

// Breaks the encoded text into lines of 76 characters, the MIME limit. The last line is ended too,
// so a boundary can follow directly, and empty input gives an empty string.
std::string Base64(const std::string& bytes) {
  std::string out = core::Base64Encode(bytes.data(), bytes.size());
  std::string lines;
  for (size_t i = 0; i < out.size(); i += 76) lines += out.substr(i, 76) + "\r\n";
  return lines;
}

class RouteInTest : public MailInTest {
 protected:
  // Needs tshark, so each test that calls this first skips itself when HaveTshark says no.
  std::string Shown(const std::string& pdu) { return TsharkPDUs({pdu}); }
};

TEST_F(RouteInTest, ImageAndTextBecomeAStoredMMSWithTwoSlides) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  const std::string jpeg = Fixture("part3.jpg");
  // The mail's header carries a line shaped like the text form's own part lines, and a message
  // type of its own. Neither may reach the composer as an instruction: the parts come from the
  // MIME body and the type from the service centre. The text part starts with two dots, which is
  // how SMTP sends a line that begins with one.
  std::string mail = Control({"+4790000002"}) +
                     "From: Alice <alice@example.test>\r\nTo: +4790000002@mmsc.test\r\nSubject: Holiday\r\n"
                     "X-OrvoMMS-Content-Location: ../OTHER/secret.txt;text/plain\r\n"
                     "X-Mms-Message-Type: m-send-req\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\npreamble\r\n"
                     "--b1\r\nContent-Type: image/jpeg; name=\"a&b.jpg\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                     Base64(jpeg) + "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n..Greetings\r\n--b1--\r\n";
  std::string path = Queue(mail);
  // Done means finished for good: the queued mail is gone and so are the text form and the decoded
  // parts in DECODE.
  ASSERT_EQ(mmsc::RouteInboundMail(path), MailInResult::Done);
  EXPECT_FALSE(Exists(path));
  EXPECT_TRUE(Below("MMSCIN/DECODE/").empty()) << "work files left behind";
  std::vector<std::string> stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  std::string shown = Shown(stored[0]);
  // The message is stored in the form a phone retrieves, even though the mail's header claimed
  // m-send-req.
  EXPECT_NE(shown.find("m-retrieve-conf"), std::string::npos) << shown;
  EXPECT_NE(shown.find("image/jpeg"), std::string::npos) << shown;
  EXPECT_NE(shown.find("application/smil"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("secret"), std::string::npos) << "a forged part line pulled a file in";
  std::string pdu = ReadText(stored[0]);
  EXPECT_NE(pdu.find(jpeg), std::string::npos) << "the JPEG is not byte-equal";
  EXPECT_NE(pdu.find(".Greetings\r\n"), std::string::npos) << "the text's dot was not unstuffed once";
  size_t smil = pdu.find("<smil>");
  ASSERT_NE(smil, std::string::npos);
  // The 7 is the length of the closing tag, so the cut piece includes it.
  std::string presentation = pdu.substr(smil, pdu.find("</smil>", smil) + 7 - smil);
  // The slides follow the order of the parts, with five seconds for the image and three for the
  // text. The ampersand in the file name must be escaped because SMIL is XML. The text's file name
  // is left open, since its part has none.
  EXPECT_NE(presentation.find("<par dur=\"5s\">\r\n<img src=\"a&amp;b.jpg\" region=\"Image\"/>\r\n</par>\r\n"
                              "<par dur=\"3s\">\r\n<text src=\""),
            std::string::npos)
      << presentation;
  EXPECT_FALSE(Below("Q/").empty()) << "no notification was queued";
}

TEST_F(RouteInTest, PlainMailIsOneTextSlideAndEmptyBodyOneBlank) {
  struct Case {
    const char* body;
    const char* text;
  } cases[] = {{"Hello there\r\n", "Hello there\r\n"}, {"", " "}};
  for (const Case& c : cases) {
    // There is no Content-Type header, which in MIME means plain text, so the whole body is the
    // only part.
    std::string path = Queue(Control({"+4790000002"}) + "From: alice@example.test\r\nSubject: Hi\r\n\r\n" + c.body);
    ASSERT_EQ(mmsc::RouteInboundMail(path), MailInResult::Done);
  }
  std::vector<std::string> stored = Stored();
  ASSERT_EQ(stored.size(), 2u);
  for (const std::string& s : stored) {
    std::string pdu = ReadText(s);
    // Matching from the opening to the closing body tag rules out a second slide. The mail with an
    // empty body must give the same presentation, so both stored messages can be checked alike and
    // their order does not matter.
    EXPECT_NE(pdu.find("<body>\r\n<par dur=\"3s\">\r\n<text src=\"body.txt\" region=\"Text\"/>\r\n</par>\r\n</body>"),
              std::string::npos)
        << pdu;
  }
}

TEST_F(RouteInTest, AttachedMMSIsDeliveredWithoutTheComposerAsTheMailsSender) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  // This program exits with a failure every time, so the Done below is only possible if the
  // attached MMS is stored without running the composer.
  mmsc::SetMessageComposerForTests("/bin/false", 5);
  WriteText(home_ + "MMSCTYPE.INI", "[MMS Content Types]\r\napplication/vnd.wap.mms-message=.mms\r\n");
  std::string mail = Control({"+4790000002"}) +
                     "From: +4790000001@mmsc.test\r\nSubject: fwd\r\nContent-Type: multipart/mixed; boundary=zz\r\n"
                     "\r\n--zz\r\nContent-Type: application/vnd.wap.mms-message\r\n"
                     "Content-Transfer-Encoding: base64\r\n\r\n" +
                     Base64(Fixture("send_req.bin")) + "--zz--\r\n";
  ASSERT_EQ(mmsc::RouteInboundMail(Queue(mail)), MailInResult::Done);
  std::vector<std::string> stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  std::string shown = Shown(stored[0]);
  EXPECT_NE(shown.find("m-retrieve-conf"), std::string::npos) << shown;
  // The sender is taken from the mail's From line, with the number before the "@", and takes the
  // place of the one inside the attached message.
  EXPECT_NE(shown.find("+4790000001"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("+447700900001"), std::string::npos) << "the attached MMS kept its own sender\n" << shown;
  // A retrieved message must carry a Date, so the stored one is checked for it.
  EXPECT_NE(shown.find("Date:"), std::string::npos) << shown;
}

TEST_F(RouteInTest, MM4ForwardToTheSystemUserIsStoredAndAcknowledgedOverItsRoute) {
  WriteText(home_ + "VASPIN/127.0.0.1/VASP.INI", "[VASP]\r\nMM4AckRoute=peer\r\n");
  WriteText(home_ + "VASPOUT/peer/VASP.INI",
            "[VASP]\r\nServer=127.0.0.1:2525\r\nUserName=u\r\nPassword=secret\r\n");
  // The envelope names only the system user. The real recipient, +4790000002, has to come from the
  // To line, where the number is followed by /TYPE=PLMN.
  std::string mail = Control({"system-user"}, "X-MMSC-Auth-User: VASP:127.0.0.1\r\n") +
                     "From: +4790000001/TYPE=PLMN@peer.test\r\nTo: +4790000002/TYPE=PLMN@mmsc.test\r\n"
                     "X-Mms-3GPP-MMS-Version: 5.3.0\r\nX-Mms-Message-Type: MM4_forward.REQ\r\n"
                     "X-Mms-Transaction-ID: T-17\r\nX-Mms-Message-ID: <m-17@peer.test>\r\n"
                     "X-Mms-Ack-Request: Yes\r\nX-Mms-Originator-System: system-user@peer.test\r\n"
                     "Subject: forwarded\r\nContent-Type: text/plain\r\n\r\nhello\r\n";
  ASSERT_EQ(mmsc::RouteInboundMail(Queue(mail)), MailInResult::Done);
  std::vector<std::string> stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  // The message's record lies beside it under the same name; the four characters cut off are
  // ".MMS".
  std::string record = ReadText(stored[0].substr(0, stored[0].size() - 4) + ".INI");
  EXPECT_NE(record.find("+4790000002"), std::string::npos) << record;
  std::vector<std::string> acks = Below("MMSCACK/");
  ASSERT_EQ(acks.size(), 1u);
  std::string ack = ReadText(home_ + "MMSCACK/" + acks[0]);
  // Looking only at position 0 makes this a test for a prefix: the routing lines must come before
  // the acknowledgement's own header. The first one joins the host name with the Server value from
  // the route's settings.
  EXPECT_EQ(ack.rfind("X-MMSC-MM4-Route-Info: mmsc.test,127.0.0.1:2525\r\nX-MMSC-MM4-Ack-Route: peer\r\n", 0), 0u)
      << ack;
  EXPECT_NE(ack.find("X-Mms-Message-Type: MM4_forward.RES\r\n"), std::string::npos) << ack;
  // The answer goes to the address in X-Mms-Originator-System, not to the From address, which is
  // the phone of the person who wrote.
  EXPECT_NE(ack.find("To: system-user@peer.test\r\n"), std::string::npos) << ack;
  // Message and transaction ID come back unchanged so that the other side can match the answer to
  // its request.
  EXPECT_NE(ack.find("X-Mms-Message-ID: <m-17@peer.test>\r\nX-Mms-Transaction-ID: T-17\r\n"
                     "X-Mms-Request-Status-Code: Ok\r\n"),
            std::string::npos)
      << ack;
  // The route's settings hold a password next to the server address; it must not be copied into
  // the queued file.
  EXPECT_EQ(ack.find("secret"), std::string::npos);
  // An acknowledgement with a route goes to MMSCACK alone. The next test has no route and finds
  // its acknowledgement in MMSCOUT instead.
  EXPECT_TRUE(Below("MMSCOUT/").empty());
}

TEST_F(RouteInTest, UncomposableMailGoesToErrorWithAnErrorAcknowledgement) {
  mmsc::SetMessageComposerForTests("/bin/false", 5);
  std::string path = Queue(Control({"+4790000002"}) +
                           "From: peer@example.test\r\nX-Mms-Message-Type: MM4_forward.REQ\r\n"
                           "X-Mms-Ack-Request: Yes\r\nX-Mms-Transaction-ID: T-9\r\nSubject: s\r\n\r\nbody\r\n");
  // Failed is final, unlike a mail that is kept for another try: it moves to ERROR under its own
  // file name, its work files are removed and nothing is stored.
  ASSERT_EQ(mmsc::RouteInboundMail(path), MailInResult::Failed);
  EXPECT_FALSE(Exists(path));
  EXPECT_TRUE(Exists(home_ + "MMSCIN/ERROR/" + path.substr(path.rfind('/') + 1)));
  EXPECT_TRUE(Below("MMSCIN/DECODE/").empty());
  EXPECT_TRUE(Stored().empty());
  std::vector<std::string> out = Below("MMSCOUT/");
  ASSERT_EQ(out.size(), 1u);
  std::string ack = ReadText(home_ + "MMSCOUT/" + out[0]);
  // The mail has no X-Mms-Originator-System line, so the answer goes to the envelope sender alice,
  // although the From line says peer.
  EXPECT_NE(ack.find("To: alice@example.test\r\n"), std::string::npos) << "the envelope sender is answered\n" << ack;
  EXPECT_NE(ack.find("X-Mms-Request-Status-Code: Error-unspecified\r\n"
                     "X-Mms-Status-Text: Unknown error occurred processing message\r\n"),
            std::string::npos)
      << ack;
}

TEST_F(RouteInTest, SMSRecipientsGetTextMessagesFromTheTextForm) {
  std::string path = Queue(Control({"SMS:+4790000003"}) + "From: alice@example.test\r\nSubject: Note\r\n\r\n"
                                                          "Meet at noon\r\n");
  ASSERT_EQ(mmsc::RouteInboundMail(path), MailInResult::Done);
  EXPECT_TRUE(Stored().empty());
  EXPECT_TRUE(Below("MMSCIN/DECODE/").empty());
  std::string sms;
  // The names of the queued files are not known here, so everything below Q is joined and searched
  // as one text.
  for (const std::string& f : Below("Q/")) sms += ReadText(home_ + "Q/" + f);
  EXPECT_NE(sms.find("[SMS]"), std::string::npos) << sms;
  EXPECT_NE(sms.find("PhoneNumber=+4790000003"), std::string::npos) << sms;
  // Nobody logged in to send this mail, so the message is submitted under the service centre's own
  // user.
  EXPECT_NE(sms.find("SubmitUser=localsystem-mmsc"), std::string::npos) << sms;
  EXPECT_NE(sms.find("Meet at noon"), std::string::npos) << sms;
}

TEST_F(RouteInTest, CircularRouteIsRefused) {
  WriteText(home_ + "VASPIN/acme/VASP.INI", "[VASP]\r\nMM4AckRoute=peer\r\n");
  // Mail from acme is answered over the route peer, so a recipient on that same route would send
  // the message back where it came from. One such recipient among several is enough, and upper or
  // lower case makes no difference in the type or the route name.
  EXPECT_TRUE(mmsc::IsCircularRoute("VASP:acme", {"+47/TYPE=PLMN", "+48/type=vasp:PEER"}));
  EXPECT_FALSE(mmsc::IsCircularRoute("VASP:acme", {"+48/TYPE=VASP:other"}));
  // Without an authenticated sender there is no incoming route to compare with, so nothing counts
  // as circular.
  EXPECT_FALSE(mmsc::IsCircularRoute("", {"+48/TYPE=VASP:peer"}));
  Ini(std::string(kIni) + "DisableCircularRoutingCheck=Yes\r\n");
  EXPECT_FALSE(mmsc::IsCircularRoute("VASP:acme", {"+48/TYPE=VASP:peer"}));
}

TEST_F(RouteInTest, MailboxCopyCarriesTheLearnedDisplayNameAndRemoteCopyIsQueuedOnce) {
  // Bob, logged in, wrote to Alice: her name is learned for his mailbox.
  std::string first = Control({"REMOTEEMAIL:alice@example.test", "REMOTEEMAIL:carol@example.test"},
                              "X-MMSC-Auth-User: bob\r\n") +
                      "From: bob@mmsc.test\r\nTo: \"Alice (A)\" <alice@example.test>, carol@example.test\r\n"
                      "Bcc: dave@example.test\r\nSubject: x\r\n\r\nbody\r\n";
  // This mail has to be worked first, because the name it teaches is what the second mail's copy
  // is checked for.
  ASSERT_EQ(mmsc::RouteInboundMail(Queue(first)), MailInResult::Done);
  std::vector<std::string> out = Below("MMSCOUT/");
  ASSERT_EQ(out.size(), 1u);
  std::string remote = ReadText(home_ + "MMSCOUT/" + out[0]);
  // Both remote recipients share one queued file, with a line each in front of the mail.
  EXPECT_EQ(remote.rfind("X-MMSCSMTP-RCPT-TO: alice@example.test\r\nX-MMSCSMTP-RCPT-TO: carol@example.test\r\n"
                         "Received: ",
                         0),
            0u)
      << remote;
  // The two recipient lines also begin with X-MMSC, so a count of two shows that the control lines
  // put there on receipt have all been taken out.
  EXPECT_EQ(CountOf(remote, "X-MMSC"), 2u) << remote;

  std::string second = Control({"LOCALEMAIL:bob"}) + "From: alice@example.test\r\nSubject: re\r\n\r\nhi\r\n";
  ASSERT_EQ(mmsc::RouteInboundMail(Queue(second)), MailInResult::Done);
  std::string inbox = core::GetUserMMSInboxDirectory("bob");
  std::vector<std::string> copies = FilesBelow(inbox);
  ASSERT_EQ(copies.size(), 1u);
  std::string copy = ReadText(inbox + copies[0]);
  // The name is added as a comment in parentheses after the address. Its own parentheses need
  // backslashes, or they would be read as a nested comment.
  EXPECT_NE(copy.find("\r\nFrom: alice@example.test (Alice \\(A\\))\r\nSubject: re\r\n\r\nhi\r\n"), std::string::npos)
      << copy;
}

TEST_F(RouteInTest, KeptMailWaitsLongerEachTimeAndGoesToErrorAfterADay) {
  // A file where DECODE should be: no text form can be made, the mail is kept.
  WriteText(home_ + "MMSCIN/DECODE", "in the way");
  std::string path = Queue(Control({"+4790000002"}) + "From: a@example.test\r\n\r\nx\r\n");
  // One base time is handed to each pass, so hours of waiting can be tested without sleeping.
  const time_t t0 = time(nullptr);
  mmsc::RouteInboundMailPass(t0);              // kept, next in 1 minute
  mmsc::RouteInboundMailPass(t0 + 60);         // kept, next in 2 minutes
  mmsc::RouteInboundMailPass(t0 + 60 + 120);   // kept, next in 3 minutes
  ASSERT_TRUE(Exists(path));
  // With the obstacle gone, the mail could be delivered at once; if it stays, only its wait can be
  // the reason. The last try was at 180 seconds and the third wait is 180 more, so the mail is due
  // at 360 and the pass at 359 comes one second early.
  std::filesystem::remove(home_ + "MMSCIN/DECODE");
  mmsc::RouteInboundMailPass(t0 + 180 + 179);
  EXPECT_TRUE(Exists(path)) << "tried before its wait was over";
  mmsc::RouteInboundMailPass(t0 + 180 + 180);
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(Stored().size(), 1u);

  // DECODE may be a folder by now, left by the successful delivery, so it is removed with whatever
  // it holds.
  std::filesystem::remove_all(home_ + "MMSCIN/DECODE");
  WriteText(home_ + "MMSCIN/DECODE", "in the way");
  std::string old = Queue(Control({"+4790000002"}) + "From: a@example.test\r\n\r\nx\r\n");
  // The mail's age is taken from its file time, here ten seconds more than a day before the pass.
  // A new name has no wait yet, so the pass tries it at once, fails again and gives it up instead
  // of keeping it.
  struct utimbuf times{t0 - 86400 - 10, t0 - 86400 - 10};
  ASSERT_EQ(utime(old.c_str(), &times), 0);
  mmsc::RouteInboundMailPass(t0);
  EXPECT_FALSE(Exists(old));
  EXPECT_TRUE(Exists(home_ + "MMSCIN/ERROR/" + old.substr(old.rfind('/') + 1)));
  EXPECT_NE(ReadText(home_ + "LOGS/EVENTLOG.TXT").find("kept for more than a day"), std::string::npos);
}

}  // namespace
