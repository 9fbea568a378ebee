// msisdn_header: the subscriber's number that the operator's WAP gateway
// puts in a request header, and which peers may supply it.
//
// Contract:
//  - CheckMSISDNHeaderGateways(settings, peer): true only when the peer's
//    dotted address matches one pattern of MSISDNHeaderGateways
//    (MatchIPAddressPattern, '*' for any octet). An empty list trusts no
//    peer: an operator who means every peer lists *.*.*.*.
//  - ParseMsisdnHeader(settings, request, names, maxChars): the number of
//    the first header of the ','-separated name list (blanks after a comma
//    skipped, ':' added unless present; an empty name ends the list) that
//    gives one. Only the request's header block counts (up to the first
//    empty line): a name counts where it begins a line, found without
//    regard to case; its value (blanks after the name skipped) runs to the
//    first byte of 32 or below, a blank included under either format flag,
//    at most maxChars characters. The Nokia form takes the second
//    ','-separated field (a dotted IPv4 address there gives none), the
//    Ericsson form drops a leading IPv4 address and reads the first word
//    as hexadecimal text when that decodes to digits and '+'. Then the
//    first matching MSISDNHeaderPrefixConvert entry applies. A value that
//    is not an optional '+' and 1 to 20 digits after all of that is not
//    used, and the search goes on with the next occurrence, then the next
//    name. Empty when none is found. Debug lines under "ParseMsisdnHeader".
//  - MakeMSISDNInternational(settings, number): a number without '+' and
//    with MSISDNHeaderDefaultCountryCode set loses leading characters while
//    it begins with the country's national prefix (GetCountryLocalPrefix),
//    then gets '+' (when it begins with the country code) or '+' and the
//    country code in front.
//  - IdentifyMsisdnSubscriber(settings, request, peer, maxChars): the calling
//    order of the front end: MSISDNHeader set, a trusted peer, a number in
//    the header, made international, and again an optional '+' and 1 to 20
//    digits; empty otherwise.
//    With MSISDNHeader set and MSISDNHeaderGateways empty, identification
//    stays off; LoadMMSCSettings writes a warning event about it.
//  - Any thread may call; nothing here keeps state.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "mmsc/core/mmsc_settings.h"

namespace mmsc {

inline constexpr size_t kMsisdnMaxDigits = 20;

bool CheckMSISDNHeaderGateways(const MMSCSettings& settings, const char* peerAddress);
std::string ParseMsisdnHeader(const MMSCSettings& settings, std::string_view request, std::string_view names,
                              size_t maxChars = 100);
std::string MakeMSISDNInternational(const MMSCSettings& settings, std::string_view number);
std::string IdentifyMsisdnSubscriber(const MMSCSettings& settings, std::string_view request,
                                     const char* peerAddress, size_t maxChars = 100);
// An optional '+' and 1 to kMsisdnMaxDigits decimal digits.
bool IsUsableMsisdn(std::string_view number);

}  // namespace mmsc
