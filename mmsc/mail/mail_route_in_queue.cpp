// mail_route_in_queue: the senders of a routed mail, the MM4
// acknowledgement, the mailbox and remote copies and the MMSCIN loop (see
// mail_route_in.h).
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "core/alert_mail.h"
#include "core/debug_log.h"
#include "core/mail_queue_file.h"
#include "core/message_id.h"
#include "core/process_frame.h"
#include "core/queue_paths.h"
#include "core/util/datetime_util.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "mmsc/core/mail_queue_files.h"
#include "mmsc/core/mmsc_id_index.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/page_helpers.h"
#include "mmsc/core/vasp_config.h"
#include "mmsc/mail/mail_login.h"
#include "mmsc/mail/mail_parts.h"
#include "mmsc/mail/mail_route_in.h"
#include "mmsc/mail/mail_to_mms.h"
#include "mmsc/mail/smtp_session.h"
#include "mmsc/routing/address_forms.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/dravon/dravon.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

// Works the MMSCIN queue in passes: RouteInboundMailPass lists the folder and gives each mail that
// is not waiting to RouteInboundMail. That function scans the header, settles the senders,
// converts the mail, writes the acknowledgement and the copies, and removes the file last.
// Conversion comes before all other output, because a mail it wants kept is run again from the
// beginning. The waits of kept mails live in a map in memory under one lock, so after a restart
// every mail is tried at once.
constexpr const char* kTag = "ThreadRouteSMTPIn";
constexpr time_t kKeepForSeconds = 24 * 60 * 60;
constexpr unsigned kLongestWaitMinutes = 15;

std::string MMSCText(const char* key, const char* def, size_t size) {
  std::string value(size + 1, '\0');
  MMSCIniGetProfileString("MMSC", key, def, value.data(), static_cast<int>(value.size()));
  // Returning through c_str() ends the text at the terminator and drops the unused rest of the
  // buffer.
  return value.c_str();
}

std::string Clean(std::string_view text) { return core::WithoutControlChars(text); }

// Given to the header scan as its isMMSCUser rule; only whether a record exists matters, not what
// it holds.
bool IsMMSCUserAddress(std::string_view address) {
  std::string number(address);
  MMSCUserRecord rec{};
  return !number.empty() && MMSCFindUserRecord(number.c_str(), &rec) != 0;
}

// The first entry of a comma list.
std::string FirstEntry(const char* list, size_t size) {
  // The field is an array of fixed size, so the length is bounded in case no terminator stands in
  // it.
  std::string text(list, strnlen(list, size));
  return text.substr(0, text.find(','));
}

}  // namespace

// Has to follow the header steps, since it may replace the From they set. The gateway user's
// forced sender is applied after the provider's default and therefore wins if both are present.
void ApplyMailInSenders(MailInRecord& r, bool allowAlphaRecip) {
  if (!r.serviceProvider.empty()) {
    VASPUserRecord rec{};
    // Skips "VASP:", so "VASP:shop" gives "shop". The scan fills serviceProvider only with values
    // that begin this way, so five characters are there.
    std::string account = r.serviceProvider.substr(5);
    if (VASPFindUserRecord(account.c_str(), &rec) && rec.defaultSender[0]) {
      std::string def(rec.defaultSender, strnlen(rec.defaultSender, sizeof rec.defaultSender));
      // True for a sender such as "INFO", neither an e-mail address nor a phone number, when such
      // senders are not allowed. Without forceSender only these are replaced.
      bool alpha = r.from.find('@') == std::string::npos && !IsPhoneNumber(r.from) && !allowAlphaRecip;
      if (rec.forceSender || alpha) r.from = def;
    }
  }
  if (!r.authUser.empty()) {
    SMSAccountRecord rec{};
    if (FindGatewayUser(r.authUser, rec) && rec.forcedSender[0]) {
      r.senderOverride = r.from = FirstEntry(rec.forcedSender, sizeof rec.forcedSender);
    }
    std::memset(&rec, 0, sizeof rec);
  }
}

// For a report the Sender line comes first; otherwise the originator system does, then Sender,
// then the envelope address. An empty result means there is nobody to answer, and
// WriteAcknowledgement then writes nothing.
std::string MM4AckAddressee(const MailInRecord& r) {
  std::string to = r.originatorSystem;
  if (r.report != MailReportKind::None && !r.sender.empty()) to = r.sender;
  if (to.empty()) to = r.sender.empty() ? r.envelopeFrom : r.sender;
  return to;
}

