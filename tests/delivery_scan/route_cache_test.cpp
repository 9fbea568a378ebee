// Route cache, skip queue and queue-folder names as tables of cases.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "gateway/routing/routing_db.h"
#include "gateway/settings/settings.h"
#include "gateway/delivery/queue_folders.h"
#include "gateway/routing/route_cache.h"
#include "gateway/delivery/skip_queue.h"
#include "scan_fixture.h"

using namespace gw;

namespace {

std::string Cached(const char* key) {
  std::string value;
  return RoutingDbLookup(key, &value) ? value : "<none>";
}

ConnectionNames Names(const char* route, const char* connection, const char* primary = "",
                      const char* primaryRoute = "") {
  ConnectionNames n;
  n.name[0] = route;
  n.name[1] = connection;
  n.name[2] = primary;
  n.name[3] = primaryRoute;
  return n;
}

using RouteCacheTest = ScanTest;

TEST_F(RouteCacheTest, AllowsComparesWholeNamesIgnoringCase) {
  struct Case {
    const char* value;  // null: no entry
    const char* route;
    const char* connection;
    const char* primary;
    int allows;
    int hit;
  } cases[] = {
      {nullptr, "", "COM1", "", 1, 0},
      {"COM10", "", "COM1", "", 0, 0},  // a longer name is no match
      {"COM10\tCOM2", "", "COM1", "", 0, 0},
      {"COM10\tCOM1", "", "COM1", "", 1, 1},
      {"com1", "", "COM1", "", 1, 1},
      {"SMPP - a:2775\tHTTP - b:80", "", "HTTP - B:80", "", 1, 1},
      {"SMPP - a:27750", "", "SMPP - a:2775", "", 0, 0},
      {"xCOM1", "", "COM1", "", 0, 0},
      {"*=SMPP - a:2775", "", "SMPP - b:2775", "", 0, 0},
      {"*=SMPP - a:2775", "", "SMPP - A:2775", "", 1, 1},
      {"*=Europe", "europe", "SMPP - b:2775", "", 1, 1},  // by RouteName
      {"*=SMPP - a:2775", "", "HTTP - backup:80", "SMPP - a:2775", 1, 1},  // a backup stands in
      {"*=SMPP - a:2775x", "", "SMPP - a:2775", "", 0, 0},
      {"COM1", "", "", "", 0, 0},  // empty names take no part
  };
  for (const Case& c : cases) {
    RoutingDbReset();
    if (c.value) {
      ASSERT_TRUE(RoutingDbAdd("f.req", c.value));
    }
    int hit = -1;
    EXPECT_EQ(RouteCacheAllows("f.req", Names(c.route, c.connection, c.primary), &hit), c.allows)
        << (c.value ? c.value : "(none)") << " / " << c.connection;
    EXPECT_EQ(hit, c.hit) << (c.value ? c.value : "(none)") << " / " << c.connection;
  }

  // While a writer holds the database, a look-up does not wait for it: the
  // file is allowed without a hit (the sender decides its route itself),
  // though its entry would refuse it; then the entry counts again.
  RoutingDbReset();
  ASSERT_TRUE(RoutingDbAdd("f.req", "COM10"));
  int held = -1, heldHit = -1;
  RoutingDbWhileHeldForTests([&] {
    std::thread([&] {
      EXPECT_EQ(RoutingDbTryLookup("f.req", nullptr), RoutingDbTry::kBusy);
      held = RouteCacheAllows("f.req", Names("", "COM1"), &heldHit);
    }).join();
  });
  EXPECT_EQ(held, 1);
  EXPECT_EQ(heldHit, 0);
  std::string value;
  EXPECT_EQ(RoutingDbTryLookup("f.req", &value), RoutingDbTry::kFound);
  EXPECT_EQ(value, "COM10");
  EXPECT_EQ(RoutingDbTryLookup("g.req", &value), RoutingDbTry::kAbsent);
  EXPECT_EQ(RouteCacheAllows("f.req", Names("", "COM1"), &heldHit), 0);

  // Switched off: always allowed, never a hit, nothing stored.
  EditSettings()->UseRouteCache = 0;
  RoutingDbReset();
  RoutingDbAdd("f.req", "COM10");
  int hit = -1;
  EXPECT_EQ(RouteCacheAllows("f.req", Names("", "COM1"), &hit), 1);
  EXPECT_EQ(hit, 0);
  SMSMessageRecord record{};
  strcpy(record.SMSCRoute, "COM2");
  CacheMessageRoutes("g.req", record);
  EXPECT_EQ(Cached("g.req"), "<none>");
}

TEST_F(RouteCacheTest, StoresRequestedRoutesAndRouteListsUnderTheRelativeName) {
  WriteIni("UseRouteQueues=No\nModem1=SMPP - p:1\nModem2=SMPP - q:1\n",
           "[SMPP - p:1]\nRoute1=+44*\nRoutePrefOnly=Yes\n[SMPP - q:1]\nRoute1=+44*\nRoutePrefOnly=Yes\n");
  ASSERT_EQ(gw::CurrentSettings()->UseRouteCacheOnSubmit, 1);
  MessageRoutesAdd((qdir_ + "alice/A.req").c_str(), "Europe", "alice", "", "+441", 0, "");
  EXPECT_EQ(Cached("alice/A.req"), "*=Europe");
  MessageRoutesAdd((qdir_ + "B.req").c_str(), "", "alice", "", "+441", 0, "");
  EXPECT_EQ(Cached("B.req"), "SMPP - p:1\tSMPP - q:1");
  // An existing entry is kept.
  MessageRoutesAdd((qdir_ + "B.req").c_str(), "Other", "alice", "", "+441", 0, "");
  EXPECT_EQ(Cached("B.req"), "SMPP - p:1\tSMPP - q:1");
  // Routes that no connection carries, and messages no connection takes.
  MessageRoutesAdd((qdir_ + "C.req").c_str(), "localuser:bob", "alice", "", "+441", 0, "");
  MessageRoutesAdd((qdir_ + "D.req").c_str(), "~~INVALID~~", "alice", "", "+441", 0, "");
  MessageRoutesAdd((qdir_ + "E.req").c_str(), "", "alice", "", "+1555", 0, "");
  for (const char* key : {"C.req", "D.req", "E.req"}) EXPECT_EQ(Cached(key), "<none>") << key;

  // A sender's cache entry for a message it does not take.
  SMSMessageRecord record{};
  strcpy(record.PhoneNumber, "+447");
  CacheMessageRoutes("bob/F.req", record);
  EXPECT_EQ(Cached("bob/F.req"), "SMPP - p:1\tSMPP - q:1");
  strcpy(record.SMSCRoute, "~~invalid~~");
  CacheMessageRoutes("bob/G.req", record);
  EXPECT_EQ(Cached("bob/G.req"), "<none>");

  RouteCacheRemovePath((qdir_ + "alice/A.req").c_str());
  RouteCacheRemove("B.req");
  EXPECT_EQ(Cached("alice/A.req"), "<none>");
  EXPECT_EQ(Cached("B.req"), "<none>");

  // In a batch the removals wait for the end of the outermost one; a name
  // that is not cached, or given twice, harms nothing.
  {
    RouteCacheRemoveBatch batch;
    RouteCacheRemove("bob/F.req");
    {
      RouteCacheRemoveBatch inner;
      RouteCacheRemove("bob/F.req");
      RouteCacheRemove("nothing.req");
    }
    EXPECT_EQ(Cached("bob/F.req"), "SMPP - p:1\tSMPP - q:1");
  }
  EXPECT_EQ(Cached("bob/F.req"), "<none>");
  // Outside a batch a removal is immediate again.
  record.SMSCRoute[0] = '\0';
  CacheMessageRoutes("bob/H.req", record);
  ASSERT_EQ(Cached("bob/H.req"), "SMPP - p:1\tSMPP - q:1");
  RouteCacheRemove("bob/H.req");
  EXPECT_EQ(Cached("bob/H.req"), "<none>");
}

TEST_F(RouteCacheTest, RouteQueueFilesAndSubmitSwitch) {
  WriteIni("UseRouteQueues=Yes\n");
  // The route queue folder already routes the file.
  MessageRoutesAdd((qdir_ + "RT_-_SMPP - a-2775_-_alice/A.req").c_str(), "SMPP - a:2775", "alice", "", "+1", 0, "");
  EXPECT_EQ(Cached("RT_-_SMPP - a-2775_-_alice/A.req"), "<none>");
  MessageRoutesAdd((qdir_ + "alice/A.req").c_str(), "SMPP - a:2775", "alice", "", "+1", 0, "");
  EXPECT_EQ(Cached("alice/A.req"), "*=SMPP - a:2775");

  WriteIni("UseRouteCache=Yes\nUseRouteCacheOnSubmit=No\n");
  MessageRoutesAdd((qdir_ + "B.req").c_str(), "SMPP - a:2775", "alice", "", "+1", 0, "");
  EXPECT_EQ(Cached("B.req"), "<none>");
}

TEST(SkipQueueTable, FindMarksCleanKeepsOnlyWhatTheLastScanSaw) {
  EditSettings()->OldRoutingLogic = 0;
  SkipQ q;
  std::string name47(47, 'a'), name48(48, 'b');
  for (const std::string& n : {std::string("b.req"), std::string("u/a.req"), name47, name48, std::string("c.req")})
    SkipQAdd(q, n.c_str());
  EXPECT_EQ(q.count, 4u) << "a name of 48 characters is never kept";
  EXPECT_EQ(q.capacity, 1000u);
  EXPECT_EQ(SkipQFind(q, "b.req"), nullptr) << "only sorted entries are searched";
  SkipQSort(q);

  // A new scan: only what it finds again survives the clean.
  SkipQClearMarks(q);
  struct {
    const char* name;
    bool found;
  } finds[] = {{"b.req", true}, {"u/a.req", true}, {"B.REQ", false}, {"x.req", false}, {name48.c_str(), false}};
  for (auto& f : finds) EXPECT_EQ(SkipQFind(q, f.name) != nullptr, f.found) << f.name;
  SkipQAdd(q, "d.req");  // added during the scan: kept
  SkipQClean(q);
  SkipQSort(q);
  std::vector<std::string> left;
  for (uint32_t i = 0; i < q.count; ++i) left.push_back(q.entries[i].name);
  EXPECT_EQ(left, (std::vector<std::string>{"b.req", "d.req", "u/a.req"}));

  // Growth by 1000, and the clean gives the room back.
  for (int i = 0; i < 2500; ++i) SkipQAdd(q, ("g" + std::to_string(i)).c_str());
  EXPECT_EQ(q.capacity, 3000u);
  SkipQSort(q);
  SkipQClearMarks(q);
  EXPECT_NE(SkipQFind(q, "g1234"), nullptr);
  SkipQClean(q);
  EXPECT_EQ(q.count, 1u);
  EXPECT_EQ(q.capacity, 1001u);

  SkipQFree(q);
  EXPECT_EQ(q.entries, nullptr);
  EXPECT_EQ(q.count + q.capacity + q.sortedCount, 0u);
  EditSettings()->OldRoutingLogic = 1;
  SkipQAdd(q, "a.req");
  EXPECT_EQ(q.count, 0u);
  EditSettings()->OldRoutingLogic = 0;
}

TEST(QueueFolderTable, RouteQueuesAndOwners) {
  EditSettings()->UseRouteQueues = 1;
  ConnectionNames a = Names("", "SMPP - a:2775");
  ConnectionNames europe = Names("Europe", "SMPP - b:2775");
  struct {
    const char* folder;
    const ConnectionNames& names;
    int other;
  } routes[] = {
      {"RT_-_SMPP - a-2775_-_alice", a, 0},  // ':' made '-' as the writer does
      {"rt_-_smpp - A-2775_-_alice", a, 0},
      {"RT_-_SMPP - a-2775_-_alice", europe, 1},
      {"RT_-_Europe_-_bob###0001", europe, 0},
      {"RT_-__-_alice", a, 0},  // no route
      {"RT_-_Europe", europe, 0},  // no end mark: a user folder
      {"alice", a, 0},
      {"", a, 0},
  };
  for (auto& r : routes) EXPECT_EQ(IsOtherRouteQueue(r.folder, r.names), r.other) << r.folder;
  EditSettings()->UseRouteQueues = 0;
  EXPECT_EQ(IsOtherRouteQueue("RT_-_SMPP - a-2775_-_alice", europe), 0);

  struct {
    const char* previous;
    const char* folder;
    int changed;
  } owners[] = {
      {"alice", ".", 1},         {"alice", "", 1},
      {"", "alice", 1},          {"alice", "ALICE###0001", 0},
      {"alice###0001", "bob", 1}, {"RT_-_Europe_-_alice", "alice###0002", 0},
      {"alice", "alicex", 1},
  };
  for (auto& o : owners) EXPECT_EQ(IsNewQueueOwner(o.previous, o.folder), o.changed) << o.previous << " " << o.folder;
  EXPECT_EQ(QueueFolderAccount("RT_-_SMPP - a-2775_-_alice###0003"), "alice");
}

}  // namespace
