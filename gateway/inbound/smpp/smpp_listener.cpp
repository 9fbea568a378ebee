// smpp_listener: the SMPP server's listeners (see smpp_listener.h).
#include "gateway/inbound/smpp/smpp_listener.h"

#include <cstdio>
#include <string>

#include "gateway/core/debug_log.h"
#include "gateway/core/listen_socket.h"
#include "gateway/core/ip_patterns.h"
#include "gateway/core/process_frame.h"
#include "gateway/core/server_frame.h"
#include "gateway/settings/settings.h"
#include "gateway/core/util/values.h"
#include "gateway/core/version.h"
#include "gateway/delivery/socket_activity.h"
#include "gateway/inbound/smpp/smpp_session.h"
#include "gateway/inbound/smpp/smpp_submit.h"
#include "platform/plomet/bind.h"
#include "platform/quillet/quillet.h"
#include "platform/sarvek/bind.h"

namespace gw {
namespace {

constexpr unsigned kDefaultThreadLimit = 1000;

// Connection threads of both listeners together.
BoundedThreads& SMPPThreads() {
  static BoundedThreads* pool = [] {
    auto* p = new BoundedThreads;  // never destroyed: threads may outlive main
    p->limit = kDefaultThreadLimit;
    return p;
  }();
  return *pool;
}

// The port key: 0, empty, not a number or above 65535 means no listener.
uint16_t ReadPort(const char* portKey) {
  char buf[32];
  SMSIniGetProfileString("KORVEL", portKey, "", buf, sizeof buf);
  int32_t v = ParseIniNumber(buf);
  return v > 0 && v <= 65535 ? static_cast<uint16_t>(v) : 0;
}

void ServeClient(int sock, bool ssl) {
  void* tls = nullptr;
  if (ssl && !(tls = AcceptTLSSession(sock, "ThreadProcessSSLSMPPConnection"))) return;
  InternalProcessSMPPConnection(sock, tls);
}

ListenerSpec SMPPListenerSpec(bool ssl) {
  ListenerSpec spec;
  spec.tag = ssl ? "ThreadListenForSSLSMPPConnections" : "ThreadListenForSMPPConnections";
  spec.openFailure = "Error opening SMPP socket";
  const char* portKey = "SMPPPort";
  if (ssl) portKey = "SMPPPortSSL";
  spec.readPort = [portKey] { return ReadPort(portKey); };
  spec.bindAddress = [] { return GetListenIPAddress(); };
  spec.socket = ssl ? &RunState.SSLSMPPSocket : &RunState.SMPPSocket;
  spec.listeningByte = 3;
  spec.unavailableByte = 4;
  spec.banner = kVersionBanner;
  spec.failureText = ssl ? "%s SSL SMPP server not started, unable to allocate SMPP port %u"
                         : "%s SMPP server not started, unable to allocate SMPP port %u";
  spec.eventMarker = ssl ? "SSLSMPPSOCKET.ERR" : "SMPPSOCKET.ERR";
  spec.changeText = ssl ? "Closing SSL SMPP port %u, opening SSL SMPP port %u" : "Closing SMPP port %u, opening SMPP port %u";
  const char* tag = spec.tag;
  spec.onListening = [tag](uint16_t port) {
    WriteDebugLogF(tag, "%s SMPP server started on port number %u", kVersionBanner, static_cast<unsigned>(port));
  };
  spec.onAccepted = [tag, ssl](int s) {
    ServeOnBoundedThread(SMPPThreads(), tag, "InternalProcessSMPPConnection", s, false,
                         "Connection refused: all SMPP connection threads busy", [ssl](int sock) { ServeClient(sock, ssl); });
  };
  return spec;
}

const ListenerSpec& PlainListener() {
  static const ListenerSpec* spec = new ListenerSpec(SMPPListenerSpec(false));
  return *spec;
}

const ListenerSpec& SSLListener() {
  static const ListenerSpec* spec = new ListenerSpec(SMPPListenerSpec(true));
  return *spec;
}

}  // namespace

void SMPPServerActivityCallback(int sock, int closing) {
  if (closing) {
    MarkSocketClosing(sock);
  } else {
    TouchSocketActivity(sock);
  }
}

void ThreadListenForSMPPConnections() { RunListener(PlainListener()); }

void ThreadListenForSSLSMPPConnections() { RunListener(SSLListener()); }

void StartSMPPServer() {
  if (!PlometModule()) return;
  char buf[32];
  SMSIniGetProfileString("KORVEL", "SMPPServerMaxConnections", "", buf, sizeof buf);
  int32_t n = ParseIniNumber(buf);
  SMPPThreads().limit = n > 0 ? static_cast<unsigned>(n) : kDefaultThreadLimit;
  Plomet.SMPPServerSetReceiveMessageCallback(SMPPServerReceiveMessageCallback);
  if (Plomet.SMPPServerSetActivityCallback) Plomet.SMPPServerSetActivityCallback(SMPPServerActivityCallback);
  if (!StartWorkerThread(PlainListener().tag, ThreadListenForSMPPConnections)) WriteDebugLog("main", "Error starting thread");
  if (!SarvekTLSReady()) return;
  if (!RunState.SSLServerCert) {
    WriteDebugLog("main", "SSL SMPP server not started: no server certificate");
    return;
  }
  if (!StartWorkerThread(SSLListener().tag, ThreadListenForSSLSMPPConnections)) WriteDebugLog("main", "Error starting thread");
}

std::string LogSMPPListenerPorts() {
  std::string suffix;
  char text[100];
  if (unsigned port = ListeningPort(RunState.SMPPSocket)) {
    WriteDebugLogF("main", "SMPP server started on port number %u", port);
    snprintf(text, sizeof text, "  Using SMPP port %u.", port);
    suffix += text;
  }
  if (unsigned port = ListeningPort(RunState.SSLSMPPSocket)) {
    WriteDebugLogF("main", "SSL SMPP server started on port number %u", port);
    snprintf(text, sizeof text, "  Using SMPP SSL port %u.", port);
    suffix += text;
  }
  return suffix;
}

void CloseSMPPListeners() {
  // The listeners see their sockets shut and close them themselves.
  ShutListener(PlainListener());
  ShutListener(SSLListener());
  // Sessions waiting for a bind, a handshake or their client end at once.
  ShutServedSockets(SMPPThreads());
}

}  // namespace gw
