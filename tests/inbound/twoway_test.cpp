// The inbound SMS threads' passes and the 2-way commands against real
// peers: Python's http.server as the command URL (plain, error, HTML,
// slow, long, chunked and blank answers; a closed port), Python programs
// started by keywords, mail files read back with Python's email package;
// segments joined; "rct" receipts resolved through the message-id store.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/stat_counters.h"
#include "core/wait_knobs.h"
#include "gateway/inbound/inbound_queue.h"
#include "gateway/inbound/receipt_thread.h"
#include "gateway/inbound/sar_recombine.h"
#include "gateway/inbound/twoway_command.h"
#include "platform/base/sysclock.h"
#include "platform/tobrin/bind.h"
#include "tests/common/net_util.h"
#include "tests/inbound/inbound_fixture.h"

namespace {

// Runs the inbound queue pass and the receipt pass by direct calls over records placed in SMS-IN/,
// then checks what they leave: replies in Q/, mail in MMSCOUT/, retry counts, kept copies and
// counters. A test normally gives its settings to Korvel, drops a record with PutIn, calls Pass
// and reads the results. The passes of one test share state_, as those of a thread would. Waits
// are tested by moving the clock, not by sleeping. The parsers for command fields, command lines
// and SAR names are also tested on their own.
constexpr const char* kPhone = "+447700900123";

class TwoWayTest : public InboundTest {
 protected:
  // Bound once, before any test looks at the Tobrin table; the tests that need an entry point
  // check its pointer first.
  static void SetUpTestSuite() { LoadTobrinDLL(); }
  // The program time limit is global and one test lowers it, so it is put back here for the tests
  // that follow. The connection and the id stores are closed before the base class tears down.
  void TearDown() override {
    gw::CloseTwoWayConnection(state_, false);
    core::WaitKnobsForTests().twoWayProgramTimeoutMs = 300000;
    CloseTobrinMessageIdStores();
    InboundTest::TearDown();
  }

  // Later calls return the port already in use. Zero means not started, so callers assert a port
  // above zero before they build a Url.
  int StartPeer() {
    if (port_) return port_;
    port_ = peer_.StartPythonPeer("tests/inbound/twoway_peer.py", {home_ + "peer.log"});
    return port_;
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string PeerLog() const { return ReadText(home_ + "peer.log"); }

  // An inbound file from kPhone to 1234 with the text given.
  void PutIn(const std::string& name, const std::string& data, const std::string& extra = "") {
    // The text in extra goes in front of Data as it is, so each line in it must bring its own CR
    // LF.
    PublishText(home_ + "SMS-IN/" + name,
                "[SMS-IN]\r\nModemName=SMPP - smsc\r\nSender=" + std::string(kPhone) + "\r\nPhoneNumber=1234\r\n" +
                    extra + "Data=" + data + "\r\n");
    // The counter goes up with each record published, so a pass that handles the record can bring
    // it back to zero.
    core::AddStatCounter(gw::STAT_SMSINQSIZE, 1);
  }
  // Returns how many records were finished. A record left for a retry is not counted, which is how
  // the tests tell the two apart.
  unsigned Pass(int kind = gw::kInboundMaster) { return gw::ProcessInboundQueuePass(kind, state_); }
  std::vector<std::string> Replies() const { return Files("Q/", "req"); }
  void ClearReplies() {
    for (const std::string& f : Replies()) std::filesystem::remove(f);
  }
  static std::string Value(const std::string& record, const std::string& key) {
    size_t at = record.find("\r\n" + key + "=");
    if (at == std::string::npos) return "(none)";
    at += key.size() + 3;
    return record.substr(at, record.find("\r\n", at) - at);
  }
  // With no reply or several it records a failure and returns an empty text, so the test goes on
  // instead of reading a missing element.
  std::string OnlyReplyData() {
    std::vector<std::string> r = Replies();
    EXPECT_EQ(r.size(), 1u);
    return r.size() == 1 ? Value(ReadText(r[0]), "Data") : "";
  }
  // Processed copies in today's SMS-IN folder.
  std::vector<std::string> Kept(const std::string& ext) const {
    std::vector<std::string> out;
    for (const std::string& f : Files("SMS-IN/", ext))
      if (f.find("/SMS-IN/2") != std::string::npos) out.push_back(f);
    return out;
  }
  // What python's email package reads from a mail file: To, From, Cc, Bcc,
  // Subject and the body, one per line.
  static std::string ParsedMail(const std::string& path) {
    // A missing header prints as None and a folded one is joined to a single line, so a header
    // smuggled in through the text would show up on its own line of the result.
    std::string cmd = "/usr/bin/python3 -c \"import sys, email; m = email.message_from_binary_file(open(sys.argv[1], "
                      "'rb'))\nfor h in ('To', 'From', 'Cc', 'Bcc', 'Subject'): print(None if m[h] is None else "
                      "''.join(str(m[h]).splitlines()))\nprint(m.get_payload(), end='')\" " +
                      path;
    std::string out;
    // If Python cannot be started the result is empty, and the caller's comparison fails.
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[512];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      pclose(p);
    }
    return out;
  }
  std::string Script(const std::string& name, const std::string& text) {
    WriteText(home_ + name, text);
    return home_ + name;
  }

