// Route decisions over routing lists built from a real KORVEL.INI.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/connection_errors.h"
#include "core/connection_section.h"
#include "gateway/delivery/route_decisions.h"
#include "platform/plomet/plomet.h"
#include "senders_fixture.h"

using namespace gw;

namespace {

const char* P = "SMPP - p:1";
const char* Q = "SMPP - q:1";

class RouteDecisionsTest : public SendersTest {
 protected:
  // Connections P and Q with the given section bodies.
  void Configure(const std::string& p, const std::string& q, const std::string& extra = "") {
    WriteIniAndLists(std::string("[KORVEL]\nModem1=") + P + "\nModem2=" + Q + "\n" + extra + "[" + P + "]\n" + p +
                     "[" + Q + "]\n" + q);
  }
  static int Carries(const char* k, const char* recipient, const char* sender = "", const char* type = "",
                     const char* user = "alice", int binary = 0, int* invalid = nullptr) {
    return IsSupportedRoute(user, sender, recipient, binary, type, k, invalid);
  }
  static std::vector<std::string> Routes(const char* recipient, const char* sender = "", const char* type = "",
                                         const char* user = "alice", int binary = 0) {
    StringList* list = nullptr;
    GetMessageRoutes(user, sender, recipient, binary, type, list);
    std::vector<std::string> out;
    for (uint32_t i = 0; i < StringListCount(list); ++i) out.push_back(StringListGet(list, i));
    StringListFree(list);
    return out;
  }
};

TEST_F(RouteDecisionsTest, LongestPatternWinsTiesGoToTheAskingConnection) {
  Configure("Route1=+44*\n", "Route1=+4477*\n");
  EXPECT_EQ(Carries(P, "+447700900123"), 0);
  EXPECT_EQ(Carries(Q, "+447700900123"), 1);
  EXPECT_EQ(Carries(P, "+441234"), 1);
  EXPECT_EQ(Carries(Q, "+441234"), 0);
  EXPECT_EQ(Routes("+447700900123"), std::vector<std::string>{Q});

  Configure("Route1=+44*\n", "Route1=+44*\n");
  EXPECT_EQ(Carries(P, "+441234"), 1);
  EXPECT_EQ(Carries(Q, "+441234"), 1);
  EXPECT_EQ(Routes("+441234"), (std::vector<std::string>{P, Q}));

  // A pattern without a wildcard is one exact number; patterns ignore case.
  Configure("Route1=+441\nRoutePrefOnly=Yes\n", "RoutePrefOnly=Yes\nRoute1=ABC*\n");
  EXPECT_EQ(Carries(P, "+441"), 1);
  EXPECT_EQ(Carries(P, "+4412"), 0);
  EXPECT_EQ(Carries(Q, "abcd"), 1);
}

TEST_F(RouteDecisionsTest, BlocksAndDefaultRouting) {
  SetDebugLog(true, true);
  Configure("Route1=+1*\nRoute2=!+1555*\n", "");
  EXPECT_EQ(Carries(P, "+15551234"), 0);
  EXPECT_EQ(Carries(Q, "+15551234"), 1) << "default routing";
  EXPECT_EQ(Carries(P, "+12025550100"), 1);
  EXPECT_EQ(Carries(Q, "+12025550100"), 0);
  EXPECT_EQ(Routes("+15551234"), std::vector<std::string>{Q});
  std::string log = ReadText(home_ + "LOGS/SMSDEBUG.LOG");
  EXPECT_NE(log.find("+15551234 is blocked for route SMPP - p:1: +1555*"), std::string::npos) << log;

  // A block of the asking connection also stops its default routing.
  Configure("Route1=!+1555*\n", "RoutePrefOnly=Yes\n");
  int invalid = -1;
  EXPECT_EQ(Carries(P, "+15551234", "", "", "alice", 0, &invalid), 0);
  EXPECT_EQ(Carries(Q, "+15551234", "", "", "alice", 0, &invalid), 0);
  EXPECT_EQ(invalid, 1) << "nobody takes it";
  EXPECT_EQ(Routes("+15551234"), std::vector<std::string>{});
}

TEST_F(RouteDecisionsTest, ServiceTypeEntries) {
  Configure("Route1=service_type=ALERTS\n", "");
  EXPECT_EQ(Carries(P, "+441", "", "ALERTS"), 1);
  EXPECT_EQ(Carries(Q, "+441", "", "ALERTS"), 0);
  EXPECT_EQ(Carries(P, "+441", "", "NEWS"), 0);
  EXPECT_EQ(Carries(Q, "+441", "", "NEWS"), 1);
  EXPECT_EQ(Carries(P, "+441", "", "alerts"), 1) << "service types ignore case";
  EXPECT_EQ(Routes("+441", "", "NEWS"), std::vector<std::string>{Q});
  EXPECT_EQ(IsBestServiceTypeRoute(P, "ALERTS"), 1);
  EXPECT_EQ(IsOtherServiceTypeRoute(Q, "ALERTS"), 1);
  EXPECT_EQ(IsOtherServiceTypeRoute(P, "ALERTS"), 0);
  EXPECT_EQ(MatchRouteEntry("=service_type=AL*", "", "ALERTS"), 1);
  EXPECT_EQ(MatchRouteEntry("=other=ALERTS", "", "ALERTS"), 0);

  // The longer service-type entry wins; equal ones go to the asking one.
  Configure("Route1=service_type=AL*\n", "Route1=service_type=ALERTS\n");
  EXPECT_EQ(Carries(P, "+441", "", "ALERTS"), 0);
  EXPECT_EQ(Carries(Q, "+441", "", "ALERTS"), 1);
  Configure("Route1=service_type=ALERTS\n", "Route1=service_type=ALERTS\n");
  EXPECT_EQ(IsBestServiceTypeRoute(P, "ALERTS"), 1);
  EXPECT_EQ(IsBestServiceTypeRoute(Q, "ALERTS"), 1);
}

TEST_F(RouteDecisionsTest, RoutePrefOnlyEverywhereLeavesTheMessageInvalid) {
  Configure("RoutePrefOnly=Yes\nRoute1=+33*\n", "RoutePrefOnly=Yes\nRoute1=+34*\n");
  int invalid = 0;
  EXPECT_EQ(Carries(P, "+441", "", "", "alice", 0, &invalid), 0);
  EXPECT_EQ(invalid, 1);
  EXPECT_EQ(Carries(Q, "+441", "", "", "alice", 0, &invalid), 0);
  EXPECT_EQ(invalid, 1);
  EXPECT_EQ(Carries(P, "+331", "", "", "alice", 0, &invalid), 1);
  EXPECT_EQ(invalid, 0);

  // One connection that takes anything clears the flag.
  Configure("RoutePrefOnly=Yes\nRoute1=+33*\n", "");
  invalid = 0;
  EXPECT_EQ(Carries(P, "+441", "", "", "alice", 0, &invalid), 0);
  EXPECT_EQ(invalid, 0);
  EXPECT_EQ(CheckInvalidRoute("~~INVALID~~", &invalid), 1);
  EXPECT_EQ(invalid, 1);
  EXPECT_EQ(CheckInvalidRoute("SMPP - p:1", &invalid), 0);
}

TEST_F(RouteDecisionsTest, AllowedUsersAndMessageTypes) {
  Configure("AllowedUserOnly=Yes\nAllowedUser1=localsystem\nAllowedUser2=bob\nBinaryOrTextOnly=Binary\n",
            "AllowedUserOnly=Yes\nAllowedUser2=alice\nBinaryOrTextOnly=text\n");
  struct Case {
    const char* user;
    const char* connection;
    int allowed;
  };
  const Case cases[] = {
      {"localsystem-1", P, 1}, {"LocalSystem-foo", P, 1}, {"localsystem", P, 1}, {"bob", P, 1},
      {"BOB", P, 1},           {"carol", P, 0},          {"alice", Q, 0},       {"localsystemx", P, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IsAllowedUserForConnection(c.user, c.connection), c.allowed) << c.user;
  EXPECT_EQ(IsMessageTypeAllowed(P, 1), 1);
  EXPECT_EQ(IsMessageTypeAllowed(P, 0), 0);
  EXPECT_EQ(IsMessageTypeAllowed(Q, 0), 1);
  EXPECT_EQ(IsMessageTypeAllowed(Q, 1), 0);
  EXPECT_EQ(Carries(P, "+441", "", "", "bob", 0), 0) << "text on a binary-only connection";
  EXPECT_EQ(Carries(P, "+441", "", "", "bob", 1), 1);
}

TEST_F(RouteDecisionsTest, SenderOwnership) {
  // P owns 12345; Q routes +44.
  Configure("SenderAddress=12345\n", "Route1=+44*\n");
  EXPECT_EQ(IsConnectionSender("12345", P), 1);
  EXPECT_EQ(IsConnectionSender("12345", Q), 0);
  EXPECT_EQ(Carries(P, "+441", "12345"), 1);
  EXPECT_EQ(Carries(Q, "+441", "12345"), 0) << "the number belongs to P";
  EXPECT_EQ(Carries(Q, "+441", "99999"), 1);
  EXPECT_EQ(Routes("+441", "12345"), std::vector<std::string>{P});

  // Both own it: the route among the owners decides.
  Configure("SenderAddress=12345\n", "PhoneNumber=12345\nRoute1=+44*\n");
  EXPECT_EQ(Carries(P, "+441", "12345"), 0);
  EXPECT_EQ(Carries(Q, "+441", "12345"), 1);
  EXPECT_EQ(Routes("+441", "12345"), std::vector<std::string>{Q});

  // An owner that takes only routed messages but has no routes still
  // carries its own numbers.
  Configure("SenderAddress=12345\nRoutePrefOnly=Yes\n", "");
  EXPECT_EQ(Carries(P, "+441", "12345"), 1);
  EXPECT_EQ(Carries(Q, "+441", "12345"), 0);

  // Two owners without routes: the asking owner keeps it.
  Configure("SenderAddress=12345\n", "SenderAddress=12345\n");
  EXPECT_EQ(Carries(P, "+441", "12345"), 1);
  EXPECT_EQ(Carries(Q, "+441", "12345"), 1);
}

TEST_F(RouteDecisionsTest, SDKLinkRecipientsGoOnlyToSDKLink) {
  const char* sdk = "SDKLink - x";
  WriteIniAndLists(std::string("[KORVEL]\nModem1=") + P + "\nModem2=" + sdk + "\n[SDKLink]\n+4477001=127.0.0.1:9000\n");
  EXPECT_EQ(Carries(sdk, "+4477001"), 0) << "SDKLink not enabled at start-up";
  EXPECT_EQ(Carries(P, "+4477001"), 1);
  gw::RunState.SDKLinkEnabled = 1;
  EXPECT_EQ(Carries(sdk, "+4477001"), 1);
  EXPECT_EQ(Carries(kVirtualSMSCName, "+4477001"), 1);
  EXPECT_EQ(Carries(P, "+4477001"), 0);
  EXPECT_EQ(Carries(sdk, "+4477002"), 0);
  EXPECT_EQ(Routes("+4477001"), std::vector<std::string>{kVirtualSMSCName});
}

TEST_F(RouteDecisionsTest, RejectCodeLists) {
  WriteIni(std::string("[KORVEL]\nUCPRejectErrorCodes=All\nSMPPRejectErrorCodes=0x58\n[") + P +
           "]\nSMPPRejectErrorCodes=0x0B, 45;0x000\n[" + Q + "]\nSMPPRejectErrorCodes= all \n");
  struct Case {
    const char* connection;
    int32_t status;
    int smpp;
  };
  const Case smpp[] = {
      {P, 0x0B, 1}, {P, 0x45, 1}, {P, 45, 0},  {P, 0, 1},     {P, 0x46, 0},      {Q, 0x01, 1}, {Q, 0x14, 0},
      {Q, 0x58, 0}, {Q, -1, 0},   {Q, -3, 0},  {Q, 0x45, 1},  {nullptr, 0x58, 1}, {"SMPP - none:1", 0x58, 1},
      // A link lost, a time-out or a give-up under the message is never
      // the SMSC's verdict on it; a message that cannot be encoded is.
      {Q, int32_t(PLOMET_ERR_LINK), 0}, {Q, int32_t(PLOMET_ERR_TIMEOUT), 0}, {Q, int32_t(PLOMET_ERR_GIVEN_UP), 0},
      {Q, int32_t(PLOMET_ERR_NOT_BOUND), 0}, {Q, int32_t(PLOMET_ERR_BAD_MESSAGE), 1},
  };
  for (const Case& c : smpp)
    EXPECT_EQ(IsSMPPRejectErrorCode(c.connection, c.status), c.smpp) << (c.connection ? c.connection : "-") << " "
                                                                      << c.status;
  EXPECT_EQ(IsUCPRejectErrorCode(P, 0x14), 1) << "only SMPP spares queue-full and throttling";
  EXPECT_EQ(IsUCPRejectErrorCode(P, -2), 0);
  EXPECT_EQ(IsCIMDRejectErrorCode(P, 45), 0);
  WriteIni(std::string("[") + P + "]\nUCPRejectErrorCodes=45\nCIMDRejectErrorCodes=7;8\n");
  EXPECT_EQ(IsUCPRejectErrorCode(P, 45), 1);
  EXPECT_EQ(IsUCPRejectErrorCode(P, 0x45), 0);
  EXPECT_EQ(IsCIMDRejectErrorCode(P, 8), 1);
}

TEST_F(RouteDecisionsTest, SendIntervalTexts) {
  struct Case {
    const char* limit;
    uint32_t ms;
  };
  const Case cases[] = {{"10", 100}, {"5/60", 12000}, {"10 /2", 200}, {"10/ 2", 100}, {"x", 0},
                        {"0/5", 0},  {"", 0},         {"3", 333},     {"1/4294967", 4294967000u}};
  for (const Case& c : cases) {
    WriteIni(std::string("[") + P + "]\nSMSCSendLimit=" + c.limit + "\n");
    EXPECT_EQ(GetSMSCSendInterval(P), c.ms) << c.limit;
  }
}

TEST_F(RouteDecisionsTest, PrimaryRoutesAndErrorFiles) {
  WriteIni(
      "[KORVEL]\nModem1=SMPP - a:1\nModem2=SMPP - b:1\nModem3=SMPP - c:1\nModem4=COM3\n"
      "[SMPP - a:1]\nRouteName=R1\n[SMPP - b:1]\nRouteName=r1\n"
      "[SMPP - c:1]\nRouteName=R1\nBackupForRoute=R1\n");
  EXPECT_EQ(IsPrimaryRouteInError("R1"), 0);
  WriteConnectionErrorFile("SMPP - a:1", "SMPP Failure -- General Socket Error");
  EXPECT_TRUE(Exists(PrivatePath("SMPP - a-1.ERR")));
  EXPECT_EQ(IsConnectionErrorClear("SMPP - a:1"), 0);
  EXPECT_EQ(IsPrimaryRouteInError("R1"), 0) << "b still works";
  WriteConnectionErrorFile("SMPP - b:1", "down");
  EXPECT_EQ(IsPrimaryRouteInError("R1"), 1) << "both primaries in error; c is a backup";
  WriteConnectionErrorFile("SMPP - b:1", "");
  EXPECT_FALSE(Exists(PrivatePath("SMPP - b-1.ERR")));
  EXPECT_EQ(IsPrimaryRouteInError("R1"), 0);

  EXPECT_EQ(IsPrimaryRouteInError("COM3"), 0);
  WriteConnectionErrorFile("COM3", "Modem Failure");
  EXPECT_EQ(IsPrimaryRouteInError("com3"), 1);
  // An empty file counts as no error.
  std::ofstream(PrivatePath("COM3.ERR"), std::ios::trunc).close();
  EXPECT_EQ(IsPrimaryRouteInError("COM3"), 0);
  EXPECT_EQ(IsPrimaryRouteInError("nothing"), 0);

  EXPECT_EQ(IsConfiguredConnectionName("smpp - B:1"), 1);
  EXPECT_EQ(IsConfiguredConnectionName("SMPP - z:1"), 0);
  EXPECT_EQ(GetConnectionRouteName("SMPP - a:1"), "R1");
  EXPECT_EQ(GetConnectionRouteName("COM3"), "COM3");
}

}  // namespace
