// Distribution lists and the address book: the expansion of recipient
// texts, and the /DLists and /AddrBook pages over HTTP with the shipped
// templates.
#include <filesystem>

#include "core/user_state.h"
#include "gateway/settings/settings.h"
#include "gateway/web/dlists.h"
#include "tests/common/temp_home.h"
#include "tests/web/web_fixture.h"

namespace {

// Checks list expansion by calling it directly and the web pages by sending requests to a running
// server, then reading the list files. A list is a text file with one "key - name" line per
// member, kept in DLists for everybody or in a subfolder named after the user. The address book is
// ADDRESS.LST in the same folder. Setup copies the HTML templates before the server starts, and a
// page is read until the server closes the connection, so each request uses a new client.
class DListsTest : public WebServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(WebServerTest::SetUp());
    // The pages are built from these templates; without them the server answers 404, as the last
    // test shows.
    std::filesystem::copy(std::string(VANTREL_SOURCE_DIR) + "/gateway/data/HTML", program_ + "HTML",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    StartServer();
  }

  std::string Folder() const { return home_ + "DLists/"; }

  // The whole reply of a page that ends with the connection.
  std::string Page(const std::string& target) {
    Client c(port_);
    EXPECT_TRUE(c.Ok());
    c.Send("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    // The reply has no length, so the close is the one sign that it is complete. Pending is read
    // after it.
    EXPECT_TRUE(c.ClosedByServer()) << "a page without length ends the connection";
    return c.Pending();
  }
  static std::string Body(const std::string& reply) {
    size_t at = reply.find("\r\n\r\n");
    // A reply without a blank line after its headers counts as having an empty body.
    return at == std::string::npos ? "" : reply.substr(at + 4);
  }

  std::vector<std::string> Expand(const char* user, const char* text, std::string* port = nullptr) {
    core::StringList* list = nullptr;
    // A user's state is looked up by name, so the same call covers accounts with and without a
    // record.
    gw::ExpandDistributionLists(user, text, list, port, user ? core::FindUserState(user) : nullptr);
    std::vector<std::string> out;
    // The entries are copied into strings before the list is freed.
    for (uint32_t i = 0; i < core::StringListCount(list); ++i) out.push_back(core::StringListGet(list, i));
    core::StringListFree(list);
    return out;
  }
};

using V = std::vector<std::string>;

TEST_F(DListsTest, ExpansionOfRecipientTexts) {
  // The file starts with a UTF-8 byte order mark, which must not become part of the first key. The
  // empty line gives no member, and the dotted address is kept whole.
  WriteText(Folder() + "friends.TXT", "\xEF\xBB\xBF+44 111 - Ann\r\n222 - Bob\r\n\r\n10.0.0.7 - Box\r\n");
  WriteText(Folder() + "alice/team.TXT", "333\r\n");
  // This file lies one level above the lists folder, exactly where "../secret" would lead.
  WriteText(home_ + "secret.TXT", "999\r\n");
  struct Case {
    const char* user;
    const char* text;
    V expected;
  };
  // Blanks, commas and semicolons separate names and numbers. A word that matches no list is
  // reduced to its digits: "555-66" gives 55566, "team" gives nothing, and "..%2Fsecret" gives 2
  // because the text is not URL-decoded here.
  const Case cases[] = {
      {nullptr, "friends, 444", {"+44", "222", "10.0.0.7", "444"}},  // key ends at the first blank
      {nullptr, "FRIENDS;;  +44 (0) 555-66", {"+44", "222", "10.0.0.7", "+44", "0", "55566"}},
      {nullptr, "team", {}},                                          // another user's list: a name, no digits
      {"alice", "team 777", {"333", "777"}},
      {"alice", "friends", {}},                                       // not in alice's folder
      {nullptr, "../secret", {}},                                     // never a path
      {nullptr, "..%2Fsecret ..\\secret", {"2"}},
      {"ALICE", "Team", {"333"}},                                     // folder and file in any case
      {"bob", "friends team 5", {"5"}},                               // no folder of bob's own
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(c.user, c.text), c.expected) << c.text;
  // Accounts with records keep where their lists' folder is: lists made
  // later, in a folder made later, are still found.
  core::AcquireUserState("alice");
  core::AcquireUserState("bob");
  // The second round repeats the lookups with records that have already been used once, including
  // the one that found nothing.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Expand("alice", "team"), (V{"333"}));
    EXPECT_EQ(Expand("Bob", "friends"), (V{}));
  }
  // The account was acquired as "bob" and the folder is "Bob", so the match must ignore case here
  // too.
  WriteText(Folder() + "Bob/friends.TXT", "888\r\n");
  WriteText(Folder() + "alice/more.TXT", "999\r\n");
  EXPECT_EQ(Expand("bob", "friends"), (V{"888"}));
  // Results follow the order of the names in the text, not the order of the files.
  EXPECT_EQ(Expand("Alice", "more team"), (V{"999", "333"}));
  std::string port;
  EXPECT_EQ(Expand(nullptr, "123:5000,456:6000", &port), (V{"123", "456"}));
  // The port is cut off each number, and the first one given is the one reported.
  EXPECT_EQ(port, "5000");
}

