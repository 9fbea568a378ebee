// ucp_cimd_receive: the receive port of UCP and CIMD connections (see
// ucp_cimd_receive.h).
#include "gateway/delivery/ucp/ucp_cimd_receive.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/address_util.h"
#include "core/debug_log.h"
#include "core/http_io.h"
#include "core/ip_patterns.h"
#include "core/process_frame.h"
#include "gateway/delivery/connection_notices.h"
#include "gateway/delivery/inet_connect.h"
#include "platform/base/sysclock.h"

namespace gw {

using namespace core;

namespace {

constexpr int kBacklog = 100;
// How often every receive thread looks at the stop request.
constexpr int kServeWaitMs = 250;

bool StopAsked(const ReceiveThreadContext& context) { return ShutdownFlag || context.stopRequest; }

void Fail(const TextLinkProtocol& p, const UcpSet& set, const char* connection, const char* what) {
  char text[200];
  snprintf(text, sizeof text, "%s Receive Failure -- %s", p.kind, what);
  WriteConnectionSystemLog(connection, text, set.RouteName);
  WriteDebugLog(p.receiveTag, text);
}

std::string PeerOf(int sock) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) return "";
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  return text;
}

// The IPv4 addresses of the connection's SMSC host.
std::vector<std::string> SmscAddresses(const char* connectionName) {
  std::vector<std::string> out;
  const char* dash = strstr(connectionName, " - ");
  std::string host;
  unsigned port = 0;
  ParseHostAndPort(dash ? dash + 3 : connectionName, host, port, false);
  std::vector<char> copy(host.begin(), host.end());
  copy.push_back('\0');
  host = StripHostSuffix(copy.data());
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) == 1) {
    out.push_back(host);
    return out;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return out;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, text, sizeof text);
    out.push_back(text);
  }
  freeaddrinfo(found);
  return out;
}

void ServeConnection(const TextLinkProtocol& p, std::shared_ptr<ReceiveThreadContext> context, int sock,
                     const UcpSet& set) {
  const char* name = context->connectionName;
  WriteDebugLogF(p.connectionTag, "Processing %s connection from %s...\n", p.kind, PeerOf(sock).c_str());
  if (p.accept(sock, name, set)) {
    while (!StopAsked(*context) && p.linkSound(sock, name)) p.yield(sock, name, kServeWaitMs);
  }
  CloseSocketGracefully(sock);
  WriteDebugLog(p.connectionTag, "Releasing Connection");
  --context->activeCount;
}

}  // namespace

bool ReceivePeerAllowed(const char* connectionName, const UcpSet& set, const std::string& address) {
  if (address.empty()) return false;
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
  LoadUcpSet(-1, name, set);
  if (set.ReceivePort == 0) {
    ctx.ended = 1;
    return;
  }
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) {
    Fail(p, set, name, "General Socket Error");
    ctx.ended = 1;
    return;
  }
  int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (!BindLocalAddress(listener, set.BindIP, set.ReceivePort)) {
    Fail(p, set, name, "Socket Bind Error");
    close(listener);
    ctx.ended = 1;
    return;
  }
  if (listen(listener, kBacklog) != 0) {
    Fail(p, set, name, "Socket listen Error");
    close(listener);
    ctx.ended = 1;
    return;
  }
  WriteDebugLogF(p.receiveTag, "%s Receive started on port %u", p.kind, set.ReceivePort);
  while (!StopAsked(ctx)) {
    pollfd pfd{listener, POLLIN, 0};
    int rc = poll(&pfd, 1, kServeWaitMs);
    if (rc < 0 && errno != EINTR) break;
    if (rc <= 0) continue;
    int sock = accept(listener, nullptr, nullptr);
    if (sock < 0) continue;
    std::string peer = PeerOf(sock);
    if (!ReceivePeerAllowed(name, set, peer)) {
      WriteDebugLogF(p.receiveTag, "%s receive connection from %s refused: address not allowed", p.kind,
                     peer.c_str());
      close(sock);
      continue;
    }
    if (ctx.activeCount >= kMaxReceiveConnections) {
      WriteDebugLogF(p.receiveTag, "%s receive connection from %s refused: %d connections already served", p.kind,
                     peer.c_str(), kMaxReceiveConnections);
      close(sock);
      continue;
    }
    ++ctx.activeCount;
    const TextLinkProtocol* protocol = &p;
    if (!StartWorkerThread(p.connectionTag,
                           [protocol, context, sock, set]() { ServeConnection(*protocol, context, sock, set); })) {
      --ctx.activeCount;
      WriteDebugLog(p.receiveTag, "Error starting thread");
      close(sock);
    }
  }
  CloseSocketGracefully(listener);
  // The connection threads see the stop request within a wait step.
  while (ctx.activeCount > 0) SleepMs(50);
  ctx.ended = 1;
}

bool StartTextLinkReceiver(const TextLinkProtocol& protocol, const std::shared_ptr<ReceiveThreadContext>& context) {
  const TextLinkProtocol* p = &protocol;
  return StartWorkerThread(protocol.receiveTag, [p, context]() { ThreadProcessTextLinkReceive(*p, context); });
}

}  // namespace gw
