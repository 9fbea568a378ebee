// mm7_dialects_send: the send steps of the older MM7 dialects and the PHP post.
#include "mmsc/vasp/mm7_dialects_send.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "gateway/core/debug_log.h"
#include "gateway/core/message_id.h"
#include "gateway/core/util/strutil.h"
#include "mmsc/core/page_helpers.h"
#include "mmsc/vasp/mm7_client_send.h"
#include "mmsc/vasp/mm7_dialects.h"
#include "mmsc/vasp/route_http.h"
#include "platform/base/sysclock.h"

namespace mmsc {

namespace {

constexpr const char* kTag = "ThreadProcessVASPQ";

// "%04d%02d%02d%02d%02d%02d-%08X@%s": the local time, a random number and
// the centre's host name.
std::string DialectTransactionId(const SystemTime& now, const std::string& host) {
  char id[400];
  std::snprintf(id, sizeof id, "%04u%02u%02u%02u%02u%02u-%08X@%s", now.year, now.month, now.day, now.hour, now.minute,
                now.second, gw::GetRandomID(), host.c_str());
  return id;
}

// The file's creation time (its birth time where the file system keeps
// one, else its last write), UTC.
struct tm FileCreationUTC(const std::string& path) {
  struct statx sx {};
  time_t t = 0;
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) == 0) {
    if ((sx.stx_mask & STATX_BTIME) && sx.stx_btime.tv_sec > 0)
      t = static_cast<time_t>(sx.stx_btime.tv_sec);
    else if (sx.stx_mask & STATX_MTIME)
      t = static_cast<time_t>(sx.stx_mtime.tv_sec);
  }
  struct tm out {};
  gmtime_r(&t, &out);
  return out;
}

void SendDialectBatch(RouteThreadState& thread, RouteBatch& batch, MM7Dialect dialect) {
  const VASPRouteSettings& s = thread.settings.settings;
  DialectRequestInput in;
  in.base = MM7RequestInputFor(thread, batch);
  SystemTime now{};
  GetLocalSystemTime(now);
  const std::string host = GetMMSCHostName();
  in.base.transactionId = DialectTransactionId(now, host);
  in.mmsTransactionId = DialectTransactionId(now, host);
  in.created = FileCreationUTC(batch.mmsPath);
  MM7Request req = BuildDialectRequest(dialect, in);
  batch.subject = req.subject;
  batch.deliveryReportRequested = req.deliveryReportRequested;
  switch (req.status) {
    case MM7Request::Status::DropReport:
      DropRouteReport(thread, batch, "MMSOUT-DeliveryReport");
      return;
    case MM7Request::Status::InvalidMessage:
      batch.requestBytes = batch.pdu.size();
      RejectRouteRecipients(thread, batch, "Invalid Message Format", "FAILED");
      return;
    case MM7Request::Status::DecodeError:
      gw::WriteDebugLog(kTag, "MM7 - error decoding message");
      RouteConnectionFailure(thread, batch, "MM7 - error decoding message");
      return;
    case MM7Request::Status::Ready:
      break;
  }
  batch.requestBytes = req.body.size();

  const bool php = dialect == MM7Dialect::PHPPost;
  RouteHTTPRequest r;
  r.route = thread.route;
  r.settings = &s;
  r.headFields = req.headFields;
  r.extraHeader = in.base.request.ExtraHeader;
  r.body = req.body;
  const RouteHTTPVariant& variant = RouteHTTPVariantOf(php ? RouteHTTPUser::PHPPost : RouteHTTPUser::OlderMM7);
  RouteHTTPResult sent = SendRouteHTTPRequest(variant, thread.connection, r);
  thread.reusedConnection = false;
  if (sent.count == RouteHTTPCount::Connection) {
    // The PHP post waits for the message rather than resting the route
    // when TLS cannot be agreed.
    if (php && sent.errorText.find("unable to negotiate SSL/TLS") != std::string::npos)
      RouteTemporaryFailure(thread, batch, sent.errorText);
    else
      RouteConnectionFailure(thread, batch, sent.errorText);
    return;
  }
  thread.failures.connection = 0;
  if (sent.count == RouteHTTPCount::Temporary) {
    RouteTemporaryFailure(thread, batch, sent.errorText);
    return;
  }
  thread.failures.temporary = 0;
  const std::string replyText = gw::DebugLogWanted() ? gw::WithoutControlChars(sent.reply) : std::string();
  if (php) {
    gw::WriteDebugLog(kTag, "MM7 - PHP Post - OK");
    if (!replyText.empty()) gw::WriteDebugLog(kTag, replyText.c_str());
    CompleteRouteRecipients(thread, batch, "");
    return;
  }
  gw::WriteDebugLog(kTag, "MM7 - got http ok response");
  if (!replyText.empty()) gw::WriteDebugLog(kTag, replyText.c_str());

  if (dialect == MM7Dialect::LogicaCMG) {
    std::optional<std::string> id = ReadLogicaCMGMessageId(sent.Body());
    if (id && !id->empty()) {
      gw::WriteDebugLogF(kTag, "MM7 - got MessageID %s", id->c_str());
      CompleteRouteRecipients(thread, batch, *id);
    } else {
      RejectRouteRecipients(thread, batch, "Failed", "FAILED");
    }
    return;
  }

  const bool ericsson = dialect == MM7Dialect::EricssonMM7;
  MM7ReplyOutcome reply =
      ericsson ? HandleEricssonMM7Reply(sent.Body(), req.kind == MM7RequestKind::DeliverReq, s.SuccessStatusCodes,
                                        s.RetryStatusCodes)
               : HandleAnnyWayReply(sent.Body(), s.SuccessStatusCodes, s.RetryStatusCodes);
  switch (reply.kind) {
    case MM7ReplyKind::Accepted:
      if (!reply.messageId.empty())
        gw::WriteDebugLogF(kTag, "MM7 - got MessageID %s", reply.messageId.c_str());
      else
        gw::WriteDebugLog(kTag, "MM7 - got status OK (1000)");
      CompleteRouteRecipients(thread, batch, reply.messageId);
      return;
    case MM7ReplyKind::MaxRecipsOne:
      WriteVASPRouteMaxRecipsOne(thread.route);
      gw::WriteDebugLog(kTag, reply.errorText.c_str());
      RouteTemporaryFailure(thread, batch, reply.errorText);
      return;
    case MM7ReplyKind::Retry:
      gw::WriteDebugLog(kTag, reply.errorText.c_str());
      if (ericsson)
        RouteConnectionFailure(thread, batch, reply.errorText);
      else
        RouteTemporaryFailure(thread, batch, reply.errorText);
      return;
    case MM7ReplyKind::Refused:
      gw::WriteDebugLog(kTag, reply.errorText.c_str());
      RejectRouteRecipients(thread, batch, reply.statusText, reply.errorText);
      return;
  }
}

}  // namespace

void SendEricssonMM7Batch(RouteThreadState& thread, RouteBatch& batch) {
  SendDialectBatch(thread, batch, MM7Dialect::EricssonMM7);
}
void SendAnnyWayBatch(RouteThreadState& thread, RouteBatch& batch) { SendDialectBatch(thread, batch, MM7Dialect::AnnyWay); }
void SendLogicaCMGBatch(RouteThreadState& thread, RouteBatch& batch) {
  SendDialectBatch(thread, batch, MM7Dialect::LogicaCMG);
}
void SendPHPPostBatch(RouteThreadState& thread, RouteBatch& batch) { SendDialectBatch(thread, batch, MM7Dialect::PHPPost); }

}  // namespace mmsc
