// SMS-SUBMIT building and received PDU reading: address fields, validity,
// septet counts, references and hostile radio input.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "gateway/delivery/modem/modem_msgid.h"
#include "gateway/delivery/modem/sms_pdu.h"

using namespace gw;

TEST(SmsPdu, AddressFieldsAndValidity) {
  EXPECT_EQ(EncodeAddressField("+447700900123"), "0C91447700091032");
  EXPECT_EQ(EncodeAddressField("12345"), "05812143F5");
  EXPECT_EQ(EncodeAddressField(""), "00");
  struct Case {
    const char* text;
    int octet;  // -1: no validity
  } cases[] = {
      {"1h", 0x0C},  {"12h", 0x8F}, {"2d", 0xA8},  {"45d", 0xC4}, {"30m", 0x06}, {"24h", 0xA7},
      {"48h", 0xA8}, {"72h", 0xA9}, {"720m", 0x8F}, {"719m", 0x8F}, {"13h", 0x91}, {"1d", 0xA7},
      {"", -1},      {"0h", -1},    {"5x", -1},
  };
  for (const Case& c : cases) {
    uint8_t octet = 0;
    bool has = ValidityOctet(c.text, octet);
    EXPECT_EQ(has, c.octet >= 0) << c.text;
    if (has) {
      EXPECT_EQ(octet, c.octet) << c.text;
    }
  }
  EXPECT_TRUE(IsPhoneNumberDigits("+447700900123"));
  EXPECT_FALSE(IsPhoneNumberDigits("+"));
  EXPECT_FALSE(IsPhoneNumberDigits("Vodafone"));
}

TEST(SmsPdu, SubmitPdus) {
  SubmitRequest r;
  r.recipient = "+447700900123";
  r.body = "hello";
  r.textBody = true;
  r.flags = 0x02;
  r.validity = "1h";
  r.testZeroMR = true;
  SubmitPDU pdu;
  ASSERT_TRUE(BuildSMSSubmitPDU(r, pdu));
  EXPECT_EQ(pdu.hex, "00" "31" "00" "0C91447700091032" "00" "00" "0C" "05" "E8329BFD06");
  EXPECT_EQ(pdu.tpduLength, pdu.hex.size() / 2 - 1);

  // An SMSC of our own, UCS-2 text as UTF-16.
  r.smsc = "+447785016005";
  r.dcs = 8;
  r.body = "\xE2\x82\xAC!";
  r.validity = "";
  r.flags = 0;
  ASSERT_TRUE(BuildSMSSubmitPDU(r, pdu));
  EXPECT_EQ(pdu.hex, "0791447758100650" "01" "00" "0C91447700091032" "00" "08" "04" "20AC0021");
  EXPECT_EQ(pdu.tpduLength, pdu.hex.size() / 2 - 8);

  // Seven septets leave seven spare bits: they carry CR, and such a body
  // given as hex keeps seven septets; a real "@" at the end stays.
  r = SubmitRequest{};
  r.recipient = "12345";
  r.body = "1234567";
  r.textBody = true;
  r.testZeroMR = true;
  ASSERT_TRUE(BuildSMSSubmitPDU(r, pdu));
  std::string packed = pdu.hex.substr(pdu.hex.size() - 14);
  EXPECT_EQ(pdu.hex.substr(pdu.hex.size() - 16, 2), "07");
  r.textBody = false;
  r.body = packed.c_str();
  ASSERT_TRUE(BuildSMSSubmitPDU(r, pdu));
  EXPECT_EQ(pdu.hex.substr(pdu.hex.size() - 16, 2), "07");
  r.textBody = true;
  r.body = "1234567@";
  ASSERT_TRUE(BuildSMSSubmitPDU(r, pdu));
  std::string withAt = pdu.hex.substr(pdu.hex.size() - 14);
  EXPECT_EQ(withAt.substr(12), "00");
  r.textBody = false;
  r.body = withAt.c_str();
  ASSERT_TRUE(BuildSMSSubmitPDU(r, pdu));
  EXPECT_EQ(pdu.hex.substr(pdu.hex.size() - 16, 2), "08");

  r.body = "ABC";  // odd hex
  EXPECT_FALSE(BuildSMSSubmitPDU(r, pdu));
}

