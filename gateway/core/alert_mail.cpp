// alert_mail: service events and the operator's alert mail (see
// alert_mail.h).
#include "gateway/core/alert_mail.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "gateway/core/debug_log.h"
#include "gateway/core/http_client.h"
#include "gateway/core/http_io.h"
#include "gateway/core/inet_connect.h"
#include "gateway/core/message_id.h"
#include "gateway/core/queue_create.h"
#include "gateway/core/key_table.h"
#include "gateway/core/smtp_reply.h"
#include "gateway/core/util/base64.h"
#include "gateway/core/util/datetime_util.h"
#include "gateway/core/version.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"
#include "platform/sarvek/bind.h"

namespace gw {

// Reports service events to the debug log, the event store and the operator by mail. Each report
// reads the settings afresh, checks the recipients and the switch for its event type, and then
// takes one of two ways: without an SMTP server it drops one file per recipient into MMSCOUT,
// otherwise it holds one SMTP dialogue for all of them. The dialogue runs on the calling thread
// under a common deadline. Failures on either way go to the debug log only, so a failing alert
// cannot raise another one.
#define AT(field) GW_KEY_FIELD(AlertMailSettings, field)
// Each row ties a key to the settings field that LoadKeys fills, with its type and default. The
// port has no default text; its rule turns the resulting 0 into 25, so SendAlertMail always has a
// usable number when the key is absent.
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

bool SendWanted(const AlertMailSettings& s, EventType type) {
  switch (type) {
    case kEventInformation:
      return s.AlertEMailSendInfo != 0;
    case kEventError:
      return s.AlertEMailSendError != 0;
    // Every type other than information and error follows the warning switch, matching
    // AlertSubjectWord, which calls them Warning.
    default:
      return s.AlertEMailSendWarning != 0;
  }
}

std::string LocalHostName() {
  char name[256] = {0};
  // The buffer starts zeroed and its last byte is withheld from the call, so the name is
  // terminated even if the system cuts it. The fallback keeps the greeting command from going out
  // without a host name.
  if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return "dudezov";
  return name;
}

// The closing line of every alert: "January 5, 2024 @ 09:05".
std::string AlertDateLine() { return FormatLongDate() + " @ " + FormatShortTime(); }

// ---- MMSCOUT

void DropAlertFile(const std::string& folder, const std::string& content) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char name[16];
    std::snprintf(name, sizeof name, "%08X.RFC", static_cast<unsigned>(GetNextUID()));
    std::string path = folder + name;
    std::string temp = folder + ".~" + name;
    osf::File file;
    if (osf::OpenFile(temp, osf::kReadWrite, osf::kShareNone, osf::kCreateNew, false, file) != 0) {
      // The folder is created only after a first failure, which spares the usual case the check.
      // It is tried once, so a folder that still refuses files ends in the debug line instead of a
      // thousand attempts.
      if (attempt == 0 && osf::MakeDirs(folder)) continue;
      // An existing temporary file means the id is taken, so the next id is tried; any other
      // reason would fail again and ends the attempt.
      if (osf::FileExists(temp)) continue;
      WriteDebugLogF(kTag, "Unable to create %s", temp.c_str());
      return;
    }
    bool written = file.WriteAll(content);
    file.Close();
    // The rename refuses to replace an existing file, so an alert already waiting is not lost. In
    // that case the temporary file is removed and the loop goes on with a new id.
    if (written && RenameNoReplace(temp, path)) return;
    osf::RemoveFile(temp);
    if (!written) {
      WriteDebugLogF(kTag, "Unable to write %s", temp.c_str());
      return;
    }
  }
  WriteDebugLogF(kTag, "Unable to create an alert mail file in %s", folder.c_str());
}

// ---- SMTP

// One SMTP connection; the session is freed and the socket closed on every
// way out.
struct SmtpLink {
  int sock = -1;
  SSLSession session = nullptr;
  // On the MonotonicMs clock, so setting the system time does not shorten or stretch the dialogue.
  uint64_t deadline = 0;
  std::string server;
  unsigned port = 0;
  SmtpLink() = default;
  SmtpLink(const SmtpLink&) = delete;
  SmtpLink& operator=(const SmtpLink&) = delete;
  ~SmtpLink() { CloseConnection(sock, session); }
};

