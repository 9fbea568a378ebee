// Per-account runtime records, the socket activity registry, connection
// section names and the connection error files.
#include <cctype>
#include <thread>
#include <vector>

#include "core/connection_errors.h"
#include "core/connection_section.h"
#include "core/user_state.h"
#include "gateway/delivery/send_gate.h"
#include "gateway/delivery/socket_activity.h"
#include "quota_fixture.h"

namespace {

TEST(UserState, FindAcquireAndRelease) {
  EXPECT_EQ(core::FindUserState("us-never-made"), nullptr);
  core::UserState* a = core::AcquireUserState("us-Alice");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->name, "us-Alice");
  EXPECT_EQ(core::FindUserState("US-ALICE"), a);
  EXPECT_EQ(core::AcquireUserState("us-alice"), a);
  EXPECT_EQ(a->users.load(), 2);
  EXPECT_EQ(core::FirstUserState(), a);  // new records go at the head
  EXPECT_FALSE(a->quotaFile.IsOpen());
  EXPECT_FALSE(a->creditFile.IsOpen());
  for (int i = 0; i < 4; ++i) core::ReleaseUserState(a);
  EXPECT_EQ(a->users.load(), 0);  // not below 0
  core::ReleaseUserState(nullptr);

  // Names are cut to 109 characters.
  std::string longName = "us-" + std::string(200, 'x');
  core::UserState* l = core::AcquireUserState(longName.c_str());
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(std::strlen(l->name), core::kUserStateNameMax);
  EXPECT_EQ(core::FindUserState(longName.substr(0, 109).c_str()), l);
}

TEST(UserState, ThreadsAcquiringOneNewNameGetOneRecord) {
  for (int round = 0; round < 20; ++round) {
    std::string name = "us-race-" + std::to_string(round);
    std::atomic<int> ready{0};
    std::vector<core::UserState*> got(8, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        ++ready;
        while (ready.load() < 8) {
        }
        got[t] = core::AcquireUserState(name.c_str());
      });
    for (auto& th : threads) th.join();
    for (core::UserState* s : got) EXPECT_EQ(s, got[0]) << name;
    EXPECT_EQ(got[0]->users.load(), 8);
  }
}

// More accounts than look-up buckets: every name finds its own record in
// any case, names that are prefixes of others stay apart, and the list
// still holds every record.
TEST(UserState, ManyAccountsEachFindTheirOwnRecord) {
  constexpr int kNames = 70000;
  std::vector<core::UserState*> made;
  for (int i = 0; i < kNames; ++i) made.push_back(core::AcquireUserState(("us-many-" + std::to_string(i)).c_str()));
  for (int i = 0; i < kNames; i += 7) {
    std::string upper = "US-MANY-" + std::to_string(i);
    ASSERT_EQ(core::FindUserState(upper.c_str()), made[i]) << upper;
  }
  EXPECT_EQ(core::FindUserState("us-many-"), nullptr);
  EXPECT_EQ(core::FindUserState("us-many-70000"), nullptr);
  int listed = 0;
  for (core::UserState* s = core::FirstUserState(); s; s = s->next)
    if (std::strncmp(s->name, "us-many-", 8) == 0) ++listed;
  EXPECT_EQ(listed, kNames);
}

// A record handed down is taken for a name only when a look-up of that name
// would have found it: any case, names cut as the records cut them.
TEST(UserState, IsUserStateOfMatchesWhatALookUpFinds) {
  core::UserState* bob = core::AcquireUserState("us-of-Bob");
  std::string longName(120, 'x');
  core::UserState* cut = core::AcquireUserState(longName.c_str());
  struct Case {
    const core::UserState* state;
    std::string name;
    bool expect;
  } cases[] = {
      {bob, "us-of-Bob", true},  {bob, "US-OF-BOB", true},       {bob, "us-of-Bo", false},
      {bob, "us-of-Bobby", false}, {bob, "", false},              {nullptr, "us-of-Bob", false},
      {cut, longName, true},     {cut, longName.substr(0, 109), true}, {cut, longName.substr(0, 108), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::IsUserStateOf(c.state, c.name.c_str()), c.expect) << c.name;
    EXPECT_EQ(core::IsUserStateOf(c.state, c.name.c_str()), c.state && core::FindUserState(c.name.c_str()) == c.state);
  }
}

// The account's folders take the spelling its record was made with, so one
// account in several spellings queues into one folder; a name the record
// does not hold whole, or another account's, keeps its own spelling.
TEST(UserState, FolderSpellingIsTheRecordsOwn) {
  core::UserState* carol = core::AcquireUserState("us-fold-Carol");
  std::string longName = "us-fold-" + std::string(120, 'y');
  core::UserState* cut = core::AcquireUserState(longName.c_str());
  EXPECT_STREQ(core::UserFolderSpelling(carol, "US-FOLD-CAROL"), "us-fold-Carol");
  EXPECT_STREQ(core::UserFolderSpelling(carol, "us-fold-carol"), "us-fold-Carol");
  EXPECT_STREQ(core::UserFolderSpelling(carol, "us-fold-dan"), "us-fold-dan");
  EXPECT_STREQ(core::UserFolderSpelling(nullptr, "us-fold-carol"), "us-fold-carol");
  EXPECT_EQ(core::UserFolderSpelling(carol, nullptr), nullptr);
  std::string upper = longName;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(core::UserFolderSpelling(cut, upper.c_str()), upper.c_str());  // longer than a record holds
}

