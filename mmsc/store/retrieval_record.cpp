/*
 * Marks stored messages as fetched and, when the sender asked for it, queues a delivery report
 * mail back. RecordMMSRetrieval and RecordMMSSMSRetrieval follow one path: set the status under
 * the record's write lock, make the accounting call-out, then hand over to SendRetrievalReport,
 * which routes, pre-authorises, builds, queues and accounts the report. WriteMM4DeliveryReport
 * shares the builder and the queue step but does no routing or accounting. SendReplyTextToSender
 * composes its own mail from the same record. The delivery state lives in the INI records, so the
 * lock is what keeps two fetches from both reporting.
 */
#include "mmsc/store/retrieval_record.h"

#include <cstring>

#include "core/debug_log.h"
#include "core/mail_queue_file.h"
#include "core/queue_paths.h"
#include "core/util/datetime_util.h"
#include "core/util/strutil.h"
#include "mmsc/accounting/accounting_callouts.h"
#include "mmsc/accounting/mmsc_quota.h"
#include "mmsc/core/mmsc_counters.h"
#include "mmsc/core/mmsc_logs.h"
#include "mmsc/core/mmsc_paths.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/page_helpers.h"
#include "mmsc/routing/recipient_routing.h"
#include "mmsc/store/recipient_entry.h"
#include "mmsc/store/store_record.h"
#include "platform/base/osfile.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "platform/tobrin/bind.h"

