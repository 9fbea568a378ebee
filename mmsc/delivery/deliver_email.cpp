// The e-mail branch of DeliverMMSMessage: which mail addresses are served
// by mail and which go to an outbound route, and the one mail an ordinary
// message becomes for all its mail recipients, MMSCOUT/<number>.RFC.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/debug_log.h"
#include "core/mail_queue_file.h"
#include "core/message_id.h"
#include "core/mms_decode.h"
#include "core/stat_counters.h"
#include "core/util/datetime_util.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "mmsc/accounting/accounting_callouts.h"
#include "mmsc/accounting/mmsc_quota.h"
#include "mmsc/adapt/media_tools.h"
#include "mmsc/core/mail_queue_files.h"
#include "mmsc/core/mmsc_counters.h"
#include "mmsc/core/mmsc_logs.h"
#include "mmsc/core/page_helpers.h"
#include "mmsc/core/translate_text.h"
#include "mmsc/core/vasp_config.h"
#include "mmsc/delivery/deliver_context.h"
#include "mmsc/delivery/mail_compose.h"
#include "mmsc/routing/address_forms.h"
#include "mmsc/routing/outbound_routing.h"
#include "platform/base/osfile.h"
#include "platform/dravon/dravon.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

// Sorts mail addresses between the mail queue and the outbound routes, then turns an ordinary
// message into a single queued mail for the addresses that stayed with mail. Classification works
// entry by entry and leaves list places in the shared DeliveryContext, so the recipient list must
// keep its order between the two steps. The delivery step gathers sender, domain, date and
// settings into one request, has the mail composed in memory and writes it under the message
// number. Logging, counting and charging come after that write, so a mail that could not be queued
// costs nobody anything.
constexpr const char* kTag = "DeliverMMSMessage";
constexpr const char* kAccountTag = "ThreadProcessConnection";
constexpr size_t kMaxProtocol = 50;
constexpr size_t kMaxFrom = 249;
constexpr size_t kMaxExtraHeader = 1024;

// An empty result covers both a route without an account folder and a VASP.INI without a Protocol.
// ClassifyMailRecipient takes it for a protocol that does not use mail, so the address goes to the
// route.
std::string RouteProtocol(const std::string& route) {
  std::string folder = VASPAccountFolder("VASPOUT", route);
  if (folder.empty()) return {};
  return ini::GetStringDefault(folder + "VASP.INI", "VASP", "Protocol", "").substr(0, kMaxProtocol);
}

std::string MailDomain() {
  // Falls back from the domain name to the host name to "unknown", so the address built in
  // MailFrom has something after its '@'.
  std::string domain = GetMMSCDomainName();
  if (domain.empty()) domain = GetMMSCHostName();
  return domain.empty() ? "unknown" : domain;
}

// The From address: a mail sender as it is; a phone as its alias, or its
// number (without '+' under RemovePlusFromEMail), at the centre's domain.
std::string MailFrom(const DeliveryContext& c) {
  const MMSDelivery& d = c.d;
  std::string from = d.sender.empty() ? d.account : d.sender;
  if (from.find('@') == std::string::npos) {
    from = AddressWithoutSuffix(from);
    MMSCUserRecord rec{};
    // The alias is looked up by the account, not by the sender shown in the message. Without an
    // alias and with RemovePlusFromEMail set, "+49123/TYPE=PLMN" becomes "49123@" and the domain.
    // strnlen bounds the read to the alias field.
    if (!d.account.empty() && MMSCFindUserRecord(d.account.c_str(), &rec) && rec.alias[0]) {
      from.assign(rec.alias, strnlen(rec.alias, sizeof rec.alias));
    } else if (c.settings->RemovePlusFromEMail && !from.empty() && from[0] == '+') {
      from.erase(0, 1);
    }
    from += "@" + MailDomain();
  }
  // The cut to 249 characters comes before the cleaning and can shorten the domain of a very long
  // address.
  return core::CleanMMSHeaderText(from.substr(0, kMaxFrom));
}

std::string ExtraHeader() {
  // The buffer is writable because the escaped line breaks of the setting are turned into real
  // ones in place; the extra byte holds the terminator.
  std::vector<char> value(kMaxExtraHeader + 1, '\0');
  MMSCIniGetProfileString("MMSC", "SMTPExtraHeader", "", value.data(), static_cast<int>(value.size()));
  core::UnescapeCRLF(value.data());
  return value.data();
}

// AMR data to WAV through the outside converter, in the private TEMP
// folder; both scratch files are removed again.
std::optional<std::string> AMRToWAV(std::string_view amr) {
  char dir[4096] = "";
  GetPrivateDataDirectory(dir);
  std::string folder = osf::WithSlash(dir) + "TEMP/";
  osf::MakeDirs(folder);
  char name[16];
  std::snprintf(name, sizeof name, "%08X", core::GetRandomID());
  std::string source = folder + name + ".amr";
  std::snprintf(name, sizeof name, "%08X", core::GetRandomID());
  std::string target = folder + name + ".wav";
  std::optional<std::string> wav;
  // The converter runs only once the source file is written. An empty or unreadable result counts
  // as no conversion, and the function then returns no value.
  if (osf::WriteFileAtomic(source, std::string(amr)) && ConvertAMRtoWAV(source, target)) {
    std::string data;
    if (osf::ReadWholeFile(target, data) && !data.empty()) wav = std::move(data);
  }
  // Both removals run on failure too, when one or both files may not exist.
  osf::RemoveFile(source);
  osf::RemoveFile(target);
  return wav;
}

