// Command writes and answer reads on a socket pair: stalls, NUL bytes,
// full buffers, endless talkers and masked traces.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "gateway/delivery/modem/modem_io.h"
#include "gateway/delivery/modem/modem_msgid.h"
#include "platform/tobrin/bind.h"
#include "gateway/delivery/modem/modem_telnet.h"
#include "tests/common/gateway_home.h"

using namespace gw;

namespace {

// Replaces the modem with one end of a socket pair. The gateway code reads and writes device_, and
// the test plays the modem on peer_, so it decides exactly which bytes arrive and when.
class ModemIOTest : public GatewayHomeTest {
 protected:
  ModemIOTest() : GatewayHomeTest("modemio") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(GatewayHomeTest::SetUp());
    RestartDebugLog(true);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // From here device_ owns the first descriptor and closes it in TearDown, while the second
    // stays with the test.
    device_ = AdoptModemSocket(fds[0], "pair");
    peer_ = fds[1];
    link_.connectionName = "Modem1";
  }
  void TearDown() override {
    SetModemTimeScalePercent(100);
    device_.Close();
    close(peer_);
    StopDebugLog();
    GatewayHomeTest::TearDown();
  }
  void PeerSends(const std::string& bytes) {
    ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::string DebugLog() { return ReadText(home_ + "LOGS/SMSDEBUG.LOG"); }

  ScopedSettings keep_;
  ModemDevice device_;
  int peer_ = -1;
  ModemLink link_;
};

}  // namespace

TEST_F(ModemIOTest, AStalledWriteFailsAndHidesThePin) {
  EditSettings()->IPModemMaxBytes = 65536;
  SetModemTimeScalePercent(1);
  // Nobody reads the peer: the socket buffers fill and the write stalls.
  std::string command = "AT+CPIN=\"9876\"\r" + std::string(8 << 20, 'A');
  // The command is 8,388,623 bytes long, 15 for the PIN command and 8 MiB of filler, far more than
  // the socket buffers take. The short write has to be reported as a failure.
  EXPECT_FALSE(SendModemCommand(device_, command.c_str()));
  std::string log = DebugLog();
  EXPECT_NE(log.find("Wrote "), std::string::npos);
  EXPECT_NE(log.find(" bytes, expected " + std::to_string(command.size()) + " bytes"), std::string::npos);
  // The trace of a failed write is masked like any other.
  EXPECT_EQ(log.find("9876"), std::string::npos);
}

TEST_F(ModemIOTest, NulBytesAndFullBuffers) {
  // The length is given because the text holds a NUL, at which a plain literal would end. The read
  // turns that NUL into a space, so callers that treat the buffer as a C string still see the
  // whole answer.
  PeerSends(std::string("\r\n+CGMI: A\0B\r\n\r\nOK\r\n", 20));
  char buffer[64];
  size_t n = ReceiveModemCommand(device_, buffer, sizeof buffer, false, nullptr, nullptr, 5, link_, false, nullptr);
  EXPECT_EQ(std::string(buffer, n), "\r\n+CGMI: A B\r\n\r\nOK\r\n");

  // More than fits: what fits comes back, terminated, at once.
  PeerSends(std::string(100, 'x'));
  // Sixteen bytes hold 15 characters and the terminator.
  char small[16];
  n = ReceiveModemCommand(device_, small, sizeof small, false, nullptr, nullptr, 5, link_, false, nullptr);
  EXPECT_EQ(n, 15u);
  EXPECT_EQ(std::string(small), std::string(15, 'x'));

  // A peer that went away is a read error, not an endless empty read.
  close(peer_);
  peer_ = -1;
  char rest[256];
  // This read may still return some of the 100 bytes sent above, so its result is not checked.
  // Only the next one has to find nothing.
  ReceiveModemCommand(device_, rest, sizeof rest, false, nullptr, nullptr, 5, link_, false, nullptr);
  EXPECT_EQ(ReceiveModemCommand(device_, rest, sizeof rest, false, nullptr, nullptr, 5, link_, false, nullptr), 0u);
  // Gives TearDown a valid descriptor to close in place of the one already closed here.
  peer_ = dup(1);
}

TEST_F(ModemIOTest, PromptWaitIsBoundedByTimeAndBuffer) {
  // An IP modem that talks without end never gives the prompt.
  std::thread talker([this] {
    std::string junk(512, 'z');
    for (int i = 0; i < 200; ++i)
      if (send(peer_, junk.data(), junk.size(), MSG_DONTWAIT) <= 0) break;
  });
  char buffer[4096];
  // "+++" separates alternative prompts, any of which ends the wait. The talker sends up to
  // 102,400 bytes against a buffer of 4096, and without a prompt the result is 0.
  EXPECT_EQ(ReceiveModemCommandWaitForPrompt(device_, buffer, sizeof buffer, "Username+++Login", 5, link_), 0u);
  talker.join();
  // Removes what the talker left in the socket, so that the next wait starts with its own input.
  while (FlushInput(device_) > 0) {
  }

  SetModemTimeScalePercent(10);
  PeerSends("User name: ");
  EXPECT_GT(ReceiveModemCommandWaitForPrompt(device_, buffer, sizeof buffer, "Username+++User name", 5, link_), 0u);
  // An IAC cut after its first byte is kept for the next read.
  PeerSends("\xff");
  std::thread later([this] {
    usleep(100000);
    PeerSends("\xfd\x01Login: ");
  });
  EXPECT_GT(ReceiveModemCommandWaitForPrompt(device_, buffer, sizeof buffer, "Login", 5, link_), 0u);
  later.join();
  char reply[16];
  // Nine bytes are three telnet commands: the two opening offers for suppress go ahead and the
  // refusal of echo. Had the lone IAC been dropped, the DO echo would not have been recognised.
  EXPECT_EQ(read(peer_, reply, sizeof reply), 9);
}

// The reference in the modem's answer is decimal, so 17 is looked up as 0x11, and the message
// comes back without its ".req" ending. A reference is one octet, which is why 300 is not stored.
// Connection and recipient must both match, since references repeat.
TEST_F(ModemIOTest, ReferencesFindTheirMessagesInTheStore) {
  ASSERT_NE(LoadTobrinDLL(), nullptr) << "Tobrin.DLL must be in VANTREL_PROGRAM_DIR";
  EXPECT_EQ(ModemMessageIdAdd("Modem1", "\r\n+CMGS: 17\r\n\r\nOK\r\n", "ABC00000012.req", "alice", "+447700900999",
                              "+447712345678"),
            1);
  EXPECT_EQ(ModemMessageIdAdd("Modem1", "\r\n+CMGS: 300\r\n", "ABC00000013.req", "alice", "", "+447712345678"), 0);
  std::string id, account;
  ASSERT_TRUE(ModemMessageIdGet("Modem1", "", 0x11, "+447712345678", id, account));
  EXPECT_EQ(id, "ABC00000012");
  EXPECT_EQ(account, "alice");
  EXPECT_FALSE(ModemMessageIdGet("Modem1", "", 0x11, "+447799999999", id, account));
  EXPECT_FALSE(ModemMessageIdGet("Modem2", "", 0x11, "+447712345678", id, account));
  CloseTobrinMessageIdStores();
}
