/*
 * Turns the routing text of a received MMS into a destination and delivers the message there.
 * ResolveMMSRouting leaves an address with '@', the name of a configured route, or nothing, and
 * CheckEmbedSenderAddress can replace that with an address taken from the subject.
 * RouteInboundMMSToVASP then picks the branch by the '@': a queue record for a route, an HTTP POST
 * to mmsc for an address. Both branches look fields up in two byte spans, the PDU and the
 * notification, one standing in for the other. Nothing is kept between calls; settings are read
 * when needed.
 */
#include "gateway/inbound/mms_route.h"

#include <sys/socket.h>

#include <optional>
#include <vector>

#include "core/debug_log.h"
#include "core/http_client.h"
#include "core/http_io.h"
#include "core/inet_connect.h"
#include "core/mms_decode.h"
#include "core/mms_fields.h"
#include "core/mmsc_paths.h"
#include "core/passwords.h"
#include "core/util/gwmem.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "core/vasp_queue_file.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "platform/wsp/wsp_int.h"
#include "platform/wsp/wsp_numbers.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kVASPTag = "RouteInboundMMSToVASP";
constexpr const char* kMailTag = "RouteInboundMMSToEMail";
// Used twice: as the default limit for one looked-up field, and as the size of the whole header
// rebuilt for mail, where each lookup gets only the room still left.
constexpr size_t kMaxHeader = 2048;
constexpr size_t kMaxMessageId = 499;
// Half an hour, during which the thread that called RouteInboundMMSToEMail is held waiting for
// mmsc.
constexpr int kAnswerSeconds = 1800;

std::string MMSCValue(const char* key, const char* def = "") {
  char value[512] = "";
  MMSCIniGetProfileString("MMSC", key, def, value, sizeof value);
  return value;
}

// An empty span counts as "field absent", so callers may pass a missing PDU or notification. The
// result begins with the field code; the value starts at index 1.
std::optional<std::vector<uint8_t>> Field(MMSBytes pdu, uint8_t code, size_t room = kMaxHeader) {
  if (pdu.empty()) return std::nullopt;
  return FindMMSHeaderField(pdu.data(), pdu.size(), code, room);
}

// The field from the PDU, else from the notification.
std::optional<std::vector<uint8_t>> Either(MMSBytes pdu, MMSBytes notification, uint8_t code,
                                           size_t room = kMaxHeader) {
  // The order of the arguments is the precedence: a caller that wants the notification asked first
  // passes the two spans swapped.
  std::optional<std::vector<uint8_t>> f = Field(pdu, code, room);
  return f ? f : Field(notification, code, room);
}

// The text value of a field (code, text, NUL), empty when not text.
std::string TextOf(const std::optional<std::vector<uint8_t>>& field) {
  // A first value octet from 0x20 to 0x7F marks plain text; lower ones are lengths and higher ones
  // are tokens or short integers, which give "". Code, '+', '1', '2', NUL gives "+12".
  if (!field || field->size() < 2 || (*field)[1] < 0x20 || (*field)[1] >= 0x80) return "";
  std::string text;
  for (size_t i = 1; i < field->size() && (*field)[i] != 0; ++i) text += static_cast<char>((*field)[i]);
  return text;
}

// "+123/TYPE=PLMN" gives "+123"; an address without the suffix comes back unchanged.
std::string CutAtType(const std::string& address) {
  size_t at = address.find("/TYPE=");
  return at == std::string::npos ? address : address.substr(0, at);
}

// The name becomes one directory of a path, so separators are refused, and the test for a leading
// dot also covers "..".
bool IsRouteName(const std::string& route) {
  if (route.empty() || route[0] == '.') return false;
  for (unsigned char c : route)
    if (c == '/' || c == '\\' || c < 0x20) return false;
  return true;
}

// [VASP] Protocol of the route's VASP.INI; empty when none.
std::string RouteProtocol(const std::string& route, std::string& iniPath) {
  // Set before the name is checked, because the caller logs this path when the result is empty.
  iniPath = GetVASPConfigDirectory() + "VASPOUT/" + route + "/VASP.INI";
  std::string value;
  if (!IsRouteName(route) || !ini::GetString(iniPath, "VASP", "Protocol", value)) return "";
  return value;
}