MMSMailRequest MailRequest(const DeliveryContext& c, const std::string& from) {
  const MMSDelivery& d = c.d;
  const MMSCSettings& s = *c.settings;
  MMSMailRequest r;
  r.pdu = d.pdu;
  r.size = d.pduSize;
  r.messageNumber = d.messageNumber;
  r.localId = d.localId;
  r.hostName = GetMMSCHostName();
  r.domain = GetMMSCDomainName();
  if (r.domain.empty()) r.domain = GetMMSCHostName();
  r.from = from;
  // Two lists go out: mailRecipients holds the addresses this mail serves, while recipients holds
  // the whole list, including entries that went to phones or routes.
  for (size_t i : c.mails) r.mailRecipients.push_back(ParseRecipientEntry((*d.recipients)[i]).address);
  for (const std::string& entry : *d.recipients) r.recipients.push_back(ParseRecipientEntry(entry));
  r.date = core::FormatRFC822Date();
  r.defaultSubject = GetTranslateTextMultimediaMessage();
  r.extraHeader = ExtraHeader();
  r.removePlus = s.RemovePlusFromEMail;
  r.readReceipt = s.EnableReadReceipt;
  r.keepSmil = s.EMailKeepSmil;
  r.convertAMR = s.ConvertEMailWAVAMR;
  r.amrToWav = AMRToWAV;
  return r;
}

// The log line and the counters come first and apply to each recipient, also when nobody is
// charged. The early returns below then leave out recipient-paid messages, "localsystem-"
// accounts, gateway users and messages without an account.
void AccountMailRecipient(DeliveryContext& c, const std::string& address, const std::string& fileName) {
  const MMSDelivery& d = c.d;
  const std::string& who = d.account.empty() ? d.sender : d.account;
  WriteMMSCLog("MMSIN", d.source.c_str(), who.c_str(), address.c_str(), d.localId.c_str(), fileName.c_str(),
               d.pduSize);
  core::AddStatCounter(c.vasp ? MMSIN_VASP : MMSIN_USER, 1);
  if (c.vasp) core::AddNamedCounter(c.vaspName.c_str(), 1, 1);
  if (d.chargeRecipients || core::StartsWithNoCase(d.account.c_str(), "localsystem-")) return;
  core::WriteDebugLogF(kAccountTag, "%s sending to %s", d.account.c_str(), address.c_str());
  if (core::StartsWithNoCase(d.account.c_str(), "SMS:") || d.account.empty()) return;
  // NoChargeMMSToEMail spares the quota only; the accounting call-out below still runs.
  if (!c.settings->NoChargeMMSToEMail) CheckMMSAccountQuota(d.account.c_str(), 1, false);
  MMSAccountingCallback("MMSSend", d.account.c_str(), address.c_str(), d.localId.c_str(), d.pduSize, nullptr,
                        c.vasp ? d.sender.c_str() : nullptr, d.requestText.c_str(), nullptr);
}

}  // namespace

bool ClassifyMailRecipient(DeliveryContext& c, size_t i, const RecipientEntry& e, std::string& refusal) {
  const MMSDelivery& d = c.d;
  // An override that is set but empty still replaces the sender for the routing lookup.
  std::string sender = d.senderOverride ? *d.senderOverride : d.sender;
  std::optional<std::string> route = CheckOutboundRouting(sender, e.address, "", false, true);
  if (route) {
    std::string protocol = RouteProtocol(*route);
    if (core::EqualNoCase(protocol, "SMS") || core::EqualNoCase(protocol, "BlockMessage")) {
      refusal = e.prefix + e.address;
      return false;
    }
    // Direct, WAPPush and SMSPush routes leave the address with mail, as does having no route.
    // Another protocol makes it a route recipient, unless the account is local only or the route
    // text is not a valid name.
    if (!core::EqualNoCase(protocol, "Direct") && !core::EqualNoCase(protocol, "WAPPush") &&
        !core::EqualNoCase(protocol, "SMSPush")) {
      if (c.localOnly || !IsRouteText(*route)) {
        refusal = e.prefix + e.address;
        return false;
      }
      Entry(c, i) = ExtractEMailAddress(Entry(c, i)) + "/TYPE=VASP:" + *route;
      core::WriteDebugLogF(kTag, "Found VASP Recip - %s", route->c_str());
      c.routes.push_back(i);
      return true;
    }
  }
  core::WriteDebugLog(kTag, "Found E-Mail Recip");
  c.mails.push_back(i);
  return true;
}

void DeliverToMail(DeliveryContext& c) {
  // Reports addressed to mail end here without a file and without setting failed, so they count as
  // handled.
  if (c.mails.empty() || c.kind != MessageKind::kMessage) return;
  MMSDelivery& d = c.d;
  char name[16];
  // Message number 6699 gives "00001A2B.RFC". The number is read at this point, so a change made
  // by storing the message earlier shows in the name.
  std::snprintf(name, sizeof name, "%08X", d.messageNumber);
  std::string fileName = std::string(name) + ".RFC";
  std::string folder = GetMailQueueDirectory(kMMSCOutFolder);
  std::string mail = ComposeMMSMail(MailRequest(c, MailFrom(c)));
  core::MailQueueWrite w = core::WriteNamedMailQueueFile(folder, fileName, mail);
  core::WriteDebugLog(kTag, w.path.c_str());
  // Returning before the loop keeps the recipients unlogged and uncharged when the mail was not
  // written.
  if (!w.ok()) {
    core::WriteDebugLogF(kTag, "Cannot create the mail %s", w.path.c_str());
    c.failed = true;
    return;
  }
  // One mail serves the whole list, but each address is accounted for by itself under the same
  // file name.
  for (size_t i : c.mails)
    AccountMailRecipient(c, core::CleanMMSHeaderText(ParseRecipientEntry(Entry(c, i)).address), fileName);
}

}  // namespace mmsc
