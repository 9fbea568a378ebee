// The modem answer parsers: ends of unsolicited messages, their removal,
// final lines, telnet commands and masking.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gateway/delivery/inbound_hooks.h"
#include "gateway/delivery/modem/modem_io.h"
#include "gateway/delivery/modem/modem_telnet.h"
#include "gateway/delivery/modem/modem_urc.h"

using namespace gw;

namespace {

// A real SMS-DELIVER with a 7-octet SMSC address: 30 TPDU octets.
const std::string kPdu30 = "07911326040000F0040B911346610089F60000208062917314080CC8F71D14969741F977FD07";
// No SMSC address (00), 23 TPDU octets.
const std::string kPdu23 = "00040B914477000910F200002121411122330004E8329B0D";

// One input and where the message in it should end. The length counts from the start of the text,
// and it is what a caller would cut out.
struct EndCase {
  const char* name;
  std::string text;
  UrcEnd::Status status;
  size_t length;  // checked when complete or malformed
};

}  // namespace

namespace {

InboundStatus g_storeResult = InboundStatus::kStored;
std::vector<std::string> g_stored;

uint32_t g_lastFlags = 0;

// Stands in for the inbound hook. It notes who sent what to whom as one string and returns the
// result the test has chosen, so storing can be made to fail.
InboundStatus RecordInbound(const char* connection, std::string& sender, std::string& recipient, const char*,
                            const char* text, int, int, uint32_t flags, int, const char*, std::span<char>, const char*,
                            const char*) {
  g_lastFlags = flags;
  g_stored.push_back(std::string(connection) + "|" + sender + "|" + recipient + "|" + text);
  return g_storeResult;
}

}  // namespace

TEST(FindUnsolicitedMessageEnd, CasesFromTheWire) {
  // The header takes 11 characters, the PDU 76 and its line end 2, so the message is 89 long and
  // the OK behind it stays outside.
  const std::string cmt30 = "+CMT: ,30\r\n" + kPdu30 + "\r\n";
  const EndCase cases[] = {
      // Pairs are counted from the start of the PDU line: 1 + 7 + 30.
      {"pdu complete", cmt30 + "OK\r\n", UrcEnd::Complete, cmt30.size()},
      {"pdu with alpha", "+CMT: \"Bob\",23\r\n" + kPdu23 + "\r\n", UrcEnd::Complete, 16 + kPdu23.size() + 2},
      {"pdu half", "+CMT: ,30\r\n" + kPdu30.substr(0, 40), UrcEnd::Incomplete, 0},
      {"header only", "+CMT: ,30", UrcEnd::Incomplete, 0},
      {"header line end only", "+CMT: ,30\r\n", UrcEnd::Incomplete, 0},
      {"length over 255", "+CMT: ,300\r\n00AA\r\n", UrcEnd::Malformed, 12},
      {"pdu line not hex", "+CMT: ,5\r\nhello there\r\n", UrcEnd::Malformed, 10},
      {"pdu shorter than told", "+CMT: ,30\r\n0791AB\r\nOK\r\n", UrcEnd::Malformed, 11},
      {"zero length", "+CMT: ,0\r\n00AB\r\n", UrcEnd::Complete, 16},
      {"text form", "+CMT: \"+447700900123\",,\"26/12/14,10:00:00+00\"\r\nhello\r\n", UrcEnd::Complete, 54},
      {"text form body pending", "+CMT: \"+44\",,\"26/12/14,10:00:00+00\"\r\nhel", UrcEnd::Incomplete, 0},
      {"cds pdu", "+CDS: 25\r\n0006A80B914477\r\nOK", UrcEnd::Complete, 26},
      {"cds text", "+CDS: 6,46,\"+447700900123\",145,\"26/12/14\"\r\nOK", UrcEnd::Complete, 43},
      {"cds junk", "+CDS: x\r\n", UrcEnd::Malformed, 9},
  };
  // For most malformed +CMT cases the length covers the header line alone, so the lines after it
  // remain in the answer. A +CDS PDU is treated more loosely: the sample has 7 octets where 25 are
  // announced and still counts as complete at its line end, 10 + 14 + 2 = 26.
  for (const EndCase& c : cases) {
    UrcEnd end = FindUnsolicitedMessageEnd(c.text.data(), c.text.size());
    EXPECT_EQ(end.status, c.status) << c.name;
    if (c.status != UrcEnd::Incomplete) {
      EXPECT_EQ(end.length, c.length) << c.name;
    }
  }
}