  Background peer_;
  int port_ = 0;
  gw::TwoWayThreadState state_;
};

// The first two values have spaces where tabs belong and are still split, the Yes or No at the end
// being taken off the command. In the third, with tabs in place, the spaces stay part of the
// command. A value with a keyword alone gives an empty command and no reply.
TEST(TwoWayCommandFields, RepairAndSplitting) {
  struct Case {
    const char* value;
    const char* keyword;
    const char* command;
    bool reply;
    const char* recipients;
  } cases[] = {
      {"HELP http://h/x?a=@@SMS@@ Yes", "HELP", "http://h/x?a=@@SMS@@", true, ""},
      {"HELP\thttp://h/x No", "HELP", "http://h/x", false, ""},
      {"A\tprog arg1 arg2\tYes\t+44*,1234", "A", "prog arg1 arg2", true, "+44*,1234"},
      {"NOTAB", "NOTAB", "", false, ""},
      {"", "", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    gw::CommandFields f = gw::SplitCommandFields(c.value);
    EXPECT_EQ(f.keyword, c.keyword);
    EXPECT_EQ(f.command, c.command);
    EXPECT_EQ(f.returnsReply, c.reply);
    EXPECT_EQ(f.recipients, c.recipients);
  }
  using V = std::vector<std::string>;
  // Quotes group words, a backslash before a quote makes it literal, a doubled backslash before
  // the closing quote gives one backslash, and an empty pair of quotes still counts as an
  // argument.
  EXPECT_EQ(core::SplitCommandLine("  /bin/prog  a \"b c\" d\\\"e \"x\\\"y\\\\\" \"\""),
            (V{"/bin/prog", "a", "b c", "d\"e", "x\"y\\", ""}));
  EXPECT_EQ(core::SplitCommandLine("p \"unclosed arg"), (V{"p", "unclosed arg"}));
}

TEST_F(TwoWayTest, KeywordScoringRecipientListsAndBinary) {
  // Returns the chosen command with its placeholders already filled in, or "(none)" when no entry
  // matches.
  auto chosen = [&](const std::string& korvel, const std::string& text, const std::string& recip = "1234",
                    bool binary = false) {
    Korvel(korvel);
    gw::TwoWayMessage m;
    m.sender = kPhone;
    m.recipient = recip;
    m.text = text;
    m.binary = binary;
    auto c = gw::GetProgramToExecute(m);
    return c ? c->command : std::string("(none)");
  };
  std::string helps = "ReceiveSMSCommand1=HELP*\thttp://a/star\tNo\nReceiveSMSCommand2=HELPME\thttp://a/exact\tNo\n";
  // Both entries match here; the exact keyword wins over the one with a star although it comes
  // second.
  EXPECT_EQ(chosen(helps, "HELPME now"), "http://a/exact");
  // Keywords match without regard to case, and HELPME does not match a longer or different word.
  EXPECT_EQ(chosen(helps, "helpful"), "http://a/star");
  EXPECT_EQ(chosen(helps, "other"), "(none)");
  // A matching recipient list beats a longer keyword; a list that does not
  // match is ignored.
  std::string lists = "ReceiveSMSCommand1=LONGWORD\thttp://a/long\tNo\nReceiveSMSCommand2=*\thttp://a/list\tNo\t12*\n";
  EXPECT_EQ(chosen(lists, "LONGWORD x"), "http://a/list");
  EXPECT_EQ(chosen(lists, "LONGWORD x", "999"), "http://a/long");
  // The scan stops at the first empty entry.
  EXPECT_EQ(chosen("ReceiveSMSCommand1=\nReceiveSMSCommand2=*\thttp://a/b\tNo\n", "x"), "(none)");
  // Binary messages only for commands that take @@Binary@@.
  EXPECT_EQ(chosen("ReceiveSMSCommand1=*\thttp://a/b\tNo\n", "0011", "1234", true), "(none)");
  EXPECT_EQ(chosen("ReceiveSMSCommand1=*\thttp://a/b?b=@@Binary@@\tNo\n", "0011", "1234", true), "http://a/b?b=1");
  // Unknown placeholders stay as they are; values are URL-encoded.
  EXPECT_EQ(chosen("ReceiveSMSCommand1=*\thttp://a/?x=@@NOSUCH@@&s=@@SENDER@@&t=@@FULLSMS@@\tNo\n", "a&b=c d"),
            "http://a/?x=@@NOSUCH@@&s=%2B447700900123&t=a%26b=c%20d");
}

TEST_F(TwoWayTest, URLCommandAnswersThePhone) {
  ASSERT_GT(StartPeer(), 0);
  Korvel("ReceiveSMS=Yes\nReceiveSMSCommand1=HELP " + Url("/h?f=@@SENDER@@&t=@@SMS@@") + " Yes\n");
  PutIn("A0000001.in", "HELP me please");
  EXPECT_EQ(Pass(), 1u);
  // The placeholder @@SMS@@ gets the text after the keyword, "me please", while the plus sign of
  // the phone number is encoded as %2B.
  EXPECT_NE(PeerLog().find("/h?f=%2B447700900123&t=me%20please\n"), std::string::npos) << PeerLog();
  std::vector<std::string> r = Replies();
  ASSERT_EQ(r.size(), 1u);
  std::string reply = ReadText(r[0]);
  EXPECT_EQ(Value(reply, "SubmittedBy"), "Auto-response to +447700900123");
  EXPECT_EQ(Value(reply, "SubmitUser"), "localsystem-2way");
  EXPECT_EQ(Value(reply, "PhoneNumber"), kPhone);
  // The answer comes from the number the phone wrote to, so the two numbers of the inbound record
  // change places.
  EXPECT_EQ(Value(reply, "Sender"), "1234");
  EXPECT_EQ(Value(reply, "Data"), "Try MENU");
  EXPECT_TRUE(Files("SMS-IN/", "in").empty());
  EXPECT_EQ(core::GetStatCounter(gw::STAT_SMSINQSIZE), 0u);
}

TEST_F(TwoWayTest, URLAnswersOfEveryKind) {
  ASSERT_GT(StartPeer(), 0);
  struct Case {
    const char* path;
    const char* reply;  // Data of the one reply, or "" for none
  } cases[] = {
      {"/html", "Command not completed.  Request returned invalid content type:  text/html"},
      {"/blank", ""},
      {"/chunked", "chunked ok"},
      {"/slow", "slow ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // OnlyReplyData expects exactly one file, so the replies of the case before must go first.
    ClearReplies();
    Korvel("ReceiveSMS=Yes\nReceiveSMSCommand1=*\t" + Url(c.path) + "\tYes\n");
    PutIn("A0000002.in", "anything");
    EXPECT_EQ(Pass(), 1u);
    // A blank answer sends nothing, yet the pass above still counts the message as finished.
    if (*c.reply)
      EXPECT_EQ(OnlyReplyData(), c.reply);
    else
      EXPECT_TRUE(Replies().empty());
  }
  // A long answer goes back in segments.
  ClearReplies();
  Korvel("ReceiveSMS=Yes\nReceiveSMSCommand1=*\t" + Url("/long") + "\tYes\n");
  PutIn("A0000003.in", "anything");
  EXPECT_EQ(Pass(), 1u);
  EXPECT_EQ(Replies().size(), 3u);
}

TEST_F(TwoWayTest, FailingURLsRetryThenEndAsBad) {
  ASSERT_GT(StartPeer(), 0);
  // With a delay of 0 a failed record is due again at once, so each call of Pass makes one more
  // attempt.
  Korvel("ReceiveSMS=Yes\nRetryMaxAttempts=2\nRetryDelay=0\nReceiveSMSCommand1=*\t" + Url("/e") + "\tYes\n");
  PutIn("A0000004.in", "x");
  // The count is kept in the record itself: the first failure writes 1, the second 2, and the file
  // stays in place.
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(Pass(), 0u);
    EXPECT_EQ(Value(ReadText(home_ + "SMS-IN/A0000004.in"), "RetryCount"), std::to_string(i));
  }
  // The third failure finds the count at the limit of 2. The record leaves SMS-IN as a .BAD copy
  // and counts as finished, and the phone gets no reply.
  EXPECT_EQ(Pass(), 1u);
  EXPECT_FALSE(Exists(home_ + "SMS-IN/A0000004.in"));
  ASSERT_EQ(Kept("BAD").size(), 1u);
  EXPECT_NE(ReadText(Kept("BAD")[0]).find("Data=x\r\n"), std::string::npos);
  EXPECT_TRUE(Replies().empty());

  // A port nobody listens on: retried without end, the count staying at
  // the limit.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The zeroed address asks for port 0, so the system picks a free one. getsockname reads it back,
  // and after close nothing listens there.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  Korvel("ReceiveSMS=Yes\nRetryMaxAttempts=1\nRetryDelay=0\nReceiveSMSCommand1=*\thttp://127.0.0.1:" +
         std::to_string(ntohs(a.sin_port)) + "/h\tYes\n");
  PutIn("A0000005.in", "x");
  // Three passes with a limit of 1: a failed connection, unlike an error answer, never turns the
  // record into a .BAD file.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Pass(), 0u);
  EXPECT_EQ(Value(ReadText(home_ + "SMS-IN/A0000005.in"), "RetryCount"), "1");
  // The one copy is from the first half of the test.
  EXPECT_EQ(Kept("BAD").size(), 1u);
}

TEST_F(TwoWayTest, NoCommandKeepsACopyAndReceiveSMSOffTouchesNothing) {
  Korvel("ReceiveSMSCommand1=HELP\thttp://127.0.0.1:1/\tYes\n");
  PutIn("A0000006.in", "hello");
  EXPECT_EQ(Pass(), 0u);
  EXPECT_TRUE(Exists(home_ + "SMS-IN/A0000006.in"));
  Korvel("ReceiveSMS=Yes\nReceiveSMSCommand1=HELP\thttp://127.0.0.1:1/\tYes\n");
  // An old write time makes it visible whether the kept copy carries the time of the original or a
  // fresh one.
  std::filesystem::last_write_time(home_ + "SMS-IN/A0000006.in",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(30));
  auto before = std::filesystem::last_write_time(home_ + "SMS-IN/A0000006.in");
  EXPECT_EQ(Pass(), 1u);
  ASSERT_EQ(Kept("SMS").size(), 1u);
  EXPECT_EQ(std::filesystem::last_write_time(Kept("SMS")[0]), before);
  // An empty record is simply removed; bad input never stops the pass.
  PublishText(home_ + "SMS-IN/A0000007.in", "[SMS-IN]\r\nData=nobody\r\n");
  // The UDH has an odd number of hex digits and the binary data is not hex at all.
  PublishText(home_ + "SMS-IN/A0000008.in",
              "[SMS-IN]\r\nSender=1\r\nPhoneNumber=2\r\nUDH=0500030\r\nBinary=1\r\nData=zz\r\n");
  PublishText(home_ + "SMS-IN/A0000009.in",
              "[SMS-IN]\r\nSender=1\r\nPhoneNumber=2\r\nData=" + std::string(20000, 'x') + "\r\n");
  // The count is not checked; what matters is that all three files are gone afterwards.
  Pass();
  EXPECT_FALSE(Exists(home_ + "SMS-IN/A0000007.in"));
  EXPECT_FALSE(Exists(home_ + "SMS-IN/A0000008.in"));
  EXPECT_FALSE(Exists(home_ + "SMS-IN/A0000009.in"));
}

TEST_F(TwoWayTest, ProgramsGetTheTextAsOneArgumentAndAreEndedAtTheLimit) {
  // The script writes its argument count to a file beside itself and prints its arguments, which
  // become the reply.
  std::string echo = Script("echo.py",
                            "import sys\n"
                            "open(sys.argv[0] + '.argc', 'w').write(str(len(sys.argv) - 1))\n"
                            "print(' '.join(sys.argv[1:]))\n");
  Korvel("ReceiveSMS=Yes\nReceiveSMSCommand1=HELPME\tpython3 " + echo + " @@SMS@@\tYes\n");
  // Split again or passed through a shell, this text would end the quoted argument and create a
  // file named PWNED. As one argument it comes back unchanged with a count of 1.
  std::string text = "a\"; touch PWNED; echo \"b";
  PutIn("A0000010.in", "HELPME " + text);
  EXPECT_EQ(Pass(), 1u);
  EXPECT_EQ(OnlyReplyData(), text);
  EXPECT_EQ(ReadText(echo + ".argc"), "1");
  // The program's working folder is not assumed, so both the current folder and the home folder
  // are looked at.
  EXPECT_FALSE(Exists("PWNED"));
  EXPECT_FALSE(Exists(home_ + "PWNED"));
  // The output file is gone.
  EXPECT_TRUE(Files("PRIVATE/", "tmp").empty());

  // A program that never ends is ended with its process group.
  ClearReplies();
  // The script leaves its process id in a file, so the test can look for the process after the
  // pass.
  std::string sleeper = Script("sleeper.py",
                               "import os, sys, time\n"
                               "open(sys.argv[1], 'w').write(str(os.getpid()))\n"
                               "time.sleep(120)\n");
  // The limit of 1.5 seconds is far below the script's sleep of 120, so only the time limit can
  // end it within the pass.
  core::WaitKnobsForTests().twoWayProgramTimeoutMs = 1500;
  Korvel("ReceiveSMS=Yes\nReceiveSMSCommand1=SLOW\t/usr/bin/python3 " + sleeper + " " + home_ + "pid\tYes\n");
  PutIn("A0000011.in", "SLOW");
  EXPECT_EQ(Pass(), 1u);
  int pid = std::atoi(ReadText(home_ + "pid").c_str());
  ASSERT_GT(pid, 0);
  // Signal 0 only asks whether the process exists. A process that ended but was not waited for
  // would still exist, so this also shows that it was reaped.
  EXPECT_NE(kill(pid, 0), 0);
  EXPECT_TRUE(Replies().empty());

  // A program that cannot be started says so to the phone.
  Korvel("ReceiveSMS=Yes\nReceiveSMSCommand1=*\t/no/such/program\tNo\n");
  PutIn("A0000012.in", "x");
  EXPECT_EQ(Pass(), 1u);
  // The command says No to replies, but the failure is reported all the same.
  EXPECT_EQ(OnlyReplyData(), "Command not completed.  System error executing associated command.");
}

TEST_F(TwoWayTest, MailtoCommandsWriteMailThatCannotGainHeaders) {
  WriteText(home_ + "MMSC.INI", "[MMSC]\nSMSDomainName=sms.example.net\n");
  Korvel("ReceiveSMS=Yes\nReceiveSMSCommand1=*\tmailto:@@SMSPREFIX@@\tNo\n"
         "ReceiveSMSCommand2=NOTE\tmailto:ops@example.com?subject=@@SMS@@&cc=a@x,b@y\tNo\n");
  PutIn("A0000013.in", "bob@example.com hello there\\r\\n.dot line");
  EXPECT_EQ(Pass(), 1u);
  std::vector<std::string> mails = Files("MMSCOUT/", "RFC");
  ASSERT_EQ(mails.size(), 1u);
  // The first word of the text became the recipient and the rest the body. The email package does
  // not undo dot doubling, so two dots remain.
  EXPECT_EQ(ParsedMail(mails[0]),
            "bob@example.com\n+447700900123@sms.example.net\nNone\nNone\n+447700900123 - SMS Text Message\n"
            "hello there\n..dot line\n");
  // On the wire: CR LF line ends, a leading dot doubled.
  EXPECT_NE(ReadText(mails[0]).find("\r\n\r\nhello there\r\n..dot line\r\n"), std::string::npos);
  // Removed so that the next check again finds exactly one mail.
  std::filesystem::remove(mails[0]);

  // CR LF in the text (escaped in the file, or URL-encoded by the sender)
  // adds no header.
  PutIn("A0000014.in", "NOTE hi\\r\\nBcc: evil@x%0D%0ABcc:%20x@y");
  EXPECT_EQ(Pass(), 1u);
  mails = Files("MMSCOUT/", "RFC");
  ASSERT_EQ(mails.size(), 1u);
  std::string parsed = ParsedMail(mails[0]);
  // The body starts with the keyword, so cutting at NOTE leaves the five headers. The line break
  // is dropped from the subject, which joins "hi" and "Bcc:", the percent codes stay as plain
  // text, and Bcc is still None.
  EXPECT_EQ(parsed.substr(0, parsed.find("NOTE")),
            "ops@example.com\n+447700900123@sms.example.net\na@x, b@y\nNone\nhiBcc: evil@x%0D%0ABcc:%20x@y\n")
      << parsed;

  // No address: the phone is told.
  PutIn("A0000015.in", "hello there");
  EXPECT_EQ(Pass(), 1u);
  // The first word, hello, is no address. This reply too is sent although the command says No.
  EXPECT_EQ(OnlyReplyData(),
            "Invalid e-mail recipient: hello.  Please specify a valid e-mail address to start the text of your message.");
}

TEST_F(TwoWayTest, AnswersToMailedTextsGoBackAsMail) {
  if (!Tobrin.sqlSMSEMailTrackAdd) GTEST_SKIP() << "Tobrin without e-mail tracking";
  WriteText(home_ + "MMSC.INI", "[MMSC]\nSMSDomainName=sms.example.net\nSMSEMailTrackSender=Yes\n");
  ASSERT_NE(Tobrin.sqlSMSEMailTrackAdd("", kPhone, "carol@example.com", "Lunch"), 0);
  Korvel("ReceiveSMS=Yes\n");
  PutIn("A0000016.in", "sure, at one");
  // No command is set, so the text is not run as one but goes to the tracked address with "Re: "
  // before the subject.
  EXPECT_EQ(Pass(), 1u);
  std::vector<std::string> mails = Files("MMSCOUT/", "RFC");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(ParsedMail(mails[0]),
            "carol@example.com\n+447700900123@sms.example.net\nNone\nNone\nRe: Lunch\nsure, at one\n");
}

TEST_F(TwoWayTest, SegmentsAreJoinedInOrderOrAfterWaiting) {
  Korvel("ReceiveSMS=Yes\n");
  // The last three octets of the UDH are reference AB, 3 segments, number 3. The segments are
  // published out of order on purpose.
  PutIn("A0000023.in", "three", "UDH=050003AB0303\r\n");
  PutIn("A0000021.in", "one,", "UDH=050003AB0301\r\n");
  PutIn("A0000022.in", "two,", "UDH=050003AB0302\r\n");
  // A single pass both sets the segments aside and joins them, as the set is complete.
  Pass();
  std::vector<std::string> joined = Files("SMS-IN/", "in");
  ASSERT_EQ(joined.size(), 1u);
  std::string j = ReadText(joined[0]);
  // The joined message is a new .in file, marked with this flag and without a UDH, so it is not
  // taken for a segment again.
  EXPECT_NE(j.find("\r\nRecombineFlag=Yes\r\n"), std::string::npos) << j;
  EXPECT_EQ(Value(j, "Data"), "one,two,three");
  EXPECT_EQ(Value(j, "Sender"), kPhone);
  EXPECT_EQ(Value(j, "UDH"), "(none)");
  EXPECT_TRUE(Files("SMS-IN/", "SAR").empty());
  // Taken away so that the next pass does not handle it as a message.
  std::filesystem::remove(joined[0]);

  // Segment 2 of 3 never comes: joined after five minutes.
  SetNow(2026, 12, 14, 12, 0);
  PutIn("A0000031.in", "one,", "UDH=050003AC0301\r\n");
  PutIn("A0000033.in", "three", "UDH=050003AC0303\r\n");
  Pass();
  EXPECT_TRUE(Files("SMS-IN/", "in").empty());
  EXPECT_EQ(Files("SMS-IN/", "SAR").size(), 2u);
  // The wait is counted from the segment file's own write time, so the clock is set from that: 301
  // seconds is just past five minutes.
  int64_t written = osf::FileWriteTime(Files("SMS-IN/", "SAR")[0]);
  g_testNowMs = (written + 301) * 1000;
  Pass();
  joined = Files("SMS-IN/", "in");
  ASSERT_EQ(joined.size(), 1u);
  // The text is joined in order across the gap, with nothing to mark the missing segment.
  EXPECT_EQ(Value(ReadText(joined[0]), "Data"), "one,three");
  EXPECT_TRUE(Files("SMS-IN/", "SAR").empty());

  // Names that do not parse are left; a folder named *.SAR is moved aside.
  WriteText(home_ + "SMS-IN/bad-name.SAR", "x");
  // A count must lie between 1 and 255, so 0 here and 300 below do not parse.
  WriteText(home_ + "SMS-IN/x-1-0-1.SAR", "x");
  WriteText(home_ + "SMS-IN/x-1-300-1.SAR", "x");
  std::filesystem::create_directories(home_ + "SMS-IN/dir-1-2-1.SAR");
  // Called directly, so no queue pass has a part in the result.
  gw::RecombineSARMessages();
  EXPECT_TRUE(Exists(home_ + "SMS-IN/bad-name.SAR"));
  EXPECT_TRUE(Exists(home_ + "SMS-IN/x-1-0-1.SAR"));
  EXPECT_TRUE(Exists(home_ + "SMS-IN/x-1-300-1.SAR"));
  EXPECT_FALSE(Exists(home_ + "SMS-IN/dir-1-2-1.SAR"));
}

TEST_F(TwoWayTest, USASegmentFixJoinsFullTextsAfterAMinute) {
  Korvel("ReceiveSMS=Yes\nUSASegmentFix=Yes\n");
  SetNow(2026, 12, 14, 12, 0);
  // 153 characters is the size of a full GSM segment. With the setting on, such a text is held
  // back as a segment although it has no UDH.
  PutIn("A0000041.in", std::string(153, 'a'));
  Pass();
  PutIn("A0000042.in", std::string(153, 'b'));
  Pass();
  // A short text is held too when it follows full ones from the same phone, here as the third
  // part.
  PutIn("A0000043.in", "the end");
  Pass();
  EXPECT_TRUE(Files("SMS-IN/", "in").empty());
  ASSERT_EQ(Files("SMS-IN/", "SAR").size(), 3u);
  // The real total is unknown, so the name carries a count of 20. Three parts never complete such
  // a set, and only the wait can join them.
  EXPECT_TRUE(Exists(home_ + "SMS-IN/" + gw::SARFileName(kPhone, gw::kUSASegmentReference, 20, 3)));
  int64_t written = osf::FileWriteTime(Files("SMS-IN/", "SAR")[0]);
  // One second past the minute, again counted from the write time of a segment file.
  g_testNowMs = (written + 61) * 1000;
  Pass();
  std::vector<std::string> joined = Files("SMS-IN/", "in");
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(Value(ReadText(joined[0]), "Data"), std::string(153, 'a') + std::string(153, 'b') + "the end");
  EXPECT_TRUE(Files("SMS-IN/", "SAR").empty());
}

TEST(SARNames, SenderPartsStayOneFileName) {
  // The dash separates the fields of a SAR name, so one in the sender becomes an underscore.
  // Slashes, dots and control characters become exclamation marks: "/../" gives four of them.
  EXPECT_EQ(gw::SARSenderPart("+44-77/../x\\y\x01"), "+44_77!!!!x!y!");
  EXPECT_EQ(gw::SARSenderPart(".hidden"), "!hidden");
  gw::SARName n;
  // The extension matches in lower case too, and the reference is read as hex, so ab is 0xAB.
  ASSERT_TRUE(gw::ParseSARName("+447700_x-ab-3-2.sar", n));
  EXPECT_EQ(n.sender, "+447700_x");
  EXPECT_EQ(n.reference, 0xABu);
  EXPECT_EQ(n.count, 3u);
  EXPECT_EQ(n.number, 2u);
  // In turn: a field missing, count 0, number 0, a count above 255, a reference that is not hex
  // and a number that is not a number.
  for (const char* bad : {"a-1-2.SAR", "a-1-0-1.SAR", "a-1-1-0.SAR", "a-1-256-1.SAR", "a-zz-2-1.SAR", "a-1-2-x.SAR"})
    EXPECT_FALSE(gw::ParseSARName(bad, n)) << bad;
}

TEST_F(TwoWayTest, ReceiptsResolvedLoggedAndDelivered) {
  ASSERT_NE(Tobrin.sqlSMSCMessageIdAdd, nullptr) << "Tobrin.DLL must be in VANTREL_PROGRAM_DIR";
  // Stores that the SMSC's id smsc77 stands for message A0000042 of user bob, which the receipt
  // below is resolved with.
  ASSERT_NE(Tobrin.sqlSMSCMessageIdAdd("SMPP - smsc", "smsc77", "A0000042", "bob", "1234", kPhone), 0);
  Receiver("bob");
  // The SMSC's id appears in the text and in ReceiptMessageId, so both places can be checked for
  // replacement. The receipt counter goes up as each file is added.
  auto rct = [&](const std::string& name, const std::string& smscId) {
    PublishText(home_ + "SMS-IN/" + name,
                "[SMS-IN]\r\nModemName=SMPP - smsc\r\nSender=" + std::string(kPhone) +
                    "\r\nPhoneNumber=1234\r\nData=id:" + smscId +
                    " sub:001 dlvrd:001 submit date:2612141200 done date:2612141201 stat:DELIVRD err:000\r\n"
                    "ReceiptDelivered=Yes\r\nReceiptMessageId=" + smscId + "\r\n");
    core::AddStatCounter(gw::STAT_SMSRCPTQSIZE, 1);
  };
  rct("A0000050.rct", "smsc77");
  EXPECT_EQ(gw::ProcessReceiptPass(state_), 1u);
  std::vector<std::string> bob = Files("USERS/bob/Q/", "req");
  ASSERT_EQ(bob.size(), 1u);
  std::string r = ReadText(bob[0]);
  // The SMSC's id was replaced by the local one inside the text as well as in the field below.
  EXPECT_EQ(Value(r, "Data").substr(0, 20), "id:A0000042 sub:001 ");
  EXPECT_EQ(Value(r, "ReceiptMessageId"), "A0000042");
  // The log holds both ids, so an entry can be traced from either side.
  EXPECT_NE(SmsInLog().find("A0000042"), std::string::npos) << SmsInLog();
  EXPECT_NE(SmsInLog().find("smsc77"), std::string::npos) << SmsInLog();
  EXPECT_EQ(core::GetStatCounter(gw::STAT_SMSRCPTQSIZE), 0u);

  // Unknown: looked at again 1, 2, 3 and 4 minutes later, then handled
  // with the SMSC's id; no command takes it, so it is kept as .SMS.
  SetNow(2026, 12, 14, 12, 0);
  rct("A0000051.rct", "unknown9");
  // After failure i the receipt waits i minutes, so the clock moves 61, 121, 181 and then 241
  // seconds. The second call in each round runs before that and must leave the record alone.
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(gw::ProcessReceiptPass(state_), 0u);
    EXPECT_EQ(Value(ReadText(home_ + "SMS-IN/A0000051.rct"), "RetryCount"), std::to_string(i));
    EXPECT_EQ(gw::ProcessReceiptPass(state_), 0u);  // not due yet
    AdvanceSeconds(60 * i + 1);
  }
  // The fifth attempt stops waiting and finishes the receipt without a local id.
  EXPECT_EQ(gw::ProcessReceiptPass(state_), 1u);
  EXPECT_FALSE(Exists(home_ + "SMS-IN/A0000051.rct"));
  std::vector<std::string> kept = Files("SMS-IN/", "SMS");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(Value(ReadText(kept[0]), "ReceiptMessageId"), "unknown9");
  // The four failed lookups wrote no log entry; only the final handling did.
  EXPECT_EQ(CountOf(SmsInLog(), "id:unknown9 sub"), 1u) << SmsInLog();
}

}  // namespace