TEST_F(DListsTest, UnsafeListNames) {
  for (const char* name : {"..\\x", "../x", "a/b", "c:x", "..", ".hidden", "", "a\tb"})
    EXPECT_FALSE(gw::IsSafeListName(name)) << name;
  for (const char* name : {"friends", "my list", "a.b"}) EXPECT_TRUE(gw::IsSafeListName(name)) << name;
  Page("/DLists?DListName=..%5C..%5Cevil&DListAction=Add");
  Page("/DLists?DListName=..%2Fevil&DListMember=1&DListMemberAction=Add");
  EXPECT_FALSE(Exists(home_ + "evil.TXT"));
  // Where a backslash is an ordinary character in file names, the whole text could become one
  // name, so that spelling is checked as well.
  EXPECT_FALSE(Exists(home_ + "..\\..\\evil.TXT"));
  // The names are refused before the lists folder is created.
  EXPECT_FALSE(Exists(Folder()));
}

TEST_F(DListsTest, MembersAreAddedListedAndRemoved) {
  std::string page = Page("/DLists?DListName=friends&DListMember=%2B44111+x&DListMemberName=Ann+%3Cb%3E&"
                          "DListMemberAction=Add");
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n", 0), 0u) << page;
  EXPECT_EQ(page.find("Content-Length"), std::string::npos);
  // The member text "+44111 x" is cut at the blank. The name is stored as typed; escaping happens
  // when the page is written.
  EXPECT_EQ(ReadText(Folder() + "friends.TXT"), "+44111 - Ann <b>\r\n");
  EXPECT_EQ(ReadText(Folder() + "ADDRESS.LST"), "+44111 - Ann <b>\r\n") << "a named member enters the book";
  EXPECT_NE(page.find("<h1>Distribution list friends</h1>"), std::string::npos);
  EXPECT_NE(page.find("<li>+44111 - Ann &lt;b&gt; <form"), std::string::npos) << Body(page);
  EXPECT_EQ(page.find("<b>"), std::string::npos);

  // The same key again changes nothing; a name with a line break cannot
  // add a line.
  Page("/DLists?DListName=friends&DListMember=%2B44111&DListMemberName=Other&DListMemberAction=Add");
  Page("/DLists?DListName=friends&DListMember=222&DListMemberName=Bob%0D%0A999&DListMemberAction=Add");
  // The first request finds its key present and leaves Ann in place. In the second, the carriage
  // return and the line feed become a blank each, hence the two blanks before 999.
  EXPECT_EQ(ReadText(Folder() + "friends.TXT"), "+44111 - Ann <b>\r\n222 - Bob  999\r\n");

  std::string listing = Body(Page("/DLists?DListName=friends&DListAction=List"));
  EXPECT_EQ(listing, "OK : friends\r\n+44111 - Ann <b>\r\n222 - Bob  999\r\n");
  EXPECT_EQ(Body(Page("/DLists?DListName=nobody&DListAction=List")), "ERROR : nobody not found\r\n");
  // Without a list name the reply gives the names of the lists. ADDRESS.LST lies in the same
  // folder but is not one of them.
  EXPECT_EQ(Body(Page("/DLists?DListAction=List")), "friends\r\n");

  Page("/DLists?DListName=friends&DListMember=%2B44111&DListMemberAction=Delete");
  // Bob is still a member, so the file stays.
  EXPECT_TRUE(Exists(Folder() + "friends.TXT"));
  std::string index = Page("/DLists?DListName=friends&DListMember=222&DListMemberAction=Delete");
  EXPECT_FALSE(Exists(Folder() + "friends.TXT")) << "the last member takes the list with it";
  EXPECT_NE(index.find("<h1>Distribution lists</h1>"), std::string::npos);
  EXPECT_EQ(index.find("friends"), std::string::npos);
}

