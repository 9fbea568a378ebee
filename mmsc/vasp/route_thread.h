// route_thread: what an outbound route's sender thread hands its kind's send
// step, and the outcome steps a send step ends with.
//
// Contract:
//  - RouteThreadState is one sender thread's own state (route name, index,
//    settings snapshot, kept connection, failure counters, error text); only
//    its thread touches it. The VASPRouteState it points to is shared by the
//    route's threads (send limit, digest nonce-count lock) and outlives the
//    thread's use of it.
//  - RouteBatch is one request's worth of a queued message: the message
//    (path, PDU, record path, type, id, sender), the recipients of this
//    request in queue order, and the texts the send step fills for the
//    reports. The thread owns it; the send step reads it and fills the
//    fields marked "send step".
//  - A send step ends in exactly one outcome:
//     CompleteRouteRecipients: every recipient of the batch delivered. A
//       non-empty remote message id is recorded against our id first
//       (Tobrin when bound, else the MM7 id tracking when a delivery report
//       was asked for). Log lines per recipient ("MMSOUT", or for reports
//       "MMSOUT-DeliveryReport"/"MMSOUT-ReadReport"), [Recipients] keys
//       deleted, accounting and counters for the batch (a report counts as
//       one). The temporary-failure count becomes 0.
//     RejectRouteRecipients(statusText, logText): the peer refused; a
//       "Rejected" delivery report with statusText to the sender per
//       recipient (the batch's ApplicID/ReplyApplicID texts go along),
//       keys deleted, "MMSOUT" log lines with logText, failed accounting and
//       the route's failed counter. The temporary-failure count becomes 0.
//     DropRouteReport: a report this route does not carry; its key deleted
//       and one "FAILED" log line (logKind null: the kind that fits the
//       report's message type).
//     RouteTemporaryFailure(text): the message is tried again later
//       (temporary-failure count plus 1, error text set).
//     RouteConnectionFailure(text): the route rests (connection-failure count
//       plus 1, error text set).
//    The first three add 1 to the batches handled in this scan. Each notes
//    its outcome in batch.outcome. Error texts keep at most 499 bytes.
//  - Deleting [Recipients] keys goes through the locked INI writer; a
//    failure to delete is debug-logged (the recipient would be sent again).
//    CompleteRouteRecipients and RejectRouteRecipients also set the
//    connection-failure count to 0 (a reply came).
//  - Called only on the sender thread that owns thread and batch.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mmsc/core/vasp_route_rules.h"
#include "mmsc/core/vasp_route_settings.h"
#include "mmsc/vasp/route_batch_input.h"
#include "platform/sarvek/sarvek.h"

