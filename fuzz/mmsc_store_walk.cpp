// Fuzz target: a record of the message store as the minute tasks' walk
// reads it, straight from its file. Properties: the file reads back whole;
// each section the tasks read holds the first line of each key only, with
// the values the profile reader's own section reader gives for the first
// section of that name; and "all fetched" agrees with each status.
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/delivery/store_walk.h"
#include "platform/base/osfile.h"
#include "platform/quillet/ini.h"

namespace {

// ASCII letters without case, over the whole text (keys may hold NULs).
bool SameKey(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The first line of each key (any case) of the first section named name.
mmsc::MinuteRecordLines FirstOfEach(const std::string& text, const char* name) {
  mmsc::MinuteRecordLines out;
  for (const auto& [key, value] : ini::GetSectionOfText(text, name)) {
    bool seen = false;
    for (const auto& line : out) seen = seen || SameKey(line.first, key);
    if (!seen) out.emplace_back(key, value);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = ScratchFolder() + "0A1B2C3D.INI";
  std::string text(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(osf::WriteFileAtomic(path, text));
  std::optional<std::string> read = mmsc::ReadRecordText(path);
  FUZZ_CHECK(read && *read == text);
  mmsc::MinuteRecord r = mmsc::ParseMinuteRecord(*read);
  FUZZ_CHECK(r.statuses.lines == FirstOfEach(text, "Recipient Status"));
  FUZZ_CHECK(r.notifyPdus.lines == FirstOfEach(text, "NotifyPDU"));
  FUZZ_CHECK(r.converted.lines == FirstOfEach(text, "UndeliveredConverted"));
  bool all = true;
  for (const auto& [key, status] : r.statuses.lines) {
    FUZZ_CHECK(r.statuses.Find(key) && *r.statuses.Find(key) == status);
    all = all && mmsc::HasFetched(status);
  }
  FUZZ_CHECK(all == mmsc::AllFetched(r));
  FUZZ_CHECK(r.sender.size() <= 149 && r.subject.size() <= 249 && r.senderApplicId.size() <= 99);
  return 0;
}
