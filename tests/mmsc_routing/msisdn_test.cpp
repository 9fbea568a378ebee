// The subscriber's number from the WAP gateway's header, on request texts as
// the web server hands them over: header names, the Nokia and Ericsson
// forms, the home country, the trusted gateways and hostile values.
#include <gtest/gtest.h>

#include <string>

#include "mmsc/core/mmsc_settings.h"
#include "mmsc/routing/msisdn_header.h"
#include "platform/base/eventlog.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "tests/common/ini_home.h"
#include "tests/common/temp_home.h"

namespace {

using namespace mmsc;

// Each header passed in must bring its own CRLF, since Content-Length is put directly after them.
std::string Request(const std::string& headers, const std::string& body = "") {
  return "POST /mms HTTP/1.1\r\nHost: mmsc.example.com\r\n" + headers + "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

class MsisdnTest : public TempHomeTest {
 protected:
  MsisdnTest() : TempHomeTest("mmscmsisdn") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    UseIniFilesIn(home_);
  }
  // Writes the whole file again on each call, so no keys carry over from one case to the next. The
  // given keys land in the [MMSC] section after the country code 44 and the gateway pattern
  // 127.0.0.*.
  MMSCSettings Settings(const std::string& keys) {
    WriteText(home_ + "MMSC.INI", "[MMSC]\r\nMSISDNHeaderDefaultCountryCode=44\r\nMSISDNHeaderGateways=127.0.0.*\r\n" + keys);
    return *ReadMMSCSettings();
  }
  // The default peer matches that gateway pattern, so a case that expects an empty result tests
  // the header and not the sender.
  std::string Identify(const std::string& keys, const std::string& request, const char* peer = "127.0.0.1") {
    MMSCSettings s = Settings(keys);
    return IdentifyMsisdnSubscriber(s, request, peer);
  }
};

TEST_F(MsisdnTest, NumbersOfTheHeaderNames) {
  const std::string one = "MSISDNHeader=X-MSISDN\r\n";
  const std::string two = "MSISDNHeader=X-Nokia-MSISDN, X-MSISDN:\r\n";
  // With home country 44 the leading 0 of 07700900123 gives way to +44, 00 becomes +, and a number
  // that starts with 44 only gets the +. An unusable value does not end the search: "../../etc" is
  // passed over for the next X-MSISDN. The prefix change is applied to the international form,
  // +4477 00900123 becoming +4488 00900123, and the result is checked again, so the x put in for
  // +44 leaves no number.
  struct Case {
    std::string keys;
    std::string request;
    const char* number;
  } cases[] = {
      {one, Request("X-MSISDN: 07700900123\r\n"), "+447700900123"},
      {one, Request("X-MSISDN: 00447700900123\r\n"), "+447700900123"},
      {one, Request("X-MSISDN: 447700900123\r\n"), "+447700900123"},
      {one, Request("x-msisdn:+447700900123\r\n"), "+447700900123"},
      {one, Request("X-MSISDN: 07700900123 trailing\r\n"), "+447700900123"},
      {one, Request("X-Other: 1\r\n"), ""},
      {one, Request("X-Note: X-MSISDN: 07700900123\r\n"), ""},          // not at a line start
      {one, Request("", "X-MSISDN: 07700900123\r\n"), ""},              // in the body
      {one, Request("X-MSISDN:\r\nX-MSISDN: 07700900123\r\n"), "+447700900123"},  // empty first occurrence
      {one, Request("X-MSISDN: 0770090012x\r\n"), ""},                  // not a number
      {one, Request("X-MSISDN: " + std::string(1000, '7') + "\r\n"), ""},
      {one, Request("X-MSISDN: +\r\n"), ""},
      {one, Request("X-MSISDN: ../../etc\r\nX-MSISDN: 07700900999\r\n"), "+447700900999"},
      {two, Request("X-MSISDN: 07700900123\r\n"), "+447700900123"},     // the second name alone
      {two, Request("X-Nokia-MSISDN:\r\nX-MSISDN: 07700900124\r\n"), "+447700900124"},
      {"MSISDNHeader=, X-MSISDN\r\n", Request("X-MSISDN: 07700900123\r\n"), ""},  // an empty name ends the list
      {one + "MSISDNHeaderPrefixConvert=+4477:+4488\r\n", Request("X-MSISDN: +447700900123\r\n"), "+448800900123"},
      {one + "MSISDNHeaderPrefixConvert=+44:x\r\n", Request("X-MSISDN: +447700900123\r\n"), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Identify(c.keys, c.request), c.number) << c.keys << c.request;
}

TEST_F(MsisdnTest, NokiaAndEricssonForms) {
  const std::string nokia = "MSISDNHeader=X-MSISDN\r\nMSISDNHeaderNokiaFormat=Yes\r\n";
  const std::string ericsson = "MSISDNHeader=X-MSISDN\r\nMSISDNHeaderEricssonFormat=Yes\r\n";
  // The Nokia form takes what follows the comma, up to a space or another comma. The Ericsson form
  // takes the last word as hex pairs of characters: 2B is '+', 34 is '4', 37 is '7', so
  // 2B343437... reads +447.... If the decoded text is no number, the received text is tried, which
  // is how plain 447700900123 still works.
  struct Case {
    std::string keys;
    std::string value;
    const char* number;
  } cases[] = {
      {nokia, "1.2.3.4, +447700900123", "+447700900123"},
      {nokia, "1.2.3.4,447700900123 ,x", "+447700900123"},
      {nokia, "1.2.3.4, 10.0.0.1", ""},
      {nokia, "1.2.3.4", ""},
      {nokia, "1.2.3.4, abc", ""},
      {nokia, "1.2.3.4, 4477x", ""},
      {nokia, "   ", ""},
      {ericsson, "10.0.0.1 2B343437373030393030313233", "+447700900123"},
      {ericsson, "2B343437373030393030313233", "+447700900123"},
      {ericsson, "447700900123", "+447700900123"},  // plain digits do not decode to digits
      {ericsson, "abc", ""},
      {ericsson, "2B34343737303039303031323", "+44770090012"},  // an odd length drops the last digit
      {ericsson, "10.0.0.1", ""},
      {ericsson, "10.0.0.1 ", ""},
      {ericsson, "2F2E2E2F", ""},  // decodes to "/../": used as received, which is no number
  };
  for (const Case& c : cases)
    EXPECT_EQ(Identify(c.keys, Request("X-MSISDN: " + c.value + "\r\n")), c.number) << c.keys << c.value;
}

TEST_F(MsisdnTest, OnlyListedGatewaysAreTrusted) {
  const std::string req = Request("X-MSISDN: 07700900123\r\n");
  EXPECT_EQ(Identify("MSISDNHeader=X-MSISDN\r\n", req, "10.9.9.9"), "");
  WriteText(home_ + "MMSC.INI", "[MMSC]\r\nMSISDNHeader=X-MSISDN\r\nMSISDNHeaderDefaultCountryCode=44\r\n"
                                "MSISDNHeaderGateways=10.1.*.*\r\n");
  MMSCSettings listed = *ReadMMSCSettings();
  EXPECT_EQ(IdentifyMsisdnSubscriber(listed, req, "127.0.0.1"), "");
  EXPECT_EQ(IdentifyMsisdnSubscriber(listed, req, "10.1.2.3"), "+447700900123");
  WriteText(home_ + "MMSC.INI", "[MMSC]\r\nMSISDNHeader=X-MSISDN\r\nMSISDNHeaderGateways=*.*.*.*\r\n");
  // No country code is set here, so the number is returned in its national form.
  EXPECT_EQ(IdentifyMsisdnSubscriber(*ReadMMSCSettings(), req, "192.0.2.7"), "07700900123");

  // Without the list nobody is trusted, and every load says so once.
  WriteText(home_ + "MMSC.INI", "[MMSC]\r\nMSISDNHeader=X-MSISDN\r\nMSISDNHeaderDefaultCountryCode=44\r\n");
  // Empties the log first, so that the single event counted below can only come from this load.
  ClearEvents();
  LoadMMSCSettings();
  auto s = CurrentMMSCSettings();
  EXPECT_FALSE(CheckMSISDNHeaderGateways(*s, "127.0.0.1"));
  EXPECT_EQ(IdentifyMsisdnSubscriber(*s, req, "127.0.0.1"), "");
  auto events = ReadEvents();
  // ASSERT, because events[0] must not be read from an empty list.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, kEventWarning);
  EXPECT_NE(events[0].text.find("MSISDNHeaderGateways"), std::string::npos);
  // The feature off: no warning.
  WriteText(home_ + "MMSC.INI", "[MMSC]\r\n");
  ClearEvents();
  LoadMMSCSettings();
  EXPECT_TRUE(ReadEvents().empty());
}

TEST_F(MsisdnTest, InternationalForm) {
  MMSCSettings s = Settings("");
  // A number that already starts with + is left alone, even for another country. One with neither
  // 0 nor 44 in front gets +44 added, and an empty one becomes the bare "+44", so callers have to
  // check for an empty value themselves.
  struct Case {
    const char* number;
    const char* result;
  } cases[] = {
      {"07700900123", "+447700900123"}, {"447700900123", "+447700900123"}, {"00447700900123", "+447700900123"},
      {"+33612345678", "+33612345678"}, {"7700900123", "+447700900123"},   {"", "+44"},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeMSISDNInternational(s, c.number), c.result) << c.number;
  WriteText(home_ + "MMSC.INI", "[MMSC]\r\n");
  // Without a home country there is nothing to add, and the national number comes back unchanged.
  MMSCSettings noHome = *ReadMMSCSettings();
  EXPECT_EQ(MakeMSISDNInternational(noHome, "07700900123"), "07700900123");
  EXPECT_FALSE(IsUsableMsisdn("+"));
  // The limit is 20 digits after the plus: this number has exactly 20, the next one 21.
  EXPECT_TRUE(IsUsableMsisdn("+12345678901234567890"));
  EXPECT_FALSE(IsUsableMsisdn("+123456789012345678901"));
}

}  // namespace
