// mms_retrieve_wsp: see mms_retrieve_wsp.h.
#include "gateway/inbound/mms_retrieve_wsp.h"

#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "core/address_util.h"
#include "core/connection_section.h"
#include "core/daily_event.h"
#include "core/debug_log.h"
#include "core/process_frame.h"
#include "core/util/gwmem.h"
#include "platform/gastrov/bind.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kTag = "ThreadProcessInboundMMS";
constexpr const char* kMMSType = "application/vnd.wap.mms-message";
constexpr const char* kDialEventMarker = "WSPDIALUP.FLG";

std::string ConnectionValue(const std::string& connection, const char* key) {
  char value[500] = "";
  SMSIniGetProfileString(GetSMSCSectionName(connection.c_str()).c_str(), key, "", value, sizeof value);
  return value;
}

// These values come from the MMSC section and are shared by the connections, unlike those of
// ConnectionValue.
std::string MMSCValue(const char* key) {
  char value[500] = "";
  MMSCIniGetProfileString("MMSC", key, "", value, sizeof value);
  return value;
}

// Anything else, "true" included, counts as no.
bool IsYes(const std::string& v) { return strcasecmp(v.c_str(), "yes") == 0 || v == "1"; }

// The User-Agent and x-wap-profile lines, each only when set.
std::string IdentityLines(const WAPSettings& s) {
  // Each line brings its own line end, so the result fits into a request head as it is, and is
  // empty when neither value is set.
  std::string out;
  if (!s.userAgent.empty()) out += "User-Agent: " + s.userAgent + "\r\n";
  if (!s.profileUrl.empty()) out += "x-wap-profile: " + s.profileUrl + "\r\n";
  return out;
}

// Dial-up first when the connection asks for it; false when it failed.
bool Dial(const std::string& connection, const WAPSettings& s) {
  // Nothing to dial counts as success, so the caller goes straight on to the socket.
  if (!s.useDial || s.dialUpProfile.empty()) return true;
  WriteDebugLogF(kTag, "Before WSPRasDial - %s", s.dialUpProfile.c_str());
  int code = Gastrov.WSPRasDial(s.dialUpProfile.c_str(), s.apn.c_str(), s.apnLogin.c_str(), s.apnPass.c_str(),
                                s.gateway.c_str());
  if (code == 0) {
    WriteDebugLog(kTag, "After WSPRasDial - OK");
    return true;
  }
  // The gateway was not reached: this is logged, while the other failures below also raise a
  // warning event.
  if (code == 1) {
    WriteDebugLog(kTag, "After WSPRasDial - failed to connect to WAP gateway");
    return false;
  }
  std::string reason = "failed";
  // Codes in this range are RAS errors and get their text: 691 gives "failed -- RAS Error 691 -- "
  // and the message. The text call may be unbound, and the message then stays empty.
  if (code >= 600 && code <= 799) {
    char error[256] = "";
    if (Gastrov.WSPRasGetErrorString) Gastrov.WSPRasGetErrorString(code, error, sizeof error);
    reason += " -- RAS Error " + std::to_string(code) + " -- " + error;
  }
  WriteDebugLog(kTag, ("After WSPRasDial - " + reason).c_str());
  char priv[MAX_PATH];
  GetPrivateDataDirectory(priv);
  // The marker's name holds no connection, so all connections share the one daily warning.
  ReportEventOncePerDay(std::string(priv) + kDialEventMarker, kEventWarning,
                        ("MMS retrieval over dial-up profile " + s.dialUpProfile + " (connection " + connection +
                         ") " + reason)
                            .c_str());
  return false;
}

}  // namespace

WAPSettings WAPSettingsFor(const std::string& connection) {
  WAPSettings s;
  s.gateway = ConnectionValue(connection, "WAPGatewayIP");
  s.useDial = IsYes(ConnectionValue(connection, "UseDial"));
  // Filled when dialling is on, so an empty profile tells the later calls that no dial-up is in
  // use.
  if (s.useDial) s.dialUpProfile = ConnectionValue(connection, "DialUpProfile");
  s.apn = ConnectionValue(connection, "APN");
  s.apnLogin = ConnectionValue(connection, "APNLogin");
  s.apnPass = ConnectionValue(connection, "APNPass");
  s.userAgent = MMSCValue("HeaderUserAgent");
  s.profileUrl = MMSCValue("HeaderProfile");
  return s;
}

// Watches for shutdown beside the blocking library calls: shutting the socket down makes a call
// that waits on it return, so the worker thread can end.
ShutdownWatch::ShutdownWatch(int sock)
    : thread_([this, sock] {
        // Setting ShutdownFlag wakes nobody, so it is looked at every 100 ms; done_ comes with a
        // notify and ends the wait at once.
        std::unique_lock<std::mutex> hold(lock_);
        while (!done_ && !ShutdownFlag) wake_.wait_for(hold, std::chrono::milliseconds(100));
        // With done_ set the session ended normally, and the socket is left to its owner.
        if (!done_) ::shutdown(sock, SHUT_RDWR);
      }) {}

