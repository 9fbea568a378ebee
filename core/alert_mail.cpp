// alert_mail: service events and the operator's alert mail (see
// alert_mail.h).
#include "core/alert_mail.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/debug_log.h"
#include "core/key_table.h"
#include "core/mail_queue_file.h"
#include "core/smtp_client.h"
#include "core/util/datetime_util.h"
#include "core/version.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

namespace core {

#define AT(field) GW_KEY_FIELD(AlertMailSettings, field)
// The key text and the field of a row carry the same name. A new key needs a row here, a field in
// AlertMailSettings and a new array size both here and in the header's extern declaration.
constexpr KeySpec kAlertMailKeys[12] = {
    {"AlertEMailRecip", AT(AlertEMailRecip), KeyType::Text, "", KeyRule::None, 0, 0, OnChange::Update, 0},
    {"AlertEMailSendInfo", AT(AlertEMailSendInfo), KeyType::Bool, "Yes", KeyRule::None, 0, 0, OnChange::Update, 0},
    {"AlertEMailSendError", AT(AlertEMailSendError), KeyType::Bool, "Yes", KeyRule::None, 0, 0, OnChange::Update, 0},
    {"AlertEMailSendWarning", AT(AlertEMailSendWarning), KeyType::Bool, "Yes", KeyRule::None, 0, 0, OnChange::Update,
     0},
    {"AlertEMailSender", AT(AlertEMailSender), KeyType::Text, "", KeyRule::None, 0, 0, OnChange::Update, 0},
    {"AlertEMailSMTPServer", AT(AlertEMailSMTPServer), KeyType::Text, "", KeyRule::None, 0, 0, OnChange::Update, 0},
    {"AlertEMailSMTPPort", AT(AlertEMailSMTPPort), KeyType::Num, "", KeyRule::ZeroBecomes, 0, 25, OnChange::Update, 0},
    {"AlertEMailSMTPUseSSL", AT(AlertEMailSMTPUseSSL), KeyType::Bool, "No", KeyRule::None, 0, 0, OnChange::Update, 0},
    {"AlertEMailSMTPUser", AT(AlertEMailSMTPUser), KeyType::Text, "", KeyRule::None, 0, 0, OnChange::Update, 0},
    {"AlertEMailSMTPPass", AT(AlertEMailSMTPPass), KeyType::Secret, "", KeyRule::None, 0, 0, OnChange::Update, 0},
    {"DisableEventLog", AT(DisableEventLog), KeyType::Bool, "No", KeyRule::None, 0, 0, OnChange::Update, 0},
    {"AlertEMailQueueSize", AT(AlertEMailQueueSize), KeyType::Num, "", KeyRule::None, 0, 0, OnChange::Update, 0},
};
#undef AT
static_assert(KeyTableFits(kAlertMailKeys, std::size(kAlertMailKeys)), "an alert mail field does not fit its key");

namespace {

constexpr const char* kTag = "ReportEventToEMail";

std::string ReadMMSC(const char* key, const char* def) {
  char value[513];
  MMSCIniGetProfileString("MMSC", key, def, value, sizeof value);
  return value;
}

// The default branch takes warnings and any other event type. AlertSubjectWord groups the types
// the same way, so the switch that lets an alert through matches the word in its subject.
bool SendWanted(const AlertMailSettings& s, EventType type) {
  switch (type) {
    case kEventInformation:
      return s.AlertEMailSendInfo != 0;
    case kEventError:
      return s.AlertEMailSendError != 0;
    default:
      return s.AlertEMailSendWarning != 0;
  }
}

std::string LocalHostName() {
  char name[256] = {0};
  // The array starts zeroed and its last byte is kept out of the call, so the name is terminated
  // even if gethostname cuts it short.
  if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return "dudezov";
  return name;
}

// The closing line of every alert: "January 5, 2024 @ 09:05".
std::string AlertDateLine() { return FormatLongDate() + " @ " + FormatShortTime(); }

// ---- MMSCOUT

void DropAlertFile(const std::string& folder, const std::string& content) {
  MailQueueWrite w = WriteMailQueueFile(folder, "", content);
  switch (w.failed) {
    case MailQueueFailure::None:
      return;
    case MailQueueFailure::Create:
      WriteDebugLogF(kTag, "Unable to create %s", w.path.c_str());
      return;
    case MailQueueFailure::Write:
      WriteDebugLogF(kTag, "Unable to write %s", w.path.c_str());
      return;
    case MailQueueFailure::NoName:
      WriteDebugLogF(kTag, "Unable to create an alert mail file in %s", w.path.c_str());
      return;
  }
}

// ---- SMTP

// A reply that did not come whole ends the dialogue with a debug line; a
// refusal is for the caller to name.
bool Broken(const SMTPClient& link, const SMTPReply& reply) {
  if (!SMTPReplyBroken(reply)) return false;
  WriteDebugLogF(kTag, "SMTP server %s:%u: %s", link.server.c_str(), link.port, SMTPReplyOutcomeText(reply.outcome));
  return true;
}

// Logs a refusal with the server's words and says whether the step failed.
bool Refused(const SMTPClient& link, const SMTPReply& reply, const std::string& text) {
  if (reply.ok()) return false;
  // A broken reply has already been logged by Broken, so the refusal text is left out for it. The
  // result is still true, because the step failed in both cases.
  if (Broken(link, reply)) return true;
  WriteDebugLog(kTag, text.c_str());
  WriteDebugLogF(kTag, "SMTP server %s:%u said: %s", link.server.c_str(), link.port, SMTPReplyFirstLine(reply).c_str());
  return true;
}

// The mail as sent after DATA, before the client's dot-stuffing. It ends
// with an empty line before the closing ".", as the alert always has.
std::string MessageBlock(const std::string& sender, const std::vector<std::string>& recipients, EventType type,
                         const char* text) {
  std::string to;
  for (const std::string& r : recipients) to += (to.empty() ? "" : ", ") + r;
  // The empty line after Subject ends the headers. The text goes in raw because the client stuffs
  // it later; AlertMailFileText has to do that itself.
  std::string block = "From: " + sender + "\r\nTo: " + to + "\r\nDate: " + FormatRFC822Date() +
                      "\r\nX-Mailer: " + ProgramBanner() + "\r\nSubject:  DudeZOV Alert - " + AlertSubjectWord(type) +
                      "\r\n\r\n" + (text ? text : "");
  // A lone CR or LF is a line end too (the stuffing makes it CR LF).
  if (block.back() != '\n' && block.back() != '\r') block += "\r\n";
  block += AlertDateLine() + "\r\n\r\n";
  return block;
}

// Logs why the transaction stopped; true when the mail went out.
bool TransactionDone(const SMTPClient& link, const SMTPTransaction& t, const std::string& sender,
                     const std::vector<std::string>& recipients) {
  // Replies are checked in the order of the dialogue and the first failure is the one logged. A
  // single refused recipient makes the whole transaction count as failed.
  if (Refused(link, t.mailFrom, "SMTP Server rejected sender address:  " + sender)) return false;
  // The index i serves both lists, so t.recipients must hold its replies in the order of
  // recipients and have no more entries than it.
  for (size_t i = 0; i < t.recipients.size(); ++i)
    if (Refused(link, t.recipients[i], "SMTP Server rejected recipient address:  " + recipients[i])) return false;
  if (Refused(link, t.data, "SMTP Server rejected message submission")) return false;
  return !Refused(link, t.message, "SMTP Server rejected message");
}

// Runs one SMTP exchange from start to end: open, hello, login when a user name is set, message,
// quit. Each failing step logs its own line and returns, so later steps can rely on the earlier
// ones, apart from the refusals let through below.
void SendAlertMail(const AlertMailSettings& s, const std::string& sender, const std::vector<std::string>& recipients,
                   EventType type, const char* text) {
  SMTPOpenOptions o;
  o.server = s.AlertEMailSMTPServer;
  o.port = static_cast<unsigned>(s.AlertEMailSMTPPort);
  o.tls = s.AlertEMailSMTPUseSSL != 0;
  o.helloName = LocalHostName();
  o.connectSeconds = kAlertConnectSeconds;
  o.dialogueSeconds = kAlertDialogueSeconds;
  const bool authenticate = s.AlertEMailSMTPUser[0] != '\0';
  // Tested before SMTPOpen, so with this combination of settings no connection is made at all.
  if (authenticate && !o.tls) {
    WriteDebugLogF(kTag,
                   "SMTP Authentication not attempted for %s:%u: AlertEMailSMTPUser is set but AlertEMailSMTPUseSSL "
                   "is off, and the password is never sent in plain text",
                   o.server.c_str(), o.port);
    return;
  }
  SMTPClient link;
  SMTPOpenResult open = SMTPOpen(link, o);
  switch (open.failed) {
    case SMTPOpenStep::Done:
      break;
    case SMTPOpenStep::Connect:
      WriteDebugLogF(kTag, "Unable to connect to SMTP server %s:%u", o.server.c_str(), o.port);
      return;
    case SMTPOpenStep::TLS:
      WriteDebugLogF(kTag, "SSL Connection failed for SMTP server %s:%u (%s)", o.server.c_str(), o.port,
                     open.tlsInfo.c_str());
      return;
    case SMTPOpenStep::Greeting:
      // Broken is called here for its debug line; the function returns whatever it answers.
      Broken(link, open.greeting);
      return;
  }
  // A refused greeting or hello goes on, as it always has.
  if (Broken(link, SMTPHello(link, o.helloName, o.tls))) return;
  // The && keeps SMTPAuthLogin from being called when no user name is configured; the mail is then
  // sent without a login.
  if (authenticate && Refused(link, SMTPAuthLogin(link, s.AlertEMailSMTPUser, s.AlertEMailSMTPPass),
                              "SMTP Authentication failed.  User name and/or password incorrect."))
    return;
  SMTPTransaction t = SMTPSendMessage(link, sender, recipients, MessageBlock(sender, recipients, type, text), true);
  // The closing quit is sent only after an accepted message. After a failure TransactionDone has
  // already logged the reason.
  if (TransactionDone(link, t, sender, recipients)) SMTPQuit(link);
}

}  // namespace

AlertMailSettings ReadAlertMailSettings() {
  AlertMailSettings s{};
  // The struct is zeroed first, then each row of kAlertMailKeys is read from the [KORVEL] section.
  // A row without a default reads as an empty text.
  LoadKeys(kAlertMailKeys, &s,
           [](const KeySpec& e, const char* def) { return ReadSMSIniText("KORVEL", e.key, def ? def : ""); });
  return s;
}

const char* AlertSubjectWord(EventType type) {
  switch (type) {
    case kEventInformation:
      return "Information";
    case kEventError:
      return "ERROR";
    default:
      return "Warning";
  }
}

std::vector<std::string> SplitAlertRecipients(const char* list) {
  std::vector<std::string> out;
  std::string item;
  auto flush = [&] {
    size_t b = item.find_first_not_of(" \t");
    size_t e = item.find_last_not_of(" \t");
    // An item of blanks alone has no first non-blank, so it is skipped, yet item is cleared either
    // way. "ann , ,bob" gives "ann" and "bob".
    if (b != std::string::npos) out.push_back(item.substr(b, e - b + 1));
    item.clear();
  };
  for (const char* p = list ? list : ""; *p; ++p) {
    if (*p == ',')
      flush();
    else
      item += *p;
  }
  // The last item has no comma after it and would be lost without this call.
  flush();
  return out;
}

std::string AlertSender(const AlertMailSettings& settings) {
  if (settings.AlertEMailSender[0]) return settings.AlertEMailSender;
  std::string domain = ReadMMSC("DomainName", "");
  // HostName is looked up only when DomainName is empty, and its default keeps the part after the
  // @ from being empty when neither key is set.
  if (domain.empty()) domain = ReadMMSC("HostName", "dudezov");
  return "dudezov@" + domain;
}

std::string AlertMailFileText(const std::string& recipient, const std::string& sender, EventType type,
                              const char* text) {
  std::string body = SMTPDotStuff(text ? text : "");
  // The size test comes first because size() - 2 would wrap around for a shorter body. The added
  // line end keeps the date line from running on from the event text.
  if (body.size() < 2 || body.compare(body.size() - 2, 2, "\r\n") != 0) body += "\r\n";
  return "To: " + recipient + "\r\nX-MMSC-RCPT-TO: " + recipient + "\r\nDate: " + FormatRFC822Date() +
         "\r\nFrom: " + sender + "\r\nSubject:  DudeZOV Alert - " + AlertSubjectWord(type) + "\r\n\r\n" + body +
         AlertDateLine() + "\r\n";
}

namespace {

// Shared end of both report functions. Recipients and the type's switch are checked before
// AlertSender, so an unwanted alert costs no read of the [MMSC] settings. An empty server name
// selects files, any other SMTP.
void SendAlert(const AlertMailSettings& s, EventType type, const char* text) {
  std::vector<std::string> recipients = SplitAlertRecipients(s.AlertEMailRecip);
  if (recipients.empty() || !SendWanted(s, type)) return;
  std::string sender = AlertSender(s);
  if (!s.AlertEMailSMTPServer[0]) {
    char data[MAX_PATH];
    GetProgramDataDirectory(data);
    std::string folder = osf::WithSlash(data) + "MMSCOUT/";
    // Each recipient gets a file of its own because the text names a single one in To and
    // X-MMSC-RCPT-TO. Over SMTP one message carries them all.
    for (const std::string& r : recipients) DropAlertFile(folder, AlertMailFileText(r, sender, type, text));
    return;
  }
  SendAlertMail(s, sender, recipients, type, text);
}

}  // namespace

// Mails without touching the event store, so DisableEventLog plays no part on this path.
void ReportEventToEMail(EventType type, const char* text) { SendAlert(ReadAlertMailSettings(), type, text); }

// A null text becomes empty once, for the debug log, the store and the mail alike. The settings
// are read once too, so the store and the mail act on the same values. DisableEventLog holds back
// only the store entry.
void ReportServiceEvent(EventType type, const char* text) {
  const char* t = text ? text : "";
  WriteDebugLog("ReportServiceEvent", t);
  // The store's success is not awaited: the mail goes out either way.
  AlertMailSettings s = ReadAlertMailSettings();
  if (!s.DisableEventLog) ReportEvent(type, kEventSource, t);
  SendAlert(s, type, t);
}

}  // namespace core
