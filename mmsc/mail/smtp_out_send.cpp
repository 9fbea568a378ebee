// smtp_out_send: see smtp_out_send.h.
#include "mmsc/mail/smtp_out_send.h"

#include <strings.h>

#include <cstring>
#include <optional>
#include <vector>

#include "core/address_util.h"
#include "core/debug_log.h"
#include "core/process_frame.h"
#include "core/smtp_client.h"
#include "core/wait_knobs.h"
#include "mmsc/core/mail_queue_files.h"
#include "mmsc/core/mmsc_net.h"
#include "mmsc/core/page_helpers.h"
#include "mmsc/core/vasp_route_settings.h"
#include "mmsc/mail/mx_lookup.h"
#include "mmsc/mail/smtp_out.h"
#include "mmsc/mail/smtp_session.h"
#include "platform/quillet/ini_password.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

// Delivers one queued mail to one recipient over one SMTP connection. DeliverOutboundMail picks
// the server and describes it in a Target; Through, or ThroughMailServers for hosts found by
// domain, opens the link, and Converse then runs Introduce before Transaction. The functions here
// keep no state between calls: settings are read again for each recipient and the link ends with
// the call. Trouble with connecting, greeting, TLS or login ends as Temporary; Permanent comes
// only from a 5xx reply inside Transaction or from a domain that does not exist.
constexpr const char* kTag = "ThreadRouteSMTPOut";
constexpr int kConnectSeconds = 30;
constexpr int kDialogueSeconds = 3600;
constexpr size_t kFieldMax = 99;
constexpr const char* kRelayHostKey = "RelayHost";
constexpr const char* kRelayUserKey = "RelayHostUsername";
constexpr const char* kRelayPasswordKey = "RelayHostPassword";
constexpr const char* kMXPortKey = "MXPort";
constexpr const char* kOwnAddressKey = "IPAddress";
constexpr const char* kOwnPortKey = "SMTPPort";

// size counts characters without the terminator, hence the extra byte both in the buffer and in
// the length handed on.
std::string Setting(const char* section, const char* key, const char* def, int size) {
  std::vector<char> buf(static_cast<size_t>(size) + 1, '\0');
  MMSCIniGetProfileString(section, key, def, buf.data(), size + 1);
  return buf.data();
}

// Strips blanks and tabs only; a text of nothing else gives an empty string.
std::string Trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string_view::npos ? std::string() : std::string(s.substr(a, b - a + 1));
}

// The route-info fields: blanks skipped, each at most 99 characters.
std::vector<std::string> RouteFields(const std::string& value) {
  std::vector<std::string> fields;
  size_t at = 0;
  // The test is <= so that an empty last field counts: "a," gives "a" and "", and an empty value
  // gives one empty field. After the last field at is size + 1, which ends the loop.
  while (at <= value.size()) {
    size_t comma = value.find(',', at);
    if (comma == std::string::npos) comma = value.size();
    fields.push_back(Trim(std::string_view(value).substr(at, comma - at)).substr(0, kFieldMax));
    at = comma + 1;
  }
  return fields;
}

// Everything Open and Introduce need to know about one server. An empty user means that no login
// is tried.
struct Target {
  std::string host;
  unsigned port = kSMTPPortDefault;
  std::string user;
  std::string password;
  int greetingSeconds = core::Waits().smtpOutGreetingSeconds;
  bool plain = false;  // the centre's own server: HELO, no TLS, no AUTH
};

// Reads "host" or "host:port". The default goes in through port and stays when the text names
// none; a port of 0 or above 65535 becomes 25.
Target HostTarget(const std::string& text, unsigned defaultPort) {
  Target t;
  unsigned port = defaultPort;
  core::ParseHostAndPort(text.c_str(), t.host, port, false);
  t.port = port > 0 && port <= 65535 ? port : kSMTPPortDefault;
  return t;
}

bool IsFiveHundred(const core::SMTPReply& r) { return r.code >= 500 && r.code <= 599; }

void LogReply(const char* step, const core::SMTPReply& r) {
  if (core::SMTPReplyBroken(r))
    core::WriteDebugLogF(kTag, "%s: %s", step, core::SMTPReplyOutcomeText(r.outcome));
  else
    core::WriteDebugLogF(kTag, "%s: %s", step, core::SMTPReplyFirstLine(r).c_str());
}

// Sends one line, given without its line end, and logs both directions. seconds of 0 stands for
// the usual reply wait. The line is logged as it is, so credentials must not pass through here;
// Introduce hands them to SMTPAuthLogin instead.
core::SMTPReply Command(core::SMTPClient& link, const std::string& line, int seconds = 0) {
  core::WriteDebugLogF(kTag, "Sent: %s", line.c_str());
  core::SMTPReply r = core::SMTPCommand(link, line, seconds > 0 ? seconds : core::Waits().smtpOutReplySeconds);
  LogReply("Reply", r);
  return r;
}