// Follows one buffer through the filter: a complete message is handed to the hook and cut out, a
// half one stops the filter, and a header with an impossible length is removed by itself.
TEST(FilterCMTandCDS, TakesMessagesOutAndKeepsTheAnswer) {
  std::string text = "\r\n+CPMS: \"SM\",1,30\r\n+CMT: ,23\r\n" + kPdu23 + "\r\n\r\nOK\r\n";
  std::vector<char> buffer(text.begin(), text.end());
  // The terminator is not part of len. The filter must keep both in step when it closes the gap,
  // which the strlen check below confirms.
  buffer.push_back('\0');
  size_t len = text.size();
  int ackPending = 0;
  ModemLink link;
  link.connectionName = "Modem1";
  link.ownNumber = "+447700900999";
  link.acknowledge = 1;
  TakeReceivedPDUs();
  ProcessInboundSMSHook = RecordInbound;
  g_storeResult = InboundStatus::kStored;
  g_stored.clear();
  EXPECT_TRUE(FilterCMTandCDS(nullptr, buffer.data(), len, &ackPending, link));
  ProcessInboundSMSHook = nullptr;
  ASSERT_EQ(g_stored.size(), 1u);
  // Address digits are stored in swapped pairs, so 44 77 00 09 10 F2 reads 44770090012 with F as
  // filler. The last four octets unpack to the 7-bit text "hell". The recipient is the link's own
  // number, as the PDU does not name one.
  EXPECT_EQ(g_stored[0], "Modem1|+44770090012|+447700900999|hell");
  EXPECT_EQ(std::string(buffer.data(), len), "\r\n+CPMS: \"SM\",1,30\r\n\r\nOK\r\n");
  EXPECT_EQ(strlen(buffer.data()), len);
  // The filter only reports that an acknowledgement is due. No device is passed in, so nothing
  // could be sent here.
  EXPECT_EQ(ackPending, 1);
  auto pdus = TakeReceivedPDUs();
  ASSERT_EQ(pdus.size(), 1u);
  EXPECT_EQ(pdus[0], kPdu23);

  // Half a message: nothing is removed and the caller is told to wait.
  std::string half = "OK\r\n+CMT: ,23\r\n" + kPdu23.substr(0, 20);
  std::vector<char> b2(half.begin(), half.end());
  b2.push_back('\0');
  size_t len2 = half.size();
  EXPECT_FALSE(FilterCMTandCDS(nullptr, b2.data(), len2, nullptr, link));
  EXPECT_EQ(len2, half.size());

  // A lying length is dropped, not waited for.
  std::string lying = "+CMT: ,999\r\n00\r\nOK\r\n";
  std::vector<char> b3(lying.begin(), lying.end());
  b3.push_back('\0');
  size_t len3 = lying.size();
  EXPECT_TRUE(FilterCMTandCDS(nullptr, b3.data(), len3, nullptr, link));
  EXPECT_EQ(std::string(b3.data(), len3), "00\r\nOK\r\n");
  EXPECT_TRUE(TakeReceivedPDUs().empty());
}


// Runs the same text mode message with a hook that stores it and one that does not. The message
// leaves the answer in both cases, but it is acknowledged only when it was stored, so the network
// is not told that a lost message arrived.
TEST(FilterCMTandCDS, TextModeMessagesAreAcknowledgedOnceStored) {
  ProcessInboundSMSHook = RecordInbound;
  ModemLink link;
  link.connectionName = "Modem1";
  link.ownNumber = "+447700900999";
  link.acknowledge = 1;
  const std::string text = "\r\n+CMT: \"+447700900123\",,\"26/12/14,10:00:00+00\"\r\nOK to meet\r\n\r\nOK\r\n";
  for (InboundStatus result : {InboundStatus::kStored, InboundStatus::kNotWritten}) {
    g_storeResult = result;
    g_stored.clear();
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    size_t len = text.size();
    int ackPending = 0;
    EXPECT_TRUE(FilterCMTandCDS(nullptr, buffer.data(), len, &ackPending, link));
    EXPECT_EQ(std::string(buffer.data(), len), "\r\n\r\nOK\r\n");
    ASSERT_EQ(g_stored.size(), 1u);
    EXPECT_EQ(g_stored[0], "Modem1|+447700900123|+447700900999|OK to meet");
    EXPECT_EQ(ackPending, result == InboundStatus::kStored ? 1 : 0);
  }
  ProcessInboundSMSHook = nullptr;
}

