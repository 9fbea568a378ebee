// mm1_route_send: the MM1 route's send step, direct or through a WAP gateway.
#include "mmsc/vasp/mm1_route_send.h"

#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "core/address_util.h"
#include "core/daily_event.h"
#include "core/debug_log.h"
#include "core/http_message.h"
#include "core/message_id.h"
#include "core/process_frame.h"
#include "core/util/base64.h"
#include "core/util/gwmem.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/translate_text.h"
#include "mmsc/vasp/mm1_route.h"
#include "mmsc/vasp/route_http.h"
#include "platform/gastrov/bind.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

constexpr const char* kTag = "ThreadProcessVASPQ";
// Limit in bytes for texts put together by Append.
constexpr size_t kErrorTextMax = 500;
constexpr const char* kDialEventMarker = "MM1WSPDIALUP.FLG";
constexpr const char* kRejectedText = "Message Rejected by MMSC";

// Built-in identities of two handsets: one posting through a UDP (WSP)
// gateway, one posting over TCP (an "http:" gateway or a direct post).
constexpr const char* kUserAgentUDP = "Nokia6600/1.0 (5.27.0) SymbianOS/7.0s Series60/2.0 Profile/MIDP-2.0 Configuration/CLDC-1.0";
constexpr const char* kProfileUDP = "http://nds.nokia.com/uaprof/N6600r100.xml";
constexpr const char* kUserAgentTCP = "SonyEricssonK750i/R1AA Browser/SEMC-Browser/4.2 Profile/MIDP-2.0 Configuration/CLDC-1.1";
constexpr const char* kProfileTCP = "http://wap.sonyericsson.com/UAprof/K750iR101.xml";

// The modem and the dial-up connection outlive a batch, so the next batch on the same thread can
// go on using them. Being per thread, they must be released by the thread that took them, through
// ReleaseMM1ModemHold.
thread_local MM1ModemHold tHold;

// Values are cut to 499 bytes. Removing the control characters keeps a setting from ending its
// header line early and starting another.
std::string MMSCValue(const char* key, const char* def) {
  char value[500] = "";
  MMSCIniGetProfileString("MMSC", key, def, value, sizeof value);
  return core::WithoutControlChars(value);
}

// The User-Agent and x-wap-profile lines, each only when not empty.
std::string IdentityLines(bool tcp) {
  // The same two keys override the built-in identity for both transports; tcp selects only the
  // default.
  std::string ua = MMSCValue("HeaderUserAgent", tcp ? kUserAgentTCP : kUserAgentUDP);
  std::string profile = MMSCValue("HeaderProfile", tcp ? kProfileTCP : kProfileUDP);
  std::string out;
  if (!ua.empty()) out += "User-Agent: " + ua + "\r\n";
  if (!profile.empty()) out += "x-wap-profile: " + profile + "\r\n";
  return out;
}

// The user name alone decides: without one no line is written, even if a password is set.
std::string BasicAuthorization(const VASPRouteSettings& s) {
  if (!s.UserName[0]) return std::string();
  return "Authorization: Basic " + core::Base64EncodeString((std::string(s.UserName) + ":" + s.Password).c_str()) +
         "\r\n";
}

// Adds no more than the room left up to kErrorTextMax: a text of 490 bytes takes 10 of 30 further
// bytes. The comparison comes first because the unsigned subtraction would wrap for a text already
// longer than the limit.
std::string Append(std::string text, std::string_view more) {
  text.append(more.substr(0, kErrorTextMax > text.size() ? kErrorTextMax - text.size() : 0));
  return text;
}

// Leaves hold.profile untouched; the callers clear it afterwards, otherwise the same connection
// would be hung up again later.
void HangUp(const char* mark, const std::string& profile) {
  std::string label = mark && mark[0] ? std::string(" (") + mark + ")" : std::string();
  core::WriteDebugLogF(kTag, "Before WSPRasHangUp%s - %s", label.c_str(), profile.c_str());
  Gastrov.WSPRasHangUp(profile.c_str());
  core::WriteDebugLogF(kTag, "After WSPRasHangUp%s - %s", label.c_str(), profile.c_str());
}

