// mail_to_mms_deliver: composition, routing and delivery of a mail's MMS
// (see mail_to_mms.h).
#include <strings.h>

#include <cstring>

#include "core/debug_log.h"
#include "core/mms_compose_run.h"
#include "core/mms_fields.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "core/wap/mms_header.h"
#include "mmsc/adapt/adapt_parts.h"
#include "mmsc/core/mail_queue_files.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/vasp_config.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/mail/mail_parts.h"
#include "mmsc/mail/mail_to_mms.h"
#include "mmsc/mail/mail_to_sms.h"
#include "mmsc/routing/recipient_routing.h"
#include "mmsc/store/store_id.h"
#include "platform/base/osfile.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

// Turns one stored mail into an MMS delivery and, on the way, into SMS files for its phone
// recipients. ConvertMailToMMS drives the run: it takes an id, writes the text form and hands that
// form to the SMS conversion. For MMS recipients ComposeMMS then settles on one MMS file, and
// Deliver reads it, routes the recipients and submits it. The steps share files on disk, so the
// clean-up has to come last.
constexpr const char* kTag = "ThreadRouteSMTPIn";

bool CircularCheckDisabled() {
  char value[64] = {0};
  MMSCIniGetProfileString("MMSC", "DisableCircularRoutingCheck", "", value, sizeof value);
  return core::IsTrueValue(value) != 0;
}

size_t FindNoCase(std::string_view text, std::string_view word) {
  // Adding word.size() on the left avoids the unsigned wrap that text.size() - word.size() would
  // give for a text shorter than the word.
  for (size_t i = 0; i + word.size() <= text.size(); ++i)
    if (strncasecmp(text.data() + i, word.data(), word.size()) == 0) return i;
  return std::string_view::npos;
}

// The MMS to deliver: the attached one, repaired, or the composer's.
MailToMMSOutcome ComposeMMS(const MailTextForm& form, const MailInRecord& r, std::string& mmsPath, bool& composed) {
  if (!form.attachedMMS.empty()) {
    // An attached MMS is the sender's message: it carries the mail's
    // sender, never a From of its own choosing.
    core::FixMMSHeader(form.attachedMMS, core::kMMSRetrieveConf, nullptr, false, false, "",
                       r.from.empty() ? std::string_view("#insert") : std::string_view(r.from));
    mmsPath = form.attachedMMS;
    composed = true;
    // Delivered only means here that mmsPath names a file ready for Deliver, which then sets the
    // final outcome.
    return MailToMMSOutcome::Delivered;
  }
  int seconds = 0;
  // Braced initialisers are evaluated left to right, so ComposerProgram can set seconds before it
  // is copied in as the third member.
  core::ComposerRun run{ComposerProgram(seconds), "", seconds, kTag};
  // This path is not handed to the composer: Deliver relies on the output having this name, ab.MMS
  // for ab.HDR.
  mmsPath = form.path.substr(0, form.path.rfind('.')) + ".MMS";
  if (!core::RunMessageComposer(form.path, run)) {
    core::WriteDebugLogF(kTag, "%s %s composed no MMS", run.program.c_str(), form.path.c_str());
    return MailToMMSOutcome::Error;
  }
  composed = true;
  return MailToMMSOutcome::Delivered;
}

// The service provider wins over the user; a user anna gives "SMS:anna". The result is empty
// exactly when Deliver sets chargeRecipients.
std::string Account(const MailInRecord& r) {
  if (!r.serviceProvider.empty()) return r.serviceProvider;
  if (!r.authUser.empty()) return "SMS:" + r.authUser;
  return "";
}