// EHLO, STARTTLS when offered and EHLO again, AUTH LOGIN inside TLS.
bool Introduce(core::SMTPClient& link, const Target& t) {
  const std::string name = GetSMTPHostName();
  core::WriteDebugLogF(kTag, "Sent: %s %s", t.plain ? "HELO" : "EHLO", name.c_str());
  core::SMTPReply hello = core::SMTPHello(link, name, !t.plain);
  LogReply("Reply", hello);
  // Any false from here on reaches the caller as Temporary through Converse, so even a 5xx reply
  // to the greeting command or to the login leaves the recipient for another try.
  if (!hello.ok()) return false;
  if (!t.plain && core::SMTPOffers(hello, "STARTTLS")) {
    core::WriteDebugLogF(kTag, "Sent: STARTTLS");
    core::SMTPOpenResult tls = core::SMTPStartTLS(link, true, core::Waits().smtpOutReplySeconds);
    if (!tls.ok()) {
      core::WriteDebugLogF(kTag, "TLS with %s:%u failed: %s", t.host.c_str(), t.port, tls.tlsInfo.c_str());
      return false;
    }
    // What the server offered before the handshake no longer counts once TLS is up, so the session
    // introduces itself again before it goes on.
    hello = core::SMTPHello(link, name, true);
    LogReply("Reply (TLS)", hello);
    if (!hello.ok()) return false;
  }
  // Without a user name the mail may go out whether or not TLS came up; the check for a TLS
  // session below concerns logins only.
  if (t.user.empty()) return true;
  if (!link.session) {
    core::WriteDebugLogF(kTag,
                         "AUTH LOGIN not attempted with %s:%u: the server offers no STARTTLS, and credentials are "
                         "never sent in plain",
                         t.host.c_str(), t.port);
    return false;
  }
  core::WriteDebugLogF(kTag, "Sent: AUTH LOGIN (user name and password not shown)");
  core::SMTPReply auth = core::SMTPAuthLogin(link, t.user, t.password);
  LogReply("Reply", auth);
  return auth.ok();
}

// Runs the mail commands for a single recipient on a link that has been introduced. Each step
// needs a positive reply before the next is sent. A refusal of 500 to 599 is Permanent; another
// code, such as 451, or a broken connection is Temporary.
SMTPOutcome Transaction(core::SMTPClient& link, const OutboundMail& mail, const std::string& r) {
  // A bounce goes out as MAIL FROM:<>, so that a failure of the bounce has no address to be
  // reported to.
  const std::string from = mail.bounce ? std::string() : mail.envelope.mailFrom;
  core::SMTPReply reply = Command(link, "MAIL FROM:<" + from + ">");
  if (!reply.ok()) return IsFiveHundred(reply) ? SMTPOutcome::Permanent : SMTPOutcome::Temporary;
  reply = Command(link, "RCPT TO:<" + r + ">");
  if (!reply.ok()) {
    if (!IsFiveHundred(reply)) return SMTPOutcome::Temporary;
    core::WriteDebugLogF(kTag, "Recipient rejected: %s", r.c_str());
    return SMTPOutcome::Permanent;
  }
  reply = Command(link, "DATA");
  if (!reply.ok()) return IsFiveHundred(reply) ? SMTPOutcome::Permanent : SMTPOutcome::Temporary;
  // The block already ends with the closing "." but without a line end, in the same form as the
  // command lines, so one SMTPCommand sends the whole text and waits for its reply.
  std::string block = OutboundMailText(mail.text);
  core::WriteDebugLogF(kTag, "Sent: the message (%zu bytes)", block.size());
  reply = core::SMTPCommand(link, block, core::Waits().smtpOutReplySeconds);
  LogReply("Reply", reply);
  if (!reply.ok()) return IsFiveHundred(reply) ? SMTPOutcome::Permanent : SMTPOutcome::Temporary;
  // The server has taken the mail at this point. The QUIT reply is ignored, since counting a
  // failure here would make the sender deliver the same mail again.
  Command(link, "QUIT", 10);
  return SMTPOutcome::Delivered;
}

