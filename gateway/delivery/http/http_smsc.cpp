// http_smsc: see http_smsc.h.
#include "gateway/delivery/http/http_smsc.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/address_util.h"
#include "core/connection_section.h"
#include "core/content_types.h"
#include "core/debug_log.h"
#include "core/http_client.h"
#include "core/http_io.h"
#include "core/http_message.h"
#include "core/inet_connect.h"
#include "core/process_frame.h"
#include "core/util/base64.h"
#include "core/util/code_page.h"
#include "core/util/gsm_text.h"
#include "core/util/strutil.h"
#include "core/util/template.h"
#include "core/util/text_convert.h"
#include "core/version.h"
#include "core/wait_knobs.h"
#include "gateway/delivery/connection_notices.h"
#include "gateway/delivery/connection_settings.h"
#include "gateway/delivery/sar_reassembly.h"
#include "gateway/delivery/send_gate.h"
#include "gateway/settings/settings.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "platform/tobrin/bind.h"

namespace gw {

using namespace core;

namespace {

// Sends queued messages as HTTP GET requests built from a template, for HTTP connections and for
// SDKLink, where the target is looked up per recipient. HttpSend leads to SendOneMessage, which
// settles target, addresses, encoding and number of parts in a Submission; SendRequest then opens
// or reuses a socket, fills the placeholders and sorts the answer into sent, failed or not
// recorded. A kept-alive socket stays in the HttpLink between requests until HttpEndOfPass,
// HttpDisconnect or HttpTearDown closes it. Socket, proxy and TLS failures raise failureCount,
// which HttpLinkSound reports.
constexpr const char* kTag = "HTTPSMSC";
constexpr int kResponseSeconds = 120;
constexpr size_t kMaxUDHBytes = 99;
constexpr size_t kMaxExtraArgValue = 4096;
constexpr size_t kMaxMessageId = 149;
constexpr unsigned kSDKLinkIdleSeconds = 30;

// State of one HTTP or SDKLink connection, private to its sender thread.
struct HttpLink : SenderLink {
  KeepAliveSlot kept;  // the kept-alive connection and what it leads to
  // Handed to WaitThrottleInterval before a message and set again once the message is sent, so the
  // send interval counts from the end of the last success.
  uint64_t lastSendTick = 0;
  ~HttpLink() override { CloseKeepAliveSlot(kept); }
};

// Creates the link on first use. The static_cast relies on state.link of these connections being
// created here and nowhere else as another type.
HttpLink& LinkOf(SenderState& state) {
  if (!state.link) state.link = std::make_unique<HttpLink>();
  return static_cast<HttpLink&>(*state.link);
}

bool IsSDKLink(const SenderState& state) { return state.kind && state.kind->kind == ConnectionKind::SDKLink; }

// fmt must take one %s and then one %u. Texts over 699 bytes are cut.
std::string Format(const char* fmt, const std::string& host, unsigned port) {
  char text[700];
  std::snprintf(text, sizeof text, fmt, host.c_str(), port);
  return text;
}

// host[:port] of a proxy setting, port 80 when absent.
void ProxyHostPort(const char* proxy, std::string& host, unsigned& port) {
  port = 80;
  ParseHostAndPort(proxy, host, port, false);
}

// The server of an HTTP SMSC from its name "HTTP - host[:port]".
void ServerHostPort(const char* connectionName, bool tls, std::string& host, unsigned& port) {
  // The name must begin with the "HTTP - " prefix; its length is skipped without a check, so a
  // shorter name would be read past its end.
  const char* rest = SkipBlanks(connectionName + std::strlen("HTTP - "));
  // The default port is put in first, so that it stands when the name carries none.
  port = tls ? 443 : 80;
  ParseHostAndPort(rest, host, port, tls);
  std::vector<char> copy(host.begin(), host.end());
  copy.push_back('\0');
  host = StripHostSuffix(copy.data());
}

// A new socket, bound to BindIP when set; -1 on failure.
int NewSocket(const char* bindIP) {
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0 || !bindIP || !*bindIP) return sock;
  if (!BindLocalAddress(sock, bindIP, 0)) {
    WriteDebugLogF(kTag, "Unable to bind to local address %s", bindIP);
    ::close(sock);
    return -1;
  }
  return sock;
}

// Returns the text unchanged when the connection has no Charset, when it is utf-8, or when no code
// page is known for it.
std::string ConvertToConnectionCharset(const char* connectionName, const std::string& text) {
  std::string charset = GetConnectionKey(connectionName, "Charset", 100);
  if (charset.empty() || EqualNoCase(charset, "utf-8")) return text;
  unsigned codePage = GetCodePageForCharset(charset.c_str());
  if (codePage == 0) return text;
  // UTF8ToLocalString converts in place, hence the writable copy with its terminating zero; the
  // result is bounded by the length of the UTF-8 text.
  std::vector<char> buffer(text.size() + 1);
  std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
  UTF8ToLocalString(buffer.data(), buffer.size(), codePage);
  return buffer.data();
}

std::string Hex02(unsigned v) {
  char t[8];
  std::snprintf(t, sizeof t, "%02X", v & 0xFF);
  return t;
}

// One placeholder of the template and its value.
struct Placeholder {
  std::string name;
  std::string value;
  // False for values that are already percent-encoded; encoding them again would turn each '%'
  // into "%25".
  bool urlEncoded;
  bool secret;  // written "****" in the debug log
};

// Fills every placeholder of head from its own value. Each placeholder is
// first turned into a private marker (control characters, which no value
// can hold once encoded), so that text a value brings in is never taken for
// a placeholder. Returns false when the result does not fit size - 1.
bool FillPlaceholders(std::string& head, const std::vector<Placeholder>& list, bool masked, size_t size) {
  std::vector<char> buffer(size + 1);
  std::snprintf(buffer.data(), buffer.size(), "%s", head.c_str());
  std::vector<std::string> markers;
  for (size_t i = 0; i < list.size(); ++i) {
    // The two letters count in base 26: entry 0 gives AA, entry 27 gives BB. All markers must be
    // in place before the first value goes in, which is why there are two loops.
    char marker[8] = {'\x01', static_cast<char>('A' + i / 26), static_cast<char>('A' + i % 26), '\x02', 0};
    markers.push_back(marker);
    ReplaceText(buffer.data(), list[i].name.c_str(), marker, buffer.size());
  }
  for (size_t i = 0; i < list.size(); ++i) {
    const Placeholder& p = list[i];
    // An empty secret is not masked, so the log shows that nothing was sent in its place.
    if (masked && p.secret && !p.value.empty())
      ReplaceText(buffer.data(), markers[i].c_str(), "****", buffer.size());
    else if (p.urlEncoded)
      ReplaceTextURLEncoded(buffer.data(), markers[i].c_str(), p.value.c_str(), buffer.size());
    else
      ReplaceText(buffer.data(), markers[i].c_str(), p.value.c_str(), buffer.size());
  }
  head = buffer.data();
  // A result that fills the buffer to size - 1 or beyond may have been cut, so it counts as not
  // fitting.
  return head.size() < size - 1;
}

unsigned StatusCode(const char* response) { return static_cast<unsigned>(GetHTTPStatusCode(response, nullptr)); }

// Whether the server keeps the connection open after this response.
bool ServerKeepsConnection(const char* response) {
  char value[100];
  int has = GetHeaderValue(response, "Connection:", value, sizeof value);
  // HTTP/1.0 closes unless the server says Keep-Alive, later versions stay open unless it says
  // close. value is looked at only when the header was found.
  if (StartsWithNoCase(response, "HTTP/1.0")) return has && FindStringNoCase(value, "Keep-Alive") != nullptr;
  return !(has && FindStringNoCase(value, "close") != nullptr);
}

// Everything about one message that the request is made of.
struct Submission {
  std::string recipient;
  std::string sender;
  // Hex digits, two per byte, when binary is set; otherwise UTF-8 text.
  std::string data;
  std::string udh;
  bool binary = false;
  int pid = 0;
  int dcs = 0;
  std::string serviceType;
  UDHInfo info;
  bool wapPush = false;
  bool cdma = false;
  // Bytes in one CDMA WAP part, its header included.
  size_t cdmaLimit = 112;
  std::string host;  // the target
  unsigned port = 80;
  std::string ownId;
};

// The result of one request.
struct RequestOutcome {
  bool sent = false;
  // Nothing is held against the message; SendOneMessage passes this on as SendStatus::NotRecorded.
  bool notRecorded = false;
  bool forcePermanent = false;
  // Set when the proxy, the server or TLS could not be reached, as opposed to an answer that turns
  // this one message down.
  bool connectionLevel = false;
  std::string error;
  std::string smscId;
};

// What a kept-alive connection leads to: it serves only requests that go the
// same way (an SDKLink sends each message to its own recipient's endpoint).
std::string KeptTarget(const Submission& sub, bool tls, const HttpSet& set) {
  // The proxy is part of the key, so a changed HTTPProxy setting does not reuse a socket opened
  // through the old one. A TLS target without proxy reads "host:443/tls|".
  return sub.host + ":" + std::to_string(sub.port) + (tls ? "/tls|" : "|") + set.HTTPProxy;
}

// Opens the connection for a request (or reuses the kept one); false with
// the outcome filled on failure.
bool OpenRequestSocket(SenderState& state, HttpLink& link, const Submission& sub, bool tls, int& sock,
                       SSLSession& session, bool& reused, RequestOutcome& outcome) {
  const HttpSet& set = state.http;
  const bool useProxy = set.HTTPProxy[0] != '\0';
  reused = false;
  if (set.UseKeepAlive && link.kept.sock >= 0) {
    // The server may have closed the idle socket since the last request, so it is tested before
    // reuse.
    if (link.kept.target == KeptTarget(sub, tls, set) && IsSocketAlive(link.kept.sock)) {
      sock = link.kept.sock;
      session = link.kept.session;
      // Ownership moves to the caller. If the slot kept its copy, the next CloseKeepAliveSlot
      // would close a socket that is in use or already closed.
      link.kept.sock = -1;
      link.kept.session = nullptr;
      reused = true;
      return true;
    }
    CloseKeepAliveSlot(link.kept);
  }
  sock = NewSocket(set.BindIP);
  if (sock < 0) {
    outcome.error = "HTTPSMSC:  General Socket Error";
    ++state.failureCount;
    return false;
  }
  std::string proxyHost;
  unsigned proxyPort = 80;
  if (useProxy) ProxyHostPort(set.HTTPProxy, proxyHost, proxyPort);
  // With a proxy set, the TCP connection goes to the proxy; the real server is named later, in the
  // tunnel request or in the request line.
  if (InetServerConnect(sock, useProxy ? proxyHost.c_str() : sub.host.c_str(), useProxy ? proxyPort : sub.port) != 0) {
    outcome.error = useProxy ? Format("HTTPSMSC:  Unable to connect to proxy server %s:%u", proxyHost, proxyPort)
                             : Format("HTTPSMSC:  Unable to connect to server %s:%u", sub.host, sub.port);
    outcome.connectionLevel = true;
    ++state.failureCount;
    CloseConnection(sock, session);
    return false;
  }
  // Plain HTTP needs no tunnel, even through a proxy: SendRequest puts the absolute URL in the
  // request line instead.
  if (!tls) return true;
  // The tunnel has to stand before the handshake, because TLS is spoken with the server at its far
  // end and not with the proxy.
  if (useProxy && !OpenProxyTunnel(sock, kTag, sub.host, sub.port)) {
    outcome.error = Format("HTTPSMSC:  Proxy server rejected request to connect to %s:%u", sub.host, sub.port);
    outcome.connectionLevel = true;
    ++state.failureCount;
    CloseConnection(sock, session);
    return false;
  }
  // Filled by StartClientTLS: on failure it becomes part of the error text, on success it is
  // logged if not empty.
  char info[kSslTextSize] = "";
  session = StartClientTLS(sock, sub.host.c_str(), true, info);
  if (!session) {
    char text[900];
    std::snprintf(text, sizeof text, "HTTPSMSC:  Unable to negotiate SSL/TLS connection to %s:%u -- %s",
                  sub.host.c_str(), sub.port, info);
    outcome.error = text;
    outcome.connectionLevel = true;
    ++state.failureCount;
    CloseConnection(sock, session);
    return false;
  }
  if (info[0]) WriteDebugLog(kTag, info);
  return true;
}

// The placeholders in the order they are filled.
std::vector<Placeholder> BuildPlaceholders(SenderState& state, QueuedMessage& message, const Submission& sub,
                                           const std::string& head, unsigned parts, unsigned part, bool tls,
                                           bool& messageIdUsed) {
  const HttpSet& set = state.http;
  const SMSMessageRecord& r = message.record;
  std::vector<Placeholder> list;
  auto add = [&list](std::string name, std::string value, bool encoded = true, bool secret = false) {
    list.push_back({std::move(name), std::move(value), encoded, secret});
  };
  // Tells whether the request head uses a placeholder, so that the queue file and the user file
  // are read only for values that are wanted.
  auto present = [&head](const char* name) { return FindStringNoCase(head.c_str(), name) != nullptr; };

  add("@@UserName@@", set.UserName);
  add("@@Password@@", set.Password, true, true);
  // The plus signs are taken off copies; sub keeps the full numbers for the message id records
  // that SendRequest writes.
  std::string recipient = sub.recipient, sender = sub.sender;
  if (set.RemovePlus) {
    if (!recipient.empty() && recipient[0] == '+') recipient.erase(0, 1);
    if (!sender.empty() && sender[0] == '+') sender.erase(0, 1);
  }
  add("@@PhoneNumber@@", recipient);
  add("@@Sender@@", sender);

  // Extra request parameters the send API copied into the queue file.
  for (const char* n = RunState.ExtraHttpArgList; *n; n += std::strlen(n) + 1) {
    // The names lie one after another, each ended by a zero, with an empty name closing the list.
    // A name "ref" is read from key ref of the queue file's [SMS] section and fills @@ref@@.
    std::string placeholder = std::string("@@") + n + "@@";
    if (!present(placeholder.c_str())) continue;
    std::string value = ini::GetStringDefault(message.path, "SMS", n, "");
    if (value.size() > kMaxExtraArgValue) value.resize(kMaxExtraArgValue);
    add(placeholder, value);
  }

  if (sub.cdma) {
    const size_t limit = sub.cdmaLimit;
    // Each part starts with three bytes: 00, the number of parts and the index of this part from
    // 0. The second of two parts starts "000201".
    std::string pdu = "00" + Hex02(parts) + Hex02(part);
    size_t bytes = sub.data.size() / 2;
    size_t from, length;
    if (part == 0) {
      // The first part also carries source and destination port, four bytes, which leaves limit -
      // 7 for data.
      char ports[16];
      std::snprintf(ports, sizeof ports, "%04X%04X", sub.info.sourcePort & 0xFFFF, sub.info.destPort & 0xFFFF);
      pdu += ports;
      from = 0;
      length = limit - 7;  // bytes 0 .. limit - 8
    } else {
      // The 4 makes up for the port bytes of the first part. With limit 112, part 0 takes bytes 0
      // to 104 and part 1 starts at 1 * 109 - 4 = 105.
      from = part * (limit - 3) - 4;
      length = limit - 3;
    }
    // Offsets count bytes while data is hex, hence the doubling. The test keeps substr within the
    // string, and the last part takes what is left.
    if (from < bytes) pdu += sub.data.substr(from * 2, std::min(length, bytes - from) * 2);
    add("@@CDMAWAPPDU@@", pdu);
    // "1" while another part follows, "0" on the last.
    add("@@CDMAWAPMMTS@@", part + 1 < parts ? "1" : "0");
  }

  // Binary data stays hex and must not pass through the charset conversion; both @@Text@@ and
  // @@Data@@ receive the result.
  std::string text = sub.binary ? sub.data : ConvertToConnectionCharset(state.connectionName, sub.data);
  add("@@Text@@", text);
  add("@@Data@@", text);
  size_t udhBytes = sub.udh.size() / 2;
  add("@@UDH@@", sub.udh);
  add("@@UDHLendecimal@@", std::to_string(udhBytes));
  add("@@UDHLen@@", Hex02(static_cast<unsigned>(udhBytes)));
  // PID and DCS are written in hex without leading zeros and again in decimal: a dcs of 245 gives
  // "F5" and "245".
  char number[16];
  std::snprintf(number, sizeof number, "%X", sub.pid);
  add("@@PID@@", number);
  std::snprintf(number, sizeof number, "%X", sub.dcs);
  add("@@DCS@@", number);
  add("@@PIDdecimal@@", std::to_string(sub.pid));
  add("@@DCSdecimal@@", std::to_string(sub.dcs));
  // Both stay empty without a destination port, so their placeholders vanish from the request.
  // Port 2948 gives "0B84" and "2948".
  std::string port, portDecimal;
  if (sub.info.hasDestPort) {
    std::snprintf(number, sizeof number, "%04X", sub.info.destPort);
    port = number;
    portDecimal = std::to_string(sub.info.destPort);
  }
  add("@@UDHDestPort@@", port);
  add("@@UDHDestPortDecimal@@", portDecimal);
  // HexToPercentBytes has already encoded the bytes, so URL encoding is switched off here and for
  // @@DataBin@@.
  add("@@UDHBin@@", HexToPercentBytes(sub.udh), false);
  add("@@DataBin@@", sub.binary ? HexToPercentBytes(sub.data) : std::string(), false);
  add("@@ServiceType@@", sub.serviceType);
  add("@@ReceiptRequested@@", (r.Flags & (kFlagReceiptRequested | kFlagNonDelReceiptRequested)) ? "Yes" : "No");
  if (present("@@SubmitUser@@") || present("@@SubmitPassword@@")) {
    SMSAccountRecord account{};
    SMSUserHandle users = nullptr;
    if (r.SubmitUser[0] && SMSOpenUserFile(&users, GENERIC_READ)) {
      // A failed lookup clears the record, so that both placeholders are filled with empty text.
      if (!SMSFindUserRecord(users, r.SubmitUser, &account)) account = SMSAccountRecord{};
      SMSCloseUserFile(users);
    }
    add("@@SubmitUser@@", account.userName);
    // An account's own password goes only over an encrypted connection.
    add("@@SubmitPassword@@", tls ? std::string(account.password) : std::string(), true, true);
  }
  // Tells SendRequest that the server is given our own id, which then serves as the message id in
  // place of one from the response.
  messageIdUsed = present("@@MessageID@@");
  add("@@MessageID@@", sub.ownId);
  if (!IsSDKLink(state)) {
    // WEMT is chosen for a message that is no WAP push and whose header has an element other than
    // ports and concatenation, or has concatenation while the binary template uses
    // @@Teleservice@@.
    const bool wemt =
        !sub.wapPush && (sub.info.hasOtherElement ||
                         (sub.info.hasConcatenation && FindStringNoCase(set.TemplateBinary, "@@Teleservice@@")));
    add("@@Teleservice@@", wemt ? "WEMT" : "WMT");
  }
  return list;
}

// One request of a message (one part of a CDMA WAP push).
RequestOutcome SendRequest(SenderState& state, HttpLink& link, QueuedMessage& message, const Submission& sub,
                           unsigned parts, unsigned part) {
  RequestOutcome outcome;
  const HttpSet& set = state.http;
  const bool sdk = IsSDKLink(state);
  const bool tls = set.UseSSL != 0;
  if (tls && !TLSAvailable()) {
    outcome.error = Format("HTTPSMSC:  Unable to negotiate SSL/TLS connection to %s:%u -- TLS is not available",
                           sub.host, sub.port);
    outcome.connectionLevel = true;
    ++state.failureCount;
    return outcome;
  }
  int sock = -1;
  SSLSession session = nullptr;
  bool reused = false;
  if (!OpenRequestSocket(state, link, sub, tls, sock, session, reused, outcome)) return outcome;

  std::string hostText = sub.host;
  // The port is named only when it differs from the scheme's default: 80 for plain, 443 for TLS.
  if ((!tls && sub.port != 80) || (tls && sub.port != 443)) hostText += ":" + std::to_string(sub.port);
  const char* tmpl = sub.cdma ? set.CDMATemplateWap : sub.binary ? set.TemplateBinary : set.TemplateText;
  std::string head;
  // A direct or tunnelled request names just the path. A plain request through a proxy needs the
  // absolute URL, from which the proxy learns the server.
  if (!set.HTTPProxy[0] || tls)
    head = std::string("GET ") + tmpl + " HTTP/1.1\r\nUser-Agent: " + kVersionBanner + "\r\nHost: " + hostText + "\r\n";
  else
    head = "GET http://" + hostText + tmpl + " HTTP/1.1\r\nUser-Agent: " + kVersionBanner + "\r\n";

  bool messageIdUsed = false;
  std::vector<Placeholder> list = BuildPlaceholders(state, message, sub, head, parts, part, tls, messageIdUsed);
  // Two copies are filled from the same list: request goes to the server, logged has its secrets
  // masked. Whatever is added to one below must be added to the other in a form fit for the log.
  std::string request = head, logged = head;
  // Room to see that a request is too long, rather than cutting it.
  const size_t room = 4 * (kMaxRequestHead + 1) + head.size() * 4 + 65536;
  bool fits = FillPlaceholders(request, list, false, room) && request.size() <= kMaxRequestHead;
  FillPlaceholders(logged, list, true, room);
  // The same message would be too long again, so the failure is permanent. The socket has carried
  // nothing yet but is closed all the same, as this function owns it by now.
  if (!fits) {
    CloseConnection(sock, session);
    outcome.error = "HTTPSMSC:  Request longer than 8192 characters";
    outcome.forcePermanent = true;
    return outcome;
  }
  if (set.HTTPUseAuth) {
    std::string credentials = std::string(set.UserName) + ":" + set.Password;
    request += "Authorization: Basic " + Base64EncodeString(credentials.c_str()) + "\r\n";
    logged += "Authorization: Basic ****\r\n";
  }
  std::string tail = "Accept: */*\r\n";
  tail += set.UseKeepAlive ? "Connection: Keep-Alive\r\n" : "Connection: close\r\n";
  tail += "\r\n";
  request += tail;
  logged += tail;

  SendData(sock, session, request.data(), request.size());
  WriteDebugLog(kTag, logged.c_str());

  char* response = nullptr;
  // The response is a buffer this function must release with GWfree on every path, even when the
  // length is 0.
  size_t length = HttpResponseWait(sock, session, &response, 0, kResponseSeconds);
  if (length == 0 || !response) {
    if (response) GWfree(response);
    CloseConnection(sock, session);
    outcome.error = Format("HTTPSMSC:  Invalid response from server %s:%u", sub.host, sub.port);
    // The server closed a connection it had kept: try again in the next pass.
    outcome.notRecorded = reused;
    return outcome;
  }
  WriteDebugLog(kTag, response);
  bool serverKeeps = true;
  if (set.UseKeepAlive && !ServerKeepsConnection(response)) {
    WriteDebugLog(kTag, "Keep-Alive socket not supported by HTTP SMSC");
    serverKeeps = false;
  }
  // The checks run from the outside in: HTTP status, then the connection's failure pattern, then
  // its success pattern. A failure match wins even if success would match as well. SDKLink is
  // judged by the status alone.
  unsigned code = StatusCode(response);
  if (code == 401) {
    outcome.error = "HTTPSMSC:  Invalid user name or password";
  } else if (code == 403) {
    outcome.error =
        "HTTPSMSC:  Connection denied.  Possible invalid user name or password, or connection not allowed from this "
        "IP address.";
  } else if (code < 200 || code > 299) {
    char text[100];
    std::snprintf(text, sizeof text, "HTTPSMSC:  Connection failed, HTTP status code = %u.", code);
    outcome.error = text;
  } else if (!sdk && MatchParseFailure(GetSMSCSectionName(state.connectionName).c_str(), response)) {
    outcome.error = "HTTPSMSC:  Failure Response from SMSC";
    // The SMSC has read and refused the message, so this is permanent, unlike the status code
    // failures above.
    outcome.forcePermanent = true;
  } else if (!sdk && !MatchParseSuccess(GetSMSCSectionName(state.connectionName).c_str(), response)) {
    outcome.error = "HTTPSMSC:  SMSC Response indicates Failure";
    outcome.forcePermanent = true;
  } else {
    outcome.sent = true;
    const SMSMessageRecord& r = message.record;
    // When the request carried our id, it is recorded as both the SMSC's id and ours; otherwise
    // the SMSC's id is cut from the response, and without one no record is written.
    if (messageIdUsed) {
      outcome.smscId = sub.ownId;
      if (set.TrackHTTPReceipts && Tobrin.sqlSMSCMessageIdAdd)
        Tobrin.sqlSMSCMessageIdAdd("HTTP", sub.ownId.c_str(), sub.ownId.c_str(), r.SubmitUser, sub.sender.c_str(),
                                   sub.recipient.c_str());
    } else {
      outcome.smscId = ExtractSMSCMessageId(response, set.MessageIDResponsePrefix);
      if (set.TrackHTTPReceipts && !outcome.smscId.empty()) {
        if (Tobrin.sqlSMSCMessageIdAdd)
          Tobrin.sqlSMSCMessageIdAdd("HTTP", outcome.smscId.c_str(), sub.ownId.c_str(), r.SubmitUser,
                                     sub.sender.c_str(), sub.recipient.c_str());
        if (!sdk)
          WriteDebugLogF(kTag, "Receipt message id %s accepted for %s", outcome.smscId.c_str(), sub.ownId.c_str());
      }
    }
  }
  GWfree(response);
  // Kept only after a success that left the socket usable. The slot is empty here, because with
  // UseKeepAlive on OpenRequestSocket has either taken or closed what it held.
  if (outcome.sent && set.UseKeepAlive && serverKeeps && IsSocketAlive(sock)) {
    link.kept.sock = sock;
    link.kept.session = session;
    link.kept.target = KeptTarget(sub, tls, set);
  } else {
    if (set.UseKeepAlive) WriteDebugLog(kTag, "Closing HTTP SMSC keep-alive socket");
    CloseConnection(sock, session);
  }
  return outcome;
}

SendResult Failure(const std::string& text, bool permanent) {
  SendResult result;
  result.status = SendStatus::Failed;
  result.errorText = text;
  result.forcePermanent = permanent;
  return result;
}

}  // namespace

