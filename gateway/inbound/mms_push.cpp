/*
 * Takes a WAP push that arrived as an SMS and decides what becomes of the MMS PDU inside.
 * ProcessMMSPush decodes the record's hex text, lets ParseWAPPushForMMS strip the push headers,
 * and branches on the MMS message type. A notification becomes a file in the connection's queue
 * folder, and the connection's retrieval thread is started for it. Delivery and read reports are
 * complete in themselves, so RouteReport sends them on to a VASP route or puts them in the local
 * store. The outcome tells the caller whether the push is finished, unusable or worth another try.
 */
#include "gateway/inbound/mms_push.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "core/connection_section.h"
#include "core/debug_log.h"
#include "core/message_id.h"
#include "core/mms_decode.h"
#include "core/mms_fields.h"
#include "core/mmsc_paths.h"
#include "core/queue_create.h"
#include "core/stat_counters.h"
#include "gateway/inbound/mms_in_store.h"
#include "gateway/inbound/mms_retrieve.h"
#include "gateway/inbound/mms_route.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"
#include "platform/tobrin/bind.h"
#include "platform/tobrin/tobrin.h"
#include "platform/wsp/wsp_int.h"
#include "platform/wsp/wsp_numbers.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kTag = "ThreadProcessInboundSMS";
constexpr const char* kMMSTag = "ThreadProcessInboundMMS";
constexpr size_t kMaxPush = 8192;
constexpr size_t kMaxLocation = 1023;

// Stops quietly at the first pair that is not hex, at a single leftover digit, or at kMaxPush
// bytes: "8C82" gives two bytes, "8C8" only 0x8C. The caller sees a bad text as a short result.
std::vector<uint8_t> DecodeHex(const char* text) {
  std::vector<uint8_t> out;
  auto digit = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  for (size_t i = 0; text[i] && text[i + 1] && out.size() < kMaxPush; i += 2) {
    int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) break;
    out.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return out;
}

// Writes the queue file whole under a hidden name, then gives it its name.
bool WriteQueueFile(const std::string& folder, const std::string& text) {
  // Each attempt draws a new random id; a taken name, or a hidden file that cannot be created,
  // just moves on to the next one.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char id[16];
    std::snprintf(id, sizeof id, "%08X", GetRandomID());
    std::string final = folder + id + ".Q";
    if (osf::FileExists(final)) continue;
    std::string temp = folder + ".~" + id + ".Q";
    osf::File file;
    if (osf::OpenFile(temp, osf::kReadWrite, osf::kShareRead, osf::kCreateNew, false, file) != 0) continue;
    bool ok = file.WriteAll(text);
    file.Close();
    // A failed rename after a good write, as when another thread took the name meanwhile, is tried
    // again under a new id. A failed write ends the search, since another name would not help.
    if (ok && RenameNoReplace(temp, final)) {
      WriteDebugLogF(kTag, "Created %s", final.c_str());
      return true;
    }
    osf::RemoveFile(temp);
    if (!ok) return false;
  }
  return false;
}

