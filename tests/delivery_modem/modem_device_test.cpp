// Modem devices against the fake modem (tests/peers/fake_modem.py) on a
// pseudo-terminal and over TCP: opening, exclusive use, reads with
// unsolicited messages, the IP-modem login and the recovery steps; the
// modem kind's release to another user and its long error recovery.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "core/connection_section.h"
#include "core/debug_log.h"
#include "gateway/delivery/inbound_hooks.h"
#include "gateway/delivery/modem/modem_kind.h"
#include "gateway/delivery/modem/modem_open.h"
#include "gateway/delivery/modem/modem_recovery.h"
#include "gateway/delivery/modem/modem_session.h"
#include "gateway/delivery/modem/modem_urc.h"
#include "platform/base/eventlog.h"
#include "platform/base/sysclock.h"
#include "platform/gastrov/bind.h"
#include "tests/common/gateway_home.h"
#include "tests/common/net_util.h"

using namespace gw;

namespace {

const std::string kFake = std::string(VANTREL_SOURCE_DIR) + "/tests/peers/fake_modem.py";
// The leading 00 says that no SMSC address follows, so the 24 octets (48 hex digits) are this one
// and the 23 that the +CMT header announces.
const std::string kPdu23 = "00040B914477000910F200002121411122330004E8329B0D";

// The count takes in "." and ".." and the descriptor that opendir itself holds, so a single result
// means little. Only the difference between two calls shows whether a descriptor was left open.
int OpenDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

// Fixture for tests that talk to the fake modem process. A test calls StartFake first, then
// scripts and questions the fake through Control while the gateway code under test uses the pty or
// TCP port. Tests that need no modem skip StartFake, and control_ then stays at -1.
class ModemDeviceTest : public GatewayHomeTest {
 protected:
  ModemDeviceTest() : GatewayHomeTest("modem") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(GatewayHomeTest::SetUp());
    RestartDebugLog(true);
    // The time scale outlives a test, so it is put back to 100 here and again in TearDown.
    // Otherwise the short waits of one test would carry over to the next.
    SetModemTimeScalePercent(100);
    link_.connectionName = "Modem1";
    link_.acknowledge = 1;
    // Empties the list of received PDUs, because tests count what it holds and leftovers of an
    // earlier test would be counted too.
    TakeReceivedPDUs();
    // Reports a message as stored without keeping it. A stored message is one the gateway
    // acknowledges, which the AT+CNMA check in the split message test depends on.
    ProcessInboundSMSHook = [](const char*, std::string&, std::string&, const char*, const char*, int, int, uint32_t,
                               int, const char*, std::span<char>, const char*, const char*) {
      return InboundStatus::kStored;
    };
  }
  void TearDown() override {
    ProcessInboundSMSHook = nullptr;
    SetModemTimeScalePercent(100);
    StopDebugLog();
    if (control_ >= 0) close(control_);
    GatewayHomeTest::TearDown();
  }

  // Starts the fake with the extra arguments; on a pty unless tcp is set.
  void StartFake(std::vector<std::string> extra, bool tcp = false) {
    std::vector<std::string> args = {"/usr/bin/python3", kFake, "--control-port-file", home_ + "ctl", "--log",
                                     home_ + "fake.log", "--lifetime", "300"};
    if (tcp) {
      // Port 0 lets the system choose a free port. The fake writes the chosen one to the port
      // file, where the IP modem test reads it.
      args.insert(args.end(), {"--tcp", "0", "--port-file", home_ + "port"});
    } else {
      args.insert(args.end(), {"--link", home_ + "modem"});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(fake_.Start(args));
    // The files appear only once the fake is listening, so connecting or opening earlier would
    // race with its start. In TCP mode the modem's own port file must be there as well, since the
    // test reads it right after this returns.
    ASSERT_TRUE(WaitUntil([&] { return Exists(home_ + "ctl") && (!tcp || Exists(home_ + "port")); }, 20000))
        << fake_.WaitFor("never", 100);
    control_ = ConnectLoopback(std::stoi(ReadText(home_ + "ctl")));
    ASSERT_GE(control_, 0);
  }

  // Sends one command and blocks until its one-line reply is complete. Reading byte by byte stops
  // exactly at the newline, so nothing of a later reply is swallowed. If the fake closes the
  // connection, whatever came so far is returned.
  std::string Control(const std::string& line) {
    std::string out = line + "\n";
    EXPECT_EQ(write(control_, out.data(), out.size()), static_cast<ssize_t>(out.size()));
    std::string reply;
    char c;
    while (read(control_, &c, 1) == 1 && c != '\n') reply += c;
    return reply;
  }

  // Reads the whole log again at each call, so a search also finds lines from earlier steps of the
  // test. Checks that a line is absent, or counted once, therefore cover everything logged up to
  // that moment.
  std::string DebugLog() { return ReadText(home_ + "LOGS/SMSDEBUG.LOG"); }

  ModemLink link_;
  Background fake_;
  int control_ = -1;
};

}  // namespace

