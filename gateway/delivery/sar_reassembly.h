// sar_reassembly: rebuilding a long message from its queued segment files,
// for links that take the whole message in one submit and segment it
// themselves.
//
// Contract:
//  - A segment file is named "SAR-" name "-" reference(hex) "-" count "-"
//    number ".req"; the name part ends at the first "-" after "SAR-".
//  - ReassembleLongMessage, for the selected segment file of a message:
//      kNotSegment   the name has no count or number (or is no segment):
//                    submit the file as it is;
//      kIncomplete   another segment of the message could not be opened
//                    (missing, or held by another sender): every segment
//                    file it opened is closed again; submit nothing;
//      kTooLong      the joined data would pass kMaxReassembledData
//                    characters: the message cannot go out whole; the
//                    other segments are closed;
//      kRebuilt      out holds the whole message and segments the other
//                    segment files, open read-write with read sharing
//                    (the same lock as the selected file), in number order.
//  - The rebuilt UDH is the selected segment's UDH (length byte first, at
//    most 149 bytes used) without its concatenation elements (0x00, 0x08);
//    an element that runs past the end ends it there; nothing left means
//    no UDH.
//  - Data, segment by segment from 1 to count, from each file's "[SMS]"
//    section (Data= unescaped, UDH=): for a GSM 7-bit DCS the segment's
//    septets decoded to UTF-8 (SMPP always; HTTP only when no UDH is left);
//    otherwise the Data value itself.
//  - Result form: SMPP with a GSM 7-bit DCS and a UDH left packs the text
//    again as septets after the UDH (binary); SMPP and HTTP with a GSM
//    7-bit DCS and no UDH send text (binary cleared); everything else stays
//    binary with the rebuilt UDH.
//  - File names are found without regard to case.
#pragma once
#include <string>
#include <vector>

#include "gateway/delivery/send_outcome.h"

namespace gw {

using namespace core;

inline constexpr size_t kMaxReassembledData = 8191;
inline constexpr size_t kMaxReassembledUDHBytes = 149;

enum class ReassemblyKind { Smpp, Http };
enum class ReassemblyResult { kNotSegment, kIncomplete, kTooLong, kRebuilt };

struct ReassembledMessage {
  std::string udh;   // hexadecimal with its length byte, empty for none
  std::string data;  // UTF-8 text, or hexadecimal when binary
  bool binary = true;
  unsigned count = 0;  // segments joined
};

// Reference, count and number of a segment file name; false when the name
// is no segment.
bool ParseSegmentFileName(const char* fileName, std::string& namePart, unsigned& reference, unsigned& count,
                          unsigned& number);
// The UDH hex without its concatenation elements (see the contract).
std::string RemoveConcatenationElements(const char* udhHex);

ReassemblyResult ReassembleLongMessage(QueuedMessage& message, ReassemblyKind kind, std::vector<HeldSegment>& segments,
                                       ReassembledMessage& out);

}  // namespace gw