// The From address: Value-length, 0x80, then a text or an encoded string
// ("?charset?text" when not utf-8).
std::string FromAddress(const std::optional<std::vector<uint8_t>>& field) {
  if (!field || field->size() < 3) return "";
  const uint8_t* p = field->data() + 1;
  const uint8_t* end = field->data() + field->size();
  // Only the form of the length matters: up to 30 it is the length itself, 31 announces a uintvar
  // to step over. The count is not used further; the end of the field bounds the text. Value
  // octets 5, 0x80, 'a', '@', 'b', 0 give "a@b".
  uint32_t length = *p++;
  if (length == 31) {
    std::optional<uint32_t> n = DecodeWSPUintvar(p, end);
    if (!n) return "";
  } else if (length > 31) {
    return "";
  }
  // Any token other than 0x80 means that no address is present, so the sender stays unknown.
  if (p >= end || *p++ != 0x80 || p >= end) return "";
  std::string charset;
  // An octet below 0x20 cannot start text, so it is the length of an encoded string: a charset
  // number follows, then the text. Length 31 again has a uintvar behind it.
  if (*p < 0x20) {
    ++p;
    if (p < end && *(p - 1) == 31) DecodeWSPUintvar(p, end);
    std::optional<uint32_t> cs = DecodeWSPIntegerValue(p, end);
    if (!cs) return "";
    charset = CharsetNumberToName(*cs);
  }
  std::string text;
  while (p < end && *p) text += static_cast<char>(*p++);
  // The bytes are not converted, so a charset other than utf-8 has to travel with the text, as in
  // "?iso-8859-1?text".
  if (!charset.empty() && !EqualNoCase(charset, "utf-8")) return "?" + charset + "?" + text;
  return text;
}

bool QueueForVASP(const std::string& route, const std::string& toIn, MMSBytes notification, MMSBytes pdu) {
  std::optional<std::vector<uint8_t>> type = Either(pdu, notification, kMMSFieldMessageType);
  // A message without a usable type is handled as a report, which swaps the roles of the addresses
  // below.
  bool report = !type || type->size() < 2 || (*type)[1] == kMMSDeliveryInd;
  WriteDebugLogF(kVASPTag, "Routing inbound MMS to VASP:  %s", route.c_str());
  std::string to = toIn;
  auto recipient = [&](std::string address) {
    size_t at = address.find("/TYPE=");
    // Any address type is replaced by the route: for route "shop", both "+123" and
    // "+123/TYPE=PLMN" become "+123/TYPE=VASP:shop". The 6 is the length of "/TYPE=".
    return at == std::string::npos ? address + "/TYPE=VASP:" + route : address.substr(0, at + 6) + "VASP:" + route;
  };
  VASPQueueRecord record;
  record.pdu.assign(pdu.begin(), pdu.end());
  if (report && !to.empty()) record.recipients.emplace_back("Recip1", recipient(to));
  std::string pduTo = TextOf(Field(pdu, kMMSFieldTo));
  if (report) to.clear();
  if (to.empty()) to = pduTo;
  if (report) {
    // The old type is cut first so that the suffix is not doubled: "+123/TYPE=PLMN" becomes "+123"
    // and then "+123/TYPE=PLMN" again. An e-mail address gets no suffix.
    std::string sender = CutAtType(pduTo);
    if (sender.find('@') == std::string::npos) sender += "/TYPE=PLMN";
    record.routing.emplace_back("SenderAddress", sender);
  } else {
    record.recipients.emplace_back("Recip1", recipient(to));
  }
  std::string messageId = TextOf(Either(pdu, notification, kMMSFieldMessageId)).substr(0, kMaxMessageId);
  if (!messageId.empty()) record.routing.emplace_back("MessageID", messageId);
  if (!report) {
    std::string from = FromAddress(Field(pdu, kMMSFieldFrom));
    if (!from.empty()) record.routing.emplace_back("SenderAddress", from);
  }
  VASPQueueWrite w = WriteVASPQueueFile(GetVASPQDirectory(), record);
  if (!w.ok()) {
    WriteDebugLog(kVASPTag, w.error.c_str());
    return false;
  }
  WriteDebugLogF(kVASPTag, "Queued %s", w.mmsPath.c_str());
  return true;
}

}  // namespace