TEST(SmsPdu, ReferencesSkipZeroAndNeverRepeatWithinARound) {
  std::set<int> seen;
  for (int i = 0; i < 255; ++i) {
    uint8_t ref = NextMessageReference();
    EXPECT_NE(ref, 0);
    seen.insert(ref);
  }
  EXPECT_EQ(seen.size(), 255u);
}

TEST(SmsPdu, ReceivedDeliverAndReport) {
  ReceivedPDU d = ParseReceivedPDU("07911326040000F0040B911346610089F60000208062917314080CC8F71D14969741F977FD07",
                                   false, false);
  ASSERT_EQ(d.kind, ReceivedPDU::kDeliver);
  EXPECT_EQ(d.smsc, "+31624000000");
  EXPECT_EQ(d.sender, "+31641600986");
  EXPECT_EQ(d.text, "How are you?");
  EXPECT_FALSE(d.binary);

  // An alphanumeric sender "Info" (7-bit packed 49B7F90D, 7 semi-octets).
  d = ParseReceivedPDU("000407D049B7F90D000021214111223300" "02" "E834", false, false);
  ASSERT_EQ(d.kind, ReceivedPDU::kDeliver);
  EXPECT_EQ(d.sender, "Info");
  EXPECT_EQ(d.text, "hi");

  // A status report, with and without the SMSC field.
  const std::string report = "06" "2A" "0C91447700091032" "21214111223300" "21214111224400" "00";
  for (const std::string& pdu : {"00" + report, report}) {
    ReceivedPDU s = ParseReceivedPDU(pdu.c_str(), false, false);
    ASSERT_EQ(s.kind, ReceivedPDU::kStatusReport) << pdu;
    EXPECT_EQ(s.reference, 0x2A);
    EXPECT_EQ(s.recipient, "+447700900123");
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.submitted.year, 2012);
    EXPECT_EQ(s.discharged.second, 44);
  }
  EXPECT_EQ(std::string(StatusReportText(0x21)), "(Temp Error: Recipient Busy)");
  EXPECT_EQ(StatusReportClass(0x21), ReportClass::kTemporary);
  EXPECT_EQ(StatusReportClass(0x40), ReportClass::kFailed);
  EXPECT_EQ(std::string(StatusReportText(0xFF)), "(Error: Message not Delivered)");
}

TEST(SmsPdu, HostileRadioInputIsTruncatedNotOverread) {
  const char* cases[] = {
      "07911326040000",                                              // SMSC longer than the PDU
      "00040B91447700091032000021214111223300" "0A" "E8329BFD06",    // UDL past the PDU
      "00440B914477000910F2000421214111223300" "05" "0A0003010203",  // UDH longer than the user data
      "00041991447700091032447700091032447700000021214111223300" "00",  // 25 digits
      "000414D049B7",                                                 // alpha sender longer than the PDU
      "",
      "zz",
      "0006",  // a report cut after its first octet
  };
  for (const char* pdu : cases) EXPECT_EQ(ParseReceivedPDU(pdu, false, false).kind, ReceivedPDU::kTruncated) << pdu;
  // AlphaSenderAddressBug with length 0 would mean -2 semi-octets.
  EXPECT_EQ(ParseReceivedPDU("000400D0000021214111223300" "00", true, false).kind, ReceivedPDU::kTruncated);
}

TEST(ModemMessageId, KeysAndReferences) {
  EXPECT_EQ(ParseCMGSReference("\r\n+CMGS: 17\r\n\r\nOK\r\n"), 17u);
  EXPECT_EQ(ParseCMGSReference("+cmgs:200"), 200u);
  EXPECT_EQ(ParseCMGSReference("+CMGS: 0"), 0u);
  EXPECT_EQ(ParseCMGSReference("+CMGS: 300"), 0u);
  EXPECT_EQ(ParseCMGSReference("+CMGS: 99999999999999999999"), 0u);
  EXPECT_EQ(ParseCMGSReference("OK"), 0u);
  EXPECT_EQ(ModemMessageIdKey("11", "+447712345678"), "11-12345678");
  EXPECT_EQ(ModemMessageIdKey("11", "12345"), "11-12345");
  // No store bound: nothing is stored and nothing found.
  EXPECT_EQ(ModemMessageIdAdd("Modem1", "+CMGS: 0", "ABC00000012.req", "", "", "+447712345678"), 0);
  std::string id, account;
  EXPECT_FALSE(ModemMessageIdGet("Modem1", "", 0x11, "+447712345678", id, account));
}