// Walks the header's elements, each an id byte, a length byte and its data. "0605040B8423F0" is 6
// bytes long and holds element 05 with 4 data bytes: destination port 0x0B84 = 2948, source port
// 0x23F0 = 9200. Null or fewer than two digits gives an empty result.
UDHInfo ParseUDHInfo(const char* udhHex) {
  UDHInfo info;
  const char* p = udhHex ? udhHex : "";
  if (std::strlen(p) < 2) return info;
  size_t length = ReadHexByte(p);
  if (length > kMaxUDHBytes) length = kMaxUDHBytes;
  std::vector<uint8_t> bytes;
  // Stops at the end of the text even when the length byte promises more.
  for (size_t i = 0; i < length && p[0] && p[1]; ++i) bytes.push_back(ReadHexByte(p));
  size_t i = 0;
  while (i + 2 <= bytes.size()) {
    uint8_t id = bytes[i];
    size_t n = bytes[i + 1];
    // An element that runs past the header ends the walk; what was found before it stands.
    if (i + 2 + n > bytes.size()) break;
    const uint8_t* d = bytes.data() + i + 2;
    if (id == 0x05 && n >= 2) {
      info.hasDestPort = true;
      info.destPort = static_cast<unsigned>(d[0]) << 8 | d[1];
      // The source port is optional: with only two or three data bytes it keeps its default.
      if (n > 3) info.sourcePort = static_cast<unsigned>(d[2]) << 8 | d[3];
    } else if (id == 0x00 || id == 0x08) {
      // Ids 00 and 08 are concatenation with an 8-bit and a 16-bit reference.
      info.hasConcatenation = true;
    } else if (id != 0x05) {
      info.hasOtherElement = true;
    }
    i += 2 + n;
  }
  return info;
}