namespace mmsc {
using core::WriteDebugLog;
using core::WriteDebugLogF;
namespace {

constexpr size_t kTextMax = 250;
constexpr size_t kApplicIdMax = 100;

bool EndsNoCase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && core::EqualNoCase(text.substr(text.size() - tail.size()), tail);
}

size_t FindNoCase(std::string_view text, std::string_view what) {
  if (what.size() > text.size()) return std::string_view::npos;
  for (size_t i = 0; i + what.size() <= text.size(); ++i)
    if (core::EqualNoCase(text.substr(i, what.size()), what)) return i;
  return std::string_view::npos;
}

// A value for a mail header line: no control character may end the line
// early and start a header of its own.
std::string HeaderValue(std::string_view value, size_t max = 1000) {
  std::string out = CleanRecordValue(value);
  // The cut comes after the cleaning, so max limits the bytes that really reach the header line.
  if (out.size() > max) out.resize(max);
  return out;
}

std::string Cut(std::string value, size_t max) {
  if (value.size() > max) value.resize(max);
  return value;
}

std::string ReadKey(const std::string& path, const char* section, const std::string& key, size_t max) {
  std::string value;
  // The result is not checked: callers treat a missing key like an empty value and test for empty
  // where it matters.
  ini::GetString(path, section, key, value);
  return Cut(std::move(value), max);
}

// The [Message] keys a retrieval needs, read in one go.
struct RetrievalMessageKeys {
  std::string sender;
  bool wantsReport = false;
  std::string originalId;
  std::string subject;
  std::string applicId;
  std::string replyApplicId;
};
RetrievalMessageKeys ReadMessageKeys(const std::string& record) {
  RetrievalMessageKeys m;
  m.sender = ReadKey(record, "Message", "Sender", kTextMax);
  m.wantsReport = ini::IsYesText(ReadKey(record, "Message", "DeliveryNotification", kTextMax).c_str());
  m.originalId = ReadKey(record, "Message", "OriginalMessageID", kTextMax);
  m.subject = ReadKey(record, "Message", "Subject", kTextMax);
  m.applicId = ReadKey(record, "Message", "SenderApplicID", kApplicIdMax);
  m.replyApplicId = ReadKey(record, "Message", "RecipApplicID", kApplicIdMax);
  return m;
}

std::string WithoutLeadingSlash(std::string_view path) {
  while (!path.empty() && (path.front() == '/' || path.front() == '\\')) path.remove_prefix(1);
  return std::string(path);
}

std::string MMSCValue(const char* key, size_t size) {
  // size counts characters without the terminator, hence the extra byte. Returning through c_str()
  // ends the string at the first NUL, so the unused rest of the buffer is not part of the value.
  std::string buf(size + 1, '\0');
  MMSCIniGetProfileString("MMSC", key, "", buf.data(), static_cast<int>(buf.size()));
  return buf.c_str();
}

// [MMSC] DomainName, else HostName, else "unknown".
std::string ReportDomain(size_t size) {
  std::string domain = MMSCValue("DomainName", size);
  if (domain.empty()) domain = MMSCValue("HostName", size);
  return domain.empty() ? "unknown" : domain;
}

std::string SystemSenderLine() {
  std::string user = MMSCValue("SystemUser1", 100);
  if (user.empty()) user = "system-user";
  return user + "@" + GetMMSCDomainName();
}

// An '@' anywhere is the whole test. It decides the extra recipient header, whether a domain is
// appended to the To line, and the queue folder, so these must keep using the same test.
bool IsEMail(std::string_view address) { return address.find('@') != std::string_view::npos; }

// The route after "/TYPE=VASP:" of a routed address, empty when none.
std::string VASPRouteOf(std::string_view address) {
  size_t at = FindNoCase(address, "/TYPE=VASP:");
  if (at == std::string_view::npos) return {};
  // 11 is the length of "/TYPE=VASP:". Of several routes only the first is kept:
  // "123/TYPE=VASP:a:b" gives "a". Without a further ':' find returns npos and substr keeps the
  // whole rest.
  std::string route(address.substr(at + 11));
  return route.substr(0, route.find(':'));
}

std::string ProgramDataFolder() {
  char dir[MAX_PATH];
  GetProgramDataDirectory(dir);
  return osf::WithSlash(dir);
}

void AppendToLine(std::string& text, std::string_view addressee, std::string_view domain) {
  // An e-mail address or a VASP address goes out as it stands. Anything else gets the domain
  // behind its suffix: "123/TYPE=PLMN" with domain "host" becomes "To: 123/TYPE=PLMN@host".
  if (IsEMail(addressee) || FindNoCase(addressee, "/TYPE=VASP:") != std::string_view::npos) {
    text += "To: " + HeaderValue(addressee) + "\r\n";
  } else {
    text += "To: " + HeaderValue(addressee) + "@" + HeaderValue(domain) + "\r\n";
  }
}

bool QueueMail(const std::string& folder, const std::string& text, std::string* path) {
  core::MailQueueWrite w = core::WriteMailQueueFile(folder, "", text);
  if (!w.ok()) {
    WriteDebugLogF("WriteMM4DeliveryReport", "Unable to write %s", w.path.c_str());
    return false;
  }
  // The path is handed out only on success; a caller with no use for it passes null.
  if (path) *path = w.path;
  return true;
}

void LogEMailReport(const std::string& folder, std::string_view addressee, std::string_view recipient,
                    std::string_view messageId, const std::string& path) {
  // Both tests are needed: ReportQueueFolder can send an '@' addressee to MMSCIN when a route is
  // known for the message, and such a report is not logged here.
  if (!IsEMail(addressee) || folder.find("MMSCOUT") == std::string::npos) return;
  std::string name = path.substr(path.rfind('/') + 1);
  int64_t size = osf::FileSize(path);
  WriteMMSCLog("MMSIN-DeliveryReport", "", std::string(recipient).c_str(), std::string(addressee).c_str(),
               std::string(messageId).c_str(), name.c_str(), size > 0 ? static_cast<uint64_t>(size) : 0);
}

// Steps after the mark: route the sender, pre-authorise, write the report,
// account it.
void SendRetrievalReport(std::string sender, std::string_view recipient, const std::string& subject,
                         const std::string& messageId, const std::string& applicId, const std::string& replyApplicId,
                         const char* requestText) {
  auto settings = CurrentMMSCSettings();
  if (!settings) return;
  std::string routed = MMSRoutingCallback(*settings, recipient, sender, "", "", 0);
  std::string recip(recipient);
  // The pre-authorisation sees the routed address and comes before anything is built or queued, so
  // a refusal leaves no mail behind. The closing call-out comes after QueueMail, so a report that
  // could not be written is not accounted.
  Verdict v = MMSAccountingPreAuth("MMSDeliveryReport", recip.c_str(), routed.c_str(), 1, 0, "", requestText);
  if (!v.allowed) {
    WriteDebugLogF("RecordMMSRetrieval", "Delivery report to %s refused: %s", routed.c_str(), v.reason.c_str());
    return;
  }
  MM4DeliveryReport r{routed, recip, messageId, subject, applicId, replyApplicId, "Retrieved", ""};
  std::string text =
      BuildMM4DeliveryReport(r, ReportVariant::kRetrieval, ReportDomain(100), SystemSenderLine(),
                             core::FormatRFC822Date(), core::FormatLongDate() + " @ " + core::FormatShortTime());
  std::string folder = ReportQueueFolder(routed, messageId), path;
  if (!QueueMail(folder, text, &path)) return;
  LogEMailReport(folder, routed, recip, messageId, path);
  // The builder and the folder choice need the routed address with its suffix, while the call-out
  // takes address and route apart: "123/TYPE=VASP:a:b" is accounted as "123" with route "a".
  std::string to = AddressWithoutSuffix(routed);
  MMSAccountingCallback("MMSDeliveryReport", recip.c_str(), to.c_str(), messageId.c_str(), 0,
                        VASPRouteOf(routed).c_str(), "", requestText, "MMSStatus=Retrieved");
}

}  // namespace

