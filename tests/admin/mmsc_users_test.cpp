// /ADMIN/USERS with the shipped templates over loopback, the MMS part of
// /PROVISION, and Dravon's alias index under them: create, find by alias,
// edit without "Phone number already defined", number changes that add
// before they delete, aliases that are never shared or lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/mmsc_accounts.h"
#include "core/mmsc_paths.h"
#include "platform/tobrin/bind.h"
#include "tests/admin/account_pages_fixture.h"

namespace {

// The fixture does not start the server by itself: a test that sends requests calls StartServer,
// after ConfigureAdmin when it needs extra settings, while the alias index test runs without one.
class MMSCUsersPageTest : public AccountPagesTest {
 protected:
  // Posts the edit form as its Save button would. The fields go into the body as given, so callers
  // must percent-encode them themselves, as in Alias=b%0Ac. Passing withToken as false is how a
  // test sends the save that must end in 403 Forbidden.
  std::string Save(const std::string& fields, bool withToken = true) {
    return Post("/ADMIN/USERS", "SaveUser=Save&" + fields, withToken);
  }
  // Reads the account through core and not through the page, so a test can compare what a page
  // answered with what a lookup returns afterwards.
  bool Find(const char* number, MMSCUserRecord& rec) { return core::FindMMSCAccount(number, false, rec); }
};

// Works on the index alone: none of these numbers has an account, and the index does not ask for
// one. The steps build on each other, and Al, al, AL and aL all stand for one alias because letter
// case does not count.
TEST_F(MMSCUsersPageTest, AliasIndexGivesAnAliasOneNumberAndMovesItInOneStep) {
  EXPECT_TRUE(MMSCAddAlias("Al", "4790000001"));
  EXPECT_TRUE(MMSCAddAlias("al", "4790000001")) << "already its own";
  EXPECT_FALSE(MMSCAddAlias("AL", "4790000002")) << "taken by another number";
  char number[kMMSCAliasSize];
  ASSERT_TRUE(MMSCFindAlias("aL", number));
  EXPECT_STREQ(number, "4790000001");
  // The second argument is the number the alias is expected to belong to, the third its new owner.
  // Here al belongs to 4790000001, so a move that names 4790000003 as the holder is refused; the
  // next call names the right holder and succeeds.
  EXPECT_FALSE(MMSCMoveAlias("al", "4790000003", "4790000002")) << "a third number's alias stays";
  EXPECT_TRUE(MMSCMoveAlias("al", "4790000001", "4790000002"));
  ASSERT_TRUE(MMSCFindAlias("al", number));
  EXPECT_STREQ(number, "4790000002");
  EXPECT_TRUE(MMSCMoveAlias("free", "1", "4790000009")) << "a free alias is taken";
  EXPECT_FALSE(MMSCAddAlias(std::string(51, 'a').c_str(), "1")) << "longer than its field";
  EXPECT_FALSE(MMSCAddAlias("", "1"));
  EXPECT_TRUE(MMSCDeleteAlias("AL"));
  EXPECT_FALSE(MMSCFindAlias("al", number));
  // A failed lookup empties the buffer, which still held 4790000002 from the lookup before, so a
  // caller that ignores the result cannot go on with an old number.
  EXPECT_STREQ(number, "");
}

// Takes one account through create, find and edit, then sends saves that must be refused. The
// refusals depend on 4790000001 with alias al still being there from the first save.
TEST_F(MMSCUsersPageTest, CreateFindEditAndAliasInUse) {
  StartServer();
  ASSERT_NO_FATAL_FAILURE(LogIn("/ADMIN/USERS"));
  // An empty OldPhoneNumber makes the save a create; a filled one names the account to edit.
  std::string reply = Save("OldPhoneNumber=&NewPhoneNumber=4790000001&Alias=al&Password=p1&ConfirmPassword=p1"
                           "&FullName=First");
  // The reply lists the accounts with the new one selected, its entry made of number, dash and
  // full name.
  EXPECT_NE(reply.find("<OPTION SELECTED>4790000001 - First</OPTION>"), std::string::npos) << reply;
  MMSCUserRecord rec{};
  ASSERT_TRUE(Find("4790000001", rec));
  EXPECT_EQ(core::MMSCAlias(rec), "al");
  EXPECT_EQ(core::MMSCPassword(rec), "p1");

  // Found by its alias, shown without its password, saved unchanged.
  reply = Post("/ADMIN/USERS", "FindUserText=AL&FindUser=Find");
  EXPECT_NE(reply.find("name=\"NewPhoneNumber\" value=\"4790000001\""), std::string::npos) << reply;
  // The form carries the number twice. OldPhoneNumber keeps the account that was loaded, so
  // posting the form back says which account is edited even when NewPhoneNumber has been changed.
  EXPECT_NE(reply.find("name=\"OldPhoneNumber\" value=\"4790000001\""), std::string::npos);
  // The whole page is searched, so the password would be noticed in any field or text.
  EXPECT_EQ(reply.find("p1"), std::string::npos);
  // Number and alias both exist already, but they belong to the account being edited, so neither
  // counts as a duplicate.
  reply = Save("OldPhoneNumber=4790000001&NewPhoneNumber=4790000001&Alias=al&Password=&ConfirmPassword=&FullName=First");
  EXPECT_EQ(PageError(reply), "");
  ASSERT_TRUE(Find("4790000001", rec));
  EXPECT_EQ(core::MMSCPassword(rec), "p1") << "empty password fields keep it";

  // Every row is a create, as OldPhoneNumber is empty. The first meets a taken alias with a free
  // number, the second a taken number with a free alias. The number ..%2Fx decodes to ../x and is
  // treated like a missing one, and b%0Ac puts a line feed into the alias.
  struct Case {
    const char* fields;
    const char* error;
  } cases[] = {
      {"OldPhoneNumber=&NewPhoneNumber=4790000002&Alias=al", "Alias al already in use by 4790000001"},
      {"OldPhoneNumber=&NewPhoneNumber=4790000001&Alias=b", "Phone number already defined"},
      {"OldPhoneNumber=&NewPhoneNumber=4790000002&Alias=", "Phone number and alias names are required"},
      {"OldPhoneNumber=&NewPhoneNumber=..%2Fx&Alias=x", "Phone number and alias names are required"},
      {"OldPhoneNumber=&NewPhoneNumber=4790000002&Alias=b&Password=a&ConfirmPassword=b",
       "Password fields do not match"},
      {"OldPhoneNumber=&NewPhoneNumber=4790000002&Alias=b%0Ac", "Invalid characters in Alias"},
  };
  for (const Case& c : cases) EXPECT_EQ(PageError(Save(c.fields)), c.error) << c.fields;
  // Five of the six rows asked for this number, so a refusal that came after a partial write would
  // show here.
  EXPECT_FALSE(Find("4790000002", rec));
  EXPECT_EQ(PageError(Post("/ADMIN/USERS", "FindUserText=nobody&FindUser=Find")), "User nobody not found");
  // Number and alias are both unused, so they give no reason to refuse; the 403 comes from leaving
  // the token out.
  EXPECT_EQ(StatusLine(Save("OldPhoneNumber=&NewPhoneNumber=4790000003&Alias=c", false)), "HTTP/1.0 403 Forbidden");
  EXPECT_FALSE(Find("4790000003", rec));
}

// Follows one account through two number changes, a refused third one and its deletion. Each part
// starts from the number the part before it left behind: 4790000001, then 4790000011, then
// 4790000012.
TEST_F(MMSCUsersPageTest, NumberChangeAddsBeforeItDeletes) {
  StartServer();
  ASSERT_NO_FATAL_FAILURE(LogIn("/ADMIN/USERS"));
  Save("OldPhoneNumber=&NewPhoneNumber=4790000001&Alias=al&Password=p&ConfirmPassword=p");
  std::string folder = core::GetMMSCUserDirectory("4790000001");
  // Puts a file into the account's folder, so the later exists check also proves that a folder
  // with content is removed.
  WriteText(folder + "4790000001-2026.QTA", std::string(1464, '\0'));

  // The number and the alias change together: the old folder and alias go.
  std::string reply = Save("OldPhoneNumber=4790000001&NewPhoneNumber=4790000011&Alias=al2");
  // No full name was given, so the entry is the bare number without the dash.
  EXPECT_NE(reply.find("<OPTION SELECTED>4790000011</OPTION>"), std::string::npos) << reply;
  MMSCUserRecord rec{};
  EXPECT_FALSE(Find("4790000001", rec));
  ASSERT_TRUE(Find("4790000011", rec));
  // The save sent no password fields at all, and the password still came over to the new number.
  EXPECT_EQ(core::MMSCPassword(rec), "p");
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(core::MMSCAliasOwner("al"), "");
  EXPECT_EQ(core::MMSCAliasOwner("al2"), "4790000011");

  // The number alone changes: the alias moves with it.
  Save("OldPhoneNumber=4790000011&NewPhoneNumber=4790000012&Alias=al2");
  // The alias text is the same before and after, and only its owner changes. A save that counted
  // the old number's alias as taken would refuse this change.
  EXPECT_EQ(core::MMSCAliasOwner("al2"), "4790000012");

  // An alias taken between the page's check and the save is refused and
  // the account stays as it was.
  ASSERT_TRUE(MMSCAddAlias("late", "4790000099"));
  MMSCUserRecord old{};
  ASSERT_TRUE(Find("4790000012", old));
  // Calling core directly passes by the page's own check, so the refusal comes from the save
  // itself. Handing over old makes this a change from 4790000012 to 4790000013 and not a create.
  core::MMSCSaveOutcome out = core::SaveMMSCAccount(core::MakeMMSCRecord("4790000013", "late", "p", "", 0, 0), &old);
  EXPECT_EQ(out.result, core::MMSCSaveResult::kAliasTaken);
  EXPECT_EQ(out.aliasOwner, "4790000099");
  // Since the new number is added before the old one is deleted, a refusal must leave no
  // 4790000013 behind and must not have touched 4790000012 or its alias.
  EXPECT_TRUE(Find("4790000012", rec));
  EXPECT_FALSE(Find("4790000013", rec));
  EXPECT_EQ(core::MMSCAliasOwner("al2"), "4790000012");

  // Delete: record, alias and folder.
  reply = Post("/ADMIN/USERS", "DefinedUsers=4790000012&DeleteUser=Delete");
  EXPECT_NE(reply.find("<li>4790000012<input"), std::string::npos) << reply;
  Post("/ADMIN/USERS", "UsersToDelete=4790000012&ConfirmDeleteUser=Delete");
  EXPECT_FALSE(Find("4790000012", rec));
  EXPECT_EQ(core::MMSCAliasOwner("al2"), "");
}

// Adds one account through the MMSC functions, then reads it back through the loaded library and
// through the page, which must both see the same store.
TEST_F(MMSCUsersPageTest, TobrinListsTheSameAccounts) {
  MMSCUserRecord added = core::MakeMMSCRecord("4790000001", "", "", "T", 0, 0);
  ASSERT_TRUE(MMSCAddUser(&added));
  std::filesystem::create_symlink(std::string(VANTREL_BIN_DIR) + "/Tobrin.DLL", program_ + "Tobrin.DLL");
  // The link has to be in place before the load, and the binding is reset in between so that the
  // load starts afresh. The reset at the end keeps this binding from reaching later tests.
  ResetTobrinBindingForTests();
  ASSERT_TRUE(LoadTobrinDLL()) << "Tobrin.DLL in the program folder";
  void* h = Tobrin.sqlMMSCOpenUserDB();
  ASSERT_NE(h, nullptr);
  MMSCUserRecord rec{};
  // Records are fetched by position from 0, and with a single account the first must be the one
  // just added.
  EXPECT_TRUE(Tobrin.sqlMMSCGetUserRecord(h, 0, &rec));
  EXPECT_STREQ(rec.phoneNumber, "4790000001");
  Tobrin.sqlMMSCCloseUserDB(h);
  StartServer();
  std::string list = RawAdmin("GET /ADMIN/USERS HTTP/1.0\r\n" + Basic("admin", "pw") + "\r\n");
  EXPECT_NE(list.find("<OPTION>4790000001 - T</OPTION>"), std::string::npos) << list;
  ResetTobrinBindingForTests();
}

// The MMSC list pages its accounts by ten thousand once there are 11,000
// of them; below that one "All Users" group lists every account.
TEST_F(MMSCUsersPageTest, GroupsOfTenThousandFrom11000Accounts) {
  ASSERT_TRUE(MMSCMigrateUserDB());
  // Writes the rows straight into the table, without a save per account, so the table must exist
  // before the first call. The range leaves out its end: 0 to 10999 makes 10,999 accounts, the
  // last being 4790010998.
  auto addAccounts = [&](int from, int to) {
    InsertAccountRows("MMSCUSERS.DB", "INSERT INTO MMSCUsers (NumberKey, Record) VALUES (?1, ?2)", from, to, [](int i) {
      std::string number = std::to_string(4790000000LL + i);
      return std::pair<std::string, MMSCUserRecord>(number, core::MakeMMSCRecord(number, "", "p", "N", 0, 0));
    });
  };
  ASSERT_NO_FATAL_FAILURE(addAccounts(0, 10999));
  StartServer();
  ASSERT_NO_FATAL_FAILURE(LogIn("/ADMIN/USERS"));
  std::string list = RawAdmin("GET /ADMIN/USERS HTTP/1.0\r\n" + Basic("admin", "pw") + "\r\n");
  EXPECT_NE(list.find("<OPTION SELECTED VALUE=\"0\">All Users</OPTION>"), std::string::npos) << list.substr(0, 3000);
  EXPECT_NE(list.find("<OPTION>4790010998 - N</OPTION>"), std::string::npos);

  // Adds the 11,000th account, 4790010999, which is what switches the list to groups.
  ASSERT_NO_FATAL_FAILURE(addAccounts(10999, 11000));
  list = RawAdmin("GET /ADMIN/USERS HTTP/1.0\r\n" + Basic("admin", "pw") + "\r\n");
  EXPECT_NE(list.find("<OPTION SELECTED VALUE=\"0\">User 4790000000 - 4790009999</OPTION>"), std::string::npos)
      << list.substr(0, 3000);
  // A group's value is the position of its first account. With 11,000 accounts the first group
  // covers positions 0 to 9999 and the second the remaining 1,000, from 10000 to 10999.
  EXPECT_NE(list.find("<OPTION VALUE=\"10000\">User 4790010000 - 4790010999</OPTION>"), std::string::npos);
  EXPECT_NE(list.find("<OPTION>4790009999 - N</OPTION>"), std::string::npos);
  // The two accounts on either side of the boundary are checked, so a group that is one too long
  // or too short fails.
  EXPECT_EQ(list.find("<OPTION>4790010000 - N</OPTION>"), std::string::npos);
  // The value of the chosen option comes back as UserGroup and picks the second group, whose last
  // account is then shown and the first group's last is not.
  std::string second = Post("/ADMIN/USERS", "UserGroup=10000&ShowUserGroup=Show");
  EXPECT_NE(second.find("<OPTION SELECTED VALUE=\"10000\">"), std::string::npos);
  EXPECT_NE(second.find("<OPTION>4790010999 - N</OPTION>"), std::string::npos);
  EXPECT_EQ(second.find("<OPTION>4790009999 - N</OPTION>"), std::string::npos);
}

// The rows run in order against one store, so moving one changes what later rows find. Types MMS
// and MMSC reach the same accounts: 4790000002 is added under one and modified under the other.
TEST_F(MMSCUsersPageTest, ProvisioningRequestTable) {
  // Gives deletion a password of its own, which is why the deletes at the end first fail with the
  // normal login.
  ConfigureAdmin("AdminPasswordDelete=Del\r\n");
  StartServer();
  struct Case {
    const char* query;
    const char* reply;
  } cases[] = {
      {"Type=MMS&AdminAction=Add&PhoneNumber=4790000001&Name=al&Password=x&MessageLimitPerDay=5"
       "&MessageLimitPerMonth=50",
       "OK\r\n"},
      {"Type=MMS&AdminAction=Add&PhoneNumber=4790000001", "ERROR\r\nPhoneNumber 4790000001 already defined\r\n"},
      {"Type=MMS&AdminAction=Add&PhoneNumber=4790000002&Name=AL", "ERROR\r\nName AL already defined\r\n"},
      {"Type=MMSC&AdminAction=Add&PhoneNumber=4790000002&Name=bo", "OK\r\n"},
      {"Type=MMS&AdminAction=Add&Name=x", "ERROR\r\nNo PhoneNumber specified\r\n"},
      {"Type=MMS&AdminAction=Add&PhoneNumber=..%2F..%2Fetc", "ERROR\r\nNo PhoneNumber specified\r\n"},
      {"Type=MMS&AdminAction=Modify&PhoneNumber=4790000002&Name=al", "ERROR\r\nName al already defined\r\n"},
      {"Type=MMS&AdminAction=Modify&PhoneNumber=4790000002&Name=bob&FullName=B", "OK\r\n"},
      {"Type=MMS&AdminAction=Modify&PhoneNumber=4790000003&Name=new", "OK\r\n"},
      {"Type=MMS&AdminAction=Modify&PhoneNumber=4790000001&FullName=A&MessageLimitDefault=Yes", "OK\r\n"},
      {"Type=MMS&AdminAction=Modify&PhoneNumber=4790000001&FullName=A%0D%0AB", "ERROR\r\nInvalid characters in FullName\r\n"},
      {"Type=MMS&AdminAction=Rename&PhoneNumber=4790000001", "ERROR\r\nUnsupported request (invalid or missing AdminAction)\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Provision(c.query), c.reply) << c.query;
  MMSCUserRecord rec{};
  ASSERT_TRUE(Find("4790000001", rec));
  EXPECT_EQ(core::MMSCAlias(rec), "al") << "a Modify without Name keeps the alias";
  EXPECT_EQ(core::MMSCFullName(rec), "A");
  // The account was added with 5 a day; MessageLimitDefault=Yes set the limit back to 0.
  EXPECT_EQ(uint32_t{rec.limitPerDay}, 0u);
  ASSERT_TRUE(Find("4790000002", rec));
  EXPECT_EQ(core::MMSCAlias(rec), "bob");
  EXPECT_EQ(core::MMSCAliasOwner("bo"), "") << "the old alias goes";
  // The alias changed from bo to bob, so bo must be free again and bob must point to this number.
  EXPECT_EQ(core::MMSCAliasOwner("bob"), "4790000002");
  EXPECT_TRUE(Find("4790000003", rec)) << "Modify makes a missing account";

  // The login that served the whole table is not enough for a delete, and the realm names the
  // password that is wanted. The account survives this request, as the successful delete further
  // down shows.
  EXPECT_EQ(Provision("Type=MMS&AdminAction=Delete&PhoneNumber=4790000002"),
            "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"DudeZOV Administration Delete User\"");
  password_ = "Del";
  // Deleting a missing MMS account is an error, unlike the SMS delete of an unknown name, which
  // answers OK.
  EXPECT_EQ(Provision("Type=MMS&AdminAction=Delete&PhoneNumber=4790000009"), "ERROR\r\nUser 4790000009 not found\r\n");
  EXPECT_EQ(Provision("Type=MMS&AdminAction=Delete"), "ERROR\r\nNo PhoneNumber specified\r\n");
  EXPECT_EQ(Provision("Type=MMS&AdminAction=Delete&PhoneNumber=4790000002"), "OK\r\n");
  EXPECT_FALSE(Find("4790000002", rec));
  EXPECT_EQ(core::MMSCAliasOwner("bob"), "");
}

}  // namespace
