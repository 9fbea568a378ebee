// wsp_session: see wsp_session.h.
#include "platform/gastrov/wsp_session.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "platform/base/heap_block.h"
#include "platform/base/secure_random.h"
#include "platform/base/sysclock.h"
#include "platform/wsp/http_proxy.h"
#include "platform/wsp/wsp_pdu.h"
#include "platform/wsp/wtp_initiator.h"

namespace {

// Runs a WSP session for the caller and keeps its whole state in the caller's buffer. WSPConnectOn
// resolves the gateway text, which also picks the transport, and stores a SessionRecord;
// WSPRequestOn loads that record and sends the request through ProxyExchange or a WTP transaction;
// WSPDisconnectOn clears it. Load accepts only a buffer bearing kSessionMark, which a connect
// writes only on success. On UDP each transaction takes its id from nextTid, and the changed
// record must be stored back, or the next request would use the same id again.
constexpr uint32_t kSessionMark = 0x57535031;  // "WSP1"
constexpr uint16_t kWSPPort = 9201;
constexpr uint16_t kHTTPPort = 80;
constexpr int kTotalMs = 120000;
constexpr int kConnectMs = 30000;

enum Transport : uint8_t { kNone = 0, kUDP = 1, kTCP = 2 };

// What the caller's 100-octet buffer holds.
struct SessionRecord {
  uint32_t mark;
  uint32_t serverSession;
  // Kept within 15 bits, 0 to 0x7FFF, by RandomTid and TakeTid.
  uint16_t nextTid;
  uint8_t transport;
  uint8_t open;
  sockaddr_in proxy;  // TCP: where to connect again after the proxy closed
};
// Store writes the full record into the buffer, so a new field that made it larger than 100 octets
// would overrun the caller's memory.
static_assert(sizeof(SessionRecord) <= 100, "the session buffer is 100 octets");

// The caller's buffer has no alignment of its own: the record is copied in
// and out.
std::optional<SessionRecord> Load(const void* session) {
  if (!session) return std::nullopt;
  SessionRecord r;
  std::memcpy(&r, session, sizeof r);
  // A buffer cleared by Store, or never connected, lacks the mark and counts as no session.
  if (r.mark != kSessionMark) return std::nullopt;
  return r;
}
void Store(void* session, const SessionRecord& r) { std::memcpy(session, &r, sizeof r); }

std::optional<sockaddr_in> Resolve(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* list = nullptr;
  // An empty host is refused before the lookup, and the list is freed only on the path where the
  // lookup filled it.
  if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return std::nullopt;
  sockaddr_in a = *reinterpret_cast<sockaddr_in*>(list->ai_addr);
  freeaddrinfo(list);
  // The lookup was made without a service name, so the port is filled in here, in network byte
  // order.
  a.sin_port = htons(port);
  return a;
}

// "host[:port]" after an optional "http://", and the path cut off.
std::optional<sockaddr_in> GatewayAddress(const char* text, bool& tcp) {
  std::string s = text ? text : "";
  tcp = strncasecmp(s.c_str(), "http:", 5) == 0;
  if (tcp) s.erase(0, strncasecmp(s.c_str(), "http://", 7) == 0 ? 7 : 5);
  s = s.substr(0, s.find('/'));
  uint16_t port = tcp ? kHTTPPort : kWSPPort;
  size_t colon = s.rfind(':');
  if (colon != std::string::npos) {
    unsigned long p = std::strtoul(s.c_str() + colon + 1, nullptr, 10);
    // "gw:9300" gives port 9300 and host "gw". "gw:" and "gw:abc" parse as 0 and are refused
    // instead of falling back to the default port.
    if (p == 0 || p > 65535) return std::nullopt;
    port = static_cast<uint16_t>(p);
    s.resize(colon);
  }
  return Resolve(s, port);
}

uint16_t RandomTid() {
  unsigned char b[2];
  if (!SecureRandomBytes(b, sizeof b)) return 0xFFFF;  // never a TID we send: marks failure
  // The mask keeps 15 bits, so octets FF FF give 0x7FFF and a good result never equals the failure
  // value 0xFFFF.
  return static_cast<uint16_t>((b[0] << 8 | b[1]) & 0x7FFF);
}

uint16_t TakeTid(SessionRecord& r) {
  uint16_t tid = r.nextTid;
  // Counts up and wraps from 0x7FFF to 0. It changes only the record in memory; the caller must
  // store it.
  r.nextTid = static_cast<uint16_t>((tid + 1) & 0x7FFF);
  return tid;
}

core::WTPLimits Limits() {
  core::WTPLimits limits;
  limits.totalMs = kTotalMs;
  return limits;
}

// Allocates one octet more than the text for the closing NUL, which replyLength does not count. On
// failure neither output is touched. Ownership of the block passes to the caller.
bool HandBack(const std::string& text, char** reply, unsigned* replyLength) {
  char* block = static_cast<char*>(NewHeapBlock(text.size() + 1));
  if (!block) return false;
  std::memcpy(block, text.data(), text.size());
  block[text.size()] = '\0';
  *reply = block;
  if (replyLength) *replyLength = static_cast<unsigned>(text.size());
  return true;
}

int RequestOverWTP(int sock, SessionRecord& r, const void* request, unsigned length, char** reply,
                   unsigned* replyLength) {
  std::optional<core::HTTPRequestText> parsed =
      core::ParseHTTPRequestText(static_cast<const uint8_t*>(request), length);
  std::optional<std::vector<uint8_t>> pdu = parsed ? core::BuildWSPMethod(*parsed) : std::nullopt;
  // A request that cannot be parsed or encoded stops here, before an id is taken or anything is
  // sent.
  if (!pdu) return 0;
  core::WTPResult result = core::RunWTPTransaction(sock, TakeTid(r), false, *pdu, Limits());
  if (result.outcome != core::WTPOutcome::Done || result.data.empty()) return 0;
  if (result.data[0] == core::kWSPDisconnectPdu) {
    r.open = 0;  // the gateway ended the session
    return 0;
  }
  std::optional<core::WSPReply> decoded = core::DecodeWSPReply(result.data.data(), result.data.size());
  if (!decoded) return 0;
  return HandBack(core::BuildHTTPReplyText(*decoded), reply, replyLength) ? 1 : 0;
}

}  // namespace

