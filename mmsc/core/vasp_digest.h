// vasp_digest: HTTP Basic and Digest (RFC 2617, MD5, qop "auth") login of
// the outbound routes, with the peer's last challenge kept per route in
// VASPOUT/<route>/DIGEST.INI, section [Digest].
//
// Contract:
//  - GetAuthParameter: the value of name in a challenge's parameter list.
//    The name matches ignoring case at the start, or after a blank, a
//    control character or ','; blanks, '=', blanks follow; a value in ' or
//    " quotes runs to the matching quote (to the end when unterminated), a
//    bare one up to a character below '!' or ','. The first match wins; at
//    most size - 1 characters are kept. Nothing when absent.
//  - SaveDigestChallenge: from a "Digest ..." challenge (WWW-Authenticate
//    or, fromProxy, Proxy-Authenticate) stores realm, nonce (each at most
//    249 characters), qop and opaque (only when present), ProxyAuth=Yes
//    for a proxy, and no nc: true. Anything else (not Digest, no realm or
//    nonce, or a realm, nonce, qop or opaque holding '"', '\' or a control
//    character, which could break the quoted header) deletes the file:
//    false.
//  - MakeDigestCNonce: 34 lower-case hexadecimal digits from two MD5 digests
//    over the tick, a GetSecureRandomID number and the time.
//  - BuildHTTPAuthorizationHeader: one header line ending in CR LF. With a
//    stored realm and nonce: "Authorization: Digest" ("Proxy-" before it
//    after a proxy's challenge) with username, realm, nonce, uri ("/" +
//    uri), then qop "auth", nc and cnonce when the stored qop names auth,
//    then response and opaque (empty when none), each name="value",
//    separated by ", "; nc is the stored count plus one in eight decimal
//    digits, written back first. Otherwise "Authorization: Basic " and the
//    Base64 of user:password. The count's read-add-write runs under the
//    route state's digest lock and the file's INI write lock, so no two
//    requests of a route (threads or programs) send one count. A '"' or
//    '\' of the user name or uri is escaped; control characters dropped.
//  - Unreadable or garbled files mean Basic. Any thread may call.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mmsc {

std::optional<std::string> GetAuthParameter(std::string_view text, std::string_view name, size_t size);
bool SaveDigestChallenge(const std::string& route, bool fromProxy, std::string_view challenge);
std::string MakeDigestCNonce();
std::string BuildHTTPAuthorizationHeader(const std::string& route, const std::string& userName,
                                         const std::string& password, const std::string& uri);

// The route's DIGEST.INI path; empty for a name that is no folder name.
std::string DigestChallengePath(const std::string& route);

}  // namespace mmsc
