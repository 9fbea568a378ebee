// smtp_server: see smtp_server.h.
#include "mmsc/mail/smtp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/debug_log.h"
#include "core/http_io.h"
#include "core/ip_patterns.h"
#include "core/server_frame.h"
#include "core/util/base64.h"
#include "core/util/datetime_util.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "mmsc/core/mail_queue_files.h"
#include "mmsc/core/mmsc_net.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/mmsc_state.h"
#include "mmsc/core/page_helpers.h"
#include "mmsc/mail/mail_login.h"
#include "mmsc/mail/smtp_session.h"
#include "mmsc/routing/address_forms.h"
#include "platform/quillet/quillet.h"
#include "platform/sarvek/bind.h"

namespace mmsc {

namespace {

// Runs the server side of an SMTP dialogue on the calling thread. ServeSMTPConnection reads a
// command line, Dispatch picks the handler by prefix, and the handlers pass state to one another
// through the SMTPSession they are given. Authorisation comes from the client address at the
// start, from AUTH, or from a sender list at MAIL FROM. RCPT TO then fills the recipient list, and
// DATA needs that list before it reads a message and queues it. A handler closes the dialogue by
// setting ended, which the loop tests before the next read.
constexpr const char* kTag = "ThreadProcessConnectionSMTP";
constexpr int kCommandIdleSeconds = 120;
constexpr int kDataIdleSeconds = 300;

constexpr const char* kOk = "250 Ok";
constexpr const char* kAuthUnknown = "504 Unrecognised authentication type";
constexpr const char* kAuthOk = "235 Ok";
constexpr const char* kAuthFailed = "535 Authentication Failed";
// A client the login throttle holds: refused at once, unchecked, as a
// temporary failure (RFC 4954) so that a mail program tries again later.
constexpr const char* kAuthHeld = "454 4.7.0 Temporary authentication failure";
constexpr const char* kAuthNeedsTLS = "538 Encryption required for requested authentication mechanism";
constexpr const char* kNoRecipients = "503 Invalid sequence, no recipients (RCPT TO) specified";
constexpr const char* kSendData = "354 Ok, end with \".\" on a new line...";
constexpr const char* kTooLarge = "554 Transaction failed - Message exceeds maximum allowed size";
constexpr const char* kNoMemory = "451 Insufficient Memory";
constexpr const char* kAccepted = "250 Message Accepted";
constexpr const char* kUsernamePrompt = "334 VXNlcm5hbWU6";  // "Username:"
constexpr const char* kPasswordPrompt = "334 UGFzc3dvcmQ6";  // "Password:"

// A failed send sets ended, and once that is set nothing more is sent. Handlers that go on to read
// after a reply must therefore test ended first, or they would wait on a dead connection.
void Reply(SMTPSession& s, const char* text) {
  if (!s.ended && SendCommand(s.stream.sock, s.stream.session, text) != 1) s.ended = true;
}
void Reply(SMTPSession& s, const std::string& text) { Reply(s, text.c_str()); }

// False once the session is encrypted, so an EHLO repeated after the handshake no longer lists
// STARTTLS and a second STARTTLS is refused.
bool TLSOffered(const SMTPSession& s) { return !s.tls && SSLServerCertReady.load() && SarvekTLSReady(); }

bool PlainLoginAllowed() {
  char v[16] = {0};
  MMSCIniGetProfileString("MMSC", "AllowPlainTextLogin", "No", v, sizeof v);
  return core::IsTrueValue(v) != 0;
}

bool SenderListClient(const std::string& client) {
  char list[1024] = {0};
  MMSCIniGetProfileString("MMSC", "AuthEMailClients", "", list, sizeof list);
  // The test for an empty list comes first, so an unset key matches nobody whatever the pattern
  // check makes of an empty list.
  return list[0] && core::IsIPAddressInList(client.c_str(), list);
}

// The line up to its first control character, leading blanks skipped.
std::string CommandText(const std::string& line) {
  size_t b = line.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  // A tab inside the line counts as a control character too: "NOOP<tab>x" becomes "NOOP". The
  // unsigned cast keeps bytes from 128 up, which would be negative, and so end the text, where
  // char is signed.
  size_t e = b;
  while (e < line.size() && static_cast<unsigned char>(line[e]) >= 32 && line[e] != 127) ++e;
  return line.substr(b, e - b);
}

std::string SkipBlanks(std::string_view text) {
  size_t b = text.find_first_not_of(' ');
  return b == std::string_view::npos ? "" : std::string(text.substr(b));
}

// The address list is tried first, and a match there skips the service provider lookup, so such a
// client gets no account name or preset sender. It runs at connection start and again after
// STARTTLS, both times on a session without earlier authorisation.
void InitialAuthorisation(SMTPSession& s) {
  // An empty list authorises nobody here (the shared check allows all).
  if (CurrentMMSCSettings()->SMTPIPAddressList[0] && CheckSMTPIPAddressList(s.client.c_str())) {
    s.authorised = true;
    return;
  }
  VASPUserRecord rec{};
  if (FindVASPByClientAddress(s.client, rec)) {
    s.authorised = true;
    s.serviceProvider = true;
    s.accountName = "VASP:" + s.client;
    // strnlen bounds the read to the field, so a sender that fills the whole array without a
    // terminating zero is still copied correctly.
    s.sender.assign(rec.defaultSender, strnlen(rec.defaultSender, sizeof rec.defaultSender));
    s.forcedSender = rec.forceSender != 0;
  }
}

void ClearAuthorisation(SMTPSession& s) {
  s.accountName.clear();
  s.authorised = s.bySenderList = s.textOnly = s.forcedSender = s.serviceProvider = false;
}

// ---- commands

void OnHelo(SMTPSession& s, std::string_view arg) {
  s.heloName = SkipBlanks(arg).substr(0, kHeloNameMax);
  Reply(s, kOk);
}

// Each line but the last has a hyphen after the code, which tells the client that more follow;
// "250 HELP" must therefore stay last. AUTH LOGIN is listed under the same condition that OnAuth
// enforces.
void OnEhlo(SMTPSession& s, std::string_view arg) {
  s.heloName = SkipBlanks(arg).substr(0, kHeloNameMax);
  std::string lines = "250-Ok";
  if (TLSOffered(s)) lines += "\r\n250-STARTTLS";
  if (s.tls || PlainLoginAllowed()) lines += "\r\n250-AUTH LOGIN";
  lines += "\r\n250 HELP";
  Reply(s, lines);
}

// Reads one base64 answer of the AUTH exchange directly, not through the command loop, so the line
// is neither dispatched as a command nor written by the loop's debug line. A failed read ends the
// session, and the caller must return without replying.
bool ReadAuthLine(SMTPSession& s, std::string& out) {
  std::string line;
  if (!WaitForResponsePOP3(s.stream, line, kCommandIdleSeconds)) {
    s.ended = true;
    return false;
  }
  out = core::Base64DecodeString(CommandText(line).c_str());
  return true;
}

void OnAuth(SMTPSession& s, std::string_view arg) {
  std::string a = SkipBlanks(arg);
  if (strncasecmp(a.c_str(), "LOGIN", 5) != 0) return Reply(s, kAuthUnknown);
  if (!s.tls && !PlainLoginAllowed()) return Reply(s, kAuthNeedsTLS);
  // Earlier authorisation is dropped before the credentials are read, so a failed login leaves the
  // client unauthorised even if its address had been accepted at the start.
  ClearAuthorisation(s);
  std::string user = SkipBlanks(std::string_view(a).substr(5));
  std::string password;
  // The name may come on the command line itself, as in "AUTH LOGIN <base64 name>"; then the
  // username prompt is skipped and the password is asked for at once.
  if (!user.empty()) {
    user = core::Base64DecodeString(user.c_str());
  } else {
    Reply(s, kUsernamePrompt);
    if (s.ended || !ReadAuthLine(s, user)) return;
  }
  Reply(s, kPasswordPrompt);
  core::WriteDebugLog(kTag, "AUTH password line: ********");
  if (s.ended || !ReadAuthLine(s, password)) return;
  // Sizes are checked after decoding: a name of 1 to 357 bytes (362 - 5) and a password of up to
  // 98. A zero byte in the name is refused because C string code would stop there and see a
  // shorter name. Input that does not fit gets the ordinary 535 answer without a login check.
  bool fits = !user.empty() && user.size() <= kAccountNameMax - 5 && password.size() <= kPasswordMax &&
              user.find('\0') == std::string::npos;
  bool held = false;
  bool ok = false;
  if (fits) {
    VASPSMTPLogin v = CheckVASPSMTPLogin(user, password, s.client);
    // Service provider accounts come first. The gateway's users are asked only when tried is
    // false, so a provider login that was tried and refused does not fall through to a gateway
    // account.
    if (v.tried) {
      ok = v.ok;
      held = v.held;
      if (ok) {
        s.serviceProvider = true;
        s.accountName = v.accountName;
        s.sender.assign(v.record.defaultSender, strnlen(v.record.defaultSender, sizeof v.record.defaultSender));
        s.forcedSender = v.record.forceSender != 0;
      }
    } else {
      MailLogin g = CheckGatewayUserPassword(user, password, s.client);
      ok = g.ok;
      held = g.held;
      if (ok) {
        s.accountName = g.account;
        s.textOnly = g.textOnly;
      }
    }
  }
  std::fill(password.begin(), password.end(), '\0');
  if (ok) {
    s.authorised = true;
    return Reply(s, kAuthOk);
  }
  core::WriteDebugLogF(kTag, held ? "Authentication held back for %s" : "Authentication failed for %s",
                       core::WithoutControlChars(user).substr(0, 100).c_str());
  Reply(s, held ? kAuthHeld : kAuthFailed);
}

void OnMailFrom(SMTPSession& s, std::string_view arg) {
  s.mailFromText = SkipBlanks(arg).substr(0, kMailFromTextMax);
  std::string address = ExtractEMailAddress(arg);
  // A provider record with forceSender fixes the sender, so the client's address does not replace
  // it; the sender lists below still match on the address the client gave.
  if (!s.forcedSender) s.sender = address.substr(0, kSenderMax);
  if (!s.authorised && SenderListClient(s.client)) {
    // A match in AuthEMailSMS alone makes the session text only. A match in both lists leaves it
    // unrestricted, and the AuthEMail override is used only if the SMS one is empty: SMS "" with
    // mail "123" gives "123", SMS "55" with mail "123" gives "55".
    if (auto smsOverride = MatchSenderList("AuthEMailSMS", address)) {
      s.authorised = s.bySenderList = true;
      s.senderOverride = *smsOverride;
      auto mail = MatchSenderList("AuthEMail", address);
      if (!mail) s.textOnly = true;
      else if (s.senderOverride.empty()) s.senderOverride = *mail;
    } else if (auto mailOverride = MatchSenderList("AuthEMail", address)) {
      s.authorised = s.bySenderList = true;
      s.senderOverride = *mailOverride;
    }
  }
  Reply(s, kOk);
}

void OnRcptTo(SMTPSession& s, std::string_view arg) { Reply(s, AcceptRecipient(s, arg)); }

// Releases the recipient table's memory as well as its entries, since it can hold up to
// kMaxRecipients and the connection may stay open for further mail.
void AfterData(SMTPSession& s) {
  s.sender.clear();
  s.recipients.clear();
  s.recipients.shrink_to_fit();
}

void OnData(SMTPSession& s, std::string_view) {
  if (s.recipients.empty()) return Reply(s, kNoRecipients);
  char bcc[256] = {0};
  MMSCIniGetProfileString("MMSC", "AutoBCC", "", bcc, sizeof bcc);
  std::string autoBcc = bcc;
  while (!autoBcc.empty() && std::isspace(static_cast<unsigned char>(autoBcc.back()))) autoBcc.pop_back();
  // Added after the check for recipients, so the automatic copy alone never makes a message
  // deliverable. It is left out when the table is already full.
  if (!autoBcc.empty() && s.recipients.size() < kMaxRecipients) s.recipients.push_back("BCC: " + autoBcc);
  Reply(s, kSendData);
  if (s.ended) return;
  int64_t limit = CurrentMMSCSettings()->MMSMessageSizeLimit;
  std::string data;
  // A limit of 0 or less is passed as 0, leaving the reader's own cap in force. TooLarge keeps the
  // connection open for the next command; the other incomplete states end it without a reply.
  POP3BlockState st = WaitForResponseMultiLinePOP3(s.stream, data, limit > 0 ? static_cast<uint64_t>(limit) : 0,
                                                   kDataIdleSeconds);
  if (st != POP3BlockState::Complete && st != POP3BlockState::TooLarge) {
    s.ended = true;
    return;
  }
  core::WriteDebugLogF(kTag, "Message received %lu bytes ... processing ...", static_cast<unsigned long>(data.size()));
  if (st == POP3BlockState::TooLarge || (limit > 0 && static_cast<int64_t>(data.size()) > limit)) {
    AfterData(s);
    return Reply(s, kTooLarge);
  }
  InboundMailEnvelope e;
  e.heloName = s.heloName;
  e.clientAddress = s.client;
  e.mailFromText = s.mailFromText;
  e.hostName = GetMMSCHostName();
  e.date = core::FormatRFC822Date();
  // The list is moved into the envelope, not copied; AfterData then leaves the session's own list
  // empty on success and failure alike.
  e.recipients = std::move(s.recipients);
  if (s.authorised) e.authUser = s.accountName;
  e.senderOverride = s.senderOverride;
  core::MailQueueWrite w = QueueInboundMail(e, data);
  AfterData(s);
  if (!w.ok()) {
    core::WriteDebugLogF(kTag, "Unable to queue the mail: %s", w.path.c_str());
    // Sent for any queueing failure. A 4xx code is temporary, so the client keeps the mail and may
    // try again, whereas 554 above is final.
    return Reply(s, kNoMemory);
  }
  core::WriteDebugLogF(kTag, "Mail queued as %s", w.path.c_str());
  Reply(s, kAccepted);
}

void OnRset(SMTPSession& s, std::string_view) {
  s.sender.clear();
  s.recipients.clear();
  s.senderOverride.clear();
  s.textOnly = false;
  // Authorisation by sender list belongs to the MAIL FROM address being reset, so it is withdrawn;
  // authorisation by login or client address stays.
  if (s.bySenderList) {
    s.authorised = s.serviceProvider = s.bySenderList = false;
  }
  Reply(s, kOk);
}

void OnQuit(SMTPSession& s, std::string_view) {
  Reply(s, "221 Goodbye");
  s.ended = true;
}

void OnStartTLS(SMTPSession& s, std::string_view) {
  if (!TLSOffered(s)) return Reply(s, s.tls ? "503 TLS already active" : "454 TLS not available");
  Reply(s, "220 Ready to start TLS");
  if (s.ended) return;
  s.stream.ClearPending();  // bytes sent ahead of the handshake are no commands
  SSLSession session = core::AcceptTLSSession(s.stream.sock, kTag);
  if (!session) {
    s.stream.sock = -1;  // closed by the handshake's failure
    s.ended = true;
    return;
  }
  // Only the socket, the TLS session and the client address are carried over. HELO name, sender,
  // recipients and logins given in clear text are forgotten, so the client has to repeat them.
  SMTPSession fresh;
  fresh.stream.sock = s.stream.sock;
  fresh.stream.session = session;
  fresh.client = s.client;
  fresh.tls = true;
  s = std::move(fresh);
  InitialAuthorisation(s);
}

// A row needs either a handler or a fixed reply: Dispatch looks at fixedReply first and otherwise
// calls handler without testing it for null.
struct SMTPCommand {
  const char* prefix;
  void (*handler)(SMTPSession&, std::string_view argument);
  const char* fixedReply;  // replies of the commands that only answer
};

// In the order they are recognised.
const SMTPCommand kSMTPCommands[] = {
    {"HELO", OnHelo, nullptr},
    {"EHLO", OnEhlo, nullptr},
    {"AUTH", OnAuth, nullptr},
    {"MAIL FROM:", OnMailFrom, nullptr},
    {"RCPT TO:", OnRcptTo, nullptr},
    {"DATA", OnData, nullptr},
    {"STARTTLS", OnStartTLS, nullptr},
    {"VRFY", nullptr, "252 Argument not checked"},
    {"HELP", nullptr, "250 Help?!?! You're asking the wrong guy."},
    {"NOOP", nullptr, "250 Ok, thanks for wasting my time."},
    {"RSET", OnRset, nullptr},
    {"QUIT", OnQuit, nullptr},
};

// The first matching prefix wins, and the rest of the line becomes the argument: "mail from: x"
// matches the 10 characters of "MAIL FROM:" and passes " x". The view points into command, so a
// handler must copy what it keeps.
void Dispatch(SMTPSession& s, const std::string& command) {
  for (const SMTPCommand& c : kSMTPCommands) {
    size_t n = std::strlen(c.prefix);
    if (command.size() < n || strncasecmp(command.c_str(), c.prefix, n) != 0) continue;
    if (c.fixedReply) return Reply(s, c.fixedReply);
    return c.handler(s, std::string_view(command).substr(n));
  }
  Reply(s, "500 Unknown command");
}

}  // namespace

void ServeSMTPConnection(int sock, const std::string& client) {
  core::WriteDebugLogF(kTag, "Processing SMTP connection from %s...", client.c_str());
  SMTPSession s;
  s.stream.sock = sock;
  s.client = client;
  Reply(s, "220 SMTP Ready");
  InitialAuthorisation(s);
  while (!s.ended) {
    std::string line;
    if (!WaitForResponsePOP3(s.stream, line, kCommandIdleSeconds)) break;
    std::string command = CommandText(line);
    core::WriteDebugLog(kTag, core::WithoutControlChars(std::string_view(command).substr(0, 1000)).c_str());
    Dispatch(s, command);
  }
  // The TLS session is freed before its socket is closed. After a failed handshake the socket is
  // -1 and must not be closed again, as its number may by then belong to another connection.
  if (s.stream.session && Sarvek.sslFreeSession) Sarvek.sslFreeSession(s.stream.session);
  if (s.stream.sock >= 0) core::CloseSocketGracefully(s.stream.sock);
  core::WriteDebugLog(kTag, "Closing SMTP Connection");
}

void ThreadProcessConnectionSMTP(int sock) {
  core::WriteDebugLog("ThreadProcessConnection", "Thread started");
  ServeSMTPConnection(sock, PeerAddress(sock));
  core::WriteDebugLog("ThreadProcessConnection", "Thread ended");
}

}  // namespace mmsc