std::string ReportQueueFolder(std::string_view addressee, std::string_view messageId) {
  bool outbound = IsEMail(addressee);
  // The lookup is made only when it can change the answer: without an '@' the folder is MMSCIN
  // anyway, and without an id there is nothing to look up. If the library does not load or has no
  // such function, the '@' alone decides.
  if (outbound && !messageId.empty() && LoadTobrinDLL() && Tobrin.sqlMMSLocalIDGet) {
    char address[252] = {}, route[252] = {};
    std::string id(messageId.substr(0, 250));
    // A hit with an empty route does not count; only a non-empty route moves the mail to MMSCIN.
    if (Tobrin.sqlMMSLocalIDGet(id.c_str(), address, route) && route[0]) outbound = false;
  }
  return ProgramDataFolder() + (outbound ? "MMSCOUT/" : "MMSCIN/");
}

std::string BuildMM4DeliveryReport(const MM4DeliveryReport& r, ReportVariant variant, std::string_view domain,
                                   std::string_view senderLine, std::string_view date, std::string_view when) {
  // This one comparison picks the wording of both subject and body. Every status other than
  // "Retrieved" reads as not delivered: "Expired" gives "Not Delivered: " plus the subject.
  const bool delivered = core::EqualNoCase(r.status, "Retrieved");
  const bool general = variant == ReportVariant::kGeneral;
  std::string t = "X-Mms-3GPP-MMS-Version: 5.3.0\r\nX-Mms-Message-Type: MM4_delivery_report.REQ\r\n";
  // The To line may have a domain appended, so this header carries the addressee without one.
  if (!IsEMail(r.addressee)) t += "X-MMSC-RCPT-TO: " + HeaderValue(r.addressee) + "\r\n";
  AppendToLine(t, r.addressee, domain);
  if (!r.messageId.empty()) t += "X-Mms-Message-ID: \"" + HeaderValue(r.messageId) + "\"\r\n";
  if (general) {
    t += "X-Mms-Status: " + HeaderValue(r.status) + "\r\nX-Mms-MM-Status-Code: " + HeaderValue(r.status) + "\r\n";
    if (!r.statusText.empty()) t += "X-Mms-Status-Text: " + HeaderValue(r.statusText) + "\r\n";
  } else {
    t += "X-Mms-MM-Status-Code: retrieved\r\nX-Mms-Status: retrieved\r\n";
  }
  t += "X-MMSC-Auth-User: localsystem\r\n";
  // The two variants place the application id headers differently: the retrieval variant writes
  // them before Date and Sender, the general one after From. That is why the same two lines stand
  // here and again below.
  if (!general) {
    if (!r.applicId.empty()) t += "X-Mms-Applic-ID: " + HeaderValue(r.applicId) + "\r\n";
    if (!r.replyApplicId.empty()) t += "X-Mms-Reply-Applic-ID: " + HeaderValue(r.replyApplicId) + "\r\n";
    t += "Date: " + HeaderValue(date) + "\r\n";
  }
  t += "Sender: " + HeaderValue(senderLine) + "\r\n";
  t += "From: " + HeaderValue(r.recipient) + "\r\n";
  if (general) {
    if (!r.applicId.empty()) t += "X-Mms-Applic-ID: " + HeaderValue(r.applicId) + "\r\n";
    if (!r.replyApplicId.empty()) t += "X-Mms-Reply-Applic-ID: " + HeaderValue(r.replyApplicId) + "\r\n";
  }
  t += std::string("Subject: ") + (delivered ? "Delivered: " : "Not Delivered: ") + HeaderValue(r.subject) + "\r\n";
  // The empty line ends the headers. Any header added to the report must be appended above it, or
  // it becomes body text.
  t += "\r\n";
  t += "The MMS message that you sent to \"" + HeaderValue(r.recipient) + "\" with subject \"" +
       HeaderValue(r.subject) + "\" was ";
  if (delivered)
    t += "delivered to the recipient's mobile phone on " + std::string(when);
  else
    t += "not delivered.";
  return t;
}

