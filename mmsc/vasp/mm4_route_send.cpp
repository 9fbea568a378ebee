// mm4_route_send: the MM4 route's send step over SMTP.
#include "mmsc/vasp/mm4_route_send.h"

#include <sys/socket.h>

#include <cstdio>

#include "core/debug_log.h"
#include "core/http_client.h"
#include "core/http_io.h"
#include "core/inet_connect.h"
#include "core/message_id.h"
#include "core/smtp_client.h"
#include "core/util/base64.h"
#include "core/util/datetime_util.h"
#include "core/util/strutil.h"
#include "mmsc/core/mmsc_net.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/page_helpers.h"
#include "mmsc/core/translate_text.h"
#include "mmsc/routing/route_patterns.h"
#include "mmsc/vasp/mm4_route.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

// Sends one batch as one SMTP mail and turns what the server answered into a route outcome.
// SendMM4Batch gathers the inputs, has the mail built, copies its details to the batch and runs
// the exchange; the result selects the route function that ends the batch. RunExchange takes over
// the thread's kept connection or opens and greets a new one, and hands it back only after a fully
// accepted mail. While an exchange runs, the local SMTPClient owns the socket and TLS session, so
// the thread's connection must be empty until they are returned.
constexpr const char* kTag = "ThreadProcessVASPQ";
constexpr int kGreetingSeconds = 300;
constexpr int kReplySeconds = 120;
// Short, because it covers only RSET and QUIT, when the mail's fate is already settled.
constexpr int kEndSeconds = 10;
// The whole exchange of one mail on a connection, greeting included.
constexpr uint64_t kExchangeMs = 1800 * 1000;

// Read anew for each batch, so a changed setting takes effect without a restart.
std::string SystemUser() {
  char buf[101] = "";
  MMSCIniGetProfileString("MMSC", "SystemUser1", "", buf, sizeof buf);
  return buf[0] ? buf : "system-user";
}

MM4MailInput MailInput(const RouteThreadState& thread, const RouteBatch& batch) {
  MM4MailInput in;
  FillRouteBatchInput(thread, batch, in);
  in.batchStart = batch.batchStart;
  in.routeRecipientCount = batch.routeRecipientCount;
  in.systemUser = SystemUser();
  in.mappedDomain = GetMappedDomainName(batch.sender, thread.settings.domainMapping);
  // The id and the date are made for each batch, although only reports use the id. snprintf cuts
  // an overlong host name to fit the buffer.
  char id[300];
  std::snprintf(id, sizeof id, "%08X.%08X@%s", core::GetRandomID(), core::GetRandomID(), GetMMSCHostName().c_str());
  in.reportId = id;
  in.date = core::FormatRFC822Date();
  return in;
}

// A reply's words for a log line or a status text: its first line without
// control characters.
std::string ReplyWords(const core::SMTPReply& reply) {
  // A broken exchange has no server line to show, so the outcome's own text stands in.
  if (core::SMTPReplyBroken(reply)) return core::SMTPReplyOutcomeText(reply.outcome);
  return core::WithoutControlChars(core::SMTPReplyFirstLine(reply));
}

void LogReply(const core::SMTPReply& reply) {
  if (core::DebugLogWanted()) core::WriteDebugLogF(kTag, "MM4 < %s", ReplyWords(reply).c_str());
}

// The caller passes shown when the line must not reach the log; the real line is still sent. The
// reply is logged here, so callers only judge it.
core::SMTPReply Command(core::SMTPClient& c, const std::string& line, int seconds = kReplySeconds,
                        const char* shown = nullptr) {
  if (core::DebugLogWanted()) core::WriteDebugLogF(kTag, "MM4 > %s", shown ? shown : line.c_str());
  core::SMTPReply reply = core::SMTPCommand(c, line, seconds);
  LogReply(reply);
  return reply;
}

// Integer division keeps the first digit: 550 / 100 = 5 is a lasting refusal, while 451 / 100 = 4
// is not and leads to another attempt.
bool Refusal(const core::SMTPReply& reply) {
  return reply.outcome == core::SMTPReplyOutcome::Refused && reply.code / 100 == 5;
}

enum class Exchange { Delivered, Rejected, Failed, Connection };

struct ExchangeResult {
  // OpenSession relies on this default: where it returns false without setting a result, the batch
  // ends as a temporary failure, not a connection failure.
  Exchange outcome = Exchange::Failed;
  std::string text;  // Rejected: the server's reply; Connection: the error text
};

