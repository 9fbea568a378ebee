// The reloadable lists against a real KORVEL.INI, edited between loads as
// an administrator would.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "lists_fixture.h"

using core::ListEntries;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One KORVEL.INI text and the two lists it must produce. An empty list is expected as {}, and the
// getters' results are dereferenced even then.
struct AddressCase {
  const char* name;
  std::string ini;
  ListEntries allowed;
  ListEntries blocked;
};

}  // namespace

// Keys are read by number from 1 until one is missing or empty, so Allowed1 and Allowed3 without
// Allowed2 give one entry. Allowed and Blocked keys are numbered separately and may be mixed in
// the section.
TEST_F(ListsTest, AddressListsReadConsecutiveKeys) {
  const std::string longValue(200, '1');
  const AddressCase cases[] = {
      {"no section", "[KORVEL]\r\nModem1=COM1\r\n", {}, {}},
      {"gap ends the list", "[IPRestrictions]\r\nAllowed1=127.0.0.1\r\nAllowed3=10.*\r\n", {"127.0.0.1"}, {}},
      {"both lists in key order",
       "[IPRestrictions]\r\nBlocked1=1.2.3.4\r\nAllowed1=127.*\r\nBlocked2=5.6.*.*\r\nAllowed2=::1\r\n",
       {"127.*", "::1"},
       {"1.2.3.4", "5.6.*.*"}},
      {"empty value ends the list", "[IPRestrictions]\r\nBlocked1=1.1.1.1\r\nBlocked2=\r\nBlocked3=3.3.3.3\r\n",
       {},
       {"1.1.1.1"}},
      {"149 characters kept", "[IPRestrictions]\nAllowed1=" + longValue + "\n", {longValue.substr(0, 149)}, {}},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the lists of the previous row so that no row can pass on what an earlier one left
    // behind.
    core::FreeReloadableLists();
    WriteIni(c.ini);
    core::LoadAllowedList();
    core::LoadBlockedList();
    EXPECT_EQ(*core::GetAllowedList(), c.allowed);
    EXPECT_EQ(*core::GetBlockedList(), c.blocked);
  }
}

TEST_F(ListsTest, EditedAddressListReloadsAndResavedFileDoesNot) {
  WriteIni("[IPRestrictions]\r\nAllowed1=127.0.0.1\r\nBlocked1=1.1.1.1\r\nBlocked2=2.2.2.2\r\nBlocked3=3.3.3.3\r\n");
  core::LoadAllowedList();
  core::LoadBlockedList();
  // TakeDebugLog also moves its read position forward, so the later check for "Reload" sees only
  // what the second pair of loads wrote.
  EXPECT_TRUE(Contains(TakeDebugLog(), "LoadAllowedList:  Reload"));
  // Both snapshots are kept through the reloads below, first to show that nothing was replaced and
  // later to show that the old content survives a replacement.
  core::ListSnapshot allowed = core::GetAllowedList();
  core::ListSnapshot blocked = core::GetBlockedList();
  ASSERT_EQ(blocked->size(), 3u);

  // Saved again unchanged: nothing is rebuilt.
  WriteIni("[IPRestrictions]\r\nAllowed1=127.0.0.1\r\nBlocked1=1.1.1.1\r\nBlocked2=2.2.2.2\r\nBlocked3=3.3.3.3\r\n");
  core::LoadAllowedList();
  core::LoadBlockedList();
  // The snapshots themselves are compared here, not the lists behind them as in the checks written
  // with *.
  EXPECT_EQ(core::GetAllowedList(), allowed);
  EXPECT_EQ(core::GetBlockedList(), blocked);
  EXPECT_FALSE(Contains(TakeDebugLog(), "Reload"));

  // Allowed1 edited, Blocked2 removed with the rest renumbered.
  WriteIni("[IPRestrictions]\r\nAllowed1=127.0.0.2\r\nBlocked1=1.1.1.1\r\nBlocked2=3.3.3.3\r\n");
  core::LoadAllowedList();
  core::LoadBlockedList();
  std::string log = TakeDebugLog();
  EXPECT_TRUE(Contains(log, "LoadAllowedList:  Reload"));
  EXPECT_TRUE(Contains(log, "LoadBlockedList:  Reload"));
  EXPECT_EQ(*core::GetAllowedList(), (ListEntries{"127.0.0.2"}));
  EXPECT_EQ(*core::GetBlockedList(), (ListEntries{"1.1.1.1", "3.3.3.3"}));
  // A reader still holding the old lists reads them whole.
  EXPECT_EQ(*allowed, (ListEntries{"127.0.0.1"}));
  // The current blocked list has just two entries by now, so index 2 exists only in the old
  // snapshot.
  EXPECT_EQ(blocked->at(2), "3.3.3.3");

  // One more key at the end is a change too.
  WriteIni("[IPRestrictions]\r\nAllowed1=127.0.0.2\r\nAllowed2=10.*\r\nBlocked1=1.1.1.1\r\nBlocked2=3.3.3.3\r\n");
  // Allowed1 is the same as before, so comparing only the entries already loaded would miss this
  // change.
  core::LoadAllowedList();
  EXPECT_EQ(*core::GetAllowedList(), (ListEntries{"127.0.0.2", "10.*"}));
}

