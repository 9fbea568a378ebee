// smpp_connect: opening and closing one SMPP link (see smpp_connect.h).
#include "gateway/delivery/smpp/smpp_connect.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/address_util.h"
#include "core/debug_log.h"
#include "core/http_client.h"
#include "core/http_io.h"
#include "core/inet_connect.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "platform/plomet/bind.h"
#include "platform/quillet/quillet.h"
#include "platform/sarvek/bind.h"

namespace gw {

using namespace core;

// Opens and closes one SMPP link. OpenSmppLink works in stages, from socket through local bind,
// connect, answer time and TLS to the SMPP login, and a stage that fails undoes what the earlier
// ones made before it returns. The caller's handle is filled only after the login is accepted, and
// CloseSmppLink takes the same layers down from the top.
const char* const kSmppDllMissing = "SMPP Failure -- Support DLL Plomet.DLL did not initialize";

namespace {

constexpr const char* kPrefix = "SMPP - ";

// A null text means that fmt takes the number alone; otherwise fmt must take a string and then an
// unsigned, in that order. The result is cut at 699 characters.
std::string Format(const char* fmt, const char* text, unsigned number) {
  char buffer[700];
  if (text)
    snprintf(buffer, sizeof buffer, fmt, text, number);
  else
    snprintf(buffer, sizeof buffer, fmt, number);
  return buffer;
}

}  // namespace

void SmppHostAndPort(const char* connectionName, std::string& host, unsigned& port) {
  const char* rest = connectionName ? connectionName : "";
  if (StartsWithNoCase(rest, kPrefix)) rest += strlen(kPrefix);
  port = 0;
  ParseHostAndPort(rest, host, port, false);
}

void SetSMPPSocketOptions(int sock) {
  int receive = 32768;
  setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive);
  char value[50];
  SMSIniGetProfileString("KORVEL", "SMPPNoDelay", "", value, sizeof value);
  if (IsTrueValue(value)) {
    // With TCP_NODELAY small PDUs go out without waiting for earlier data to be acknowledged, and
    // the send buffer keeps the system's size.
    int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  } else {
    int send = 16384;
    setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &send, sizeof send);
  }
}

int SmppAnswerTimeoutMs(uint32_t commandTimeoutSeconds) {
  constexpr uint32_t kMaxSeconds = 86400;
  // The cap comes before the multiplication: 86400 s gives 86400000 ms, which fits an int, while
  // 5000000 s uncapped would wrap in 32 bits. 0 stays 0.
  return static_cast<int>(std::min(commandTimeoutSeconds, kMaxSeconds) * 1000);
}

bool OpenSmppLink(const SmppLinkParams& p, SmppLinkHandle& link, std::string& errorText, std::string& tlsInfo) {
  // Reset first, so that after any failure sock is -1 and CloseSmppLink has nothing to do.
  link = SmppLinkHandle{};
  tlsInfo.clear();
  if (!PlometModule()) {
    errorText = kSmppDllMissing;
    return false;
  }
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) {
    errorText = "SMPP Failure -- General Socket Error";
    return false;
  }
  // Either setting alone is enough to bind locally. Only the first letter of portRole is tested,
  // so it must not be null.
  if ((p.bindIP && *p.bindIP) || p.localPort != 0) {
    if (!BindLocalAddress(sock, p.bindIP, p.localPort)) {
      errorText = Format(p.portRole[0] == 'r' ? "SMPP Failure -- Unable to bind to SMPP receiver port %u"
                                              : "SMPP Failure -- Unable to bind to SMPP sender port %u",
                         nullptr, p.localPort);
      ::close(sock);
      return false;
    }
    if (p.localPort != 0)
      WriteDebugLogF(p.debugTag, p.portRole[0] == 'r' ? "Debug:  SMPP receiver port bound to %u"
                                                      : "Debug:  SMPP sender port bound to %u",
                     p.localPort);
  }
  if (Plomet.SMPPConnect(sock, p.connectionName, p.host.c_str(), p.port) != 0) {
    errorText = Format("SMPP Failure -- Unable to connect to SMPP server at %s:%u", p.host.c_str(), p.port);
    ::close(sock);
    return false;
  }
  // Before the bind: a hung SMSC's silence is waited for CommandTimeout,
  // not the engine's 30 s.
  if (p.answerTimeoutMs > 0 && Plomet.SMPPSetLinkTimeout) Plomet.SMPPSetLinkTimeout(sock, p.answerTimeoutMs);
  void* tls = nullptr;
  // TLS comes before SMPPBind because the bind carries the user name and password.
  if (p.useSSL) {
    // The certificate must name the host the connection was set up for.
    std::vector<char> host(p.host.begin(), p.host.end());
    host.push_back('\0');
    char info[kSslTextSize] = "";
    tls = StartClientTLS(sock, StripHostSuffix(host.data()), true, info);
    if (!tls) {
      errorText = Format("SMPP Failure -- Unable to negotiate SSL/TLS connection with SMPP server at %s:%u",
                         p.host.c_str(), p.port);
      tlsInfo = info;
      ::close(sock);
      return false;
    }
    // A successful handshake can leave text here too, so a filled tlsInfo does not by itself mean
    // failure.
    if (info[0]) tlsInfo = info;
  }
  unsigned status = Plomet.SMPPBind(sock, tls, p.connectionName, p.version, p.bindType, p.userName, p.password,
                                    p.systemType);
  if (status != 0) {
    errorText = std::string("SMPP Failure -- Unable to login to SMPP server with specified parameters:  ") +
                Plomet.SMPPErrorText(status);
    // The session runs over the socket, so it is freed before the socket is closed. No unbind is
    // sent, since the login was not accepted.
    if (tls) Sarvek.sslFreeSession(tls);
    ::close(sock);
    return false;
  }
  SetSMPPSocketOptions(sock);
  // From here the socket and TLS session belong to the caller, who gives them back through
  // CloseSmppLink.
  link.sock = sock;
  link.tls = tls;
  link.bound = true;
  return true;
}

void CloseSmppLink(SmppLinkHandle& link, const char* connectionName, int version) {
  if (link.sock < 0) return;
  // The unbind still needs the TLS session and the socket, so it goes first. The reset at the end
  // makes a second close do nothing.
  if (link.bound && Plomet.SMPPUnbind) Plomet.SMPPUnbind(link.sock, link.tls, connectionName, version);
  if (link.tls && Sarvek.sslFreeSession) Sarvek.sslFreeSession(link.tls);
  CloseSocketGracefully(link.sock);
  link = SmppLinkHandle{};
}

}  // namespace gw