// The last octet of a report decides what becomes of it. 00 gives a delivered receipt and 40 a
// rejected one whose error is the octet's hex digits, "040". 21 is not final, so nothing is
// stored, yet the report is still taken out of the answer.
TEST(FilterCMTandCDS, StatusReportsBecomeReceipts) {
  ProcessInboundSMSHook = RecordInbound;
  g_storeResult = InboundStatus::kStored;
  ModemLink link;
  link.connectionName = "Modem1";
  link.ownNumber = "+447700900999";
  // Time stamps also have their digits swapped: 21 21 41 11 22 reads 12-12-14 11:22, the
  // 1212141122 of the receipt. With the status octet appended the PDU has 26 octets, the empty
  // SMSC and the announced 25.
  const std::string report = "00062A0C91447700091032" "21214111223300" "21214111224400";
  struct Case {
    const char* status;
    size_t stored;
    uint32_t flags;
    const char* text;
  } cases[] = {
      {"00", 1, 0x0C, "id:unknown sub:001 dlvrd:001 submit date:1212141122 done date:1212141122 stat:DELIVRD err:000"},
      {"21", 0, 0, ""},
      {"40", 1, 0x24, "id:unknown sub:001 dlvrd:000 submit date:1212141122 done date:1212141122 stat:REJECTD err:040"},
  };
  for (const Case& c : cases) {
    g_stored.clear();
    std::string pdu = report + c.status;
    std::string text = "+CDS: 25\r\n" + pdu + "\r\n";
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    size_t len = text.size();
    EXPECT_TRUE(FilterCMTandCDS(nullptr, buffer.data(), len, nullptr, link));
    EXPECT_EQ(len, 0u);
    ASSERT_EQ(g_stored.size(), c.stored) << c.status;
    // The flags keep their value from the previous case when nothing is stored, so they are
    // compared only after a call of the hook.
    if (c.stored) {
      EXPECT_EQ(g_stored[0], std::string("Modem1|+447700900123|+447700900999|") + c.text);
      EXPECT_EQ(g_lastFlags, c.flags);
    }
  }
  ProcessInboundSMSHook = nullptr;
}

// A final word counts only as a line of its own with its line end received, or text inside a
// message could end a read early. When an expected text is given, an OK before it is ignored. The
// prompt is looked for only on request, and a ">" within a line is not one.
TEST(FindFinalLine, WholeLinesOnly) {
  struct Case {
    const char* text;
    const char* expected;
    bool prompt;
    FinalLine want;
  } cases[] = {
      {"\r\nOK\r\n", nullptr, false, FinalLine::OK},
      {"\r\nOK", nullptr, false, FinalLine::None},
      {"\r\nERROR\r\n", nullptr, false, FinalLine::Error},
      {"\r\nERROR", nullptr, false, FinalLine::None},
      {"\r\n+CMS ERROR: 512\r\n", nullptr, false, FinalLine::Error},
      // A listed message whose text is "OK", then one saying "no ERROR here".
      {"\r\n+CMGL: 1,\"REC UNREAD\",\"+44\",,\"x\"\r\nOK then\r\n+CMGL: 2,\"REC READ\",\"+44\"\r\nno ERROR here\r\n",
       nullptr, false, FinalLine::None},
      {"\r\n+CMGL: 1,\"REC UNREAD\",\"+44\"\r\nOK\r\n", "+CMGL:", false, FinalLine::OK},
      {"\r\n+CPMS: 1\r\nOK\r\n", "+CSCA:", false, FinalLine::None},
      {"\r\n> ", nullptr, true, FinalLine::Prompt},
      {"\r\nsome > text\r\n", nullptr, true, FinalLine::None},
  };
  for (const Case& c : cases) EXPECT_EQ(FindFinalLine(c.text, c.expected, c.prompt), c.want) << c.text;
  EXPECT_TRUE(IsOKResponse("ATE0V1\r\r\nOK\r\n"));
  // The line ends in the letters OK but is another word.
  EXPECT_FALSE(IsOKResponse("\r\nBOOK\r\n"));
}

