// mx_lookup: see mx_lookup.h.
#include "mmsc/mail/mx_lookup.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "core/address_util.h"
#include "core/debug_log.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

// Finds the mail hosts of a domain by sending MX questions to name servers through libresolv.
// QueryMXRecord notes the server-and-name pair, turns the server text into an IPv4 address, sends
// one question and has ReadMXAnswer parse the reply. When the reply holds no MX host, Follow may
// call QueryMXRecord again for a CNAME or a referral, with depth lowered by one. The caller's
// MXVisited list is shared by the whole recursion and stops repeats. GetDNSNameServers stands
// apart and supplies the server texts a caller can start with.
constexpr const char* kTag = "QueryMXRecord";
constexpr const char* kServersKey = "DNSNameServers";
// Serves both as the receive buffer size and as the longest message ReadMXAnswer accepts, so a
// length that passes the check there also fits the int the library takes.
constexpr size_t kAnswerBytes = 65536;
// What a resolver of its own asks when the system names no server.
constexpr const char* kRootServers[] = {"a.root-servers.net", "b.root-servers.net", "c.root-servers.net",
                                        "d.root-servers.net", "e.root-servers.net"};

// The views need not end in a zero byte. Comparing the sizes first keeps strncasecmp inside both
// of them.
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A name in the message at 'at', expanded; false when it leaves the
// message, loops or holds a label the library refuses.
bool ExpandName(const ns_msg& msg, const unsigned char* at, std::string& out) {
  // Compression pointers are offsets from the start of the message, so dn_expand needs the base as
  // well as the position. The root name expands to an empty text, which is why callers test for an
  // empty name.
  char name[NS_MAXDNAME];
  if (dn_expand(ns_msg_base(msg), ns_msg_end(msg), at, name, sizeof name) < 0) return false;
  out = name;
  return true;
}

// On a malformed record the hosts read so far stay in the answer unsorted, so a caller must look
// at malformed before it uses them.
void ReadAnswerSection(ns_msg& msg, MXAnswer& a) {
  int count = ns_msg_count(msg, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr rr;
    if (ns_parserr(&msg, ns_s_an, i, &rr) < 0) {
      a.malformed = true;
      return;
    }
    if (ns_rr_class(rr) != ns_c_in) continue;
    std::string name;
    if (ns_rr_type(rr) == ns_t_mx) {
      // MX data is a two-octet preference followed by a name, and the shortest name is the single
      // root octet. Anything under 3 octets therefore cannot be whole, and the name starts at
      // offset 2.
      if (ns_rr_rdlen(rr) < 3 || !ExpandName(msg, ns_rr_rdata(rr) + 2, name)) {
        a.malformed = true;
        return;
      }
      if (!name.empty() && a.hosts.size() < kMaxMXHosts) a.hosts.push_back({static_cast<uint16_t>(ns_get16(ns_rr_rdata(rr))), name});
    } else if (ns_rr_type(rr) == ns_t_cname && a.hosts.empty() && a.cname.empty()) {
      if (!ExpandName(msg, ns_rr_rdata(rr), name)) {
        a.malformed = true;
        return;
      }
      a.cname = name;
    }
  }
  // Sorting must be stable to keep the wire order between equals: 20 a, 10 b, 10 c becomes b, c,
  // a.
  std::stable_sort(a.hosts.begin(), a.hosts.end(),
                   [](const MXHost& x, const MXHost& y) { return x.preference < y.preference; });
}

void ReadAuthoritySection(ns_msg& msg, MXAnswer& a) {
  int count = ns_msg_count(msg, ns_s_ns);
  for (int i = 0; i < count; ++i) {
    ns_rr rr;
    if (ns_parserr(&msg, ns_s_ns, i, &rr) < 0) {
      a.malformed = true;
      return;
    }
    // Other records are passed over, such as the SOA that accompanies a negative answer, so they
    // do not count as referrals.
    if (ns_rr_type(rr) != ns_t_ns || ns_rr_class(rr) != ns_c_in) continue;
    std::string name;
    if (!ExpandName(msg, ns_rr_rdata(rr), name)) {
      a.malformed = true;
      return;
    }
    if (!name.empty()) a.referrals.push_back(name);
  }
}

// The server's IPv4 address: its dotted form, else the system resolver's
// first answer.
bool ResolveServer(const std::string& host, in_addr& out) {
  if (inet_pton(AF_INET, host.c_str(), &out) == 1) return true;
  addrinfo hints{};
  // Asking for IPv4 only is what makes the cast of ai_addr to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return false;
  out = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
  freeaddrinfo(list);
  return true;
}

