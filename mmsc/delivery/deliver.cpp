/*
 * Takes one MMS PDU with its sender, account and recipient list, decides how the recipients are
 * reached and passes the message on to SMS, phone, outbound route, mail or the local inbound
 * store. DeliverMMSMessage builds a DeliveryContext that the helpers share, reads the message
 * kind, and lets a report's origin or the account's settings name a route for the whole message.
 * Such a route leads to the inbound store or is written into the recipient entries, which are
 * edited in place in the caller's list. ClassifyEntry then sorts entries into index lists, and the
 * delivery calls that use them run only when no entry was refused.
 */
#include "mmsc/delivery/deliver.h"

#include <cstdio>
#include <sys/stat.h>

#include <cstring>

#include "core/debug_log.h"
#include "core/mail_queue_file.h"
#include "core/message_id.h"
#include "core/mmsc_paths.h"
#include "core/queue_create.h"
#include "core/queue_paths.h"
#include "core/receive_mms_callback.h"
#include "core/stat_counters.h"
#include "core/util/datetime_util.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "mmsc/core/mmsc_counters.h"
#include "mmsc/core/mmsc_logs.h"
#include "mmsc/core/mmsc_pdu_file.h"
#include "mmsc/core/page_helpers.h"
#include "mmsc/delivery/deliver_context.h"
#include "mmsc/routing/outbound_routing.h"
#include "mmsc/routing/recipient_routing.h"
#include "platform/base/osfile.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "platform/tobrin/bind.h"
#include "platform/wsp/wsp_numbers.h"

