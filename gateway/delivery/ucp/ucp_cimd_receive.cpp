// ucp_cimd_receive: the receive port of UCP and CIMD connections (see
// ucp_cimd_receive.h).
#include "gateway/delivery/ucp/ucp_cimd_receive.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/address_util.h"
#include "core/debug_log.h"
#include "core/http_io.h"
#include "core/inet_connect.h"
#include "core/ip_patterns.h"
#include "core/process_frame.h"
#include "core/server_frame.h"
#include "gateway/delivery/connection_notices.h"
#include "platform/base/sysclock.h"

namespace gw {

using namespace core;

namespace {

// How often every receive thread looks at the stop request.
constexpr int kServeWaitMs = 250;

// Either the process-wide shutdown or the request of the owning sender ends the serving loop.
bool StopAsked(const ReceiveThreadContext& context) { return ShutdownFlag || context.stopRequest; }

void Fail(const TextLinkProtocol& p, const UcpSet& set, const char* connection, const char* what) {
  char text[200];
  snprintf(text, sizeof text, "%s Receive Failure -- %s", p.kind, what);
  WriteConnectionSystemLog(connection, text, set.RouteName);
  WriteDebugLog(p.receiveTag, text);
}

// The IPv4 addresses of the connection's SMSC host.
std::vector<std::string> SmscAddresses(const char* connectionName) {
  std::vector<std::string> out;
  // Works for either kind, since it looks for the first " - " instead of counting the kind's
  // letters; a name without it is parsed whole.
  const char* dash = strstr(connectionName, " - ");
  std::string host;
  unsigned port = 0;
  ParseHostAndPort(dash ? dash + 3 : connectionName, host, port, false);
  // StripHostSuffix is given a writable, terminated buffer, which a std::string's c_str() would
  // not offer.
  std::vector<char> copy(host.begin(), host.end());
  copy.push_back('\0');
  host = StripHostSuffix(copy.data());
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) == 1) {
    out.push_back(host);
    return out;
  }
  addrinfo hints{};
  // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // A host that does not resolve yields an empty list, so a peer can then be admitted only through
  // ReceiveAllowedIP.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return out;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, text, sizeof text);
    out.push_back(text);
  }
  freeaddrinfo(found);
  return out;
}

// The context is taken by value, so the connection name it holds stays valid while this thread
// runs, even after the sender has dropped its share.
void ServeConnection(const TextLinkProtocol& p, std::shared_ptr<ReceiveThreadContext> context, int sock,
                     const UcpSet& set) {
  const char* name = context->connectionName;
  WriteDebugLogF(p.connectionTag, "Processing %s connection from %s...\n", p.kind, PeerText(sock).c_str());
  if (p.accept(sock, name, set)) {
    while (!StopAsked(*context) && p.linkSound(sock, name)) p.yield(sock, name, kServeWaitMs);
  }
  CloseSocketGracefully(sock);
  WriteDebugLog(p.connectionTag, "Releasing Connection");
}

const char* OpenStepText(OpenStep step) {
  switch (step) {
    case OpenStep::kSocket:
      return "General Socket Error";
    case OpenStep::kBind:
      return "Socket Bind Error";
    case OpenStep::kListen:
      break;
  }
  return "Socket listen Error";
}

}  // namespace

bool ReceivePeerAllowed(const char* connectionName, const UcpSet& set, const std::string& address) {
  // A peer whose address could not be determined is refused before any pattern is compared with
  // it.
  if (address.empty()) return false;
  // The SMSC host is resolved anew on each call, so a changed DNS entry counts for the next
  // connection.
  for (const std::string& smsc : SmscAddresses(connectionName))
    if (smsc == address) return true;
  std::string list = set.ReceiveAllowedIP;
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t end = list.find(',', pos);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(pos, end - pos);
    pos = end + 1;
    size_t a = item.find_first_not_of(" \t"), b = item.find_last_not_of(" \t");
    if (a == std::string::npos) continue;
    item = item.substr(a, b - a + 1);
    if (MatchIPAddressPattern(item.c_str(), address.c_str())) return true;
  }
  return false;
}

