// wap_push: the WSP Push PDU of a connectionless WAP push (transaction id,
// PDU type, headers length, content type with parameters, headers, body),
// the short push header the send API puts in front of its own pushes, and
// the push proxy gateway URL.
//
// Contract:
//  - CreateWAPPushBinary builds the PDU from a content type (with ';'
//    parameters, first 499 characters), the content (encoding 1:
//    hexadecimal text, 2: an XML document compiled by the compiler its
//    root names, else the bytes as given), an X-WAP-Application-ID value,
//    free header lines and an optional provisioning PIN (pinType NETWPIN,
//    USERNETWPIN or else a user PIN: SEC and MAC parameters). Content-type
//    parameters SEC= (NETWPIN, USERPIN, USERNETWPIN, USERPINMAC; other
//    values add nothing) and MAC= (text) are encoded as such when no PIN
//    is given, and left out when one is. limit 0
//    means 1000 octets. On failure the result has ok false and the error
//    text ("XML Content Not Recognised", also when the compiler compiled
//    nothing; "Push data is too large (%u + %u + %u > %u)"). No PIN or key
//    digit is ever logged.
//  - BuildWAPPushHeaderHex appends to text, as upper-case hexadecimal: the
//    headers length, the content type given as hexadecimal text, a Date
//    when WAPPushIncludeDate is on, X-Wap-Initiator-URI and Push-Flag (the
//    arguments, else WAPPushInitiatorURI / WAPPushFlag of [KORVEL], read at
//    every call).
//  - AppendWAPPushHeaders: the same block without the Date option, with
//    the [KORVEL] initiator URI and push flag (the MMS centre's pushes).
//  - GetWAPPPGURL: URL of [WAPPPG] in MMSC.INI, read once per process.
//  - Any thread may call.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace core {

enum class WAPPushEncoding { Text = 0, Hex = 1, XML = 2 };

struct WAPPushResult {
  bool ok = false;
  std::string error;
  std::vector<uint8_t> pdu;
};

WAPPushResult CreateWAPPushBinary(std::string_view contentType, std::string_view content, WAPPushEncoding encoding,
                                  std::string_view applicationId, std::string_view headerLines, std::string_view pin,
                                  std::string_view pinType, size_t limit);

void BuildWAPPushHeaderHex(std::string& text, std::string_view contentTypeHex, std::string_view initiatorURI,
                           std::string_view pushFlag);
void AppendWAPPushHeaders(std::string& text, std::string_view contentTypeHex);

std::string GetWAPPPGURL();

// The key of a NETWPIN or USERNETWPIN ("IMSI" or "IMSI:userpin"): the IMSI
// in the semi-octet form of the mobile identity, then the user PIN.
std::string EncodeIMSIKey(std::string_view pin);

// The SEC and MAC parameters of a provisioning document: 91, the method
// (80 NETWPIN, 81 a user PIN, 82 USERNETWPIN: a network type whose PIN
// holds ':'), 92, the 40 characters of the HMAC-SHA-1 of wbxml under the
// key (the PIN's text, or EncodeIMSIKey for the network types), 00.
std::vector<uint8_t> ProvisioningSecurity(std::string_view pin, std::string_view pinType,
                                          const std::vector<uint8_t>& wbxml);
// False for a network PIN type whose IMSI part (before ':') is empty, not
// all decimal digits or longer than 15: no phone would accept its MAC.
bool IsUsableProvisioningPIN(std::string_view pin, std::string_view pinType);

}  // namespace core
