// mms_retrieve_wsp: the WSP branch of inbound MMS retrieval: the announced
// message fetched, and the notification answered, through the connection's
// WAP gateway with Gastrov's WSP calls.
//
// Contract:
//  - WAPSettingsFor reads the connection's WAP keys (WAPGatewayIP,
//    UseDial, DialUpProfile, APN, APNLogin, APNPass) and [MMSC]
//    HeaderUserAgent and HeaderProfile of MMSC.INI.
//  - OpenWSPSession dials first when UseDial names a profile (dial-up is
//    not available on this system: the failure, with its RAS text, is a
//    debug line and a warning event once a day), opens a socket (TCP for a
//    gateway address beginning "http:", else UDP) and connects the
//    session. Nothing on failure (the attempt is retried).
//  - Fetch sends the GET for the content location and gives the reply
//    text (status line, header lines, empty line, body), nothing when none
//    came. PostNotifyResp posts the m-notifyresp-ind to MMSURL through
//    the session. Both debug-log what they send and receive.
//  - A WSPSession closes its session and socket when it ends. While it
//    (and the Connect before it) is open, a shutdown of the program shuts
//    the socket down, which ends any wait of Gastrov's calls at once (no
//    reply: the attempt is retried after the restart). Gastrov must be
//    bound (LoadGastrovDLL) before any of these is called.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace gw {

struct WAPSettings {
  std::string gateway;
  std::string userAgent;
  std::string profileUrl;  // x-wap-profile
  bool useDial = false;
  std::string dialUpProfile;
  std::string apn, apnLogin, apnPass;
};

WAPSettings WAPSettingsFor(const std::string& connection);

// Shuts sock down when the program shuts down, until it ends (before the
// socket is closed).
class ShutdownWatch {
 public:
  explicit ShutdownWatch(int sock);
  ~ShutdownWatch();
  ShutdownWatch(const ShutdownWatch&) = delete;
  ShutdownWatch& operator=(const ShutdownWatch&) = delete;

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

class WSPSession {
 public:
  // Takes the socket and its watch; the session is open.
  WSPSession(int sock, std::unique_ptr<ShutdownWatch> watch, const WAPSettings& settings,
             const char (&session)[100]);
  ~WSPSession();
  WSPSession(const WSPSession&) = delete;
  WSPSession& operator=(const WSPSession&) = delete;

  std::optional<std::string> Fetch(const std::string& url);
  void PostNotifyResp(const std::string& mmsUrl, const std::vector<uint8_t>& pdu);

 private:
  std::optional<std::string> Request(const std::string& head, const std::vector<uint8_t>& body);
  int sock_;
  std::unique_ptr<ShutdownWatch> watch_;
  WAPSettings settings_;
  alignas(8) char session_[100] = {};
};

// The open session, or null (the failure has been debug-logged).
std::unique_ptr<WSPSession> OpenWSPSession(const std::string& connection, const WAPSettings& settings);

}  // namespace gw