// A reply that did not come whole ends the dialogue with a debug line; a
// refusal is for the caller to name.
bool Broken(const SmtpLink& link, const SMTPReply& reply) {
  if (reply.outcome == SMTPReplyOutcome::Accepted || reply.outcome == SMTPReplyOutcome::Refused) return false;
  WriteDebugLogF(kTag, "SMTP server %s:%u: %s", link.server.c_str(), link.port, SMTPReplyOutcomeText(reply.outcome));
  return true;
}

// Two limits apply to each reply: the idle time given here and the deadline shared by the whole
// dialogue, so a server that answers slowly at every step cannot add up the waits.
SMTPReply Reply(SmtpLink& link, int idleSeconds) {
  return ReadSMTPReply(link.sock, link.session, idleSeconds, link.deadline);
}

// Sends one command line and reads its reply.
SMTPReply Exchange(SmtpLink& link, const std::string& command, int idleSeconds = 15) {
  if (!SendCommand(link.sock, link.session, command.c_str())) {
    // A send failure is reported as a reply with outcome Failed, so callers check one result and
    // Broken logs it like any other lost connection.
    SMTPReply failed;
    failed.outcome = SMTPReplyOutcome::Failed;
    return failed;
  }
  return Reply(link, idleSeconds);
}

// The reply's first line, for a debug line (the server's own words).
std::string FirstLine(const SMTPReply& reply) {
  std::string line = reply.text.substr(0, reply.text.find_first_of("\r\n"));
  if (line.size() > 200) line.resize(200);
  return line;
}

// Logs a refusal with the server's words and says whether the step failed.
bool Refused(const SmtpLink& link, const SMTPReply& reply, const std::string& text) {
  if (reply.ok()) return false;
  // Must come before the refusal lines, or a dropped connection would be logged as, for example, a
  // wrong password. True covers both cases, since the caller has to stop either way.
  if (Broken(link, reply)) return true;
  WriteDebugLog(kTag, text.c_str());
  WriteDebugLogF(kTag, "SMTP server %s:%u said: %s", link.server.c_str(), link.port, FirstLine(reply).c_str());
  return true;
}

// Builds headers and body as one block for the DATA step. All recipients share one To line, unlike
// the MMSCOUT way, where each gets a separate text.
std::string MessageBlock(const std::string& sender, const std::vector<std::string>& recipients, EventType type,
                         const char* text) {
  std::string to;
  for (const std::string& r : recipients) to += (to.empty() ? "" : ", ") + r;
  std::string block = "From: " + sender + "\r\nTo: " + to + "\r\nDate: " + FormatRFC822Date() +
                      "\r\nX-Mailer: " + ProgramBanner() + "\r\nSubject:  DudeZOV Alert - " + AlertSubjectWord(type) +
                      "\r\n\r\n" + SMTPDotStuff(text ? text : "");
  // Makes sure the date line starts on its own line. Empty alert text adds nothing here, because
  // the header already ends in a line break.
  if (block.size() < 2 || block.compare(block.size() - 2, 2, "\r\n") != 0) block += "\r\n";
  block += AlertDateLine() + "\r\n";
  return block;
}