bool WriteMM4DeliveryReport(const MM4DeliveryReport& report) {
  if (report.addressee.empty()) return false;
  std::string folder = ReportQueueFolder(report.addressee, report.messageId), path;
  // date is passed empty because the general variant does not use it.
  std::string text = BuildMM4DeliveryReport(report, ReportVariant::kGeneral, ReportDomain(150), SystemSenderLine(), "",
                                            core::FormatLongDate() + " @ " + core::FormatShortTime());
  if (!QueueMail(folder, text, &path)) return false;
  LogEMailReport(folder, report.addressee, report.recipient, report.messageId, path);
  return true;
}

// There are three ways out after the mark: already delivered returns the sender silently, unknown
// is accounted without a sender, and a fresh mark is counted, accounted and perhaps reported. Only
// the fresh mark may reach SendRetrievalReport.
std::string RecordMMSRetrieval(std::string_view path, std::string_view recipient, const char* requestText) {
  std::string name = WithoutLeadingSlash(path);
  std::string data = core::GetMMSCDataDirectory() + name;
  // The size is taken before the extension is cut off, since it belongs to the file that was
  // requested and not to its record.
  int64_t fileSize = osf::FileSize(data);
  uint64_t size = fileSize > 0 ? static_cast<uint64_t>(fileSize) : 0;
  // Each of the three endings is four characters long, which is what the resize relies on.
  // "20240131/14/0000ABCD.MMS" leads to the record "20240131/14/0000ABCD.INI" below the data
  // folder and to the message id "20240131/14/0000ABCD".
  if (EndsNoCase(data, ".mms") || EndsNoCase(data, ".wml") || EndsNoCase(data, ".htm")) data.resize(data.size() - 4);
  std::string messageId = Cut(name.substr(0, name.rfind('.') == std::string::npos ? name.size() : name.rfind('.')),
                              kTextMax);
  std::string recip(recipient);
  if (recip.empty()) {
    MMSAccountingCallback("MMSRetrieve", "", "", messageId.c_str(), size, "", "", requestText, "");
    return {};
  }
  const std::string record = data + ".INI";
  // SendReplyTextToSender looks the entry up through the same escaping; both must change together
  // or a recipient's entry is no longer found.
  const std::string key = EscapeINIKey(recip);
  enum class Mark { kUnknown, kAlready, kMarked } mark = Mark::kUnknown;
  RetrievalMessageKeys m;
  // One check-and-set under the record's lock: two fetches at once mark,
  // account and report once. The message's keys are taken from the text
  // read under the lock, before the write: the record is read once.
  if (osf::FileExists(record)) {
    ini::WithWriteLock(record, [&] {
      std::string status;
      // A recipient without an entry leaves the mark at kUnknown, and no entry is created for it.
      if (!ini::GetString(record, "Recipient Status", key, status)) return true;
      // The keys are read before the status is judged because the sender is returned for a
      // repeated fetch too.
      m = ReadMessageKeys(record);
      if (core::EqualNoCase(status, "Delivered") || core::EqualNoCase(status, "Delivrd")) {
        mark = Mark::kAlready;
        return true;
      }
      // If the write fails the fetch counts as unknown: no counter and no report, and as the
      // status was not recorded, a later fetch can still make the mark.
      mark = ini::WriteString(record, "Recipient Status", key, "Delivrd") ? Mark::kMarked : Mark::kUnknown;
      return true;
    });
  }
  if (mark == Mark::kAlready) return m.sender;
  if (mark == Mark::kUnknown) {
    MMSAccountingCallback("MMSRetrieve", "", recip.c_str(), messageId.c_str(), size, "", "", requestText, "");
    return {};
  }
  AddStatCounter(MMSRETRIEVED, 1);
  MMSAccountingCallback("MMSRetrieve", m.sender.c_str(), recip.c_str(), messageId.c_str(), size, "", "",
                        requestText, "");
  auto settings = CurrentMMSCSettings();
  // settings is tested for null before its switch is read, so the order of these conditions
  // matters. The sender is returned whether or not a report goes out.
  if (m.sender.empty() || !m.wantsReport || !settings || !settings->EnableDeliveryNotification) return m.sender;
  // The report names the record's OriginalMessageID, whereas the retrieval call-out above used the
  // store name. It may be empty, and the report then has no message id header.
  SendRetrievalReport(m.sender, recip, m.subject, m.originalId, m.applicId, m.replyApplicId, requestText);
  return m.sender;
}