// Takes the word behind the first match of prefix, without regard to case. With prefix "ID=" the
// response "ID= 4F2A.<br>" gives "4F2A": blanks are skipped, '<' ends the id and the trailing dot
// is dropped. An empty prefix or no match gives "".
std::string ExtractSMSCMessageId(const char* response, const char* prefix) {
  if (!response || !prefix || !*prefix) return "";
  const char* at = FindAfterStringNoCase(response, prefix);
  if (!at) return "";
  at = SkipBlanks(at);
  std::string id;
  for (; *at && id.size() < kMaxMessageId; ++at) {
    // Blanks, control characters and angle brackets end the id. The unsigned value lets bytes from
    // 0x80 up pass instead of comparing as negative.
    unsigned char c = static_cast<unsigned char>(*at);
    if (c < '!' || c == '<' || c == '>' || c == 0x7F) break;
    id += static_cast<char>(c);
  }
  while (!id.empty() && (id.back() == '.' || id.back() == ',' || id.back() == ';')) id.pop_back();
  return id;
}

// "0B84" becomes "%0B%84". An odd last digit is completed with 0, so "0B8" becomes "%0B%80".
std::string HexToPercentBytes(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    out += '%';
    out += hex[i];
    out += i + 1 < hex.size() ? hex[i + 1] : '0';
  }
  return out;
}

