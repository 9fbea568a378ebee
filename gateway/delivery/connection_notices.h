// connection_notices: what a connection tells the operator about itself,
// and how an HTTP SMSC's answer is classified.
//
// Contract:
//  - ReportConnectionInitError / ReportConnectionErrorResolved report, as
//    an error / information service event (ReportServiceEvent: the event
//    store unless DisableEventLog is true, then the alert mail):
//      "Error initializing SMSC Interface '<route>'[ (<connection>)].  Interface is not available."
//      "SMSC Interface '<route>'[ (<connection>)] successfully initiaized.  Error condition resolved."
//    where <route> is GetConnectionRouteNameOrName and the bracketed part is
//    there only when the route name differs from the connection name.
//    The caller decides when a notice is due (once per change of state).
//  - WriteConnectionSystemLog writes the connection event as a "System"
//    line of the SMSOUT log (connection in the recipient field, the text as
//    result, the RouteName as route name).
//  - MatchParseFailure: 1 when the body of the response (after its first
//    empty line; none counts as empty) contains, ignoring case, the value
//    of ParseFailure, ParseFailure1, ... ParseFailure199 of the section,
//    read up to the first empty one.
//  - MatchParseSuccess: 1 when ParseSuccess is empty or the body contains
//    one of ParseSuccess, ParseSuccess1, ... (up to the first empty one,
//    at most 200 keys); else 0.
#pragma once
#include <string>

namespace gw {

std::string ConnectionInitErrorText(const char* connection);
std::string ConnectionErrorResolvedText(const char* connection);
void ReportConnectionInitError(const char* connection);
void ReportConnectionErrorResolved(const char* connection);

void WriteConnectionSystemLog(const char* connection, const char* text, const char* routeName);

int MatchParseFailure(const char* section, const char* response);
int MatchParseSuccess(const char* section, const char* response);

}  // namespace gw
