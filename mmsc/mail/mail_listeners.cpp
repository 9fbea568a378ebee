// mail_listeners: see mail_listeners.h.
#include "mmsc/mail/mail_listeners.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/debug_log.h"
#include "core/process_frame.h"
#include "core/server_frame.h"
#include "core/shared_status.h"
#include "core/version.h"
#include "mmsc/core/mmsc_alerts.h"
#include "mmsc/core/mmsc_net.h"
#include "mmsc/core/mmsc_state.h"
#include "mmsc/mail/pop3_server.h"
#include "mmsc/mail/smtp_server.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

constexpr const char* kSMTPTag = "ThreadListenSMTPIn";
constexpr const char* kPOP3Tag = "ThreadListenPOP3In";
constexpr const char* kSMTPPortKey = "SMTPPort";
constexpr const char* kPOP3PortKey = "POP3Port";
constexpr const char* kMaxSMTPThreadsKey = "MaxSMTPThreads";
constexpr const char* kMaxPOP3ThreadsKey = "MaxPOP3Threads";

// A port key of [MMSC]: a number 1-65535, else 0 (no server for now).
uint16_t ReadPort(const char* key, const char* fallback) {
  // Zeroed and sized for a short number; the same buffer serves the key's value and the fallback
  // text.
  char buf[32] = {0};
  MMSCIniGetProfileString("MMSC", key, fallback, buf, sizeof buf);
  const char* p = buf;
  while (*p == ' ' || *p == '\t') ++p;
  char* end = nullptr;
  long v = std::strtol(p, &end, 10);
  // No digits leaves end at p, so an empty value gives 0, as do "0", "-1" and "70000". Text after
  // the digits is ignored: "2525 x" gives 2525.
  if (end == p || v <= 0 || v > 65535) return 0;
  return static_cast<uint16_t>(v);
}

// An empty, non-numeric, zero or negative setting gives the fallback, so a limit of 0 cannot be
// configured to stop the service.
unsigned ThreadLimit(const char* key, unsigned fallback) {
  char buf[32] = {0};
  MMSCIniGetProfileString("MMSC", key, "", buf, sizeof buf);
  long v = std::strtol(buf, nullptr, 10);
  return v > 0 ? static_cast<unsigned>(v) : fallback;
}

// What differs between the two servers' connection handling; the listener settings are in the
// ListenerSpec built around it.
struct MailServer {
  const char* limitKey;
  unsigned defaultLimit;
  const char* threadName;
  void (*serve)(int sock);
  core::BoundedThreads* pool = new core::BoundedThreads;  // never destroyed: threads may outlive main
};

// Made on the first call and never deleted, so the references captured by the spec's callbacks
// stay valid for as long as a listener thread runs. The listener and ShutMailListeners get the
// same pool through it.
MailServer& SMTPServer() {
  static MailServer* s = new MailServer{kMaxSMTPThreadsKey, 500, "ThreadProcessConnectionSMTP",
                                        ThreadProcessConnectionSMTP};
  return *s;
}

MailServer& POP3Server() {
  static MailServer* s = new MailServer{kMaxPOP3ThreadsKey, 100, "ThreadProcessConnectionPOP3",
                                        ThreadProcessConnectionPOP3};
  return *s;
}

// Refreshes the limit from the settings, then compares the live count under the pool's lock. With
// a limit of 500, 499 live threads still allow an accept and 500 do not. A lowered limit ends no
// running connection; it only holds back new ones until enough have finished.
bool AcceptReady(MailServer& m) {
  m.pool->limit = ThreadLimit(m.limitKey, m.defaultLimit);
  CSLock g(m.pool->lock);
  return m.pool->live < m.pool->limit.load();
}