bool HttpSetUp(SenderState& state) {
  LinkOf(state);
  return true;
}

// Destroying the link closes a kept socket through the HttpLink destructor.
void HttpTearDown(SenderState& state) { state.link.reset(); }

// Probes whether the proxy or server accepts a TCP connection and closes it at once. No request
// and no TLS handshake is made, so a wrong password or certificate shows only when a message is
// sent.
bool HttpConnect(SenderState& state, std::string& errorText) {
  const HttpSet& set = state.http;
  const bool useProxy = set.HTTPProxy[0] != '\0';
  // An SDKLink has no fixed server; without a proxy there is nothing to probe until a recipient is
  // known.
  if (IsSDKLink(state) && !useProxy) return true;
  int sock = NewSocket(set.BindIP);
  if (sock < 0) {
    errorText = "HTTP Failure -- General Socket Error";
    return false;
  }
  std::string host;
  unsigned port = 80;
  if (useProxy)
    ProxyHostPort(set.HTTPProxy, host, port);
  else
    ServerHostPort(state.connectionName, set.UseSSL != 0, host, port);
  bool ok = InetServerConnect(sock, host.c_str(), port) == 0;
  ::close(sock);
  if (ok) return true;
  errorText = Format(useProxy ? "HTTP Failure -- Unable to connect to HTTP proxy server at %s:%u"
                              : "HTTP Failure -- Unable to connect to HTTP server at %s:%u",
                     host, port);
  return false;
}

