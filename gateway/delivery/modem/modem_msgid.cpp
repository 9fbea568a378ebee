// modem_msgid: message-id keys of modem references (see modem_msgid.h).
#include "gateway/delivery/modem/modem_msgid.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/util/strutil.h"
#include "gateway/delivery/libbind.h"

namespace gw {

using namespace core;

// Builds and looks up the keys that tie a status report to a sent message. ModemMessageIdAdd
// stores a key made from the reference in the modem's reply, and ModemMessageIdGet rebuilds it
// from the report, so both must format it alike. Reference 42 and recipient "+4912345678" give
// "2A-12345678".
std::string ModemMessageIdKey(const std::string& prefix, const char* recipient) {
  size_t n = strlen(recipient);
  return prefix + "-" + (n > 8 ? recipient + n - 8 : recipient);
}

unsigned ParseCMGSReference(const char* reply) {
  const char* at = FindStringNoCase(reply, "+CMGS:");
  if (!at) return 0;
  at += 6;
  while (*at == ' ') ++at;
  unsigned value = 0;
  bool any = false;
  for (; isdigit(static_cast<unsigned char>(*at)); ++at) {
    any = true;
    value = value * 10 + static_cast<unsigned>(*at - '0');
    // Checked after each digit, so value never passes 2559 and a long run of digits cannot
    // overflow.
    if (value > 255) return 0;
  }
  return any ? value : 0;
}

int ModemMessageIdAdd(const char* modem, const char* reply, const char* queueFileName, const char* account,
                      const char* sender, const char* recipient) {
  unsigned reference = ParseCMGSReference(reply);
  if (reference == 0) return 0;
  char prefix[12];
  snprintf(prefix, sizeof prefix, "%02X", reference);
  std::string local = queueFileName;
  // "job7.part.txt" becomes "job7". The 249-character limit leaves room in the 256-byte buffers of
  // ModemMessageIdGet.
  local = local.substr(0, local.find('.')).substr(0, 249);
  return SMSCMessageIdAdd(modem, ModemMessageIdKey(prefix, recipient).c_str(), local.c_str(), account, sender,
                          recipient);
}

bool ModemMessageIdGet(const char* modem, const char* reportId, unsigned reference, const char* recipient,
                       std::string& localMessageId, std::string& account) {
  char local[256] = {};
  char owner[256] = {};
  auto find = [&](const std::string& key) {
    if (!SMSCMessageIdFindAccount(modem, key.c_str(), local, owner)) return false;
    localMessageId = local;
    account = owner;
    return true;
  };
  if (reportId && *reportId && find(ModemMessageIdKey(reportId, recipient))) return true;
  if (reference != 0) {
    char prefix[12];
    // Only the low byte counts: 298 (0x12A) also gives "2A". The output strings stay untouched
    // when neither key is found.
    snprintf(prefix, sizeof prefix, "%02X", reference & 0xFF);
    if (find(ModemMessageIdKey(prefix, recipient))) return true;
  }
  return false;
}

}  // namespace gw
