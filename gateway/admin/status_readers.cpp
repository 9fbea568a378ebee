// status_readers: error texts, counter totals and queue sizes (see
// status_readers.h).
#include "gateway/admin/status_readers.h"

#include <array>
#include <cstring>
#include <functional>

#include "core/connection_errors.h"
#include "core/queue_paths.h"
#include "core/stat_counters.h"
#include "core/util/datetime_util.h"
#include "core/util/strutil.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

using DaySlots = std::array<uint32_t, kCounterSlots>;

// Turns files in the private data folder into the figures and texts of the status pages. A public
// call builds the file name, reads the file's start through ReadHead and, for counters, decodes it
// into day slots that YearlyTotals sums into three windows. Nothing is cached or shared between
// calls, and a missing file comes out as zero or as empty text. The suffix table is indexed by
// counter kind, so its order is part of the file naming.
const char* const kKindSuffix[] = {"", "-RECEIVED", "-RETRY", "-FAILED"};

std::string PrivateFolder() {
  char dir[MAX_PATH];
  GetPrivateDataDirectory(dir);
  return dir;
}

// A null name becomes an empty one. Replacing the separators keeps the name a single path
// component: "host:2775/x" becomes "host-2775-x".
std::string NameInPath(const char* name) {
  std::string s = name ? name : "";
  for (char& c : s) {
    if (c == ':' || c == '/' || c == '\\') c = '-';
  }
  return s;
}

// The first `max` bytes of a file; empty when it cannot be opened.
std::string ReadHead(const std::string& path, size_t max) {
  osf::File f;
  if (osf::OpenFile(path, osf::kRead | osf::kRegularOnly, osf::kShareReadWrite, osf::kOpenExisting, false, f) != 0)
    return "";
  std::string text(max, '\0');
  // A failed read gives a negative count and is treated like an empty file; otherwise the text
  // shrinks to the bytes really read, so no padding zeros reach the caller.
  long n = f.Read(text.data(), max);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

// False when the file cannot be opened; days past a short file read 0.
bool ReadDaySlots(const std::string& path, DaySlots& slots) {
  slots.fill(0);
  std::string bytes = ReadHead(path, kCounterFileSize);
  // Empty bytes alone cannot tell a missing file from one that exists but holds nothing; the
  // second counts as read, with all slots 0.
  if (bytes.empty() && !osf::FileExists(path)) return false;
  // An incomplete slot at the end is ignored: 10 bytes fill slots 0 and 1. The read limit
  // kCounterFileSize must not exceed four bytes per slot, or this would write past the array.
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + i);
    // Built byte by byte, so the host's byte order does not matter: 2C 01 00 00 gives 300. The top
    // byte is cast first because shifting it as a signed int could overflow.
    slots[i / 4] = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
  }
  return true;
}

unsigned LastSlot(unsigned year) { return year % 4 == 0 ? 365 : 364; }

CounterTotals YearlyTotals(const std::function<std::string(unsigned year)>& pathOf) {
  SystemTime now{};
  GetLocalSystemTime(now);
  unsigned d = DayOfYear(now);  // 1-based
  CounterTotals t;
  DaySlots slots;
  if (ReadDaySlots(pathOf(now.year), slots)) {
    t.today = slots[d - 1];
    // The test against d stops at slot 0, January 1, and keeps the unsigned index from wrapping.
    for (unsigned k = 0; k < 7 && k < d; ++k) t.last7 += slots[d - 1 - k];
    for (unsigned k = 0; k < 30 && k < d; ++k) t.last30 += slots[d - 1 - k];
  }
  // On January 3 d is 3: the current year gives slots 2, 1 and 0, then this adds 4 slots from the
  // end of last year for the week and 27 for the month. It reuses the slot array, so it must run
  // after the current year's sums.
  if (d < 30 && ReadDaySlots(pathOf(now.year - 1), slots)) {
    unsigned last = LastSlot(now.year - 1);
    for (unsigned k = 0; d + k < 7; ++k) t.last7 += slots[last - k];
    for (unsigned k = 0; d + k < 30; ++k) t.last30 += slots[last - k];
  }
  return t;
}

bool IsLevelCounter(const char* name) { return strstr(name, "SMS") && strstr(name, "QSIZE"); }

uint32_t CountREQFiles(const std::string& dir) { return static_cast<uint32_t>(osf::ListFolderNoCase(dir, "*.REQ").size()); }

}  // namespace

std::string GetConnectionErrorText(const char* connection) { return ReadConnectionErrorFile(connection); }

std::string GetMMSCRouteErrorText(const char* route) {
  return ReadHead(PrivateFolder() + "MMSCROUTE--" + NameInPath(route) + ".ERR", kConnectionErrorReadMax);
}

CounterTotals GetStatCounterTotals(const char* name) {
  std::string stats = PrivateFolder() + "STATS/";
  if (IsLevelCounter(name)) {
    DaySlots slots;
    // The result can be ignored because the slots are cleared before the file is opened.
    ReadDaySlots(stats + name + ".CTR", slots);
    return {slots[0], slots[0], slots[0]};
  }
  return YearlyTotals([&](unsigned year) { return stats + name + "-" + std::to_string(year) + ".CTR"; });
}

std::string GetConnectionCounterFileName(const char* connection, int kind, unsigned year) {
  return GetNamedCounterFileName(connection, kind, year);
}

CounterTotals GetConnectionCounterTotals(const char* connection, int kind) {
  return YearlyTotals([&](unsigned year) { return GetConnectionCounterFileName(connection, kind, year); });
}

std::string GetMMSCRouteCounterFileName(const char* route, int kind, unsigned year) {
  // Keeps the suffix lookup inside its four entries; an unknown kind reads the file without a
  // suffix.
  if (kind < 0 || kind > 3) kind = 0;
  return PrivateFolder() + "MMSCROUTE--" + NameInPath(route) + "-" + std::to_string(year) + kKindSuffix[kind] +
         ".CTR";
}

CounterTotals GetMMSCRouteCounterTotals(const char* route, int kind) {
  return YearlyTotals([&](unsigned year) { return GetMMSCRouteCounterFileName(route, kind, year); });
}

uint32_t GetSMSQueueCount() {
  // SMSQSIZE is a level counter, so today holds the current size. The folders are counted on top
  // of it at the time of the call.
  uint32_t count = GetStatCounterTotals("SMSQSIZE").today;
  std::string base = GetOutboundQueueDirectory(nullptr, nullptr, 0, nullptr);
  for (const std::string& sub : osf::ListFolderNoCase(base, "MMSQ__*", true)) {
    count += CountREQFiles(GetOutboundQueueDirectory(nullptr, sub.c_str(), 0, nullptr));
  }
  return count;
}

}  // namespace gw