// True only when the connection stands and the greeting is positive. On failure the link is closed
// again, which lets OpenFirst use the same object for the next host.
bool Open(core::SMTPClient& link, const Target& t) {
  core::SMTPOpenOptions o;
  o.server = t.host;
  o.port = t.port;
  o.connectSeconds = kConnectSeconds;
  o.greetingSeconds = t.greetingSeconds;
  o.dialogueSeconds = kDialogueSeconds;
  // Binds the outgoing connection to the centre's listen address, so the other side sees the mail
  // come from there.
  o.sourceAddress = GetListenIPAddress();
  o.watchShutdown = true;
  core::SMTPOpenResult open = core::SMTPOpen(link, o);
  if (open.ok() && open.greeting.ok()) {
    LogReply("Greeting", open.greeting);
    return true;
  }
  if (open.failed == core::SMTPOpenStep::Connect)
    core::WriteDebugLogF(kTag, "Unable to connect to %s:%u", t.host.c_str(), t.port);
  else
    LogReply("Greeting", open.greeting);
  core::SMTPClose(link);
  return false;
}

SMTPOutcome Converse(core::SMTPClient& link, const Target& t, const OutboundMail& mail, const std::string& r) {
  if (!Introduce(link, t)) return SMTPOutcome::Temporary;
  return Transaction(link, mail, r);
}

SMTPOutcome Through(const Target& t, const OutboundMail& mail, const std::string& r) {
  core::SMTPClient link;
  if (!Open(link, t)) return SMTPOutcome::Temporary;
  return Converse(link, t, mail, r);
}

// A value that is not a number reads as 0 and, like 70000, falls back to 25.
unsigned MXPort() {
  std::string v = Setting("MMSC", kMXPortKey, "25", 10);
  long n = std::strtol(v.c_str(), nullptr, 10);
  return n > 0 && n <= 65535 ? static_cast<unsigned>(n) : kSMTPPortDefault;
}

// The first of the hosts whose greeting is positive; false when none.
bool OpenFirst(core::SMTPClient& link, const std::vector<std::string>& hosts, Target& t) {
  for (const std::string& h : hosts) {
    if (core::ShutdownFlag) return false;
    // t.host keeps the name of the host that answered, because Introduce uses it in its log lines.
    t.host = h;
    if (Open(link, t)) return true;
  }
  return false;
}

// Finds the servers of a domain and talks to the first one that greets. The choice ends there: if
// the dialogue with that host fails later, no further host is tried in this call.
SMTPOutcome ThroughMailServers(const std::string& domain, const OutboundMail& mail, const std::string& r) {
  Target t;
  t.greetingSeconds = core::Waits().smtpOutReplySeconds;
  core::SMTPClient link;
  // A fixed entry for the domain replaces the DNS search altogether. Its port comes from the entry
  // or is 25; MXPort plays no part.
  std::string fixed = Setting("MXLookup", domain.c_str(), "", 1023);
  if (!fixed.empty()) {
    Target f = HostTarget(fixed, kSMTPPortDefault);
    f.greetingSeconds = core::Waits().smtpOutReplySeconds;
    return Through(f, mail, r);
  }
  t.port = MXPort();
  // Name servers are asked in turn. The next one is used when a lookup fails and also when none of
  // the hosts it gave could be opened; a "no such domain" answer ends the search at once.
  for (const std::string& server : GetDNSNameServers().servers) {
    if (core::ShutdownFlag) return SMTPOutcome::Temporary;
    // Made anew for each name server, so that a search starts without the names visited through
    // the one before.
    MXVisited visited;
    MXLookup mx = QueryMXRecord(visited, domain, server, kMXLookupDepth, kMXLookupSeconds);
    if (mx.status == MXStatus::NoSuchDomain) {
      core::WriteDebugLogF(kTag, "The domain %s does not exist: %s fails for good", domain.c_str(), r.c_str());
      return SMTPOutcome::Permanent;
    }
    if (mx.status == MXStatus::Failed) continue;
    std::vector<std::string> hosts;
    for (const MXHost& h : mx.hosts) hosts.push_back(h.host);
    if (hosts.empty()) hosts.push_back(domain);  // no MX: the domain's own address
    if (OpenFirst(link, hosts, t)) return Converse(link, t, mail, r);
  }
  core::WriteDebugLogF(kTag, "No mail server of %s answered", domain.c_str());
  // Also reached when there are no name servers or every lookup failed: none of this proves that
  // the address is bad.
  return SMTPOutcome::Temporary;
}

// The local mailbox user a recipient names, when it is one.
bool IsLocalMailbox(const std::string& r) {
  size_t at = r.rfind('@');
  if (at == std::string::npos) return false;
  std::string own = GetMMSCDomainName();
  std::string domain = r.substr(at + 1);
  if (own.empty() || strcasecmp(own.c_str(), domain.c_str()) != 0) return false;
  std::string account;
  return FindSmtpLoginUser(r.substr(0, at), account);
}

}  // namespace

