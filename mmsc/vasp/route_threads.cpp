// route_threads: the route starter and the sender threads of the outbound
// routes.
#include "mmsc/vasp/route_threads.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/debug_log.h"
#include "core/http_io.h"
#include "core/listen_socket.h"
#include "core/message_id.h"
#include "core/process_frame.h"
#include "core/queue_walk.h"
#include "core/util/datetime_util.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "core/vasp_queue_file.h"
#include "mmsc/accounting/accounting_callouts.h"
#include "mmsc/core/mmsc_alerts.h"
#include "mmsc/core/mmsc_counters.h"
#include "mmsc/core/mmsc_logs.h"
#include "mmsc/core/mmsc_net.h"
#include "mmsc/core/mmsc_paths.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/mmsc_wsp.h"
#include "mmsc/core/page_helpers.h"
#include "mmsc/core/vasp_config.h"
#include "mmsc/core/vasp_route_message.h"
#include "mmsc/routing/outbound_routing.h"
#include "mmsc/store/retrieval_record.h"
#include "mmsc/vasp/mm1_route_send.h"
#include "mmsc/vasp/route_kinds.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/gastrov/bind.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

// Runs the outbound routes: a starter loop looks through the route folders and starts a worker for
// each free slot, and a worker scans the common queue folder pass by pass. For each file a worker
// takes the message by opening it, reads the record beside it, picks the recipients of its own
// route and sends them in batches. The outcome steps set batch.outcome and the thread's failure
// counts, and these decide what is settled, retried, rested for and reported afterwards. Keys must
// leave the record while the message file is still open, since that open file is the lock. An SMS
// route instead opens a port, hands the socket to its serve step and watches its settings.
constexpr const char* kStartTag = "ThreadStartVASPQ";
constexpr const char* kTag = "ThreadProcessVASPQ";
constexpr const char* kNoDeliveryText = "Unable to deliver message";
constexpr size_t kRoutingValueMax = 249;
constexpr size_t kRecipientValueMax = 1023;
constexpr size_t kLogStatusMax = 1023;
constexpr uint32_t kStarterPauseMs = 1500;
constexpr uint32_t kBusyPauseMs = 1000;
constexpr uint32_t kIdlePauseMs = 5000;
constexpr uint32_t kSMSRouteCheckSeconds = 31;
constexpr size_t kKeyFlushesPerFile = 16;
constexpr const char* kServerPortKey = "ServerPort";  // [MMSSMS] of an SMS route's VASP.INI

// Sleeps through the tick seam in steps, ending early at shutdown.
void RouteSleep(uint64_t ms) {
  while (ms > 0 && !core::ShutdownFlag) {
    // Steps of at most 100 ms keep the wait for shutdown short, whatever the whole pause is.
    unsigned step = static_cast<unsigned>(std::min<uint64_t>(ms, 100));
    TickSleepMs(step);
    ms -= step;
  }
}

std::string VASPOutFolder() {
  std::string root = GetVASPConfigDirectory();
  std::string out = osf::FindFileNoCase(root, "VASPOUT");
  // When no folder matches in any spelling, the plain upper-case name is used.
  return osf::WithSlash(out.empty() ? root + "VASPOUT" : out);
}

std::string Cut(std::string text, size_t max) {
  if (text.size() > max) text.resize(max);
  return text;
}

