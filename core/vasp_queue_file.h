// vasp_queue_file: the VASP queue record, an MMS queued for an outbound
// route (the MMS service centre's route senders send it on): <name>.mms,
// the binary MMS, and <name>.ini beside it, an INI record with [Routing]
// (MessageID, SenderAddress, and the route sender's retry keys) and
// [Recipients] (Recip1, Recip2, ...: "<address>/TYPE=VASP:<route>").
//
// Contract:
//  - WriteVASPQueueFile(folder, record) makes folder (ending in '/') when
//    missing and picks a name of eight upper-case hexadecimal digits
//    (GetRandomID) of which neither file exists. The PDU is written under
//    ".~<name>.mms", the record as <name>.ini (whole, through a temporary
//    name), and the .mms renamed into place last, never replacing a file:
//    a reader that takes each .mms with its .ini never sees half a pair.
//    The extensions are the writer's spelling ("mms" and "ini" for the
//    gateway, "MMS" and "INI" for the MMS service centre); readers match
//    them without regard to case.
//    The record text: "[Recipients]" then "[Routing]" (a section without
//    entries left out), one "key=value" line each, CR LF ends; every
//    control character of a key or value becomes a blank, so no value can
//    add a line. On failure nothing of the pair is left and the result
//    says what failed (nothing is logged here).
//  - ReadVASPQueueFile(mmsPath) reads the PDU and the record beside it
//    (the text after the last '.' of the name replaced by "ini", matched
//    without regard to case; ".ini" appended to a name without '.'). A
//    missing or unreadable .mms or .ini, an empty PDU, or a file over
//    kMaxVASPQueueFileBytes is an error with a clear text; a record
//    without entries is not (its sender decides what it is worth).
//  - ParseVASPQueueRecord(text) fills the two sections from the record's
//    text with the INI module's rules (first matching section, keys and
//    values trimmed, sections and keys without regard to case; a CR on
//    its own ends a line as an LF does).
//  - Any thread may call; a pair being written is seen by no reader.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core {

inline constexpr size_t kMaxVASPQueueFileBytes = size_t{256} << 20;

using VASPQueueEntries = std::vector<std::pair<std::string, std::string>>;

struct VASPQueueRecord {
  std::vector<uint8_t> pdu;
  VASPQueueEntries routing;     // [Routing], in file order
  VASPQueueEntries recipients;  // [Recipients], in file order
};

struct VASPQueueWrite {
  std::string error;    // empty on success
  std::string mmsPath;  // the queued .mms
  bool ok() const { return error.empty(); }
};

struct VASPQueueRead {
  std::string error;  // empty on success
  VASPQueueRecord record;
  bool ok() const { return error.empty(); }
};

VASPQueueWrite WriteVASPQueueFile(const std::string& folder, const VASPQueueRecord& record,
                                  const char* mmsExtension = "mms", const char* iniExtension = "ini");
VASPQueueRead ReadVASPQueueFile(const std::string& mmsPath);

// The record's text as WriteVASPQueueFile writes it.
std::string VASPQueueRecordText(const VASPQueueRecord& record);
void ParseVASPQueueRecord(const std::string& text, VASPQueueRecord& record);
// The .ini path that belongs to a .mms path (before the case lookup).
std::string VASPQueueRecordPath(const std::string& mmsPath);
// The first value of key (without regard to case); empty when missing.
std::string VASPQueueValue(const VASPQueueEntries& entries, std::string_view key);

}  // namespace core