// Values from the mail and the configuration pass through Clean before they enter a line, because
// a line break inside one would otherwise start a header of its own.
std::string BuildMM4Acknowledgement(const MailInRecord& r, const MM4AckTarget& target, MailToMMSOutcome outcome,
                                    const std::string& localId, bool forceQuotedIds) {
  std::string out;
  const std::string host = GetMMSCHostName();
  const std::string domain = GetMMSCDomainName();
  if (!target.server.empty()) {
    out += std::string(kRouteInfoHeader) + " " + Clean(host) + "," + Clean(target.server) + "\r\n";
    if (!target.route.empty()) out += std::string(kAckRouteHeader) + " " + Clean(target.route) + "\r\n";
  }
  out += "X-Mms-3GPP-MMS-Version: " + Clean(target.version) + "\r\n";
  const std::string& type = r.messageType;
  if (core::StartsWithNoCase(type.c_str(), "MM4_") && type.size() > 4 &&
      strcasecmp(type.c_str() + type.size() - 4, ".REQ") == 0) {
    // Turns the request into its response by changing the last letter: "MM4_forward.REQ" loses the
    // Q and gains an S. The rest keeps the peer's spelling.
    out += "X-Mms-Message-Type: " + Clean(type.substr(0, type.size() - 1)) + "S\r\n";
  } else {
    out += "X-Mms-Message-Type: MM4_forward.RES\r\n";
  }
  out += "Date: " + core::FormatRFC822Date() + "\r\n";
  const std::string to = MM4AckAddressee(r);
  // An addressee without '@' cannot be reached by mail, so the system user at the own domain is
  // named instead.
  out += to.find('@') != std::string::npos ? "To: " + Clean(to) + "\r\n" : "To: system-user@" + Clean(domain) + "\r\n";
  std::string origin = target.originatorSystem;
  if (origin.empty()) origin = MMSCText("SystemUser1", "system-user", 100) + "@" + domain;
  out += "Sender: " + Clean(origin) + "\r\nFrom: " + Clean(origin) + "\r\n";
  // A request without an id is answered with the id the message got here.
  const std::string messageId = r.messageId.empty() ? localId : r.messageId;
  // The raw id is repeated unchanged, with or without quotes, so that the peer finds its own
  // spelling. With forceQuotedIds the stripped id is put in quotes instead.
  if (!forceQuotedIds && !r.rawMessageId.empty())
    out += "X-Mms-Message-ID: " + Clean(r.rawMessageId) + "\r\n";
  else if (!messageId.empty())
    out += "X-Mms-Message-ID: \"" + Clean(messageId) + "\"\r\n";
  if (!forceQuotedIds && !r.rawTransactionId.empty())
    out += "X-Mms-Transaction-ID: " + Clean(r.rawTransactionId) + "\r\n";
  else if (!r.transactionId.empty())
    out += "X-Mms-Transaction-ID: \"" + Clean(r.transactionId) + "\"\r\n";
  // The last branch stands for Error; RouteInboundMail returns on Keep before it acknowledges
  // anything.
  if (outcome == MailToMMSOutcome::Delivered) {
    out += "X-Mms-Request-Status-Code: Ok\r\n";
  } else if (outcome == MailToMMSOutcome::CircularRouting) {
    out +=
        "X-Mms-Request-Status-Code: Error-unspecified\r\n"
        "X-Mms-Status-Text: Recipient is not local, circular routing\r\n";
  } else {
    out +=
        "X-Mms-Request-Status-Code: Error-unspecified\r\n"
        "X-Mms-Status-Text: Unknown error occurred processing message\r\n";
  }
  char id[16];
  std::snprintf(id, sizeof id, "%08X", core::GetSecureRandomID());
  // The empty line ends the header, and the acknowledgement has no body.
  out += "Subject: MM4 Acknowledgement\r\nMessage-ID: <" + std::string(id) + "@" + Clean(host) + ">\r\n\r\n";
  return out;
}

