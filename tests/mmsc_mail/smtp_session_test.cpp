// The SMTP and POP3 dialogues on a socket pair, fed what a hostile or
// broken client sends: every line gets its reply in order, nothing that
// follows a too-long line is taken for a command, and endless data is
// refused without a cut mail being queued.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "core/util/base64.h"
#include "core/wait_knobs.h"
#include "mmsc/core/mail_queue_files.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/mail/mail_login.h"
#include "mmsc/mail/pop3_server.h"
#include "mmsc/mail/smtp_server.h"
#include "platform/quillet/quillet.h"
#include "tests/common/temp_home.h"

namespace {

class MailDialogueTest : public TempHomeTest {
 protected:
  MailDialogueTest() : TempHomeTest("maildlg") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    WriteText(home_ + "MMSC.INI", "[MMSC]\r\nDomainName=mmsc.test\r\nAllowPlainTextLogin=Yes\r\n"
                                  "MMSMessageSizeLimit=1\r\nSMTPIPAddressList=192.0.2.200\r\n");
    MMSCIniSetFilename((home_ + "MMSC.INI").c_str());
    mmsc::PublishMMSCSettings(mmsc::ReadMMSCSettings());
    mmsc::ClearMailLoginThrottleForTests();
  }
  void TearDown() override {
    mmsc::PublishMMSCSettings(mmsc::ReadMMSCSettings());
    TempHomeTest::TearDown();
  }

  // Runs the dialogue with input written (then the writing side shut) and
  // returns everything the server answered.
  std::string Dialogue(void (*serve)(int, const std::string&), const std::string& input,
                       const char* client = "192.0.2.9") {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::thread server([&] { serve(sv[0], client); });
    std::thread writer([&] {
      size_t at = 0;
      while (at < input.size()) {
        ssize_t n = ::write(sv[1], input.data() + at, input.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      ::shutdown(sv[1], SHUT_WR);
    });
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = ::read(sv[1], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    writer.join();
    server.join();
    ::close(sv[1]);
    return out;
  }
};

TEST_F(MailDialogueTest, SMTPBadInput) {
  std::string big(1024 * 1024 + 500, 'A');
  std::string input = "RCPT TO:4790000009\r\n";     // before HELO, no <>
  input += std::string("NO\0OP\r\n", 7);            // a NUL byte
  input += big + "\r\nNOOP\r\n";                     // a 1 MB line, then a command
  input += "RCPT TO:<" + std::string(10000, 'a') + "@mmsc.test>\r\n";
  input += "AUTH LOGIN ####\r\n!!!!\r\n";            // undecodable base64
  input += "MAIL FROM:<x@example.org>\r\nDATA\r\nQUIT\r\n";
  std::string out = Dialogue(mmsc::ServeSMTPConnection, input);
  EXPECT_EQ(out,
            "220 SMTP Ready\r\n"
            "550 Recipient unknown or not local\r\n"
            "500 Unknown command\r\n"
            "500 Unknown command\r\n"
            "250 Ok, thanks for wasting my time.\r\n"
            "550 Recipient unknown or not local\r\n"
            "334 UGFzc3dvcmQ6\r\n"
            "535 Authentication Failed\r\n"
            "250 Ok\r\n"
            "503 Invalid sequence, no recipients (RCPT TO) specified\r\n"
            "221 Goodbye\r\n");
}

// A guesser's wrong passwords on one connection: the first is checked and
// refused, the rest are held by the throttle and refused at once, unchecked,
// as a temporary failure. With a one-minute unit, any wait on the
// connection's thread would show as a stalled dialogue.
TEST_F(MailDialogueTest, SMTPGuessesAreAnsweredAtOnce) {
  unsigned& unit = core::WaitKnobsForTests().failedLoginDelayUnitMs;
  unsigned saved = unit;
  unit = 60000;
  std::string input, expected = "220 SMTP Ready\r\n";
  for (int i = 0; i < 30; ++i) {
    input += "AUTH LOGIN " + core::Base64EncodeString("bob") + "\r\n" +
             core::Base64EncodeString(("guess" + std::to_string(i)).c_str()) + "\r\n";
    expected += "334 UGFzc3dvcmQ6\r\n";
    expected += i == 0 ? "535 Authentication Failed\r\n" : "454 4.7.0 Temporary authentication failure\r\n";
  }
  std::string out = Dialogue(mmsc::ServeSMTPConnection, input + "QUIT\r\n");
  unit = saved;
  EXPECT_EQ(out, expected + "221 Goodbye\r\n");
}

TEST_F(MailDialogueTest, SMTPDataPastTheLimitQueuesNothing) {
  std::string mail = "Subject: s\r\n\r\n" + std::string(1100, 'x') + "\r\n";
  // The address list authorises the client, so digits are a recipient.
  std::string out = Dialogue(mmsc::ServeSMTPConnection,
                             "MAIL FROM:<x@example.org>\r\nRCPT TO:<4712345678@mmsc.test>\r\nDATA\r\n" + mail +
                                 ".\r\nRCPT TO:<4712345678@mmsc.test>\r\nDATA\r\n.\r\nQUIT\r\n",
                             "192.0.2.200");
  EXPECT_EQ(out,
            "220 SMTP Ready\r\n250 Ok\r\n250 Ok\r\n354 Ok, end with \".\" on a new line...\r\n"
            "554 Transaction failed - Message exceeds maximum allowed size\r\n"
            "250 Ok\r\n354 Ok, end with \".\" on a new line...\r\n250 Message Accepted\r\n221 Goodbye\r\n");
  std::vector<std::string> queued = mmsc::ListMailQueueFiles(mmsc::GetMailQueueDirectory(mmsc::kMMSCInFolder));
  ASSERT_EQ(queued.size(), 1u);
}

TEST_F(MailDialogueTest, POP3BadInput) {
  std::string out = Dialogue(mmsc::ServePOP3Connection,
                             "STAT\r\nNOOP\r\nRETR 99999999999\r\nAPOP bob\r\nNOOP\r\n");
  ASSERT_EQ(out.substr(0, 23), "+OK POP3 Server Ready <");
  EXPECT_EQ(out.substr(out.find("\r\n") + 2), "-ERR Invalid Command\r\n+OK\r\n-ERR Invalid Command\r\n-ERR\r\n");
  out = Dialogue(mmsc::ServePOP3Connection, "PASS x\r\nNOOP\r\n");
  EXPECT_EQ(out.substr(out.find("\r\n") + 2), "-ERR\r\n");
}

}  // namespace
