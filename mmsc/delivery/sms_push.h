// sms_push: the text SMS that tells a phone without MMS where its message's
// web view is: the text cut into GSM 7-bit or UCS-2 segments, and the
// gateway SMS files that carry them.
//
// Contract:
//  - SegmentSMSPushText(text, reference, limits): text is UTF-8 (the
//    caller has cut it to 4095 characters and replaced the Greek
//    lookalikes). When it needs Unicode (core::UTF8StringRequiresUnicodeEncoding)
//    it goes as UTF-16 cut by the shared splitter (core/sms_segments.h:
//    70 units in one segment, else 67 per segment, 66 with ref16, a
//    surrogate pair never parted), "Data=<units as %04X>", UDH
//    "050003RRNNKK" (ref16: "060804RRRRNNKK") for a group, dcs=08,
//    Binary=1. Otherwise GSM 7-bit (at most 4095 septets): with asIs or up
//    to maxText septets one segment whose Data is the text as the phone
//    gets it, in UTF-8 and the queue's Data form (core::EscapeQueueData),
//    dcs=0, Binary=0; else the shared splitter's segments (153 septets, 152
//    with ref16, packed behind the UDH, an escape never parted from its
//    code), dcs=0, Binary=1. The reference (its low 8 bits) is used only
//    when there are several segments; segmenting again with another
//    reference changes only the UDH.
//  - WriteSMSPushFiles(sms, text): the "[SMS]" files of one phone in the
//    gateway's queue folder: SubmittedBy, SubmitUser=localsystem-mmsc,
//    Sender (when given), PhoneNumber, the segment's lines, then the send
//    option lines; all written as one group (notify_queue.h). Returns the
//    names written (empty when the group could not be queued).
//  - Pure but for WriteSMSPushFiles; any thread may call.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace mmsc {

struct SMSPushLimits {
  unsigned maxText = 160;    // [KORVEL] MaxSMSSegmentLengthText
  unsigned maxBinary = 140;  // [KORVEL] MaxSMSSegmentLengthBinary
  bool ref16 = false;        // ConcatRef16Bit
  bool asIs = false;         // SendLongMessagesAsIs
};

struct SMSPushSegments {
  bool unicode = false;
  std::vector<std::vector<std::string>> segments;  // the "key=value" lines of each
};

inline constexpr size_t kMaxSMSPushChars = 4095;

SMSPushSegments SegmentSMSPushText(const std::string& text, uint32_t reference, const SMSPushLimits& limits);

struct SMSPushFile {
  std::string folder;  // ends in '/'
  std::string submittedBy;
  std::string sender;  // empty: no Sender line
  std::string number;
  std::vector<std::string> optionLines;  // from SendOptionLines
  SMSPushLimits limits;
};
std::vector<std::string> WriteSMSPushFiles(const SMSPushFile& sms, const std::string& text);

}  // namespace mmsc
