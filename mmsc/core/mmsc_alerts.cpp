// mmsc_alerts: see mmsc_alerts.h.
#include "mmsc/core/mmsc_alerts.h"

#include <string>

#include "core/connection_errors.h"
#include "mmsc/core/mmsc_counters.h"

namespace mmsc {

namespace {
// Keeps a route's error marker file and the service events in step. Both reports write the marker
// through WriteRouteErrorFile and then raise the event whatever that call returned. MarkerName
// gives a null route the bare prefix.
std::string MarkerName(const char* route) { return std::string(kRouteCounterPrefix) + (route ? route : ""); }
constexpr size_t kEventTextMax = 1023;
}  // namespace

bool WriteRouteErrorFile(const char* route, const char* text) {
  return core::WriteConnectionErrorFile(MarkerName(route).c_str(), text);
}

void ReportConnectionInitError(const char* route, const char* text) {
  // An empty text would remove the marker, so a failure reported without a text stores "Error".
  WriteRouteErrorFile(route, text && *text ? text : "Error");
  std::string event = std::string("Error initializing MMSC Route '") + (route ? route : "") + "'.  " + (text ? text : "");
  if (event.size() > kEventTextMax) event.resize(kEventTextMax);
  core::ReportServiceEvent(kEventError, event.c_str());
}

void ReportConnectionErrorResolved(const char* route) {
  WriteRouteErrorFile(route, "");
  std::string event = std::string("MMSC Route '") + (route ? route : "") +
                      "' successfully initiaized.  Error condition resolved.";
  core::ReportServiceEvent(kEventInformation, event.c_str());
}

}  // namespace mmsc
