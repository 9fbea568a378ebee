// notify_queue: the files a notification (or any WAP push of the centre)
// leaves in: a PAP push for the push proxy gateway (OUTPPGQ/*.req), a UDP
// notification (IPNOTIFY/*.ipn), or binary SMS files in the gateway's
// outbound queue (one per segment).
//
// Contract:
//  - Every file is written whole under a name no reader lists (or none)
//    and then renamed into place (core::CreateMessageFile /
//    CreateSARSegmentFile and PublishQueueFile); a writer that fails
//    leaves nothing. Values lose their control characters.
//  - WritePPGQueueFile: the shared writer of core/ppg_queue.h
//    (the gateway's send API queues its pushes there too).
//  - WriteIPNotifyQueueFile: "[IPNotify]", PhoneNumber,
//    OriginalRecipient, PushData, MessageID (when not empty).
//  - SegmentPush: one segment with UDH 0605040B8423F0 when asIs or the
//    push is at most 2L-14 hex characters; else N segments of 2L-24 (2L-26
//    with ref16) characters with UDH 0B05040B8423F00003<ref><N><k> or
//    0C05040B8423F00804<ref 16 bit><N><k>.
//  - WriteGatewaySMSFiles: one "[SMS]" file per segment, keys in the order
//    SubmittedBy, SubmitUser=localsystem-mmsc, PhoneNumber, Sender (when
//    given), Data, UDH, pid=00, dcs, Binary=1, then the option lines. A
//    single file is a message file of the folder, segments SAR segment
//    files (their reference is the one the UDH carries). Returns the names
//    (without folder) of the files written. All segments of a group are
//    made before the first is published, so the group's reference stays
//    taken until the whole group is queued; when one cannot be made,
//    nothing is queued and the result is empty.
//  - SendOptionLines: the send options (key=value texts) that go into SMS
//    files: control characters removed; MMWAPURLOnly= and MMWAPTemplate-
//    options, section lines and the keys the file writes itself
//    (PhoneNumber, Sender, SubmittedBy, SubmitUser, Data, UDH, pid, dcs,
//    Binary) dropped with a debug line, so a client cannot re-address a
//    notification.
//  - Any thread may call.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/ppg_queue.h"

namespace mmsc {

inline constexpr const char* kMMSContentType = "application/vnd.wap.mms-message";
inline constexpr const char* kMMSApplicationId = "x-wap-application:mms.ua";

using core::WritePPGQueueFile;
// The name of the file written (without folder); nullopt when none was.
std::optional<std::string> WriteIPNotifyQueueFile(const std::string& number, const std::string& originalRecipient,
                                                  const std::string& pushHex, const std::string& messageId);

struct SMSSegment {
  std::string udh;
  std::string data;
};
std::vector<SMSSegment> SegmentPush(const std::string& pushHex, uint32_t reference, unsigned maxOctets, bool ref16,
                                    bool asIs);

struct GatewaySMS {
  std::string folder;  // ends in '/'
  std::string submittedBy;
  std::string number;
  std::string sender;  // empty: no Sender line
  std::vector<std::string> optionLines;  // from SendOptionLines
  uint8_t dcs = 0xF5;
  unsigned maxOctets = 140;
  bool ref16 = false;
  bool asIs = false;
};
std::vector<std::string> WriteGatewaySMSFiles(const GatewaySMS& sms, const std::string& pushHex,
                                              uint8_t transactionId);

// One group of SMS files to number in folder: a message file when count is
// 1, else count SAR segment files under reference (another when that
// group name is taken). texts(reference) gives the files' whole texts for
// the reference the group got. Names written; empty when nothing queued.
using SMSGroupTexts = std::function<std::vector<std::string>(uint32_t reference)>;
std::vector<std::string> WriteSMSFileGroup(const std::string& folder, const std::string& number, size_t count,
                                           uint32_t reference, const SMSGroupTexts& texts);

std::vector<std::string> SendOptionLines(const std::vector<std::string>& options);

}  // namespace mmsc
