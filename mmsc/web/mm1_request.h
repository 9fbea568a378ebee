// mm1_request: what the MMS PDU route reads from one request before it
// acts: the request target (path kind, credentials, options), the version
// it answers in, the transaction id it copies, and the EAIF headers.
//
// Contract:
//  - ParseMMSRequestTarget(request, headerLength, eaifOnly): the target of
//    the request line: an absolute target's "http://" and host and one '/'
//    skipped; "mm1/" or "mm1 " marks the MM1 path, "eaif/" or "eaif " the
//    EAIF path (any case; with eaifOnly only the EAIF words count). The
//    credentials are the Basic ones (GetBasicAuthCredentials, cut to the
//    same 500 and 101 characters as the target form); without a
//    user name there, the target is read as "user=password": the user up
//    to '=', '?', a blank or a control byte (at most 500 characters), the
//    password after one '=' up to '/', '=', '?' or a blank (at most 101).
//    Options: after the first '?' of the target, bytes above the blank,
//    "%xx" decoded (a '%' without two hex digits is dropped, a decoded NUL
//    too), '?' and '&' ending one option; empty options are skipped; the
//    list holds at most kMMSOptionBytes bytes counting one NUL per option
//    and the closing one (an option that does not fit ends the list).
//    Each option is debug-logged, one whose name holds "password" (any
//    case) as "name=****".
//    Never reads past headerLength.
//  - TargetMMSVersion(pdu, size, defaultVersion): X-Mms-MMS-Version
//    clamped to 0x90-0x93 (lower 0x90, higher 0x93); without the field the
//    default (0x90 when it is no version octet).
//  - TransactionIdField(pdu, size): the whole X-Mms-Transaction-Id field
//    (0x98, its text, NUL) when its value is a text, cut to
//    kMMSTransactionIdMax bytes (still NUL-terminated); else 0x98 "nil" NUL.
//  - ParseHeaderValueToArray(request, headerLength, name, prefix, list,
//    maximum): every occurrence of name (any case, anywhere in the header
//    block) has its value split at commas: an item starts after white
//    space and runs to the first byte at or below the blank, a comma or a
//    semicolon (at most 500 characters); a semicolon starts parameters
//    skipped to the next comma; a line break followed by a blank or tab
//    continues the value. Each non-empty item is appended as prefix + item
//    while the list holds fewer than maximum entries. Returns the number
//    added. Debug lines under "ParseHeaderValueToArray".
//  - IsAllDigits: non-empty and decimal digits only.
//  - Pure except the debug lines; any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mmsc {

inline constexpr size_t kMMSOptionBytes = 2048;
inline constexpr size_t kMMSUserNameMax = 500;
inline constexpr size_t kMMSPasswordMax = 101;
inline constexpr size_t kMMSTransactionIdMax = 500;
inline constexpr size_t kMMSRecipientsMax = 1000000;
inline constexpr size_t kHeaderItemMax = 500;

enum class MMSPathKind { kPlain, kMM1, kEAIF };

struct MMSRequestTarget {
  MMSPathKind path = MMSPathKind::kPlain;
  std::string user;
  std::string password;
  std::vector<std::string> options;
};

MMSRequestTarget ParseMMSRequestTarget(const char* request, size_t headerLength, bool eaifOnly = false);
uint8_t TargetMMSVersion(const uint8_t* pdu, size_t size, int defaultVersion);
std::vector<uint8_t> TransactionIdField(const uint8_t* pdu, size_t size);
size_t ParseHeaderValueToArray(const char* request, size_t headerLength, std::string_view name,
                               std::string_view prefix, std::vector<std::string>& list, size_t maximum);
bool IsAllDigits(std::string_view text);

}  // namespace mmsc
