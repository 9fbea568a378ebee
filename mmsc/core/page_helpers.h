// page_helpers: the small helpers of the MMS service centre's web pages and
// servers: the [MMSC] values pages show, the three address allow lists and
// the canonical form of a dotted IPv4 address. The request readers are the
// shared ones (core/request_params.h), the template engine and page
// buffer too (core/page_template.h).
//
// Contract:
//  - The getters read their key through the INI cache at every call and
//    return a copy (no buffer is shared between callers): GetSystemTitle
//    (SystemTitle, 50 characters), GetCancelRedirectURL, GetMMSCDomainName
//    (DomainName), GetMMSCHostName (HostName, default kDefaultMMSCHostName),
//    GetSMTPHostName (SMTPHostName, when empty HostName, default "unknown"),
//    GetMMSWAPGatewayIP, GetTestMMSURL: each at most 150 characters.
//    GetWAPPPGURL is the shared one ([WAPPPG] URL).
//  - CheckAdminIPAddressList / CheckSMTPIPAddressList / CheckMMSCIPRestrict
//    (peer address as dotted text): true when the list of the current
//    settings snapshot is empty or one of its entries matches
//    (MatchIPAddressPattern: four fields, '*' for any); an entry that does
//    not parse (a port, a name) matches nothing, and so does an address
//    that does not parse.
//  - CanonicalizeIPAddress(text): a dotted IPv4 address or pattern,
//    rewritten as four decimal octets ('*' for any) joined by '.', with
//    ":port" when a non-zero port followed; missing octets are 0 ("10.*"
//    gives "10.*.0.0"). Blanks around it are ignored; the loopback alias
//    "orvosmslocal" stands for 127.0.0.1 with the gateway's WebPortSSL.
//    Nothing (std::nullopt) for a host name, a first octet of 0, an octet
//    above 255, or more than four octets.
//  - The centre's request readers are the shared ones with its own rules:
//    GetRequestParameter keeps a '+' of a value found in the body (a blank
//    only in the request line); it and ParsePostValue / ParsePostValueMulti
//    copy at most min(size, 1000) characters; the last two write the
//    debug line "name=value" under their own name as tag, without the
//    value when the name holds "Password". GetBasicAuthCredentials decodes
//    at most 500 characters; each output holds at most 250.
//  - Any thread may call.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "core/wap/wap_push.h"

namespace mmsc {

inline constexpr const char* kDefaultMMSCHostName = "localhost";

std::string GetSystemTitle();
std::string GetCancelRedirectURL();
std::string GetMMSCDomainName();
std::string GetMMSCHostName();
std::string GetSMTPHostName();
std::string GetMMSWAPGatewayIP();
std::string GetTestMMSURL();
using core::GetWAPPPGURL;

bool CheckAdminIPAddressList(const char* address);
bool CheckSMTPIPAddressList(const char* address);
bool CheckMMSCIPRestrict(const char* address);
// The check of one list in the settings list form (NUL-separated entries,
// an empty entry last).
bool AddressAllowedByList(const char* list, const char* address);

std::optional<std::string> CanonicalizeIPAddress(const std::string& text);

int GetRequestParameter(char* request, const char* name, char* value, size_t size);
int ParsePostValue(char* request, const char* name, char* value, size_t size);
int ParsePostValueMulti(char* request, const char* name, int n, char* value, size_t size);
void GetBasicAuthCredentials(const char* request, char* user, size_t userSize, char* password, size_t passwordSize);

}  // namespace mmsc
