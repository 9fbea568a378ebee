// Recipient addresses and numbers of the MMS service centre: address kinds,
// the two RFC 822 field readers, route patterns, the country-code table and
// number normalisation, checked as tables of cases and against Debian's
// python3-phonenumbers as an independent reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mmsc/core/mmsc_settings.h"
#include "mmsc/routing/address_forms.h"
#include "mmsc/routing/phone_numbers.h"
#include "mmsc/routing/route_patterns.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "tests/common/ini_home.h"
#include "tests/common/temp_home.h"

namespace {

using namespace mmsc;

// The digits column counts the leading run, with one opening '+' included: "+447700900123" has
// twelve digits and gives 13, "++44" stops at the second plus and gives 1. A "/TYPE=" suffix makes
// an address a phone number even when no digits precede it, so "/TYPE=PLMN" is true with a count
// of 0, while a lone "+" is not a phone number.
TEST(AddressForms, PhoneNumbersAndDigitRuns) {
  struct Case {
    const char* text;
    bool phone;
    size_t digits;
  } cases[] = {
      {"+447700900123", true, 13}, {"07700900123", true, 11},   {"+447700900123/TYPE=PLMN", true, 13},
      {"123/type=wapp", true, 3},  {"+/TYPE=PLMN", true, 1},     {"+", false, 1},
      {"", false, 0},              {"12a4", false, 2},           {"bob@example.com", false, 0},
      {"+44 7700", false, 3},      {"++44", false, 1},           {"/TYPE=PLMN", true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPhoneNumber(c.text), c.phone) << c.text;
    EXPECT_EQ(CountNumberDigits(c.text), c.digits) << c.text;
  }
  // A long run is counted to its end; no buffer size caps the result.
  EXPECT_EQ(CountNumberDigits(std::string(500, '7')), 500u);
}

// Both readers get the same field. Without brackets or a comment the address serves as the name
// too, quotes and square brackets around it removed. A '<' inside a quoted name or a parenthesised
// comment does not start the address, and a line end closes it, so a header smuggled in behind CR
// LF stays out of the result.
TEST(AddressForms, BareAddressAndDisplayName) {
  struct Case {
    const char* field;
    const char* address;
    const char* name;
  } cases[] = {
      {"Bob <bob@example.com>", "bob@example.com", "Bob"},
      {"\"Smith, Bob\" <bob@example.com>", "bob@example.com", "Smith, Bob"},
      {"bob@example.com (Bob Smith)", "bob@example.com", "Bob Smith"},
      {"  <bob@example.com>  ", "bob@example.com", ""},
      {"Bob <<bob@example.com>>", "bob@example.com", "Bob"},
      {"(comment <x@y>) real@example.com", "real@example.com", "comment <x@y>"},
      {"\"a<b\" <c@d>", "c@d", "a<b"},
      {"bob@example.com", "bob@example.com", "bob@example.com"},
      {"'bob@example.com'", "bob@example.com", "bob@example.com"},
      {"[bob@example.com]", "bob@example.com", "bob@example.com"},
      {"Bob <bob@example.com\r\nBcc: evil@example.com", "bob@example.com", "Bob"},
      {"<", "", ""},
      {"Bob <bob@example.com", "bob@example.com", "Bob"},
      {"((((x)))) y@z", "y@z", "x"},
      {"\"\\\"bob@example.com\\\"\"", "bob@example.com", "\\\"bob@example.com\\\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractEMailAddress(c.field), c.address) << c.field;
    EXPECT_EQ(ExtractEMailDisplayName(c.field), c.name) << c.field;
  }
}

// Unbalanced brackets, deep nesting and bytes outside ASCII. The binary field is built with an
// explicit length of 11, so its size does not depend on how the literal ends.
TEST(AddressForms, HostileFieldsStayBounded) {
  std::vector<std::string> fields = {
      std::string(10000, 'a'),
      std::string(1000, '(') + "x@y" + std::string(1000, ')'),
      std::string(1000, '(') + "x@y",
      std::string(5000, '<') + "x@y",
      "\"unbalanced <x@y",
      std::string("a\x01\x7f\xff\xfe<b@c>\x80", 11),
      std::string(300, 'n') + " <x@y>",
  };
  for (const std::string& f : fields) {
    EXPECT_LE(ExtractEMailAddress(f).size(), kEMailFieldMax);
    EXPECT_LE(ExtractEMailDisplayName(f).size(), kEMailFieldMax);
  }
  // The field is read only up to 250 characters: an address beyond is not seen.
  EXPECT_EQ(ExtractEMailAddress(std::string(300, 'n') + " <x@y>"), std::string(250, 'n'));
}

// '*' needs at least one character, so "abc*" rejects "abc", yet a run of wildcards such as "****"
// or "*?*?" is content with a single one. '*' stops at the first place where the following text
// fits: "*bd" consumes "abd" of "abdbd", has "bd" left over and fails. Letters compare with case.
TEST(RoutePatterns, TheMatchRules) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"+44*", "+441234", true},   {"abc*", "abc", false},     {"*", "x", true},
      {"*", "", false},            {"a?c", "abc", true},       {"*b*d", "abcbd", true},
      {"A*", "abc", false},        {"abc", "abc", true},       {"abc", "abcd", false},
      {"****", "x", true},         {"****", "", false},        {"*?*?", "a", true},
      {"*@example.com", "bob@example.com", true},              {"*@example.com", "bob@example.org", false},
      {"*bd", "abdbd", false},     {"", "", true},             {"", "a", false},
      {"+447*", "+44", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckPatternMatch(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
  // With 8191 characters the first '*' takes one, the 8000 literals follow and the closing '*'
  // takes the remaining 190. Without that closing '*' the 190 are left over and the match fails,
  // although a star of 191 characters would have fitted.
  std::string longText(8191, 'x');
  EXPECT_TRUE(CheckPatternMatch(("*" + std::string(8000, 'x') + "*").c_str(), longText.c_str()));
  EXPECT_FALSE(CheckPatternMatch(("*" + std::string(8000, 'x')).c_str(), longText.c_str()));  // no back-tracking
}

// Two checks together give the rule that a number has one country code: no entry is the beginning
// of another, so two can never match, and the loop over 100 to 999 shows that one does match for
// each three-digit start.
TEST(CountryCodes, TheTableHoldsTheZoneStructure) {
  EXPECT_EQ(CountryCodeTable.size(), 270u);
  EXPECT_TRUE(std::is_sorted(CountryCodeTable.begin(), CountryCodeTable.end()));
  EXPECT_EQ(CountryCodeTable.front(), "+1");
  EXPECT_EQ(CountryCodeTable.back(), "+999");
  for (size_t i = 0; i < CountryCodeTable.size(); ++i)
    for (size_t j = 0; j < CountryCodeTable.size(); ++j)
      if (i != j) {
        // rfind with position 0 only tests whether one entry begins with the other. As equal
        // strings begin with each other, this rules out duplicates as well.
        EXPECT_NE(CountryCodeTable[j].rfind(CountryCodeTable[i], 0), 0u) << CountryCodeTable[i];
      }
  // Every number with a leading digit 1-9 begins with exactly one entry.
  for (int n = 100; n <= 999; ++n) {
    std::string number = "+" + std::to_string(n) + "5550123";
    EXPECT_FALSE(GetCountryCodePrefix(number).empty()) << number;
  }
  EXPECT_EQ(GetCountryCodePrefix("+447700900123"), "+44");
  EXPECT_EQ(GetCountryCodePrefix("+12025550123"), "+1");
  EXPECT_EQ(GetCountryCodePrefix("+3531234"), "+353");
  // The lookup needs the leading '+', and an incomplete code such as "+35" yields an empty prefix
  // rather than a guess among +350 to +359.
  EXPECT_EQ(GetCountryCodePrefix("447700900123"), "");
  EXPECT_EQ(GetCountryCodePrefix("+0123"), "");
  EXPECT_EQ(GetCountryCodePrefix("+"), "");
  EXPECT_EQ(GetCountryCodePrefix("+35"), "");
}

class NumbersTest : public TempHomeTest {
 protected:
  NumbersTest() : TempHomeTest("mmscnumbers") {}
  void SetUp() override {
    // A fatal failure inside the base SetUp only returns from that function; the wrapper makes it
    // end this one too, before home_ is used.
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    UseIniFilesIn(home_);
  }
  // Each call replaces the whole MMSC.INI, so keys of an earlier call are gone. The keys land
  // directly under [MMSC], and each must end in CR LF.
  MMSCSettings Settings(const std::string& keys) {
    WriteText(home_ + "MMSC.INI", "[MMSC]\r\n" + keys);
    return *ReadMMSCSettings();
  }
};

// The sender supplies the country. With +44, "07700900456" loses its local prefix 0 and gains +44,
// "00" turns into '+', and "011" is an international prefix only for a +1 sender. A sender without
// '+' gives no country, so the number stays national. In the MSISDNHeaderDNCode cases the code is
// cut out where it stands within the offsets, counted from 0: "0557700900456" has 55 at offset 1
// and becomes "07700900456", while "0700955" has it at offset 5, becomes "07009" and ends as
// "+447009".
TEST_F(NumbersTest, NormalisationCases) {
  struct Case {
    const char* settings;
    const char* sender;
    const char* number;
    const char* result;
  } cases[] = {
      {"", "+447700900123", "07700900456", "+447700900456"},
      {"", "+447700900123", "0033612345678", "+33612345678"},
      {"", "+447700900123", "447700900456", "+447700900456"},
      {"", "+447700900123", "+33612345678", "+33612345678"},
      {"", "+447700900123", "7700900456", "+447700900456"},
      {"", "+12025550123", "011441234567890", "+441234567890"},
      {"", "+447700900123", "011441234567890", "+4411441234567890"},
      {"", "+447700900123", "12345", "12345"},
      {"", "+447700900123", "bob@example.com", "bob@example.com"},
      {"", "447700900123", "07700900456", "07700900456"},
      {"", "+447700900123", "+", "+"},
      {"LocalNumberMaxLength=7\r\nLocalNumberPrefix=0161\r\n", "+447700900123", "4960000", "+441614960000"},
      {"LocalNumberMaxLength=7\r\nLocalNumberPrefix=0161\r\n", "07700900123", "4960000", "01614960000"},
      {"LocalNumberMaxLength=7\r\nCityCodeLength=3\r\n", "+441614960001", "4960000", "+441614960000"},
      {"LocalNumberMaxLength=7\r\nCityCodeLength=3\r\n", "+4416149600", "4960000", "+444960000"},
      {"LocalNumberMaxLength=7\r\nCityCodeLength=30\r\n", "+441614960001", "4960000", "+444960000"},
      {"ShortCodeMaxLength=0\r\n", "+447700900123", "12345", "+4412345"},
      {"MSISDNHeaderLocalPrefix44=9\r\n", "+447700900123", "97700900456", "+447700900456"},
      {"MSISDNHeaderDNCode=55\r\nMSISDNHeaderDNOffsetMin=1\r\nMSISDNHeaderDNOffsetMax=3\r\n", "+447700900123",
       "0557700900456", "+447700900456"},
      {"MSISDNHeaderDNCode=55\r\nMSISDNHeaderDNOffsetMin=5\r\nMSISDNHeaderDNOffsetMax=9\r\n", "+447700900123",
       "0557700900456", "+44557700900456"},
      {"MSISDNHeaderDNCode=0\r\nMSISDNHeaderDNOffsetMin=0\r\nMSISDNHeaderDNOffsetMax=0\r\n", "+447700900123",
       "07700900456", "+447700900456"},
      {"MSISDNHeaderDNCode=55\r\nMSISDNHeaderDNOffsetMin=-5\r\nMSISDNHeaderDNOffsetMax=99999\r\n",
       "+447700900123", "0700955", "+447009"},
  };
  for (const Case& c : cases) {
    // Read anew for each case, since the rows differ in their keys. For the local number rows,
    // 4960000 has the allowed seven digits: LocalNumberPrefix makes it 01614960000, while
    // CityCodeLength=3 borrows 161 from the sender. A sender with only eight digits after +44, or
    // a length of 30, lends nothing and leaves +444960000.
    MMSCSettings s = Settings(c.settings);
    EXPECT_EQ(NormalizePhoneNumber(s, c.sender, c.number), c.result) << c.settings << c.sender << " " << c.number;
  }
  MMSCSettings s = Settings("");
  // Only the bound is checked here, as the input is longer than any real number.
  EXPECT_LE(NormalizePhoneNumber(s, "+447700900123", std::string(600, '7')).size(), kNumberBufferMax);
  EXPECT_EQ(NormalizePhoneNumber(s, "+447700900123", "abcdefg"), "abcdefg");  // counts 0 digits: a short code
}

TEST_F(NumbersTest, PrefixRewritesAndTheHomeCountry) {
  // The blank after the comma is not part of the prefix: "999" still matches. An entry with
  // nothing behind the ':' removes its prefix, so 999123 becomes 123.
  MMSCSettings s = Settings("MSISDNRecipientPrefixConvert=+440:+44, 999:\r\nMSISDNHeaderDefaultCountryCode=+44\r\n");
  EXPECT_EQ(ApplyRecipientPrefixConvert(s, "+4407700900123"), "+447700900123");
  EXPECT_EQ(ApplyRecipientPrefixConvert(s, "999123"), "123");
  EXPECT_EQ(ApplyRecipientPrefixConvert(s, "+447700900123"), "+447700900123");
  EXPECT_EQ(ApplyRecipientPrefixConvert(s, ""), "");
  struct Case {
    const char* list;
    const char* number;
    const char* result;
  } cases[] = {
      {":+44", "7700", "+447700"},             // an empty prefix matches every number
      {"nocolon, 77:1", "7700", "100"},        // entries without ':' are skipped
      {"77:1,77:2", "7700", "100"},            // only the first match applies
      {"ab:X", "ABc", "Xc"},                   // prefixes compare without case
      {"", "7700", "7700"},
      {",,,", "7700", "7700"},
  };
  for (const Case& c : cases) EXPECT_EQ(ApplyPrefixConvert(c.list, c.number), c.result) << c.list;
  std::string many;
  // The thousand prefixes "90" to "9999" all start with 9 and miss 7700, so the answer can only
  // come from the last entry: a long list is read to its end.
  for (int i = 0; i < 1000; ++i) many += "9" + std::to_string(i) + ":x,";
  EXPECT_EQ(ApplyPrefixConvert(many + "77:ok", "7700"), "ok00");
  // A home number must carry the '+' and the default country code; the same digits without '+' do
  // not count.
  EXPECT_TRUE(IsHomeCountryNumber(s, "+447700900123"));
  EXPECT_FALSE(IsHomeCountryNumber(s, "+337700900123"));
  EXPECT_FALSE(IsHomeCountryNumber(s, "447700900123"));
  EXPECT_EQ(ConvertToLocalNumber(s, "+447700900123"), "07700900123");
  EXPECT_EQ(ConvertToLocalNumber(s, "+33612345678"), "+33612345678");
  // No MSISDNHeaderLocalPrefix44 key is set here, so "0" is the built-in local prefix, also for an
  // empty country code.
  EXPECT_EQ(GetCountryLocalPrefix(s, "+44"), "0");
  EXPECT_EQ(GetCountryLocalPrefix(s, ""), "0");
  // Without MSISDNHeaderDefaultCountryCode there is no home country, and no number belongs to it.
  MMSCSettings none = Settings("");
  EXPECT_FALSE(IsHomeCountryNumber(none, "+447700900123"));
}

// The reference: Debian's python3-phonenumbers, for countries whose national
// prefix is "0", each number written as national digits.
std::string PhonenumbersReference() {
  // Prints one CODES line and up to 20 NUMBER lines, one per country code. National numbers that
  // start with 0 are passed over, because the added prefix would make them begin with "00" and
  // read as international. The last field is the example itself in E.164, which the test uses as a
  // sender from the right country.
  static const char* kScript = R"PY(
import phonenumbers
from phonenumbers import PhoneNumberFormat, PhoneNumberType, COUNTRY_CODE_TO_REGION_CODE
print("CODES", " ".join(str(c) for c in sorted(COUNTRY_CODE_TO_REGION_CODE)))
seen = set()
for region in sorted(phonenumbers.SUPPORTED_REGIONS):
    md = phonenumbers.PhoneMetadata.metadata_for_region(region)
    if not md or md.national_prefix != "0":
        continue
    ex = phonenumbers.example_number_for_type(region, PhoneNumberType.MOBILE) or phonenumbers.example_number(region)
    if not ex or ex.country_code in seen:
        continue
    nsn = phonenumbers.national_significant_number(ex)
    if nsn.startswith("0"):
        continue
    seen.add(ex.country_code)
    national = "0" + nsn
    e164 = phonenumbers.format_number(phonenumbers.parse(national, region), PhoneNumberFormat.E164)
    print("NUMBER", region, national, e164, phonenumbers.format_number(ex, PhoneNumberFormat.E164))
    if len(seen) == 20:
        break
)PY";
  std::string path = std::filesystem::temp_directory_path() / "mmsc_phonenumbers_reference.py";
  WriteText(path, kScript);
  int status = -1;
  // Error output is merged into the text, so a Python traceback would look like output; only the
  // exit status tells a good run from a failed one.
  std::string out = RunCommand("/usr/bin/python3 " + path + " 2>&1", &status);
  return status == 0 ? out : "";
}

TEST_F(NumbersTest, AgreesWithPhonenumbers) {
  std::string out = PhonenumbersReference();
  if (out.empty()) {
    // The environment variable turns a missing reference into a failure, so that a machine meant
    // to have it cannot pass by skipping.
    if (getenv("VANTREL_REQUIRE_TEST_PEERS")) FAIL() << "python3-phonenumbers is required";
    GTEST_SKIP() << "python3-phonenumbers is not installed";
  }
  MMSCSettings s = Settings("");
  std::istringstream lines(out);
  std::string word;
  int numbers = 0, codes = 0;
  while (lines >> word) {
    if (word == "CODES") {
      std::string rest;
      // The rest of the line has to be taken here, otherwise the outer loop would read each code
      // as a word of its own.
      std::getline(lines, rest);
      std::istringstream list(rest);
      std::string code;
      while (list >> code) {
        ++codes;
        std::string number = "+" + code + "123456789";
        // For code 44 the number is "+44123456789", and the entries it begins with are counted: 0
        // would be a gap in the table, 2 an ambiguity.
        size_t begins = std::count_if(CountryCodeTable.begin(), CountryCodeTable.end(),
                                      [&](std::string_view e) { return number.rfind(e, 0) == 0; });
        EXPECT_EQ(begins, 1u) << code;
      }
    } else if (word == "NUMBER") {
      std::string region, national, e164, sender;
      // The order must follow the script's print: region, national form, expected result, sender.
      lines >> region >> national >> e164 >> sender;
      EXPECT_EQ(NormalizePhoneNumber(s, sender, national), e164) << region << " " << national;
      ++numbers;
    }
  }
  // Guards against a run that compares nothing: the script stops at exactly 20 numbers, and fewer
  // means the output was not understood.
  EXPECT_EQ(numbers, 20);
  EXPECT_GT(codes, 200);
}

}  // namespace
