// /PROVISION over real loopback connections: the request table of SMS
// accounts and SDKLink phones, the extra passwords, refused values, and the
// parameter handling on its own.
#include <gtest/gtest.h>

#include <string>

#include "core/credit.h"
#include "gateway/admin/provision.h"
#include "tests/admin/account_pages_fixture.h"

namespace {

class ProvisionTest : public AccountPagesTest {};

// Runs one long list of requests against a single server, then checks the stored records and
// KORVEL.INI. The rows depend on their order: BOB clashes with the bob added before it, and carl
// must exist before the last row deletes him.
TEST_F(ProvisionTest, RequestTable) {
  // Without this setting the SDKLink rows would be answered with the message that SDKLink is not
  // enabled.
  ConfigureAdmin("SDKLinkEnabled=Yes\r\n");
  StartServer();
  struct Case {
    const char* query;
    const char* reply;
  } cases[] = {
      {"Type=SMS&AdminAction=Add&Name=bob&Password=x&EnableWebLogin=Yes&RecipientAddresses=4790*", "OK\r\n"},
      {"Type=SMS&AdminAction=Add&Name=BOB&Password=y", "ERROR\r\nUserName BOB already defined\r\n"},
      {"Type=SMS&AdminAction=Add&Name=carl&Password=z", "OK\r\n"},
      {"Type=SMS&AdminAction=CreditCheck&Name=bob", "OK\r\nCredit Balance not Enabled\r\n"},
      {"Type=SMS&AdminAction=Modify&Name=bob&CreditsToAdd=2.5", "OK\r\nCredits=2.5\r\n"},
      {"Type=SMSX&AdminAction=CreditCheck&Name=bob", "OK\r\nCredits=2.5\r\n"},
      {"Type=SMS&AdminAction=Modify&Name=bob&CreditsToAdd=ten", "ERROR\r\nInvalid CreditsToAdd\r\n"},
      {"Type=SMS&AdminAction=Modify&Name=newone&FullName=N", "OK\r\n"},
      {"Type=SMS&AdminAction=Delete&Name=ghost", "OK\r\n"},
      {"Type=SMS&AdminAction=Add&Name=../x&Password=p", "ERROR\r\nNo UserName specified\r\n"},
      {"Type=SMS&AdminAction=Add&Name=a%3Db&Password=p", "ERROR\r\nInvalid characters in Name\r\n"},
      {"Type=SMS&AdminAction=Add&Name=a%0Db&Password=p", "ERROR\r\nInvalid characters in Name\r\n"},
      {"Type=SMS&AdminAction=Modify&Name=bob&RecipientAddresses=1%0D%0A%5BKORVEL%5D%0D%0AAdminUser%3Dx",
       "ERROR\r\nInvalid characters in RecipientAddresses\r\n"},
      {"Type=SMS&AdminAction=Rename&Name=bob", "ERROR\r\nUnsupported request (invalid or missing AdminAction)\r\n"},
      {"Type=SMS&AdminAction=Add", "ERROR\r\nNo UserName specified\r\n"},
      {"AdminAction=Add", "ERROR\r\nUnsupported request (no Type parameter)\r\n"},
      {"Type=SDKLink&Action=Add&PhoneNumber=4711&IPAddress=10.1.1.1&IPPort=9000", "OK\r\n"},
      {"Type=SDKLink&Action=Add&PhoneNumber=4712", "OK\r\n"},
      {"Type=SDKLink&Action=Add&PhoneNumber=4713&IPAddress=10.1.1.2", "ERROR\r\nMissing IP Port number (IPPort) in request\r\n"},
      {"Type=SDKLink&Action=Modify&PhoneNumber=4714&IPAddress=10.1.1.3:77", "OK\r\n"},
      {"Type=SDKLink&Action=Add&PhoneNumber=4715&IPAddress=10.1.1.4%0D%0A%5BX%5D&IPPort=1",
       "ERROR\r\nInvalid characters in IPAddress\r\n"},
      {"Type=SDKLink&Action=Add&PhoneNumber=47%5B1&IPPort=1", "ERROR\r\nInvalid characters in PhoneNumber\r\n"},
      {"Type=SDKLink&Action=Delete&PhoneNumber=4711", "OK\r\n"},
      {"Type=SDKLink&Action=Add", "ERROR\r\nMissing PhoneNumber in request\r\n"},
      {"Type=SDKLink&Action=Move&PhoneNumber=1", "ERROR\r\nUnsupported request (invalid or missing Action)\r\n"},
      {"Type=SMS&AdminAction=Delete&Name=carl", "OK\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Provision(c.query), c.reply) << c.query;

  bool found = false;
  SMSAccountRecord bob = Account("bob", found);
  ASSERT_TRUE(found);
  EXPECT_STREQ(bob.password, "x");
  // The field is stored the other way round from the parameter: EnableWebLogin=Yes gives 0.
  EXPECT_EQ(bob.webLoginDisabled, 0);
  SMSAccountRecord n = Account("newone", found);
  EXPECT_TRUE(found) << "Modify of a missing account makes it";
  EXPECT_EQ(n.webLoginDisabled, 0) << "with web login enabled";
  EXPECT_EQ(gw::SMSAccountFullName(n), "N");
  EXPECT_FALSE(HasAccount("carl"));
  std::string ini = Korvel();
  // The allowed recipients are kept in KORVEL.INI under the account's name, not in the record.
  EXPECT_NE(ini.find("bob=4790*"), std::string::npos) << ini;
  // The refused value for bob would have decoded to a line break, a [KORVEL] header and a line
  // AdminUser=x; no part of it may be in the file.
  EXPECT_EQ(ini.find("AdminUser=x"), std::string::npos);
  EXPECT_EQ(ini.find("4711="), std::string::npos);
  EXPECT_NE(ini.find("4712=127.0.0.1:"), std::string::npos) << "the caller's own address and port";
  // The check before accepts any port, so this one rules out that the port was written as 0.
  EXPECT_EQ(ini.find("4712=127.0.0.1:0"), std::string::npos);
  EXPECT_NE(ini.find("4714=10.1.1.3:77"), std::string::npos);
  EXPECT_EQ(ini.find("4715"), std::string::npos);
  // The defaults differ: an Add that does not mention web login turns it off, while the account
  // newone, made by a Modify, has it on.
  EXPECT_EQ(Provision("Type=SMS&AdminAction=Add&Name=dan&Password=p"), "OK\r\n");
  EXPECT_EQ(Account("dan", found).webLoginDisabled, 1) << "Add without EnableWebLogin";
}

// Follows the account eve from an Add with many fields through several Modify requests to its
// deletion. The later checks build on the values left by the earlier requests.
TEST_F(ProvisionTest, FieldsLimitsAndCutsOfAddAndModify) {
  StartServer();
  ASSERT_EQ(Provision("Type=SMS&AdminAction=Add&Name=eve&Password=p&FullName=Eve+E&EnableSmppLogin=Yes"
                      "&ForcedSenderAddress=1234567890123456789012345&ThrottleSpeed=1234567890&WebOptions=text"
                      "&MessageLimitPerDay=10&MessageLimitPerMonth=abc&RestrictIPAddress=10.0.0.*"
                      "&EnableCreditBalance=Yes&CreditsToAdd=3"),
            "OK\r\n");
  bool found = false;
  SMSAccountRecord r = Account("eve", found);
  ASSERT_TRUE(found);
  // Values that are too long are shortened and the request still answers OK: 25 digits become 20
  // here, and 10 become 9 for the throttle speed.
  EXPECT_STREQ(r.forcedSender, "12345678901234567890") << "cut to 20";
  EXPECT_STREQ(r.throttleSpeed, "123456789") << "cut to 9";
  EXPECT_EQ(r.webOptions, 177);
  EXPECT_EQ(r.smppLoginEnabled, 1);
  EXPECT_EQ(r.smtpLoginEnabled, 0);
  EXPECT_EQ(uint32_t{r.dailyLimit}, 10u);
  // Both limits were given, so both are applied, and the text abc counts as 0 without refusing the
  // request.
  EXPECT_EQ(uint32_t{r.monthlyLimit}, 0u) << "not a number";
  EXPECT_STREQ(r.restrictIP, "10.0.0.*");
  EXPECT_EQ(gw::SMSAccountFullName(r), "Eve E");
  EXPECT_EQ(Provision("Type=SMS&AdminAction=CreditCheck&Name=eve"), "OK\r\nCredits=3\r\n");

  // Modify changes only what it is given; present-but-empty clears.
  ASSERT_EQ(Provision("Type=SMS&AdminAction=Modify&Name=eve&ForcedSenderAddress=&WebOptions=bogus"
                      "&MessageLimitPerDay=5&EnableCreditBalance=No"),
            "OK\r\n");
  r = Account("eve", found);
  // ForcedSenderAddress was sent empty and is cleared, while ThrottleSpeed was not sent and keeps
  // its value.
  EXPECT_STREQ(r.forcedSender, "");
  EXPECT_STREQ(r.throttleSpeed, "123456789");
  // The unknown word bogus raises no error and leaves the number that text had set.
  EXPECT_EQ(r.webOptions, 177);
  // The daily limit of 5 came without a monthly one, so the pair is left alone and the 10 from the
  // Add stays.
  EXPECT_EQ(uint32_t{r.dailyLimit}, 10u) << "one limit alone changes nothing";
  EXPECT_STREQ(r.password, "p");
  EXPECT_FALSE(core::IsUserCreditEnabled("eve"));
  ASSERT_EQ(Provision("Type=SMS&AdminAction=Modify&Name=eve&MessageLimitDefault=Yes&MessageLimitPerDay=5"
                      "&MessageLimitPerMonth=6&EnableWebLogin=No"),
            "OK\r\n");
  r = Account("eve", found);
  // MessageLimitDefault=Yes wins over the 5 and 6 in the same request.
  EXPECT_EQ(uint32_t{r.dailyLimit}, 0u);
  EXPECT_EQ(r.webLoginDisabled, 1);

  // A 40 KB list is cut to 32 KB; nothing breaks.
  std::string big(40000, '1');
  EXPECT_EQ(Provision("Type=SMS&AdminAction=Modify&Name=eve&RecipientAddresses=" + big), "OK\r\n");
  // 32 times 1024 is 32768, so the last 7,232 of the 40,000 characters are dropped while the
  // request itself succeeds.
  EXPECT_EQ(gw::GetInboundRouting("eve").size(), 32768u);

  // Delete takes the record, the folder and the routing entry.
  ASSERT_TRUE(core::IsUserCreditEnabled("eve") || core::EnableUserCredit("eve"));
  // The path must be fetched while the account still exists, as it is needed after the delete to
  // check that the folder is gone.
  std::string folder = gw::FindSMSAccountFolder("eve");
  // An empty path would also count as not existing, and the check after the delete would then pass
  // without proving anything.
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(Provision("Type=SMS&AdminAction=Delete&Name=eve"), "OK\r\n");
  EXPECT_FALSE(HasAccount("eve"));
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(Korvel().find("eve="), std::string::npos);
}

// Compares the whole of KORVEL.INI before and after, so a changed line is found wherever it was
// written.
TEST_F(ProvisionTest, RecipientInjectionLeavesKorvelUnchanged) {
  StartServer();
  ASSERT_EQ(Provision("Type=SMS&AdminAction=Add&Name=mal&Password=p"), "OK\r\n");
  // Taken after mal was added, so a difference can only stem from the two refused requests.
  std::string before = Korvel();
  EXPECT_EQ(Provision("Type=SMS&AdminAction=Modify&Name=mal&RecipientAddresses=%2B4790000001%0D%0A[AdminCommands]"
                      "%0D%0Ax=/bin/sh"),
            "ERROR\r\nInvalid characters in RecipientAddresses\r\n");
  // A line feed alone is refused as well as CR LF. The check on the recipients also stops the rest
  // of the Add, so no account is made without its routing.
  EXPECT_EQ(Provision("Type=SMS&AdminAction=Add&Name=mal2&Password=p&RecipientAddresses=1%0A[AdminCommands]"),
            "ERROR\r\nInvalid characters in RecipientAddresses\r\n");
  EXPECT_EQ(Korvel(), before);
  EXPECT_FALSE(HasAccount("mal2")) << "nothing is written";
}

// A NUL (or another control character, also at the end where blanks are
// trimmed) no longer cuts a value short: "x%00y" never acts on account "x".
TEST_F(ProvisionTest, NulAndControlCharactersAreRefusedNotCut) {
  // Turned on so that the SDKLink row reaches the check of its values and is not refused earlier.
  ConfigureAdmin("SDKLinkEnabled=Yes\r\n");
  StartServer();
  ASSERT_EQ(Provision("Type=SMS&AdminAction=Add&Name=x&Password=p"), "OK\r\n");
  std::string before = Korvel();
  // The check covers parameters the action has no use for, such as CreditsToAdd in a credit check,
  // and Type itself. The message names the parameter as it was sent, so UserName is reported as
  // UserName and not as Name.
  struct Case {
    const char* query;
    const char* reply;
  } cases[] = {
      {"Type=SMS&AdminAction=Add&Name=y%00z&Password=p", "ERROR\r\nInvalid characters in Name\r\n"},
      {"Type=SMS&AdminAction=Delete&Name=x%00y", "ERROR\r\nInvalid characters in Name\r\n"},
      {"Type=SMS&AdminAction=Modify&Name=x&Password=new%00", "ERROR\r\nInvalid characters in Password\r\n"},
      {"Type=SMS&AdminAction=Modify&Name=x&FullName=A%01B", "ERROR\r\nInvalid characters in FullName\r\n"},
      {"Type=SMS&AdminAction=Add&UserName=w%00&Password=p", "ERROR\r\nInvalid characters in UserName\r\n"},
      {"Type=SMS&AdminAction=CreditCheck&Name=x&CreditsToAdd=1%00", "ERROR\r\nInvalid characters in CreditsToAdd\r\n"},
      {"Type=SMS%00&AdminAction=Delete&Name=x", "ERROR\r\nInvalid characters in Type\r\n"},
      {"Type=MMS&AdminAction=Delete&PhoneNumber=4790%00", "ERROR\r\nInvalid characters in PhoneNumber\r\n"},
      {"Type=SDKLink&Action=Add&PhoneNumber=4716%00&IPAddress=10.1.1.1&IPPort=9", "ERROR\r\nInvalid characters in PhoneNumber\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Provision(c.query), c.reply) << c.query;
  bool found = false;
  // Account x was the target of a delete and a password change; a value cut at the NUL would have
  // removed it or set its password to new.
  EXPECT_STREQ(Account("x", found).password, "p");
  EXPECT_TRUE(found);
  EXPECT_FALSE(HasAccount("y"));
  EXPECT_FALSE(HasAccount("w"));
  // Also shows that the refused SDKLink request for 4716 left no entry.
  EXPECT_EQ(Korvel(), before);
}

// The password_ member is changed along the way, so each request is judged by the password set
// last before it. Add and CreditCheck go by the normal login, Modify and Delete by the passwords
// configured here.
TEST_F(ProvisionTest, LoginAndActionPasswords) {
  ConfigureAdmin("AdminPasswordModify=Mod\r\nAdminPasswordDelete=Del\r\n");
  StartServer();
  std::string reply = RawAdmin("GET /PROVISION?Type=SMS&AdminAction=Add&Name=x HTTP/1.0\r\n\r\n");
  // Searching backwards from position 0 can only match at the start, so this tests that the reply
  // begins with the status line.
  EXPECT_EQ(reply.rfind("HTTP/1.0 401 Auth Required\r\n", 0), 0u);
  EXPECT_NE(reply.find("realm=\"DudeZOV Administration\""), std::string::npos);
  EXPECT_EQ(RawAdmin("GET /PROVISION?Type=MMS&AdminAction=Delete&PhoneNumber=1 HTTP/1.0\r\n\r\n")
                .rfind("HTTP/1.0 401 Auth Required\r\n", 0),
            0u)
      << "whatever the Type";
  EXPECT_EQ(Provision("Type=SMS&AdminAction=Add&Name=eve&Password=p"), "OK\r\n");
  // The two replies differ in their realm, which tells the client which password is asked for.
  const std::string modify401 =
      "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"DudeZOV Administration Modify User\"";
  const std::string delete401 =
      "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"DudeZOV Administration Delete User\"";
  // The normal login was enough for the Add above but not for a Modify once that has its own
  // password.
  EXPECT_EQ(Provision("Type=SMS&AdminAction=Modify&Name=eve&Password=q"), modify401);
  password_ = "Mod";
  EXPECT_EQ(Provision("Type=SMS&AdminAction=Modify&Name=eve&Password=q"), "OK\r\n");
  EXPECT_EQ(Provision("Type=SMS&AdminAction=Delete&Name=eve"), delete401);
  password_ = "del";
  // Only the status line is compared, so it does not matter here which realm the reply names.
  EXPECT_EQ(Provision("Type=SMS&AdminAction=Delete&Name=eve").rfind("HTTP/1.0 401 Auth Required\r\n", 0), 0u)
      << "passwords count letter case";
  EXPECT_TRUE(HasAccount("eve"));
  // That failure holds this client for a while; what follows is about the
  // action passwords.
  gw::ClearFailedLoginsForTests();
  password_ = "Del";
  // The closing quote after Administration is part of the text, so the longer realms for Modify
  // and Delete cannot match it.
  const std::string login401 = "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"DudeZOV Administration\"";
  for (const char* other : {"Type=SMS&AdminAction=Add&Name=eve2&Password=p",
                            "Type=SMS&AdminAction=CreditCheck&Name=eve&CreditsToAdd=5"})
    EXPECT_EQ(Provision(other).rfind(login401, 0), 0u) << "the delete password only deletes: " << other;
  // For a Modify the delete password brings up the request for the modify password, whereas Add
  // and CreditCheck above asked for the normal login.
  EXPECT_EQ(Provision("Type=SMS&AdminAction=Modify&Name=eve&FullName=x"), modify401);
  EXPECT_EQ(Provision("Type=SMS&AdminAction=Delete&Name=eve"), "OK\r\n");
  password_ = "Mod";
  // The same holds the other way round: the modify password cannot add an account.
  EXPECT_EQ(Provision("Type=SMS&AdminAction=Add&Name=eve3&Password=p").rfind(login401, 0), 0u);
  EXPECT_FALSE(HasAccount("eve2"));
  EXPECT_FALSE(HasAccount("eve3"));
  password_ = "pw";
  // A browser's request (an <img> on another page sends neither
  // Sec-Fetch-Site nor Origin, but the cached credentials) changes nothing.
  for (const char* header : {"User-Agent: Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0\r\n", "Origin: http://127.0.0.1\r\n"}) {
    // The credentials are right, so the login is passed and the refusal stands in the body.
    // Searching for the blank line followed by ERROR makes sure it is the start of the body.
    std::string img = RawAdmin("GET /PROVISION?Type=SMS&AdminAction=Add&Name=img&Password=p HTTP/1.0\r\nHost: 127.0.0.1\r\n" +
                               Basic("admin", "pw") + header + "\r\n");
    EXPECT_NE(img.find("\r\n\r\nERROR\r\n"), std::string::npos) << header << img;
  }
  EXPECT_FALSE(HasAccount("img"));
  // Here the browser itself says that the request comes from another site, and the answer is a 403
  // status and not an ERROR text.
  std::string other = RawAdmin("GET /PROVISION?Type=SMS&AdminAction=Add&Name=z&Password=p HTTP/1.0\r\n" +
                               Basic("admin", "pw") + "Sec-Fetch-Site: cross-site\r\n\r\n");
  EXPECT_EQ(other.rfind("HTTP/1.0 403 Forbidden\r\n", 0), 0u) << "browsers from other sites are refused";
  EXPECT_FALSE(HasAccount("z"));
  // The blank after the p matters: in the request line the password is followed by a blank and
  // HTTP/1.0, so a request line logged as received would be found.
  EXPECT_EQ(DebugLog().find("Password=p "), std::string::npos);
  // This test's settings do not turn SDKLink on, so even a correct login gets the message that
  // says how to enable it.
  EXPECT_EQ(Provision("Type=SDKLink&Action=Add&PhoneNumber=1"),
            "ERROR\r\nSDKLink not enabled.  Add SDKLinkEnabled=Yes under [KORVEL] header of KORVEL.INI\r\n");
}

// The file is put in place before the server starts and holds 4096 letters x, which is no
// database. The caller must get an error text and not an OK for an account that was never stored.
TEST_F(ProvisionTest, StoreThatDoesNotOpenIsAnError) {
  std::filesystem::create_directories(home_ + "PRIVATE");
  WriteText(home_ + "PRIVATE/SMSUSERS.DB", std::string(4096, 'x'));
  StartServer();
  EXPECT_EQ(Provision("Type=SMS&AdminAction=Add&Name=bob&Password=x"), "ERROR\r\nUnable to access user database\r\n");
}

// Needs no server: it reads the parameters from the text of a request and builds a reply directly.
TEST(ProvisionParams, NameFallsBackToUserNameAndPresenceIsKept) {
  std::string text =
      "GET /PROVISION?Type=SMS&UserName=u1&ThrottleSpeed=&RecipientAddresses=a%2Cb HTTP/1.0\r\n\r\n";
  // The function takes a writable character pointer, so the request is held in a string and not
  // passed as a literal.
  gw::ProvisionParams p = gw::ReadProvisionParams(text.data());
  EXPECT_EQ(p.name, "u1");
  // ThrottleSpeed is present but empty and ForcedSenderAddress is absent. The flags keep the two
  // apart, which a bare empty string could not, and Modify needs that to tell clearing from
  // keeping.
  EXPECT_TRUE(p.hasThrottle);
  EXPECT_FALSE(p.hasForcedSender);
  EXPECT_EQ(p.recipients, "a,b");
  core::ProvisionOutcome refused{true, "No UserName specified", {}};
  // A refusal is still sent as 200 OK; the caller has to read the first line of the body. The past
  // expiry date and no-cache keep a repeated request from being answered out of a cache.
  EXPECT_EQ(gw::ProvisionReply(refused),
            "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: "
            "no-cache\r\n\r\nERROR\r\nNo UserName specified\r\n");
}

}  // namespace
