// ip_patterns: IPv4 address texts and patterns, the web client allow list,
// local-address tests, the listeners' bind address and the [IPNotify]
// lookup of phones reached over IP.
//
// Contract:
//  - Address text: four decimal numbers separated by '.'; leading blanks
//    and trailing characters of 0x20 and below are ignored.
//  - Pattern text (at most 249 characters considered): up to four fields
//    separated by '.', each a number 0-255, '*' (any value) or empty (0);
//    missing fields count as 0, so "10.*" stands for 10, any, 0, 0.
//  - IsValidIPAddress removes trailing blanks from the caller's text in
//    place; empty fields count as 0, the first number must not be 0.
//  - ParseIPAddressPattern: 1 with the fields (-1 for '*'), or 0 with all
//    four fields -2.
//  - IsIPAddressAllowed reads the [IPRestrictions] lists through their
//    snapshots (reload_lists.h): 127.0.0.1 always passes, a Blocked match
//    refuses, a non-empty Allowed list must match.
//  - IsLocalIPAddress: "127.0.0.1" or one of the first 100 IPv4 addresses
//    of this host's own name (system resolver).
//  - IsIPAddressInList: the list (500 characters, blanks removed) split at
//    ',' and ';'; 1 when a pattern matches or the list has no pattern.
//  - GetListenIPAddress(configured): the bind address of both programs'
//    listeners: the text (at most 249 characters) in network order when it
//    is one of the first 100 IPv4 addresses of this host's own name
//    (compared as text, ignoring case), else 0 (any address); each program
//    hands in its own setting. GetListenIPAddress() is the gateway's:
//    [KORVEL] IPAddress, read at every call.
//  - GetIPNotifyAddress looks the number (without a "/TYPE=" suffix) up in
//    [IPNotify] of MMSC.INI; the caller's number text is left unchanged.
#pragma once
#include <cstddef>
#include <cstdint>

namespace core {

int IsValidIPAddress(char* text);
int ParseIPAddressPattern(const char* text, int fields[4]);
int MatchIPAddressPattern(const char* pattern, const char* address);
int IsIPAddressAllowed(const char* clientAddress);
int IsLocalIPAddress(const char* address);
int IsIPAddressInList(const char* address, const char* list);
uint32_t GetListenIPAddress(const char* configured);
uint32_t GetListenIPAddress();
// out (size bytes, at most 249 characters kept) may be null.
int GetIPNotifyAddress(const char* phoneNumber, char* out, size_t size);

}  // namespace core