// Collects the envelope, the bounce mark and the route data in one pass over the header, stopping
// at the first blank line so that body text cannot set them. If the ack route line occurs more
// than once, the last one counts.
OutboundMail ReadOutboundMail(std::string text) {
  OutboundMail m;
  m.envelope = ReadMMSCOutEnvelope(text);
  std::string ackRoute;
  size_t at = 0;
  while (at < text.size()) {
    MailLine line = MailLineAt(text, at);
    at = line.next;
    if (IsBlankMailLine(line.text)) break;
    if (HeaderIs(line.text, kBounceHeader)) m.bounce = true;
    else if (HeaderIs(line.text, kAckRouteHeader))
      ackRoute = Trim(HeaderValueAfter(line.text, std::strlen(kAckRouteHeader)));
  }
  if (!m.envelope.routeInfo.empty()) {
    std::vector<std::string> f = RouteFields(m.envelope.routeInfo);
    // The first field is not used here; the server is the second. "host,mail.example:2525" gives
    // the route server "mail.example:2525" and, without an ack route, no login.
    if (f.size() > 1) m.routeServer = f[1];
    // A named ack route wins over credentials in the route line: fields three and four are then
    // ignored, even when the route's settings hold no user name.
    if (!ackRoute.empty()) {
      VASPRouteSnapshot route = ReadVASPRouteSettings(ackRoute);
      m.routeUser = route.settings.UserName;
      m.routePassword = route.settings.Password;
    } else if (f.size() > 2) {
      m.routeUser = f[2];
      if (f.size() > 3) m.routePassword = core::UnscrambleINIPassword(core::kINIPasswordKey, f[3]);
    }
  }
  // Moved last, because the envelope and the header loop above still read from text.
  m.text = std::move(text);
  return m;
}

std::string OutboundMailText(std::string_view file) {
  std::string out;
  out.reserve(file.size() + 8);
  size_t at = 0;
  bool dropping = false;
  while (at < file.size()) {
    MailLine line = MailLineAt(file, at);
    // Stops without stepping over the blank line, so the separator is copied together with the
    // body below. A file with no blank line is treated as all header.
    if (IsBlankMailLine(line.text)) break;
    // The decision is made on the first line of a header and held for its continuation lines, so a
    // folded Bcc: disappears as a whole.
    if (!IsContinuationLine(line.text)) dropping = HeaderIs(line.text, "X-MMSC") || HeaderIs(line.text, "Bcc:");
    if (!dropping) out.append(file.substr(at, line.next - at));
    at = line.next;
  }
  out.append(file.substr(at));
  // Must come before the closing "." is added, or the end mark itself would be treated as a lone
  // dot of the text.
  out = GuardLoneDots(out);
  // Makes sure the "." stands on a line of its own. "Hi", "Hi\n" and "Hi\r\n" all become
  // "Hi\r\n."; a bare LF at the end is replaced, not doubled.
  if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) {
    if (!out.empty() && out.back() == '\n') out.pop_back();
    out += "\r\n";
  }
  out += ".";
  return out;
}

// The first rule that fits decides, and a failure there does not fall through to the next one. The
// local mailbox comes first, so mail for the centre's own users does not leave through a route
// server or relay.
SMTPOutcome DeliverOutboundMail(const OutboundMail& mail, const std::string& recipient) {
  if (IsLocalMailbox(recipient)) {
    Target t;
    std::optional<std::string> address = CanonicalizeIPAddress(Setting("MMSC", kOwnAddressKey, "", 100));
    // An address that is unset or cannot be read as an IP address gives the loopback address.
    t.host = address ? *address : "127.0.0.1";
    std::string port = Setting("MMSC", kOwnPortKey, "25", 10);
    long n = std::strtol(port.c_str(), nullptr, 10);
    t.port = n > 0 && n <= 65535 ? static_cast<unsigned>(n) : kSMTPPortDefault;
    t.plain = true;
    return Through(t, mail, recipient);
  }
  if (!mail.routeServer.empty()) {
    Target t = HostTarget(mail.routeServer, kSMTPPortDefault);
    t.user = mail.routeUser;
    t.password = mail.routePassword;
    return Through(t, mail, recipient);
  }
  std::string relay = Setting("MMSC", kRelayHostKey, "", 250);
  if (!relay.empty()) {
    Target t = HostTarget(relay, kSMTPPortDefault);
    // An empty user name here means that the relay is used without a login.
    t.user = Setting("MMSC", kRelayUserKey, "", static_cast<int>(kFieldMax));
    t.password = Setting("MMSC", kRelayPasswordKey, "", static_cast<int>(kFieldMax));
    return Through(t, mail, recipient);
  }
  size_t at = recipient.rfind('@');
  // A recipient without '@' is sent to the mail servers of the centre's own domain.
  std::string domain = at == std::string::npos ? GetMMSCDomainName() : recipient.substr(at + 1);
  return ThroughMailServers(domain, mail, recipient);
}

}  // namespace mmsc
