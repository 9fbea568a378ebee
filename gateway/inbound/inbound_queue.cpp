/*
 * Empties the inbound queue folder: worker threads scan it pass after pass and carry each file
 * through a chain of steps until one settles it. A Step value holds the outcome so far; while it
 * is kUndecided, local delivery, segment collection and the 2-way command get their turn in that
 * order. ProcessInboundFile then turns the outcome into a deletion, a kept copy or a retry note in
 * the file itself. The open file is a worker's claim on its message, and each thread owns one
 * TwoWayThreadState that lasts across its passes.
 */
#include "gateway/inbound/inbound_queue.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/connection_section.h"
#include "core/debug_log.h"
#include "core/process_frame.h"
#include "core/queue_file.h"
#include "core/queue_paths.h"
#include "core/queue_walk.h"
#include "core/retry.h"
#include "core/stat_counters.h"
#include "core/util/user_data_header.h"
#include "core/util/values.h"
#include "gateway/inbound/inbound_pass.h"
#include "gateway/inbound/inbound_routing.h"
#include "gateway/inbound/local_delivery.h"
#include "gateway/inbound/mms_push.h"
#include "gateway/inbound/receipt_thread.h"
#include "gateway/inbound/sar_recombine.h"
#include "gateway/settings/inbound_events.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kTag = "ThreadProcessInboundSMS";
constexpr const char* kRetryName = "2Way";
constexpr uint16_t kWAPPushPort = 2948;
constexpr size_t kUSASegmentLength = 153;
constexpr size_t kMaxUDHHex = 399;

// kRetry gives up at the attempt limit, kRetryNoLimit does not. The two kKeep values are interim:
// the result of writing the copy turns them into kDone or kRetry.
enum class Step { kUndecided, kDone, kRetry, kRetryNoLimit, kKeepSMS, kKeepBAD };

bool KorvelTrue(const char* key) {
  char buf[32] = "";
  SMSIniGetProfileString("KORVEL", key, "", buf, sizeof buf);
  return IsTrueValue(buf) != 0;
}

// Local accounts (step 12). kUndecided when none takes the message.
Step LocalDelivery(SMSMessageRecord& r) {
  std::string account = LookupInboundSMSRouting(r.PhoneNumber, r.ServiceType, r.RouteToLocalUser);
  // The message is in SMS-IN already: "~SMSIN" would only write it again.
  if (account.empty() || strcasecmp(account.c_str(), kSMSInDestination) == 0) return Step::kUndecided;
  if (!RouteMessageToLocalUser(r, account.c_str())) return Step::kRetry;
  if (GetDuplicateUserMessagesFor2Way()) {
    // ProcessInboundFile skips local delivery for a record with this flag, so the copy put back
    // into SMS-IN goes on to the later steps instead of reaching the account again.
    r.DuplicateMessageFor2Way = 1;
    if (RouteMessageToLocalUser(r, kSMSInDestination)) AddStatCounter(STAT_SMSINQSIZE, 1);
  }
  return Step::kDone;
}

// Steps 13 and 14: segments. kUndecided when the message goes on to the
// 2-way step.
Step Segments(osf::File& file, SMSMessageRecord& r, bool usaFix, bool wapPush) {
  bool marked = false;
  unsigned usaNumber = 0;
  std::string senderPart = SARSenderPart(r.Sender);
  // A plain text counts as a segment when its Data is exactly 153 bytes or its sender part gives a
  // number above 1, so a 40-byte text numbered 2 is taken as well. The RecombineFlag test keeps a
  // joined message from being collected a second time.
  if (usaFix && !r.Binary && !r.RecombineFlag) {
    usaNumber = USASegmentNumber(senderPart);
    marked = strlen(r.Data) == kUSASegmentLength || usaNumber > 1;
  }
  if (!marked && !r.UDH[0]) return Step::kUndecided;
  size_t udhLength = strlen(r.UDH);
  // The UDH is hex text, so an odd length cannot be whole bytes. With the limit of 399, the
  // longest that passes is 398 digits, or 199 bytes. A malformed one is not parsed and the header
  // keeps its default values.
  bool malformed = r.UDH[0] && (udhLength % 2 != 0 || udhLength > kMaxUDHHex);
  UserDataHeader h = malformed ? UserDataHeader{} : ParseUserDataHeader(r.UDH);
  uint32_t reference = h.reference;
  unsigned count = h.count, number = h.number;
  // A part number above the count, such as 3 of 2, could not belong to a complete set, so the
  // message is not stored as a segment.
  bool concatenated = h.concatenated && count >= number;
  if (marked) {
    reference = kUSASegmentReference;
    count = kUSASegmentCount;
    // A 153-byte text without a number of its own is taken as the first segment.
    number = usaNumber ? usaNumber : 1;
    concatenated = true;
  }
  if (concatenated) {
    WriteDebugLogF(kTag, "SAR Segment Reference = %X, Count = %u, Current = %u", reference, count, number);
    if (!WriteSegmentFile(file, senderPart, reference, count, number)) return Step::kRetry;
    return malformed ? Step::kUndecided : Step::kDone;
  }
  // Segments have returned by now, so a single part of a split push is not handed to
  // ProcessMMSPush on its own.
  if (wapPush) {
    switch (ProcessMMSPush(r)) {
      case MMSPushOutcome::kDone: return Step::kDone;
      case MMSPushOutcome::kRetry: return Step::kRetry;
      case MMSPushOutcome::kUnusable: return Step::kUndecided;  // on to the 2-way step
    }
  }
  WriteDebugLogF(kTag, "UDH Dest Port = %u", h.destinationPort);
  return Step::kUndecided;
}

