// page_helpers: see page_helpers.h.
#include "mmsc/core/page_helpers.h"

#include <algorithm>
#include <cstring>

#include "core/address_util.h"
#include "core/debug_log.h"
#include "core/ip_patterns.h"
#include "core/request_params.h"
#include "mmsc/core/mmsc_settings.h"
#include "platform/quillet/quillet.h"

namespace mmsc {
namespace {

// Fetches [MMSC] settings, tests peer addresses against allow lists, normalises dotted addresses
// and narrows the shared request readers to this centre's limits. The settings getters share one
// helper that copies the INI value out of a stack buffer, and the three list checks pass a list
// from the current settings snapshot to one matcher. Nothing is kept between calls, so they need
// no order.
std::string MMSCValue(const char* key, const char* def, size_t maxLength) {
  char buf[152] = {0};
  // The size passed leaves room for the NUL: 150 characters ask for 151 bytes, and a larger
  // maxLength is held to the buffer's 152.
  MMSCIniGetProfileString("MMSC", key, def, buf, static_cast<int>(maxLength + 1 < sizeof buf ? maxLength + 1 : sizeof buf));
  return buf;
}

constexpr size_t kValueLength = 150;

}  // namespace

std::string GetSystemTitle() { return MMSCValue("SystemTitle", "", 50); }
std::string GetCancelRedirectURL() { return MMSCValue("CancelRedirectURL", "", kValueLength); }
std::string GetMMSCDomainName() { return MMSCValue("DomainName", "", kValueLength); }
std::string GetMMSCHostName() { return MMSCValue("HostName", kDefaultMMSCHostName, kValueLength); }
std::string GetMMSWAPGatewayIP() { return MMSCValue("MMSWAPGatewayIP", "", kValueLength); }
std::string GetTestMMSURL() { return MMSCValue("TestMMSURL", "", kValueLength); }

std::string GetSMTPHostName() {
  std::string name = MMSCValue("SMTPHostName", "", kValueLength);
  // Does not go through GetMMSCHostName, because the last default here is "unknown" and not
  // kDefaultMMSCHostName.
  return name.empty() ? MMSCValue("HostName", "unknown", kValueLength) : name;
}

bool AddressAllowedByList(const char* list, const char* address) {
  if (!list || !*list) return true;
  for (const char* entry = list; *entry; entry += std::strlen(entry) + 1) {
    if (core::MatchIPAddressPattern(entry, address)) return true;
  }
  return false;
}

bool CheckAdminIPAddressList(const char* address) {
  // The temporary snapshot lives until the full expression ends, so the list stays valid during
  // the scan; keeping only the list pointer would lose that hold.
  return AddressAllowedByList(CurrentMMSCSettings()->AdminIPAddressList, address);
}
bool CheckSMTPIPAddressList(const char* address) {
  return AddressAllowedByList(CurrentMMSCSettings()->SMTPIPAddressList, address);
}
bool CheckMMSCIPRestrict(const char* address) {
  return AddressAllowedByList(CurrentMMSCSettings()->MMSCIPRestrict, address);
}

std::optional<std::string> CanonicalizeIPAddress(const std::string& text) {
  std::string host;
  unsigned port = 0;
  core::ParseHostAndPort(text.c_str(), host, port, true);
  size_t i = 0;
  while (i < host.size() && (host[i] == ' ' || host[i] == '\t')) ++i;
  size_t end = host.size();
  while (end > i && static_cast<unsigned char>(host[end - 1]) <= 0x20) --end;
  int octets[4] = {0, 0, 0, 0};
  int index = 0;
  bool any = false;
  for (; i < end; ++i) {
    char c = host[i];
    if (c == '.') {
      // The index is tested before it is used, so a fourth dot returns before octets[4] could be
      // touched.
      if (++index > 3) return std::nullopt;
    } else if (c == '*') {
      // 256 marks a wildcard, and the output loop turns it back into '*'.
      octets[index] = 256;
    } else if (c >= '0' && c <= '9') {
      octets[index] = octets[index] * 10 + (c - '0');
      // Tested after each digit, so a long run of digits is refused early and cannot overflow the
      // int.
      if (octets[index] > 256) return std::nullopt;
    } else {
      return std::nullopt;
    }
    any = true;
  }
  if (!any || octets[0] == 0) return std::nullopt;
  std::string out;
  for (int k = 0; k < 4; ++k) {
    if (k) out += '.';
    out += octets[k] >= 256 ? std::string("*") : std::to_string(octets[k]);
  }
  if (port) out += ":" + std::to_string(port);
  return out;
}

namespace {

constexpr size_t kMaxParameterValue = 1000;
constexpr size_t kMaxBasicEncoded = 500;
constexpr size_t kMaxBasicPart = 251;  // 250 characters and the NUL

// Sizes count the NUL, hence the extra one: a 4096-byte buffer is treated as 1001 bytes, a 64-byte
// one stays 64.
size_t ValueRoom(size_t size) { return std::min(size, kMaxParameterValue + 1); }

void LogPostValue(const char* tag, const char* name, const char* value) {
  // A substring match that heeds letter case, so a new secret field needs "Password" in its name
  // to stay out of the log.
  if (std::strstr(name, "Password")) {
    core::WriteDebugLogF(tag, "%s=", name);
  } else {
    core::WriteDebugLogF(tag, "%s=%s", name, value);
  }
}

}  // namespace

int GetRequestParameter(char* request, const char* name, char* value, size_t size) {
  return core::GetRequestParameterPlusKept(request, name, value, ValueRoom(size));
}

int ParsePostValue(char* request, const char* name, char* value, size_t size) {
  int found = core::ParsePostValue(request, name, value, ValueRoom(size));
  // With size 0 there is no room for even a NUL, so value is not read as text.
  if (size) LogPostValue("ParsePostValue", name, value);
  return found;
}

int ParsePostValueMulti(char* request, const char* name, int n, char* value, size_t size) {
  int found = core::ParsePostValueMulti(request, name, n, value, ValueRoom(size));
  if (size) LogPostValue("ParsePostValueMulti", name, value);
  return found;
}

void GetBasicAuthCredentials(const char* request, char* user, size_t userSize, char* password, size_t passwordSize) {
  core::GetBasicAuthCredentials(request, user, std::min(userSize, kMaxBasicPart), password,
                                std::min(passwordSize, kMaxBasicPart), kMaxBasicEncoded);
}

}  // namespace mmsc
