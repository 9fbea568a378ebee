// accounting_callouts: the MMS service centre's call-outs to the operator's
// accounting application: pre-authorisation before a message is accepted,
// notifications after events, and the SMS call-outs for the text messages
// it submits to the gateway.
//
// Contract:
//  - Text arguments may be null or empty for "none".
//  - MMS call-outs: HTTP GETs of [MMSC] MMSAccountingURL + ("&" when it
//    holds a "?", else "?") + the fields in their fixed order (see the
//    builders below), values URL-encoded (CR, LF, '&', '#', '+' and
//    non-ASCII never reach the URL as they are), the URL cut at 32767
//    characters. Type and the extra query are inserted as given, control
//    characters dropped and blanks as "%20". Empty MMSAccountingURL: no call-outs, everything
//    allowed (a "/TYPE=DENY" recipient is still refused).
//  - Every call-out goes through RunCallOut (callout_pools.h): 20 s, the MMS
//    accounting pool when [MMSC] AccountingKeepAlive is on, the SMS
//    accounting pool with [KORVEL] AccountingKeepAlive.
//  - Pre-authorisation fails closed: no answer in time, no connection, a
//    status other than 2xx or too many redirects refuse with "Message
//    rejected". A reply holding "PreAuth=Deny" (any case, anywhere, also
//    across reads) refuses with the text after "RejectMessage=" (blanks
//    skipped, up to a control character, at most 100 characters), else
//    "Message rejected". Any other 2xx reply allows.
//  - Extra headers: with [MMSC] AccountingExtraHeaders and the text of the
//    originating HTTP request, each listed header found in its header
//    block (never in the body) adds
//    "&<name>=<value>" (both encoded). Authorization, Proxy-Authorization
//    and Cookie are never copied (a debug line names the refused header).
//  - Notifications never fail their callers; their replies are ignored.
//  - SMS call-outs ([KORVEL] SMSAccountingURL, URL cut at 1023
//    characters): a failed pre-authorisation or "PreAuth=Deny" refuses with
//    "Quota exceeded for account". Empty URL: allowed, nothing sent.
//  - Any thread may call; nothing is kept between calls.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mmsc/accounting/verdict.h"

namespace mmsc {

// Pre-authorises a message to recipients (MMSRecipientList entries: a
// leading "TO:", "CC:" or "BCC:" is dropped, each cut at 499 characters;
// an empty entry ends the list).
// The first "/TYPE=DENY" recipient refuses at once with "Unsupported
// recipient - <address>" and no call-out.
Verdict PreAuthorizeMMSRecipients(const char* type, const char* account, const std::vector<std::string>& recipients,
                                  unsigned messageCount, uint64_t size, const char* vaspSender,
                                  const char* requestText);
// The same over a comma-separated list of MMSRecipientAddress texts; a
// "/TYPE=DENY" in it refuses with "Unsupported recipient" (with " - " and
// the address when the list holds one).
Verdict MMSAccountingPreAuth(const char* type, const char* account, const char* recipients, unsigned messageCount,
                             uint64_t size, const char* vaspSender, const char* requestText);
void MMSAccountingCallback(const char* type, const char* account, const char* recipient, const char* messageId,
                           uint64_t size, const char* route, const char* vaspSender, const char* requestText,
                           const char* extraQuery);
// "MMSOut" / "MMSOutFailed" with [MMSC] MMSAccountingEnableMMSOut: the
// message id (cut at 249) loses "@<domain>" when the domain is the MMSC's
// HostName (any case).
void MMSAccountingCallbackMMSOut(const char* account, const char* recipient, const char* messageId, uint64_t size,
                                 const char* route, const char* extraQuery);
void MMSAccountingCallbackMMSOutFailed(const char* account, const char* recipient, const char* messageId,
                                       uint64_t size, const char* route, const char* extraQuery);

Verdict SMSAccountingPreAuth(const char* type, const char* user, const char* recipients, unsigned messageCount);
void SMSAccountingCallback(const char* type, const char* sender, const char* recipient, const char* messageId);

// ---- The pieces, for the tests and fuzz targets.

// What a call-out sends, before the URL and extra headers.
struct MMSAccountingFields {
  std::string type;
  std::string account;
  std::string recipients;  // pre-authorisation: the comma list; notification: one recipient
  unsigned messageCount = 0;
  uint64_t size = 0;
  std::string vaspSender;
  std::string messageId;   // notification
  std::string route;       // notification
  std::string extraQuery;  // notification
};
inline constexpr size_t kMMSAccountingURLMax = 32767;
inline constexpr size_t kSMSAccountingURLMax = 1023;

// The request URLs; extraQueryOfHeaders is AccountingExtraHeaderQuery's text.
std::string BuildMMSPreAuthURL(std::string_view baseUrl, const MMSAccountingFields& f,
                               std::string_view extraQueryOfHeaders);
std::string BuildMMSNotificationURL(std::string_view baseUrl, const MMSAccountingFields& f,
                                    std::string_view extraQueryOfHeaders);
// "&name=value" for each listed header found in the request's header block
// (name at the start or after a control character, any case; the value
// from its first non-blank to the first control character, at most 499;
// the first occurrence counts).
std::string AccountingExtraHeaderQuery(std::string_view names, std::string_view requestText);
// The verdict of a pre-authorisation reply (the whole response text).
Verdict ReadPreAuthReply(std::string_view response);

}  // namespace mmsc