void HttpDisconnect(SenderState& state) {
  // Tested first, because LinkOf would create a link just to close it.
  if (state.link) CloseKeepAliveSlot(LinkOf(state).kept);
}

bool HttpLinkSound(SenderState& state) { return state.failureCount == 0; }

void HttpApplyDefaults(SenderState& state, SMSMessageRecord& record) {
  // Both flags go together, since BuildPlaceholders writes "Yes" for @@ReceiptRequested@@ if
  // either is set.
  if (state.http.DisableDeliveryReceipt) record.Flags &= ~(kFlagReceiptRequested | kFlagNonDelReceiptRequested);
}

namespace {

SendResult SendOneMessage(SenderState& state, QueuedMessage& message) {
  HttpLink& link = LinkOf(state);
  const HttpSet& set = state.http;
  const SMSMessageRecord& r = message.record;
  const bool sdk = IsSDKLink(state);

  Submission sub;
  // The file name without its extension; a name without a dot is taken whole, as rfind then gives
  // npos.
  sub.ownId = message.fileName.substr(0, message.fileName.rfind('.'));
  if (sdk) {
    std::string entry = GetSDKLinkEntry(r.PhoneNumber);
    // Without an entry there is no target at all, so the failure is permanent.
    if (entry.empty()) return Failure(std::string("HTTPSMSC:  No SDKLink entry for ") + r.PhoneNumber, true);
    sub.port = 80;
    ParseHostAndPort(entry.c_str(), sub.host, sub.port, false);
  } else {
    ServerHostPort(state.connectionName, set.UseSSL != 0, sub.host, sub.port);
  }

  sub.data = r.Data;
  sub.udh = r.UDH;
  sub.binary = r.Binary != 0;
  sub.pid = r.pid;
  sub.dcs = r.dcs;
  sub.serviceType = r.ServiceType;
  sub.info = ParseUDHInfo(r.UDH);
  // Any destination port in the header makes the message a WAP push here.
  sub.wapPush = sub.info.hasDestPort;
  if (sub.wapPush && sub.serviceType.empty()) sub.serviceType = "WAP";
  // The CDMA template also needs the whole message, because its parts are cut anew to the
  // connection's own size.
  bool sendLong = set.SendLongMessage || (sub.wapPush && set.CDMATemplateWap[0]);

  SendResult result;
  if (sendLong && StartsWithNoCase(message.fileName.c_str(), "SAR-")) {
    ReassembledMessage whole;
    switch (ReassembleLongMessage(message, ReassemblyKind::Http, result.segments, whole)) {
      // Segments are still missing, so nothing is sent and no failure is recorded.
      case ReassemblyResult::kIncomplete:
        result.status = SendStatus::NotRecorded;
        return result;
      case ReassemblyResult::kTooLong:
        return Failure("HTTPSMSC:  Long message longer than 8192 characters", true);
      case ReassemblyResult::kRebuilt:
        sub.data = whole.data;
        sub.udh = whole.udh;
        sub.binary = whole.binary;
        // The header was replaced by the rebuilt one, so what was parsed from the segment's header
        // no longer holds.
        sub.info = ParseUDHInfo(sub.udh.c_str());
        break;
      case ReassemblyResult::kNotSegment:
        break;
    }
  }
  WriteDebugLogF(kTag, "Processing %s...", message.fileName.c_str());
  // Data with a header is sent as binary. This has to come before the text conversions below,
  // which look at binary and may clear it again.
  if (!sub.udh.empty()) sub.binary = true;

  sub.recipient = r.PhoneNumber;
  CleanPhoneNumber(sub.recipient, nullptr, CurrentSettings()->AllowAlphaRecip != 0);
  ApplyPrefixConversion(sub.recipient, set.OutRecipPrefixConvert);
  std::string messageSender = r.Sender;
  ApplyPrefixConversion(messageSender, set.OutSenderPrefixConvert);
  // The message's own sender is used if the connection lets any sender through or lists this one;
  // otherwise the connection's first sender address takes its place.
  if (!messageSender.empty() && (set.SenderAddressOverride || IsInCommaList(messageSender.c_str(), set.SenderAddress)))
    sub.sender = messageSender;
  else
    sub.sender = set.SenderAddressFirst;

  if (set.LongTextAsText && sub.binary && IsGSM7BitDCS(sub.dcs)) {
    // Three bytes are enough for any UCS-2 character in UTF-8.
    std::vector<char> text(kMaxUCS2Chars * 3);
    GSM7ToUTF8String(sub.udh.c_str(), sub.data.c_str(), text.data(), static_cast<int>(text.size()));
    sub.data = text.data();
    sub.binary = false;
  } else if (!sdk && set.UnicodeAsText && sub.binary && IsUnicodeDCS(sub.dcs) &&
             (sub.udh.empty() || set.LongTextAsText)) {
    // A message with a header comes here only if LongTextAsText is set too. Clearing binary makes
    // SendRequest pick the text template.
    sub.data = HexUCS2ToUTF8(sub.data.c_str());
    sub.binary = false;
  }

  // The waits apply once per message, ahead of its first request; the parts of a CDMA push follow
  // one another without them.
  link.lastSendTick = WaitThrottleInterval(state.sendIntervalMs, link.lastSendTick);
  ApplyMessageThrottle(true);

  unsigned parts = 1;
  // Decided after the conversions, since a message turned into text is no longer sent in CDMA
  // parts.
  sub.cdma = sub.binary && sub.wapPush && set.CDMATemplateWap[0];
  if (sub.cdma) {
    // Below 8 the ports would not fit the first part.
    sub.cdmaLimit = set.CDMASizeLimit > 8 ? set.CDMASizeLimit : 112;
    const size_t limit = sub.cdmaLimit;
    // Rounds (bytes + 4 port bytes) / (limit - 3) up. With limit 112, 105 bytes give 217 / 109 = 1
    // part and 106 bytes give 218 / 109 = 2.
    parts = static_cast<unsigned>((sub.data.size() / 2 + limit) / (limit - 3));
    if (parts < 1) parts = 1;
  }

  result.sender = sub.sender;
  // The first part that is not sent ends the message; parts already delivered are not taken back.
  for (unsigned part = 0; part < parts; ++part) {
    RequestOutcome outcome = SendRequest(state, link, message, sub, parts, part);
    if (outcome.notRecorded) {
      result.status = SendStatus::NotRecorded;
      return result;
    }
    if (!outcome.sent) {
      result.status = SendStatus::Failed;
      result.errorText = outcome.error;
      result.forcePermanent = outcome.forcePermanent;
      result.connectionLevel = outcome.connectionLevel;
      return result;
    }
    // The first id obtained stands for the whole message.
    if (result.smscMessageId.empty()) result.smscMessageId = outcome.smscId;
  }
  result.status = SendStatus::Sent;
  link.lastSendTick = TickCountMs();
  return result;
}

}  // namespace

void HttpSend(SenderState& state, QueuedMessage& message, SendResult& out) { out = SendOneMessage(state, message); }

// Closes the kept socket so that it does not stay open between passes, then waits. An SDKLink that
// sent nothing waits up to 30 steps, everything else one, and the reload checks run after each
// step so that changed settings are noticed during a long wait. The wait ends early when
// SenderWaitStep returns false.
void HttpEndOfPass(SenderState& state, uint32_t sent) {
  HttpLink& link = LinkOf(state);
  if (state.http.UseKeepAlive && link.kept.sock >= 0) {
    WriteDebugLog(kTag, "Closing HTTP SMSC Keep-Alive socket");
    CloseKeepAliveSlot(link.kept);
  }
  unsigned seconds = IsSDKLink(state) && sent == 0 ? kSDKLinkIdleSeconds : 1;
  for (unsigned i = 0; i < seconds && SenderWaitStep(state, Waits().senderStepMs); ++i) RunSenderReloadChecks(state);
}

}  // namespace gw
