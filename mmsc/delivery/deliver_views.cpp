// The branches of DeliverMMSMessage for phones without MMS: code views for
// the recipients of SMS routes, and the web view of a stored message with
// its WAP push or SMS push.
#include <limits.h>
#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/debug_log.h"
#include "core/message_id.h"
#include "core/queue_paths.h"
#include "core/util/gsm_text.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "core/wap/wap_push.h"
#include "core/wap/wbxml_compilers.h"
#include "mmsc/adapt/media_tools.h"
#include "mmsc/core/gateway_handoff.h"
#include "mmsc/core/mmsc_ids.h"
#include "mmsc/core/mmsc_logs.h"
#include "mmsc/core/mmsc_paths.h"
#include "mmsc/core/mmsc_pdu_file.h"
#include "mmsc/core/mmsc_template.h"
#include "mmsc/core/mmsc_text_convert.h"
#include "mmsc/core/short_url.h"
#include "mmsc/delivery/deliver_context.h"
#include "mmsc/delivery/notification_pdu.h"
#include "mmsc/delivery/notify_queue.h"
#include "mmsc/delivery/sms_push.h"
#include "mmsc/delivery/web_views.h"
#include "mmsc/routing/address_forms.h"
#include "mmsc/routing/phone_numbers.h"
#include "mmsc/store/retrieval_record.h"
#include "mmsc/store/store_id.h"
#include "platform/base/osfile.h"
#include "platform/quillet/ini.h"

