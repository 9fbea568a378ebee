// pap_push: the PAP 1.0 push interface (/PAP, /PPG): a push initiator's
// multipart submission read by ParsePAPRequest, the push PDU made by the
// WAP push builder, delivered through the binary push stage, answered with
// a push-response (202, code 1001), a push-response refusing it (200, code
// 2002: an address that is neither an IPv4 address nor a phone number;
// nothing is queued) or a badmessage-response (200, code 2000: a malformed
// request, an account refusal, content the builder or a compiler refused,
// or nothing queued or sent for any recipient). Requests over
// kMaxPAPRequestBytes are refused by their Content-Length (413, the route
// table's limit) before the body is read.
#include <cstdio>
#include <string>

#include "core/connection_section.h"
#include "core/debug_log.h"
#include "core/request_params.h"
#include "core/util/string_list.h"
#include "core/util/strutil.h"
#include "core/util/text_escape.h"
#include "core/wap/wap_push.h"
#include "gateway/settings/settings.h"
#include "gateway/wap/pap_request.h"
#include "gateway/web/send_push.h"
#include "gateway/web/web_handlers.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kTag = "ParsePushRequest";
constexpr size_t kMaxPushBytes = 32768;  // the PDU as hexadecimal fits 65,536 characters

void SendPAPReply(WebRequestContext& ctx, const char* status, const std::string& body) {
  char length[48];
  std::snprintf(length, sizeof length, "Content-length: %u\r\n\r\n", static_cast<unsigned>(body.size()));
  std::string header = std::string(ctx.VersionText()) + " " + status + "\r\nContent-Type: application/xml\r\n" +
                       ctx.ConnectionHeader() + length;
  WriteDebugLog(kTag, (header + body).c_str());
  SendWebReply(ctx, header, body);
  ctx.handled = 1;
}

void SendBadMessage(WebRequestContext& ctx, const std::string& reason) {
  SendPAPReply(ctx, "200 OK",
               "<pap>\r\n<badmessage-response code=\"2000\" desc=\"" + HtmlEscape(reason) + "\"/>\r\n</pap>\r\n");
}

// PAP result codes.
constexpr const char* kPAPAccepted = "1001";
constexpr const char* kPAPAddressError = "2002";

// The push-response: accepted (202, code 1001) or refused (200) with its
// code and description.
void SendPushResponse(WebRequestContext& ctx, const std::string& pushId, const char* code = kPAPAccepted,
                      const std::string& desc = "") {
  std::string result = std::string("<response-result code=\"") + code + "\"";
  if (!desc.empty()) result += " desc=\"" + HtmlEscape(desc) + "\"";
  SendPAPReply(ctx, desc.empty() ? "202 Accepted" : "200 OK",
               "<?xml version=\"1.0\"?>\r\n<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 1.0//EN\" "
               "\"http://www.wapforum.org/DTD/pap_1.0.dtd\">\r\n<pap>\r\n<push-response push-id=\"" +
                   HtmlEscape(pushId.empty() ? "unknown" : pushId) + "\">\r\n" + result +
                   "/>\r\n</push-response>\r\n</pap>\r\n");
}

// An address as shown in a reply or log line: at most 64 characters,
// control characters as '?'.
std::string ShownAddress(const std::string& address) {
  std::string shown = address.substr(0, 64);
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return address.size() > 64 ? shown + "..." : shown;
}

// Content types whose XML the push builder compiles to WBXML.
bool IsCompiledType(const std::string& type) {
  static const char* const kTypes[] = {"text/vnd.wap.si",
                                       "text/vnd.wap.sl",
                                       "text/vnd.wap.co",
                                       "text/vnd.wap.connectivity-xml",
                                       "application/vnd.oma.drm.rights+xml",
                                       "application/vnd.syncml+xml",
                                       "application/vnd.wap.emn+xml",
                                       "text/vnd.wap.emn+xml"};
  for (const char* t : kTypes)
    if (EqualNoCase(type, t)) return true;
  return false;
}

}  // namespace