namespace mmsc {

namespace {

constexpr const char* kTag = "DeliverMMSMessage";
constexpr const char* kRefusalTag = "ThreadProcessConnection";
constexpr size_t kMaxHostName = 250;
constexpr size_t kMaxRoute = 1024;
constexpr const char* kAckRouteKey = "MM4AckRoute";

// The buffer has one byte more than size, so a value of exactly size characters still fits with
// its terminator.
std::string SectionValue(const char* section, const char* key, const char* def, size_t size) {
  std::vector<char> value(size + 1, '\0');
  MMSCIniGetProfileString(section, key, def, value.data(), static_cast<int>(value.size()));
  return value.data();
}

// [VASP] key of VASPIN/<account>/VASP.INI or VASPOUT/<route>/VASP.INI, read
// at the point of use; nothing for a name that is no folder name.
std::string VASPFileValue(const char* side, const std::string& name, const char* key, size_t size) {
  // The name becomes part of a path below, so it is checked before the path is built. An absent
  // key and an empty one look the same to the caller.
  if (!osf::IsAccountFolderName(name)) return {};
  std::string path = core::GetVASPConfigDirectory() + side + "/" + name + "/VASP.INI";
  return ini::GetStringDefault(path, "VASP", key, "").substr(0, size);
}

// The folder alone is not enough: a route counts as present only when its VASP.INI is there.
bool VASPRouteExists(const std::string& route) {
  return osf::IsAccountFolderName(route) &&
         osf::FileExists(core::GetVASPConfigDirectory() + "VASPOUT/" + route + "/VASP.INI");
}

// The form must hold exactly one %s. The text is cut to 1024 bytes so that it fits the buffer
// together with the fixed words. Each call overwrites d.error, so after several refusals the
// caller sees the last one while the log has them all.
void Refuse(DeliveryContext& c, const char* form, const std::string& text, const char* tag) {
  char message[1100];
  std::snprintf(message, sizeof message, form, core::WithoutControlChars(text).substr(0, 1024).c_str());
  c.d.error = message;
  core::WriteDebugLog(tag, message);
}

bool ReadMessageKind(DeliveryContext& c) {
  auto field = core::FindMMSHeaderField(c.d.pdu, c.d.pduSize, 0x8C, 2048);
  // The value is read from the second byte, so a field of a single byte is treated as missing.
  if (!field || field->size() < 2) {
    core::WriteDebugLog(kTag, "MMS Message Type header is missing");
    return false;
  }
  // In the MMS encapsulation 0x80 is a send request and 0x84 a retrieve confirmation, both
  // carrying a message; 0x86 is a delivery report and 0x87 a read report. Other types, such as
  // notifications, are not delivered from here.
  switch ((*field)[1]) {
    case 0x80:
    case 0x84: c.kind = MessageKind::kMessage; return true;
    case 0x86: c.kind = MessageKind::kDeliveryReport; return true;
    case 0x87: c.kind = MessageKind::kReadReport; return true;
    default:
      core::WriteDebugLog(kTag, "MMS Message Type header is invalid");
      return false;
  }
}

// Step 6: a report goes back the way its message came; a message is
// remembered for its later reports. Returns the route override.
std::string RouteReportsBack(DeliveryContext& c) {
  // An empty result means no override, and AccountRouting then decides. Besides returning a route,
  // this may rewrite the single recipient of a report, so it has to run before the entries are
  // classified.
  MMSDelivery& d = c.d;
  std::string route;
  if (c.kind == MessageKind::kMessage || d.referencedId.empty() || !Tobrin.sqlMMSLocalIDGet ||
      !core::IsTrueValue(SectionValue("MMSC", "AutoRouteReceipts", "Yes", 20).c_str()))
    return route;
  char origin[kSqlTextSize] = "", account[kSqlTextSize] = "";
  if (!Tobrin.sqlMMSLocalIDGet(d.referencedId.c_str(), origin, account)) return route;
  const char* id = d.referencedId.c_str();
  route = account;
  // The account can be empty: DeliverMMSMessage stores a null name for a message that did not come
  // from a VASP account.
  if (!route.empty()) {
    core::WriteDebugLogF(kTag, "Message ID %s receipt originally came from %s via %s", id, origin, route.c_str());
    // The inbound account and the outbound route may have different names. For account "alpha"
    // with MM4AckRoute=beta the report goes through "beta", and without that key through "alpha".
    std::string ack = VASPFileValue("VASPIN", route, kAckRouteKey, kMaxRoute);
    if (!ack.empty()) route = ack;
    core::WriteDebugLogF(kTag, "Message ID %s receipt should route via %s", id, route.c_str());
    // A name without an outbound VASP.INI is dropped, so the report falls back to the usual
    // routing.
    if (!VASPRouteExists(route)) route.clear();
  }
  std::vector<std::string>& list = *d.recipients;
  // Only a report with a single entry is redirected to the stored origin; a longer list stays as
  // it is. With a route the new entry names it directly, otherwise the routing callback picks the
  // way for the origin as a phone address.
  if (origin[0] && list.size() == 1) {
    RecipientEntry e = ParseRecipientEntry(list[0]);
    if (!core::EqualNoCase(e.address, origin)) {
      core::WriteDebugLogF(kTag, "Message ID %s, receipt should go to %s, not %s", id, origin, e.address.c_str());
      if (!route.empty())
        list[0] = std::string(origin) + "/TYPE=VASP:" + route;
      else
        list[0] = MMSRoutingCallback(*c.settings, d.account, std::string(origin) + "/TYPE=PLMN", d.sender, "",
                                     static_cast<uint32_t>(d.pduSize));
    }
  }
  return route;
}

// Step 7: the routing of every message of a service-provider account.
std::string AccountRouting(DeliveryContext& c, std::string route) {
  // A route found for a report wins; the account's MMSRouting is read only when there is none.
  if (route.empty() && c.vasp) route = VASPFileValue("VASPIN", c.vaspName, "MMSRouting", kMaxHostName);
  if (core::EqualNoCase(route, "~LOCALONLY")) {
    // The flag outlives the empty route returned here: ClassifyEntry uses it to refuse recipients
    // that would leave through an outbound route.
    c.localOnly = true;
    return {};
  }
  if (core::StartsWithNoCase(route.c_str(), "localuser:")) {
    std::string user = route.substr(10);
    SMSUserHandle handle = nullptr;
    SMSAccountRecord rec{};
    if (SMSOpenUserFile(&handle, 0x80000000u)) {
      // A user who is found and has the login enabled turns the route into "user@domain", whose
      // '@' makes OverrideRoutes send the message as mail.
      if (SMSFindUserRecord(handle, user.c_str(), &rec) && rec.smtpLoginEnabled) {
        std::string domain = GetMMSCDomainName();
        route = user + "@" + (domain.empty() ? GetMMSCHostName() : domain);
      }
      SMSCloseUserFile(handle);
    }
    // The prefix is still there only if the lookup did not succeed; the route is then cleared, so
    // the recipients keep their own routing.
    if (core::StartsWithNoCase(route.c_str(), "localuser:")) route.clear();
  }
  return route;
}

// Step 8: every entry gets the route's suffix (or the message goes as mail).
void OverrideRoutes(DeliveryContext& c, const std::string& route) {
  std::vector<std::string>& list = *c.d.recipients;
  if (route.find('@') != std::string::npos) {
    // The message becomes one mail. Three recipients turn into "TO: user@domain" and two empty
    // entries, which ClassifyEntry passes over.
    for (size_t i = 0; i < list.size(); ++i) list[i] = i == 0 ? "TO: " + route : "";
    return;
  }
  // The three fixed names choose a delivery type; any other text is taken as the name of an
  // outbound route.
  std::string suffix = core::EqualNoCase(route, "Direct")    ? "/TYPE=PLMN"
                       : core::EqualNoCase(route, "WAPPush") ? "/TYPE=WAPP"
                       : core::EqualNoCase(route, "SMSPush") ? "/TYPE=SMSP"
                                                             : "/TYPE=VASP:" + route;
  for (std::string& entry : list) {
    // An empty entry must stay empty: with a suffix added it would be a suffix without an address,
    // which ClassifyEntry refuses.
    if (entry.empty()) continue;
    RecipientEntry e = ParseRecipientEntry(entry);
    // With route "alpha", "TO: 12345/TYPE=PLMN" becomes "TO: 12345/TYPE=VASP:alpha"; the old
    // suffix is dropped.
    entry = e.prefix + e.address + suffix;
  }
}

// Step 8a, 5: an MM4 delivery report per recipient when the message asked.
void QueueMMSInDeliveryReports(DeliveryContext& c) {
  MMSDelivery& d = c.d;
  auto report = core::FindMMSHeaderField(d.pdu, d.pduSize, 0x86, 16);
  // Field 0x86 is the delivery report request and 0x80 its value for yes, so a message without the
  // field gets no reports.
  if (c.settings->SuppressMMSInDeliveryReport || !report || report->size() < 2 || (*report)[1] != 0x80) return;
  char data[4096] = "";
  GetProgramDataDirectory(data);
  std::string folder = std::string(data) + (c.vasp ? "MMSCIN/" : "MMSCOUT/");
  std::string domain = GetMMSCDomainName();
  if (domain.empty()) domain = GetMMSCHostName();
  if (domain.empty()) domain = "unknown";
  // Sender and address go into header lines of the text below, where a CR or LF inside them would
  // begin a line of its own.
  std::string sender = core::WithoutControlChars(d.sender);
  for (const std::string& entry : *d.recipients) {
    RecipientEntry e = ParseRecipientEntry(entry);
    if (e.DisplayOnly() || e.address.empty()) continue;
    std::string address = core::WithoutControlChars(e.address);
    std::string text = "X-Mms-3GPP-MMS-Version: 5.3.0\r\nX-Mms-Message-Type: MM4_delivery_report.REQ\r\n";
    if (c.vasp) {
      text += "X-MMSC-RCPT-TO: " + sender + "\r\n";
      // A sender that already carries a route suffix is written as it is; only a plain one gets
      // the domain appended.
      text += core::ToLowerText(sender).find("/type=vasp:") != std::string::npos
                  ? "To: " + sender + "\r\n"
                  : "To: " + sender + "@" + domain + "\r\n";
    } else {
      text += "To: " + sender + "\r\n";
    }
    if (!d.referencedId.empty()) text += "X-Mms-Message-ID: \"" + core::WithoutControlChars(d.referencedId) + "\"\r\n";
    text += "X-Mms-MM-Status-Code: retrieved\r\nX-Mms-Status: retrieved\r\nX-MMSC-Auth-User: localsystem\r\n";
    text += "Date: " + core::FormatRFC822Date() + "\r\n";
    text += "Sender: " + SectionValue("MMSC", "SystemUser1", "system-user", 100) + "@" + GetMMSCDomainName() + "\r\n";
    text += "From: " + address + "\r\nSubject: Message Delivered\r\n\r\n";
    text += "The MMS message that you sent to \"" + address + "\" was delivered to the recipient on " +
            core::FormatLongDate() + " @ " + core::FormatShortTime();
    core::MailQueueWrite w = core::WriteMailQueueFile(folder, "", text);
    // The log line is written only for a report that was queued, and only when the message did not
    // come from a VASP account.
    if (!w.ok() || c.vasp) continue;
    std::string name = w.path.substr(w.path.rfind('/') + 1);
    WriteMMSCLog("MMSIN-DeliveryReport", "", address.c_str(), sender.c_str(), d.referencedId.c_str(), name.c_str(),
                 text.size());
  }
}

// Step 8a: the message goes to the gateway's inbound MMS store.
bool DeliverToMMSIn(DeliveryContext& c) {
  MMSDelivery& d = c.d;
  std::string folder = core::GetMMSInDirectory();
  osf::MakeDirs(folder);
  MMSToFileRequest r;
  r.pdu = d.pdu;
  r.length = d.pduSize;
  r.vaspAccount = c.vasp ? c.vaspName : "";
  r.sender = d.sender.empty() ? d.account : d.sender;
  for (const std::string& e : *d.recipients)
    if (!e.empty()) r.recipients.push_back(e);
  // The name is claimed by its part folder, made new. The header and its
  // parts are written in a hidden folder and moved in, the header last, so
  // the gateway's threads never see half a message.
  std::string name;
  for (int attempt = 0; attempt < 100 && name.empty(); ++attempt) {
    char id[16];
    std::snprintf(id, sizeof id, "%08xa", core::GetRandomID());
    if (osf::FileExists(folder + id + ".hdr")) continue;
    // mkdir fails if the folder exists, so of two threads drawing the same ID only one gets the
    // name; the other tries again, up to 100 times. An ID of 0x1f gives the name "0000001fa".
    if (mkdir((folder + id).c_str(), 0770) == 0) name = id;
  }
  if (name.empty()) return true;
  core::DebugLogHexDump(kTag, d.pdu, d.pduSize);
  std::string work = folder + ".~" + name + "/";
  std::string finalPath = folder + name + ".hdr";
  osf::MakeDirs(work);
  r.outputPath = work + name + ".hdr";
  if (ParseMMSMessageToFile(r)) {
    // The target is the empty folder made by mkdir above, which rename may replace with a
    // directory; it has to stay empty until this point.
    if (osf::IsDirectory(work + name)) rename((work + name).c_str(), (folder + name).c_str());
    if (core::RenameNoReplace(r.outputPath, finalPath)) core::ExecReceiveMMSCallback(finalPath);
  }
  core::DeleteDirectoryTree(work);
  QueueMMSInDeliveryReports(c);
  size_t count = 0;
  for (const std::string& e : *d.recipients) count += !e.empty();
  core::AddStatCounter(c.vasp ? MMSIN_VASP : MMSIN_USER, static_cast<uint32_t>(count));
  if (c.vasp) core::AddNamedCounter(c.vaspName.c_str(), 1, 1);
  return true;
}

}  // namespace

// Gives a reference into the caller's list. The context keeps indexes, not copies, so an entry
// rewritten during classification is what the later steps see.
std::string& Entry(DeliveryContext& c, size_t i) { return (*c.d.recipients)[i]; }

namespace {

// Step 9 for one entry: false when it refuses the message.
bool ClassifyEntry(DeliveryContext& c, size_t i) {
  std::string& entry = Entry(c, i);
  core::WriteDebugLog(kTag, entry.c_str());
  RecipientEntry e = ParseRecipientEntry(entry);
  // Display-only entries pass without being counted or put in a list, so a message holding nothing
  // else ends as one without recipients.
  if (e.DisplayOnly()) return true;
  if (!e.hasSuffix && e.address.empty()) return true;  // an empty entry
  if (e.address.empty()) {
    // A routing suffix alone names nobody to store, notify or route for.
    Refuse(c, "Invalid Recipient: %s", entry, kTag);
    return false;
  }
  ++c.counted;
  // The replacement may bring another address and another type, so the entry is parsed again
  // before the switch; its prefix is kept.
  if (auto replaced = ApplyShortCode(e.AddressWithSuffix())) {
    entry = e.prefix + *replaced;
    e = ParseRecipientEntry(entry);
  }
  switch (RouteKindOf(e)) {
    case RecipientRouteKind::kPhone:
      core::WriteDebugLog(kTag, "Found Phone Recip");
      c.phones.push_back(i);
      return true;
    case RecipientRouteKind::kNone:
      if (e.address.find('@') == std::string::npos) {
        if (e.address.empty()) return true;
        Refuse(c, "Invalid Recipient: %s", entry, kTag);
        return false;
      }
      {
        std::string refusal;
        if (ClassifyMailRecipient(c, i, e, refusal)) return true;
        Refuse(c, "Unsupported Recipient: %s", refusal, kRefusalTag);
        return false;
      }
    case RecipientRouteKind::kVASP:
      // A route is a folder name: nothing else is queued for the route threads.
      if (c.localOnly || !IsRouteText(e.suffix.substr(5))) break;
      core::WriteDebugLogF(kTag, "Found VASP Recip - %s", e.suffix.substr(5).c_str());
      c.routes.push_back(i);
      return true;
    case RecipientRouteKind::kWAPPush:
    case RecipientRouteKind::kSMSPush:
      NoteWebViewRecipient(c, i, e);
      return true;
    case RecipientRouteKind::kSMS:
      core::WriteDebugLog(kTag, "Found SMS Recip");
      c.smsRoutes.push_back(i);
      return true;
    case RecipientRouteKind::kDeny:
      Refuse(c, "Unsupported Recipient: %s", e.prefix + e.address, kRefusalTag);
      return false;
    case RecipientRouteKind::kOther:
      Refuse(c, "Invalid Recipient: %s", entry, kRefusalTag);
      return false;
  }
  // An outbound-route recipient of a local-only account, or one without a
  // route.
  Refuse(c, "Unsupported Recipient: %s", e.prefix + e.address, kRefusalTag);
  return false;
}

}  // namespace

bool DeliverMMSMessage(MMSDelivery& d) {
  d.error.clear();
  if (!d.recipients) {
    d.error = "Invalid recips or no recips";
    return false;
  }
  DeliveryContext c(d);
  c.settings = CurrentMMSCSettings();
  // Default settings stand in when none are loaded, so the helpers can use c.settings without a
  // null test.
  if (!c.settings) c.settings = std::make_shared<MMSCSettings>();
  // With a size of 0 a null PDU offers no bytes to search for header fields.
  if (!d.pdu) d.pduSize = 0;
  c.host = GetMMSCHostName().substr(0, kMaxHostName);
  if (!d.sender.empty()) {
    std::string key = core::WithoutControlChars(AddressWithoutSuffix(d.sender));
    std::string host = SectionValue("HostNameSenderOverride", key.c_str(), "", kMaxHostName);
    if (!host.empty()) c.host = host;
  }
  c.vasp = core::StartsWithNoCase(d.account.c_str(), "VASP:");
  if (c.vasp) c.vaspName = d.account.substr(5);
  if (!ReadMessageKind(c)) return false;
  // The inner call runs first and may already have changed the recipient list when AccountRouting
  // starts.
  std::string route = AccountRouting(c, RouteReportsBack(c));
  if (!route.empty()) {
    // This way out skips classification: entries go to the inbound store as they stand, and the
    // origin is not recorded.
    if (core::EqualNoCase(route, "~MMSIN")) return DeliverToMMSIn(c);
    OverrideRoutes(c, route);
  }
  bool refused = false;
  // ClassifyEntry stands left of the || so that it runs for every entry even after a refusal; the
  // other way round, the first refusal would stop the checks and later bad recipients would not be
  // logged.
  for (size_t i = 0; i < d.recipients->size(); ++i) refused = !ClassifyEntry(c, i) || refused;
  if (refused || (c.phones.empty() && c.routes.empty() && c.mails.empty() && c.webViews.empty() &&
                  c.smsRoutes.empty())) {
    core::WriteDebugLog(kTag, "Invalid recips or no recips");
    // A refusal has already put its own text in d.error, which the general one must not replace.
    if (!refused) d.error = "Invalid recips or no recips";
    return false;
  }
  // Where the message came from, for its later reports (once it is taken).
  if (c.kind == MessageKind::kMessage && Tobrin.sqlMMSLocalIDAdd && !d.referencedId.empty())
    Tobrin.sqlMMSLocalIDAdd(d.referencedId.c_str(), d.sender.c_str(), c.vasp ? c.vaspName.c_str() : nullptr);
  DeliverToSMSRoutes(c);
  if (!c.phones.empty() || !c.webViews.empty()) DeliverToPhones(c);
  DeliverToRoutes(c);
  DeliverToMail(c);
  return !c.failed;
}

}  // namespace mmsc