// Checks that the speed is found and logged once, that the open device is exclusive, and that an
// open modem which goes quiet fails its test.
TEST_F(ModemDeviceTest, OpensAtTheModemsSpeedAndOnlyOnce) {
  ASSERT_NO_FATAL_FAILURE(StartFake({"--speed", "9600"}));
  SetModemTimeScalePercent(10);
  std::string path = home_ + "modem";
  OpenDeviceResult opened = OpenDevice(path.c_str(), link_);
  ASSERT_TRUE(opened.device.isOpen()) << opened.failure;
  EXPECT_NE(DebugLog().find("Initialised modem at 9600 bps"), std::string::npos);
  EXPECT_EQ(CountOf(DebugLog(), "Initialised modem"), 1u);

  // A second opener is refused while the first holds the device.
  OpenDeviceResult second = OpenDevice(path.c_str(), link_);
  EXPECT_FALSE(second.device.isOpen());
  EXPECT_NE(second.failure.find("this device is already open by another application"), std::string::npos)
      << second.failure;

  SetModemTimeouts("Modem1", opened.device);
  EXPECT_TRUE(ModemTest(opened.device, link_, nullptr, true));
  // A pseudo-terminal has no DTR: a failing test notes it once and goes on.
  Control("mute on");
  EXPECT_FALSE(ModemTest(opened.device, link_, nullptr, false));
  EXPECT_FALSE(ModemTest(opened.device, link_, nullptr, false));
  EXPECT_EQ(CountOf(DebugLog(), "cannot be changed"), 1u);
}

// The PDU is cut after 21 of its 48 hex digits, in the middle of an octet, so the reader can
// neither decode the first piece nor take it for part of the answer. It has to wait for the
// remaining 27 digits, hand the message over and still return the complete +CPMS answer.
TEST_F(ModemDeviceTest, ReadCompletesAroundASplitMessage) {
  ASSERT_NO_FATAL_FAILURE(StartFake({}));
  // The +CMT PDU comes in two pieces before the answer's OK.
  Control("on AT+CPMS? +CMT: ,23\\r\\n" + kPdu23.substr(0, 21) + "||" + kPdu23.substr(21) +
          "\\r\\n\\r\\n+CPMS: \"SM\",0,30\\r\\n\\r\\nOK");
  std::string path = home_ + "modem";
  TtyOpenResult opened = OpenTtyDevice(path);
  ASSERT_TRUE(opened.device.isOpen());
  // OpenTtyDevice is used here instead of OpenDevice, so the test turns the echo off itself. An
  // echoed command would otherwise stand in the answer.
  ASSERT_TRUE(ModemCommandOK(opened.device, "ATE0\r", 5, link_, nullptr));
  ASSERT_TRUE(SendModemCommand(opened.device, "AT+CPMS?\r"));
  char buffer[1024];
  // Naming "+CPMS:" as the expected text means that an OK counts as the end only after that text
  // has been seen.
  size_t n = ReceiveModemCommand(opened.device, buffer, sizeof buffer, false, nullptr, "+CPMS:", 10, link_, false,
                                 nullptr);
  std::string answer(buffer, n);
  EXPECT_NE(answer.find("+CPMS: \"SM\",0,30"), std::string::npos) << answer;
  EXPECT_TRUE(IsOKResponse(buffer));
  EXPECT_EQ(answer.find("+CMT"), std::string::npos) << answer;
  auto pdus = TakeReceivedPDUs();
  ASSERT_EQ(pdus.size(), 1u);
  EXPECT_EQ(pdus[0], kPdu23);
  // The acknowledgement goes out because link_.acknowledge is set and the hook returned kStored.
  // It reaches the fake's command list a little later than the read returns, hence the polling.
  EXPECT_TRUE(WaitUntil([&] { return Control("commands").find("AT+CNMA") != std::string::npos; }, 5000));
}