Step TwoWay(const SMSMessageRecord& r, const std::string& fileName, const std::string& date,
            const std::string& time, TwoWayThreadState& state) {
  switch (RunTwoWayStep(r, fileName, date, time, state)) {
    case TwoWayOutcome::kDone: return Step::kDone;
    case TwoWayOutcome::kNoCommand: return Step::kKeepSMS;
    case TwoWayOutcome::kRetry:
    case TwoWayOutcome::kHttpError: return Step::kRetry;
    case TwoWayOutcome::kRetryNoLimit: return Step::kRetryNoLimit;
  }
  // Reached only for a value the switch does not name; a retry leaves the message in the queue.
  return Step::kRetry;
}

// One file; true when it was done (deleted).
bool ProcessInboundFile(const std::string& path, const char* relative, TwoWayThreadState& state) {
  bool usaFix = KorvelTrue("USASegmentFix");
  osf::File file;
  if (!OpenInboundFile(path, file)) return false;
  auto r = std::make_unique<SMSMessageRecord>();
  LoadSMSMessage(file, *r);
  // Returns false although the file is deleted, so a pass that met only such files does not count
  // as work done and the thread still waits afterwards.
  if (!r->PhoneNumber[0] && !r->Sender[0]) {
    WriteDebugLogF(kTag, "Processing complete (empty) %s...", relative);
    DeleteInboundFile(file, path);
    SubtractStatCounter(STAT_SMSINQSIZE, 1);
    return false;
  }
  // A count of 0 means no failed attempt is recorded, so a new file is not held back.
  if (r->RetryCount > 0 && !IsRetryDue(static_cast<uint32_t>(r->RetryCount), r->LastRetryTime, kRetryName))
    return false;
  WriteDebugLogF(kTag, "Processing %s...", relative);
  std::string date, time;
  InboundFileDateTime(file, date, time);
  // Must happen before the steps below, since local delivery and the 2-way command both work from
  // this record.
  if (r->dcs == 0x11 || r->dcs == 0xF1) r->dcs = 0;
  UserDataHeader h = ParseUserDataHeader(r->UDH);
  bool receiveMMS = IsTrueValue(GetConnectionSetting(r->ModemName, "ReceiveMMS", "No").c_str()) != 0;
  bool wapPush = h.destinationPort == kWAPPushPort && receiveMMS;

  Step step = Step::kUndecided;
  // A WAP push bypasses the local accounts so that the MMS step gets it. A message without a
  // recipient still qualifies if it names an account itself.
  if (!wapPush && (r->PhoneNumber[0] || r->RouteToLocalUser[0]) && !r->DuplicateMessageFor2Way)
    step = LocalDelivery(*r);
  if (step == Step::kUndecided) step = Segments(file, *r, usaFix, wapPush);
  std::string fileName = path.substr(path.find_last_of('/') + 1);
  if (step == Step::kUndecided) step = TwoWay(*r, fileName, date, time, state);

  uint32_t count = static_cast<uint32_t>(r->RetryCount);
  if (step == Step::kRetry || step == Step::kRetryNoLimit) {
    // With a limit of 3, a stored count of 2 becomes 3 and the file waits for another attempt. At
    // 3, the test 3 >= 4 fails: kRetry turns into a .BAD copy, while kRetryNoLimit goes on with
    // the count still at 3.
    if (GetRetryMaxAttempts(kRetryName) >= count + 1)
      ++count;
    else if (step == Step::kRetry)
      step = Step::kKeepBAD;
  }
  if (step == Step::kKeepSMS || step == Step::kKeepBAD) {
    // This comes after the limit test, so a copy that fails is noted as a retry without raising
    // the count any further.
    step = KeepProcessedCopy(file, path, step == Step::kKeepSMS ? ".SMS" : ".BAD") ? Step::kDone : Step::kRetry;
  }
  if (step != Step::kDone) {
    WriteDebugLogF(kTag, "Processing incomplete %s...", relative);
    WriteInboundRetry(file, count);
    return false;
  }
  WriteDebugLogF(kTag, "Processing complete %s...", relative);
  // Emptying comes first so that, if the removal fails, a later pass finds an empty record to
  // delete instead of processing the message again.
  file.Truncate(0);
  DeleteInboundFile(file, path);
  SubtractStatCounter(STAT_SMSINQSIZE, 1);
  return true;
}

