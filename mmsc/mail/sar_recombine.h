// sar_recombine: joining the segments of long SMS (and of segmented WAP
// pushes) waiting in a gateway account's queue folder, and handing MMS
// notifications that arrived segmented on a modem to the gateway.
//
// Contract:
//  - RecombineSARMessages(folder, all): one pass over one folder (ending in
//    '/'). New *.REQ files (written since the SCAN.FLG marker) whose UDH
//    holds a concatenation element (count 1-255, sequence 1..count) become
//    segment files "SAR-<sender>-<REF>-<count>-<seq>.REQ"; then each group
//    is joined when complete, or after 30 minutes without its missing
//    segments (those count as empty). With all false only MMS
//    notifications (destination port 2948, a WAP push of
//    application/vnd.wap.mms-message) are joined; other groups stay.
//  - The sender in a segment name is escaped losslessly (EncodeSARSender:
//    '-', '/', '\', ':', '%', control characters and a leading '.' as %XX)
//    and names are parsed from the right, so no sender leaves the folder
//    or breaks the parse; the joined file's Sender comes from the first
//    segment's own Sender line.
//  - Every file is written under a hidden temporary name and renamed into
//    place; the segment files of a group are held locked while it is
//    joined (a pass that cannot lock one leaves the group to a later
//    pass). *.REQ and "SAR-" are matched without regard to case.
//  - A joined MMS notification with a ModemName goes to the gateway's
//    SmsInDir as one "[SMS-IN]" .in file; otherwise the joined .req stays
//    in the folder for the POP3 server.
//  - RecombineSARMessagesInTree: the folder, then recursively each
//    subfolder whose name does not begin with '.'.
//  - ThreadRecombineSARMessages: every 2 s, each gateway account with
//    EnableSmtpLogin, all false.
//  - Time through the clock seam (platform/base/sysclock.h).
//  - Debug lines under "RecombineSARMessages".
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace mmsc {

void RecombineSARMessages(const std::string& folder, bool all);
void RecombineSARMessagesInTree(const std::string& folder, bool all);
void ThreadRecombineSARMessages();

struct SARName {
  std::string sender;
  uint32_t reference = 0;
  unsigned count = 0;
  unsigned sequence = 0;
};
std::string EncodeSARSender(const std::string& sender);
std::string SARSegmentName(const SARName& name);
// Nothing when the name is not a segment name (or count/sequence are out
// of range: count 1-255, sequence 1..count).
std::optional<SARName> ParseSARSegmentName(const std::string& fileName);

// Whether data (hexadecimal octets) is a WAP push of an MMS notification.
bool IsMMSNotificationPush(const std::string& hexData);

}  // namespace mmsc