TEST_F(DListsTest, ImportsKeepFirstNameInListsAndLastInTheBook) {
  // Decoded, the lines are "111 - Ann", " 222; Bob", "111 - Anna" and "notanumber". Dash and
  // semicolon both separate key and name, and the last line has no digits and is skipped.
  std::string body = "DListName=club&DListAction=Import&DListImportData=" +
                     std::string("111+-+Ann%0D%0A+222%3B+Bob%0D%0A111+-+Anna%0D%0Anotanumber%0D%0A");
  Client c(port_);
  c.Send("POST /DLists HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_TRUE(c.ClosedByServer());
  EXPECT_EQ(ReadText(Folder() + "club.TXT"), "111 - Ann\r\n222 - Bob\r\n");

  Page("/AddrBook?AddrBookAction=Import&AddrBookImportData=111+Ann%0D%0A111+Anna%0D%0A333");
  // The repeated key 111 takes the later name. There is no 222, so importing into a list does not
  // fill the book, unlike adding a single named member.
  EXPECT_EQ(ReadText(Folder() + "ADDRESS.LST"), "111 - Anna\r\n333\r\n");
  // Replace empties the book first.
  Page("/AddrBook?AddrBookAction=Import&AddrBookImportReplace=Yes&AddrBookImportData=444+Dan");
  EXPECT_EQ(ReadText(Folder() + "ADDRESS.LST"), "444 - Dan\r\n");
  // Without data: the import page.
  EXPECT_NE(Page("/DLists?DListName=club&DListAction=Import").find("Import into the list club"), std::string::npos);
  EXPECT_NE(Page("/AddrBook?AddrBookAction=Import").find("Import into the address book"), std::string::npos);
}

TEST_F(DListsTest, AddressBookPageListsListsFirstThenEntriesByName) {
  WriteText(Folder() + "Zeta.TXT", "1\r\n");
  WriteText(Folder() + "alpha.TXT", "2\r\n");
  // The entry without a name sorts before the named ones, and the extra blank before bob is kept
  // on the page.
  WriteText(Folder() + "ADDRESS.LST", "300 - Carol\r\n100 -  bob\r\n200\r\n");
  std::string page = Body(Page("/AddrBook"));
  std::vector<size_t> at;
  for (const char* e :
       {"<li>#alpha [DList]", "<li>#Zeta [DList]", "<li>200 <form", "<li>100 -  bob", "<li>300 - Carol"}) {
    at.push_back(page.find(e));
    EXPECT_NE(at.back(), std::string::npos) << e;
  }
  // The positions found must rise, which proves the order on the page. "alpha" before "Zeta" shows
  // that case is ignored, since Z comes before a in ASCII.
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << page;

  // Deleting a list's pseudo-entry deletes the list; other entries by key.
  Page("/AddrBook?AddrBookMemberAction=Delete&AddrBookMember=%23Zeta+%5BDList%5D%2C200%2C%23..%2Fx+%5BDList%5D");
  EXPECT_FALSE(Exists(Folder() + "Zeta.TXT"));
  EXPECT_TRUE(Exists(Folder() + "alpha.TXT"));
  EXPECT_EQ(ReadText(Folder() + "ADDRESS.LST"), "300 - Carol\r\n100 -  bob\r\n");
  Page("/AddrBook?AddrBookMemberAction=Add&AddrBookMember=300&AddrBookMemberName=Caroline");
  // Adding a key that exists replaces its line instead of adding a second one.
  EXPECT_EQ(ReadText(Folder() + "ADDRESS.LST"), "100 -  bob\r\n300 - Caroline\r\n");
  EXPECT_EQ(Body(Page("/AddrBook?AddrBookMemberAction=List")), "OK : ADDRESS.LST\r\n100 -  bob\r\n300 - Caroline\r\n");
  Page("/AddrBook?AddrBookMemberAction=Delete&AddrBookMember=100%2C300");
  // As with lists, removing the last entry removes the file, so the listing below answers with an
  // error, not an empty book.
  EXPECT_FALSE(Exists(Folder() + "ADDRESS.LST"));
  EXPECT_EQ(Body(Page("/AddrBook?AddrBookMemberAction=List")), "ERROR : ADDRESS.LST not found\r\n");
}

TEST_F(DListsTest, UsersHaveTheirOwnFoldersAndMissingTemplatesGive404) {
  Configure("WebAuth=Yes\r\n");
  AddUser("carol", "pw");
  Client c(port_);
  c.Send("GET /DLists?DListName=mine&DListAction=Add HTTP/1.0\r\nAuthorization: Basic Y2Fyb2w6cHc=\r\n\r\n");
  EXPECT_TRUE(c.ClosedByServer());
  // The account that signed in decides the folder, so the shared folder gets no list of that name.
  EXPECT_TRUE(Exists(Folder() + "carol/mine.TXT"));
  EXPECT_FALSE(Exists(Folder() + "mine.TXT"));

  // Signing in is switched off again so that the requests below reach the pages without
  // credentials.
  Configure("");
  // The server is already running, so the 404 shows that templates are looked up when a page is
  // asked for.
  std::filesystem::remove_all(program_ + "HTML");
  HttpReply r = Fetch("GET /DLists HTTP/1.0\r\n\r\n");
  EXPECT_EQ(r.statusLine, "HTTP/1.0 404 Not Found");
  r = Fetch("GET /AddrBook HTTP/1.0\r\n\r\n");
  EXPECT_EQ(r.statusLine, "HTTP/1.0 404 Not Found");
}

}  // namespace