namespace {

// The Modem keys decide which connections count, which leaves out [SMPP - unused:1]. The SMPP
// section has no Route4, so its Route5 is never reached. SenderAddress serves only where
// PhoneNumber is absent or empty: the SMPP section's is passed over, while those of the HTTP and
// COM3 sections are used.
const char* const kRoutingIni =
    "[KORVEL]\r\n"
    "Modem1=SMPP - host:2775\r\n"
    "Modem2=COM3\r\n"
    "Modem3=HTTP - gw[1]\r\n"
    "\r\n"
    "[HTTP - gw\\x5B1\\x5D]\r\n"
    "Route1=+49*\r\n"
    "SenderAddress=4900\r\n"
    "[SMPP - host:2775]\r\n"
    "Route1=!+1\r\n"
    "Route2=service_type=XYZ\r\n"
    "Route3=+44\r\n"
    "Route5=+33\r\n"
    "PhoneNumber=+441111, +442222\r\n"
    "SenderAddress=ignored\r\n"
    "[SMPP - unused:1]\r\n"
    "Route1=+7\r\n"
    "PhoneNumber=+7000\r\n"
    "[Modem - COM3]\r\n"
    "Route1=0044*\r\n"
    "PhoneNumber=\r\n"
    "SenderAddress=07700\r\n";

}  // namespace

TEST_F(ListsTest, RoutingListsFromConnectionSections) {
  WriteIni(kRoutingIni);
  // A first load builds the list from nothing and so returns true, as a reload after an edit does.
  EXPECT_TRUE(core::LoadPreferredRouteList());
  EXPECT_TRUE(core::LoadPreferredSenderList());
  // Sections in file order; an unconfigured connection is left out; the
  // escaped brackets come back; a modem is named without "Modem - ".
  EXPECT_EQ(*core::GetPreferredRouteList(),
            (ListEntries{"+49*,HTTP - gw[1]", "!+1,SMPP - host:2775", "=service_type=XYZ,SMPP - host:2775",
                         "+44,SMPP - host:2775", "0044*,COM3"}));
  // Each entry is a number, a comma and the connection name. A PhoneNumber with several numbers
  // gives one entry for each, without the blank after the comma.
  EXPECT_EQ(*core::GetPreferredSenderList(),
            (ListEntries{"4900,HTTP - gw[1]", "+441111,SMPP - host:2775", "+442222,SMPP - host:2775", "07700,COM3"}));
  std::string log = TakeDebugLog();
  EXPECT_TRUE(Contains(log, "LoadPreferredRouteList:  preferred routing = !+1,SMPP - host:2775"));
  EXPECT_TRUE(Contains(log, "LoadPreferredSender:  preferred sender = 07700,COM3"));
}

TEST_F(ListsTest, EditedRouteSetsRoutingResetAndResavedFileDoesNot) {
  WriteIni(kRoutingIni);
  LoadAll();
  // Throws away the lines of the first load; the check for an empty log below would otherwise
  // fail.
  TakeDebugLog();
  core::ListSnapshot routes = core::GetPreferredRouteList();
  core::ListSnapshot senders = core::GetPreferredSenderList();

  WriteIni(kRoutingIni);
  EXPECT_FALSE(LoadAll());
  EXPECT_EQ(core::GetPreferredRouteList(), routes);
  EXPECT_EQ(core::GetPreferredSenderList(), senders);
  EXPECT_EQ(TakeDebugLog(), "");

  // Route3 of the SMPP connection edited.
  std::string edited = kRoutingIni;
  edited.replace(edited.find("Route3=+44"), 10, "Route3=+45");
  WriteIni(edited);
  EXPECT_TRUE(LoadAll());
  // Index 3 follows the one HTTP route and the first two SMPP routes.
  EXPECT_EQ(core::GetPreferredRouteList()->at(3), "+45,SMPP - host:2775");
  // LoadAll returns true if either routing list was rebuilt, so the sender list has to be checked
  // on its own.
  EXPECT_EQ(core::GetPreferredSenderList(), senders);
  std::string log = TakeDebugLog();
  EXPECT_TRUE(Contains(log, "Route list updated - +45,SMPP - host:2775/+44,SMPP - host:2775"));
  EXPECT_TRUE(Contains(log, "LoadPreferredRouteList:  Reload"));
  EXPECT_FALSE(Contains(log, "LoadPreferredSenderList"));

  // A route added at the end: position and totals are logged.
  edited += "Route2=0033*\r\n";
  // The appended line falls into [Modem - COM3], the last section of the text, and so becomes that
  // connection's second route and the sixth entry overall.
  WriteIni(edited);
  EXPECT_TRUE(LoadAll());
  EXPECT_EQ(core::GetPreferredRouteList()->back(), "0033*,COM3");
  log = TakeDebugLog();
  EXPECT_TRUE(Contains(log, "Route list updated - 6/5"));

  // A new sender number only touches the sender list.
  routes = core::GetPreferredRouteList();
  edited.replace(edited.find("SenderAddress=07700"), 19, "SenderAddress=07701");
  WriteIni(edited);
  EXPECT_TRUE(LoadAll());
  EXPECT_EQ(core::GetPreferredRouteList(), routes);
  EXPECT_EQ(core::GetPreferredSenderList()->back(), "07701,COM3");
}

