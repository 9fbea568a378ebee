// The start-up look at the connection lines: each problem is named with
// its key and what to write instead; sound lines give nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/delivery/connection_check.h"
#include "senders_fixture.h"

using namespace gw;

namespace {

class ConnectionCheckTest : public SendersTest {};

TEST_F(ConnectionCheckTest, EachProblemNamesItsKeyAndTheFix) {
  struct Case {
    std::string ini;
    std::vector<std::string> expected;  // one problem each, in order; fragments of it
  };
  const std::string smppSection = "[SMPP - 10.0.0.1:2775]\nUserName=gw\nPassword=secret\n";
  const Case cases[] = {
      // Sound: SMPP with its section, HTTP without a port, a modem, nothing at all.
      {"[KORVEL]\nModem1=SMPP - 10.0.0.1:2775\nModem2=HTTP - api.example.net\nModem3=COM1\n" + smppSection, {}},
      {"[KORVEL]\n", {}},
      // A kind's word without its " - ".
      {"[KORVEL]\nModem1=SMPP 10.0.0.1:2775\n",
       {"Modem1=\"SMPP 10.0.0.1:2775\": is taken for a modem, as it does not begin with \"SMPP - \"; "
        "an SMPP connection is written Modem1=SMPP - <host>:<port>"}},
      {"[KORVEL]\nModem1=http://api.example.net/send\n", {"Modem1=\"http://api.example.net/send\": is taken for a modem"}},
      // Address faults.
      {"[KORVEL]\nModem1=SMPP - 10.0.0.1\n[SMPP - 10.0.0.1]\nUserName=gw\n",
       {"Modem1=\"SMPP - 10.0.0.1\": an SMPP connection needs the port after the host; write Modem1=SMPP - <host>:<port>"}},
      {"[KORVEL]\nModem1=SMPP - :2775\n[SMPP - :2775]\nUserName=gw\n", {"needs a host after \"SMPP - \""}},
      {"[KORVEL]\nModem1=HTTP - api.example.net:http\n", {"the port \"http\" is not a port (1-65535)"}},
      {"[KORVEL]\nModem1=UCP - 10.0.0.1:70000\n", {"the port \"70000\" is not a port"}},
      // SMPP: the section and the bind fields' widths (the values are never shown).
      {"[KORVEL]\nModem1=SMPP - 10.0.0.1:2775\n",
       {"KORVEL.INI has no section [SMPP - 10.0.0.1:2775]; add it with UserName= and Password="}},
      {"[KORVEL]\nModem1=SMPP - 10.0.0.1:2775\n[SMPP - 10.0.0.1:2775]\nUserName=a-very-long-system-id\n"
       "Password=123456789\nSystemType=abcdefghijklm\n",
       {"UserName of [SMPP - 10.0.0.1:2775] has 21 characters, but SMPP carries at most 15",
        "Password of [SMPP - 10.0.0.1:2775] has 9 characters, but SMPP carries at most 8: the SMSC gets only the first 8",
        "SystemType of [SMPP - 10.0.0.1:2775] has 13 characters, but SMPP carries at most 12"}},
      // A gap ends the list: what follows it is named.
      {"[KORVEL]\nModem1=SMPP - 10.0.0.1:2775\nModem3=COM2\n" + smppSection,
       {"Modem3=\"COM2\": comes after the empty Modem2, where the connection list ends"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    WriteIni(c.ini);
    std::vector<std::string> problems = CheckConnectionLines();
    ASSERT_EQ(problems.size(), c.expected.size()) << (problems.empty() ? "" : problems[0]);
    for (size_t i = 0; i < problems.size(); ++i) {
      EXPECT_NE(problems[i].find(c.expected[i]), std::string::npos) << problems[i];
      EXPECT_EQ(problems[i].find("123456789"), std::string::npos) << "a password is never shown";
    }
  }
}

}  // namespace