TEST(ConsumeTelnetCommands, AnswersAndPartialCommands) {
  // Remembers across calls whether the opening offers were sent. The function sets it on its first
  // reply.
  bool sent = false;
  const unsigned char doEcho[] = {0xFF, 0xFD, 0x01, 'U', 's', 'e', 'r'};
  TelnetConsumed t = ConsumeTelnetCommands(doEcho, sizeof doEcho, sent);
  // Only the three command bytes are taken, and "User" stays for the prompt search.
  EXPECT_EQ(t.consumed, 3u);
  EXPECT_FALSE(t.partial);
  // Six bytes of opening offers for suppress go ahead come first, then the three that refuse the
  // echo the peer asked for.
  EXPECT_EQ(t.reply, std::string("\xFF\xFD\x03\xFF\xFB\x03\xFF\xFC\x01", 9));
  ASSERT_EQ(t.logLines.size(), 4u);
  EXPECT_EQ(t.logLines[0], "Telnet OUT:  DO Supress Go Ahead");
  EXPECT_EQ(t.logLines[1], "Telnet OUT:  WILL Supress Go Ahead");
  EXPECT_EQ(t.logLines[2], "Telnet IN:  DO Echo");
  EXPECT_EQ(t.logLines[3], "Telnet OUT:  WONT Echo");
  // The one-time reply is not repeated within the same wait.
  const unsigned char doSga[] = {0xFF, 0xFD, 0x03};
  t = ConsumeTelnetCommands(doSga, sizeof doSga, sent);
  EXPECT_EQ(t.reply, std::string("\xFF\xFB\x03", 3));

  struct Case {
    std::string bytes;
    size_t consumed;
    bool partial;
  } cases[] = {
      {std::string("\xFF", 1), 0, true},
      {std::string("\xFF\xFB", 2), 0, true},
      {std::string("\xFF\xFA\x18\x01", 4), 0, true},           // SB without SE yet
      {std::string("\xFF\xFA\x18\x01\xFF\xF0OK", 8), 6, false},  // SB ... SE
      {std::string("\xFF\xF1\xFF\xF9x", 5), 4, false},          // NoOp, Go-Ahead
      {std::string("\xFF\xFF", 2), 0, false},                   // an escaped data byte
      {std::string("ab\xFF\xFD\x01", 5), 0, false},             // not at the start
  };
  // "Partial" asks the caller to keep the bytes and read more. An escaped FF, or text before a
  // command, also consumes nothing but is not partial, so the caller can go on with it as data.
  for (const Case& c : cases) {
    // A fresh flag for each case keeps the cases independent of their order.
    bool once = false;
    t = ConsumeTelnetCommands(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), once);
    EXPECT_EQ(t.consumed, c.consumed) << c.bytes.size();
    EXPECT_EQ(t.partial, c.partial) << c.bytes.size();
  }
  EXPECT_EQ(TelnetOptionName(39), "Telnet Environment Option");
  EXPECT_EQ(TelnetOptionName(38), "Unknown Option 38 (0x26)");
  EXPECT_EQ(TelnetOptionName(200), "Unknown Option 200 (0xC8)");
}

// Two rules are at work. Whatever follows "AT+CPIN=" is masked in either letter case, up to but
// not including the carriage return, while the query AT+CPIN? carries no PIN and stays readable. A
// registered secret is masked wherever it appears.
TEST(MaskModemSecrets, PinsAndPasswords) {
  AddModemSecret("s3cret-pw");
  EXPECT_EQ(MaskModemSecrets("AT+CPIN=\"1234\"\r"), "AT+CPIN=****\r");
  EXPECT_EQ(MaskModemSecrets("at+cpin=1234"), "at+cpin=****");
  EXPECT_EQ(MaskModemSecrets("Password: s3cret-pw\r\n"), "Password: ****\r\n");
  EXPECT_EQ(MaskModemSecrets("AT+CPIN?\r"), "AT+CPIN?\r");
}
