// connection_section: connection section names and their settings (see
// connection_section.h).
#include "core/connection_section.h"

#include <cstdio>

#include "core/key_table.h"
#include "core/util/strutil.h"
#include "platform/quillet/quillet.h"

namespace core {

// Maps connection names to their INI sections and reads settings, the configured connections and
// route names through that mapping. GetSMSCSectionName builds the section name for the readers
// here, so they take the plain connection name; one already carrying "Modem - " would get the
// prefix twice. IsConnectionOrRouteName walks the configured list and asks each entry for its
// route name.
std::string GetSMSCSectionName(const char* connectionName) {
  static const char* const kOwnPrefixes[] = {"SMPP - ", "HTTP - ", "UCP - ", "CIMD - ", "IPModem - "};
  std::string name = connectionName ? connectionName : "";
  bool own = false;
  for (const char* prefix : kOwnPrefixes) own = own || StartsWithNoCase(name.c_str(), prefix);
  std::string out = own ? "" : "Modem - ";
  for (char c : name) {
    if (c == '[') {
      out += "\\x5B";
    } else if (c == ']') {
      out += "\\x5D";
    } else {
      out += c;
    }
  }
  return out;
}

std::string UnescapeSMSCSectionName(const char* sectionName) {
  std::string out;
  for (const char* p = sectionName ? sectionName : ""; *p;) {
    // The tests stop at the first mismatch, so a backslash near the end does not read past the
    // terminating zero.
    if (p[0] == '\\' && p[1] == 'x' && p[2] == '5' && (p[3] == 'B' || p[3] == 'D')) {
      out += p[3] == 'B' ? '[' : ']';
      p += 4;
    } else {
      out += *p++;
    }
  }
  return out;
}

std::string GetConnectionSetting(const char* connectionName, const char* key, const char* def) {
  char value[512];
  value[0] = '\0';
  if (connectionName && *connectionName)
    SMSIniGetProfileString(GetSMSCSectionName(connectionName).c_str(), key, "", value, sizeof value);
  // An empty value in the connection's section counts as not set, so it cannot blank out a
  // [KORVEL] value.
  if (!value[0]) SMSIniGetProfileString("KORVEL", key, "", value, sizeof value);
  return value[0] ? value : (def ? def : "");
}

std::string GetConnectionKey(const char* connectionName, const char* key, size_t size) {
  return ReadSMSIniText(GetSMSCSectionName(connectionName).c_str(), key, "", size);
}

std::string GetConfiguredConnection(unsigned index, size_t maxLength) {
  char key[32];
  std::snprintf(key, sizeof key, "Modem%u", index);
  return ReadSMSIniText("KORVEL", key, "", maxLength);
}

std::vector<std::string> GetConfiguredConnections(size_t maxLength) {
  std::vector<std::string> out;
  for (unsigned i = 1;; ++i) {
    std::string name = GetConfiguredConnection(i, maxLength);
    // A gap ends the list: with Modem1 and Modem3 set but not Modem2, only Modem1 is returned.
    if (name.empty()) break;
    out.push_back(std::move(name));
  }
  return out;
}

bool IsConnectionOrRouteName(const char* route) {
  if (!route || !*route) return false;
  for (const std::string& name : GetConfiguredConnections()) {
    // The route is not empty here, so a connection without a RouteName cannot match through its
    // empty setting.
    if (EqualNoCase(name, route) || EqualNoCase(GetRouteNameSetting(name.c_str()), route)) return true;
  }
  return false;
}

std::string GetRouteNameSetting(const char* connection) {
  if (!connection || !*connection) return "";
  std::string text = GetConnectionKey(connection, "RouteName", 150);
  TrimTrailingWhitespace(text);
  return text;
}

std::string GetConnectionRouteName(const char* connection) {
  std::string name = GetRouteNameSetting(connection);
  if (name.empty() && connection) name = std::string(connection).substr(0, 149);
  return name;
}

}  // namespace core
