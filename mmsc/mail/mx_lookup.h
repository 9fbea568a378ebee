// mx_lookup: the mail exchangers of a domain, asked of a name server with
// the C library's resolver (libresolv).
//
// Contract:
//  - GetDNSNameServers: the name servers to ask, as "host[:port]" texts.
//    [MMSC] DNSNameServers (entries separated by commas or blanks, each
//    trimmed, empty ones skipped) when it names any; else the servers of
//    /etc/resolv.conf (what res_ninit reads, port 53 written only when it
//    is another); else the first five root servers by name, and fromSystem
//    is false.
//  - ReadMXAnswer reads one DNS answer as it came off the wire; every read
//    stays inside the datagram (ns_initparse/ns_parserr/dn_expand):
//    compression loops, labels over 63 bytes and records running past the
//    end make the answer malformed. Up to kMaxMXHosts MX hosts (empty
//    names skipped) sorted by ascending preference, the original order
//    kept between equal ones; the first CNAME target while no MX came;
//    the names of the name servers in the authority section (NS records)
//    when the answer section is empty. noSuchDomain: QR, AA and rcode 3.
//    truncated: the TC bit (the answer is not whole).
//  - QueryMXRecord(visited, domain, server, depth, timeoutSeconds): one
//    question (MX, IN, recursion desired, a random id) to server, with its
//    own resolver state; the library checks that the answer comes from
//    that address and port and carries the query's id and question, and
//    gives up after about timeoutSeconds (two tries). Found with hosts;
//    NoSuchDomain only for an authoritative NXDOMAIN; NoRecords for a
//    whole answer that names no MX, CNAME or name server (the domain's own
//    address is its mail server); Failed for everything else (no answer,
//    malformed, truncated, a loop, depth spent). A CNAME is
//    followed on the same server and each referral to a named server is
//    asked in turn while depth is above 0 (depth - 1 each), both through
//    the visited list of server-and-name pairs: a server already asked
//    about that name (without case) answers Failed, so a CNAME loop or a
//    referral back ends; the list holds at most kMaxVisitedServers pairs. A referral's
//    server is asked at the port of the server that named it (53 in the
//    real world; a test's own port otherwise). Host names of servers are
//    resolved by the system resolver (IPv4).
//  - Debug lines under "QueryMXRecord": the query, each MX result, a
//    referral, a malformed or truncated answer, a name server that cannot
//    be resolved, and "DNS lookup for %s MX record failed!" on NXDOMAIN.
//  - Any thread; each call has its own resolver state and socket.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mmsc {

inline constexpr size_t kMaxMXHosts = 10;
inline constexpr size_t kMaxVisitedServers = 1000;
inline constexpr int kMXLookupDepth = 20;
inline constexpr int kMXLookupSeconds = 10;
inline constexpr uint16_t kDNSPort = 53;

struct MXHost {
  uint16_t preference = 0;
  std::string host;
};

struct MXAnswer {
  bool malformed = false;
  bool truncated = false;
  bool noSuchDomain = false;
  int rcode = 0;  // the answer's response code (0: no error)
  std::vector<MXHost> hosts;
  std::string cname;
  std::vector<std::string> referrals;  // name servers of the authority section
};

MXAnswer ReadMXAnswer(const unsigned char* message, size_t length);

struct DNSNameServerList {
  std::vector<std::string> servers;
  bool fromSystem = true;  // false: the root servers
};
DNSNameServerList GetDNSNameServers();

enum class MXStatus { Found, NoSuchDomain, NoRecords, Failed };

struct MXLookup {
  MXStatus status = MXStatus::Failed;
  std::vector<MXHost> hosts;
};

struct MXVisited {
  std::vector<std::string> asked;  // "server name" pairs
};

MXLookup QueryMXRecord(MXVisited& visited, std::string_view domain, const std::string& server, int depth,
                       int timeoutSeconds);

}  // namespace mmsc