int WSPConnectOn(int sock, const char* wapGateway, const char* headers, void* session) {
  if (!session || sock < 0) return 0;
  SessionRecord r{};
  // Stores an empty record first, so a connect that fails further down leaves no older session
  // usable in the buffer.
  Store(session, r);
  bool tcp = false;
  std::optional<sockaddr_in> address = GatewayAddress(wapGateway, tcp);
  if (!address) return 0;
  if (tcp) {
    if (!core::ConnectWithin(sock, *address, kConnectMs)) return 0;
    r.mark = kSessionMark;
    r.transport = kTCP;
    r.proxy = *address;
    r.open = 1;
    Store(session, r);
    return 1;
  }
  // On a UDP socket connect sends nothing: it fixes the peer, so that plain sends go to the
  // gateway and datagrams from other addresses are not delivered.
  if (::connect(sock, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) return 0;
  uint16_t tid = RandomTid();
  if (tid == 0xFFFF) return 0;
  r.nextTid = tid;
  std::vector<uint8_t> connect =
      core::BuildWSPConnect(headers ? headers : "", static_cast<uint32_t>(Limits().maxBytes));
  core::WTPResult result = core::RunWTPTransaction(sock, TakeTid(r), false, connect, Limits());
  if (result.outcome != core::WTPOutcome::Done) return 0;
  std::optional<uint32_t> id = core::DecodeWSPConnectReply(result.data.data(), result.data.size());
  if (!id) return 0;
  r.mark = kSessionMark;
  r.transport = kUDP;
  r.serverSession = *id;
  r.open = 1;
  Store(session, r);
  return 1;
}

int WSPRequestOn(int sock, void* session, const void* request, unsigned length, char** reply,
                 unsigned* replyLength) {
  // The outputs are cleared before any check, so a caller sees a null reply and length 0 on every
  // failure.
  if (reply) *reply = nullptr;
  if (replyLength) *replyLength = 0;
  std::optional<SessionRecord> r = Load(session);
  if (!r || !r->open || !reply || !request) return 0;
  if (r->transport == kTCP) {
    std::optional<std::string> text =
        core::ProxyExchange(sock, r->proxy, static_cast<const char*>(request), length, kTotalMs, Limits().maxBytes);
    return text && HandBack(*text, reply, replyLength) ? 1 : 0;
  }
  int ok = RequestOverWTP(sock, *r, request, length, reply, replyLength);
  Store(session, *r);  // the next transaction id, and whether the gateway ended the session
  return ok;
}

int WSPDisconnectOn(int sock, void* session) {
  std::optional<SessionRecord> r = Load(session);
  if (!r) return 0;
  bool wasOpen = r->open;
  SessionRecord cleared{};
  // Clears the buffer before the notice goes out, so a second disconnect finds no mark and gives
  // 0. The local copy still has the session id and next transaction id for the PDU.
  Store(session, cleared);
  // A session the gateway had already ended is cleared, but no disconnect is sent for it.
  if (!wasOpen) return 0;
  if (r->transport == kUDP) core::SendWTPClass0(sock, TakeTid(*r), core::BuildWSPDisconnect(r->serverSession));
  return 1;
}