// Needs a held modem. Clearing the pointer afterwards is what prevents a second release, and the
// name is cleared last because both log lines use it.
void ReleaseModem(MM1ModemHold& hold) {
  core::WriteDebugLogF(kTag, "Before ModemRelease - %s", hold.modemName.c_str());
  Gastrov.ModemRelease(hold.modem);
  core::WriteDebugLogF(kTag, "After ModemRelease - %s", hold.modemName.c_str());
  hold.modem = nullptr;
  hold.modemName.clear();
}

// Step 3: the modem and the dial-up connection; an error text on failure.
std::string DialUp(const VASPRouteSettings& s) {
  // An empty return means connected. After a failed dial the modem stays in the hold, for the next
  // DialUp or for ReleaseMM1ModemHold.
  MM1ModemHold& hold = tHold;
  if (s.UseModem[0]) {
    // A held modem is kept only if its name matches and no other profile is open on it. With modem
    // A and profile P1 held, a batch for A with P2 hangs up P1 and releases A, then allocates A
    // again below. The hang-up comes first because the connection still uses the modem.
    if (hold.modem && (strcasecmp(hold.modemName.c_str(), s.UseModem) != 0 ||
                       (!hold.profile.empty() && strcasecmp(hold.profile.c_str(), s.DialUpProfile) != 0))) {
      if (!hold.profile.empty()) HangUp("#1", hold.profile);
      hold.profile.clear();
      ReleaseModem(hold);
    }
    if (!hold.modem) {
      core::WriteDebugLogF(kTag, "Before ModemAllocate - %s", s.UseModem);
      hold.modem = Gastrov.ModemAllocate(s.UseModem, 60, &core::ShutdownFlag);
      core::WriteDebugLogF(kTag, "After ModemAllocate - %s - %s", s.UseModem, hold.modem ? "OK" : "Failed");
      // Nothing is dialled without the modem; the caller counts the returned text as a connection
      // failure.
      if (!hold.modem) {
        std::string error = std::string("Modem Busy - ") + s.UseModem;
        core::WriteDebugLog(kTag, error.c_str());
        return error;
      }
      hold.modemName = s.UseModem;
    }
  }
  // Covers what the modem branch did not: a route without UseModem, or a profile held without a
  // modem. If the branch above hung up, the profile is already empty and this is skipped.
  if (!hold.profile.empty() && strcasecmp(hold.profile.c_str(), s.DialUpProfile) != 0) {
    HangUp("#2", hold.profile);
    hold.profile.clear();
  }
  core::WriteDebugLogF(kTag, "Before WSPRasDial - %s", s.DialUpProfile);
  // Dialled for every batch that gets this far, even when the hold already names this profile.
  int code = Gastrov.WSPRasDial(s.DialUpProfile, s.APN, s.APNLogin, s.APNPass, s.WAPGatewayIP);
  if (code == 0) {
    core::WriteDebugLog(kTag, "After WSPRasDial - OK");
    // Recorded only on success, since a non-empty profile is what later triggers a hang-up.
    hold.profile = s.DialUpProfile;
    return std::string();
  }
  if (code == 1) {
    core::WriteDebugLog(kTag, "After WSPRasDial - failed to connect to WAP gateway");
    return "Unable to connect to WAP Gateway";
  }
  core::WriteDebugLog(kTag, "After WSPRasDial - failed");
  std::string error = "Network connection failed";
  // Codes from 600 to 799 get the library's own wording: 678 gives "Network connection failed --
  // RAS Error 678 -- " and the text. Other codes keep the short message. The lookup function may
  // be absent, in which case the part after the code stays empty.
  if (code >= 600 && code <= 799) {
    char text[256] = "";
    if (Gastrov.WSPRasGetErrorString) Gastrov.WSPRasGetErrorString(code, text, sizeof text);
    text[sizeof text - 1] = '\0';
    error = Append(Append(error, " -- RAS Error " + std::to_string(code) + " -- "), core::WithoutControlChars(text));
  }
  core::WriteDebugLog(kTag, error.c_str());
  // The event is limited to one a day through the marker file, as this failure would otherwise be
  // reported again with each batch. The error text is still returned, so the batch counts as a
  // connection failure.
  if (code == kGastrovNotAvailable) {
    char priv[MAX_PATH];
    GetPrivateDataDirectory(priv);
    core::ReportEventOncePerDay(std::string(priv) + kDialEventMarker, kEventWarning,
                                ("MM1 route over dial-up profile " + core::WithoutControlChars(s.DialUpProfile) +
                                 ": WSP over dial-up is not available on this system; a route with an empty "
                                 "WAPGatewayIP posts directly to its Server")
                                    .c_str());
  }
  return error;
}