std::string ResolveMMSRouting(const std::string& routingIn, const char* tag) {
  std::string routing = routingIn;
  if (StartsWithNoCase(routing.c_str(), "localuser:")) {
    std::string account = routing.substr(10);
    SMSUserHandle handle = nullptr;
    if (SMSOpenUserFile(&handle, GENERIC_READ)) {
      SMSAccountRecord rec{};
      // Both must hold: the account is found and its receive flag is set. Otherwise routing keeps
      // its prefix, which the test below relies on.
      if (SMSFindUserRecord(handle, account.c_str(), &rec) && rec.receiveFlag) {
        std::string domain = MMSCValue("DomainName");
        if (domain.empty()) domain = MMSCValue("HostName", "localhost");
        routing = account + "@" + domain;
      }
      SMSCloseUserFile(handle);
    }
    // A prefix still in place means that the user file did not open, the account is unknown or it
    // may not receive; all three end as an empty routing.
    if (StartsWithNoCase(routing.c_str(), "localuser:")) {
      WriteDebugLogF(tag, "No receiving account for %s", routing.c_str());
      routing.clear();
    }
  }
  // A resolved local user holds an '@' by now and skips this; what is left must be a route name.
  if (!routing.empty() && routing.find('@') == std::string::npos) {
    std::string iniPath;
    if (RouteProtocol(routing, iniPath).empty()) {
      WriteDebugLogF(tag, "Missing protocol in configuration file %s", iniPath.c_str());
      routing.clear();
    }
  }
  return routing;
}

// Every early return leaves routing as the caller set it.
void CheckEmbedSenderAddress(MMSBytes pdu, std::string& routing) {
  if (!IsTrueValue(MMSCValue("EmbedSenderAddressEnabled").c_str())) return;
  // No limit here, so that a long subject is not refused for its size; the text is cut to 499
  // characters below.
  std::optional<std::vector<uint8_t>> subject = Field(pdu, kMMSFieldSubject, SIZE_MAX);
  if (!subject || subject->size() < 2) return;
  const uint8_t* p = subject->data() + 1;
  const uint8_t* end = subject->data() + subject->size();
  if (*p >= 0x80) return;
  // An encoded string: its length and charset number are stepped over, and the text is then read
  // as raw bytes.
  if (*p < 0x20) {
    uint8_t first = *p++;
    if (first == 31 && !DecodeWSPUintvar(p, end)) return;
    if (!DecodeWSPIntegerValue(p, end)) return;
  }
  std::string text;
  while (p < end && *p && text.size() < 499) text += static_cast<char>(*p++);
  WriteDebugLog("CheckEmbedSenderAddress", CleanMMSHeaderText(text).c_str());
  // The search runs on a lower-case copy, but the position is used in the original text, so the
  // address keeps its case. In "Hi (FM: bob)" the mark is at 3, the address starts at 8 after the
  // blank, and ')' ends it: "bob".
  size_t at = ToLowerText(text).find("(fm:");
  if (at == std::string::npos) return;
  at += 4;
  while (at < text.size() && text[at] == ' ') ++at;
  std::string address;
  while (at < text.size() && address.size() < 149) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || c == ' ' || c == ')' || c == 0x7F) break;
    address += text[at++];
  }
  if (address.empty()) return;
  if (address.find('@') == std::string::npos) {
    std::string domain = MMSCValue("EmbedSenderDefaultDomain");
    if (domain.empty()) domain = MMSCValue("DomainName");
    if (!domain.empty()) address += "@" + domain;
  }
  routing = address;
}

bool RouteInboundMMSToVASP(const std::string& routing, const std::string& to, MMSBytes notification,
                           MMSBytes pdu) {
  // The same test by which ResolveMMSRouting exempts a routing from the route check. The to
  // argument matters only to the queue branch.
  if (routing.find('@') != std::string::npos) {
    WriteDebugLogF(kMailTag, "Routing inbound MMS to e-mail address:  %s", routing.c_str());
    return RouteInboundMMSToEMail(routing, to, notification, pdu);
  }
  return QueueForVASP(routing, to, notification, pdu);
}