// Once the join is over, the thread can no longer touch the socket number, which is why owners
// destroy the watch before they close the socket.
ShutdownWatch::~ShutdownWatch() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    done_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

WSPSession::WSPSession(int sock, std::unique_ptr<ShutdownWatch> watch, const WAPSettings& settings,
                       const char (&session)[100])
    : sock_(sock), watch_(std::move(watch)), settings_(settings) {
  // The parameter is a reference to an array of exactly 100, so the sizes match by type and the
  // caller's buffer may go away.
  std::memcpy(session_, session, sizeof session_);
}

WSPSession::~WSPSession() {
  // Done while the socket is open and the watch still runs, so a shutdown can also break off a
  // disconnect that hangs.
  Gastrov.WSPDisconnect(sock_, settings_.gateway.c_str(), session_, settings_.dialUpProfile.c_str());
  watch_.reset();  // before the socket's number can be taken again
  ::close(sock_);
}

// Sends head and body as one block and returns the whole reply, headers included. The reply
// pointer alone decides: none means nullopt, which Fetch passes on as no answer.
std::optional<std::string> WSPSession::Request(const std::string& head, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> request(head.begin(), head.end());
  request.insert(request.end(), body.begin(), body.end());
  WriteDebugLog(kTag, head.c_str());
  char* reply = nullptr;
  unsigned length = 0;
  Gastrov.WSPRequest(sock_, settings_.gateway.c_str(), session_, request.data(),
                     static_cast<unsigned>(request.size()), &reply, &length, settings_.dialUpProfile.c_str());
  if (!reply) return std::nullopt;
  // Copied by length, because an MMS body can hold zero octets; the library's buffer can then be
  // freed.
  std::string text(reply, length);
  GWfree(reply);
  DebugLogHexDump(kTag, text.data(), text.size());
  return text;
}

// The url goes into the request line unchanged, so it must be free of blanks and line breaks;
// Retrieve checks that before it opens a session.
std::optional<std::string> WSPSession::Fetch(const std::string& url) {
  std::string head = "GET " + url + " HTTP/1.1\r\nAccept: " + kMMSType + "\r\nHost: " + GetHostFromURL(url.c_str()) +
                     "\r\n" + IdentityLines(settings_) + "\r\n";
  return Request(head, {});
}

void WSPSession::PostNotifyResp(const std::string& mmsUrl, const std::vector<uint8_t>& pdu) {
  // The scheme is taken off and put back below, so an MMSURL written without one works as well.
  std::string url = mmsUrl;
  if (strncasecmp(url.c_str(), "http://", 7) == 0) url.erase(0, 7);
  else if (strncasecmp(url.c_str(), "https://", 8) == 0) url.erase(0, 8);
  std::string head = "POST http://" + url + " HTTP/1.1\r\nContent-length: " + std::to_string(pdu.size()) +
                     "\r\nContent-Type: " + kMMSType + "\r\nAccept: " + kMMSType +
                     "\r\nHost: " + GetHostFromURL(url.c_str()) + "\r\n" + IdentityLines(settings_) + "\r\n";
  DebugLogHexDump(kTag, pdu.data(), pdu.size());
  // The reply is logged by Request and then dropped: whether the answer arrived does not change
  // the fate of the queue file.
  Request(head, pdu);
}

// Dials if asked to, makes the socket, starts the watch and connects, in that order. A failed step
// undoes the socket and the watch and gives nullptr, which the caller takes as a reason to retry.
std::unique_ptr<WSPSession> OpenWSPSession(const std::string& connection, const WAPSettings& settings) {
  if (!Dial(connection, settings)) return nullptr;
  // A gateway written with "http:" in front is spoken to over TCP, any other over datagrams.
  bool tcp = strncasecmp(settings.gateway.c_str(), "http:", 5) == 0;
  int sock = ::socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  // The address is all zero but for the family, so the system picks a free port.
  if (sock < 0 || ::bind(sock, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    WriteDebugLog(kTag, "mm1 - general socket error");
    if (sock >= 0) ::close(sock);
    return nullptr;
  }
  // Started before WSPConnect, since that call can already block.
  auto watch = std::make_unique<ShutdownWatch>(sock);
  char session[100] = {};
  if (!Gastrov.WSPConnect(sock, settings.gateway.c_str(), IdentityLines(settings).c_str(), session,
                          settings.dialUpProfile.c_str())) {
    WriteDebugLogF(kTag, "mm1 - unable to connect to WAP Gateway %s", settings.gateway.c_str());
    // Stopped before the close, for the same reason as in the destructor.
    watch.reset();
    ::close(sock);
    return nullptr;
  }
  // From here on the session owns the socket and the watch, and its destructor ends both.
  return std::make_unique<WSPSession>(sock, std::move(watch), settings, session);
}

}  // namespace gw