// Separates two kinds of failure: PostThroughGateway returns no Reply at all when it has already
// counted the failure, and a Reply with came false when the caller still has to.
struct Reply {
  bool came = false;
  std::string text;
};

// Steps 5 to 9: the post through the WAP gateway. Failures are counted
// here; a reply of status class 2 comes back for the reply rules.
std::optional<Reply> PostThroughGateway(RouteThreadState& thread, RouteBatch& batch, const std::vector<uint8_t>& pdu) {
  const VASPRouteSettings& s = thread.settings.settings;
  // The prefix, compared without case, selects TCP; anything else, such as a bare IP address, gets
  // a UDP socket. The same flag picks the handset identity.
  const bool tcp = strncasecmp(s.WAPGatewayIP, "http:", 5) == 0;
  int sock = ::socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  // The zeroed address binds to any local interface and lets the system choose the port. The test
  // for sock < 0 comes first so that bind never sees an invalid descriptor.
  if (sock < 0 || ::bind(sock, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    if (sock >= 0) ::close(sock);
    core::WriteDebugLog(kTag, "MM1 - general socket error");
    RouteConnectionFailure(thread, batch, "MM1 - general socket error");
    return std::nullopt;
  }
  const std::string identity = IdentityLines(tcp);
  // State shared by the connect, request and disconnect calls below; it has to stay in place until
  // WSPDisconnect has returned.
  alignas(8) char session[100] = {};
  if (!Gastrov.WSPConnect(sock, s.WAPGatewayIP, identity.c_str(), session, s.DialUpProfile)) {
    std::string error = std::string("MM1 - unable to connect to WAP Gateway ") + s.WAPGatewayIP;
    core::WriteDebugLog(kTag, error.c_str());
    ::close(sock);
    RouteConnectionFailure(thread, batch, error);
    return std::nullopt;
  }
  // Reaching the gateway ends a run of connection failures, even if no reply follows; a missing
  // reply is counted as a temporary failure instead.
  thread.failures.connection = 0;

  std::string server = s.Server;
  std::string url = server.find("://") != std::string::npos ? server : "http://" + server;
  std::string head = "POST " + core::WithoutControlChars(url) + " HTTP/1.1\r\n";
  head += BasicAuthorization(s);
  head += "Content-Length: " + std::to_string(pdu.size()) + "\r\n";
  head += "Content-Type: application/vnd.wap.mms-message\r\n";
  head += "Accept: application/vnd.wap.mms-message\r\n";
  head += "Cache-Control: No-Cache\r\n";
  head += "Host: " + core::WithoutControlChars(core::GetHostFromURL(s.Server)) + "\r\n";
  head += identity;
  std::string extra = ReadVASPRequestKey(thread.route, VASPRequestKey::ExtraHeader);
  if (!extra.empty()) {
    // UnescapeCRLF changes its buffer in place, so it gets a writable copy with a closing NUL.
    // Appending through the pointer then takes the text up to its new end.
    std::vector<char> e(extra.begin(), extra.end());
    e.push_back('\0');
    core::UnescapeCRLF(e.data());
    head += e.data();
    head += "\r\n";
  }
  // The blank line ends the head, so further header lines must be added above this point.
  head += "\r\n";
  if (core::DebugLogWanted()) {
    // The masked form is logged because the head can hold the Authorization line.
    core::WriteDebugLog(kTag, MaskRouteHTTPHead(head).c_str());
    core::DebugLogHexDump(kTag, pdu.data(), pdu.size());
  }
  std::vector<uint8_t> request(head.begin(), head.end());
  request.insert(request.end(), pdu.begin(), pdu.end());
  // Counts head and PDU together here, whereas the direct post counts the PDU alone.
  batch.requestBytes = request.size();

  char* reply = nullptr;
  unsigned replyLength = 0;
  // The outcome is read from reply and replyLength, which start as null and zero, so a call that
  // delivers nothing shows up as came false.
  Gastrov.WSPRequest(sock, s.WAPGatewayIP, session, request.data(), static_cast<unsigned>(request.size()), &reply,
                     &replyLength, s.DialUpProfile);
  Reply r;
  if (reply && replyLength) {
    r.came = true;
    r.text.assign(reply, replyLength);
  }
  // The buffer belongs to this function once handed over. It is freed after the copy, also when it
  // came with length zero.
  if (reply) core::GWfree(reply);
  // Runs with or without a reply, and before the close because it still needs the socket.
  Gastrov.WSPDisconnect(sock, s.WAPGatewayIP, session, s.DialUpProfile);
  ::close(sock);
  return r;
}

// The exact reason for a refusal reaches the debug log through the notes, as JudgeMM1Reply adds
// its error text there; the recipients get the fixed texts.
void Finish(RouteThreadState& thread, RouteBatch& batch, const MM1ReplyJudgement& j) {
  for (const std::string& note : j.notes) core::WriteDebugLog(kTag, note.c_str());
  if (j.accepted) {
    CompleteRouteRecipients(thread, batch, j.remoteMessageId);
  } else {
    RejectRouteRecipients(thread, batch, kRejectedText, "FAILED");
  }
}

}  // namespace