namespace {

// A view name that stays inside its folder.
bool IsConfinedName(std::string_view name) {
  // Callers strip leading slashes first, then test here before the name is joined to a folder.
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  size_t start = 0;
  while (true) {
    size_t end = name.find_first_of("/\\", start);
    std::string_view part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Both slash kinds separate parts, and each part must be a real name: "01/ab" passes, while
    // "a/../b", "a//b" and "a/" fail, the last two on an empty part.
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace

bool WriteMMSSMSRecord(std::string_view view, std::string_view sender, std::string_view recipient,
                       std::string_view subject, std::string_view originalMessageId, bool deliveryNotification) {
  std::string name = WithoutLeadingSlash(view);
  if (!IsConfinedName(name)) return false;
  std::string text = "[Message]\r\n";
  // Values are cleaned so that a line break in one, say the subject, cannot start a further key in
  // the record. The keys are literals and go in as they are.
  auto line = [&text](const char* key, std::string_view value) {
    text += key;
    text += '=';
    text += CleanRecordValue(value);
    text += "\r\n";
  };
  // The suffix is dropped here, so a later report has no stored route to rely on;
  // SendRetrievalReport routes the sender afresh.
  line("Sender", AddressWithoutSuffix(sender));
  line("Recipient", AddressWithoutSuffix(recipient));
  // RecordMMSSMSRetrieval takes an empty Status for an unknown record, so some non-empty value
  // other than "Delivered" has to be written here.
  line("Status", "Pending");
  line("Subject", subject);
  line("DeliveryNotification", deliveryNotification ? "Yes" : "No");
  if (!originalMessageId.empty()) line("OriginalMessageID", originalMessageId);
  std::string path = GetMMSSMSDataDirectory() + name + ".INI";
  size_t slash = path.rfind('/');
  // The view name may hold folders of its own, so everything up to the last slash is made first.
  osf::MakeDirs(path.substr(0, slash));
  bool ok = osf::WriteFileAtomic(path, text);
  // The file was replaced without the ini functions that read it later, so they are told to forget
  // the path. This happens after the write, and also when it failed.
  ini::Forget(path);
  return ok;
}

MMSSMSParties RecordMMSSMSRetrieval(std::string_view view) {
  MMSSMSParties parties;
  std::string name = WithoutLeadingSlash(view);
  if (!IsConfinedName(name)) return parties;
  const std::string record = GetMMSSMSDataDirectory() + name + ".INI";
  // known means a status was found, marked that this call changed it. Known but not marked covers
  // both a repeated fetch and a failed write; either returns the parties with no call-out.
  bool marked = false, known = false;
  if (osf::FileExists(record)) {
    ini::WithWriteLock(record, [&] {
      std::string status;
      ini::GetString(record, "Message", "Status", status);
      if (status.empty()) return true;
      known = true;
      if (core::EqualNoCase(status, "Delivered")) return true;
      marked = ini::WriteString(record, "Message", "Status", "Delivered");
      return true;
    });
  }
  parties.sender = ReadKey(record, "Message", "Sender", kTextMax);
  parties.recipient = ReadKey(record, "Message", "Recipient", kTextMax);
  std::string messageId = Cut(name, kTextMax);
  if (!known) {
    MMSAccountingCallback("MMSRetrieve", "", parties.recipient.c_str(), messageId.c_str(), 0, "", "", "", "");
    return parties;
  }
  if (!marked) return parties;
  MMSAccountingCallback("MMSRetrieve", parties.sender.c_str(), parties.recipient.c_str(), messageId.c_str(), 0, "",
                        "", "", "");
  auto settings = CurrentMMSCSettings();
  bool wantsReport = ini::IsYesText(ReadKey(record, "Message", "DeliveryNotification", kTextMax).c_str());
  if (parties.sender.empty() || !wantsReport || !settings || !settings->EnableDeliveryNotification) return parties;
  // The application ids are passed empty, since this record has none; the builder then leaves
  // their headers out.
  SendRetrievalReport(parties.sender, parties.recipient, ReadKey(record, "Message", "Subject", kTextMax),
                      ReadKey(record, "Message", "OriginalMessageID", kTextMax), "", "", "");
  return parties;
}

bool SendReplyTextToSender(std::string_view path, std::string_view recipient, std::string_view text) {
  std::string name = WithoutLeadingSlash(path);
  if (!IsConfinedName(name) || recipient.empty()) return false;
  if (EndsNoCase(name, ".mms") || EndsNoCase(name, ".wml")) name.resize(name.size() - 4);
  const std::string record = core::GetMMSCDataDirectory() + name + ".INI";
  if (!osf::FileExists(record)) return false;
  std::string status;
  // Only the presence of the entry matters: it shows that the replying number was a recipient of
  // this message. The status value itself is not looked at.
  if (!ini::GetString(record, "Recipient Status", EscapeINIKey(recipient), status)) return false;
  std::string sender = ReadKey(record, "Message", "Sender", kTextMax);
  if (sender.empty()) return false;
  // The sender's account is its address without the routing suffix.
  if (!CheckMMSAccountQuota(AddressWithoutSuffix(sender).c_str(), 1, true).allowed) return false;
  std::string from = HeaderValue(recipient) + "/TYPE=PLMN";
  // The roles are turned round: the message's recipient is now the originator and its sender the
  // target.
  if (!MMSAccountingPreAuth("MMSEMail", from.c_str(), sender.c_str(), 1, text.size(), "", "").allowed) return false;
  std::string mail;
  if (!IsEMail(sender)) mail += "X-MMSC-RCPT-TO: " + HeaderValue(sender) + "\r\n";
  AppendToLine(mail, sender, ReportDomain(100));
  mail += "From: " + from + "\r\n";
  mail += "Subject: RE: " + HeaderValue(ReadKey(record, "Message", "Subject", kTextMax)) + "\r\n\r\n";
  // The text is appended unchanged. It stands behind the empty line, so line breaks in it stay in
  // the body and cannot add headers.
  mail += text;
  // Here the '@' alone picks the folder, without the message id lookup that ReportQueueFolder
  // makes.
  return QueueMail(ProgramDataFolder() + (IsEMail(sender) ? "MMSCOUT/" : "MMSCIN/"), mail, nullptr);
}

}  // namespace mmsc
