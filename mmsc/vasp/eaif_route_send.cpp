// eaif_route_send: the EAIF route's send step.
#include "mmsc/vasp/eaif_route_send.h"

#include <cstdio>

#include "core/debug_log.h"
#include "core/message_id.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/translate_text.h"
#include "mmsc/vasp/eaif_route.h"
#include "mmsc/vasp/route_http.h"

namespace mmsc {

namespace {

constexpr const char* kTag = "ThreadProcessVASPQ";
constexpr const char* kRejectedText = "Message Rejected by MMSC";

EAIFRequestInput RequestInput(const RouteThreadState& thread, const RouteBatch& batch) {
  EAIFRequestInput in;
  FillRouteBatchInput(thread, batch, in);
  // The thread passes m-delivery-ind on only while the centre routes them.
  in.report = batch.messageType == kMMSDeliveryInd;
  char text[16];
  std::snprintf(text, sizeof text, "%08X", core::GetRandomID());
  in.transactionId = text;
  return in;
}

}  // namespace

void SendEAIFBatch(RouteThreadState& thread, RouteBatch& batch) {
  const VASPRouteSettings& s = thread.settings.settings;
  const RouteHTTPVariant& variant = RouteHTTPVariantOf(RouteHTTPUser::EAIF);
  EAIFRequestInput in = RequestInput(thread, batch);

  RouteHTTPRequest r;
  r.route = thread.route;
  r.settings = &s;
  r.extraHeader = in.request.ExtraHeader;
  // The x-nokia-mmsc-to lines are counted against the whole head.
  in.headStartLength = RouteHTTPHeadStart(variant, r).size();
  if (!(variant.keptAlive && s.UseKeepAlive)) in.headStartLength += sizeof "Connection: close\r\n" - 1;

  EAIFRequest req = BuildEAIFRequest(in);
  batch.subject = req.subject;
  batch.deliveryReportRequested = req.deliveryReportRequested;
  // Delivery reports too are logged and accounted as messages.
  batch.logKind = "MMSOUT";
  if (req.status == EAIFRequest::Status::InvalidMessage) {
    batch.requestBytes = batch.pdu.size();
    RejectRouteRecipients(thread, batch, "Invalid Message Format", "FAILED");
    return;
  }
  batch.requestBytes = req.pdu.size();
  if (core::DebugLogWanted()) core::DebugLogHexDump(kTag, req.pdu.data(), req.pdu.size());

  r.headFields = req.headFields;
  r.body = std::string_view(reinterpret_cast<const char*>(req.pdu.data()), req.pdu.size());
  RouteHTTPResult sent = SendRouteHTTPRequest(variant, thread.connection, r);
  if (EndFailedRouteHTTPExchange(thread, batch, sent)) return;
  if (core::DebugLogWanted()) core::DebugLogHexDump(kTag, sent.reply.data(), sent.reply.size());

  EAIFReplyOutcome reply = HandleEAIFReply(sent.reply, in.report);
  for (const std::string& note : reply.notes) core::WriteDebugLog(kTag, note.c_str());
  if (reply.kind == EAIFReplyKind::Refused) {
    if (in.report) {
      // A "Rejected" report about a report would only go back to the
      // route as another report: a refused one is dropped.
      DropRouteReport(thread, batch, "MMSOUT");
      thread.failures.temporary = 0;
      return;
    }
    RejectRouteRecipients(thread, batch, kRejectedText, reply.errorText);
    return;
  }
  CompleteRouteRecipients(thread, batch, reply.messageId);
}

}  // namespace mmsc