// The reference is to the calling thread's own hold and must not be passed to another thread.
MM1ModemHold& ThisThreadMM1ModemHold() { return tHold; }

// ModemRequested is an optional entry of the library, so its pointer is tested before the call.
bool MM1ModemWanted() { return tHold.modem && Gastrov.ModemRequested && Gastrov.ModemRequested(tHold.modem); }

// The function pointers are tested because the thread may never have loaded the library. The
// connection goes before the modem, and a second call finds both gone and does nothing.
void ReleaseMM1ModemHold(const char* mark) {
  MM1ModemHold& hold = tHold;
  if (!hold.profile.empty() && Gastrov.WSPRasHangUp) HangUp(mark, hold.profile);
  hold.profile.clear();
  if (hold.modem && Gastrov.ModemRelease) ReleaseModem(hold);
  hold.modem = nullptr;
}

void SendMM1Batch(RouteThreadState& thread, RouteBatch& batch) {
  // Reports are dropped before any key is read or any connection made; what follows deals with
  // messages only.
  if (IsRouteReportType(batch.messageType)) {
    DropRouteReport(thread, batch, "MMSOUT-DeliveryReport");
    return;
  }
  const VASPRouteSettings& s = thread.settings.settings;
  MM1PDUInput in;
  // The input borrows the settings and the queued PDU by pointer, so neither may change until
  // BuildRouteMMSPDU returns.
  in.settings = &s;
  in.mmsVersion = ReadVASPRequestKey(thread.route, VASPRequestKey::MMSVersion);
  in.senderAddress = ReadVASPRequestKey(thread.route, VASPRequestKey::SenderAddress);
  in.pdu = batch.pdu.data();
  in.pduSize = batch.pdu.size();
  in.sender = batch.sender;
  in.recipients = batch.recipients;
  // Without loaded settings the default of MM1PDUInput stays, which is to copy the read-report
  // field.
  if (auto m = CurrentMMSCSettings()) in.enableReadReceipt = m->EnableReadReceipt != 0;
  in.defaultSubject = GetTranslateTextMultimediaMessage();
  in.transactionId = core::GetRandomID();
  MM1PDU pdu = BuildRouteMMSPDU(in);
  // Set before the validity test and the sending, because every outcome function below is handed
  // this batch.
  batch.subject = pdu.subject;
  batch.applicId = pdu.applicId;
  batch.replyApplicId = pdu.replyApplicId;
  batch.deliveryReportRequested = pdu.deliveryReportRequested;
  if (!pdu.valid) {
    // No request was built, so the size of the queued PDU stands in for it.
    batch.requestBytes = batch.pdu.size();
    RejectRouteRecipients(thread, batch, "Invalid Message Format", "FAILED");
    return;
  }

  // The library is loaded only for a route that names a gateway. If loading fails, control falls
  // through to the direct post.
  if (s.WAPGatewayIP[0] && LoadGastrovDLL()) {
    // Without a profile the gateway is reached over the network as it is, and the modem settings
    // are not looked at.
    if (s.DialUpProfile[0]) {
      std::string error = DialUp(s);
      if (!error.empty()) {
        RouteConnectionFailure(thread, batch, error);
        return;
      }
    }
    std::optional<Reply> reply = PostThroughGateway(thread, batch, pdu.pdu);
    // PostThroughGateway has already recorded this failure; counting it here would count it twice.
    if (!reply) return;
    if (!reply->came) {
      core::WriteDebugLog(kTag, "MM1 - timeout waiting for response");
      RouteTemporaryFailure(thread, batch, "MM1 - timeout waiting for response");
      return;
    }
    core::DebugLogHexDump(kTag, reply->text.data(), reply->text.size());
    RouteHTTPReplyRules rules = JudgeRouteHTTPReply(reply->text);
    // An unsuccessful status is a temporary failure, not a refusal, so JudgeMM1Reply sees only
    // successful replies.
    if (!rules.success) {
      std::string error = "MM1 - got unknown response - HTTP Status: " + rules.statusLine;
      core::WriteDebugLog(kTag, error.c_str());
      if (core::DebugLogWanted()) core::WriteDebugLog(kTag, core::WithoutControlChars(reply->text).c_str());
      RouteTemporaryFailure(thread, batch, error);
      return;
    }
    core::WriteDebugLog(kTag, "MM1 - got http ok response");
    size_t headerLength = core::GetHeaderEndOffset(reply->text.c_str());
    // An offset of 0 means that no complete head was found. The whole reply then counts as head:
    // 300 bytes without a blank line give a header length of 300 and an empty body.
    Finish(thread, batch, JudgeMM1Reply(reply->text, headerLength ? headerLength : reply->text.size(), true));
    return;
  }

  // Directly to the Server.
  batch.requestBytes = pdu.pdu.size();
  RouteHTTPRequest r;
  r.route = thread.route;
  r.settings = &s;
  r.headFields = "Content-Length: " + std::to_string(pdu.pdu.size()) +
                 "\r\nContent-Type: application/vnd.wap.mms-message\r\n"
                 "Accept: application/vnd.wap.mms-message\r\n" +
                 IdentityLines(true);
  r.extraHeader = ReadVASPRequestKey(thread.route, VASPRequestKey::ExtraHeader);
  // Only a view of the PDU, so pdu has to live until SendRouteHTTPRequest returns.
  r.body = std::string_view(reinterpret_cast<const char*>(pdu.pdu.data()), pdu.pdu.size());
  RouteHTTPResult sent = SendRouteHTTPRequest(RouteHTTPVariantOf(RouteHTTPUser::MM1), thread.connection, r);
  // A true result means the batch already has its outcome, and a second one must not follow.
  if (EndFailedRouteHTTPExchange(thread, batch, sent)) return;
  core::WriteDebugLog(kTag, "MM1 - got http ok response");
  if (core::DebugLogWanted()) core::DebugLogHexDump(kTag, sent.reply.data(), sent.reply.size());
  // The false selects the direct rules, under which a reply without a content type can still be
  // accepted by its id or version header.
  Finish(thread, batch, JudgeMM1Reply(sent.reply, sent.headerLength, false));
}

}  // namespace mmsc