// Looks for a route in a fixed order: the one stored for the message the report is about, then the
// connection's MMSRouting setting, then none, which means the local store. The PDU is taken by
// value because its message id may be rewritten, and the caller's copy must not change.
void RouteReport(const SMSMessageRecord& r, std::vector<uint8_t> pdu, const std::string& recipient) {
  std::string route;
  std::optional<std::vector<uint8_t>> id = FindMMSHeaderField(pdu.data(), pdu.size(), kMMSFieldMessageId, SIZE_MAX);
  // Octet 0 is the field code, so the value starts at 1; only a value that begins as ASCII text is
  // used as an id.
  if (id && id->size() > 1 && (*id)[1] >= 0x20 && (*id)[1] < 0x80) {
    // Bounded by the field's size, so an id without a closing zero is not read past its end.
    std::string remote(reinterpret_cast<const char*>(id->data()) + 1, strnlen(reinterpret_cast<const char*>(id->data()) + 1, id->size() - 1));
    WriteDebugLogF(kTag, "Processing remote receipt id %s", CleanMMSHeaderText(remote).c_str());
    if (Tobrin.sqlMMSRemoteIDGet && Tobrin.sqlMMSLocalIDGet) {
      char local[kSqlTextSize] = "";
      // The lookup takes the remote id and returns the local one in the same buffer, so the buffer
      // is filled first; without a match the id itself goes into the route lookup below.
      std::snprintf(local, sizeof local, "%s", remote.c_str());
      if (Tobrin.sqlMMSRemoteIDGet(local) && local[0] && remote != local) {
        if (ReplaceMMSMessageId(pdu, local, kMaxPush)) {
          WriteDebugLogF(kTag, "Processing local receipt id %s", local);
        } else {
          WriteDebugLogF(kTag, "Local receipt id %s does not fit, the report keeps its own", local);
        }
      }
      char address[kSqlTextSize] = "", localRoute[kSqlTextSize] = "";
      Tobrin.sqlMMSLocalIDGet(local, address, localRoute);
      if (localRoute[0]) {
        WriteDebugLogF(kTag, "Routing receipt to %s", localRoute);
        std::string ini = GetVASPConfigDirectory() + "VASPOUT/" + localRoute + "/VASP.INI";
        // The route becomes a folder name, so it counts only when its VASP.INI exists and it has
        // no '/' and no leading '.'. Otherwise route stays empty and the connection's default is
        // tried.
        if (osf::FileExists(ini) && !strchr(localRoute, '/') && localRoute[0] != '.') {
          route = localRoute;
        } else {
          WriteDebugLogF(kTag, "Missing configuration file %s", ini.c_str());
        }
      }
    }
  }
  if (route.empty()) {
    route = GetConnectionSetting(r.ModemName, "MMSRouting", "");
    if (!route.empty()) WriteDebugLogF(kTag, "Routing receipt to default route %s", route.c_str());
  }
  route = ResolveMMSRouting(route, kTag);
  AddStatCounter(STAT_MMSIN_MODEM, 1);
  MMSBytes bytes(pdu.data(), pdu.size());
  CheckEmbedSenderAddress(bytes, route);
  if (!route.empty()) {
    // With no route, ParseInboundMMS below gets the same PDU as notification and as message,
    // because a report has nothing further to retrieve.
    RouteInboundMMSToVASP(route, recipient, bytes, bytes);
  } else if (!ParseInboundMMS(recipient, pdu.data(), pdu.size(), pdu.data(), pdu.size())) {
    WriteDebugLog(kMMSTag, "ParseInboundMMS failed");
  }
}

}  // namespace

// Swaps the text of the first Message-ID in place and leaves the PDU untouched when it returns
// false. The size counts the closing zeros: in a PDU of 20 octets, "ABC" (4 with its zero)
// replaced by "12345" gives 20 - 4 + 5 + 1 = 22.
bool ReplaceMMSMessageId(std::vector<uint8_t>& pdu, const std::string& id, size_t maxSize) {
  const uint8_t* p = pdu.data();
  const uint8_t* end = p + pdu.size();
  while (p < end) {
    const uint8_t* field = p;
    uint8_t code = *p;
    // A field is a code and a value, each stepped over with SkipWSPValue, so p stands on the next
    // field after both calls.
    p = SkipWSPValue(p, end);
    const uint8_t* value = p;
    p = SkipWSPValue(p, end);
    if (code == kMMSFieldMessageId && value < end && *value >= 0x20 && *value < 0x80) {
      // Kept as an offset because erase and insert can move the vector's storage and leave p,
      // value and end dangling.
      size_t from = static_cast<size_t>(value - pdu.data());
      size_t oldLength = static_cast<size_t>(p - value);
      size_t newSize = pdu.size() - oldLength + id.size() + 1;
      if (newSize > maxSize) return false;
      std::vector<uint8_t> text(id.begin(), id.end());
      text.push_back(0);
      pdu.erase(pdu.begin() + static_cast<long>(from), pdu.begin() + static_cast<long>(from + oldLength));
      pdu.insert(pdu.begin() + static_cast<long>(from), text.begin(), text.end());
      return true;
    }
    // Content-Type is the last header and the body follows it, so searching on would read body
    // octets as fields. The second test ends the loop when a step made no progress.
    if (code == kMMSFieldContentType || p <= field) break;
  }
  return false;
}

// On success pdu is not empty and reason is; on failure it is the other way round, and
// ProcessMMSPush tells them apart by pdu alone.
MMSPushPdu ParseWAPPushForMMS(const std::vector<uint8_t>& data) {
  MMSPushPdu out;
  if (data.size() < 2 || data[1] != 0x06) {
    out.reason = "WAP Push header is missing";
    return out;
  }
  // Octet 2 is the length of the headers that start at octet 3: a value of 5 puts the MMS PDU at
  // octet 8. When nothing would be left for the PDU, the push is refused.
  size_t headersEnd = data.size() > 2 ? 3 + static_cast<size_t>(data[2]) : data.size();
  if (data.size() < 3 || headersEnd >= data.size()) {
    out.reason = "WAP Push data missing";
    return out;
  }
  const uint8_t* p = data.data() + 3;
  const uint8_t* end = data.data() + headersEnd;
  std::string type;
  // The content type comes in three forms: a single octet with the high bit set is a code, one
  // above 31 begins a plain text name, and a lower one is a length in front of either form.
  if (*p >= 0x80) {
    type = WSPContentTypeToName(*p);
  } else if (*p > 31) {
    while (p < end && *p) type += static_cast<char>(*p++);
  } else {
    // In WSP the octet 31 says that the length follows as a uintvar, while a smaller one is the
    // length itself. When the uintvar cannot be read, p moves to the end and the type stays empty.
    if (*p++ == 31 && !DecodeWSPUintvar(p, end)) p = end;
    if (p < end && *p >= 0x80) {
      type = WSPContentTypeToName(*p);
    } else {
      while (p < end && *p >= 0x20) type += static_cast<char>(*p++);
    }
  }
  if (type.empty()) type = WSPContentTypeToName(0x7F);
  if (type != "application/vnd.wap.mms-message") {
    out.reason = "Content type not processed:  " + CleanMMSHeaderText(type);
    return out;
  }
  out.pdu.assign(data.begin() + static_cast<long>(headersEnd), data.end());
  return out;
}