struct ServerAddress {
  std::string host;
  uint16_t port = kDNSPort;
};

ServerAddress SplitServer(const std::string& text) {
  ServerAddress s;
  unsigned port = kDNSPort;
  core::ParseHostAndPort(text.c_str(), s.host, port, false);
  // A port of 0 or above 65535 falls back to 53, so the narrowing cast cannot change the value. An
  // empty host is left for QueryMXRecord to refuse.
  s.port = port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : kDNSPort;
  return s;
}

// One question and its answer, through a resolver state of our own that
// knows only this server. Empty when nothing (or nothing matching) came.
std::vector<unsigned char> AskServer(std::string_view domain, const sockaddr_in& to, int timeoutSeconds) {
  struct __res_state state;
  // The library expects a zeroed state before its first res_ninit, as it may otherwise take
  // leftover bytes for open resources.
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) != 0) return {};
  // Two tries: the second waits twice as long as the first (the library's
  // back-off), together within the limit.
  state.retrans = std::max(1, timeoutSeconds / 3);
  // With a limit of 10 seconds the first wait is 10 / 3 = 3 and the second 6, together 9.
  state.retry = 2;
  // RES_IGNTC stops the library from repeating a truncated answer over TCP, so the TC bit reaches
  // ReadMXAnswer and the caller decides.
  state.options |= RES_RECURSE | RES_IGNTC;
  state.options &= ~(RES_USEVC | RES_ROTATE);
  // Replaces the servers res_ninit read from the system configuration. This has to come after
  // res_ninit, which would overwrite it.
  state.nsaddr_list[0] = to;
  state.nscount = 1;
  std::vector<unsigned char> query(NS_PACKETSZ);
  std::string name(domain);
  int qlen = res_nmkquery(&state, ns_o_query, name.c_str(), ns_c_in, ns_t_mx, nullptr, 0, nullptr, query.data(),
                          static_cast<int>(query.size()));
  std::vector<unsigned char> answer;
  if (qlen > 0) {
    answer.resize(kAnswerBytes);
    int alen = res_nsend(&state, query.data(), qlen, answer.data(), static_cast<int>(answer.size()));
    // A failed send returns -1 and leaves an empty vector, which QueryMXRecord reads as no answer.
    answer.resize(alen > 0 ? std::min<size_t>(static_cast<size_t>(alen), kAnswerBytes) : 0);
  }
  res_nclose(&state);
  return answer;
}

// A server is asked about one name once: a CNAME is followed on the same
// server, while a CNAME loop or a referral back to a server ends.
bool Visit(MXVisited& visited, std::string_view domain, const std::string& server) {
  std::string key = server + " " + std::string(domain);
  for (const std::string& v : visited.asked)
    if (SameText(v, key)) return false;
  // When the list is full the question is still asked but no longer recorded. From then on depth
  // alone bounds the recursion.
  if (visited.asked.size() < kMaxVisitedServers) visited.asked.push_back(key);
  return true;
}

std::string ServerText(const std::string& host, uint16_t port) {
  return port == kDNSPort ? host : host + ":" + std::to_string(port);
}

MXLookup Follow(MXVisited& visited, std::string_view domain, const std::string& server, const MXAnswer& a,
                uint16_t port, int depth, int timeoutSeconds) {
  MXLookup none;
  if (a.cname.empty() && a.referrals.empty()) {
    // Any other response code, such as a server failure, says nothing about the domain and stays
    // Failed.
    if (a.rcode == ns_r_noerror) none.status = MXStatus::NoRecords;  // the name exists without MX records
    return none;
  }
  // A call at depth 0 still asks its own question but follows nothing, so a chain started at depth
  // 20 asks at most 21 questions.
  if (depth <= 0) return none;
  if (!a.cname.empty()) return QueryMXRecord(visited, a.cname, server, depth - 1, timeoutSeconds);
  for (const std::string& ns : a.referrals) {
    std::string next = ServerText(ns, port);
    if (SameText(next, server)) continue;
    core::WriteDebugLogF(kTag, "Referral to name server %s", next.c_str());
    MXLookup r = QueryMXRecord(visited, domain, next, depth - 1, timeoutSeconds);
    // NoSuchDomain and NoRecords are final answers too. Only a Failed server lets the next
    // referral have its turn.
    if (r.status != MXStatus::Failed) return r;
  }
  return none;
}

}  // namespace

