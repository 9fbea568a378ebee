// vasp_route_message: what the outbound routes do to a queued message
// before they send it: the sender written into the subject, and the To,
// Cc and Bcc addresses read out of the binary MMS header.
//
// Contract:
//  - EmbedSenderAddress(sender, subject): "(FM:" + sender + ")" + " " + the
//    subject, at most 40 bytes in all, never cut inside a UTF-8 character.
//    The sender loses control characters, and its '@' and domain when the
//    domain is the default one ([MMSC] EmbedSenderDefaultDomain, else
//    [MMSC] DomainName, ignoring case); the tag is cut to 39 bytes and
//    closed with ')'. A tag of an earlier pass is taken out of the subject
//    first (a short prefix before it, "Re:" or "Fwd:", is kept once), so a
//    second pass gives the first one's result. The first call of the
//    process finding [MMSC] EmbedSenderAddressEnabled not Yes writes Yes
//    there (through the locked INI writer), once.
//  - CollectMMSHeaderRecipients(start, end): "TO:", "CC:" or "BCC:" + the
//    address of every To (0x97), Cc (0x82) and Bcc (0x81) field, in header
//    order, up to the Content-Type field (0x84); fields after it are never
//    read, nor any byte at or past end. A value is a text string or a value
//    length, a charset and a text; a short integer, an empty text, a value
//    without its closing NUL or a malformed length is passed over. The
//    address is cut at "/TYPE=" (ignoring case) and, with its prefix, at
//    500 bytes (never inside a UTF-8 character).
//  - Any thread may call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mmsc {

std::string EmbedSenderAddress(std::string_view sender, std::string_view subject);
std::vector<std::string> CollectMMSHeaderRecipients(const uint8_t* start, const uint8_t* end);

// Tests: the next call checks the setting again, as in a fresh process.
void ForgetEmbedSenderNoteForTests();

// text cut to at most max bytes without splitting a UTF-8 character.
std::string_view CutUTF8(std::string_view text, size_t max);

}  // namespace mmsc