// The read is given 2 seconds and no final answer. If a notification restarted that limit, a
// steady flow of them would hold the sender in this read.
TEST_F(ModemDeviceTest, NotificationsNeverKeepAReadAlive) {
  ASSERT_NO_FATAL_FAILURE(StartFake({}));
  Control("hang AT+CMGL=4 0.5");
  TtyOpenResult opened = OpenTtyDevice(home_ + "modem");
  ASSERT_TRUE(opened.device.isOpen());
  ASSERT_TRUE(SendModemCommand(opened.device, "AT+CMGL=4\r"));
  char buffer[4096];
  int newMessage = 0;
  auto start = std::chrono::steady_clock::now();
  ReceiveModemCommand(opened.device, buffer, sizeof buffer, false, nullptr, nullptr, 2, link_, false, &newMessage);
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  // The cast drops fractions, so anything below 8 seconds passes. The 5 extra seconds leave room
  // for a slow machine.
  EXPECT_LE(seconds, 2 + 5);
  EXPECT_EQ(newMessage, 1);
}

// A name of the form "IPModem - host:port" makes OpenDevice connect over TCP instead of opening a
// device path. The user name and password come from the connection's own section, so that must be
// written before the open.
TEST_F(ModemDeviceTest, IPModemWithTelnetLogin) {
  ASSERT_NO_FATAL_FAILURE(StartFake({"--login", "gwuser:Sesame-77"}, true));
  std::string name = "IPModem - 127.0.0.1:" + ReadText(home_ + "port");
  Ini("[" + GetSMSCSectionName(name.c_str()) + "]\nUsername=gwuser\nPassword=Sesame-77\n");
  SetModemTimeScalePercent(20);
  link_.connectionName = name.c_str();
  OpenDeviceResult opened = OpenDevice(name.c_str(), link_);
  ASSERT_TRUE(opened.device.isOpen()) << opened.failure << DebugLog();
  EXPECT_TRUE(opened.device.isSocket());
  std::string log = DebugLog();
  for (const char* line : {"Telnet OUT:  DO Supress Go Ahead", "Telnet OUT:  WILL Supress Go Ahead",
                           "Telnet IN:  DO Echo", "Telnet OUT:  WONT Echo",
                           "IP modem, got OK.  Trying another command"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  // The password was sent during the login, yet the debug log must not show it.
  EXPECT_EQ(log.find("Sesame-77"), std::string::npos);
  // The fake returns the telnet bytes it received as hex: fffd03 is DO and fffb03 WILL for option
  // 3, suppress go ahead, and fffc01 is WONT for option 1, echo. This confirms on the wire what
  // the log lines claim.
  std::string telnet = Control("telnet");
  for (const char* bytes : {"fffd03", "fffb03", "fffc01"}) EXPECT_NE(telnet.find(bytes), std::string::npos) << telnet;
  EXPECT_TRUE(ModemCommandOK(opened.device, "AT+CSQ\r", 5, link_, nullptr));
}

// With speed 0 the fake answers at no speed, so the open runs through its whole recovery and has
// to end with an error and no descriptor left behind.
TEST_F(ModemDeviceTest, SilentModemGetsOneHammerPass) {
  ASSERT_NO_FATAL_FAILURE(StartFake({"--speed", "0"}));
  SetModemTimeScalePercent(3);
  // The log file's own descriptor would look like a leak if it were opened between the two counts.
  WriteDebugLog("test", "the log is open before the count");
  int before = OpenDescriptors();
  std::string path = home_ + "modem";
  OpenDeviceResult opened = OpenDevice(path.c_str(), link_);
  EXPECT_FALSE(opened.device.isOpen());
  // The spelling is the program's own and has to match letter for letter.
  EXPECT_EQ(opened.failure, "Could not negotate modem speed");
  EXPECT_EQ(OpenDescriptors(), before);
  std::string log = DebugLog();
  EXPECT_EQ(CountOf(log, "HammerNonResponsiveModem:  Begin"), 1u);
  EXPECT_EQ(CountOf(log, "Hard reset technique #1"), 1u);
  EXPECT_EQ(CountOf(log, "HammerNonResponsiveModem:  FAILED"), 1u);
  // Two tries a speed: the open's six, then the pass's eight before and
  // after the hard reset; a failed pass ends the open.
  EXPECT_EQ(CountOf(Control("commands"), "\"ATE0V1\""), 2u * (6 + 2 * 8));
}

// "COM3:" is no path on this system, so the open looks for DevicePath in the section of
// link_.connectionName, here Modem1. Without the key it fails with advice on what to set. With it
// the configured path is tried, and error 2 is the system's "no such file".
TEST_F(ModemDeviceTest, NamesWithoutADevicePath) {
  OpenDeviceResult opened = OpenDevice("COM3:", link_);
  EXPECT_FALSE(opened.device.isOpen());
  EXPECT_EQ(opened.failure,
            "Modem COM3: has no device: set DevicePath in section [Modem - Modem1] to its device path (for example "
            "/dev/ttyUSB0)");
  Ini("[Modem - Modem1]\nDevicePath=" + home_ + "missing\n");
  opened = OpenDevice("COM3:", link_);
  EXPECT_NE(opened.failure.find("Unable to open device " + home_ + "missing, error 2"), std::string::npos)
      << opened.failure;
}

// A pseudo-terminal has no USB device behind it, so the lookup gives an empty string and the power
// cycle is refused with a log line. RestartLocalServer can be called in a test because it leaves
// the host running.
TEST_F(ModemDeviceTest, USBCycleOfAPseudoTerminal) {
  ASSERT_NO_FATAL_FAILURE(StartFake({}));
  EXPECT_EQ(FindUSBDeviceOfTty(home_ + "modem"), "");
  EXPECT_FALSE(SetUSBModemEnabled(home_ + "modem", false));
  EXPECT_NE(DebugLog().find("is not a USB device, nothing to do"), std::string::npos);
  EXPECT_EQ(RestartLocalServer(), 1);
  EXPECT_NE(DebugLog().find("The host is not rebooted"), std::string::npos);
}

namespace {

// A sender thread's state for the modem kind of a connection.
struct ModemKindState {
  std::unique_ptr<SenderState> state = std::make_unique<SenderState>();
  explicit ModemKindState(const std::string& name) {
    snprintf(state->connectionName, sizeof state->connectionName, "%s", name.c_str());
    state->connectionIndex = 1;
    state->slotIndex = 1;
    // The kind and the modem settings are taken from the configuration by name, so the tests write
    // the ini text before they construct this object.
    state->kind = &ChooseSenderKind(name.c_str());
    LoadModemSet(1, name.c_str(), state->modem);
  }
};

// MovedClock returns this value once it is installed as the wall clock, so a test skips minutes by
// adding to it.
int64_t g_wallMs = 0;
int64_t MovedClock() { return g_wallMs; }

}  // namespace

// Plays both sides of a handover: this thread acts as the sender by calling ModemCheckLink itself,
// and a second thread asks for the same modem. The sender must keep the modem while messages are
// arriving and give it up after 30 quiet seconds.
TEST_F(ModemDeviceTest, ModemKindGivesTheModemToAWaitingUserOnlyWhenReceivingIsQuiet) {
  ASSERT_NO_FATAL_FAILURE(StartFake({}));
  SetModemTimeScalePercent(5);
  std::string path = home_ + "modem";
  Ini("[KORVEL]\n[Modem - " + path + "]\nMMSModeSwitchTimeout=30\nReceiveSMS=Yes\n");
  ModemKindState k(path);
  ASSERT_EQ(k.state->kind->kind, ConnectionKind::Modem);
  ASSERT_TRUE(ModemSetUp(*k.state));
  // The functions reached through Gastrov can be called only after the library has loaded.
  ASSERT_NE(LoadGastrovDLL(), nullptr);
  std::string error;
  ASSERT_TRUE(ModemConnect(*k.state, error)) << error;
  EXPECT_NE(DebugLog().find("Modem initialization complete:  " + path), std::string::npos);

  // A message arrives; then inbound MMS asks for the modem.
  auto& session = static_cast<ModemSession&>(*k.state->link);
  Control("cmt " + kPdu23);
  ASSERT_TRUE(WaitUntil([&] {
    ModemCheckLink(*k.state);
    return session.lastReceived != 0;
  }, 20000));
  std::atomic<int> stop{0};
  std::atomic<void*> other{nullptr};
  // ModemAllocate blocks while the sender holds the modem, so it needs a thread of its own. The
  // join has to follow ModemDisconnect, which is what lets the call succeed.
  std::thread waiter([&] { other = Gastrov.ModemAllocate(path.c_str(), 60, &stop); });
  // The next check proves something only when the request is already visible to the sender.
  ASSERT_TRUE(WaitUntil([&] { return Gastrov.ModemRequested(session.allocation) != 0; }, 20000));
  EXPECT_TRUE(ModemCheckLink(*k.state)) << "a message just came: the sender keeps the modem";
  EXPECT_NE(DebugLog().find("Waiting for SMS receive activity to slow down"), std::string::npos);
  EXPECT_EQ(DebugLog().find("Releasing modem for other activities"), std::string::npos);
  EXPECT_EQ(other.load(), nullptr);

  // No message for longer than MMSModeSwitchTimeout: given up and closed.
  session.lastReceived -= 31;
  // False tells the sender to leave the link. The modem is not free for the waiter until
  // ModemDisconnect has run.
  EXPECT_FALSE(ModemCheckLink(*k.state));
  EXPECT_NE(DebugLog().find("Releasing modem for other activities"), std::string::npos);
  ModemDisconnect(*k.state);
  waiter.join();
  ASSERT_NE(other.load(), nullptr);
  EXPECT_NE(DebugLog().find("After ModemRelease - " + path), std::string::npos);
  Gastrov.ModemRelease(other.load());
  // The sender takes it back at its next round.
  ASSERT_TRUE(ModemConnect(*k.state, error)) << error;
  ModemDisconnect(*k.state);
  ModemTearDown(*k.state);
}

// The device path does not exist, so every connect here fails. The moved clock makes the attempts
// fall at 0, 300 and 601 seconds after the first failure, and only the last lies beyond the 600
// second limit.
TEST_F(ModemDeviceTest, ModemKindRestartsTheGatewayAfterTenMinutesOfFailures) {
  SetModemTimeScalePercent(1);
  std::string path = home_ + "gone/modem";
  Ini("[KORVEL]\n[Modem - " + path + "]\nRebootOnModemError=Yes\nResetUSBDevices=No\n");
  ModemKindState k(path);
  ASSERT_TRUE(ModemSetUp(*k.state));
  g_wallMs = WallClockMs();
  ClockSetWallOverride(MovedClock);
  std::string error;
  EXPECT_FALSE(ModemConnect(*k.state, error));
  EXPECT_EQ(error, kModemOpenFailedText);
  // The test keeps the failure count itself, in place of the sender loop that would call
  // ModemConnect again.
  k.state->failureCount = 1;
  g_wallMs += 300 * 1000;
  EXPECT_FALSE(ModemConnect(*k.state, error));
  EXPECT_EQ(error, kModemOpenFailedText);
  EXPECT_EQ(ShutdownFlag.load(), 0);

  g_wallMs += 301 * 1000;
  EXPECT_FALSE(ModemConnect(*k.state, error));
  EXPECT_EQ(ShutdownFlag.load(), 1) << "the gateway stops for its supervisor to start it again";
  // The flag is global, and left set it would tell later tests that the gateway is stopping.
  ShutdownFlag = 0;
  std::vector<EventEntry> events = ReadEvents();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].text, "Gateway restart initiated to recover modem " + path);
  EXPECT_EQ(events[0].type, kEventError);
  EXPECT_NE(events[1].text.find("Error initializing SMSC Interface"), std::string::npos);
  EXPECT_NE(DebugLog().find("The host is not rebooted"), std::string::npos);
  ModemTearDown(*k.state);
}

