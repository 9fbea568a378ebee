// smtp_client: one SMTP dialogue as the client (see smtp_client.h).
#include "core/smtp_client.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/http_client.h"
#include "core/http_io.h"
#include "core/inet_connect.h"
#include "core/util/base64.h"
#include "platform/base/sysclock.h"

namespace core {

namespace {

// The wait for a plain greeting before the client concludes that the
// server speaks TLS from the first byte.
constexpr int kPlainGreetingSeconds = 3;
// Idle limit for each of the two plain commands SMTPOpen sends before the hand-shake.
constexpr int kStartTLSSeconds = 5;
constexpr int kQuitSeconds = 10;

// Two limits apply: idleSeconds for this reply and deadlineMs, which SMTPOpen sets once for the
// whole dialogue.
SMTPReply Reply(SMTPClient& client, int idleSeconds) {
  return ReadSMTPReply(client.sock, client.session, idleSeconds, client.deadlineMs);
}

// Stands in for a reply when the command could not be sent, so callers handle a send failure like
// any other broken reply.
SMTPReply Failed() {
  SMTPReply failed;
  failed.outcome = SMTPReplyOutcome::Failed;
  return failed;
}

// On failure the socket may stay open in client.sock; SMTPOpen closes it.
bool Connect(SMTPClient& client, const SMTPOpenOptions& o) {
  client.sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client.sock < 0) return false;
  // A server that stops reading cannot hold a send past the connect limit.
  struct timeval limit = {o.connectSeconds, 0};
  ::setsockopt(client.sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  // The address is used as given, so it must already be in network byte order. The local port
  // stays 0, which lets the system choose one.
  if (o.sourceAddress) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = o.sourceAddress;
    if (::bind(client.sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
  }
  std::vector<char> host(o.server.begin(), o.server.end());
  host.push_back('\0');
  return InetServerConnect(client.sock, host.data(), client.port, o.connectSeconds, o.watchShutdown) == 0;
}

}  // namespace

// The assignment closes what this object holds first, so the members' initial values must already
// mean "not connected".
SMTPClient::SMTPClient(SMTPClient&& other) noexcept { *this = std::move(other); }

SMTPClient& SMTPClient::operator=(SMTPClient&& other) noexcept {
  if (this == &other) return *this;
  SMTPClose(*this);
  sock = other.sock;
  session = other.session;
  deadlineMs = other.deadlineMs;
  server = std::move(other.server);
  port = other.port;
  // The source gives up both handles; otherwise its destructor would close the connection now
  // owned here.
  other.sock = -1;
  other.session = nullptr;
  return *this;
}

SMTPClient::~SMTPClient() { SMTPClose(*this); }

void SMTPClose(SMTPClient& client) { CloseConnection(client.sock, client.session); }

// A refusal is still a complete answer, so the dialogue can go on after it; after any other
// failure it cannot.
bool SMTPReplyBroken(const SMTPReply& reply) {
  return reply.outcome != SMTPReplyOutcome::Accepted && reply.outcome != SMTPReplyOutcome::Refused;
}

std::string SMTPReplyFirstLine(const SMTPReply& reply) {
  std::string line = reply.text.substr(0, reply.text.find_first_of("\r\n"));
  if (line.size() > 200) line.resize(200);
  return line;
}

// With o.tls set, a server that greets in plain is asked for STARTTLS; a silent one gets the
// hand-shake directly and greets inside it. There is no fall back to plain. After STARTTLS
// result.greeting stays unset and the caller must say hello again, since the earlier EHLO belonged
// to the plain session.
SMTPOpenResult SMTPOpen(SMTPClient& client, const SMTPOpenOptions& o) {
  SMTPOpenResult result;
  SMTPClose(client);
  client.server = o.server;
  client.port = o.port;
  // Set before connecting, so the time spent there counts against the dialogue. The cast comes
  // first so that the product is computed in 64 bits.
  client.deadlineMs = MonotonicMs() + static_cast<uint64_t>(o.dialogueSeconds) * 1000;
  if (!Connect(client, o)) {
    result.failed = SMTPOpenStep::Connect;
    SMTPClose(client);
    return result;
  }
  bool startTLS = false;
  if (o.tls) {
    // Nothing is sent in plain to a server that greets in plain only
    // after the TLS hand-shake.
    SMTPReply greeting = Reply(client, kPlainGreetingSeconds);
    if (greeting.ok())
      startTLS = SMTPCommand(client, "EHLO " + o.helloName, kStartTLSSeconds).ok() &&
                 SMTPCommand(client, "STARTTLS", kStartTLSSeconds).ok();
    std::vector<char> host(o.server.begin(), o.server.end());
    host.push_back('\0');
    char info[kSslTextSize] = "";
    client.session = StartClientTLS(client.sock, StripHostSuffix(host.data()), true, info);
    if (!client.session) {
      result.failed = SMTPOpenStep::TLS;
      result.tlsInfo = info;
      SMTPClose(client);
      return result;
    }
  }
  if (!startTLS) {
    // After a successful STARTTLS the server sends no second greeting, so waiting here would only
    // run into the time limit.
    result.greeting = Reply(client, o.tls ? kSMTPReplySeconds : o.greetingSeconds);
    // A refused greeting is not broken: the connection stays open and failed is not set here, so
    // callers must also check greeting.ok().
    if (SMTPReplyBroken(result.greeting)) {
      result.failed = SMTPOpenStep::Greeting;
      SMTPClose(client);
    }
  }
  return result;
}

SMTPReply SMTPCommand(SMTPClient& client, const std::string& line, int idleSeconds) {
  if (!SendCommand(client.sock, client.session, line.c_str())) return Failed();
  return Reply(client, idleSeconds);
}

// Checks each reply line for the keyword after the code and separator, ignoring case. For "SIZE",
// "250-SIZE 1000" matches because a space follows the keyword, but "250-SIZEX" does not.
bool SMTPOffers(const SMTPReply& ehlo, const char* extension) {
  const size_t n = std::strlen(extension);
  size_t at = 0;
  const std::string& t = ehlo.text;
  while (at < t.size()) {
    size_t end = t.find('\n', at);
    if (end == std::string::npos) end = t.size();
    std::string_view line(t.data() + at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The length test must come first: it keeps the reads at line[3] and of n characters from
    // offset 4 inside the view.
    if (line.size() >= 4 + n && (line[3] == '-' || line[3] == ' ') && line.compare(0, 1, "2") == 0 &&
        strncasecmp(line.data() + 4, extension, n) == 0 && (line.size() == 4 + n || line[4 + n] == ' '))
      return true;
    at = end + 1;
  }
  return false;
}

// Upgrades a connection that SMTPOpen left in plain, using the server name stored there. Even a
// polite refusal closes the connection, so the caller cannot carry on unencrypted by mistake. On
// success SMTPHello is due again.
SMTPOpenResult SMTPStartTLS(SMTPClient& client, bool verify, int idleSeconds) {
  SMTPOpenResult result;
  SMTPReply reply = SMTPCommand(client, "STARTTLS", idleSeconds);
  if (!reply.ok()) {
    result.failed = SMTPOpenStep::TLS;
    // A broken reply may hold no usable text, so its outcome is described instead; a refusal
    // passes on the server's own words.
    result.tlsInfo = SMTPReplyBroken(reply) ? SMTPReplyOutcomeText(reply.outcome) : SMTPReplyFirstLine(reply);
    SMTPClose(client);
    return result;
  }
  std::vector<char> host(client.server.begin(), client.server.end());
  host.push_back('\0');
  char info[kSslTextSize] = "";
  client.session = StartClientTLS(client.sock, StripHostSuffix(host.data()), verify, info);
  if (!client.session) {
    result.failed = SMTPOpenStep::TLS;
    result.tlsInfo = info;
    SMTPClose(client);
  }
  return result;
}

SMTPReply SMTPHello(SMTPClient& client, const std::string& name, bool extended) {
  if (!extended) return SMTPCommand(client, "HELO " + name);
  SMTPReply reply = SMTPCommand(client, "EHLO " + name);
  // Only a refusal leads to HELO; on a broken connection a second command would be pointless.
  if (reply.outcome == SMTPReplyOutcome::Refused) return SMTPCommand(client, "HELO " + name);
  return reply;
}

// The server prompts with 334 for the user name and then the password, so ok() has to hold for
// those intermediate replies. The first reply that is not ok ends the exchange and is returned.
SMTPReply SMTPAuthLogin(SMTPClient& client, const std::string& user, const std::string& password) {
  SMTPReply reply = SMTPCommand(client, "AUTH LOGIN");
  if (!reply.ok()) return reply;
  reply = SMTPCommand(client, Base64EncodeString(user.c_str()));
  if (!reply.ok()) return reply;
  return SMTPCommand(client, Base64EncodeString(password.c_str()));
}

// An early return leaves the later replies unset, which shows how far the transaction came. After
// a refusal at RCPT or DATA the server may still hold the sender, so SMTPReset is due before the
// next message.
SMTPTransaction SMTPSendMessage(SMTPClient& client, const std::string& from, const std::vector<std::string>& recipients,
                                const std::string& text, bool stopAtRefusal) {
  SMTPTransaction t;
  t.mailFrom = SMTPCommand(client, "MAIL FROM:<" + from + ">");
  if (!t.mailFrom.ok()) return t;
  for (const std::string& r : recipients) {
    t.recipients.push_back(SMTPCommand(client, "RCPT TO:<" + r + ">"));
    const SMTPReply& reply = t.recipients.back();
    if (reply.ok()) {
      ++t.accepted;
      continue;
    }
    if (stopAtRefusal || SMTPReplyBroken(reply)) return t;
  }
  if (t.accepted == 0) {
    // Here data holds the answer to RSET, not DATA, so data.ok() alone does not mean that a
    // message went out; check accepted as well.
    t.data = SMTPReset(client);
    return t;
  }
  t.data = SMTPCommand(client, "DATA");
  if (!t.data.ok()) return t;
  std::string block = SMTPDotStuff(text);
  // The closing dot must stand on a line of its own: "Hi" becomes "Hi", CRLF, dot, while text
  // already ending in CRLF gets only the dot. Dot-stuffing comes before this, or the terminator
  // itself would be doubled.
  if (block.size() < 2 || block.compare(block.size() - 2, 2, "\r\n") != 0) block += "\r\n";
  block += ".";
  t.message = SMTPCommand(client, block);
  return t;
}

SMTPReply SMTPReset(SMTPClient& client) { return SMTPCommand(client, "RSET"); }

// Only says goodbye; the socket and session stay open until SMTPClose or the destructor.
SMTPReply SMTPQuit(SMTPClient& client) { return SMTPCommand(client, "QUIT", kQuitSeconds); }

}  // namespace core
