// admin_logs: /ADMIN/LOGFILES (the list of the logs of both programs, or one
// log as plain text) and /ADMIN/EVENTLOG (the product's event store, newest
// first).
//
// Contract:
//  - LogFile is cut at its first '\' and '/'; what remains must end in
//    ".LOG" (ignoring case) and not begin with '.'. It is served from the
//    private data folder, else the log folder, only when the file, resolved
//    with links followed, lies inside that folder and is a regular file:
//    text/plain with Content-Length (the size when opened; "(Empty)" with
//    7 for an empty file). Anything else gets the list page.
//  - The list (LOGFILES.HTM, list line @@LogFileList@@): *DEBUG.LOG of the
//    debug-log folder, SMS*.LOG of the log folder but SMSDEBUG.LOG, MMS*.LOG
//    of the MMSC log folder but MMSCDEBUG.LOG and GASTROVDEBUG.LOG.
//  - EVENTLOG.HTM: the line holding @@EVENTLOG@@ once per event of the
//    source DudeZOV (the newest 50000), "yyyy-mm-dd hh:mm:ss - Error: "
//    (Warning:, Info:) and its text. Clear empties the product's event store
//    (EVENTLOG.TXT, nothing else) and only on a POST carrying the form
//    token; Clear on a GET changes nothing.
#pragma once

namespace gw {

struct AdminRequest;
void ProcessAdminRequestLogFiles(AdminRequest& req);
void ProcessAdminRequestEventLog(AdminRequest& req);

}  // namespace gw