// kUnusable is for content that will not improve on another attempt, kRetry for a queue file that
// could not be written. A duplicate notification returns kDone, because the first one already did
// the work.
MMSPushOutcome ProcessMMSPush(const SMSMessageRecord& r) {
  WriteDebugLog(kTag, "Processing WAP Push Message");
  MMSPushPdu push = ParseWAPPushForMMS(DecodeHex(r.Data));
  if (push.pdu.empty()) {
    WriteDebugLog(kTag, push.reason.c_str());
    return MMSPushOutcome::kUnusable;
  }
  WriteDebugLog(kTag, "Processing MMS message");
  // The number "12345" becomes "12345/TYPE=PLMN"; a record without a number gives an empty
  // recipient and not a bare suffix.
  std::string recipient = r.PhoneNumber[0] ? std::string(r.PhoneNumber) + "/TYPE=PLMN" : "";
  const std::vector<uint8_t>& pdu = push.pdu;
  std::optional<std::vector<uint8_t>> type = FindMMSHeaderField(pdu.data(), pdu.size(), kMMSFieldMessageType, 16);
  // The field holds its code first, so at least two octets are needed before octet 1 can be read
  // as the type.
  if (!type || type->size() < 2) {
    WriteDebugLog(kTag, "MMS Message-type header missing");
    return MMSPushOutcome::kUnusable;
  }
  uint8_t messageType = (*type)[1];
  if (messageType == kMMSDeliveryInd || messageType == kMMSReadOrigInd) {
    RouteReport(r, pdu, recipient);
    return MMSPushOutcome::kDone;
  }
  if (messageType != kMMSNotificationInd) {
    WriteDebugLogF(kTag, "MMS Message-type %u invalid, should be m-notification-ind", messageType);
    return MMSPushOutcome::kUnusable;
  }
  std::optional<std::vector<uint8_t>> location =
      FindMMSHeaderField(pdu.data(), pdu.size(), kMMSFieldContentLocation, SIZE_MAX);
  if (!location || location->size() < 2) {
    WriteDebugLog(kTag, "MMS Content-location header missing");
    return MMSPushOutcome::kUnusable;
  }
  if ((*location)[1] < 31 || (*location)[1] > 127) {
    WriteDebugLog(kTag, "MMS Content-location is invalid");
    return MMSPushOutcome::kUnusable;
  }
  std::string url;
  // Ends at the closing zero, at the end of the field or at kMaxLocation characters, whichever
  // comes first. The cleaned, possibly cut text is the key for the duplicate check, so the same
  // steps must run before both the lookup and the add.
  for (size_t i = 1; i < location->size() && (*location)[i] && url.size() < kMaxLocation; ++i)
    url += static_cast<char>((*location)[i]);
  url = CleanMMSHeaderText(url);
  WriteDebugLogF(kTag, "MMS Content-location: %s", url.c_str());
  if (MMSNotificationExist(r.ModemName, url.c_str())) {
    WriteDebugLogF(kTag, "MMS Notification is a duplicate, discarding... %s", url.c_str());
    return MMSPushOutcome::kDone;
  }
  std::string folder = GetMMSINQDirectory(r.ModemName);
  if (!WriteQueueFile(folder, FormatMMSINQFile(recipient, r.ModemName, pdu, url))) {
    WriteDebugLogF(kTag, "Cannot create a notification file in %s", folder.c_str());
    return MMSPushOutcome::kRetry;
  }
  // Recorded only once the file exists. Done earlier, a failed write would make the retried push
  // look like a duplicate and the message would be lost.
  MMSNotificationAdd(r.ModemName, url.c_str());
  // Without a modem name there is no connection to retrieve through, so the file is only queued.
  if (r.ModemName[0]) StartInboundMMSThread(r.ModemName);
  return MMSPushOutcome::kDone;
}

}  // namespace gw