TEST_F(ListsTest, SectionNameHelpers) {
  EXPECT_EQ(core::UnescapeSMSCSectionName("Modem - Modem \\x5B1\\x5D"), "Modem - Modem [1]");
  // Only the exact upper-case escapes are turned back into brackets; a lower-case \x5b and a
  // cut-off \x5 stay as written.
  EXPECT_EQ(core::UnescapeSMSCSectionName("a\\x5b\\x5"), "a\\x5b\\x5");
  WriteIni("[KORVEL]\r\nModem1=COM1\r\nModem2=SMPP - x:1\r\nModem4=COM4\r\n");
  // The section of a plain modem needs the "Modem - " prefix, so COM1 alone is refused below,
  // while an SMPP connection's section is its bare name. Case is ignored for both.
  EXPECT_EQ(core::IsConnectionSection("modem - com1"), 1);
  EXPECT_EQ(core::IsConnectionSection("SMPP - X:1"), 1);
  EXPECT_EQ(core::IsConnectionSection("COM1"), 0);
  EXPECT_EQ(core::IsConnectionSection("Modem - COM4"), 0);  // after the gap
  EXPECT_EQ(core::IsConnectionSection("KORVEL"), 0);
}

// Readers take snapshots on many threads while the main thread reloads
// alternating configurations; every snapshot must be one whole list.
TEST_F(ListsTest, ReadersDuringReloadsSeeWholeLists) {
  SetDebugLog(false);
  // Puts the connection name into every entry and gives all three lists the same length, so that
  // any list shows by itself which version it came from.
  auto makeIni = [](const std::string& conn, int routes) {
    std::string text = "[KORVEL]\r\nModem1=" + conn + "\r\n[IPRestrictions]\r\n";
    for (int i = 1; i <= routes; ++i) text += "Allowed" + std::to_string(i) + "=" + conn + "\r\n";
    text += "[" + conn + "]\r\nPhoneNumber=1";
    for (int i = 2; i <= routes; ++i) text += "," + std::to_string(i);
    text += "\r\n";
    for (int i = 1; i <= routes; ++i) text += "Route" + std::to_string(i) + "=+" + std::to_string(i) + "\r\n";
    return text;
  };
  const std::string versions[2] = {makeIni("SMPP - a:1", 3), makeIni("HTTP - b", 7)};
  // Takes the connection name from the first entry, then demands that version's length, 3 for SMPP
  // and 7 for HTTP, and the same name in every entry. A list with entries of both versions fails
  // on one or the other. byValue is for the address list, whose entries are the bare name.
  auto wholeList = [](const ListEntries& list, bool byValue) {
    // Readers may run before the first load or just after the lists are freed, so an empty list
    // counts as whole.
    if (list.empty()) return true;
    std::string conn = list[0].substr(list[0].find(',') + 1);
    if (byValue) conn = list[0];
    size_t want = conn.rfind("SMPP", 0) == 0 ? 3 : 7;
    if (list.size() != want) return false;
    for (const std::string& e : list) {
      std::string c = byValue ? e : e.substr(e.find(',') + 1);
      if (c != conn) return false;
    }
    return true;
  };

  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    // The threads use these locals by reference, so they must be joined before the test returns.
    readers.emplace_back([&] {
      while (!done) {
        // Each list is judged alone, because LoadAll replaces them one after another and a reader
        // may meet new routes beside old senders.
        if (!wholeList(*core::GetPreferredRouteList(), false)) ++bad;
        if (!wholeList(*core::GetPreferredSenderList(), false)) ++bad;
        if (!wholeList(*core::GetAllowedList(), true)) ++bad;
        ++reads;
      }
    });
  }
  for (int i = 0; i < 150; ++i) {
    // Alternating the versions makes each load find changed text; saving the same text again would
    // rebuild nothing.
    WriteIni(versions[i % 2]);
    LoadAll();
    // Every tenth round frees the lists while readers are running, and the next load then builds
    // them from nothing.
    if (i % 10 == 0) core::FreeReloadableLists();
  }
  // The readers loop until this is set, so it has to come before the joins.
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  // Guards against a pass in which no reader completed a single round and bad stayed 0 for that
  // reason.
  EXPECT_GT(reads.load(), 0);
}
