// pap_push: the push proxy gateway client. ThreadProcessPPGQ sends each
// OUTPPGQ/*.req as one PAP 2.0 push-message (a multipart/related
// HTTP/1.0 POST to [WAPPPG] URL) with DeliverWAPPushViaPAP.
//
// Contract:
//  - BuildPAPBody / BuildPAPHead: the body (control document, then the
//    content part with its X-Wap-Application-id, "4" for mms.ua) and the
//    head (POST, User-Agent = ProgramBanner, Accept, Connection: Close,
//    Basic authorisation when User is set, Host with ":port" unless 80,
//    Content-Type with the boundary "--mime-boundary-wap-push-%08X",
//    Content-Length). The push id is a GetSecureRandomID value, "%08x@"
//    HostName in the push-id.
//  - DeliverWAPPushViaPAP: http:// and https:// URLs ("http://" put in
//    front of a URL without "://"); https through Sarvek with the peer's
//    certificate and host name checked. The body is built in memory. The
//    debug log never shows the Authorization value. An answer is waited
//    for 60 s without news and 120 s in all (a gateway that drips or never
//    ends its answer is tried again later).
//  - ParsePAPResponse never reads outside its text: status (0 without a
//    status line), whether the body is a PAP document (holds "<pap"), and
//    the code attribute of its first response-result or badmessage-
//    response element (0 when none).
//  - JudgePAPResponse: kDelivered for a 2xx without a PAP document, or
//    with PAP code 1000 or 1001; kRejected (never sent again) for a 4xx
//    other than 408 and 429, or a PAP code outside 1000-1999; else
//    kRetry (no answer, 5xx, 408, 429, another 2xx code).
//  - ProcessPPGQueueFile: a file held by another is skipped; no
//    PhoneNumber: deleted; a line over 64 KB or a Data that is no
//    hexadecimal text (odd length allowed: the last digit is ignored):
//    ERROR/ with an event once a day; retried at every pass for the first
//    three sends, then at most once a minute, and moved to ERROR/ once 24 h
//    passed since the first (retry lines as push_queue.h, clock seam).
//  - ThreadProcessPPGQ: a pass every 5 s until ShutdownFlag. Debug tags
//    "ThreadProcessPPGQ" and "DeliverWAPPushViaPAP".
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ppg_queue.h"

namespace mmsc {

enum class PushOutcome { kDelivered, kRetry, kRejected };

struct PAPResponse {
  int status = 0;
  bool papDocument = false;
  int papCode = 0;
};
PAPResponse ParsePAPResponse(std::string_view response);
PushOutcome JudgePAPResponse(const PAPResponse& response);

struct PAPPush {
  std::string number;
  std::string contentType;
  std::string applicationId;
  std::vector<uint8_t> content;
  uint32_t pushId = 0;
  std::string hostName;       // GetMMSCHostName
  std::string addressDomain;  // [WAPPPG] PushAddressDomain
};
std::string PAPBoundary(uint32_t pushId);
std::string BuildPAPBody(const PAPPush& push);
struct PAPTarget {
  bool https = false;
  std::string host;
  unsigned port = 80;
  std::string path;  // without its leading '/'
};
// False for a URL of another scheme.
bool ParsePPGURL(const std::string& url, PAPTarget& out);
std::string BuildPAPHead(const PAPTarget& target, const std::string& user, const std::string& password,
                         const std::string& boundary, size_t bodyLength);

PushOutcome DeliverWAPPushViaPAP(const std::string& number, const std::string& contentType,
                                 const std::string& applicationId, const std::string& dataHex);

enum class PPGFileResult { kSkipped, kNotDue, kDelivered, kDeleted, kRetry, kError };
PPGFileResult ProcessPPGQueueFile(const std::string& path);
void ProcessPPGQueuePass();
using core::GetPPGQueueDirectory;  // core/ppg_queue.h
void ThreadProcessPPGQ();

// The [WAPPPG] URL, read once per process run (GetWAPPPGURL); tests set
// their own (an empty optional goes back to the setting).
std::string PPGURL();
void SetPPGURLForTests(std::optional<std::string> url);
// Tests shorten the wait for an answer (seconds; 0 restores 60).
void SetPAPResponseSecondsForTests(int seconds);

}  // namespace mmsc
