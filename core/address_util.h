// address_util: phone numbers, prefix rules and host:port texts.
//
// Contract:
//  - ApplyPrefixConversion: rules "from:to,from:to" (first 1000 characters;
//    blanks after commas skipped; entries without ':' ignored); the first
//    rule whose from-part begins the number (ignoring case) replaces that
//    prefix by its to-part; later rules are not tried.
//  - CleanPhoneNumber: unchanged when allowAlpha (the program's
//    AllowAlphaRecip setting) is on.
//    Otherwise a leading '+' stays; a ':' in the rest cuts the number there
//    and the part after the last ':' goes to *portOut (when given and still
//    empty); then every character that is not a decimal digit is removed.
//  - ParseHostAndPort: the local alias "orvosmslocal" becomes 127.0.0.1
//    with [KORVEL] WebPortSSL (secure) or WebPort, default and 0 giving
//    8800; otherwise a ':' in the host cuts it and the decimal value after
//    it becomes the port; without ':' the port keeps the caller's value.
//  - GetHostFromURL: drops "http://" or "https://" and cuts at the first
//    '\' and the first '/'.
#pragma once
#include <string>

namespace core {

void ApplyPrefixConversion(std::string& number, const char* rules);
void CleanPhoneNumber(std::string& number, std::string* portOut, bool allowAlpha);
void ParseHostAndPort(const char* text, std::string& host, unsigned& port, bool secure);
std::string GetHostFromURL(const char* url);

}  // namespace core
