// smtp_out: see smtp_out.h.
#include "mmsc/mail/smtp_out.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "core/debug_log.h"
#include "core/mail_queue_file.h"
#include "core/process_frame.h"
#include "core/util/strutil.h"
#include "mmsc/core/mail_queue_files.h"
#include "mmsc/core/mmsc_counters.h"
#include "mmsc/mail/smtp_out_send.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/dravon/dravon.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

// Delivers the mails of a queue folder by SMTP, pass after pass, until shutdown. Each mail file
// has an INI record beside it with the recipients still to be served, the number of retries and
// the times of the first and last attempt. RouteSMTPOutFile creates the record on first sight,
// waits until a retry is due, then holds the mail while Serve tries each recipient. Those
// delivered or failed for good leave the record, the failed ones by way of QueueBounce, and the
// mail is deleted when none remain. The record must outlive the mail, since it alone tells who has
// been served.
constexpr const char* kTag = "ThreadRouteSMTPOut";
constexpr unsigned kPassPauseMs = 1000;
constexpr size_t kDomainMax = 99;

// ---- Times of the record: local time, yyyymmddhhmmss.

std::string StampNow() {
  SystemTime t{};
  GetLocalSystemTime(t);
  char text[32];
  std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

// mktime wants years since 1900 and months from 0, so March 2024 goes in as 124 and 2. With
// tm_isdst at -1 it works out itself whether daylight saving time applied.
time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

// Local midnight of 1 January 2000 (the time zone as it is now).
time_t Year2000() { return LocalTime(2000, 1, 1, 0, 0, 0); }

// A stamp that is not 14 digits counts as 1 January 2000.
time_t ParseStamp(const std::string& s, bool* valid = nullptr) {
  // Just the length and the digits are checked; mktime carries excess values over, so
  // "20241301000000" becomes 1 January 2025.
  bool ok = s.size() == 14 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (valid) *valid = ok;
  if (!ok) return Year2000();
  auto n = [&](size_t at, size_t len) { return std::atoi(s.substr(at, len).c_str()); };
  return LocalTime(n(0, 4), n(4, 2), n(6, 2), n(8, 2), n(10, 2), n(12, 2));
}

// ---- Bounces

std::string Setting(const char* key, size_t size) {
  std::vector<char> buf(size + 1, '\0');
  MMSCIniGetProfileString("MMSC", key, "", buf.data(), static_cast<int>(buf.size()));
  return buf.data();
}

// The result serves twice: as the domain in the bounce's From address, and in SenderPhone to tell
// the centre's own senders from outside ones.
std::string BounceDomain() {
  std::string d = Setting("DomainName", kDomainMax);
  if (d.empty()) d = Setting("HostName", kDomainMax);
  return d.empty() ? "unknown" : d;
}

// The MMSC user a sender at the centre's own domain is: an alias whose
// user exists (the user's number), or a user.
std::string SenderPhone(const std::string& from, const std::string& domain) {
  size_t at = from.rfind('@');
  if (at == std::string::npos || strcasecmp(from.c_str() + at + 1, domain.c_str()) != 0) return {};
  std::string local = from.substr(0, at);
  if (local.empty()) return {};
  MMSCUserRecord rec{};
  char number[256] = {0};
  // An alias takes precedence over a user of the same name. If the alias points to a user that
  // does not exist, the local part is still tried as a user itself.
  if (MMSCFindAlias(local.c_str(), number) && MMSCFindUserRecord(number, &rec)) return number;
  if (MMSCFindUserRecord(local.c_str(), &rec)) return local;
  return {};
}

// A sender who is an MMSC user gets the notice as a message in the incoming folder, addressed to
// the phone number; others get a mail in the outgoing folder. A failed bounce, or a mail without a
// sender, ends here, which keeps two failing addresses from bouncing to each other endlessly.
void QueueBounce(const OutboundMail& mail, const std::string& recipient) {
  const std::string from = core::WithoutControlChars(mail.envelope.mailFrom);
  if (mail.bounce || from.empty()) {
    core::WriteDebugLogF(kTag, "%s to %s failed for good; dropped without a bounce",
                         mail.bounce ? "A bounce" : "Mail without a sender", recipient.c_str());
    return;
  }
  const std::string domain = BounceDomain();
  const std::string subject = core::WithoutControlChars(mail.envelope.subject);
  const std::string r = core::WithoutControlChars(recipient);
  std::string text;
  const char* folder = kMMSCOutFolder;
  std::string phone = SenderPhone(from, domain);
  if (!phone.empty()) {
    folder = kMMSCInFolder;
    text = std::string(kRcptToHeader) + " " + phone + "\r\nTo: " + from +
           "\r\nFrom: MMS Delivery Notification <MMS.Delivery@" + domain + ">\r\nSubject: ERROR: " + subject +
           "\r\n\r\nAn ERROR occurred routing your message to an e-mail recipient.  The MMS message that you sent to \"" +
           r + "\" with subject \"" + subject + "\" was NOT delivered.\r\n";
  } else {
    text = std::string(kBounceHeader) + " Yes\r\nTo: " + from + "\r\nFrom: Mail Delivery <Mailer-Daemon@" + domain +
           ">\r\nSubject: ERROR: " + subject + "\r\n\r\nMessage could not be delivered to " + r + "\r\n";
  }
  core::MailQueueWrite w = core::WriteMailQueueFile(GetMailQueueDirectory(folder), "", SMTPDotStuff(text));
  if (w.ok())
    core::WriteDebugLogF(kTag, "Bounce for %s queued as %s", r.c_str(), w.path.c_str());
  else
    core::WriteDebugLogF(kTag, "The bounce for %s could not be queued (%s)", r.c_str(), w.path.c_str());
}

// ---- One file

bool Hold(const std::string& rfc, osf::File& f, std::string& text) {
  // The hold lasts as long as the caller keeps f open. False covers both a file held elsewhere and
  // one that is gone, so RouteSMTPOutFile checks for its existence afterwards.
  if (osf::OpenFile(rfc, osf::kReadWrite | osf::kRegularOnly, osf::kShareRead, osf::kOpenExisting, false, f) != 0)
    return false;
  text.clear();
  return f.ReadAll(text);
}

// The INI module's lock file beside a record.
std::string LockFileOf(const std::string& ini) { return ini + ".LCK"; }

// The record goes only once the mail is gone. Were it removed while the mail stayed, the next pass
// would build a new one from the envelope and send again to recipients already served. A mail that
// was missing beforehand counts as gone, which the clean-up in RouteSMTPOutPass relies on.
void RemoveBoth(const std::string& rfc, const std::string& ini) {
  if (osf::RemoveFile(rfc) || !osf::FileExists(rfc)) {
    osf::RemoveFile(ini);
    osf::RemoveFile(LockFileOf(ini));
  }
}

// The record made from the envelope; false when the file is held elsewhere
// or was deleted for having no recipient.
bool MakeRecord(const std::string& rfc, const std::string& ini) {
  osf::File f;
  std::string text;
  if (!Hold(rfc, f, text)) return false;
  MailCompanion rec;
  rec.recipients = ReadMMSCOutEnvelope(text).recipients;
  if (rec.recipients.empty()) {
    core::WriteDebugLogF(kTag, "%s names no recipient: deleted", rfc.c_str());
    f.Close();
    RemoveBoth(rfc, ini);
    return false;
  }
  return WriteMailCompanion(ini, rec);
}

// Sends to each recipient of the record; the record loses each one that
// is done with at once. This thread is the record's only writer, so rec
// stays what the file holds.
void Serve(const std::string& ini, MailCompanion& rec, const OutboundMail& mail, bool givenUp) {
  // A copy is walked because the loop erases from rec.recipients.
  std::vector<std::string> todo = rec.recipients;
  for (const std::string& r : todo) {
    // Recipients not yet reached stay in the record for a later run.
    if (core::ShutdownFlag) return;
    SMTPOutcome outcome = DeliverOutboundMail(mail, r);
    // A temporary failure leaves the recipient in the record; once the mail is given up, it falls
    // through and is bounced like a permanent one.
    if (outcome == SMTPOutcome::Temporary && !givenUp) continue;
    auto it = std::find(rec.recipients.begin(), rec.recipients.end(), r);
    if (it != rec.recipients.end()) rec.recipients.erase(it);
    // The last one leaves no record to write: the caller deletes the mail.
    if (!rec.recipients.empty() && !WriteMailCompanion(ini, rec))
      core::WriteDebugLogF(kTag, "Could not update %s", ini.c_str());
    if (outcome == SMTPOutcome::Delivered) {
      AddStatCounter(MMSOUT_SMTP, 1);
      core::WriteDebugLogF(kTag, "Delivered to %s", r.c_str());
    } else {
      QueueBounce(mail, r);
    }
  }
}

}  // namespace