// Opens and greets a new connection; on failure the client is closed and
// result says why.
bool OpenSession(core::SMTPClient& c, const VASPRouteSettings& s, ExchangeResult& result) {
  c.sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c.sock < 0) {
    result = {Exchange::Connection, "MM4 - general socket error"};
    return false;
  }
  // Must come before the connect, which fixes the source address; port 0 leaves the choice of port
  // to the system.
  BindSocketToLocalAddress(c.sock, 0);
  c.server = s.host;
  c.port = s.port ? s.port : 25;
  if (core::InetServerConnect(c.sock, s.host, c.port) != 0) {
    result = {Exchange::Connection,
              std::string("MM4 - unable to connect to server ") + core::WithoutControlChars(s.host)};
    core::SMTPClose(c);
    return false;
  }
  core::SMTPReply greeting = core::ReadSMTPReply(c.sock, nullptr, kGreetingSeconds, c.deadlineMs);
  LogReply(greeting);
  // The server was reached but did not welcome the session, so result keeps its Failed default.
  if (!greeting.ok()) return false;
  const std::string name = GetSMTPHostName();
  core::SMTPReply hello = Command(c, "EHLO " + name);
  // Only a refused EHLO is worth a HELO; after silence or a lost connection a second command would
  // not help.
  if (hello.outcome == core::SMTPReplyOutcome::Refused) hello = Command(c, "HELO " + name);
  if (!hello.ok()) return false;
  if (core::SMTPOffers(hello, "STARTTLS")) {
    core::WriteDebugLog(kTag, "MM4 > STARTTLS");
    core::SMTPOpenResult tls = core::SMTPStartTLS(c, s.VerifyServerCertificate != 0, kReplySeconds);
    if (!tls.ok()) {
      if (!tls.tlsInfo.empty()) core::WriteDebugLog(kTag, core::WithoutControlChars(tls.tlsInfo).c_str());
      result = {Exchange::Connection, std::string("MM4 - unable to negotiate SSL/TLS connection with server ") +
                                          core::WithoutControlChars(s.host)};
      return false;
    }
    core::WriteDebugLog(kTag, "SSL OK");
    // TLS starts the SMTP session afresh, so the server must be greeted again before login or
    // mail.
    if (!Command(c, "EHLO " + name).ok()) return false;
  }
  if (s.UserName[0]) {
    // A null session means that TLS was not negotiated. The batch then fails as a connection
    // failure before any login line is sent.
    if (!c.session) {
      result = {Exchange::Connection, std::string("MM4 - server ") + core::WithoutControlChars(s.host) +
                                          " offers no STARTTLS: the login is not sent in clear"};
      return false;
    }
    if (!Command(c, "AUTH LOGIN").ok()) return false;
    // Base64 is only an encoding, so both login lines are masked in the log.
    if (!Command(c, core::Base64EncodeString(s.UserName), kReplySeconds, "****").ok()) return false;
    if (!Command(c, core::Base64EncodeString(s.Password), kReplySeconds, "****").ok()) return false;
  }
  return true;
}

ExchangeResult RunExchange(RouteThreadState& thread, const MM4Mail& mail) {
  const VASPRouteSettings& s = thread.settings.settings;
  RouteConnection& link = thread.connection;
  const bool keep = s.UseKeepAlive != 0;
  ExchangeResult result;

  core::SMTPClient c;
  // One deadline of 1,800,000 ms (30 minutes) spans the whole exchange, so many slow replies
  // cannot add up without limit.
  c.deadlineMs = MonotonicMs() + kExchangeMs;
  c.server = s.host;
  c.port = s.port;
  thread.reusedConnection = false;
  // Host and port are compared because the settings may have changed since the connection was
  // kept; such a connection must not carry this mail.
  if (link.open() && keep && link.host == s.host && link.port == s.port && core::IsSocketAlive(link.sock)) {
    core::WriteDebugLog(kTag, "Re-using keep-alive connection");
    thread.reusedConnection = true;
    c.sock = link.sock;
    c.session = link.session;
    // Emptied after the handover so that the socket and session have one owner; a failed exchange
    // then leaves nothing stale in the thread.
    link = RouteConnection{};
  } else {
    if (link.open() && keep) core::WriteDebugLog(kTag, "Error Re-using keep-alive connection");
    CloseRouteConnection(thread, nullptr);
    if (!OpenSession(c, s, result)) {
      if (result.outcome == Exchange::Connection) core::WriteDebugLog(kTag, result.text.c_str());
      return result;
    }
  }
  // Reaching this point proves the connection works, whatever happens to the mail itself.
  thread.failures.connection = 0;

  bool rejected = false, failed = false;
  std::string refusal;
  // Each reply that is not ok marks the mail as failed; a 5xx one also marks it rejected and keeps
  // its words. A 451 thus sets one flag, a 550 both.
  auto judge = [&](const core::SMTPReply& reply) {
    if (reply.ok()) return true;
    failed = true;
    if (Refusal(reply)) {
      rejected = true;
      refusal = ReplyWords(reply);
    }
    return false;
  };
  if (judge(Command(c, "MAIL FROM:<" + mail.mailFrom + ">"))) {
    bool all = true;
    // The batch stands or falls as one mail: if the second of three recipients gets a 550, the
    // third is not tried, DATA is not sent and the whole batch is rejected.
    for (const std::string& r : mail.rcpts) {
      core::SMTPReply reply = Command(c, "RCPT TO:<" + r + ">");
      if (!judge(reply)) {
        if (rejected) core::WriteDebugLog(kTag, "Recipient rejected");
        all = false;
        break;
      }
    }
    if (all && judge(Command(c, "DATA"))) {
      std::string block = core::SMTPDotStuff(mail.text);
      // The closing dot must stand on a line of its own, so the text has to end in a line break
      // first. It is added after dot-stuffing, which would otherwise double it.
      if (block.size() < 2 || block.compare(block.size() - 2, 2, "\r\n") != 0) block += "\r\n";
      block += ".";
      if (core::DebugLogWanted()) core::WriteDebugLogF(kTag, "MM4 > (%zu bytes of mail)", block.size());
      // Sent without Command, which would write the entire mail to the debug log.
      core::SMTPReply reply = core::SMTPCommand(c, block, kReplySeconds);
      LogReply(reply);
      judge(reply);
    }
  }
  // Rejected is tested first because a rejection sets failed as well.
  result.outcome = rejected ? Exchange::Rejected : failed ? Exchange::Failed : Exchange::Delivered;
  result.text = refusal;

  bool close = failed;
  if (!failed) {
    thread.failures.temporary = 0;
    // The server has already accepted the mail, so a bad reply here only prevents the connection
    // from being kept; the outcome stays Delivered.
    if (!Command(c, keep ? "RSET" : "QUIT", kEndSeconds).ok()) close = true;
  }
  if (keep && !close && core::IsSocketAlive(c.sock)) {
    link.sock = c.sock;
    link.session = c.session;
    link.host = s.host;
    // The configured port is stored, even when 0 was dialled as 25, because the reuse test
    // compares against the setting.
    link.port = s.port;
    link.lastUseTick = TickCountMs();
    ++link.requestsServed;
    // Ownership passes back to the thread's connection; c must let go of both, or the kept
    // connection would have two owners.
    c.sock = -1;
    c.session = nullptr;
  }
  return result;
}

}  // namespace

