// sar_recombine: the segments of long received messages, kept as segment
// files in SMS-IN until their group is complete, then joined into one
// inbound message (the master inbound thread, after every pass).
//
// Contract:
//  - Segment files lie directly in SmsInDir, named "<sender>-<ref>-<count>-
//    <number>.SAR" (reference lower-case hexadecimal, count and number
//    decimal). SARSenderPart makes the sender fit: "-" becomes "_", and
//    '/', '\', ':', '?', '*', '|', control characters and a leading '.'
//    become '!', ".." too, so the name stays one file in that folder and
//    parses back.
//  - ParseSARName: false for a name with too few "-", a count or number
//    of 0, a count over 255, or fields that are not numbers.
//  - WriteSegmentFile: a byte copy of the inbound file under the segment
//    name (replacing one of the same name), complete before visible.
//  - RecombineSARMessages: a group is joined when all its segments are
//    there, or when a missing one has waited long enough (the scanned
//    segment last written over 5 minutes ago, 1 minute for the USA segment
//    fix's groups, reference 0x10000); then an "in" file in the inbound
//    bucket folder in the recombined key order with RecombineFlag=Yes and
//    the segments' data in order; the segment files go; SMSINQSIZE +1. A
//    folder named *.SAR is moved into today's folder as .SMS. Time comes
//    from the wall-clock seam.
//  - USASegmentNumber: the segment number the USA segment fix gives a
//    153-byte (or following) text from sender: one past the run of
//    existing segments 1, 2, ... of the group (reference 0x10000, count
//    20).
//  - Only the kind 1 thread joins; any inbound thread writes segments.
#pragma once
#include <cstdint>
#include <string>

#include "platform/base/osfile.h"

namespace gw {

inline constexpr uint32_t kUSASegmentReference = 0x10000;
inline constexpr unsigned kUSASegmentCount = 20;

struct SARName {
  std::string sender;
  uint32_t reference = 0;
  unsigned count = 0;
  unsigned number = 0;
};

std::string SARSenderPart(const char* sender);
bool ParseSARName(const std::string& name, SARName& out);
std::string SARFileName(const std::string& senderPart, uint32_t reference, unsigned count, unsigned number);

bool WriteSegmentFile(osf::File& inbound, const std::string& senderPart, uint32_t reference, unsigned count,
                      unsigned number);
unsigned USASegmentNumber(const std::string& senderPart);

// Returns the number of messages joined.
unsigned RecombineSARMessages();

}  // namespace gw
