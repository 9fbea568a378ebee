// mmsc_content_filter: the media types the operator blocks (MMSBLOCK.TXT in
// the program data folder) and the ones an e-mail part may carry into an
// MMS.
//
// Contract:
//  - The block list is an immutable snapshot: entries are the runs of
//    bytes above 0x20 of the file (each cut to 1023 characters, compared
//    ignoring case); at most the first 1 MiB of the file is read. The file
//    is looked at no more than once every 15 seconds (wall clock, through
//    the clock seam) and read again only when its last-write time changed;
//    a vanished file keeps the list in force. No file: nothing blocked.
//  - IsBlockedContentType compares the media type (the text before ';',
//    without blanks), so parameters never slip a blocked type past.
//  - CheckMMSBlockedContent: true when the message's own media type, or
//    the type of any body part, nested multiparts included to depth 10,
//    is blocked. With a list holding entries, a body that cannot be walked
//    to its end (malformed entry, more than 1001 parts, deeper nesting)
//    counts as blocked. Debug lines "body part #%u Content-Type = %s"
//    under the tag "CheckMMSBlockedContent".
//  - IsMMSContentTypeAllowed: false for an empty or blocked type; true for
//    image/jpeg, image/gif, image/vnd.wap.wbmp, text/plain and
//    application/smil; true for a key with a value in [MMS Content Types]
//    of MMSCTYPE.INI; else [MMSC] SMTPAllowAllContentTypes of MMSC.INI.
//  - Any thread may call; a reload publishes a new snapshot under a lock
//    and readers keep the one they took.
#pragma once
#include <cstddef>
#include <cstdint>

namespace mmsc {

bool IsBlockedContentType(const char* contentType);
bool CheckMMSBlockedContent(const uint8_t* pdu, size_t length);
bool IsMMSContentTypeAllowed(const char* contentType);

// Tests: forget the loaded list, so the next look reads the file afresh.
void ResetMMSBlockListForTests();

}  // namespace mmsc
