// MX look-ups: the answer reader on canned packets (good, hostile and cut
// short), and whole queries against a scripted name server on loopback
// addresses: preference order, CNAME and referral chains, loops, foreign
// ids, NXDOMAIN and truncation.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "mmsc/mail/mx_lookup.h"
#include "tests/common/ini_home.h"
#include "tests/common/temp_home.h"
#include "tests/mmsc_smtp_out/dns_fixture.h"

namespace {

using namespace dnstest;

constexpr uint16_t kOk = kQR | kRD | kRA;

std::vector<std::string> Hosts(const mmsc::MXAnswer& a) {
  std::vector<std::string> out;
  for (const auto& h : a.hosts) out.push_back(h.host + "/" + std::to_string(h.preference));
  return out;
}

mmsc::MXAnswer Read(const Bytes& b) { return mmsc::ReadMXAnswer(b.data(), b.size()); }

TEST(MXAnswer, GoodAnswers) {
  // Preference order, ties kept in their order; a CNAME after an MX is not taken.
  mmsc::MXAnswer a = Read(Answer(1, kOk, "example.test",
                                 {MX("example.test", 20, "b.example.test"), MX("example.test", 10, "a.example.test"),
                                  MX("example.test", 20, "c.example.test"), CNAME("example.test", "x.test")}));
  EXPECT_FALSE(a.malformed);
  EXPECT_EQ(Hosts(a), (std::vector<std::string>{"a.example.test/10", "b.example.test/20", "c.example.test/20"}));
  EXPECT_EQ(a.cname, "");

  // Twelve records: ten are kept.
  std::vector<Record> many;
  for (int i = 0; i < 12; ++i) many.push_back(MX("d.test", static_cast<uint16_t>(12 - i), "h" + std::to_string(i)));
  EXPECT_EQ(Read(Answer(1, kOk, "d.test", many)).hosts.size(), mmsc::kMaxMXHosts);

  // An exchange name compressed onto the question name (offset 12).
  Bytes pointer = {0, 5, 4, 'm', 'a', 'i', 'l', 0xC0, 12};
  a = Read(Answer(1, kOk, "d.test", {{{0xC0, 12}, kTypeMX, pointer}}));
  EXPECT_EQ(Hosts(a), (std::vector<std::string>{"mail.d.test/5"}));

  a = Read(Answer(1, kOk, "alias.test", {CNAME("alias.test", "real.test")}));
  EXPECT_TRUE(a.hosts.empty());
  EXPECT_EQ(a.cname, "real.test");

  // Referral: no answer, name servers in the authority section.
  a = Read(Answer(1, kQR | kRD, "d.test", {}, {NS("d.test", "ns1.d.test"), NS("d.test", "ns2.d.test")}));
  EXPECT_EQ(a.referrals, (std::vector<std::string>{"ns1.d.test", "ns2.d.test"}));

  // Only an authoritative NXDOMAIN says the domain does not exist.
  EXPECT_TRUE(Read(Answer(1, kOk | kAA | kNXDomain, "no.test", {})).noSuchDomain);
  EXPECT_FALSE(Read(Answer(1, kOk | kNXDomain, "no.test", {})).noSuchDomain);
  EXPECT_TRUE(Read(Answer(1, kOk | kTC, "d.test", {})).truncated);
}

TEST(MXAnswer, HostileAndShortAnswersStayInside) {
  Bytes good = Answer(7, kOk, "d.test", {MX("d.test", 10, "mx.d.test")});
  // An MX whose exchange is a pointer to its own offset.
  Bytes loop = Answer(1, kOk, "d.test", {{Name("d.test"), kTypeMX, {0, 10, 0, 0}}});
  size_t self = loop.size() - 2;
  loop[self] = static_cast<uint8_t>(0xC0 | (self >> 8));
  loop[self + 1] = static_cast<uint8_t>(self & 0xFF);
  Bytes longLabel = {0, 10, 64};                         // a label length of 64
  longLabel.insert(longLabel.end(), 64, 'a');
  longLabel.push_back(0);
  Bytes past = {0, 10, 0xC0, 0xFF};                      // a pointer past the end
  struct Case {
    const char* what;
    Bytes packet;
  } cases[] = {
      {"empty", {}},
      {"header cut", Bytes(good.begin(), good.begin() + 11)},
      {"record cut", Bytes(good.begin(), good.end() - 3)},
      {"pointer loop", loop},
      {"label over 63", Answer(1, kOk, "d.test", {{Name("d.test"), kTypeMX, longLabel}})},
      {"pointer past the end", Answer(1, kOk, "d.test", {{Name("d.test"), kTypeMX, past}})},
      {"MX data of two bytes", Answer(1, kOk, "d.test", {{Name("d.test"), kTypeMX, {0, 1}}})},
      {"counts beyond the data", [&] {
         Bytes b = good;
         b[7] = 40;  // forty answers announced
         return b;
       }()},
  };
  for (const Case& c : cases) {
    mmsc::MXAnswer a = Read(c.packet);
    EXPECT_TRUE(a.malformed) << c.what;
  }
  EXPECT_FALSE(Read(good).malformed);
}

class MXQuery : public ::testing::Test {
 protected:
  // Asks the server on 127.0.0.1 at its port.
  mmsc::MXLookup Ask(const FakeNameServer& s, const std::string& domain, int seconds = 3) {
    mmsc::MXVisited visited;
    return mmsc::QueryMXRecord(visited, domain, "127.0.0.1:" + std::to_string(s.port()), mmsc::kMXLookupDepth,
                               seconds);
  }
};

TEST_F(MXQuery, FoundInPreferenceOrderAndForeignIdsIgnored) {
  FakeNameServer s("127.0.0.1", 0, [](uint16_t id, const std::string& q) {
    // An answer with another id comes first: it must not be taken.
    return std::vector<Bytes>{Answer(static_cast<uint16_t>(id + 1), kOk, q, {MX(q, 1, "forged.test")}),
                              Answer(id, kOk, q, {MX(q, 20, "mx2.example.test"), MX(q, 10, "mx1.example.test")})};
  });
  ASSERT_TRUE(s.ok());
  mmsc::MXLookup r = Ask(s, "example.test");
  ASSERT_EQ(r.status, mmsc::MXStatus::Found);
  ASSERT_EQ(r.hosts.size(), 2u);
  EXPECT_EQ(r.hosts[0].host, "mx1.example.test");
  EXPECT_EQ(r.hosts[1].host, "mx2.example.test");
}

TEST_F(MXQuery, CNAMEChainsAreFollowedAndLoopsEnd) {
  FakeNameServer s("127.0.0.1", 0, [](uint16_t id, const std::string& q) {
    if (q == "alias.test") return std::vector<Bytes>{Answer(id, kOk, q, {CNAME(q, "middle.test")})};
    if (q == "middle.test") return std::vector<Bytes>{Answer(id, kOk, q, {CNAME(q, "real.test")})};
    if (q == "real.test") return std::vector<Bytes>{Answer(id, kOk, q, {MX(q, 5, "mx.real.test")})};
    if (q == "loop-a.test") return std::vector<Bytes>{Answer(id, kOk, q, {CNAME(q, "loop-b.test")})};
    return std::vector<Bytes>{Answer(id, kOk, q, {CNAME(q, "loop-a.test")})};
  });
  ASSERT_TRUE(s.ok());
  mmsc::MXLookup r = Ask(s, "alias.test");
  ASSERT_EQ(r.status, mmsc::MXStatus::Found);
  EXPECT_EQ(r.hosts[0].host, "mx.real.test");
  int before = s.queries();
  EXPECT_EQ(Ask(s, "loop-a.test").status, mmsc::MXStatus::Failed);
  EXPECT_EQ(s.queries() - before, 2);  // a and b once each
}

TEST_F(MXQuery, ReferralsAreFollowedAtTheReferringPort) {
  // The second server listens on 127.0.0.2 at the first one's port.
  FakeNameServer first("127.0.0.1", 0, [](uint16_t id, const std::string& q) {
    if (q == "self.test") return std::vector<Bytes>{Answer(id, kQR | kRD | kRA, q, {}, {NS(q, "127.0.0.1")})};
    return std::vector<Bytes>{Answer(id, kQR | kRD | kRA, q, {}, {NS(q, ""), NS(q, "127.0.0.2")})};
  });
  ASSERT_TRUE(first.ok());
  FakeNameServer second("127.0.0.2", first.port(), [](uint16_t id, const std::string& q) {
    return std::vector<Bytes>{Answer(id, kOk | kAA, q, {MX(q, 10, "mx.deep.test")})};
  });
  ASSERT_TRUE(second.ok());
  mmsc::MXLookup r = Ask(first, "deep.test");
  ASSERT_EQ(r.status, mmsc::MXStatus::Found);
  EXPECT_EQ(r.hosts[0].host, "mx.deep.test");
  // A server that refers to itself is not asked again.
  int before = first.queries();
  EXPECT_EQ(Ask(first, "self.test").status, mmsc::MXStatus::Failed);
  EXPECT_EQ(first.queries() - before, 1);
}

TEST_F(MXQuery, NoSuchDomainTruncatedAndSilence) {
  FakeNameServer s("127.0.0.1", 0, [](uint16_t id, const std::string& q) {
    if (q == "gone.test") return std::vector<Bytes>{Answer(id, kOk | kAA | kNXDomain, q, {})};
    if (q == "soft.test") return std::vector<Bytes>{Answer(id, kOk | kNXDomain, q, {})};
    if (q == "big.test") return std::vector<Bytes>{Answer(id, kOk | kTC, q, {MX(q, 1, "partial.test")})};
    return std::vector<Bytes>{};
  });
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(Ask(s, "gone.test").status, mmsc::MXStatus::NoSuchDomain);
  EXPECT_EQ(Ask(s, "soft.test").status, mmsc::MXStatus::Failed);
  EXPECT_EQ(Ask(s, "big.test").status, mmsc::MXStatus::Failed);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Ask(s, "quiet.test", 3).status, mmsc::MXStatus::Failed);
  // Bounded by the limit given (two tries: 1 s, then 2 s).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

TEST(DNSNameServers, SettingFirstThenTheSystem) {
  TempHome home("dnsservers");
  UseIniFilesIn(home.dir());
  WriteText(home / "MMSC.INI", "[MMSC]\r\nDNSNameServers= 127.0.0.1:5353, ,10.1.2.3  ns.example.test\r\n");
  mmsc::DNSNameServerList list = mmsc::GetDNSNameServers();
  EXPECT_TRUE(list.fromSystem);
  EXPECT_EQ(list.servers, (std::vector<std::string>{"127.0.0.1:5353", "10.1.2.3", "ns.example.test"}));
  WriteText(home / "MMSC.INI", "[MMSC]\r\n");
  list = mmsc::GetDNSNameServers();
  EXPECT_FALSE(list.servers.empty());  // resolv.conf's, or the root servers
}

}  // namespace
