// status_pages: /ADMIN/STATUS (the STATUS template) and /ADMIN/XMLSTATUS
// (an XML document built in code, root element DudeZOVStatus).
//
// Contract:
//  - Both read only what other parts wrote: connection and route error
//    files, day counters, queue folders, both programs' shared status
//    areas, the service-provider files and the SMPP client flag files
//    (<PrivateData>SMPPData/ActiveUsers/<address>-<port>-<R|S|T>-<account>
//    .FLG, each locked by its live SMPP session). A flag file whose lock is
//    free belongs to an ended session: it is removed and not listed.
//  - The connections are [KORVEL] Modem1 to Modem201 (empty keys skipped),
//    then on from Modem202 while the key just read had a value.
//  - The HTML page fills only what its template names (Dravon is asked
//    only when the MMSC state is shown). Counts of 0 are empty, the queue
//    sizes "Empty"; every value is HTML-escaped, the colour words are
//    "green" or "red". A missing template answers "404 File Not Found".
//  - The XML document has every count in decimal (0 included) and every
//    text escaped (& < > " '), with characters XML cannot hold (control
//    characters, bytes that are not UTF-8) written as '?'.
//  - A page that cannot be built for lack of memory answers 500.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace gw {

struct AdminRequest;

void ProcessAdminRequestStatus(AdminRequest& req);
void ProcessAdminRequestXMLStatus(AdminRequest& req);

// The pieces the pages share, for tests.
std::vector<std::string> StatusConnectionNames();
std::string XmlEscapeText(std::string_view text);

struct SMPPClientFlag {
  std::string account;
  std::string type;
  std::string address;
};
// The live flag files (stale ones removed), in name order.
std::vector<SMPPClientFlag> ListSMPPClientFlags();
// One line per account: "<account> - 1 connection" / "... - N connections".
std::vector<std::string> MergeSMPPClients(const std::vector<SMPPClientFlag>& flags);

}  // namespace gw
