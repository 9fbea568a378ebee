// mms_retrieve: the queue of announced MMS messages (MMSINQ) and the
// threads that fetch them: one per receiving connection folder plus the
// general one, each holding <folder>MMSINQ.LCK while it runs.
//
// Contract:
//  - MMSINQFile: <PrivateData>MMSINQ/<connection>/XXXXXXXX.Q ('.BAD' once
//    given up), "[MMSINQ]" then To=, ModemName=, Notification= (hex),
//    ContentLocation=, and after failures FirstAttemptTime=, RetryCount=,
//    LastRetryTime= (local yyyymmddhhmmss). ParseMMSINQFile reads any text:
//    unknown keys ignored, bad hex stops the PDU, a time that is not 14
//    digits counts as 2000-01-01 00:00:00 (never expires for age).
//  - A pass (ProcessInboundMMSPass) takes each *.Q it can lock: a retry
//    waits min(RetryCount, 15) minutes after LastRetryTime; 24 hours after
//    FirstAttemptTime it is given up without another fetch. The
//    notification is fetched over HTTP (RetrieveURL, 120 s; only http and
//    https URLs without user-info, the body bounded by
//    MaxHTTPRequestSize; under the address rule of core/fetch_policy with
//    the host of the connection's MMSURL trusted). 2xx with application/vnd.wap.mms-message: MMSIN-
//    MODEM +1, then the routing (mms_route.h) or the MMS-IN store
//    (ParseInboundMMS). A 4xx answer, a wrong content type, a refused URL (its form or its address)
//    or a failed store: given up (.BAD, warning event "MMS Message could
//    not be retrieved.  URL = %s; Modem = %s"). Anything else (5xx, no
//    answer, a failed hand-over): retried. Unless retried, the
//    m-notifyresp-ind (Retrieved, or Rejected when given up) is POSTed to
//    the connection's MMSURL.
//  - With WAPGatewayIP set (and Gastrov bound) the message is fetched, and
//    the notification answered, through that WAP gateway with Gastrov's WSP
//    calls in one session (mms_retrieve_wsp.h): no session, no reply or a
//    reply without content type: retried; a 4xx reply: given up; a 2xx
//    reply as over HTTP. The content location must have the same form as
//    for HTTP; its address is the WAP gateway's to judge. A file given up
//    for age is answered Rejected through the gateway too.
//  - StartInboundMMSThread starts a connection's thread unless the lock
//    shows one running. Times through the clock seam.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

struct MMSINQRecord {
  std::string to;
  std::string modemName;
  std::string contentLocation;
  std::vector<uint8_t> notification;
  uint32_t retryCount = 0;
  time_t firstAttempt = 0;  // 0: none (year 2000 or unreadable)
  time_t lastRetry = 0;
};

MMSINQRecord ParseMMSINQFile(std::string_view text);
// The text of a new queue file (values cleaned of control characters).
std::string FormatMMSINQFile(const std::string& to, const std::string& modemName,
                             const std::vector<uint8_t>& notification, const std::string& contentLocation);
// The m-notifyresp-ind for a notification.
std::vector<uint8_t> BuildNotifyRespInd(const std::vector<uint8_t>& notification, bool rejected);

std::string GetMMSINQDirectory(const std::string& connection);
bool StartInboundMMSThread(const std::string& connection);
void ThreadProcessInboundMMS(const std::string& connection);
// One pass over the connection's folder; the number of files processed.
unsigned ProcessInboundMMSPass(const std::string& connection);

}  // namespace gw