TEST(UserState, QueueCountsArePublishedAfterARecount) {
  core::UserState* s = core::AcquireUserState("us-queue");
  ASSERT_NE(s, nullptr);
  s->queueCount = 7;
  core::ClearUserQueueCounts();
  EXPECT_EQ(s->countedQueueCount.load(), 0u);
  s->countedQueueCount += 3;
  EXPECT_EQ(s->queueCount.load(), 7u);  // the old count stands until the recount ends
  core::PublishUserQueueCounts();
  EXPECT_EQ(s->queueCount.load(), 3u);
}

std::atomic<uint64_t> g_tick{1000};
uint64_t Tick() { return g_tick.load(); }
void NoSleep(unsigned) {}

TEST(SocketActivity, Registry) {
  ClockSetTickOverride(Tick, NoSleep);
  EXPECT_EQ(gw::GetSocketLastActivity(41), 0u);
  EXPECT_EQ(gw::IsSocketClosing(41), 0);
  gw::TouchSocketActivity(41);  // unregistered: nothing happens
  gw::MarkSocketClosing(41);
  EXPECT_EQ(gw::GetSocketLastActivity(41), 0u);

  EXPECT_TRUE(gw::RegisterSocketActivity(41));
  EXPECT_TRUE(gw::RegisterSocketActivity(42));
  EXPECT_EQ(gw::GetSocketLastActivity(41), 1000u);
  g_tick = 5000;
  gw::TouchSocketActivity(41);
  EXPECT_EQ(gw::GetSocketLastActivity(41), 5000u);
  EXPECT_EQ(gw::GetSocketLastActivity(42), 1000u);
  g_tick = 6000;
  EXPECT_TRUE(gw::RegisterSocketActivity(42));  // again: refreshed
  EXPECT_EQ(gw::GetSocketLastActivity(42), 6000u);
  gw::MarkSocketClosing(42);
  EXPECT_EQ(gw::IsSocketClosing(42), 1);
  EXPECT_EQ(gw::IsSocketClosing(41), 0);
  gw::UnregisterSocketActivity(41);
  EXPECT_EQ(gw::GetSocketLastActivity(41), 0u);
  EXPECT_EQ(gw::GetSocketLastActivity(42), 6000u);
  gw::UnregisterSocketActivity(42);
  EXPECT_EQ(gw::IsSocketClosing(42), 0);
  ClockSetTickOverride(nullptr, nullptr);
}

TEST(ConnectionSection, NamesAndTheirEscapes) {
  struct Case {
    const char* connection;
    const char* section;
  } cases[] = {
      {"COM1", "Modem - COM1"},
      {"SMPP - host:2775", "SMPP - host:2775"},
      {"smpp - host:2775", "smpp - host:2775"},
      {"HTTP - [a]", "HTTP - \\x5Ba\\x5D"},
      {"UCP - u", "UCP - u"},
      {"CIMD - c", "CIMD - c"},
      {"IPModem - 10.0.0.1:23", "IPModem - 10.0.0.1:23"},
      {"SMPP-nospace", "Modem - SMPP-nospace"},
      {"Modem [1]", "Modem - Modem \\x5B1\\x5D"},
      {"", "Modem - "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::GetSMSCSectionName(c.connection), c.section) << c.connection;
    // Unescaping gives the connection name back (with the prefix it got).
    std::string back = core::UnescapeSMSCSectionName(c.section);
    EXPECT_TRUE(back == c.connection || back == "Modem - " + std::string(c.connection)) << back;
  }
  EXPECT_EQ(core::UnescapeSMSCSectionName("Modem - Modem \\x5B1\\x5D"), "Modem - Modem [1]");
  EXPECT_EQ(core::UnescapeSMSCSectionName("a\\x5b\\x5d\\x5"), "a\\x5b\\x5d\\x5");  // upper-case only
  EXPECT_EQ(core::UnescapeSMSCSectionName(nullptr), "");
}

TEST_F(QuotaTest, ConnectionErrorFile) {
  std::string path = home_ + "PRIVATE/SMPP - host-2775.ERR";
  EXPECT_EQ(core::GetConnectionErrorFilePath("SMPP - host:2775"), path);
  EXPECT_EQ(core::ReadConnectionErrorFile("SMPP - host:2775"), "");
  ASSERT_TRUE(core::WriteConnectionErrorFile("SMPP - host:2775", "Connection refused by the peer"));
  EXPECT_EQ(ReadText(path), "Connection refused by the peer");
  ASSERT_TRUE(core::WriteConnectionErrorFile("SMPP - host:2775", "Timeout"));  // replaced, not overlaid
  EXPECT_EQ(ReadText(path), "Timeout");
  EXPECT_EQ(core::ReadConnectionErrorFile("SMPP - host:2775"), "Timeout");
  ASSERT_TRUE(core::WriteConnectionErrorFile("SMPP - host:2775", std::string(400, 'e').c_str()));
  EXPECT_EQ(core::ReadConnectionErrorFile("SMPP - host:2775"), std::string(250, 'e'));
  ASSERT_TRUE(core::WriteConnectionErrorFile("SMPP - host:2775", ""));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(core::WriteConnectionErrorFile("SMPP - host:2775", nullptr));  // nothing to delete
  // No name leaves the private data folder.
  EXPECT_EQ(core::GetConnectionErrorFilePath("../../etc\\x/y"), home_ + "PRIVATE/..-..-etc-x-y.ERR");
}

}  // namespace
