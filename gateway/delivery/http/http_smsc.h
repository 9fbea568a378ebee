// http_smsc: the HTTP SMSC ("HTTP - host:port") and SDKLink ("SDKLink - ...",
// and the local-routing "SDKLINK - VirtualSMSC") connection kinds: one GET
// per message, built from the connection's URL templates.
//
// Contract:
//  - HttpConnect is the connection test: a plain TCP connect to the proxy
//    (HTTPProxy) or, for an HTTP SMSC without proxy, to the server; the
//    SDKLink kind without proxy has nothing to test. Texts: "HTTP Failure --
//    General Socket Error", "... Unable to connect to HTTP proxy server at
//    %s:%u", "... Unable to connect to HTTP server at %s:%u".
//  - HttpApplyDefaults: DisableDeliveryReceipt clears the receipt requests
//    (0x02, 0x40) of a message just loaded.
//  - HttpSend submits one selected message and fills in its result for
//    RecordSendResult. SDKLink sends to the [SDKLink] entry of the
//    recipient; a recipient without one fails for good ("HTTPSMSC:  No
//    SDKLink entry for %s") instead of waiting for ever. A "SAR-" segment
//    with SendLongMessage (or a WAP push with CDMATemplateWap) goes out as
//    the whole rebuilt message: nothing is sent while a segment is missing.
//  - Every placeholder of the template is filled from its own value only:
//    text a value brings in is never taken for a placeholder. Values are
//    URL-encoded except @@UDHBin@@ and @@DataBin@@ ("%XX" per byte).
//    @@SubmitPassword@@ is filled only on a TLS connection (empty
//    otherwise), so an account's password never travels in clear text. A
//    request head that would pass kMaxRequestHead characters, or a long
//    message that cannot be rebuilt whole, fails for good instead of going
//    out cut short.
//  - Failures to create a socket, connect, pass the proxy or negotiate TLS
//    count a connection failure (state.failureCount); those of the connect,
//    proxy and TLS are connection-level (never permanent by themselves).
//    No answer on a reused keep-alive socket records nothing.
//  - TLS verifies the server's certificate and host name.
//  - The debug log never shows @@Password@@, @@SubmitPassword@@ or the
//    Basic credentials: they are written "****".
//  - HttpEndOfPass closes a kept-alive socket and waits 1 s (an SDKLink
//    that sent nothing in the pass: 30 s) in steps with the reload checks,
//    ending early on a stop.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "gateway/delivery/send_outcome.h"
#include "gateway/delivery/sender_kinds.h"

namespace gw {

using namespace core;

inline constexpr size_t kMaxRequestHead = 8191;

bool HttpSetUp(SenderState& state);
void HttpTearDown(SenderState& state);
bool HttpConnect(SenderState& state, std::string& errorText);
void HttpDisconnect(SenderState& state);
void HttpApplyDefaults(SenderState& state, SMSMessageRecord& record);
void HttpSend(SenderState& state, QueuedMessage& message, SendResult& result);
void HttpEndOfPass(SenderState& state, uint32_t sent);
// The per-file link check: false once a request failed at connection level.
bool HttpLinkSound(SenderState& state);

// Pieces, exposed for tests.
struct UDHInfo {
  bool hasDestPort = false;
  unsigned destPort = 0;
  unsigned sourcePort = 0;
  bool hasConcatenation = false;
  bool hasOtherElement = false;
};
UDHInfo ParseUDHInfo(const char* udhHex);
// The id after MessageIDResponsePrefix in a response, empty when none.
std::string ExtractSMSCMessageId(const char* response, const char* prefix);
// "%XX" for each byte of a hex text (an odd last digit padded with "0").
std::string HexToPercentBytes(const std::string& hex);

}  // namespace gw