// localId is written only on success, so after an error or a circular route the caller keeps the
// id it stored there before.
MailToMMSOutcome Deliver(MailInRecord& r, const MailMMSIds& ids, const std::string& mmsPath, std::string& localId) {
  std::string bytes;
  if (!osf::ReadWholeFile(mmsPath, bytes)) {
    core::WriteDebugLogF(kTag, "Cannot read %s", mmsPath.c_str());
    return MailToMMSOutcome::Error;
  }
  auto settings = CurrentMMSCSettings();
  // Routing gets a copy, so the record keeps its recipients as they were received.
  MMSRecipientList list = r.mmsRecipients;
  ApplyRecipientRouting(*settings, r.serviceProvider, list, r.from, "", static_cast<uint32_t>(bytes.size()));
  if (IsCircularRoute(r.serviceProvider, list)) {
    core::WriteDebugLog(kTag, "Message rejected for circular routing");
    return MailToMMSOutcome::CircularRouting;
  }
  // The delivery borrows list and bytes by pointer; both must stay alive and unchanged until
  // DeliverMMSMessage returns.
  MMSDelivery d;
  d.recipients = &list;
  d.account = Account(r);
  d.sender = r.from;
  d.source = r.sourceAddress;
  d.submittedBy = r.from;
  d.messageNumber = ids.number;
  d.localId = ids.localId;
  d.referencedId = ids.messageId;
  d.chargeRecipients = r.serviceProvider.empty() && r.authUser.empty();
  d.pdu = reinterpret_cast<const uint8_t*>(bytes.data());
  d.pduSize = bytes.size();
  if (!r.senderOverride.empty()) d.senderOverride = r.senderOverride;
  if (!DeliverMMSMessage(d)) {
    core::WriteDebugLogF(kTag, "DeliverMMSMessage error %s", core::WithoutControlChars(d.error).c_str());
    return MailToMMSOutcome::Error;
  }
  localId = d.localId;
  return MailToMMSOutcome::Delivered;
}

}  // namespace

bool IsCircularRoute(const std::string& serviceProvider, const std::vector<std::string>& recipients) {
  if (serviceProvider.empty() || CircularCheckDisabled()) return false;
  // "VASP:acme" and plain "acme" both look up the account acme.
  std::string account = serviceProvider.substr(core::StartsWithNoCase(serviceProvider.c_str(), "VASP:") ? 5 : 0);
  std::string config = VASPAccountConfigFile(account);
  if (config.empty()) return false;
  std::string route = ini::GetStringDefault(config, "VASP", "MM4AckRoute", "").substr(0, 49);
  // An empty route would leave "/TYPE=VASP:" as the search word, which matches a recipient routed
  // to any service provider.
  if (route.empty()) return false;
  for (const std::string& r : recipients)
    if (FindNoCase(r, "/TYPE=VASP:" + route) != std::string_view::npos) return true;
  return false;
}

MailToMMSResult ConvertMailToMMS(std::string_view mailText, MailInRecord& r, const std::string& mailName) {
  MailToMMSResult result;
  MMSCMessageId id = NewMMSCMessageId();
  MailMMSIds ids{id.number, id.localId, r.messageId.empty() ? id.localId : r.messageId};
  result.localId = id.localId;
  MailTextForm form;
  if (!WriteMailTextForm(mailText, r, mailName, ids, form)) {
    result.outcome = MailToMMSOutcome::Keep;
    return result;
  }
  if (!r.smsRecipients.empty()) {
    // The members are filled by position and all but the recipients are strings, so the compiler
    // would not notice two swapped ones.
    EMailSMSInput sms{form.path,         r.smsRecipients, r.from,          r.authUser,
                      r.serviceProvider, r.sourceAddress, r.senderOverride};
    EMailSMSResult queued = ConvertEMailToSMS(sms);
    core::WriteDebugLogF(kTag, "%zu SMS files queued for %zu of %zu SMS recipients", queued.files.size(),
                         queued.recipientsQueued, r.smsRecipients.size());
  }
  // This stands for a mail with SMS recipients only; the MMS branch overwrites it.
  result.outcome = MailToMMSOutcome::Delivered;
  if (!r.mmsRecipients.empty()) {
    std::string mmsPath;
    result.outcome = ComposeMMS(form, r, mmsPath, result.composed);
    if (result.outcome == MailToMMSOutcome::Delivered) result.outcome = Deliver(r, ids, mmsPath, result.localId);
  }
  RemoveMailWorkFiles(mailName);
  return result;
}

}  // namespace mmsc
