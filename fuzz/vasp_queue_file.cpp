// Fuzz target: the VASP queue record. The bytes are a record's .ini text
// (and, as the PDU, the .mms). No parsed key or value may hold a line end;
// the record text of a parsed record must parse back to itself; and a pair
// written to a folder must read back whole.
#include <cstdint>
#include <string>

#include "core/vasp_queue_file.h"
#include "fuzz/fuzz_util.h"
#include "platform/base/osfile.h"

using namespace core;

namespace {

void NoLineEnds(const VASPQueueEntries& entries) {
  for (const auto& [k, v] : entries) {
    FUZZ_CHECK(!k.empty());
    FUZZ_CHECK(k.find_first_of("\r\n") == std::string::npos);
    FUZZ_CHECK(v.find_first_of("\r\n") == std::string::npos);
  }
}

bool SameEntries(const VASPQueueRecord& a, const VASPQueueRecord& b) {
  return a.routing == b.routing && a.recipients == b.recipients;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  VASPQueueRecord first;
  ParseVASPQueueRecord(text, first);
  NoLineEnds(first.routing);
  NoLineEnds(first.recipients);

  // One writing cleans what a value may not carry; from then on the text
  // and the record stay as they are.
  VASPQueueRecord second;
  ParseVASPQueueRecord(VASPQueueRecordText(first), second);
  VASPQueueRecord third;
  ParseVASPQueueRecord(VASPQueueRecordText(second), third);
  FUZZ_CHECK(SameEntries(second, third));
  FUZZ_CHECK(second.routing.size() <= first.routing.size());
  FUZZ_CHECK(second.recipients.size() <= first.recipients.size());

  if (size == 0) return 0;
  second.pdu.assign(data, data + size);
  const std::string folder = ScratchFolder() + "VASPQ/";
  VASPQueueWrite w = WriteVASPQueueFile(folder, second);
  FUZZ_CHECK(w.ok());
  VASPQueueRead r = ReadVASPQueueFile(w.mmsPath);
  FUZZ_CHECK(r.ok());
  FUZZ_CHECK(r.record.pdu == second.pdu);
  FUZZ_CHECK(SameEntries(r.record, second));
  osf::RemoveFile(w.mmsPath);
  osf::RemoveFile(VASPQueueRecordPath(w.mmsPath));
  return 0;
}