std::string DisplayNameComment(std::string_view name) {
  std::string out;
  for (char c : core::WithoutControlChars(name)) {
    // The name is placed inside a bracketed comment, which a bare ')' would end early: "Ann
    // (Home)" becomes "Ann \(Home\)".
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string MailboxCopy(std::string_view mail, size_t headerEnd, const std::string& user, bool lookupNames) {
  std::string out;
  out.reserve(mail.size() + 64);
  size_t at = 0;
  while (at < headerEnd && at < mail.size()) {
    MailLine line = MailLineAt(mail, at);
    // Stops with the position still on the blank line. The copy writes an empty line of its own
    // and skips the stored one further down.
    if (IsBlankMailLine(line.text)) break;
    // Includes the line end, so lines that are not rewritten are copied byte for byte.
    std::string_view raw = mail.substr(at, line.next - at);
    at = line.next;
    if (lookupNames && HeaderIs(line.text, "From:")) {
      std::string value(line.text.substr(5));
      std::string address = ExtractEMailAddress(value);
      std::string name = ExtractEMailDisplayName(value);
      size_t atSign = address.find('@');
      std::string local = address.substr(0, atSign);
      // A lookup is made only if the mail brings no real name: none at all, the address itself or
      // its local part. A name chosen by the sender is left standing.
      if (!address.empty() && (name.empty() || core::EqualNoCase(name, address) || core::EqualNoCase(name, local))) {
        if (auto found = FindEMailDisplayName(user, address)) {
          out += "From: " + Clean(address) + " (" + DisplayNameComment(*found) + ")\r\n";
          continue;
        }
      }
    }
    out.append(raw);
    // Completes a last header line without a line end, so that the empty line after it stays a
    // line of its own.
    if (out.back() != '\n') out += "\r\n";
  }
  out += "\r\n";
  // The rest of the mail as stored (after the header's empty line).
  if (at < mail.size()) {
    MailLine blank = MailLineAt(mail, at);
    if (IsBlankMailLine(blank.text)) at = blank.next;
    out.append(mail.substr(at));
  }
  return out;
}

std::string RemoteCopy(std::string_view mail, size_t headerEnd, const std::vector<std::string>& remotes) {
  (void)headerEnd;
  std::string out;
  // One queued mail serves all remote addresses, with a recipient line for each. They are added
  // outside the call to DropXMMSCHeaders, which filters only the mail and so leaves them in.
  for (const std::string& r : remotes) out += std::string(kSMTPRcptToHeader) + " " + Clean(r) + "\r\n";
  out += DropXMMSCHeaders(mail);
  return out;
}

}  // namespace mmsc

namespace mmsc {

namespace {

// Where the acknowledgement goes: the provider's MM4AckRoute, or the
// source address when MM4AckToSourceIP says so.
MM4AckTarget AckTarget(const MailInRecord& r, const MMSCSettings& settings) {
  MM4AckTarget t;
  if (!r.serviceProvider.empty()) {
    std::string config = VASPAccountConfigFile(r.serviceProvider.substr(5));
    // Each step needs the one before it: without an account file there is no route, and without a
    // route no folder. The target then keeps its defaults, including the version.
    std::string route = config.empty() ? "" : ini::GetStringDefault(config, "VASP", "MM4AckRoute", "").substr(0, 49);
    std::string folder = route.empty() ? "" : VASPAccountFolder("VASPOUT", route);
    if (!folder.empty()) {
      std::string file = folder + "VASP.INI";
      t.route = route;
      t.server = ini::GetStringDefault(file, "VASP", "Server", "").substr(0, 249);
      std::string version = ini::GetStringDefault(file, "VASP", "MM7Version", "").substr(0, 249);
      if (!version.empty()) t.version = version;
      t.originatorSystem = ini::GetStringDefault(file, "VASP", "MMSOriginatorSystem", "").substr(0, 249);
    }
  }
  // A route counts only together with its server. Clearing it keeps the route's name out of an
  // acknowledgement that goes to the source address instead.
  if (t.server.empty()) t.route.clear();
  if (t.server.empty() && settings.MM4AckToSourceIP && !r.sourceAddress.empty()) t.server = r.sourceAddress;
  return t;
}

void WriteAcknowledgement(const MailInRecord& r, MailToMMSOutcome outcome, const std::string& localId) {
  if (!r.ackRequested || MM4AckAddressee(r).empty()) return;
  auto settings = CurrentMMSCSettings();
  MM4AckTarget target = AckTarget(r, *settings);
  std::string text = BuildMM4Acknowledgement(r, target, outcome, localId, settings->ForceMM4QuotedMessageID != 0);
  // Without a server the text joins the ordinary outgoing mail; with one it goes to the
  // acknowledgement folder, led by the route lines that BuildMM4Acknowledgement wrote.
  const char* folder = target.server.empty() ? kMMSCOutFolder : kMMSCAckFolder;
  core::MailQueueWrite w = core::WriteMailQueueFile(GetMailQueueDirectory(folder), "", SMTPDotStuff(text));
  if (!w.ok()) core::WriteDebugLogF(kTag, "MM4 acknowledgement not queued: %s", w.path.c_str());
}

void CopyToMailboxes(const MailInRecord& r, std::string_view mail, bool lookupNames) {
  for (const std::string& user : r.localUsers) {
    // The user name becomes part of a folder path, so a name that does not qualify as an account
    // folder is skipped.
    if (!osf::IsAccountFolderName(user)) continue;
    core::MailQueueWrite w = core::WriteMailQueueFile(core::GetUserMMSInboxDirectory(user.c_str()), "",
                                                      MailboxCopy(mail, r.headerEnd, user, lookupNames));
    // A failed copy is only logged. It does not keep the mail, as a second run would repeat the
    // copies that worked.
    if (!w.ok()) core::WriteDebugLogF(kTag, "No mailbox copy for %s", user.c_str());
  }
  if (r.remoteAddresses.empty()) return;
  core::MailQueueWrite w = core::WriteMailQueueFile(GetMailQueueDirectory(kMMSCOutFolder), "",
                                                    RemoteCopy(mail, r.headerEnd, r.remoteAddresses));
  if (!w.ok()) core::WriteDebugLogF(kTag, "No remote copy queued: %s", w.path.c_str());
}

// "/in/AB12.RFC" gives "AB12". Without a slash the search result plus one wraps to 0, so the whole
// name is used.
std::string StemOf(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  return name.substr(0, name.rfind('.'));
}

bool MoveToErrorFolder(const std::string& path, const char* why) {
  const std::string folder = GetMailQueueDirectory(kMMSCInFolder) + "ERROR/";
  osf::MakeDirs(folder);
  const std::string name = path.substr(path.rfind('/') + 1);
  // The event is reported only once the file has really moved.
  if (!osf::MoveFile(path, folder + name)) return false;
  std::string text = "Mail " + name + " moved to MMSCIN/ERROR: " + why;
  core::WriteDebugLog(kTag, text.c_str());
  core::ReportServiceEvent(kEventWarning, text.c_str());
  return true;
}

struct MailInWait {
  unsigned tries = 0;
  time_t next = 0;
};

std::mutex& WaitsLock() {
  // Created on first use and never deleted, so the thread can still use it while static objects
  // are destroyed at exit.
  static auto* lock = new std::mutex;
  return *lock;
}
std::map<std::string, MailInWait>& Waits() {
  static auto* waits = new std::map<std::string, MailInWait>;
  return *waits;
}

}  // namespace

MailInResult RouteInboundMail(const std::string& path) {
  // Without its work folder no mail is worked: every one waits, copies
  // included, so a mail is never half handled.
  const std::string decode = GetMailDecodeDirectory();
  if (!osf::IsDirectory(decode) && !osf::MakeDirs(decode)) {
    core::WriteDebugLogF(kTag, "Cannot create %s", decode.c_str());
    return MailInResult::Kept;
  }
  osf::File file;
  // A file that cannot be opened for writing, perhaps because it is still being written, is Busy:
  // it gets no wait and is tried again on the next pass.
  if (osf::OpenFile(path, osf::kReadWrite, osf::kShareRead, osf::kOpenExisting, false, file) != 0)
    return MailInResult::Busy;
  std::string mail;
  if (!file.ReadAll(mail)) return MailInResult::Busy;
  core::WriteDebugLogF(kTag, "Processing %s", path.c_str());
  auto settings = CurrentMMSCSettings();
  MailInScanRules rules{GetMMSCDomainName(), IsSystemUserName, IsMMSCUserAddress,
                        !settings->DisableEmailFullNameLookup};
  MailInRecord r = ScanMailInHeader(mail, rules);
  for (const auto& [address, name] : r.names) AddEMailDisplayName(r.authUser, address, name);
  FinishMailInRecord(r, GetMMSCHostName());
  ApplyMailInSenders(r, settings->AllowAlphaRecip != 0);

  const std::string name = StemOf(path);
  // Taken after the header steps, because a response may have emptied the list or gained the
  // stored sender.
  const bool hadMMS = !r.mmsRecipients.empty();
  MailToMMSResult converted;
  // The outcome for a mail with only mailbox or remote recipients, which needs no conversion and
  // goes straight to the copies.
  converted.outcome = MailToMMSOutcome::Delivered;
  if (hadMMS || !r.smsRecipients.empty()) converted = ConvertMailToMMS(mail, r, name);
  // Must stay before the acknowledgement and the copies. A kept mail is run again in full, and
  // anything sent before this point would go out once per try.
  if (converted.outcome == MailToMMSOutcome::Keep) return MailInResult::Kept;
  const bool notComposed = hadMMS && !converted.composed;
  // A mail with only SMS recipients is not acknowledged. One that could not be composed is, with
  // the error outcome.
  if (hadMMS && (converted.composed || notComposed)) WriteAcknowledgement(r, converted.outcome, converted.localId);
  CopyToMailboxes(r, mail, !settings->DisableEmailFullNameLookup);
  // The handle is released before the file is moved or removed by its path.
  file.Close();
  if (notComposed) {
    MoveToErrorFolder(path, "no MMS could be composed");
    return MailInResult::Failed;
  }
  osf::RemoveFile(path);
  return MailInResult::Done;
}

void RouteInboundMailPass(time_t now) {
  const std::string folder = GetMailQueueDirectory(kMMSCInFolder);
  std::vector<std::string> files = ListMailQueueFiles(folder);
  // Held for the whole pass, conversions included, so the map cannot change while the iterators
  // below point into it.
  std::lock_guard<std::mutex> lock(WaitsLock());
  // Collects the waits that are still valid and replaces the map at the end, so entries of mails
  // that are gone vanish without a search.
  std::map<std::string, MailInWait> seen;
  for (const std::string& found : files) {
    if (core::ShutdownFlag) break;
    const std::string path = found.find('/') == std::string::npos ? folder + found : found;
    auto wait = Waits().find(path);
    // A waiting mail is not opened, but its entry has to be carried over or it would be tried
    // again on the next pass.
    if (wait != Waits().end() && wait->second.next > now) {
      seen.insert(*wait);
      continue;
    }
    MailInResult result = RouteInboundMail(path);
    // Other results carry no wait over, so a mail that was Busy in between starts again with one
    // minute when it is next kept.
    if (result != MailInResult::Kept) continue;
    MailInWait w = wait == Waits().end() ? MailInWait{} : wait->second;
    int64_t written = osf::FileWriteTime(path);
    // A file time of zero or less says nothing about the age, so such a mail goes on waiting.
    if (written > 0 && now - written > kKeepForSeconds) {
      MoveToErrorFolder(path, "kept for more than a day");
      RemoveMailWorkFiles(StemOf(path));
      continue;
    }
    ++w.tries;
    // The wait grows by a minute with each try: the third gives 180 seconds, and from the
    // fifteenth on it stays at 900.
    w.next = now + 60 * static_cast<time_t>(std::min(w.tries, kLongestWaitMinutes));
    core::WriteDebugLogF(kTag, "%s kept; next try in %u minutes", path.c_str(), std::min(w.tries, kLongestWaitMinutes));
    seen[path] = w;
  }
  Waits().swap(seen);
}

void ResetMailInWaitsForTests() {
  std::lock_guard<std::mutex> lock(WaitsLock());
  Waits().clear();
}

void ThreadRouteSMTPIn() {
  core::WriteDebugLog(kTag, "Thread started");
  while (!core::ShutdownFlag) {
    // Each pass ends before the next begins, so this thread works one mail at a time and a slow
    // conversion delays those behind it.
    RouteInboundMailPass(WallClockSeconds());
    core::SleepWatchingShutdown(1000);
  }
  core::WriteDebugLog(kTag, "Thread exited");
}

}  // namespace mmsc