void SendAlertMail(const AlertMailSettings& s, const std::string& sender, const std::vector<std::string>& recipients,
                   EventType type, const char* text) {
  SmtpLink link;
  char host[sizeof s.AlertEMailSMTPServer];
  std::snprintf(host, sizeof host, "%s", s.AlertEMailSMTPServer);
  link.server = s.AlertEMailSMTPServer;
  link.port = static_cast<unsigned>(s.AlertEMailSMTPPort);
  const bool authenticate = s.AlertEMailSMTPUser[0] != '\0';
  const bool useTLS = s.AlertEMailSMTPUseSSL != 0;
  // Decided before a socket exists, so nothing at all is sent: the alert is not delivered without
  // authentication instead.
  if (authenticate && !useTLS) {
    WriteDebugLogF(kTag,
                   "SMTP Authentication not attempted for %s:%u: AlertEMailSMTPUser is set but AlertEMailSMTPUseSSL "
                   "is off, and the password is never sent in plain text",
                   link.server.c_str(), link.port);
    return;
  }
  link.deadline = MonotonicMs() + static_cast<uint64_t>(kAlertDialogueSeconds) * 1000;
  link.sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (link.sock >= 0) {
    // A server that stops reading cannot hold a send past the limit.
    struct timeval limit = {kAlertConnectSeconds, 0};
    ::setsockopt(link.sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  if (link.sock < 0 || InetServerConnect(link.sock, host, link.port, kAlertConnectSeconds, false) != 0) {
    WriteDebugLogF(kTag, "Unable to connect to SMTP server %s:%u", link.server.c_str(), link.port);
    return;
  }
  const std::string hostName = LocalHostName();
  bool startTLS = false;
  if (useTLS) {
    // A server that says nothing in plain within 3 s speaks TLS from the
    // first byte: nothing is sent to it in plain.
    SMTPReply greeting = Reply(link, 3);
    // True only when the greeting, EHLO and STARTTLS were all accepted. Whatever the result, the
    // handshake follows and its failure ends the dialogue, so with TLS switched on neither the
    // password nor the mail travels in plain text.
    if (greeting.ok()) startTLS = Exchange(link, "EHLO " + hostName, 5).ok() && Exchange(link, "STARTTLS", 5).ok();
    char info[kSslTextSize];
    link.session = StartClientTLS(link.sock, StripHostSuffix(host), true, info);
    if (!link.session) {
      WriteDebugLogF(kTag, "SSL Connection failed for SMTP server %s:%u (%s)", link.server.c_str(), link.port, info);
      return;
    }
  }
  // After STARTTLS the server does not greet a second time, and waiting for it would use up the
  // idle time. In the other cases, plain or TLS from the first byte, the greeting is still to
  // come.
  if (!startTLS) {
    SMTPReply greeting = Reply(link, 15);
    if (Broken(link, greeting)) return;
  }
  // EHLO is repeated after the handshake because what the server announced before TLS no longer
  // counts, and authentication needs the extended greeting. Without TLS no authentication takes
  // place, so HELO is enough.
  SMTPReply hello = Exchange(link, (useTLS ? "EHLO " : "HELO ") + hostName);
  if (Broken(link, hello)) return;
  if (authenticate) {
    const char* failed = "SMTP Authentication failed.  User name and/or password incorrect.";
    // The order is fixed by the login method: command, user name, password, each sent only after
    // the step before was accepted. The accepted outcome has to include intermediate replies, as
    // AUTH LOGIN is answered with 334 and DATA with 354.
    if (Refused(link, Exchange(link, "AUTH LOGIN"), failed) ||
        Refused(link, Exchange(link, Base64EncodeString(s.AlertEMailSMTPUser)), failed) ||
        Refused(link, Exchange(link, Base64EncodeString(s.AlertEMailSMTPPass)), failed))
      return;
  }
  // The sender is placed between angle brackets, so the setting must hold a bare address without
  // brackets or a display name. The same text also serves as the From header.
  if (Refused(link, Exchange(link, "MAIL FROM:<" + sender + ">"), "SMTP Server rejected sender address:  " + sender))
    return;
  // One refused recipient ends the dialogue before DATA, so the others get no mail either.
  for (const std::string& r : recipients)
    if (Refused(link, Exchange(link, "RCPT TO:<" + r + ">"), "SMTP Server rejected recipient address:  " + r)) return;
  if (Refused(link, Exchange(link, "DATA"), "SMTP Server rejected message submission")) return;
  std::string block = MessageBlock(sender, recipients, type, text);
  // The server stays silent until it sees the final dot, so no reply is read here; waiting for one
  // would only run into the time limit.
  if (!SendData(link.sock, link.session, block.data(), block.size())) {
    WriteDebugLogF(kTag, "SMTP server %s:%u: %s", link.server.c_str(), link.port,
                   SMTPReplyOutcomeText(SMTPReplyOutcome::Failed));
    return;
  }
  // Sends the dot that ends the message, on a line of its own. The body was dot-stuffed, so none
  // of its lines could have ended the message early.
  if (Refused(link, Exchange(link, "\r\n."), "SMTP Server rejected message")) return;
  // The result is ignored because the server has already accepted the message; the short wait only
  // allows an orderly close.
  Exchange(link, "QUIT", 10);
}

}  // namespace

AlertMailSettings ReadAlertMailSettings() {
  AlertMailSettings s{};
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

// Items are trimmed and blank ones dropped, so "ops, , duty " gives "ops" and "duty". A null or
// blank list gives an empty vector, which SendAlert takes as alert mail being off.
std::vector<std::string> SplitAlertRecipients(const char* list) {
  std::vector<std::string> out;
  std::string item;
  auto flush = [&] {
    size_t b = item.find_first_not_of(" \t");
    size_t e = item.find_last_not_of(" \t");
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

// Falls back from the configured sender to the domain name and then to the host name. With none of
// the three set the result is "dudezov@dudezov", so the address never lacks a domain for want of a
// key.
std::string AlertSender(const AlertMailSettings& settings) {
  if (settings.AlertEMailSender[0]) return settings.AlertEMailSender;
  std::string domain = ReadMMSC("DomainName", "");
  if (domain.empty()) domain = ReadMMSC("HostName", "dudezov");
  return "dudezov@" + domain;
}

std::string AlertMailFileText(const std::string& recipient, const std::string& sender, EventType type,
                              const char* text) {
  // Stuffed as in the SMTP dialogue, so a line holding a single dot is written as two.
  std::string body = SMTPDotStuff(text ? text : "");
  if (body.size() < 2 || body.compare(body.size() - 2, 2, "\r\n") != 0) body += "\r\n";
  return "To: " + recipient + "\r\nX-MMSC-RCPT-TO: " + recipient + "\r\nDate: " + FormatRFC822Date() +
         "\r\nFrom: " + sender + "\r\nSubject:  DudeZOV Alert - " + AlertSubjectWord(type) + "\r\n\r\n" + body +
         AlertDateLine() + "\r\n";
}

namespace {

void SendAlert(const AlertMailSettings& s, EventType type, const char* text) {
  std::vector<std::string> recipients = SplitAlertRecipients(s.AlertEMailRecip);
  // Checked before anything is opened or written, so an unwanted event type costs no more than
  // reading the settings.
  if (recipients.empty() || !SendWanted(s, type)) return;
  std::string sender = AlertSender(s);
  if (!s.AlertEMailSMTPServer[0]) {
    char data[MAX_PATH];
    GetProgramDataDirectory(data);
    std::string folder = osf::WithSlash(data) + "MMSCOUT/";
    for (const std::string& r : recipients) DropAlertFile(folder, AlertMailFileText(r, sender, type, text));
    return;
  }
  SendAlertMail(s, sender, recipients, type, text);
}

}  // namespace

void ReportEventToEMail(EventType type, const char* text) { SendAlert(ReadAlertMailSettings(), type, text); }

// Returns only after the mail has been handed over or given up, so with an SMTP server configured
// the caller can be held for the length of the dialogue. Null text is treated as empty in all
// three places.
void ReportServiceEvent(EventType type, const char* text) {
  const char* t = text ? text : "";
  WriteDebugLog("ReportServiceEvent", t);
  // The store's success is not awaited: the mail goes out either way.
  AlertMailSettings s = ReadAlertMailSettings();
  // The same settings copy decides on the event store and the mail, so a change to the
  // configuration in between cannot split one event. The switch affects the store alone; the mail
  // goes out regardless.
  if (!s.DisableEventLog) ReportEvent(type, kEventSource, t);
  SendAlert(s, type, t);
}

}  // namespace gw