uint32_t UnsignedValue(const std::string& text) {
  // Empty or non-numeric text gives 0, so callers can treat a missing key and a count of 0 alike.
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

// A queue record as it is now, read straight from its file: records come
// and go by the thousand and must not stay in the settings cache.
struct QueueRecord {
  core::VASPQueueEntries routing;
  core::VASPQueueEntries recipients;
  bool unreadable = false;  // there, but could not be read
};

QueueRecord ReadQueueRecord(const std::string& path) {
  QueueRecord out;
  std::string text;
  if (!osf::ReadWholeFile(path, text)) {
    // A record that is not there counts as empty, and its message is then removed as finished. One
    // that exists but cannot be read must be told apart, or its message would be deleted unsent.
    out.unreadable = osf::FileExists(path);
    return out;
  }
  bool routing = false, recipients = false;
  for (auto& [name, entries] : ini::GetSectionsOfText(text)) {
    // The first section of each name counts; a repeated [Routing] or [Recipients] further down is
    // ignored.
    if (!routing && core::EqualNoCase(name, "Routing")) {
      out.routing = std::move(entries);
      routing = true;
    } else if (!recipients && core::EqualNoCase(name, "Recipients")) {
      out.recipients = std::move(entries);
      recipients = true;
    }
  }
  return out;
}

std::string RoutingValue(const QueueRecord& record, const char* key) {
  return Cut(core::VASPQueueValue(record.routing, key), kRoutingValueMax);
}

// The record beside a queued .MMS: the extension replaced by INI, the name
// found without regard to case (the gateway writes ".ini").
std::string QueueRecordPath(const std::string& mmsPath) {
  size_t slash = mmsPath.rfind('/');
  size_t dot = mmsPath.rfind('.');
  // A dot counts as the start of an extension only after the last slash: "/q/a.MMS" gives
  // "/q/a.INI", while "/q.d/a" gives "/q.d/a.INI".
  std::string path = (dot == std::string::npos || (slash != std::string::npos && dot < slash))
                         ? mmsPath + ".INI"
                         : mmsPath.substr(0, dot + 1) + "INI";
  if (osf::FileExists(path)) return path;
  size_t cut = path.rfind('/');
  std::string folder = cut == std::string::npos ? "./" : path.substr(0, cut + 1);
  std::string found = osf::FindFileNoCase(folder, path.substr(cut == std::string::npos ? 0 : cut + 1));
  // With no match the path is returned although no such file exists; ReadQueueRecord then yields
  // an empty record.
  return found.empty() ? path : found;
}

bool ReadWholePDU(osf::File& file, std::vector<uint8_t>& pdu, const char*& failure) {
  int64_t size = file.Size();
  if (size < 0) {
    failure = "message file access error";
    return false;
  }
  // Checked before the resize, so an oversized file never causes the allocation.
  if (static_cast<uint64_t>(size) > core::kMaxVASPQueueFileBytes) {
    failure = "memory allocation error";
    return false;
  }
  pdu.resize(static_cast<size_t>(size));
  size_t got = 0;
  // One read may return fewer bytes than asked for, so reading goes on until the buffer is full or
  // a read brings nothing.
  while (got < pdu.size()) {
    long n = file.Read(pdu.data() + got, pdu.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // A file that ended before its stated size is refused, so a truncated PDU is never sent.
  if (got != pdu.size()) {
    failure = "message file access error";
    return false;
  }
  return true;
}

// The field of the PDU's header that names a recipient: "TO:"/"CC:" entries.
RouteRecipientField HeaderFieldOf(const std::vector<std::string>& header, const std::string& address) {
  for (const std::string& h : header) {
    // The first matching entry decides, so an address listed under both To and Cc takes the field
    // that comes first. The whole address must match, apart from case. A "BCC:" entry matches
    // neither test and ends in the default below.
    if (h.size() > 3 && strncasecmp(h.c_str(), "TO:", 3) == 0 && strcasecmp(h.c_str() + 3, address.c_str()) == 0)
      return RouteRecipientField::To;
    if (h.size() > 3 && strncasecmp(h.c_str(), "CC:", 3) == 0 && strcasecmp(h.c_str() + 3, address.c_str()) == 0)
      return RouteRecipientField::Cc;
  }
  return RouteRecipientField::Bcc;
}

void WriteRouteLog(const RouteThreadState& thread, const RouteBatch& batch, const RouteRecipient& r,
                   const std::string& status) {
  std::string via = "VASP:" + thread.route;
  WriteMMSCLog("MMSOUT", via.c_str(), batch.sender.c_str(), r.address.c_str(), Cut(status, kLogStatusMax).c_str(),
               batch.queueName.c_str(), 0);
}

// Gives up the pending recipients of a message that failed too often or
// too long; they get a failure report (not for reports) and leave the
// record.
void GiveUpRecipients(RouteThreadState& thread, RouteBatch& batch, const std::vector<RouteRecipient>& pending,
                      const std::string& lastError) {
  for (const RouteRecipient& r : pending) {
    if (!IsRouteReportType(batch.messageType)) {
      MM4DeliveryReport report;
      report.addressee = batch.sender;
      report.recipient = r.address + "/TYPE=PLMN";
      report.messageId = batch.messageId;
      report.subject = batch.subject;
      report.status = "Rejected";
      report.statusText = "Message Delivery Failure";
      WriteMM4DeliveryReport(report);
    }
    // The key is only noted here and the record is rewritten once after the loop. Reports are
    // therefore written before the keys go: a stop in between can repeat a report but not lose
    // one.
    batch.finishedKeys.push_back(r.key);
    WriteRouteLog(thread, batch, r, "FAILED - " + lastError);
    MMSAccountingCallbackMMSOutFailed(batch.sender.c_str(), r.address.c_str(), batch.messageId.c_str(), 0,
                                      thread.route.c_str(), nullptr);
    AddRouteCounter(thread.route.c_str(), core::NAMED_FAILED, 1);
  }
  FlushRouteRecipientKeys(batch);
}

// After the batches of a file: what becomes of the recipients still pending.
void SettlePendingRecipients(RouteThreadState& thread, RouteSenderLoop& loop, RouteBatch& batch, osf::File& file,
                             const QueueRecord& record, const std::vector<RouteRecipient>& pending) {
  if (pending.empty()) return;
  // Age alone is enough to give up, even when no temporary failure was counted. The file must
  // still be open for this test.
  bool tooOld = IsVASPRetryMaxAgeExceeded(file);
  if (thread.failures.temporary != 0 || tooOld) {
    // RecordRetry has not yet counted this pass, hence the plus 1. With maxAttempts 20, a stored
    // count of 19 gives attempt 20 and the message waits; a stored 20 gives 21 and it is given up.
    uint32_t attempts = UnsignedValue(core::VASPQueueValue(record.routing, "RetryCount")) + 1;
    // This is the text stored by an earlier pass; the one from this pass is written later, by
    // RecordRetry.
    std::string lastError = core::VASPQueueValue(record.routing, "LastErrorInfo");
    if (lastError.empty()) lastError = kNoDeliveryText;
    if (attempts > loop.maxAttempts || tooOld) {
      GiveUpRecipients(thread, batch, pending, lastError);
    } else {
      for (const RouteRecipient& r : pending) WriteRouteLog(thread, batch, r, "Retry Pending - " + lastError);
    }
  } else if (thread.failures.connection != 0) {
    // A connection failure concerns the route rather than the message, so one line for the first
    // recipient is enough and no attempt is counted.
    WriteRouteLog(thread, batch, pending.front(),
                  "Retry Pending - " + (thread.errorText.empty() ? std::string(kNoDeliveryText) : thread.errorText));
  }
}

// Waits (1-second steps, shutdown ends it) until the route may connect again.
void RestAfterConnectionFailure(const RouteThreadState& thread) {
  // The count of consecutive failures goes into the time, which is fixed once before the wait.
  time_t until = GetVASPInitRetryTime(thread.failures.connection);
  while (!core::ShutdownFlag && WallClockSeconds() < until) TickSleepMs(1000);
}

void ResetModemEveryFifthFailure(const RouteThreadState& thread) {
  // Acts at 5, 10, 15 and so on; the caller has made sure that the count is not 0, which would
  // pass this test too.
  if (thread.failures.connection % 5 != 0) return;
  const char* modem = thread.settings.settings.UseModem;
  if (!modem[0] || !LoadGastrovDLL() || !Gastrov.ModemReset) return;
  core::WriteDebugLogF(kTag, "Before ModemReset - %s", modem);
  Gastrov.ModemReset(modem);
  core::WriteDebugLogF(kTag, "After ModemReset - %s", modem);
}

// The [Routing] retry keys after a pass with a temporary failure.
void RecordRetry(const RouteThreadState& thread, const RouteBatch& batch) {
  core::WriteDebugLogF(kTag, "Outbound route %s:  setting retry for %s", thread.route.c_str(), batch.queueName.c_str());
  const std::string& path = batch.iniPath;
  ini::WithWriteLock(path, [&] {
    // Read again under the write lock, because the copy from the start of the file may be out of
    // date. Reading and writing under one lock keeps two writers from storing the same count.
    QueueRecord record = ReadQueueRecord(path);
    uint32_t count = UnsignedValue(core::VASPQueueValue(record.routing, "RetryCount"));
    std::string now = core::FormatQueueTimestamp();
    // One rewrite: a reader never sees the count without its error text.
    std::vector<std::pair<std::string, std::string>> keys = {{"RetryCount", std::to_string(count + 1)},
                                                             {"LastRetryTime", now}};
    // Written once and then kept, so it goes on naming the first failed attempt through all later
    // retries.
    if (core::VASPQueueValue(record.routing, "FirstAttemptTime").empty()) keys.emplace_back("FirstAttemptTime", now);
    // Without a new text, an older LastErrorInfo stays in the record.
    if (!thread.errorText.empty()) keys.emplace_back("LastErrorInfo", thread.errorText);
    return ini::WriteStrings(path, "Routing", keys);
  });
}

// Step 11 of a file on which something was sent: the failure bookkeeping.
void AfterSentFile(RouteThreadState& thread, const RouteBatch& batch) {
  RouteFailureCounters& f = thread.failures;
  // Closing is all that happens in this case: no retry key, no error file and no rest. The failure
  // counts keep their values, so a failure on the new connection counts on from them.
  if ((f.connection != 0 || f.temporary != 0) && thread.reusedConnection) {
    // The kept connection may have been what failed: try once more on a
    // new one before anything counts against the message.
    CloseRouteConnection(thread, "closing keep-alive connection after error");
  } else if (f.connection != 0) {
    ResetModemEveryFifthFailure(thread);
    // The modem is handed back before the rest below, which would otherwise keep it from other
    // users for the whole wait. The connection is closed first, while the modem is still held.
    if (ThisThreadMM1ModemHold().modem) {
      CloseRouteConnection(thread);
      ReleaseMM1ModemHold("connect error");
    }
    WriteRouteErrorFile(thread.route.c_str(), thread.errorText.c_str());
    // Comes last because it blocks; the error file is already written while the route rests.
    RestAfterConnectionFailure(thread);
  } else if (f.temporary != 0) {
    // Up to ten temporary failures in a row leave the error text empty; from the eleventh on it is
    // shown, the same point at which ReportRouteState sees the route as failing.
    WriteRouteErrorFile(thread.route.c_str(), f.temporary >= 11 ? thread.errorText.c_str() : "");
    RecordRetry(thread, batch);
  } else {
    WriteRouteErrorFile(thread.route.c_str(), "");
  }
}

// After every file: one route error event while the route fails, one
// "resolved" event when it recovers.
void ReportRouteState(RouteThreadState& thread) {
  // Failing starts at 3 connection failures or 11 temporary ones. With connection counts 1, 2, 3,
  // 4 the event goes out at 3 and errorReported keeps 4 silent; a completed or rejected batch sets
  // the counts to 0 and the "resolved" event follows.
  bool failing = thread.failures.connection > 2 || thread.failures.temporary > 10;
  if (failing && !thread.errorReported) {
    ReportConnectionInitError(thread.route.c_str(), thread.errorText.c_str());
    thread.errorReported = true;
  } else if (!failing && thread.errorReported) {
    ReportConnectionErrorResolved(thread.route.c_str());
    thread.errorReported = false;
  }
}

bool CarriesReport(const RouteKindOps& kind, uint8_t type) {
  switch (kind.reports) {
    case RouteReports::All: return true;
    case RouteReports::None: return false;
    case RouteReports::DeliveryWhenEnabled:
      return type == kMMSDeliveryInd && CurrentMMSCSettings()->RouteEAIFDeliveryReport != 0;
  }
  return false;
}

// One batch through the route's send step. A kind without one (the SMS
// kind serves instead of sending) makes the route as invalid as no kind.
void SendBatch(RouteThreadState& thread, RouteBatch& batch) {
  const RouteKindOps* kind = thread.kind;
  // Ends as a connection failure rather than a rejection, so the recipients stay in the record and
  // RetryCount does not grow while the route's settings are invalid.
  if (!kind || !kind->send || !thread.settings.settings.valid) {
    std::string text = "Invalid MMSC route for VASP " + thread.route;
    core::WriteDebugLog(kTag, text.c_str());
    RouteConnectionFailure(thread, batch, text);
    return;
  }
  // Tested before the send step, which therefore never sees a report its kind does not carry.
  if (IsRouteReportType(batch.messageType) && !CarriesReport(*kind, batch.messageType)) {
    DropRouteReport(thread, batch, "MMSOUT-DeliveryReport");
    return;
  }
  kind->send(thread, batch);
}

void LeaveFinishedMessage(osf::File& file, const std::string& mmsPath, const std::string& iniPath) {
  // The record goes first, while the open message file still keeps other threads away. Should the
  // process stop before the last line, the leftover .MMS has no record, reads as having no
  // recipients and is removed by a later scan.
  osf::RemoveFile(iniPath);
  ini::Forget(iniPath);
  file.Close();
  osf::RemoveFile(mmsPath);
}

}  // namespace

RouteThreadArgument SplitRouteThreadArgument(std::string_view argument) {
  RouteThreadArgument out;
  // The reverse of RouteThreadArgumentText: "acme,2" gives route "acme" and index 2, while "acme"
  // alone keeps index 0.
  size_t comma = argument.find(',');
  out.route = std::string(argument.substr(0, comma));
  if (comma != std::string_view::npos)
    out.index = static_cast<uint32_t>(std::strtoul(std::string(argument.substr(comma + 1)).c_str(), nullptr, 10));
  return out;
}

std::string RouteThreadArgumentText(const std::string& route, uint32_t index) {
  return index == 0 ? route : route + "," + std::to_string(index);
}

uint32_t RouteThreadCount(int64_t threadCount) {
  // A missing, zero or negative ThreadCount still gives one thread, and the upper bound is
  // kMaxRouteThreads.
  if (threadCount <= 0) return 1;
  return static_cast<uint32_t>(std::min<int64_t>(threadCount, kMaxRouteThreads));
}

std::vector<std::string> StartMissingRouteThreads(const std::function<bool(const std::string&)>& start) {
  std::vector<std::string> started;
  std::string folder = VASPOutFolder();
  for (const std::string& name : osf::ListFolderNoCase(folder, "*", true)) {
    if (core::ShutdownFlag) break;
    if (!osf::IsAccountFolderName(name)) continue;
    std::string ini = VASPRouteFilePath(name);
    int64_t count = std::strtoll(ini::GetStringDefault(ini, "VASP", "ThreadCount", "0").c_str(), nullptr, 10);
    // Only free slots are offered, so repeated rounds start nothing twice, and a worker that has
    // ended is replaced in a later round.
    for (unsigned index : FreeVASPRouteSlots(name, RouteThreadCount(count))) {
      std::string argument = RouteThreadArgumentText(name, index);
      if (start(argument)) started.push_back(argument);
    }
  }
  return started;
}

uint32_t VASPQRetryMaxAttempts() {
  char value[32];
  MMSCIniGetProfileString("MMSC", "RetryMaxAttempts", "", value, sizeof value);
  uint32_t n = UnsignedValue(value);
  // The first value that is not 0 wins, in the order of these lookups. A 0 therefore cannot switch
  // retries off: it falls through to the next key and in the end to 20.
  if (n == 0) {
    MMSCIniGetProfileString("MMSC", "VASPQRetryMaxAttempts", "", value, sizeof value);
    n = UnsignedValue(value);
  }
  if (n == 0) {
    SMSIniGetProfileString("KORVEL", "RetryMaxAttempts", "", value, sizeof value);
    n = UnsignedValue(value);
  }
  return n == 0 ? 20 : n;
}

bool RecipientBelongsToRoute(std::string_view value, const std::string& route, const std::string& routingSender,
                             std::string& address) {
  value = value.substr(0, kRecipientValueMax);
  size_t type = std::string_view::npos;
  // The view need not end in a null byte, so the bound keeps the six-byte comparison inside it.
  for (size_t i = 0; i + 6 <= value.size(); ++i)
    if (strncasecmp(value.data() + i, "/TYPE=", 6) == 0) {
      type = i;
      break;
    }
  // Set before any decision, so the caller gets the bare address even when the answer is false.
  address = std::string(value.substr(0, type));
  // 11 is the length of "/TYPE=" plus "VASP:". From "12345/TYPE=VASP:acme:beta" the address is
  // "12345" and the list "acme:beta", which matches route "beta" on the second turn.
  if (type != std::string_view::npos && value.size() >= type + 11 &&
      strncasecmp(value.data() + type + 6, "VASP:", 5) == 0) {
    std::string_view list = value.substr(type + 11);
    while (true) {
      size_t colon = list.find(':');
      std::string_view entry = list.substr(0, colon);
      // The lengths must be equal, so route "acme" does not match an entry "acme2".
      if (entry.size() == route.size() && strncasecmp(entry.data(), route.data(), entry.size()) == 0) return true;
      // Routes named in the value are final: when none matches, the routing rules below are not
      // asked.
      if (colon == std::string_view::npos) return false;
      list.remove_prefix(colon + 1);
    }
  }
  return CheckOutboundRouting(routingSender, address, route, false, true).has_value();
}

// The skip list belongs to the loop and lasts from scan to scan, so files without recipients for
// this route are remembered until the worker ends.
RouteSenderLoop::RouteSenderLoop() { skipQ = MakeVASPSkipQ(); }
RouteSenderLoop::~RouteSenderLoop() { core::SkipQFree(skipQ); }

void ProcessVASPQueueFile(RouteThreadState& thread, RouteSenderLoop& loop, const std::string& queueFolder,
                          const std::string& relativeName) {
  if (core::SkipQFind(loop.skipQ, relativeName.c_str())) return;
  thread.errorText.clear();
  thread.reusedConnection = false;

  RouteBatch batch;
  batch.mmsPath = queueFolder + relativeName;
  batch.queueName = relativeName;
  batch.iniPath = QueueRecordPath(batch.mmsPath);

  // Holding the file open is the lock on the message (and its record).
  osf::File file;
  // A failed open mostly means that another sender holds the message. It is left without a failure
  // being counted, and a later scan tries again.
  if (osf::OpenFile(batch.mmsPath, osf::kReadWrite | osf::kRegularOnly, osf::kShareRead, osf::kOpenExisting, false,
                    file) != 0)
    return;
  QueueRecord record = ReadQueueRecord(batch.iniPath);
  uint32_t retries = UnsignedValue(core::VASPQueueValue(record.routing, "RetryCount"));
  // A message that is not yet due is passed over before its PDU is read. It is not put on the skip
  // list, because it will become due.
  if (retries != 0) {
    SystemTime last;
    core::ParseQueueTimestamp(core::VASPQueueValue(record.routing, "LastRetryTime").c_str(), last);
    if (!IsVASPRetryDue(retries, last)) return;
  }

  bool sentSomething = false;
  const char* failure = record.unreadable ? "message file access error" : nullptr;
  // ReadWholePDU sets failure whenever it returns false, so the text logged below is never null.
  if (failure || !ReadWholePDU(file, batch.pdu, failure)) {
    core::WriteDebugLog(kTag, failure);
    // Raises the connection count, but sentSomething stays false, so there is neither a rest nor a
    // retry key for this file.
    RouteConnectionFailure(thread, batch, failure);
  } else {
    batch.messageId = RoutingValue(record, "MessageID");
    if (batch.messageId.empty()) {
      char id[300];
      // The fresh id is not written to the record here, so a later pass over the same file makes
      // another one.
      std::snprintf(id, sizeof id, "%08X.%08X@%s", core::GetRandomID(), core::GetRandomID(), GetMMSCHostName().c_str());
      batch.messageId = id;
    }
    batch.sender = RoutingValue(record, "SenderAddress");
    // A bare "12345" becomes "12345/TYPE=PLMN"; an address with "@" or with a type of its own
    // stays as it is, and so does an empty one.
    if (!batch.sender.empty() && batch.sender.find('@') == std::string::npos &&
        !core::FindStringNoCase(batch.sender.c_str(), "/TYPE="))
      batch.sender += "/TYPE=PLMN";
    batch.routeBySender = RoutingValue(record, "RouteBySender");
    batch.messageType = GetMMSMessageType(batch.pdu.data(), batch.pdu.size());

    const core::VASPQueueEntries& entries = record.recipients;
    // Finished messages leave the queue here, on a visit after their last key was deleted. The
    // send path cannot remove the file itself, since other routes may still have recipients in it.
    if (entries.empty()) {
      core::WriteDebugLogF(kTag, "%s has no recipients left: removed", relativeName.c_str());
      LeaveFinishedMessage(file, batch.mmsPath, batch.iniPath);
      ReportRouteState(thread);
      return;
    }
    batch.headerRecipients = CollectMMSHeaderRecipients(batch.pdu.data(), batch.pdu.data() + batch.pdu.size());
    // RouteBySender replaces the sender for the routing decision only; reports and log lines go on
    // using batch.sender.
    const std::string& routingSender = batch.routeBySender.empty() ? batch.sender : batch.routeBySender;
    std::vector<RouteRecipient> accepted;
    for (const auto& [key, value] : entries) {
      RouteRecipient r;
      if (!RecipientBelongsToRoute(value, thread.route, routingSender, r.address)) continue;
      r.key = key;
      r.field = HeaderFieldOf(batch.headerRecipients, r.address);
      accepted.push_back(std::move(r));
    }
    if (accepted.empty()) {
      // None of the recipients belongs to this route, so later scans need not open the file and
      // read the record again.
      core::SkipQAppend(loop.skipQ, relativeName.c_str());
      ReportRouteState(thread);
      return;
    }

    core::WriteDebugLogF(kTag, "recipArray count = %zu", accepted.size());
    // At least 1, or the loop below would never move on. With 250 accepted recipients and 100 per
    // request the batches are 0 to 99, 100 to 199 and 200 to 249.
    uint32_t perRequest = std::max<uint32_t>(1, thread.settings.settings.recipientsPerRequest);
    if (batch.messageType == kMMSDeliveryInd) perRequest = 1;
    // A long record is rewritten about kKeyFlushesPerFile times, not once a
    // request.
    batch.keyFlushCount = accepted.size() / kKeyFlushesPerFile;
    std::vector<RouteRecipient> pending;
    size_t start = 0;
    // At shutdown the recipients not yet tried are left out of pending as well, so nothing is
    // logged or settled for them and their keys stay.
    while (start < accepted.size() && !core::ShutdownFlag) {
      size_t end = std::min(accepted.size(), start + perRequest);
      batch.recipients.assign(accepted.begin() + static_cast<long>(start), accepted.begin() + static_cast<long>(end));
      batch.batchStart = start;
      batch.routeRecipientCount = accepted.size();
      // One RouteBatch serves all requests of the file, so what the previous send step left behind
      // must be cleared before the next one.
      batch.outcome = RouteOutcome::None;
      batch.requestBytes = 0;
      batch.logKind = nullptr;
      batch.recipientFieldFirst = false;
      WaitVASPSendLimit(thread.routeState);
      SendBatch(thread, batch);
      sentSomething = true;
      // Anything but a final outcome keeps the recipients pending, including None from a send step
      // that recorded nothing.
      if (batch.outcome != RouteOutcome::Completed && batch.outcome != RouteOutcome::Rejected &&
          batch.outcome != RouteOutcome::Dropped)
        pending.insert(pending.end(), batch.recipients.begin(), batch.recipients.end());
      start = end;
    }
    // Comes before the settling and before the file is closed: the finished keys must be gone
    // while the lock is held, or the next holder would send to those recipients again.
    FlushRouteRecipientKeys(batch);
    if (sentSomething) SettlePendingRecipients(thread, loop, batch, file, record, pending);
  }
  // Released before AfterSentFile, which may rest for a long time; other routes can work on the
  // message meanwhile. RecordRetry takes the record's own write lock instead.
  file.Close();
  if (sentSomething) AfterSentFile(thread, batch);
  ReportRouteState(thread);
}

bool RefreshRouteSender(RouteThreadState& thread) {
  if (RefreshVASPRouteSettings(thread.settings)) {
    core::WriteDebugLog(kTag, VASPRouteFilePath(thread.route).c_str());
    const VASPRouteSettings& s = thread.settings.settings;
    // The kind is looked up again whenever the settings change, so a route can switch protocol
    // without its thread being restarted.
    thread.kind = s.hasKind ? &RouteKindEntry(s.kind) : nullptr;
    // When ThreadCount goes from 4 to 2, the threads with index 2 and 3 end here and 0 and 1 go
    // on.
    if (thread.index >= RouteThreadCount(s.ThreadCount)) return false;
    // A route that became one that serves (SMS) is started again as such.
    if (thread.kind && thread.kind->serve) return false;
  }
  // Done on each call, also when the route's settings did not change.
  if (thread.routeState) LoadVASPOutTickDelay(*thread.routeState);
  return true;
}

void ScanVASPQueueForRoute(RouteThreadState& thread, RouteSenderLoop& loop) {
  core::SkipQClearMarks(loop.skipQ);
  // Counts for this scan only; RouteSenderPause reads it right afterwards.
  thread.batchesHandled = 0;
  std::string folder = osf::WithSlash(GetVASPQDirectory());
  core::QueueWalk walk;
  for (int more = core::FindFirstQueueFile(walk, folder.c_str(), 1, "*.MMS"); more && !core::ShutdownFlag;
       more = core::FindNextQueueFile(walk))
    ProcessVASPQueueFile(thread, loop, folder, walk.result);
  core::FindCloseQueueFile(walk);
  core::SkipQClean(loop.skipQ);
  core::SkipQSort(loop.skipQ);
  // The peer may have closed the kept connection during the scan; dropping it now lets the next
  // request start on a new one.
  if (thread.connection.open() && !core::IsSocketAlive(thread.connection.sock)) CloseRouteConnection(thread);
}

uint32_t RouteSenderPause(RouteThreadState& thread) {
  if (thread.batchesHandled != 0) {
    thread.idleSinceTick = 0;
    return kBusyPauseMs;
  }
  // An MM1 route's borrowed modem goes back to a user that waits for it.
  if (MM1ModemWanted()) {
    // Closed before the modem is given back, while the link it may run over still exists.
    CloseRouteConnection(thread);
    ReleaseMM1ModemHold("#3");
  }
  if (thread.connection.open()) {
    uint64_t now = TickCountMs();
    // A negative KeepAliveTimeout counts as 0, and the product is formed in 64 bits so that large
    // values do not overflow.
    uint64_t keep = static_cast<uint64_t>(std::max(0, thread.settings.settings.KeepAliveTimeout)) * 1000;
    // The first idle pass only starts the clock. With a timeout of 30 the connection is closed at
    // the first later pass that finds more than 30 seconds gone, so up to one pause late.
    if (thread.idleSinceTick == 0) {
      thread.idleSinceTick = now;
    } else if (thread.idleSinceTick + keep < now) {
      // Must come before the close, since the kind's farewell still needs the open connection.
      if (thread.kind && thread.kind->endIdleConnection) thread.kind->endIdleConnection(thread);
      CloseRouteConnection(thread);
      thread.idleSinceTick = 0;
    }
  }
  return kIdlePauseMs;
}

bool RunRouteSenderPass(RouteThreadState& thread, RouteSenderLoop& loop) {
  // Read anew in each pass, so a changed limit takes effect without a restart.
  loop.maxAttempts = VASPQRetryMaxAttempts();
  if (!RefreshRouteSender(thread)) return false;
  ScanVASPQueueForRoute(thread, loop);
  return true;
}

namespace {

uint16_t SMSRoutePort(const std::string& iniPath) {
  long port = std::strtol(ini::GetStringDefault(iniPath, "MMSSMS", kServerPortKey, "0").c_str(), nullptr, 10);
  // Values outside 1 to 65535 become 0, meaning no port: 70000 is not cut down to some other port
  // number.
  return port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
}

bool IsSMSProtocol(const std::string& iniPath) {
  return strcasecmp(ini::GetStringDefault(iniPath, "VASP", "Protocol", "").c_str(), "SMS") == 0;
}

// The SMS route: the retrieval server on the route's port while Protocol
// stays SMS and the port stays the same.
void RunSMSRoute(RouteThreadState& thread) {
  std::string iniPath = VASPRouteFilePath(thread.route);
  uint16_t port = SMSRoutePort(iniPath);
  if (port == 0) return;
  const RouteKindOps& kind = RouteKindEntry(RouteKind::SMS);
  int error = 0;
  int sock = core::OpenListeningSocket(GetListenIPAddress(), port, kTag, "Error opening socket", &error);
  if (sock < 0) return;
  core::WriteDebugLogF(kTag, "Web interface for MMS message retrieval started on port %u", static_cast<unsigned>(port));
  // Both values must be set before serve runs, because the server works on listenSocket for as
  // long as listenPort equals the port it was opened on.
  thread.listenPort = port;
  thread.listenSocket = sock;
  if (!kind.serve || !kind.serve(thread)) {
    if (kind.serve) core::WriteDebugLog(kTag, "Error starting thread");
    // The server did not start, so the socket is still this thread's to close. The -1 also tells
    // ThreadProcessVASPQ that no server uses the state.
    thread.listenSocket = -1;
    ::close(sock);
    return;
  }
  uint64_t lastCheck = TickCountMs();
  // Also ends when the server itself gives up its socket and sets -1.
  while (!core::ShutdownFlag && thread.listenSocket.load() >= 0) {
    TickSleepMs(1000);
    if (TickCountMs() - lastCheck < kSMSRouteCheckSeconds * 1000ull) continue;
    lastCheck = TickCountMs();
    // Drops the cached copy so that the checks below see the file as it is now.
    ini::Forget(iniPath);
    if (!IsSMSProtocol(iniPath) || SMSRoutePort(iniPath) != port) break;
  }
  // The server closes its socket once the port it serves moves.
  thread.listenPort = 0;
  // Waits at most 600 times 100 ms, about a minute, for the server to let the socket go.
  for (int waited = 0; thread.listenSocket.load() >= 0 && waited < 600; ++waited) SleepMs(100);
}

}  // namespace

void ThreadProcessVASPQ(const std::string& argument) {
  if (argument.empty()) return;
  core::WriteDebugLog(kTag, "Thread started");
  RouteThreadArgument arg = SplitRouteThreadArgument(argument);
  // The lock gives each slot of a route to one thread at a time. Without it the thread ends before
  // it has acquired anything that needs releasing.
  osf::File lock = OpenVASPRouteLock(arg.route, arg.index);
  if (!lock.IsOpen()) {
    core::WriteDebugLog(kTag, "Thread ended");
    return;
  }
  // Held on the heap because a retrieval server may go on using it after this function has
  // returned.
  auto thread = std::make_unique<RouteThreadState>();
  thread->route = arg.route;
  thread->index = arg.index;
  thread->settings.route = arg.route;
  thread->routeState = AcquireVASPRouteState(arg.route);
  {
    RouteSenderLoop loop;
    if (IsSMSProtocol(VASPRouteFilePath(arg.route))) {
      RunSMSRoute(*thread);
    } else {
      while (!core::ShutdownFlag) {
        // False means that this thread is surplus or that the route now serves; the starter fills
        // the slot again if it is still wanted.
        if (!RunRouteSenderPass(*thread, loop)) break;
        RouteSleep(RouteSenderPause(*thread));
      }
    }
  }
  CloseRouteConnection(*thread);
  // Runs on this same thread because the modem hold is kept per thread, and after the connection
  // has been closed.
  ReleaseMM1ModemHold(ThisThreadMM1ModemHold().modem ? "#4" : "");
  bool serverGone = thread->listenSocket.load() < 0;
  if (thread->routeState) ReleaseVASPRouteState(arg.route);
  // Given up only after the connection, the modem and the route state, so a successor in this slot
  // does not start while they are still in use.
  lock.Close();
  // A server that never let its socket go still reads the state: keep it.
  if (!serverGone) (void)thread.release();
  core::WriteDebugLog(kTag, "Thread ended");
}

void ThreadStartVASPQ() {
  core::WriteDebugLog(kStartTag, "Thread started");
  while (!core::ShutdownFlag) {
    StartMissingRouteThreads([](const std::string& argument) {
      // The argument is copied into the closure, because the new thread may run after the string
      // behind the reference is gone.
      bool ok = core::StartWorkerThread("ThreadProcessVASPQ", [argument] { ThreadProcessVASPQ(argument); });
      if (!ok) core::WriteDebugLogF(kStartTag, "Error starting thread for %s", argument.c_str());
      // A failed start is only logged; the slot stays free and is tried again in the next round.
      return ok;
    });
    RouteSleep(kStarterPauseMs);
  }
  core::WriteDebugLog(kStartTag, "Thread ended");
}

}  // namespace mmsc
