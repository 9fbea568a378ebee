// The minute tasks that send: notifications again, messages to the SMS
// route, and the senders' non-delivery reports.
#include <sys/stat.h>
#include <time.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "core/debug_log.h"
#include "core/message_id.h"
#include "core/util/strutil.h"
#include "mmsc/accounting/mmsc_quota.h"
#include "mmsc/core/gateway_handoff.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/vasp_route_settings.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/minute_steps.h"
#include "mmsc/delivery/minute_tasks.h"
#include "mmsc/delivery/notify_queue.h"
#include "mmsc/store/retrieval_record.h"
#include "mmsc/store/store_id.h"
#include "mmsc/store/store_record.h"
#include "platform/quillet/ini.h"

namespace mmsc {

namespace {

constexpr const char* kRetryTag = "RetryMMSNotifications";
constexpr const char* kConvertTag = "ConvertUndeliveredMessagesToSMS";
constexpr const char* kReportTag = "SendNonDeliveryNotifications";
// RetryInterval stops at 2^40 minutes so that Due can multiply by 60 and add a time in seconds:
// about 6.6 * 10^13, far inside int64_t.
constexpr int64_t kMaxIntervalMinutes = int64_t{1} << 40;

// "yyyymmddhhmmss" as local time; the digits are read up to the first
// other character. 0 when not even a year is there.
int64_t LocalTimeOfStamp(const std::string& text) {
  static constexpr int kWidths[] = {4, 2, 2, 2, 2, 2};
  int fields[6] = {0, 0, 0, 0, 0, 0};
  size_t at = 0;
  bool stop = false;
  // A field cut short keeps the digits read so far and the later ones stay 0. "20240305" gives
  // midnight of 5 March 2024; "2024" alone gives month 0 and day 0, which mktime carries back to
  // 30 November 2023.
  for (int i = 0; i < 6 && !stop; ++i)
    for (int d = 0; d < kWidths[i]; ++d) {
      if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) {
        stop = true;
        break;
      }
      fields[i] = fields[i] * 10 + (text[at++] - '0');
    }
  if (fields[0] == 0) return 0;
  struct tm tm {};
  tm.tm_year = fields[0] - 1900;
  tm.tm_mon = fields[1] - 1;
  tm.tm_mday = fields[2];
  tm.tm_hour = fields[3];
  tm.tm_min = fields[4];
  tm.tm_sec = fields[5];
  // -1 lets mktime work out whether summer time applies, since the stamp is local time and does
  // not say.
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  return t == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(t);
}

// The wait before resend n (from 0), in minutes.
int64_t RetryInterval(const MinuteTaskSettings& s, int64_t n) {
  // The wait grows linearly: delay 15 and multiplier 2 give 30, 60 and 90 minutes for n = 0, 1, 2,
  // and a retryMax of 60 holds the third at 60. The product is taken in long double because two
  // settings near 2^30 and a large n would overflow int64_t, and it is capped before the cast,
  // which is undefined for a value out of range.
  long double v = static_cast<long double>(s.retryDelay) * s.retryMultiplier * (n + 1);
  if (s.retryMax > 0 && v > s.retryMax) v = static_cast<long double>(s.retryMax);
  return v > kMaxIntervalMinutes ? kMaxIntervalMinutes : static_cast<int64_t>(v);
}

// An odd length is refused as well, since two digits make one octet.
bool IsHexText(const std::string& text) {
  if (text.empty() || text.size() % 2) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

// The message id the sender knows: OriginalMessageID, else a fresh one.
std::string SenderMessageId(const MinuteRecord& r) {
  // Callers fetch the id once per record and pass it to every recipient, so a fresh one is at
  // least the same for all of them within a run.
  return r.originalMessageId.empty() ? Hex8(core::GetRandomID()) : r.originalMessageId;
}

// A whole number of minutes after from. The runs come a minute apart and
// the times are whole seconds, so a wait that had to be passed strictly
// would come a minute late each time (16, 31, 46 ... for 15, 30, 45).
bool Due(int64_t from, int64_t minutes, int64_t now) { return from != 0 && from + minutes * 60 <= now; }

// Queues one recipient's stored push again. Nothing is returned: the caller counts the round
// whether or not files were written.
void ResendNotification(const WalkedRecord& w, const std::string& key, const std::string& pushHex,
                        const MMSCSettings& ms) {
  std::string number = UnescapeINIKey(key);
  if (!IsHexText(pushHex)) {
    core::WriteDebugLogF(kRetryTag, "Notification of %s for %s is no hexadecimal text; not sent", w.path.c_str(),
                         core::WithoutControlChars(number).c_str());
    return;
  }
  // The record's sections share the escaped key, so lookups use key as it stands; only the number
  // sent to is unescaped.
  const std::string* id = w.record.notifyIds.Find(key);
  // Only the low octet is kept, so a stored "300" becomes 44; without an entry the reference is 0.
  uint8_t reference = id ? static_cast<uint8_t>(std::strtoul(id->c_str(), nullptr, 10) & 0xFF) : 0;
  const std::string* submitter = w.record.notifySubmitUsers.Find(key);
  std::string submitUser = submitter ? *submitter : std::string();
  GatewaySMS sms;
  // A submitter gets a queue of its own only when the setting is on and the name is a VASP
  // account; otherwise a null user is passed for the directory.
  bool ownQueue = ms.SeparateUserQueues && IsVASPAccountName(submitUser);
  sms.folder = GetOutboundQueueDirectory(ownQueue ? submitUser.c_str() : nullptr, 0);
  sms.submittedBy = submitUser;
  sms.number = number;
  // A BinaryDCS of 0 counts as not set and gives 0xF5.
  sms.dcs = static_cast<uint8_t>(ms.BinaryDCS ? ms.BinaryDCS : 0xF5);
  sms.maxOctets = ms.MaxSMSSegmentLengthBinary;
  sms.ref16 = ms.ConcatRef16Bit;
  sms.asIs = ms.SendLongMessagesAsIs;
  std::vector<std::string> files = WriteGatewaySMSFiles(sms, pushHex, reference);
  if (!files.empty())
    core::WriteDebugLogF(kRetryTag, "Notification sent again to %s for %s%s (%zu files)",
                         core::WithoutControlChars(number).c_str(), w.hourPath.c_str(), w.stem.c_str(), files.size());
}

// Delivers the message anew to each recipient not fetched and not yet
// converted; false when one was refused (it is tried again next minute).
bool ConvertRecipients(WalkedRecord& w, const MinuteTaskSettings& s) {
  MinuteRecord& r = w.record;
  std::string messageId = SenderMessageId(r);
  std::optional<std::string> pdu;
  // Kept apart from pdu so that a failed read is tried and logged once for the record, not again
  // for each recipient.
  bool pduRead = false;
  bool done = true;
  for (const auto& [key, status] : r.statuses.lines) {
    // Recipients listed by an earlier run are skipped here, which is what lets a record with one
    // refused recipient be run again without a second message to the others.
    if (HasFetched(status) || r.converted.Find(key)) continue;
    if (!pduRead) {
      pduRead = true;
      std::string name = MessageFileName(*w.listing, w.stem, "MMS");
      if (!name.empty()) pdu = ReadStoreFile(w.folder + name, kMaxStoredMessageBytes);
      if (!pdu) core::WriteDebugLogF(kConvertTag, "No stored message for %s; nothing converted", w.path.c_str());
    }
    if (!pdu) continue;
    std::string recipient = UnescapeINIKey(key);
    // Each recipient's conversion is a message of its own with its own id; messageId ties them
    // back to the original.
    MMSCMessageId id = NewMMSCMessageId();
    core::WriteDebugLogF(kConvertTag, "%s%s - %s", w.hourPath.c_str(), w.name.c_str(),
                         core::WithoutControlChars(recipient).c_str());
    std::vector<std::string> list = {recipient + "/TYPE=SMS::" + s.smsRoute};
    MMSDelivery d;
    d.recipients = &list;
    d.account = "localsystem-resend";
    d.sender = r.sender;
    d.messageNumber = id.number;
    d.localId = id.localId;
    d.referencedId = messageId;
    d.chargeRecipients = false;
    // The delivery gets pointers into pdu and list, so both must outlive the call.
    d.pdu = reinterpret_cast<const uint8_t*>(pdu->data());
    d.pduSize = pdu->size();
    if (!DeliverMMSMessage(d)) {
      core::WriteDebugLogF(kConvertTag, "Not converted: %s", core::WithoutControlChars(d.error).c_str());
      done = false;
      continue;
    }
    // Written right after each delivery, not after the loop, so a later refusal cannot lose it.
    // The copy in memory follows only a successful write.
    if (UpdateWalkedRecord(w, {{"UndeliveredConverted", {key, d.localId}}})) r.converted.Add(key, d.localId);
  }
  return done;
}

}  // namespace

// The check for the record and all its writes share one lock. Lines are written one at a time, so
// false can mean that earlier ones are already in the file.
bool UpdateWalkedRecord(const WalkedRecord& w, const RecordWrites& writes) {
  return ini::WithWriteLock(w.path, [&] {
    struct stat st;
    // lstat does not follow links, so a symbolic link in the record's place counts as gone.
    if (::lstat(w.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;  // gone: not made again
    for (const auto& [section, line] : writes)
      if (!ini::WriteString(w.path, section, line.first, line.second.c_str())) return false;
    return true;
  });
}

bool IsSMSProtocolRoute(const std::string& route) {
  // A route without a file path or without a Protocol value is not an SMS route.
  std::string path = VASPRouteFilePath(route);
  if (path.empty()) return false;
  return core::EqualNoCase(ini::GetStringDefault(path, "VASP", "Protocol", ""), "SMS");
}

void RetryRecordNotifications(WalkedRecord& w, const MinuteTaskSettings& s, const MinuteClock& clock) {
  MinuteRecord& r = w.record;
  // undeliveredScanned is shared with ConvertRecordToSMS: once either step sets it, neither acts
  // on the record again.
  if (r.undeliveredScanned || r.retryCount >= s.retryAttempts) return;
  int64_t from = r.lastRetry.empty() ? 0 : LocalTimeOfStamp(r.lastRetry);
  // The first wait runs from creation, later ones from the last resend. With delay 15 and
  // multiplier 1, a message created at 12:00 is due at 12:15, then 12:45 (30 later), then 13:30
  // (45 later).
  if (from == 0) from = w.times.created;
  if (!Due(from, RetryInterval(s, r.retryCount), clock.now)) return;
  std::shared_ptr<const MMSCSettings> ms = CurrentMMSCSettings();
  bool unfetched = false;
  for (const auto& [key, status] : r.statuses.lines) {
    if (HasFetched(status)) continue;
    // Set before the push is looked up, so a recipient without a stored notification still keeps
    // the record open and uses up attempts.
    unfetched = true;
    const std::string* push = r.notifyPdus.Find(key);
    if (push && !push->empty() && ms) ResendNotification(w, key, *push, *ms);
  }
  if (unfetched) {
    std::string count = std::to_string(r.retryCount + 1);
    // One round counts once, however many recipients it had. If the write fails the old count and
    // time stay, and the round is due again at the next run.
    if (UpdateWalkedRecord(w, {{"Retry", {"LastRetry", clock.stamp}}, {"Retry", {"RetryCount", count}}})) {
      r.lastRetry = clock.stamp;
      ++r.retryCount;
    }
  } else if (UpdateWalkedRecord(w, {{"UndeliveredScan", {"Scanned", "Yes"}}})) {
    // Reached when no recipient is left unfetched, which includes a record without recipients.
    r.undeliveredScanned = true;
  }
}

void ConvertRecordToSMS(WalkedRecord& w, const MinuteTaskSettings& s, const MinuteClock& clock) {
  MinuteRecord& r = w.record;
  if (r.undeliveredScanned || !Due(w.times.created, s.smsTimeout, clock.now)) return;
  // Stays true for a blocked sender, so the record is marked as scanned below and its
  // notifications are not resent either.
  bool done = true;
  if (!s.blockSenders.empty() && MatchAnyPattern(r.sender, s.blockSenders))
    core::WriteDebugLogF(kConvertTag, "Sender %s of %s is blocked; not converted",
                         core::WithoutControlChars(r.sender).c_str(), w.path.c_str());
  else
    done = ConvertRecipients(w, s);
  // Without the mark the next run comes back to this record and tries just the recipients not yet
  // listed as converted.
  if (done && UpdateWalkedRecord(w, {{"UndeliveredScan", {"Scanned", "Yes"}}})) r.undeliveredScanned = true;
}

void ReportRecordNonDelivery(WalkedRecord& w, const MinuteTaskSettings& s, const MinuteClock& clock) {
  MinuteRecord& r = w.record;
  // This step has a flag of its own, so a record closed by the resend or conversion step is still
  // reported.
  if (r.nonDeliveryScanned || !Due(w.times.created, s.nonDeliveryMinutes, clock.now)) return;
  bool done = true;
  // Without a sender there is nobody to report to; done stays true and the record is closed at
  // once.
  if (!r.sender.empty()) {
    std::string messageId = SenderMessageId(r);
    for (const auto& [key, status] : r.statuses.lines) {
      if (HasFetched(status) || r.reported.Find(key)) continue;
      MM4DeliveryReport report{r.sender,         UnescapeINIKey(key), messageId, r.subject,
                               r.senderApplicId, r.recipApplicId,     "Expired", "Message Expired without Delivery"};
      if (!WriteMM4DeliveryReport(report)) {
        core::WriteDebugLogF(kReportTag, "Report of %s for %s not queued", w.path.c_str(),
                             core::WithoutControlChars(report.recipient).c_str());
        done = false;
        continue;
      }
      // Noted per recipient as soon as its report is queued, so a failure for another one does not
      // repeat this report at the next run.
      if (UpdateWalkedRecord(w, {{"NonDeliveryReported", {key, "Yes"}}})) r.reported.Add(key, "Yes");
    }
  }
  if (done && UpdateWalkedRecord(w, {{"NonDeliveryNotification", {"Scanned", "Yes"}}})) r.nonDeliveryScanned = true;
}

}  // namespace mmsc