MXAnswer ReadMXAnswer(const unsigned char* message, size_t length) {
  MXAnswer a;
  ns_msg msg;
  if (!message || length > kAnswerBytes || ns_initparse(message, static_cast<int>(length), &msg) < 0) {
    a.malformed = true;
    return a;
  }
  a.truncated = ns_msg_getflag(msg, ns_f_tc) != 0;
  a.rcode = ns_msg_getflag(msg, ns_f_rcode);
  // All three signs are needed. An NXDOMAIN without the authoritative bit leaves this false and,
  // with no name to follow, ends as Failed.
  a.noSuchDomain = ns_msg_getflag(msg, ns_f_qr) && ns_msg_getflag(msg, ns_f_aa) && a.rcode == ns_r_nxdomain;
  if (ns_msg_count(msg, ns_s_an) > 0) ReadAnswerSection(msg, a);
  else if (ns_msg_count(msg, ns_s_ns) > 0) ReadAuthoritySection(msg, a);
  return a;
}

DNSNameServerList GetDNSNameServers() {
  DNSNameServerList list;
  char value[1024] = {0};
  MMSCIniGetProfileString("MMSC", kServersKey, "", value, sizeof value);
  std::string text = value;
  // One separator is left for the loop below. "a, b" becomes a, two line breaks and b, and the
  // empty piece between the breaks is skipped.
  for (char& c : text)
    if (c == ',' || c == ' ' || c == '\t') c = '\n';
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) list.servers.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (!list.servers.empty()) return list;
  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) == 0) {
    for (int i = 0; i < state.nscount && i < MAXNS; ++i) {
      const sockaddr_in& sin = state.nsaddr_list[i];
      if (sin.sin_family != AF_INET) continue;  // IPv6 servers: not asked
      char dotted[INET_ADDRSTRLEN];
      if (!inet_ntop(AF_INET, &sin.sin_addr, dotted, sizeof dotted)) continue;
      list.servers.push_back(ServerText(dotted, ntohs(sin.sin_port)));
    }
    res_nclose(&state);
  }
  if (!list.servers.empty()) return list;
  list.fromSystem = false;
  list.servers.assign(std::begin(kRootServers), std::end(kRootServers));
  return list;
}

MXLookup QueryMXRecord(MXVisited& visited, std::string_view domain, const std::string& server, int depth,
                       int timeoutSeconds) {
  MXLookup result;
  // The status starts as Failed, so this and the other early returns need not set it.
  if (!Visit(visited, domain, server)) return result;
  std::string d(domain);
  core::WriteDebugLogF(kTag, "Querying host %s for MX record of %s", server.c_str(), d.c_str());
  ServerAddress s = SplitServer(server);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(s.port);
  if (s.host.empty() || !ResolveServer(s.host, to.sin_addr)) {
    core::WriteDebugLogF(kTag, "Could not resolve name server IP address for %s", server.c_str());
    return result;
  }
  std::vector<unsigned char> packet = AskServer(domain, to, timeoutSeconds);
  if (packet.empty()) {
    core::WriteDebugLogF(kTag, "No answer from %s for the MX record of %s", server.c_str(), d.c_str());
    return result;
  }
  MXAnswer a = ReadMXAnswer(packet.data(), packet.size());
  // Tested before anything else is used: a malformed answer may hold a partial host list, and a
  // truncated one may lack hosts.
  if (a.malformed || a.truncated) {
    core::WriteDebugLogF(kTag, "%s answer from %s for the MX record of %s", a.malformed ? "Malformed" : "Truncated",
                         server.c_str(), d.c_str());
    return result;
  }
  if (a.noSuchDomain) {
    core::WriteDebugLogF(kTag, "DNS lookup for %s MX record failed!", d.c_str());
    result.status = MXStatus::NoSuchDomain;
    return result;
  }
  if (!a.hosts.empty()) {
    for (const MXHost& h : a.hosts)
      core::WriteDebugLogF(kTag, "MX Result for %s:  %s %u", d.c_str(), h.host.c_str(), h.preference);
    result.status = MXStatus::Found;
    result.hosts = std::move(a.hosts);
    return result;
  }
  // The port goes along so that a referred server is asked at the port this one was asked at.
  return Follow(visited, domain, server, a, s.port, depth, timeoutSeconds);
}

}  // namespace mmsc