void ThreadProcessTextLinkReceive(const TextLinkProtocol& p, std::shared_ptr<ReceiveThreadContext> context) {
  ReceiveThreadContext& ctx = *context;
  const char* name = ctx.connectionName;
  UcpSet set{};
  // The thread loads its own copy of the settings once, at its start, and shares none of the
  // sender's; later changes need a new receive thread.
  LoadUcpSet(-1, name, set);
  if (set.ReceivePort == 0) {
    // Every way out of this function sets ended, because StopReceiver waits for it.
    ctx.ended = 1;
    return;
  }
  // The cast cuts off high bits (65536 would become 0), which is why the range test below looks at
  // the uncut setting.
  uint16_t port = static_cast<uint16_t>(set.ReceivePort);
  in_addr bindAddress{};
  // A port past 65535 or a BindIP that is no IPv4 address cannot be bound.
  if (set.ReceivePort > 65535 || (set.BindIP[0] && inet_pton(AF_INET, set.BindIP, &bindAddress) != 1)) {
    Fail(p, set, name, "Socket Bind Error");
    ctx.ended = 1;
    return;
  }
  // Shared with the connection threads: the last one still lets go of its
  // lock after the wait below has seen the pool empty.
  auto pool = std::make_shared<BoundedThreads>();
  pool->limit = kMaxReceiveConnections;
  std::atomic<int> slot{-1};
  std::string openFailure = std::string("Error opening ") + p.kind + " receive socket";
  // The "%s" stays in the text as the place for the peer's address. These strings must outlive the
  // listener, since spec keeps only their c_str() pointers.
  std::string notAllowed = std::string(p.kind) + " receive connection from %s refused: address not allowed";
  std::string busy = std::string(p.kind) +
                     " receive connection from %s refused: " + std::to_string(kMaxReceiveConnections) +
                     " connections already served";

  ListenerSpec spec;
  spec.tag = p.receiveTag;
  spec.openFailure = openFailure.c_str();
  spec.readPort = [port] { return port; };
  spec.bindAddress = [address = bindAddress.s_addr] { return address; };
  spec.socket = &slot;
  // A port that cannot be had ends the receive thread: it is not tried
  // again while the sender keeps its set-up.
  spec.endWhenUnavailable = true;
  spec.onUnavailable = [&](uint16_t, int, OpenStep step) { Fail(p, set, name, OpenStepText(step)); };
  spec.onListening = [&p](uint16_t bound) {
    WriteDebugLogF(p.receiveTag, "%s Receive started on port %u", p.kind, static_cast<unsigned>(bound));
  };
  spec.stopRequested = [&ctx] { return ctx.stopRequest != 0; };
  spec.admitPeer = [&](const std::string& peer) { return ReceivePeerAllowed(name, set, peer); };
  spec.peerRefusedText = notAllowed.c_str();
  spec.waitMs = kServeWaitMs;
  const TextLinkProtocol* protocol = &p;
  // The inner lambda runs on another thread, so it holds copies of the settings and shares of
  // context and pool instead of references to this function's locals.
  spec.onAccepted = [&, protocol](int sock) {
    ServeOnBoundedThread(*pool, p.receiveTag, p.connectionTag, sock, false, busy.c_str(),
                         [protocol, context, set, pool](int s) { ServeConnection(*protocol, context, s, set); });
  };
  RunListener(spec);
  // The connection threads see the stop request within a wait step.
  for (;;) {
    {
      // The inner braces release the lock before the sleep; holding it meanwhile would keep the
      // connection threads from reporting their end.
      CSLock g(pool->lock);
      if (pool->live == 0) break;
    }
    SleepMs(50);
  }
  // Set last, after the pool is empty, so a sender that sees ended knows that the connection
  // threads have finished serving as well.
  ctx.ended = 1;
}

bool StartTextLinkReceiver(const TextLinkProtocol& protocol, const std::shared_ptr<ReceiveThreadContext>& context) {
  const TextLinkProtocol* p = &protocol;
  // The thread's copy of the shared pointer keeps the context alive if the sender gives up
  // waiting. The protocol is passed only as a pointer and must outlive the thread.
  return StartWorkerThread(protocol.receiveTag, [p, context]() { ThreadProcessTextLinkReceive(*p, context); });
}

}  // namespace gw
