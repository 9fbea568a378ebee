// The address rule of fetches made for outside parties: which addresses
// are internal, the allowed ranges, the trusted MMSC host, and RetrieveURL
// under a policy against the stub server (refused before any connection,
// allowed when listed, a redirect judged again).
#include <arpa/inet.h>

#include "client_fixture.h"
#include "core/fetch_policy.h"

namespace {

bool Internal(const std::string& text) {
  sockaddr_storage ss{};
  if (text.find(':') != std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &a->sin6_addr), 1) << text;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &a->sin_addr), 1) << text;
  }
  uint8_t bytes[16];
  EXPECT_TRUE(core::AddressBytes(reinterpret_cast<sockaddr*>(&ss), bytes));
  return core::IsInternalAddress(bytes);
}

TEST(FetchPolicy, InternalAddressesOfBothFamilies) {
  struct Row {
    const char* address;
    bool internal;
  } rows[] = {
      {"127.0.0.1", true},        {"127.255.0.9", true},     {"0.0.0.0", true},
      {"10.0.0.1", true},         {"172.16.0.1", true},      {"172.31.255.255", true},
      {"192.168.1.1", true},      {"169.254.169.254", true}, {"::1", true},
      {"::", true},               {"fe80::1", true},         {"fd00::5", true},
      {"fc00::1", true},          {"::ffff:127.0.0.1", true}, {"::ffff:10.1.2.3", true},
      {"::127.0.0.1", true},      {"172.32.0.1", false},     {"172.15.255.255", false},
      {"192.169.0.1", false},     {"8.8.8.8", false},        {"169.255.0.1", false},
      {"2001:db8::1", false},     {"::ffff:8.8.8.8", false}, {"fec0::1", false},
  };
  for (const Row& r : rows) EXPECT_EQ(Internal(r.address), r.internal) << r.address;
}

TEST(FetchPolicy, AllowedRangesAreReadFromTheSettingText) {
  core::AddressRangeList list =
      core::ParseAddressRanges(" 127.0.0.1, 10.0.0.0/8;[::1]  fc00::/7\tbad 1.2.3.4/33 ::1/129");
  ASSERT_EQ(list.ranges.size(), 4u);
  EXPECT_EQ(list.rejected, (std::vector<std::string>{"bad", "1.2.3.4/33", "::1/129"}));
  core::FetchPolicy policy;
  policy.allowed = list.ranges;
  struct Row {
    const char* host;
    bool ok;
  } rows[] = {
      {"127.0.0.1", true}, {"127.0.0.2", false}, {"10.200.1.1", true}, {"192.168.0.1", false},
      {"169.254.169.254", false},
  };
  for (const Row& r : rows) EXPECT_EQ(core::ResolveFetchTarget(policy, r.host, 80).ok, r.ok) << r.host;
}

TEST(FetchPolicy, HostsThatReachInsideAreRefusedByTheirAddress) {
  core::FetchPolicy policy;
  // Numeric forms the resolver reads as loopback, the name localhost, and
  // IPv6 literals: judged by the address they stand for.
  for (const char* host : {"127.0.0.1", "127.1", "2130706433", "0x7f.0.0.1", "localhost", "0.0.0.0", "10.0.0.1",
                           "169.254.169.254", "192.168.0.1", "[::1]", "[::ffff:127.0.0.1]", "[fe80::1]"}) {
    core::FetchTarget t = core::ResolveFetchTarget(policy, host, 80);
    EXPECT_FALSE(t.ok) << host;
    EXPECT_TRUE(core::IsFetchRefusal(t.error)) << host << ": " << t.error;
  }
  // The trusted MMSC host is fetched whatever it resolves to.
  policy.trustedHost = "LocalHost";
  core::FetchTarget trusted = core::ResolveFetchTarget(policy, "localhost", 8080);
  ASSERT_TRUE(trusted.ok) << trusted.error;
  EXPECT_EQ(ntohs(trusted.address.sin_port), 8080);
  EXPECT_FALSE(core::IsFetchRefusal(core::ResolveFetchTarget(policy, "no-such-host.invalid", 80).error));
  EXPECT_EQ(core::FetchPolicyFor("http://user@mmsc.example:8002/mms").trustedHost, "mmsc.example");
  EXPECT_EQ(core::FetchPolicyFor("127.0.0.1:9/mmsc").trustedHost, "127.0.0.1");
  EXPECT_EQ(core::FetchPolicyFor("").trustedHost, "");
}

class FetchPolicyClientTest : public ClientTest {
 protected:
  Fetched FetchUnder(const std::string& url, const core::FetchPolicy& policy) {
    Fetched f;
    char* resp = nullptr;
    size_t headerLength = 0, bodyLength = 0;
    f.rc = core::RetrieveURL(url.c_str(), nullptr, &resp, nullptr, &headerLength, &bodyLength, 0, 0, nullptr, 20,
                             &f.error, &policy);
    if (resp) {
      f.body.assign(resp + headerLength, bodyLength);
      core::GWfree(resp);
    }
    return f;
  }
};

TEST_F(FetchPolicyClientTest, RefusedBeforeAnyConnectionAllowedWhenListedAndRedirectsJudgedAgain) {
  ASSERT_GT(StartHttpStub(), 0);
  core::FetchPolicy policy;
  Fetched refused = FetchUnder(StubURL("/redir/0"), policy);
  EXPECT_EQ(refused.rc, 0);
  EXPECT_TRUE(core::IsFetchRefusal(refused.error)) << refused.error;
  EXPECT_TRUE(StubLog().empty()) << "a refused fetch connected";
  EXPECT_NE(DebugLog().find(core::kFetchRefusedText), std::string::npos);

  policy.allowed = core::ParseAddressRanges("127.0.0.1").ranges;
  Fetched allowed = FetchUnder(StubURL("/redir/0"), policy);
  EXPECT_EQ(allowed.rc, 1) << allowed.error;
  EXPECT_EQ(allowed.body, "redirects done");

  // The trusted host by its name; its redirect to another name of the same
  // loopback address is judged on its own and refused.
  policy.allowed.clear();
  policy.trustedHost = "localhost";
  Fetched redirected = FetchUnder("http://localhost:" + std::to_string(stubPort_) + "/redir/1", policy);
  EXPECT_EQ(redirected.rc, 0);
  EXPECT_TRUE(core::IsFetchRefusal(redirected.error)) << redirected.error;
  EXPECT_EQ(StubLog().size(), 2u);  // the allowed fetch and the first of the redirect
}

}  // namespace