// Sets the parts both servers share; SMTPSpec and POP3Spec add ports, texts and status handling to
// a copy. The tag is captured as a pointer, so it must outlive the spec, as the string constants
// passed here do.
core::ListenerSpec CommonSpec(const char* tag, MailServer& m) {
  core::ListenerSpec spec;
  spec.tag = tag;
  spec.bindAddress = [] { return GetListenIPAddress(); };
  spec.banner = core::kMMSCVersionBanner;
  spec.acceptReady = [&m] { return AcceptReady(m); };
  spec.onAccepted = [tag, &m](int sock) {
    // Read again here because the setting may have changed since acceptReady looked at it.
    m.pool->limit = ThreadLimit(m.limitKey, m.defaultLimit);
    core::ServeOnBoundedThread(*m.pool, tag, m.threadName, sock, true, "", m.serve);
  };
  return spec;
}

// Built once and then handed out by reference, so the listener thread and the shutdown work on the
// same spec.
const core::ListenerSpec& SMTPSpec() {
  static const core::ListenerSpec* spec = [] {
    auto* s = new core::ListenerSpec(CommonSpec(kSMTPTag, SMTPServer()));
    s->openFailure = "Error opening SMTP socket";
    // The fallback "25" serves a missing key; a key set to "0" still gives 0 and so no server.
    s->readPort = [] { return ReadPort(kSMTPPortKey, "25"); };
    s->socket = &ListenSocketSlots[kSMTPSlot];
    // Bytes 5 and 6 are an opposed pair: the spec names the byte for each state, and the callbacks
    // below clear the other one, so a change of state does not leave both set.
    s->listeningByte = 5;
    s->unavailableByte = 6;
    s->failureText = "%s service unable to allocate port %u for SMTP server.";
    s->changeText = "Closing SMTP port %u, opening SMTP port %u";
    s->onListening = [](uint16_t port) {
      core::SetSharedStatusByte(6, 0);
      core::WriteDebugLogF(kSMTPTag, "Orvo MMSC SMTP server started on port number %u", static_cast<unsigned>(port));
    };
    s->onUnavailable = [](uint16_t, int, core::OpenStep) { core::SetSharedStatusByte(5, 0); };
    return s;
  }();
  return *spec;
}

// Same pattern as SMTPSpec, but without status bytes, and a successful start is also reported as a
// service event.
const core::ListenerSpec& POP3Spec() {
  static const core::ListenerSpec* spec = [] {
    auto* s = new core::ListenerSpec(CommonSpec(kPOP3Tag, POP3Server()));
    s->openFailure = "Error opening POP3 socket";
    // With an empty fallback ReadPort gives 0, so POP3 runs only when a port is configured.
    s->readPort = [] { return ReadPort(kPOP3PortKey, ""); };
    s->socket = &ListenSocketSlots[kPOP3Slot];
    s->failureText = "%s service unable to allocate port %u for POP3 server.";
    s->changeText = "Closing POP3 port %u, opening POP3 port %u";
    s->onListening = [](uint16_t port) {
      core::WriteDebugLogF(kPOP3Tag, "Orvo MMSC POP3 server started on port number %u", static_cast<unsigned>(port));
      char text[160];
      std::snprintf(text, sizeof text, "%s using POP3 port %u.", core::kMMSCVersionBanner, static_cast<unsigned>(port));
      ReportServiceEvent(kEventInformation, text);
    };
    return s;
  }();
  return *spec;
}

}  // namespace

void ThreadListenSMTPIn() { core::RunListenerThread(kSMTPTag, SMTPSpec()); }

void ThreadListenPOP3In() { core::RunListenerThread(kPOP3Tag, POP3Spec()); }

// The listeners are ended before the pools are gone through, so that connections are no longer
// being added while the served sockets are shut. Works even if a listener thread never ran, since
// the accessors build the spec and pool on demand.
void ShutMailListeners() {
  core::ShutListener(SMTPSpec());
  core::ShutListener(POP3Spec());
  core::ShutServedSockets(*SMTPServer().pool);
  core::ShutServedSockets(*POP3Server().pool);
}

}  // namespace mmsc
