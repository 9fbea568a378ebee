// /ADMIN/SMSUSERS with the shipped templates over loopback: create, edit,
// rename (folder, credit, routing follow), credits, delete; the form token
// and the extra passwords; the checks before a save; the groups of the
// list; the message-limit and statistics sections.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/credit.h"
#include "tests/admin/account_pages_fixture.h"

namespace {

// Plays the browser's part on the SMS user form: a test posts form fields to the running server,
// then compares the reply with the stored record, the folders on disk and the INI text. The base
// fixture supplies the server, the login, the account helpers and Post; this class only adds the
// save request.
class SMSUsersPageTest : public AccountPagesTest {
 protected:
  // The fields are pasted behind the save button as they stand, so a caller must URL-encode them.
  // The whole reply comes back, status line included. With withToken false the form token is left
  // out, which the server answers with 403.
  std::string Save(const std::string& fields, bool withToken = true) {
    return Post("/ADMIN/SMSUSERS", "SaveSMSUser=Save&" + fields, withToken);
  }
};

TEST_F(SMSUsersPageTest, CreateEditRenameCreditAndDelete) {
  StartServer();
  // A fatal failure inside a helper returns only from that helper. The macro ends the test as
  // well, so the posts below don't run without a session.
  ASSERT_NO_FATAL_FAILURE(LogIn());
  // An empty OldUserName makes this a new account. The later saves name an existing account there:
  // the same NewUserName edits it, a different one renames it.
  std::string reply = Save(
      "OldUserName=&NewUserName=alice&Password=secret1&ConfirmPassword=secret1&FullName=Alice+A&EnableWebLogin=Yes"
      "&EnableCreditBalance=Yes&RecipientAddresses=4791*&WebOptions=178&CreditsToAdd=");
  EXPECT_EQ(StatusLine(reply), "HTTP/1.0 200 OK");
  EXPECT_NE(reply.find("<OPTION SELECTED>alice - Alice A</OPTION>"), std::string::npos) << reply;
  bool found = false;
  SMSAccountRecord r = Account("alice", found);
  ASSERT_TRUE(found);
  EXPECT_STREQ(r.password, "secret1");
  EXPECT_EQ(r.webOptions, 178);
  EXPECT_EQ(r.receiveFlag, 1) << "recipients switch receiving on";
  EXPECT_TRUE(core::IsUserCreditEnabled("alice"));

  reply = Save("OldUserName=alice&NewUserName=alice&Password=&ConfirmPassword=&EnableWebLogin=Yes"
               "&EnableCreditBalance=Yes&RecipientAddresses=4791*&CreditsToAdd=10");
  EXPECT_EQ(PageError(reply), "Credits Updated");
  // The creating save sent an empty CreditsToAdd, which is accepted and leaves the balance at 0,
  // so adding 10 gives 10.
  EXPECT_NE(reply.find("<span id=\"balance\">10</span>"), std::string::npos);
  EXPECT_STREQ(Account("alice", found).password, "secret1") << "empty password fields keep it";

  // The edit form never carries the stored password.
  reply = Post("/ADMIN/SMSUSERS", "DefinedSMSUsers=alice+-+Alice+A&EditSMSUser=Edit");
  EXPECT_NE(reply.find("name=\"NewUserName\" value=\"alice\""), std::string::npos) << reply;
  EXPECT_EQ(reply.find("secret1"), std::string::npos);
  EXPECT_NE(reply.find("name=\"Password\" value=\"\""), std::string::npos);
  EXPECT_NE(reply.find("4791*"), std::string::npos);

  // Rename: the folder (credit file, quota files) and the routing entry move.
  std::string folder = gw::FindSMSAccountFolder("alice");
  // File names are appended straight to this path, so it has to end with a separator. An empty
  // result would turn them into paths relative to the working directory, hence the stop here.
  ASSERT_FALSE(folder.empty());
  // 1464 bytes are 366 day slots of 4 bytes, a full quota file, here with zero counts.
  WriteText(folder + "2026.QTA", std::string(1464, '\0'));
  reply = Save("OldUserName=alice&NewUserName=alice2&EnableWebLogin=Yes&EnableCreditBalance=Yes"
               "&RecipientAddresses=4791*");
  // Neither this save nor the one before it carries FullName, so the option shows the bare name
  // without a full name behind it.
  EXPECT_NE(reply.find("<OPTION SELECTED>alice2</OPTION>"), std::string::npos) << reply;
  EXPECT_FALSE(HasAccount("alice"));
  EXPECT_STREQ(Account("alice2", found).password, "secret1");
  EXPECT_FALSE(std::filesystem::exists(folder));
  std::string folder2 = gw::FindSMSAccountFolder("alice2");
  EXPECT_TRUE(std::filesystem::exists(folder2 + "SMS.CTR"));
  EXPECT_TRUE(std::filesystem::exists(folder2 + "2026.QTA"));
  // The credits were added under the old name and the rename sent no CreditsToAdd, so a balance of
  // 10 shows that the credit file came along.
  EXPECT_EQ(core::FormatCreditAmount(gw::GetUserCreditBalance("alice2")), "10");
  std::string ini = Korvel();
  // The equals sign is part of the search because "alice" alone would also match the new alice2
  // entry.
  EXPECT_EQ(ini.find("alice="), std::string::npos);
  EXPECT_NE(ini.find("alice2=4791*"), std::string::npos);

  // Delete: confirmation page, then record, folder and routing entry go.
  reply = Post("/ADMIN/SMSUSERS", "DefinedSMSUsers=alice2&DeleteSMSUser=Delete");
  EXPECT_NE(reply.find("<li>alice2<input type=\"hidden\" name=\"SMSUsersToDelete\" value=\"alice2\"></li>"),
            std::string::npos)
      << reply;
  // The first post only asks. Nothing may be deleted until a second post brings
  // ConfirmDeleteSMSUser together with the names from the hidden fields.
  EXPECT_TRUE(HasAccount("alice2"));
  reply = Post("/ADMIN/SMSUSERS", "SMSUsersToDelete=alice2&ConfirmDeleteSMSUser=Delete");
  EXPECT_EQ(StatusLine(reply), "HTTP/1.0 200 OK");
  EXPECT_FALSE(HasAccount("alice2"));
  // This is the path found before the deletion, so the check doesn't depend on looking up an
  // account that is gone.
  EXPECT_FALSE(std::filesystem::exists(folder2));
  EXPECT_EQ(Korvel().find("alice2="), std::string::npos) << "no routing left for a later account of that name";
}

TEST_F(SMSUsersPageTest, FormTokenGuardsEveryChange) {
  StartServer();
  ASSERT_NO_FATAL_FAILURE(LogIn());
  AddAccount(AccountRecord("keep", "k"));
  // Taken once the setup is done, so the comparison at the end sees only what the refused posts
  // did.
  std::string before = Korvel();
  // The other fields describe a valid new account, so the refusal is down to the token.
  EXPECT_EQ(StatusLine(Save("OldUserName=&NewUserName=mallory&Password=a&ConfirmPassword=a", false)),
            "HTTP/1.0 403 Forbidden");
  EXPECT_FALSE(HasAccount("mallory"));
  EXPECT_EQ(StatusLine(Post("/ADMIN/SMSUSERS", "SMSUsersToDelete=keep&ConfirmDeleteSMSUser=Delete", false)),
            "HTTP/1.0 403 Forbidden");
  // withToken is false here because the request brings an AdminToken of its own: a wrong token has
  // to be refused just like none.
  EXPECT_EQ(StatusLine(Post("/ADMIN/SMSUSERS",
                            "AdminToken=" + std::string(32, '0') + "&SMSUsersToDelete=keep&ConfirmDeleteSMSUser=Delete",
                            false)),
            "HTTP/1.0 403 Forbidden");
  EXPECT_TRUE(HasAccount("keep"));
  EXPECT_EQ(Korvel(), before);
}

// Every row is posted as a new account and has to fail with its own message. The accounts and the
// INI text are compared afterwards, so a save that wrote something before its checks were through
// would show up.
TEST_F(SMSUsersPageTest, SaveChecksBeforeItChangesAnything) {
  StartServer();
  ASSERT_NO_FATAL_FAILURE(LogIn());
  AddAccount(AccountRecord("taken", "t"));
  // The fields are URL-encoded: %2F is a slash, %3D an equals sign, %0D%0A a line break. Names and
  // recipients end up as name=value lines in the INI file, where a line break would start new
  // lines; the long recipients row would open a section of its own. Passwords are compared with
  // regard to case, while TAKEN collides with the account taken.
  struct Case {
    const char* fields;
    const char* error;
  } cases[] = {
      {"NewUserName=", "User name is required"},
      {"NewUserName=a%2Fb", "User name is required"},
      {"NewUserName=.hidden", "User name is required"},
      {"NewUserName=a%3Db", "Invalid characters in NewUserName"},
      {"NewUserName=x&Password=a&ConfirmPassword=A", "Password fields do not match"},
      {"NewUserName=TAKEN", "User Name already defined"},
      {"NewUserName=x&RecipientAddresses=1%0D%0A%5BAdminCommands%5D%0D%0Ax%3D%2Fbin%2Fsh",
       "Invalid characters in RecipientAddresses"},
      {"NewUserName=x&ForcedSenderAddress=1%0A2", "Invalid characters in ForcedSenderAddress"},
      {"NewUserName=x&EnableCreditBalance=Yes&CreditsToAdd=lots", "Invalid CreditsToAdd"},
  };
  std::string before = Korvel();
  for (const Case& c : cases) {
    std::string reply = Save(std::string("OldUserName=&") + c.fields);
    EXPECT_EQ(PageError(reply), c.error) << c.fields;
    EXPECT_NE(reply.find("<title>SMS account</title>"), std::string::npos) << "the form again";
  }
  EXPECT_FALSE(HasAccount("x"));
  EXPECT_FALSE(HasAccount("a=b"));
  EXPECT_EQ(Korvel(), before);
  bool found = false;
  // The row with TAKEN sent no password; the existing record must keep the one it had.
  EXPECT_STREQ(Account("taken", found).password, "t");

  // A ForcedSenderAddress of 25 characters keeps 20; a throttle of 10 keeps 9.
  Save("OldUserName=&NewUserName=cut&ForcedSenderAddress=1234567890123456789012345&ThrottleSpeed=1234567890");
  SMSAccountRecord r = Account("cut", found);
  ASSERT_TRUE(found);
  EXPECT_STREQ(r.forcedSender, "12345678901234567890");
  EXPECT_STREQ(r.throttleSpeed, "123456789");
}

TEST_F(SMSUsersPageTest, StoreThatDoesNotOpenIsShown) {
  std::filesystem::create_directories(home_ + "PRIVATE");
  // Filler bytes stand where the user database belongs, so the store can't open it. The login
  // still has to work, since only the save reports the error.
  WriteText(home_ + "PRIVATE/SMSUSERS.DB", std::string(4096, 'x'));
  StartServer();
  ASSERT_NO_FATAL_FAILURE(LogIn());
  EXPECT_EQ(PageError(Save("OldUserName=&NewUserName=bob")), "Unable to access user database");
}

TEST_F(SMSUsersPageTest, DeleteAndModifyPasswords) {
  ConfigureAdmin("AdminPasswordDelete=Del\r\nAdminPasswordModify=Mod\r\n");
  StartServer();
  AddAccount(AccountRecord("keep", "k"));
  ASSERT_NO_FATAL_FAILURE(LogIn());
  // With an AdminPasswordDelete set, the administrator's own password no longer deletes. The 401
  // names a separate realm, which makes a browser ask for another password.
  std::string reply = Post("/ADMIN/SMSUSERS", "SMSUsersToDelete=keep&ConfirmDeleteSMSUser=Delete");
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(reply.rfind("HTTP/1.0 401 Auth Required\r\n", 0), 0u);
  EXPECT_NE(reply.find("realm=\"DudeZOV Administration Delete User\""), std::string::npos);
  reply = Post("/ADMIN/SMSUSERS", "DefinedSMSUsers=keep&EditSMSUser=Edit");
  EXPECT_NE(reply.find("realm=\"DudeZOV Administration Modify User\""), std::string::npos);
  EXPECT_NE(Save("OldUserName=keep&NewUserName=keep2").find("realm=\"DudeZOV Administration Modify User\""),
            std::string::npos);
  EXPECT_TRUE(HasAccount("keep"));
  EXPECT_FALSE(HasAccount("keep2"));
  // Each action password unlocks its own action in the session opened
  // with the administrator's password, and nothing else.
  password_ = "Del";
  const std::string login401 = "HTTP/1.0 401 Auth Required\r\n";
  for (const char* page : {"/ADMIN/SMSUSERS", "/ADMIN", "/ADMIN/STATUS", "/ADMIN/LOGFILES"})
    EXPECT_EQ(RawAdmin(std::string("GET ") + page + " HTTP/1.0\r\n" + Basic(user_, password_) + "\r\n")
                  .rfind(login401, 0),
              0u)
        << page;
  EXPECT_EQ(Post("/ADMIN/SMSUSERS", "DefinedSMSUsers=keep&EditSMSUser=Edit").rfind(login401, 0), 0u);
  // An empty OldUserName means creating, which neither of the two action passwords allows.
  EXPECT_EQ(Save("OldUserName=&NewUserName=made").rfind(login401, 0), 0u);
  password_ = "Mod";
  EXPECT_EQ(Post("/ADMIN/SMSUSERS", "SMSUsersToDelete=keep&ConfirmDeleteSMSUser=Delete").rfind(login401, 0), 0u);
  EXPECT_EQ(Save("OldUserName=&NewUserName=made").rfind(login401, 0), 0u) << "creating is not modifying";
  EXPECT_NE(Post("/ADMIN/SMSUSERS", "DefinedSMSUsers=keep&EditSMSUser=Edit").find("keep"), std::string::npos);
  EXPECT_TRUE(HasAccount("keep"));
  EXPECT_FALSE(HasAccount("made"));
  password_ = "Del";
  // The reply is not looked at; the account being gone shows that the password was accepted.
  Post("/ADMIN/SMSUSERS", "SMSUsersToDelete=keep&ConfirmDeleteSMSUser=Delete");
  EXPECT_FALSE(HasAccount("keep"));
}

TEST_F(SMSUsersPageTest, GroupsOfAThousandFrom1100Accounts) {
  StartServer();
  // This makes u0000 to u1098, which is 1099 accounts, the largest number tested that still fits
  // one list under All Users.
  ASSERT_NO_FATAL_FAILURE(AddManyAccounts("u", 0, 1099));
  ASSERT_NO_FATAL_FAILURE(LogIn());
  std::string list = RawAdmin("GET /ADMIN/SMSUSERS HTTP/1.0\r\n" + Basic("admin", "pw") + "\r\n");
  EXPECT_NE(list.find("<OPTION SELECTED VALUE=\"0\">All Users</OPTION>"), std::string::npos);
  EXPECT_NE(list.find("<OPTION>u1098</OPTION>"), std::string::npos);

  AddAccount(AccountRecord("u1099", "p"));
  list = RawAdmin("GET /ADMIN/SMSUSERS HTTP/1.0\r\n" + Basic("admin", "pw") + "\r\n");
  // The 1100th account splits the list. An option's value is the position of the group's first
  // account, so the groups start at 0 and 1000, and the second holds the remaining 100.
  EXPECT_NE(list.find("<OPTION SELECTED VALUE=\"0\">User u0000 - u0999</OPTION>"), std::string::npos) << list.substr(0, 3000);
  EXPECT_NE(list.find("<OPTION VALUE=\"1000\">User u1000 - u1099</OPTION>"), std::string::npos);
  EXPECT_NE(list.find("<OPTION>u0999</OPTION>"), std::string::npos);
  EXPECT_EQ(list.find("<OPTION>u1000</OPTION>"), std::string::npos);
  std::string second = Post("/ADMIN/SMSUSERS", "SMSUserGroup=1000&ShowSMSUserGroup=Show");
  EXPECT_NE(second.find("<OPTION SELECTED VALUE=\"1000\">"), std::string::npos);
  EXPECT_NE(second.find("<OPTION>u1099</OPTION>"), std::string::npos);
  EXPECT_EQ(second.find("<OPTION>u0999</OPTION>"), std::string::npos);
  // Cancel from an account of the second group shows that group.
  std::string cancel = Post("/ADMIN/SMSUSERS", "OldUserName=u1050&EditSMSUserCancel=Cancel");
  // u1050 stands at position 1050, inside the group that starts at 1000.
  EXPECT_NE(cancel.find("<OPTION SELECTED>u1050</OPTION>"), std::string::npos);
}

TEST_F(SMSUsersPageTest, LimitAndStatisticsSections) {
  ConfigureAdmin("DefaultMsgLimitPerDay=100\r\nDefaultMsgLimitPerMonth=1000\r\n");
  StartServer();
  SMSAccountRecord rec = AccountRecord("stat", "s");
  AddAccount(rec);
  ASSERT_NO_FATAL_FAILURE(LogIn());
  // 2024 is a leap year: slot 59 is February 29, slot 60 March 1.
  std::string days(1464, '\0');
  // A slot is four bytes with the lowest byte first, so setting the byte at slot * 4 (here 236)
  // stores a small count.
  days[59 * 4] = 3;
  days[0] = 2;
  days[60 * 4] = 1;
  std::filesystem::create_directories(home_ + "USERS/stat");
  WriteText(home_ + "USERS/stat/2024.QTA", days);
  std::string form = Post("/ADMIN/SMSUSERS", "DefinedSMSUsers=stat&EditSMSUser=Edit");
  EXPECT_NE(form.find("February 29, 2024 -- 3 messages</li>"), std::string::npos) << form;
  EXPECT_NE(form.find("<li>TOTAL - February 2024 -- 3 messages</li>"), std::string::npos);
  EXPECT_NE(form.find("<li>January 1, 2024 -- 2 messages</li>"), std::string::npos);
  EXPECT_NE(form.find("<li>March 1, 2024 -- 1 messages</li>"), std::string::npos);
  // The account was added without limits of its own, so the form ticks the default box and shows
  // the configured 100 a day.
  EXPECT_NE(form.find("name=\"MessageLimitDefault\" value=\"Yes\" CHECKED"), std::string::npos);
  EXPECT_NE(form.find("name=\"MessageLimitPerDay\" value=\"100\""), std::string::npos);
}

}  // namespace
