// connection_notices: connection notices, "System" log lines and HTTP SMSC
// response patterns (see connection_notices.h).
#include "gateway/delivery/connection_notices.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "core/alert_mail.h"
#include "core/connection_section.h"
#include "core/http_message.h"
#include "core/message_logs.h"
#include "core/util/values.h"
#include "core/version.h"
#include "gateway/delivery/route_decisions.h"
#include "gateway/settings/settings.h"
#include "platform/base/eventlog.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

// Words the notices about a connection's state and tests HTTP answers against patterns from the
// settings. InterfaceLabel supplies the name for both notice texts, and the report functions pass
// those texts on as service events. The two Match functions share a path: they cut the body out of
// the response, then read numbered keys one by one until a value is found in the body, a key is
// empty or the limit is reached. Nothing is cached here, so each call reads the keys again.
std::string InterfaceLabel(const char* connection) {
  const char* c = connection ? connection : "";
  std::string route = GetConnectionRouteName(c);
  std::string label = "'" + route + "'";
  if (strcasecmp(route.c_str(), c) != 0) label += std::string(" (") + c + ")";
  return label;
}

std::string ReadSectionKey(const char* section, const char* key) { return ReadSMSIniText(section ? section : "", key); }

// Body of an HTTP response: after the first empty line, empty when none.
std::string ResponseBody(const char* response) {
  // The search runs on a copy, and the result points into it; the returned string is built before
  // the copy goes away.
  std::string copy = response ? response : "";
  const char* body = FindBodyStart(copy.data());
  return body ? body : "";
}

// An empty value would be found in any body, so both callers stop at an empty key before they get
// here.
bool BodyContains(const std::string& body, const std::string& value) {
  return strcasestr(body.c_str(), value.c_str()) != nullptr;
}

// The first key has no number: i = 0 gives "ParseFailure", i = 1 gives "ParseFailure1".
std::string PatternKey(const char* base, int i) {
  if (i == 0) return base;
  return base + std::to_string(i);
}

}  // namespace

std::string ConnectionInitErrorText(const char* connection) {
  return "Error initializing SMSC Interface " + InterfaceLabel(connection) + ".  Interface is not available.";
}

std::string ConnectionErrorResolvedText(const char* connection) {
  return "SMSC Interface " + InterfaceLabel(connection) + " successfully initiaized.  Error condition resolved.";
}

void ReportConnectionInitError(const char* connection) {
  ReportServiceEvent(kEventError, ConnectionInitErrorText(connection).c_str());
}

void ReportConnectionErrorResolved(const char* connection) {
  ReportServiceEvent(kEventInformation, ConnectionErrorResolvedText(connection).c_str());
}

void WriteConnectionSystemLog(const char* connection, const char* text, const char* routeName) {
  WriteSMSOutLog("System", "", connection, text, 0, 0, 0, "", "", "", "", "", routeName);
}

int MatchParseFailure(const char* section, const char* response) {
  std::string body = ResponseBody(response);
  for (int i = 0; i < 200; ++i) {
    std::string value = ReadSectionKey(section, PatternKey("ParseFailure", i).c_str());
    // A gap ends the list: with ParseFailure1 empty, ParseFailure2 is not read.
    if (value.empty()) break;
    if (BodyContains(body, value)) return 1;
  }
  return 0;
}

int MatchParseSuccess(const char* section, const char* response) {
  std::string body = ResponseBody(response);
  for (int i = 0; i < 200; ++i) {
    std::string value = ReadSectionKey(section, PatternKey("ParseSuccess", i).c_str());
    // An empty first key means no pattern is set, and any response passes. An empty later key
    // means that the patterns before it were tried and none was found.
    if (value.empty()) return i == 0 ? 1 : 0;
    if (BodyContains(body, value)) return 1;
  }
  return 0;
}

}  // namespace gw
