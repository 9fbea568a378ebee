// send_push: the send API's push kinds: a WAP push PDU (hexadecimal text)
// delivered to every recipient as one UDP datagram, a push proxy gateway
// queue file or binary SMS to a WAP port; the Service Indication / Loading,
// advanced (any content) and bookmark pushes that build such a PDU.
//
// Contract:
//  - SubmitBinaryPush runs the admission checks (authenticated, not local),
//    then per recipient: a dotted IPv4 address, or a number found in
//    [IPNotify] (local-aware kinds: only without a local user), gets one
//    datagram from port 9200 to port 2948 (SendIPNotifyPush) and a web log
//    line, nothing else; with the PPG branch on and a [WAPPPG] URL, a
//    "[WAPPUSH]" file in <program data>OUTPPGQ/; else one form A file per
//    part (pid 00, dcs BinaryDCS, Binary=1) through WriteQueuedMessageFile.
//    It ends with the submit reply (or the admission's 403 page, or the
//    Invalid Parameter page for a one-part push over 4095 characters, which
//    a record cannot hold).
//  - The Submit* kinds read their own parameters from the request and end
//    with a reply. A NUL (%00) in a value that becomes WBXML text is
//    refused with the Invalid Parameter page.
//  - Any web connection thread may call; each datagram uses its own socket.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "gateway/web/send_api.h"

namespace gw {

using namespace core;

struct BinaryPushKind {
  const char* portElement = "05040B8423F0";  // hexadecimal, without the UDH length
  unsigned reference = 0;                    // 8-bit concatenation reference
  const char* typeText = "WAPPush";
  bool ppg = false;             // the PPG queue branch
  std::string ppgContentType;   // ContentType= of the PPG file
  std::string ppgApplicationId; // XWapApplicationId= (left out when empty)
  bool localAware = true;
  size_t datagramLimit = 8000;
  // false: no reply is sent; a refusal's reason is left in p.refusal
  // (p.refusalPage cleared by the caller).
  bool submitReply = true;
};

struct BinaryPushOutcome {
  bool admitted = false;
  unsigned delivered = 0;  // queue files, datagrams and PPG files
};
BinaryPushOutcome SubmitBinaryPush(WebRequestContext& ctx, SendParameters& p, const std::string& push,
                                   const BinaryPushKind& kind);

// One UDP datagram of the push's bytes (hexadecimal pairs; a lone last
// digit is a byte of its own value; stops at a non-hex character; at most
// limit bytes) from local port 9200 (when free) to port 2948 of address.
// false when the socket could not be opened or the send failed.
bool SendIPNotifyPush(const char* address, const std::string& push, size_t limit);

void SubmitAdvancedWAPPush(WebRequestContext& ctx, SendParameters& p);
void SubmitWAPURLPush(WebRequestContext& ctx, SendParameters& p);
void SubmitWAPBookmark(WebRequestContext& ctx, SendParameters& p);

}  // namespace gw

namespace gw {

// MMS notifications (MMSURL / MMSNotificationHeaders): fetches the MMS at
// MMSURL (http or https only, 120 s, under SendAPIFetchPolicy unless it
// is the gateway's own stored MMS, p.ownMMSURL; skipped with
// MMSURLValidate=No),
// checks it is an m-retrieve-conf with a version, builds the
// m-notification-ind (its fields copied from the fetched header, never read
// past its end) and hands it, wrapped for the MMS user agent, to
// SubmitBinaryPush. Error pages: "Invalid URL", "Invalid Content Type",
// "Invalid MMS Content". With MMSNotificationHeaders the PDU is composed by
// jaspel from that text (cleaned as MMSHeaders are: no control characters,
// no "X-OrvoMMS-" line) followed by the lines of the fields built here that
// the text does not hold; when jaspel makes nothing the built PDU is sent.
void SubmitMMSNotification(WebRequestContext& ctx, SendParameters& p);

struct MMSNotificationFields {
  std::string url;      // normalised; empty: no Content-Location
  std::string from;     // MMSFROM
  std::string subject;  // MMSSUBJECT
  std::string headers;  // MMSNotificationHeaders, cleaned; empty: none
};

struct MMSNotificationBuild {
  std::vector<uint8_t> pdu;  // empty on error
  std::string headerText;    // f.headers and the added lines, whole lines within 4096 octets
                             // (empty without f.headers, or when its first line is longer)
  std::string error;         // the page's detail
};

// The m-notification-ind of fetched (its whole body; empty: no fetch).
// Errors when the fetched MMS is not an m-retrieve-conf or has no version.
// Class, size and expiry are written only when f.headers is empty or
// mentions "m-notification-ind".
MMSNotificationBuild BuildMMSNotificationPDU(const MMSNotificationFields& f, const std::string& fetched);

}  // namespace gw