unsigned ThreadCountSetting() {
  char buf[32] = "";
  SMSIniGetProfileString("KORVEL", "2WaySMSThreadCount", "", buf, sizeof buf);
  // An unset value means 1. Text without a leading number reads as 0 and is raised to 1; 500 is
  // cut to 64.
  long n = buf[0] ? strtol(buf, nullptr, 10) : 1;
  return n < 1 ? 1 : n > 64 ? 64 : static_cast<unsigned>(n);
}

}  // namespace

unsigned ProcessInboundQueuePass(int kind, TwoWayThreadState& state) {
  if (!KorvelTrue("ReceiveSMS")) return 0;
  unsigned done = 0;
  std::string base = GetSMSInDirectory();
  QueueWalk walk;
  const char* mask = kind == kInboundReceipts ? "*.REC" : "*.IN";
  // Shutdown is checked between files, so a file already started is carried through to its
  // outcome.
  for (int more = FindFirstQueueFile(walk, base.c_str(), 1, mask); more && !ShutdownFlag;
       more = FindNextQueueFile(walk)) {
    std::string relative = walk.result;
    if (ProcessInboundFile(base + relative, relative.c_str(), state)) ++done;
  }
  FindCloseQueueFile(walk);
  // Joining runs after the walk, so segments stored during this pass can already be joined, and
  // only the master does it, so that two threads do not join the same set.
  if (kind == kInboundMaster) RecombineSARMessages();
  return done;
}

void ThreadProcessInboundSMS(int kind) {
  TwoWayThreadState state;
  while (!ShutdownFlag) {
    // Checked here as well as in the pass so that a disabled thread sleeps instead of scanning; it
    // notices within about a second when the setting is turned on.
    if (!KorvelTrue("ReceiveSMS")) {
      SleepWatchingShutdown(1000);
      continue;
    }
    if (DebugLogVerbose()) WriteDebugLog(kTag, "Begin scan loop");
    unsigned done = ProcessInboundQueuePass(kind, state);
    if (DebugLogVerbose()) WriteDebugLog(kTag, "End scan loop");
    // After a pass that finished a file the next scan starts at once, as more may have arrived
    // meanwhile. The 5-second limit also brings back files whose retry has become due, for which
    // no event need be set.
    if (!done && !ShutdownFlag) (kind == kInboundReceipts ? InboundReceiptEvent : InboundSMSEvent).Wait(5000);
    CloseTwoWayConnection(state, true);
  }
  CloseTwoWayConnection(state, false);
}

void StartInboundThreads() {
  unsigned n = ThreadCountSetting();
  StartWorkerThread("ThreadProcessInboundSMS", [] { ThreadProcessInboundSMS(kInboundMaster); });
  StartWorkerThread("ThreadProcessInboundSMS", [] { ThreadProcessInboundSMS(kInboundReceipts); });
  // Starts at 1 because the first pair is already running: n = 3 gives one master, two extra and
  // three receipt workers.
  for (unsigned i = 1; i < n; ++i) {
    StartWorkerThread("ThreadProcessInboundSMS", [] { ThreadProcessInboundSMS(kInboundExtra); });
    StartWorkerThread("ThreadProcessInboundSMS", [] { ThreadProcessInboundSMS(kInboundReceipts); });
  }
  char buf[32] = "";
  SMSIniGetProfileString("KORVEL", "EnableReceiptProcessing", "Yes", buf, sizeof buf);
  if (IsTrueValue(buf)) {
    StartWorkerThread("ThreadProcessInboundReceipts", ThreadProcessInboundReceipts);
    // The receipt processing threads do not grow with n beyond this second one.
    if (n >= 2) StartWorkerThread("ThreadProcessInboundReceipts", ThreadProcessInboundReceipts);
  }
}

}  // namespace gw
