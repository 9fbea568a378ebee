// mm7_client_send: the 3GPP MM7 route's send step.
#include "mmsc/vasp/mm7_client_send.h"

#include <cstdio>
#include <ctime>
#include <optional>

#include "core/debug_log.h"
#include "core/message_id.h"
#include "core/util/strutil.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/translate_text.h"
#include "mmsc/vasp/mm7_client.h"
#include "mmsc/vasp/route_http.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/ini.h"

namespace mmsc {

namespace {

// Takes one batch of a route from its queued PDU to one outcome. SendMM7Batch gathers the inputs,
// has the request built, posts it and lets the reply decide. The steps in between may end the
// batch themselves, and their return value tells the caller whether they did. A caller that is
// told so must return at once, or the batch would get a second outcome. The older dialects' send
// step calls the same helpers, so a change here reaches them too.
constexpr const char* kTag = "ThreadProcessVASPQ";

}  // namespace

MM7RequestInput MM7RequestInputFor(const RouteThreadState& thread, const RouteBatch& batch) {
  MM7RequestInput in;
  FillRouteBatchInput(thread, batch, in);
  std::string file = VASPRouteFilePath(thread.route);
  if (!file.empty()) in.additional = ini::GetSection(file, "AdditionalSettings");
  if (auto s = CurrentMMSCSettings()) {
    // A zero or negative setting becomes 0. Cast as it stands, -1 would turn into a huge size_t
    // limit.
    in.shortCodeMax = s->ShortCodeMaxLength > 0 ? static_cast<size_t>(s->ShortCodeMaxLength) : 0;
    in.allowAlpha = s->AllowAlphaRecip != 0;
  }
  char text[64];
  // Sixteen hex digits: a random number, then the low 32 bits of the tick count. Random 0x1A at
  // tick 1000 gives 0000001A000003E8.
  std::snprintf(text, sizeof text, "%08X%08X", core::GetRandomID(), static_cast<unsigned>(TickCountMs()));
  in.transactionId = text;
  // The buffer can be used again because the id was copied out above. This text has 34 characters,
  // so 64 bytes hold it.
  std::snprintf(text, sizeof text, "---mime-boundary-%08X.%08X", core::GetRandomID(), core::GetRandomID());
  in.boundary = text;
  time_t now = WallClockSeconds();
  gmtime_r(&now, &in.utc);
  return in;
}

// True means the batch has its outcome and the caller must stop. False is returned for Ready
// alone.
bool EndUnbuiltMM7Batch(RouteThreadState& thread, RouteBatch& batch, const MM7Request& req) {
  switch (req.status) {
    case MM7Request::Status::DropReport:
      DropRouteReport(thread, batch, req.LogKind());
      return true;
    case MM7Request::Status::InvalidMessage:
      // No request body exists here, so the size of the PDU stands in as the byte count.
      batch.requestBytes = batch.pdu.size();
      RejectRouteRecipients(thread, batch, "Invalid Message Format", "FAILED");
      return true;
    case MM7Request::Status::DecodeError:
      core::WriteDebugLog(kTag, "MM7 - error decoding message");
      RouteConnectionFailure(thread, batch, "MM7 - error decoding message");
      return true;
    case MM7Request::Status::Ready:
      break;
  }
  // Set before the post, so a batch whose sending fails carries the count as well.
  batch.requestBytes = req.body.size();
  return false;
}

std::optional<RouteHTTPResult> PostMM7Batch(RouteThreadState& thread, RouteBatch& batch, const MM7Request& req,
                                            RouteHTTPUser user, const std::string& extraHeader,
                                            bool tlsFailureIsTemporary) {
  RouteHTTPRequest r;
  r.route = thread.route;
  r.settings = &thread.settings.settings;
  r.headFields = req.headFields;
  r.extraHeader = extraHeader;
  r.body = req.body;
  RouteHTTPResult sent = SendRouteHTTPRequest(RouteHTTPVariantOf(user), thread.connection, r);
  // The PHP post lets the message wait rather than rest the route when TLS
  // cannot be agreed.
  if (tlsFailureIsTemporary && sent.count == RouteHTTPCount::Connection &&
      sent.errorText.find("unable to negotiate SSL/TLS") != std::string::npos)
    sent.count = RouteHTTPCount::Temporary;
  // Must come after the change of count above, because the outcome is chosen from sent. An empty
  // return means the batch has already been ended here.
  if (EndFailedRouteHTTPExchange(thread, batch, sent)) return std::nullopt;
  return sent;
}

void EndMM7BatchByReply(RouteThreadState& thread, RouteBatch& batch, const MM7ReplyOutcome& reply,
                        bool retryRestsRoute) {
  switch (reply.kind) {
    case MM7ReplyKind::Accepted:
      if (!reply.messageId.empty())
        core::WriteDebugLogF(kTag, "MM7 - got MessageID %s", reply.messageId.c_str());
      else
        core::WriteDebugLog(kTag, "MM7 - got status OK (1000)");
      // The id is empty when the peer accepted by status code alone; the recipients are completed
      // just the same.
      CompleteRouteRecipients(thread, batch, reply.messageId);
      return;
    case MM7ReplyKind::MaxRecipsOne:
      // The peer objects to the number of recipients, not to the message, so the limit is written
      // down and the batch ends as a temporary failure instead of a refusal.
      WriteVASPRouteMaxRecipsOne(thread.route);
      core::WriteDebugLog(kTag, reply.errorText.c_str());
      RouteTemporaryFailure(thread, batch, reply.errorText);
      return;
    case MM7ReplyKind::Retry:
      core::WriteDebugLog(kTag, reply.errorText.c_str());
      // The 3GPP and AnnyWay steps pass false here, the EricssonMM7 step passes true.
      if (retryRestsRoute)
        RouteConnectionFailure(thread, batch, reply.errorText);
      else
        RouteTemporaryFailure(thread, batch, reply.errorText);
      return;
    case MM7ReplyKind::Refused:
      core::WriteDebugLog(kTag, reply.errorText.c_str());
      RejectRouteRecipients(thread, batch, reply.statusText, reply.errorText);
      return;
  }
}

void SendMM7Batch(RouteThreadState& thread, RouteBatch& batch) {
  const VASPRouteSettings& s = thread.settings.settings;
  MM7RequestInput in = MM7RequestInputFor(thread, batch);
  MM7Request req = BuildMM7Request(in);
  // Copied before the status is looked at, so a batch that ends in the next step has these values
  // too.
  batch.subject = req.subject;
  batch.applicId = req.applicId;
  batch.replyApplicId = req.replyApplicId;
  batch.deliveryReportRequested = req.deliveryReportRequested;
  batch.recipientFieldFirst = req.report();
  if (EndUnbuiltMM7Batch(thread, batch, req)) return;
  std::optional<RouteHTTPResult> sent = PostMM7Batch(thread, batch, req, RouteHTTPUser::MM7, in.request.ExtraHeader);
  if (!sent) return;
  core::WriteDebugLog(kTag, "MM7 - got http ok response");
  if (core::DebugLogWanted()) core::WriteDebugLog(kTag, core::WithoutControlChars(sent->reply).c_str());
  // For a report the HTTP success is enough: the reply body is not parsed and no message id is
  // kept.
  if (req.report()) {
    CompleteRouteRecipients(thread, batch, "");
    return;
  }
  EndMM7BatchByReply(
      thread, batch,
      HandleMM7Reply(sent->Body(), GetMM7SchemaFlags(in.request.MM7Schema), s.SuccessStatusCodes, s.RetryStatusCodes),
      false);
}

}  // namespace mmsc
