// smtp_client: one SMTP dialogue as the client (the operator's alert mail;
// the MMS service centre's mail senders).
//
// Contract:
//  - An SMTPClient owns its socket and TLS session; both are closed when it
//    goes (or by SMTPClose). One thread uses a client at a time: the one
//    that opened it, or one it was handed to. Nothing is shared, no lock.
//  - Every step gives a value, never an exception: an SMTPReply (the
//    server's reply code and text, smtp_reply.h) or, for the opening, an
//    SMTPOpenResult naming the step that failed. A reply that did not come
//    whole (silence, closed, too long, send failed) has outcome other than
//    Accepted/Refused and code 0; see SMTPReplyBroken.
//  - Limits: connect within connectSeconds per address; each reply within
//    its idle time (15 s unless a step says otherwise); the whole dialogue
//    ends at dialogueSeconds after the open. The dialogue does not stop on
//    shutdown unless watchShutdown is set for the connect (an alert raised
//    while the process stops still goes out, or gives up by itself).
//  - SMTPOpen with tls: reads a plain greeting for 3 s; when one comes,
//    "EHLO <helloName>" and "STARTTLS" (5 s each); then TLS in any case,
//    the certificate and host name checked (StartClientTLS). A server that
//    says nothing in plain within 3 s thus speaks TLS from the first byte
//    and hears nothing in plain. Without a STARTTLS the greeting is read
//    (again) inside TLS. Without tls: the greeting, greetingSeconds (15 s
//    unless set). A client whose open failed is closed again. A non-zero
//    sourceAddress (IPv4, network order) is bound before the connect.
//  - SMTPOffers: whether a reply to EHLO names an extension (a line
//    "250-NAME" or "250 NAME", optionally with parameters; any case).
//  - SMTPStartTLS: "STARTTLS" on an open plain client and, when accepted,
//    the TLS hand-shake with the certificate and the server's host name
//    checked (verify) or not; failed names TLS (tlsInfo: the refusal or
//    the TLS library's words), and the client is closed. Afterwards the
//    caller says EHLO again.
//  - SMTPHello: "EHLO <name>" (extended), and "HELO <name>" when the EHLO
//    was refused with a reply; or "HELO <name>" alone.
//  - SMTPAuthLogin: AUTH LOGIN with the user name and password in base64;
//    the first reply that is not accepted, else the last. Nothing here
//    writes a log line, so a credential never reaches a log; callers
//    refuse to send one outside TLS.
//  - SMTPSendMessage: MAIL FROM:<from>, RCPT TO:<r> for each recipient
//    (each one's reply returned; with stopAtRefusal the first refused
//    recipient ends the transaction), then DATA and the text when at least
//    one recipient was taken, else RSET. The text is dot-stuffed here and
//    only here (SMTPDotStuff: CR LF line ends, leading dots doubled), ended
//    by CR LF when it does not end so, and closed by ".".
//  - SMTPReset sends RSET; SMTPQuit sends QUIT and reads its reply (10 s).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/smtp_reply.h"
#include "platform/sarvek/sarvek.h"

namespace core {

inline constexpr int kSMTPReplySeconds = 15;

struct SMTPClient {
  int sock = -1;
  SSLSession session = nullptr;
  uint64_t deadlineMs = 0;  // MonotonicMs at which the dialogue gives up
  std::string server;       // as given, for the caller's messages
  unsigned port = 0;
  SMTPClient() = default;
  SMTPClient(SMTPClient&& other) noexcept;
  SMTPClient& operator=(SMTPClient&& other) noexcept;
  SMTPClient(const SMTPClient&) = delete;
  SMTPClient& operator=(const SMTPClient&) = delete;
  ~SMTPClient();
};

struct SMTPOpenOptions {
  std::string server;  // host name or dotted address; a "#digits" suffix is dropped
  unsigned port = 25;
  bool tls = false;
  std::string helloName;  // for the EHLO before STARTTLS
  int connectSeconds = 15;
  int greetingSeconds = kSMTPReplySeconds;  // the plain greeting (without tls)
  uint32_t sourceAddress = 0;               // bound before the connect when not 0
  int dialogueSeconds = 120;
  bool watchShutdown = false;
};

enum class SMTPOpenStep { Done, Connect, TLS, Greeting };

struct SMTPOpenResult {
  SMTPOpenStep failed = SMTPOpenStep::Done;
  std::string tlsInfo;  // the TLS library's words when failed == TLS
  SMTPReply greeting;   // the greeting read last (empty after STARTTLS)
  bool ok() const { return failed == SMTPOpenStep::Done; }
};

struct SMTPTransaction {
  SMTPReply mailFrom;
  std::vector<SMTPReply> recipients;  // one per recipient tried, in order
  SMTPReply data;                     // DATA, or RSET when no recipient was taken
  SMTPReply message;                  // the reply to the text ("."), when sent
  size_t accepted = 0;                // recipients taken
  bool sent() const { return message.ok(); }
};

// A reply that did not come whole: neither accepted nor refused.
bool SMTPReplyBroken(const SMTPReply& reply);
// The reply's first line, at most 200 characters (the server's own words).
std::string SMTPReplyFirstLine(const SMTPReply& reply);

SMTPOpenResult SMTPOpen(SMTPClient& client, const SMTPOpenOptions& options);
SMTPReply SMTPCommand(SMTPClient& client, const std::string& line, int idleSeconds = kSMTPReplySeconds);
bool SMTPOffers(const SMTPReply& ehlo, const char* extension);
SMTPOpenResult SMTPStartTLS(SMTPClient& client, bool verify, int idleSeconds = kSMTPReplySeconds);
SMTPReply SMTPHello(SMTPClient& client, const std::string& name, bool extended);
SMTPReply SMTPAuthLogin(SMTPClient& client, const std::string& user, const std::string& password);
SMTPTransaction SMTPSendMessage(SMTPClient& client, const std::string& from, const std::vector<std::string>& recipients,
                                const std::string& text, bool stopAtRefusal);
SMTPReply SMTPReset(SMTPClient& client);
SMTPReply SMTPQuit(SMTPClient& client);
// Frees the TLS session and closes the socket.
void SMTPClose(SMTPClient& client);

}  // namespace core
