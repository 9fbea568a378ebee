// mm7_dialects_send: the send steps of the older MM7 dialects and the PHP post.
#include "mmsc/vasp/mm7_dialects_send.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "core/debug_log.h"
#include "core/message_id.h"
#include "core/util/strutil.h"
#include "mmsc/core/page_helpers.h"
#include "mmsc/vasp/mm7_client_send.h"
#include "mmsc/vasp/mm7_dialects.h"
#include "platform/base/sysclock.h"

namespace mmsc {

namespace {

// Sends a batch in one of the older dialects or as the PHP post. The entry points at the end only
// name the dialect; SendDialectBatch does the work, starting from the inputs of the 3GPP step and
// adding the ids and file time these forms need. Building and posting go through the shared
// helpers, and the dialect then decides how the reply is judged. Whenever a helper reports that
// the batch has ended, the function returns without setting another outcome.
constexpr const char* kTag = "ThreadProcessVASPQ";

// "%04d%02d%02d%02d%02d%02d-%08X@%s": the local time, a random number and
// the centre's host name.
std::string DialectTransactionId(const SystemTime& now, const std::string& host) {
  // Random number 42 on 5 March 2024 at 14:07:09 gives 20240305140709-0000002A@ and the host. That
  // fixed part takes 24 characters, so a host name of up to 375 fits; snprintf cuts a longer one.
  char id[400];
  std::snprintf(id, sizeof id, "%04u%02u%02u%02u%02u%02u-%08X@%s", now.year, now.month, now.day, now.hour, now.minute,
                now.second, core::GetRandomID(), host.c_str());
  return id;
}

// The file's creation time (its birth time where the file system keeps
// one, else its last write), UTC.
struct tm FileCreationUTC(const std::string& path) {
  struct statx sx {};
  time_t t = 0;
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) == 0) {
    // The mask says which times were really filled in, so a birth time counts only if it is marked
    // and above zero. If statx fails or gives neither time, t stays 0 and the result is the start
    // of 1970.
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
  // Fills in a transaction id as well, which is replaced below; the boundary and the route's
  // settings are kept.
  in.base = MM7RequestInputFor(thread, batch);
  SystemTime now{};
  GetLocalSystemTime(now);
  const std::string host = GetMMSCHostName();
  // Both ids carry the same second and host and differ by the random number drawn in each call.
  in.base.transactionId = DialectTransactionId(now, host);
  in.mmsTransactionId = DialectTransactionId(now, host);
  in.created = FileCreationUTC(batch.mmsPath);
  MM7Request req = BuildDialectRequest(dialect, in);
  // Copied before the status check, which may already end the batch and report on it.
  batch.subject = req.subject;
  batch.deliveryReportRequested = req.deliveryReportRequested;
  if (EndUnbuiltMM7Batch(thread, batch, req)) return;
  // Every request goes on a new connection, closed after the reply.
  const bool php = dialect == MM7Dialect::PHPPost;
  // The php flag picks the connection row and also asks that a failed TLS negotiation count as
  // temporary.
  std::optional<RouteHTTPResult> sent = PostMM7Batch(
      thread, batch, req, php ? RouteHTTPUser::PHPPost : RouteHTTPUser::OlderMM7, in.base.request.ExtraHeader, php);
  if (!sent) return;
  // Stays empty while the debug log is off, which also skips the write below.
  const std::string replyText = core::DebugLogWanted() ? core::WithoutControlChars(sent->reply) : std::string();
  core::WriteDebugLog(kTag, php ? "MM7 - PHP Post - OK" : "MM7 - got http ok response");
  if (!replyText.empty()) core::WriteDebugLog(kTag, replyText.c_str());
  const std::string_view body = sent->Body();
  switch (dialect) {
    case MM7Dialect::PHPPost:
      // The web script's answer is not judged: a successful HTTP exchange completes the
      // recipients, without a message id.
      CompleteRouteRecipients(thread, batch, "");
      return;
    case MM7Dialect::LogicaCMG:
      // HTTP success is not enough here. A reply with no message-id, or an empty one, ends in a
      // refusal.
      if (std::optional<std::string> id = ReadLogicaCMGMessageId(body); id && !id->empty()) {
        core::WriteDebugLogF(kTag, "MM7 - got MessageID %s", id->c_str());
        CompleteRouteRecipients(thread, batch, *id);
      } else {
        RejectRouteRecipients(thread, batch, "Failed", "FAILED");
      }
      return;
    // req.kind, set while building, tells the reader whether a reply without an id may count as
    // accepted.
    case MM7Dialect::EricssonMM7:
      // A retry code rests the route in this dialect.
      EndMM7BatchByReply(thread, batch,
                         HandleEricssonMM7Reply(body, req.kind == MM7RequestKind::DeliverReq, s.SuccessStatusCodes,
                                                s.RetryStatusCodes),
                         true);
      return;
    case MM7Dialect::AnnyWay:
      // With false, a retry code leaves the message waiting and does not rest the route.
      EndMM7BatchByReply(thread, batch, HandleAnnyWayReply(body, s.SuccessStatusCodes, s.RetryStatusCodes), false);
      return;
  }
}

}  // namespace

void SendEricssonMM7Batch(RouteThreadState& thread, RouteBatch& batch) {
  SendDialectBatch(thread, batch, MM7Dialect::EricssonMM7);
}
void SendAnnyWayBatch(RouteThreadState& thread, RouteBatch& batch) {
  SendDialectBatch(thread, batch, MM7Dialect::AnnyWay);
}
void SendLogicaCMGBatch(RouteThreadState& thread, RouteBatch& batch) {
  SendDialectBatch(thread, batch, MM7Dialect::LogicaCMG);
}
void SendPHPPostBatch(RouteThreadState& thread, RouteBatch& batch) {
  SendDialectBatch(thread, batch, MM7Dialect::PHPPost);
}

}  // namespace mmsc