namespace mmsc {

struct RouteKindOps;

// The thread's kept connection to its peer. The HTTP and SMTP send steps
// reuse it while UseKeepAlive is on and the peer keeps it open.
struct RouteConnection {
  int sock = -1;                  // -1: none
  SSLSession session = nullptr;   // TLS session on sock, or none
  std::string host;               // the peer it leads to
  uint16_t port = 0;
  uint64_t lastUseTick = 0;       // tick of the last request on it
  uint32_t requestsServed = 0;    // requests sent on it
  bool open() const { return sock >= 0; }
};

struct RouteFailureCounters {
  uint32_t connection = 0;  // consecutive connection failures (the route rests)
  uint32_t temporary = 0;   // consecutive temporary failures (the message waits)
};

inline constexpr size_t kRouteErrorTextMax = 499;

struct RouteThreadState {
  std::string route;                     // the route's folder name under VASPOUT
  uint32_t index = 0;                    // 0 for the first thread of a route
  VASPRouteSnapshot settings;            // VASP.INI as last read
  const RouteKindOps* kind = nullptr;    // null: the route names no kind
  VASPRouteState* routeState = nullptr;  // shared: send limit, digest lock
  RouteConnection connection;
  RouteFailureCounters failures;
  std::string errorText;                 // last failure text, cleared per queue file
  bool reusedConnection = false;         // the last request went over a kept connection
  uint64_t idleSinceTick = 0;            // 0: not idle
  uint32_t batchesHandled = 0;           // in the current scan
  bool errorReported = false;            // a route error event is outstanding
  // ---- SMS route: the retrieval server's listening socket, opened by the
  // thread and handed to the kind's serve step, which serves it (on a
  // listener of its own) while listenPort equals the port it was opened on
  // and closes it (setting -1) when the port moves, the socket fails or
  // shutdown. The thread sets listenPort to 0 to end the server and waits
  // for -1 before it ends.
  std::atomic<int> listenSocket{-1};
  std::atomic<uint16_t> listenPort{0};
};

// Which header field names a recipient of the batch.
enum class RouteRecipientField { To, Cc, Bcc };

struct RouteRecipient {
  std::string address;   // the [Recipients] value cut at "/TYPE="
  std::string key;       // its key in [Recipients]
  RouteRecipientField field = RouteRecipientField::Bcc;  // To/Cc when the PDU's header names it
};

enum class RouteOutcome { None, Completed, Rejected, Dropped, TemporaryFailure, ConnectionFailure };

// PDU message types the thread treats apart.
inline constexpr uint8_t kMMSDeliveryInd = 0x86;
inline constexpr uint8_t kMMSReadRecInd = 0x87;
inline constexpr uint8_t kMMSReadOrigInd = 0x88;
inline bool IsRouteReportType(uint8_t type) {
  return type == kMMSDeliveryInd || type == kMMSReadRecInd || type == kMMSReadOrigInd;
}

struct RouteBatch {
  std::string mmsPath;                  // the queued .MMS
  std::string queueName;                // its name relative to the queue folder (log lines)
  std::vector<uint8_t> pdu;             // the whole file
  std::string iniPath;                  // the record beside it
  uint8_t messageType = 0x80;           // 0x80 when the PDU names none
  std::string messageId;                // our id ([Routing] MessageID or a fresh one)
  std::string sender;                   // [Routing] SenderAddress ("/TYPE=PLMN" added to a bare number)
  std::string routeBySender;            // [Routing] RouteBySender
  std::vector<RouteRecipient> recipients;      // of this request
  size_t batchStart = 0;                // index of recipients[0] among the message's recipients for this route
  size_t routeRecipientCount = 0;       // the message's recipients for this route (all batches)
  std::vector<std::string> headerRecipients;   // "TO:", "CC:", "BCC:" + address, header order
  // ---- send step: for the reports and the outcome
  std::string subject;                  // at most 149 bytes
  std::string applicId;                 // at most 99 bytes; empty: none in reports
  std::string replyApplicId;            // at most 99 bytes
  std::string auxApplicInfo;
  bool deliveryReportRequested = false;
  uint64_t requestBytes = 0;            // bytes of the request (log lines, accounting)
  // Log kind of the outcome's lines; null: "MMSOUT" for messages,
  // "MMSOUT-DeliveryReport" / "MMSOUT-ReadReport" for reports. Only
  // "MMSOUT" lines are accounted per recipient.
  const char* logKind = nullptr;
  bool recipientFieldFirst = false;     // log lines name the recipient before the sender
  RouteOutcome outcome = RouteOutcome::None;
  // ---- thread: keys of finished recipients still in the record. They
  // leave it together once keyFlushCount are waiting (0: after every
  // batch) and when the file is done, so a record of many thousand
  // recipients is not rewritten for every request.
  std::vector<std::string> finishedKeys;
  size_t keyFlushCount = 0;
};

struct RouteThreadState;
// The part of a request builder's input every route kind shares, from the
// thread's route and this batch (the per-request keys read now).
void FillRouteBatchInput(const RouteThreadState& thread, const RouteBatch& batch, RouteBatchInput& in);

void CompleteRouteRecipients(RouteThreadState& thread, RouteBatch& batch, const std::string& remoteMessageId);
void RejectRouteRecipients(RouteThreadState& thread, RouteBatch& batch, const std::string& statusText,
                           const std::string& logText);
void DropRouteReport(RouteThreadState& thread, RouteBatch& batch, const char* logKind = nullptr);
void RouteTemporaryFailure(RouteThreadState& thread, RouteBatch& batch, const std::string& text);
void RouteConnectionFailure(RouteThreadState& thread, RouteBatch& batch, const std::string& text);

// Removes the finished recipients' keys from the record now (one rewrite).
void FlushRouteRecipientKeys(RouteBatch& batch);

// Frees the TLS session and closes the kept connection (debug line
// "closing keep-alive connection" under the thread's tag when one was open).
void CloseRouteConnection(RouteThreadState& thread, const char* why = "closing keep-alive connection");

}  // namespace mmsc