void ParsePushRequest(WebRequestContext& ctx) {
  PAPRequest r = ParsePAPRequest(std::string_view(ctx.request.data, ctx.request.length));
  // The request itself is not dumped: it may carry credentials.
  WriteDebugLogF(kTag, "PAP request of %zu bytes from %s", ctx.request.length, ctx.clientAddress);
  if (!r.ok) {
    if (r.reason == "No valid push recipients") WriteDebugLog("ThreadProcessConnection ", r.reason.c_str());
    SendBadMessage(ctx, r.reason);
    return;
  }
  // Every address must be one the gateway delivers to: a path, a name or
  // a number no SMSC takes refuses the push before anything is queued.
  for (const std::string& rcpt : r.recipients) {
    if (IsPushAddress(rcpt)) continue;
    WriteDebugLogF(kTag, "Push address refused: %s", ShownAddress(rcpt).c_str());
    SendPushResponse(ctx, r.pushId, kPAPAddressError, "Address Error: " + ShownAddress(rcpt));
    return;
  }
  std::string type = r.contentType;
  if (!r.charset.empty()) type += "; charset=" + r.charset;
  // Provisioning security the initiator computed: passed on as it came.
  if (!r.sec.empty()) type += "; SEC=" + r.sec;
  if (!r.mac.empty()) type += "; MAC=" + r.mac;
  std::string appId = r.applicationId;
  // The registry spells it emn.ua; initiators that copied "enm.ua" still work.
  if (EqualNoCase(appId, "x-wap-application:enm.ua")) appId = "x-wap-application:emn.ua";
  if (appId == "0x0" || appId == "0x00") appId.clear();
  std::string headers;
  if (!r.initiatorURI.empty()) headers += "X-Wap-Initiator-URI: " + r.initiatorURI + "\r\n";
  if (r.pushFlag >= 0) headers += "Push-flag: " + std::to_string(r.pushFlag) + "\r\n";
  const bool compile = IsCompiledType(r.contentType);
  WAPPushResult pdu = CreateWAPPushBinary(type, r.content, compile ? WAPPushEncoding::XML : WAPPushEncoding::Text,
                                          appId, headers, "", "", kMaxPushBytes);
  if (!pdu.ok) {
    SendBadMessage(ctx, pdu.error);
    return;
  }
  std::string hex;
  hex.reserve(pdu.pdu.size() * 2);
  for (uint8_t b : pdu.pdu) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", b);
    hex += two;
  }
  WriteDebugLog(kTag, hex.c_str());

  SendParameters p;
  p.refusalPage = false;
  for (const std::string& rcpt : r.recipients) StringListAdd(p.recipients, rcpt.c_str());
  char route[100] = {0};
  GetRequestParameter(ctx.request.data, "SMSCRoute", route, sizeof route);
  p.smscRoute = route;
  // An unknown route is still used: the route table may know it later.
  if (route[0] && !IsConnectionOrRouteName(route)) WriteDebugLogF(kTag, "Unknown smscRoute=%s", route);
  BinaryPushKind kind;
  kind.reference = pdu.pdu[0];
  kind.typeText = "WAPPPG";
  kind.localAware = false;
  kind.datagramLimit = 64000;
  kind.submitReply = false;
  BinaryPushOutcome out = SubmitBinaryPush(ctx, p, hex, kind);
  if (!out.admitted) {
    WriteDebugLog("ThreadProcessConnection ", p.refusal.c_str());
    SendBadMessage(ctx, p.refusal);
    return;
  }
  for (const std::string& rcpt : r.recipients) WriteDebugLog("push Recip", rcpt.c_str());
  if (out.delivered == 0) {
    SendBadMessage(ctx, "The push could not be queued or sent for any recipient");
    return;
  }
  SendPushResponse(ctx, r.pushId);
}

}  // namespace gw