// Three connects in a row against one fake whose answers are changed in between. The fake's
// command list keeps growing, so the counts below are totals since its start and not per connect.
TEST_F(ModemDeviceTest, ModemKindInitialisationFollowsWhatTheModemSays) {
  ASSERT_NO_FATAL_FAILURE(StartFake({}));
  SetModemTimeScalePercent(5);
  std::string path = home_ + "modem";
  std::string section = "[KORVEL]\n[Modem - " + path + "]\n";
  auto connect = [&](const std::string& keys) {
    Ini(section + keys);
    auto k = std::make_unique<ModemKindState>(path);
    EXPECT_TRUE(ModemSetUp(*k->state));
    std::string error;
    EXPECT_TRUE(ModemConnect(*k->state, error)) << error;
    return k;
  };
  // The opening quote ties the match to the start of a logged command. Quotes inside a command are
  // logged with a backslash, hence the triple escapes in the search texts.
  auto sent = [&](const std::string& command) { return CountOf(Control("commands"), "\"" + command); };

  // A SIM that is ready gets no PIN; without ReceiveSMS no reception is set
  // up and nothing is released at close; the own number comes from
  // AT+CNUM with "+" put in front.
  auto k = connect("PIN=1234\n");
  auto* s = static_cast<ModemSession*>(k->state->link.get());
  EXPECT_EQ(sent("AT+CPIN="), 0u);
  EXPECT_EQ(sent("AT+CNMI=2"), 0u);
  // With the quote after the equals sign only commands that choose a storage are counted, and the
  // query AT+CPMS=? is left out.
  EXPECT_EQ(sent("AT+CPMS=\\\""), 0u);
  EXPECT_TRUE(s->cnmiRelease.empty());
  EXPECT_EQ(s->ownNumber, "+447700900999");
  EXPECT_FALSE(s->textMode);
  EXPECT_FALSE(s->extraCR);
  ModemDisconnect(*k->state);
  EXPECT_EQ(sent("AT+CNMI=2,0"), 0u);

  // A Nokia gets the extra CR and the delay; a modem offering only ME
  // receives into ME.
  Control("on ATI0 Nokia 6310i\\r\\n\\r\\nOK");
  Control("on AT+CPMS=? +CPMS: (\"ME\"),(\"ME\"),(\"ME\")\\r\\n\\r\\nOK");
  // The assignment destroys the former state, so s must be fetched again before its next use. The
  // old link also has to be disconnected beforehand, because connect opens the same device while
  // the old object still exists.
  k = connect("ReceiveSMS=Yes\n");
  s = static_cast<ModemSession*>(k->state->link.get());
  EXPECT_TRUE(s->extraCR);
  EXPECT_EQ(s->delayAfterSend, 7500u);
  EXPECT_EQ(s->storage, "ME");
  EXPECT_EQ(sent("AT+CPMS=\\\"ME\\\",\\\"ME\\\",\\\"ME\\\""), 1u);
  ModemDisconnect(*k->state);
  EXPECT_EQ(sent("AT+CNMI=2,0"), 2u) << "set up, and released at close";

  // Neither PDU nor text mode is accepted, but AT+CMGS waits for a text:
  // text mode after ESC, CR and AT.
  Control("on AT+CMGF=0 ERROR");
  Control("on AT+CMGF=1 ERROR");
  Control("on AT+CMGS=\"123456789\" \\r\\n");
  k = connect("DelayAfterSend=100\n");
  s = static_cast<ModemSession*>(k->state->link.get());
  EXPECT_TRUE(s->textMode);
  EXPECT_EQ(s->delayAfterSend, 100u) << "a configured delay stays";
  std::string commands = Control("commands");
  size_t probe = commands.find("AT+CMGS=\\\"123456789\\\"");
  ASSERT_NE(probe, std::string::npos);
  // The search starts at the probe, because a plain AT sent earlier would prove nothing about
  // leaving the text prompt.
  EXPECT_NE(commands.find("\"AT\"", probe), std::string::npos);
  // A total of 1 also shows that the two earlier connects, both in PDU mode, did not ask for the
  // character set.
  EXPECT_EQ(sent("AT+CSCS?"), 1u) << "text mode asks for the character set";
  ModemDisconnect(*k->state);
}
