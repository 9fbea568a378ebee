// sender_pool: the sender number an SMS made from a mail goes out with, so
// that a phone's reply can find its way back to the mail's sender: a pool
// of numbers ([MMSC] SMSEMailSender), one per conversation of a phone and
// an e-mail address, kept in Tobrin's e-mail tracking store.
//
// Contract:
//  - ParseSenderPool(text): the pool's candidates in order. Entries are
//    comma-separated (blanks after a comma skipped, blanks around an entry
//    dropped). "a-b" of two numbers (either may begin '+', which is
//    dropped) is a range, tried number by number as plain decimal numbers;
//    b below a counts as a; a range beginning 0 is skipped. Any other
//    entry is one candidate as written. At most kMaxSenderCandidates
//    candidates in all: a range of a million numbers costs no more than
//    that many look-ups per recipient. At most 8191 characters are read.
//  - FirstSenderPoolEntry(text): the pool's first entry up to its first
//    comma, trimmed; a range gives its first number.
//  - SMSEMailTrackSender(sender, recipient, email, subject): without
//    Tobrin's sqlSMSEMailTrackGet and sqlSMSEMailTrackAdd nothing happens.
//    Without [MMSC] SMSEMailTrackSender=Yes an empty sender becomes the
//    pool's first entry. With it: a sender given is recorded for the
//    conversation; else, with an empty pool, the conversation is recorded
//    without sender; else the first candidate without a conversation with
//    the recipient is chosen ("Allocated ..."), or the first whose
//    conversation is with this e-mail address (any case; "Reallocated
//    (repeat) ..."), else the one whose conversation is the oldest, the
//    first when they are all of this second ("Reallocated (forced) ..."),
//    and recorded. Settings are read at each
//    call. Debug lines use the tag "ThreadRouteSMTPIn".
//  - Any thread may call; Tobrin serialises its store.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace mmsc {

inline constexpr size_t kMaxSenderCandidates = 1000;
inline constexpr size_t kSenderPoolTextMax = 8191;

std::vector<std::string> ParseSenderPool(const std::string& text);
std::string FirstSenderPoolEntry(const std::string& text);
void SMSEMailTrackSender(std::string& sender, const std::string& recipient, const std::string& email,
                         const std::string& subject);

}  // namespace mmsc