namespace mmsc {

namespace {

// Runs two separate branches, both for ordinary messages and not for reports. DeliverToSMSRoutes
// gives each SMS-route recipient a four-digit code, a view stored under that code and a text
// message announcing it. The web branch works in steps that share the context:
// NoteWebViewRecipient collects the recipients and a template name, BuildWebPushViews writes one
// shared view and sets viewExtension and viewSubject, and SendWebPushes reads both for the URLs
// and push texts. Those steps must run in that order.
constexpr const char* kTag = "DeliverMMSMessage";
constexpr size_t kMaxAddress = 511;
constexpr unsigned kCodeTries = 1001;
constexpr size_t kMaxSMSText = 1024;
constexpr const char* kDefaultSMSText =
    "Multimedia message from @@PhoneNumber@@.  To view, go to @@Server@@ and enter code number @@Code@@.";
constexpr const char* kSITypeHex = "AE";  // application/vnd.wap.sic
constexpr const char* kSIType = "application/vnd.wap.sic";

// The first matching option decides, and 13 is the length of "MMWAPURLOnly=". When true,
// SendWebPushes sends nothing, though BuildWebPushViews has still written the views and the
// pending recipients.
bool URLOnly(const MMSDelivery& d) {
  for (const std::string& option : d.options)
    if (core::StartsWithNoCase(option.c_str(), "MMWAPURLOnly=")) return core::IsTrueValue(option.c_str() + 13) != 0;
  return false;
}

// The view files' name of a code view: the address's last six characters,
// with nothing in it that could name another folder.
std::string CodeViewName(const std::string& address) {
  // "+15550100" gives "550100". Two addresses may share these six characters; ClaimCode keeps
  // their views apart by giving them different codes.
  std::string name = address.size() > 6 ? address.substr(address.size() - 6) : address;
  // The control-character test has to come first: strchr also matches the terminating NUL of its
  // list, and a NUL in the name is already caught by the comparison with 0x20.
  for (char& ch : name)
    if (static_cast<unsigned char>(ch) < 0x20 || std::strchr("/\\:*?\"<>|", ch)) ch = '-';
  // A leading dot is replaced so the name is neither hidden nor a relative folder: ".." becomes
  // "-.". An empty address still gets a usable name, "-".
  if (!name.empty() && name.front() == '.') name.front() = '-';
  return name.empty() ? std::string("-") : name;
}

// [MMSSMS] key of the SMS route's VASP.INI, read at the point of use.
std::string Setting(const std::string& route, const char* key, const char* def, size_t size) {
  // The route becomes part of a path, so a name that is not a plain account folder gets the
  // default and no file is read.
  if (!osf::IsAccountFolderName(route)) return def;
  std::string path = core::GetVASPConfigDirectory() + "VASPOUT/" + route + "/VASP.INI";
  return ini::GetStringDefault(path, "MMSSMS", key, def).substr(0, size);
}

std::string Replaced(std::string text, const char* placeholder, const std::string& value) {
  // ReplaceText works in place, so the buffer needs room to grow: the text, eight copies of the
  // value and 64 spare octets. A text of 100 with a value of 12 gets 100 + 96 + 64 = 260.
  std::vector<char> buffer(text.size() + value.size() * 8 + 64, '\0');
  std::memcpy(buffer.data(), text.data(), text.size());
  ReplaceText(buffer.data(), placeholder, value.c_str(), buffer.size());
  return buffer.data();
}

// The folder must end in a slash, since the name is simply appended when no file matches in any
// letter case.
std::string TemplatePath(const std::string& folder, const char* name) {
  std::string found = osf::FindFileNoCase(folder, name);
  return found.empty() ? folder + name : found;
}

ViewRequest BaseViewRequest(DeliveryContext& c, ViewKind kind, const std::string& hdrPath) {
  ViewRequest r;
  r.kind = kind;
  r.hdrPath = hdrPath;
  r.displayName = c.d.displayName;
  r.sender = AddressWithoutSuffix(c.d.sender);
  r.account = c.d.account;
  r.vaspAccount = c.vasp;
  r.words = CurrentViewWords();
  unsigned width = GetImagePreviewWidth(), height = GetImagePreviewHeight();
  // Width and height are captured by value because the callback is run later, after these locals
  // are gone.
  r.preview = [width, height](const std::string& source, const std::string& preview) {
    core::ConvertImage(source, preview, true, width, height, MMSCMediaTools().media);
  };
  return r;
}

bool WriteViewFile(const std::string& path, const std::string& text) {
  if (osf::WriteFileAtomic(path, text)) return true;
  core::WriteDebugLogF(kTag, "Unable to write %s", path.c_str());
  return false;
}

// A code not in use yet, its view's .HDR made new so no other delivery
// takes it; false after kCodeTries codes.
bool ClaimCode(const std::string& tree, const std::string& name, unsigned& code, std::string& stem) {
  for (unsigned tries = 0; tries < kCodeTries; ++tries) {
    // The remainder keeps the code within 0 to 9999, so it fits the two-digit folder pair: 1234
    // gives "12/34/" and 7 gives "00/07/".
    code = GetNextMMSSMSCode() % 10000;
    char folder[16];
    std::snprintf(folder, sizeof folder, "%02u/%02u/", code / 100, code % 100);
    osf::MakeDirs(tree + folder);
    stem = tree + folder + name;
    osf::File claim;
    // Create-new makes the test and the claim one step: if the .HDR exists, the open fails and the
    // next code is tried. Checking first and creating afterwards would let two deliveries take the
    // same code.
    if (osf::OpenFile(stem + ".HDR", osf::kWrite, osf::kShareRead, osf::kCreateNew, false, claim) == 0) return true;
  }
  return false;
}

std::string SMSRouteText(DeliveryContext& c, const std::string& route, unsigned code) {
  const MMSDelivery& d = c.d;
  std::string text = Setting(route, "SMSText", kDefaultSMSText, kMaxSMSText);
  std::string phone = d.sender.empty() ? d.account : AddressWithoutSuffix(d.sender);
  // Only a real sender is converted to local form; the account used in its place stays as it is.
  if (!d.sender.empty() && c.settings->MSISDNHeaderConvertToLocalNumber)
    phone = ConvertToLocalNumber(*c.settings, phone);
  char digits[16];
  // Padded to four digits so that the code the phone user types matches the folders: 7 is shown as
  // "0007" and stored under 00/07.
  std::snprintf(digits, sizeof digits, "%04u", code);
  text = Replaced(text, "@@PhoneNumber@@", phone);
  text = Replaced(text, "@@Server@@", Setting(route, "ServerURL", "", kMaxSMSText));
  return Replaced(text, "@@Code@@", digits);
}

std::string SMSRouteSender(DeliveryContext& c, const std::string& route) {
  // An empty result makes DeliverToSMSRoute pass a null sender to SendTextSMS. That happens unless
  // the route turns UseMMSSender on, and also for a sender that is not a phone number while
  // AllowAlphaRecip is off.
  if (!core::IsTrueValue(Setting(route, "UseMMSSender", "No", 20).c_str())) return {};
  std::string sender = AddressWithoutSuffix(c.d.sender.empty() ? c.d.account : c.d.sender);
  if (!IsPhoneNumber(sender) && !c.settings->AllowAlphaRecip) return {};
  return sender;
}

void DeliverToSMSRoute(DeliveryContext& c, size_t i, const std::string& tree) {
  MMSDelivery& d = c.d;
  RecipientEntry e = ParseRecipientEntry(Entry(c, i));
  std::string address = e.address.substr(0, kMaxAddress);
  std::string route = e.suffix.size() > 5 ? e.suffix.substr(5) : "";
  std::string number = NormalizePhoneNumber(*c.settings, d.account, address);
  std::string name = CodeViewName(address), stem;
  unsigned code = 0;
  // Running out of codes affects this recipient alone; the loop in DeliverToSMSRoutes goes on with
  // the next one.
  if (!ClaimCode(tree, name, code, stem)) {
    core::WriteDebugLogF(kTag, "No free code number for %s: recipient skipped",
                         core::WithoutControlChars(address).c_str());
    return;
  }
  char reference[64];
  // The reference is the view's path below the tree without its extension, such as "12/34/550100".
  // It must stay in step with the stem built in ClaimCode.
  std::snprintf(reference, sizeof reference, "%02u/%02u/%s", code / 100, code % 100, name.c_str());
  MMSToFileRequest parse;
  parse.pdu = d.pdu;
  parse.length = d.pduSize;
  parse.sender = d.sender;
  // The parse writes to the .HDR that ClaimCode created, and BuildMMSViews is then given the same
  // path, so this must come before the views are built.
  parse.outputPath = stem + ".HDR";
  ParseMMSMessageToFile(parse);
  ViewRequest r = BaseViewRequest(c, ViewKind::kCode, parse.outputPath);
  r.wml = LoadViewTemplate(TemplatePath(tree, "msgtemplate.wml"), BuiltInTemplate::kCodeWML, kMaxCodeTemplate, true);
  r.htm = LoadViewTemplate(TemplatePath(tree, "msgtemplate.htm"), BuiltInTemplate::kCodeHTM, kMaxCodeTemplate, true);
  r.phoneNumber = address;
  r.code = code;
  BuiltViews views = BuildMMSViews(r);
  WriteViewFile(stem + ".WML", views.wml);
  WriteViewFile(stem + ".HTM", views.htm);
  auto dr = core::FindMMSHeaderField(d.pdu, d.pduSize, 0x86, 16);
  bool report = dr && dr->size() >= 2 && (*dr)[1] == 0x80;
  // The record is there before the phone hears of the code.
  WriteMMSSMSRecord(reference, d.sender.empty() ? d.account : d.sender, number, views.subject, d.referencedId, report);
  std::string sender = SMSRouteSender(c, route);
  SendTextSMS(sender.empty() ? nullptr : sender.c_str(), number.c_str(), SMSRouteText(c, route, code).c_str());
  const std::string& who = d.account.empty() ? d.sender : d.account;
  WriteMMSCLog("MMSIN", d.source.c_str(), who.c_str(), number.c_str(), reference, "unknown", d.pduSize);
  std::string localId = d.localId;
  d.localId = reference;  // the view's reference stands for the message id here
  RecipientAccounting(c, number, "unknown", "MMSSend", nullptr, false);
  // The real id is put back because later recipients and the web pushes still use d.localId.
  d.localId = localId;
}

// A custom template named by a recipient: a bare file name in the store
// root, which it does not leave when its links are followed.
std::string CustomTemplatePath(const std::string& root, const std::string& name) {
  if (name.empty() || name.front() == '.') return {};
  // With letters, digits, dot, underscore and dash allowed, no slash can get in, so the name
  // cannot point into another folder by itself. Links are dealt with below.
  for (unsigned char ch : name)
    if (!std::isalnum(ch) && ch != '.' && ch != '_' && ch != '-') return {};
  std::string path = TemplatePath(root, name.c_str());
  char resolved[PATH_MAX], base[PATH_MAX];
  // realpath fails for a file that does not exist, so a missing template also returns empty and
  // BuildWebPushViews takes the standard one.
  if (!realpath(path.c_str(), resolved) || !realpath(root.c_str(), base)) return {};
  // The added slash matters: without it a root ending in "data" would also accept a target in a
  // sibling folder such as "data-old".
  std::string inside = std::string(base) + "/";
  if (std::strncmp(resolved, inside.c_str(), inside.size()) != 0) return {};
  return path;
}

// Takes the first non-empty of display name, sender and account, the account being left out for
// VASP submissions. "Sales" with the subject "Photo" gives "Sales - Photo"; with no name the
// subject stands alone.
std::string PushText(DeliveryContext& c) {
  std::string t = c.d.displayName;
  if (t.empty()) t = AddressWithoutSuffix(c.d.sender);
  if (t.empty() && !c.vasp) t = c.d.account;
  if (!t.empty()) t += " - ";
  return t + c.viewSubject;
}

std::string XMLText(const std::string& text) { return XMLEscapeValue(CleanViewText(text), 0, false, false).text; }

// The Service Indication of url and text, compiled by the shared SI
// compiler; empty when it does not compile.
std::string SIHex(const std::string& url, const std::string& text) {
  std::string document = "<si><indication href=\"" + XMLText(url) + "\">" + XMLText(text) + "</indication></si>";
  std::vector<uint8_t> out(document.size() * 2 + 256);
  core::WBXMLOutput w(out.data(), out.size());
  // The count returned is the number of octets written. Zero leaves the hex string empty, which
  // SendWAPPush treats as a failure and skips the push.
  size_t n = core::PushSICompile(document.c_str(), w, true, true);
  std::string hex;
  char octet[4];
  for (size_t k = 0; k < n; ++k) {
    std::snprintf(octet, sizeof octet, "%02X", out[k]);
    hex += octet;
  }
  return hex;
}

void LogPush(DeliveryContext& c, const std::string& number, const std::vector<std::string>& files) {
  const MMSDelivery& d = c.d;
  const std::string& who = d.account.empty() ? d.sender : d.account;
  // A push may end up in several queue files, and each gets its own log line. The accounting below
  // is done once, under the first file's name, and not at all when nothing was queued.
  for (const std::string& f : files)
    WriteMMSCLog("MMSIN", d.source.c_str(), who.c_str(), number.c_str(), d.localId.c_str(), f.c_str(), d.pduSize);
  if (!files.empty()) RecipientAccounting(c, number, files.front(), "MMSSend", nullptr, true);
}

void SendWAPPush(DeliveryContext& c, size_t i, const std::string& number, const std::string& url) {
  std::string si = SIHex(url, PushText(c));
  if (si.empty()) {
    core::WriteDebugLogF(kTag, "No Service Indication for %s", number.c_str());
    return;
  }
  uint8_t tid = core::GetNextReferenceNumber();
  char head[8];
  // The push is assembled as hex text: a tid of 0x2A gives "2A06", followed by the headers and
  // then the compiled indication. The same tid is handed to QueueWAPPush.
  std::snprintf(head, sizeof head, "%02X06", tid);
  std::string push = head;
  core::AppendWAPPushHeaders(push, kSITypeHex);
  push += si;
  LogPush(c, number, QueueWAPPush(c, i, number, push, tid, kSIType, si, c.d.localId));
}

void SendSMSPush(DeliveryContext& c, const std::string& number, std::string url) {
  const MMSCSettings& s = *c.settings;
  size_t path = url.find('/', 7);
  if (path != std::string::npos) {
    std::string shortPath = CreateShortURL(url.substr(path));
    if (!shortPath.empty()) url = url.substr(0, path) + shortPath;
  }
  std::string text = CleanViewText(PushText(c) + " " + url);
  text = text.substr(0, core::Utf8CutLength(text, kMaxSMSPushChars));
  // ReplaceGreekLookalikes edits a C string in place, so the text is copied to a writable buffer
  // with its own NUL.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  core::ReplaceGreekLookalikes(buffer.data(), buffer.size());
  SMSPushFile f;
  // A queue folder of the account's own is asked for only when SeparateUserQueues is on and the
  // message came from a VASP; otherwise null is passed.
  f.folder = GetOutboundQueueDirectory(s.SeparateUserQueues && c.vasp ? c.d.account.c_str() : nullptr,
                                       static_cast<uint32_t>(c.d.recipients->size()));
  f.submittedBy = c.d.submittedBy;
  if (c.d.senderOverride) f.sender = *c.d.senderOverride;
  f.number = number;
  f.optionLines = SendOptionLines(c.d.options);
  f.limits.maxText = s.MaxSMSSegmentLengthText;
  f.limits.maxBinary = s.MaxSMSSegmentLengthBinary;
  f.limits.ref16 = s.ConcatRef16Bit;
  f.limits.asIs = s.SendLongMessagesAsIs;
  LogPush(c, number, WriteSMSPushFiles(f, buffer.data()));
}

}  // namespace

void NoteWebViewRecipient(DeliveryContext& c, size_t i, const RecipientEntry& e) {
  bool wap = RouteKindOf(e) == RecipientRouteKind::kWAPPush;
  core::WriteDebugLog(kTag, wap ? "Found WAP Push Recip" : "Found SMS Push Recip");
  // The view is shared, so the first recipient alone may name the template: four characters, a
  // colon, then the name. If the first names none, names given by later recipients are ignored.
  if (c.webViews.empty() && e.suffix.size() > 5 && e.suffix[4] == ':') c.viewTemplate = e.suffix.substr(5);
  c.webViews.push_back(i);
}

void DeliverToSMSRoutes(DeliveryContext& c) {
  if (c.kind != MessageKind::kMessage || c.smsRoutes.empty()) return;
  std::string tree = GetMMSSMSDataDirectory();
  for (size_t i : c.smsRoutes) DeliverToSMSRoute(c, i, tree);
}

void BuildWebPushViews(DeliveryContext& c, const std::string& localId) {
  if (c.kind != MessageKind::kMessage || c.webViews.empty()) return;
  const std::string root = core::GetMMSCDataDirectory();
  MMSToFileRequest parse;
  parse.pdu = c.d.pdu;
  parse.length = c.d.pduSize;
  parse.sender = c.d.sender;
  parse.outputPath = StoreFilePath(localId, "HDR");
  ParseMMSMessageToFile(parse);
  std::string wmlPath = CustomTemplatePath(root, c.viewTemplate);
  c.viewExtension = ".WML";
  if (!wmlPath.empty()) {
    size_t dot = c.viewTemplate.rfind('.');
    // "menu.wml" gives the extension ".wml", while "menu" or "menu." keeps ".WML". The extension
    // is therefore a dot and at least one character, which the + 1 at the write below relies on.
    if (dot != std::string::npos && dot + 1 < c.viewTemplate.size()) c.viewExtension = c.viewTemplate.substr(dot);
  } else {
    if (!c.viewTemplate.empty())
      core::WriteDebugLogF(kTag, "View template %s not used", core::WithoutControlChars(c.viewTemplate).c_str());
    wmlPath = TemplatePath(root, "mmwap-template.wml");
  }
  ViewRequest r = BaseViewRequest(c, ViewKind::kWebPush, parse.outputPath);
  r.wml = LoadViewTemplate(wmlPath, BuiltInTemplate::kWebPushWML, kMaxWebPushTemplate, false);
  r.htm = LoadViewTemplate(TemplatePath(root, "mmwap-template.htm"), BuiltInTemplate::kWebPushHTM,
                           kMaxWebPushTemplate, false);
  r.localId = localId;
  for (const std::string& option : c.d.options) {
    if (!core::StartsWithNoCase(option.c_str(), "MMWAPTemplate-")) continue;
    // "MMWAPTemplate-Color=red" gives the name "Color" and the value "red". The 14-character
    // prefix has no equals sign, so eq is at least 14 and the subtraction cannot wrap.
    size_t eq = option.find('=');
    if (eq == std::string::npos) continue;
    r.templateValues.emplace_back(option.substr(14, eq - 14), option.substr(eq + 1));
  }
  BuiltViews views = BuildMMSViews(r);
  // Kept for PushText, which runs later from SendWebPushes.
  c.viewSubject = views.subject;
  WriteViewFile(StoreFilePath(localId, c.viewExtension.c_str() + 1), views.wml);
  WriteViewFile(StoreFilePath(localId, "HTM"), views.htm);
  for (size_t i : c.webViews) {
    std::string address = ParseRecipientEntry(Entry(c, i)).address;
    c.record.pending.push_back(address);
    c.record.versions.emplace_back(address, "1.0");
  }
}

void SendWebPushes(DeliveryContext& c) {
  if (c.kind != MessageKind::kMessage || c.webViews.empty() || URLOnly(c.d)) return;
  unsigned port = URLPort();
  for (size_t i : c.webViews) {
    RecipientEntry e = ParseRecipientEntry(Entry(c, i));
    std::string number = NormalizePhoneNumber(*c.settings, c.d.account, e.address);
    // The URL carries the address as parsed from the entry, the same form that BuildWebPushViews
    // put in the record. The normalized number is used for sending and logging.
    std::string url = ViewURL(c.host, port, c.d.localId, c.viewExtension, e.address);
    if (RouteKindOf(e) == RecipientRouteKind::kWAPPush)
      SendWAPPush(c, i, number, url);
    else
      SendSMSPush(c, number, url);
  }
}

}  // namespace mmsc
