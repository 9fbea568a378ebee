// retrieval: the catch-all route of the MMS service centre's web server: a
// phone fetching its stored message by the URL of its notification (long,
// compact or a short link), the message's web views with their reply
// form, the files of its part folder, and the few static files.
//
// Contract:
//  - ServeRetrieval(req) answers one request on its connection's thread.
//    Served are only: stored messages (<store>yyyymmdd/hh/XXXXXXXX.MMS,
//    with the recipient check), a message's views (the same name with
//    another extension, never .INI or .HDR) and the files of its part
//    folder, the store's index.htm (also for an empty target or one that
//    begins "URL.DB"), and any file of the program folder's MMSCDATA/.
//    Every other name, and a name that resolves (links followed) outside
//    its folder, is answered "404 Not Found" as a missing file. Names are
//    looked up without regard to case.
//  - Recipient check, while [MMSC] MSISDNMatchRequiredForReceive is on: a
//    message or view whose record exists is refused unless the "id=" of
//    the query is a recipient key of the record with a non-empty value; a
//    request from [MMSC] IPAddress (default 127.0.0.1) without an id is
//    not checked. With MSISDNHeaderRequiredForReceive the trusted MSISDN
//    header must end in the id's last six characters as well. A refusal
//    logs "MSISDN does not match message recipient", waits
//    RetrievalRefusalDelayMs (5 s) and answers 404.
//  - "?id=<id>&replytext=<text>" queues a text reply (SendReplyTextToSender)
//    and answers a WML page whose name and id are XML-escaped.
//  - Answers: 304 for an If-Modified-Since equal to the file's time to the
//    second; 206 / 416 for "Range: bytes=..." (first range only); else 200
//    with the whole file: a .WML fetched with an id gets "@@msisdn@@"
//    replaced by the id, XML-escaped; a message fetched with an id goes
//    out in that recipient's MMS version (version_strip.h). Files are
//    streamed in blocks.
//  - After a GET (never a HEAD) the fetch is recorded (RecordMMSRetrieval)
//    and logged "MMSRETRIEVE" in the MMSC log; a missing file logs
//    "MMSRETRIEVE ... FAILED".
//  - SetRetrievalRefusalDelayForTests(ms) shortens the refusal's wait.
#pragma once
#include "mmsc/core/web_routes.h"

namespace mmsc {

void ServeRetrieval(WebRequest& req);
void SetRetrievalRefusalDelayForTests(unsigned ms);

}  // namespace mmsc
