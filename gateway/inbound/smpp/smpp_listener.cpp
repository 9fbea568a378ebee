// smpp_listener: the SMPP server's listeners (see smpp_listener.h).
#include "gateway/inbound/smpp/smpp_listener.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/debug_log.h"
#include "core/http_io.h"
#include "core/ip_patterns.h"
#include "core/listen_socket.h"
#include "core/process_frame.h"
#include "core/server_frame.h"
#include "core/util/values.h"
#include "core/version.h"
#include "gateway/delivery/socket_activity.h"
#include "gateway/inbound/smpp/smpp_session.h"
#include "gateway/inbound/smpp/smpp_submit.h"
#include "gateway/settings/settings.h"
#include "platform/plomet/bind.h"
#include "platform/quillet/quillet.h"
#include "platform/sarvek/bind.h"

namespace gw {

using namespace core;

namespace {

constexpr unsigned kDefaultThreadLimit = 1000;
constexpr unsigned kDefaultUnboundLimit = 500;
constexpr unsigned kDefaultBindTimeoutS = 10;
// Login threads (TLS handshake and bind check) per listener: a flood of
// binds waits in the room for one, it does not pile up threads.
constexpr unsigned kMaxBindingThreads = 16;
// A PDU begins with its length in four octets (big-endian), header of 16
// included; a bind is well under kLargestFirstPdu, and anything outside
// these bounds goes to the engine at once, which refuses it.
constexpr ssize_t kLengthOctets = 4;
constexpr uint32_t kHeaderOctets = 16;
constexpr uint32_t kLargestFirstPdu = 1024;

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

unsigned KorvelValue(const char* key, unsigned def) {
  char buf[32];
  SMSIniGetProfileString("KORVEL", key, "", buf, sizeof buf);
  int32_t v = ParseIniNumber(buf);
  return v > 0 ? static_cast<unsigned>(v) : def;
}

// Whether a plain client's first PDU is all in. While it is not, the
// socket's low-water mark is its length, so the listener's wait wakes
// once, when it is.
FirstRequest FirstSMPPRequest(int sock) {
  unsigned char head[kLengthOctets];
  ssize_t n = ::recv(sock, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return FirstRequest::kClosed;
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? FirstRequest::kIncomplete : FirstRequest::kClosed;
  int need = kLengthOctets;
  if (n == kLengthOctets) {
    uint32_t length = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | head[3];
    if (length < kHeaderOctets || length > kLargestFirstPdu) return FirstRequest::kComplete;
    need = static_cast<int>(length);
  }
  bool complete = BytesWaiting(sock) >= need;
  int mark = complete ? 1 : need;
  setsockopt(sock, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark);
  return complete ? FirstRequest::kComplete : FirstRequest::kIncomplete;
}

// The bind step on a login thread; an admitted bind goes on to a session
// thread of its own, or is refused when there is none to be had.
void BindClient(int sock, bool ssl, uint64_t bindDeadlineMs) {
  void* tls = nullptr;
  if (ssl && !(tls = AcceptTLSSession(sock, "ThreadProcessSSLSMPPConnection"))) return;
  std::shared_ptr<SMPPSession> session = BindSMPPConnection(sock, tls, bindDeadlineMs);
  if (!session) return;
  ThreadStart started = TryServeOnBoundedThread(SMPPThreads(), "InternalProcessSMPPConnection", sock,
                                                [session](int) {
                                                  LowerIntakeThreadPriority();
                                                  ServeSMPPSession(session);
                                                });
  if (started == ThreadStart::kStarted) return;
  const char* why = started == ThreadStart::kAtLimit ? "all SMPP connection threads busy" : "Error starting thread";
  RefuseSMPPSession(session, why);
}

// Each listener's login threads.
LoginWorkers& Workers(bool ssl) {
  static LoginWorkers* workers = [] {
    auto* w = new LoginWorkers[2];  // never destroyed: threads may outlive main
    for (int i = 0; i < 2; ++i) {
      bool tlsListener = i == 1;
      w[i].limit = kMaxBindingThreads;
      w[i].threadName = "InternalProcessSMPPConnection";
      w[i].work = [tlsListener](int sock, uint64_t deadlineMs) { BindClient(sock, tlsListener, deadlineMs); };
    }
    return w;
  }();
  return workers[ssl ? 1 : 0];
}

// Each listener's unbound connections, watched by the listener itself.
WaitingRoom& Room(bool ssl) {
  static WaitingRoom* rooms = new WaitingRoom[2];  // never destroyed: listeners may outlive main
  return rooms[ssl ? 1 : 0];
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
  spec.room = &Room(ssl);
  spec.roomLimit = [] { return KorvelValue("SMPPServerMaxUnboundConnections", kDefaultUnboundLimit); };
  spec.roomWaitMs = [] { return KorvelValue("SMPPServerBindTimeout", kDefaultBindTimeoutS) * 1000u; };
  // A TLS client's first bytes are its handshake, made on its own thread.
  if (!ssl) spec.firstRequest = FirstSMPPRequest;
  spec.roomTimeoutText = "Closing connection from %s: no bind in time";
  spec.roomFullText = "Closing connection from %s: too many connections without a bind";
  spec.onReady = [tag, ssl](int s, uint64_t deadlineMs) { return OfferToLoginWorkers(Workers(ssl), tag, s, deadlineMs); };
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
  SMPPThreads().limit = KorvelValue("SMPPServerMaxConnections", kDefaultThreadLimit);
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
  ShutLoginSockets(Workers(false));
  ShutLoginSockets(Workers(true));
}

}  // namespace gw