void SendMM4Batch(RouteThreadState& thread, RouteBatch& batch) {
  MM4MailInput in = MailInput(thread, batch);
  MM4Mail mail = BuildMM4Mail(in);
  // Copied before the switch so that the batch carries these details into whichever outcome ends
  // it.
  batch.subject = mail.subject;
  batch.applicId = mail.applicId;
  batch.replyApplicId = mail.replyApplicId;
  batch.deliveryReportRequested = mail.deliveryReportRequested;
  batch.recipientFieldFirst = mail.report();
  switch (mail.status) {
    case MM4Mail::Status::DropReport:
      DropRouteReport(thread, batch, mail.LogKind());
      return;
    case MM4Mail::Status::InvalidMessage:
      // No mail text exists in this case, so the size of the queued message is recorded instead.
      batch.requestBytes = batch.pdu.size();
      RejectRouteRecipients(thread, batch, "Invalid Message Format", "FAILED");
      return;
    case MM4Mail::Status::DecodeError:
      core::WriteDebugLog(kTag, "MM4 - error decoding message");
      RouteConnectionFailure(thread, batch, "MM4 - error decoding message");
      return;
    case MM4Mail::Status::Ready:
      break;
  }
  batch.requestBytes = mail.text.size();
  ExchangeResult r = RunExchange(thread, mail);
  switch (r.outcome) {
    case Exchange::Connection:
      RouteConnectionFailure(thread, batch, r.text);
      return;
    // Covers more than silence: a 4xx reply lands here, and so does a 5xx during greeting or
    // login, since only the mail commands can mark a rejection.
    case Exchange::Failed: {
      const char* text = mail.kind == MM4MailKind::DeliveryReport ? "MM4 - Timeout during message transmission"
                                                                    : "MM4 - timeout during message transmission";
      core::WriteDebugLog(kTag, text);
      RouteTemporaryFailure(thread, batch, text);
      return;
    }
    case Exchange::Rejected:
      core::WriteDebugLogF(kTag, "MM4 - mail refused: %s", r.text.c_str());
      if (mail.report()) {
        DropRouteReport(thread, batch, mail.LogKind());
        // A refusal is a definite answer from a working server, so the run of temporary failures
        // ends here.
        thread.failures.temporary = 0;
      } else {
        RejectRouteRecipients(thread, batch, r.text, "FAILED");
      }
      return;
    case Exchange::Delivered:
      CompleteRouteRecipients(thread, batch, "");
      return;
  }
}

// The client only borrows the socket and session to say QUIT. The reply is ignored, since the
// connection is to be closed either way.
void EndMM4IdleConnection(RouteThreadState& thread) {
  RouteConnection& link = thread.connection;
  if (!link.open()) return;
  core::SMTPClient c;
  c.sock = link.sock;
  c.session = link.session;
  c.deadlineMs = MonotonicMs() + kEndSeconds * 1000;
  Command(c, "QUIT", kEndSeconds);
  // The thread closes the connection it still holds.
  c.sock = -1;
  // Both are cleared so that the thread's connection remains their sole owner.
  c.session = nullptr;
}

}  // namespace mmsc