const char* SMTPOutQueueName(int queue) { return queue == 1 ? kMMSCAckFolder : kMMSCOutFolder; }

// Waiting means that the retry is not due yet, Busy that the mail exists but could not be held or
// given a record, Retry that recipients remain after an attempt, and Done that nothing is left to
// send.
SMTPOutFileState RouteSMTPOutFile(const std::string& rfc) {
  const std::string ini = MailCompanionPath(rfc);
  bool exists = false;
  MailCompanion rec = ReadMailCompanion(ini, &exists);
  if (!exists) {
    if (!MakeRecord(rfc, ini)) return osf::FileExists(rfc) ? SMTPOutFileState::Busy : SMTPOutFileState::Done;
    rec = ReadMailCompanion(ini);
  }
  bool givenUp = false;
  const time_t now = WallClockSeconds();
  if (rec.retryCount > 0) {
    bool firstValid = false;
    time_t first = ParseStamp(rec.firstAttemptTime, &firstValid);
    time_t last = ParseStamp(rec.lastRetryTime);
    // Both limits must be passed, age and number of retries, and an unreadable first time prevents
    // giving up. Giving up does not skip the attempt: each remaining recipient is tried once more.
    givenUp = firstValid && first > Year2000() && now - first > kGiveUpMinutes * 60 && rec.retryCount > kGiveUpRetries;
    // The wait grows by a minute per retry up to kLongestWaitMinutes. If that limit is 3 or more,
    // a third retry count stamped 12:00:00 makes the mail due at 12:03:00.
    long wait = std::min<long>(rec.retryCount, kLongestWaitMinutes) * 60;
    if (now < last + wait) return SMTPOutFileState::Waiting;
  }
  osf::File f;
  std::string text;
  if (!Hold(rfc, f, text)) return osf::FileExists(rfc) ? SMTPOutFileState::Busy : SMTPOutFileState::Done;
  // Read again now that the mail is held, so that the recipients served are those the record names
  // at this moment.
  rec = ReadMailCompanion(ini);
  if (!rec.recipients.empty()) Serve(ini, rec, ReadOutboundMail(std::move(text)), givenUp);
  f.Close();
  if (rec.recipients.empty()) {
    RemoveBoth(rfc, ini);
    return SMTPOutFileState::Done;
  }
  std::string name = rfc.substr(rfc.rfind('/') + 1);
  core::WriteDebugLogF(kTag, "Outbound route SMTP:  setting retry for %s", name.c_str());
  rec.retryCount += 1;
  // Stamped after the sending, so the wait runs from the end of the attempt. The first attempt
  // time is set once and then kept, as the age for giving up is counted from it.
  rec.lastRetryTime = StampNow();
  if (rec.firstAttemptTime.empty()) rec.firstAttemptTime = rec.lastRetryTime;
  // This also saves the shortened recipient list again, which makes up for an update that failed
  // in Serve.
  WriteMailCompanion(ini, rec);
  return SMTPOutFileState::Retry;
}