bool RouteInboundMMSToEMail(const std::string& address, const std::string&, MMSBytes notification, MMSBytes pdu) {
  std::optional<std::vector<uint8_t>> type = Either(pdu, notification, kMMSFieldMessageType);
  if (!type || type->size() < 2 || (*type)[1] != kMMSRetrieveConf) {
    WriteDebugLog(kMailTag, "Only an m-retrieve-conf can be mailed");
    return false;
  }
  std::vector<uint8_t> header = {kMMSFieldMessageType, kMMSSendReq};
  auto take = [&](uint8_t code, bool notificationFirst) {
    // What is already in the header is taken off the limit, so the order of the take calls decides
    // which fields get room first.
    size_t room = kMaxHeader - header.size();
    std::optional<std::vector<uint8_t>> f =
        notificationFirst ? Either(notification, pdu, code, room) : Either(pdu, notification, code, room);
    if (f) header.insert(header.end(), f->begin(), f->end());
  };
  take(kMMSFieldTransactionId, false);
  take(kMMSFieldVersion, false);
  std::string cleanAddress = CleanMMSHeaderText(address);
  // The 2 counts the field code and the closing NUL.
  if (header.size() + cleanAddress.size() + 2 <= kMaxHeader) {
    header.push_back(kMMSFieldTo);
    header.insert(header.end(), cleanAddress.begin(), cleanAddress.end());
    header.push_back(0);
  }
  take(kMMSFieldFrom, false);
  // Walks the field codes in number order. Left out are the fields already written above,
  // Content-Location, and Content-Type, which has to come last.
  for (unsigned code = kMMSFieldBcc; code <= kMMSFieldTransactionId; ++code) {
    if (code == kMMSFieldContentLocation || code == kMMSFieldContentType || code == kMMSFieldFrom ||
        code == kMMSFieldMessageType || code == kMMSFieldVersion || code == kMMSFieldTo ||
        code == kMMSFieldTransactionId)
      continue;
    take(static_cast<uint8_t>(code), false);
  }
  // Content-Type closes an MMS header: the body starts right behind its value, so nothing may be
  // added after it.
  take(kMMSFieldContentType, true);

  // The body: what follows the PDU's Content-Type field.
  const uint8_t* p = pdu.data();
  const uint8_t* end = pdu.data() + pdu.size();
  while (p < end) {
    uint8_t code = *p;
    // Two skips per field, first over the name and then over its value. Without a Content-Type the
    // loop runs to the end and no body is added.
    p = SkipWSPValue(p, end);
    p = SkipWSPValue(p, end);
    if (code == kMMSFieldContentType) break;
  }
  std::string body(reinterpret_cast<const char*>(header.data()), header.size());
  body.append(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));

  std::string host = MMSCValue("IPAddress", "127.0.0.1");
  unsigned port = static_cast<unsigned>(strtoul(MMSCValue("WebPortDynamic").c_str(), nullptr, 10));
  // strtoul gives 0 for an empty or non-numeric value, so 0 serves as "not set" and leads to the
  // next choice.
  if (port == 0) port = static_cast<unsigned>(strtoul(MMSCValue("WebPort").c_str(), nullptr, 10));
  if (port == 0) port = 8080;
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0 || InetServerConnect(sock, host.c_str(), port) != 0) {
    WriteDebugLogF(kMailTag, "Unable to connect to %s:%u", host.c_str(), port);
    if (sock >= 0) CloseSocketGracefully(sock);
    return false;
  }
  std::string password = GetInternalPassword();
  std::string head = "POST /localSystem=" + password + " HTTP/1.0\r\nContent-Type: application/vnd.wap.mms-message\r\n" +
                     "Content-length: " + std::to_string(body.size()) + "\r\n\r\n";
  // Written out separately instead of logging head, because head holds the password.
  WriteDebugLogF(kMailTag, "POST /localSystem=**** HTTP/1.0 (%zu bytes)", body.size());
  SendData(sock, nullptr, head.data(), head.size());
  SendData(sock, nullptr, body.data(), body.size());
  char* response = nullptr;
  size_t length = HttpResponseWait(sock, nullptr, &response, 0, kAnswerSeconds);
  CloseSocketGracefully(sock);
  if (length == 0 || !response) {
    WriteDebugLog(kMailTag, "Invalid response from MMSC");
    return false;
  }
  std::string answer(response, length);
  GWfree(response);
  // The status is the number after the first blank: "HTTP/1.0 200 OK" gives 200. No blank, or no
  // digits behind it, gives 0.
  size_t blank = answer.find(' ');
  unsigned status = blank == std::string::npos ? 0 : static_cast<unsigned>(strtoul(answer.c_str() + blank, nullptr, 10));
  // Only mmsc's 200 says it took the message: an answer without a status
  // is no acceptance, and the notification is kept for another try.
  if (status == 0) {
    WriteDebugLog(kMailTag, "Invalid response from MMSC");
    return false;
  }
  if (status != 200) {
    WriteDebugLogF(kMailTag, "Error code %u from MMSC", status);
    return false;
  }
  return true;
}

}  // namespace gw