void RouteSMTPOutPass(const std::string& folder) {
  for (const std::string& name : ListMailQueueFiles(folder)) {
    if (core::ShutdownFlag) return;
    RouteSMTPOutFile(folder + name);
  }
  for (const std::string& name : osf::ListFolderNoCase(folder, "*.INI")) {
    // Dropping four characters turns "AB12.INI" into "AB12"; a record without an "AB12.RFC" in any
    // case has lost its mail and is removed.
    std::string stem = name.substr(0, name.size() - 4);
    if (osf::FindFileNoCase(folder, stem + ".RFC").empty()) RemoveBoth(folder + stem + ".RFC", folder + name);
  }
  // Listed after the records are cleared, so locks whose record has just gone are caught too. Here
  // the four characters dropped are ".LCK", which leaves the record's name.
  for (const std::string& name : osf::ListFolderNoCase(folder, "*.INI.LCK")) {
    if (osf::FindFileNoCase(folder, name.substr(0, name.size() - 4)).empty()) osf::RemoveFile(folder + name);
  }
}

// The folder is looked up once, at the start. The pause follows each pass, so a long pass delays
// the next one instead of overlapping it.
void ThreadRouteSMTPOut(int queue) {
  const char* name = SMTPOutQueueName(queue);
  core::WriteDebugLogF(kTag, "Thread started %s", name);
  const std::string folder = GetMailQueueDirectory(name);
  while (!core::ShutdownFlag) {
    RouteSMTPOutPass(folder);
    core::SleepWatchingShutdown(kPassPauseMs);
  }
  core::WriteDebugLog(kTag, "Thread exited");
}

}  // namespace mmsc
