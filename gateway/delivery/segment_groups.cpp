// segment_groups: group locks and order of long-message segments (see
// segment_groups.h).
#include "gateway/delivery/segment_groups.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <vector>

#include "core/debug_log.h"
#include "core/process_frame.h"
#include "core/queue_paths.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "gateway/delivery/sar_reassembly.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {
// This module's own lock.
CriticalSection& SarLockFileLock() {
  static CriticalSection* lock = new CriticalSection;  // never destroyed: threads may outlive main
  return *lock;
}
}  // namespace

namespace {

constexpr const char* kSARPrefix = "SAR-";
constexpr size_t kSARPrefixLength = 4;
constexpr const char* kPendingMark = "Pending:";
constexpr size_t kLockTextMax = 499;
constexpr uint64_t kLockLingerMs = 15000;

struct PendingSARLock {
  uint64_t tick;
  std::string mask;      // the group's segment files
  std::string lockPath;  // the group's lock file
};

std::list<PendingSARLock> g_pendingLocks;  // guarded by SarLockFileLock()

// The parts of a segment file name "SAR-<name>-<ref>-<count>-<number>...".
struct SegmentName {
  std::string namePart;  // "SAR-<name>"
  uint32_t reference = 0;
  unsigned count = 0;
  unsigned number = 0;
};

bool IsSegmentName(const char* fileName) { return fileName && StartsWithNoCase(fileName, kSARPrefix); }

// count and number stay 0 when the name does not parse.
SegmentName ParseSegmentName(const char* fileName) {
  SegmentName out;
  unsigned reference = 0, count = 0, number = 0;
  if (!ParseSegmentFileName(fileName, out.namePart, reference, count, number)) return SegmentName{};
  out.reference = reference;
  out.count = count;
  out.number = number;
  return out;
}

std::string SegmentFileName(const SegmentName& s, unsigned k) {
  char tail[48];
  snprintf(tail, sizeof tail, "-%x-%u-%u.req", s.reference, s.count, k);
  return s.namePart + tail;
}

// The queued segment files of one message's name part, listed once per
// question (a folder may hold many files; a listing is one pass over it).
std::vector<std::string> ListSegments(const std::string& folderPath, const SegmentName& s) {
  return osf::ListFolderNoCase(folderPath, s.namePart + "-*.REQ");
}

// The real name of segment k when it is queued, else empty.
std::string FindSegment(const std::vector<std::string>& queued, const SegmentName& s, unsigned k) {
  std::string wanted = SegmentFileName(s, k);
  for (const std::string& name : queued)
    if (EqualNoCase(name, wanted)) return name;
  return "";
}

std::string GroupFolder(const char* subQueue) { return GetOutboundQueueDirectory(nullptr, subQueue, 0, nullptr); }

// The group's lock file, found without regard to case when it exists.
std::string GroupLockPath(const std::string& folder, const std::string& group) {
  std::string found = osf::FindFileNoCase(folder, group + ".LCK");
  return found.empty() ? folder + group + ".LCK" : found;
}

// The NUL-ended text at the start of the file (at most 499 bytes).
std::string ReadLockText(osf::File& file) {
  char text[kLockTextMax + 1] = {};
  if (!file.Seek(0)) return "";
  long n = file.Read(text, kLockTextMax);
  if (n <= 0) return "";
  text[n] = '\0';
  return text;
}

void WriteLockText(osf::File& file, const std::string& text) {
  if (file.Seek(0)) file.Write(text.c_str(), text.size() + 1);
}

bool IsOwnClaim(const std::string& text, const char* connection) {
  return EqualNoCase(text, connection) || EqualNoCase(text, std::string(kPendingMark) + connection);
}

bool IsLongMessageCheckDisabled() {
  char value[50];
  SMSIniGetProfileString("KORVEL", "DisableLongMessageSMSCCheck", "", value, sizeof value);
  return IsTrueValue(value);
}

}  // namespace

std::string LongMessageGroup(const char* fileName) {
  if (!IsSegmentName(fileName)) return "";
  const char* first = strchr(fileName + kSARPrefixLength, '-');
  const char* second = first ? strchr(first + 1, '-') : nullptr;
  return second ? std::string(fileName, second - fileName) : "";
}

int LockLongMessageGroup(const char* fileName, const char* subQueue, const char* connection, osf::File& lock) {
  lock.Close();
  std::string group = LongMessageGroup(fileName);
  if (group.empty() || IsLongMessageCheckDisabled()) return 1;
  std::string lockPath = GroupLockPath(GroupFolder(subQueue), group);
  {
    // The exclusive open: only one thread at a time writes a claim.
    osf::File claim;
    if (osf::OpenFile(lockPath, osf::kReadWrite | osf::kRegularOnly, osf::kShareRead, osf::kOpenAlways, false,
                      claim) == 0) {
      std::string text = claim.Size() > 0 ? ReadLockText(claim) : "";
      if (!IsOwnClaim(text, connection)) {
        if (!text.empty() && !StartsWithNoCase(text.c_str(), kPendingMark)) return 0;  // another one sent from it
        WriteLockText(claim, std::string(kPendingMark) + connection);
      }
    }
  }
  if (osf::OpenFile(lockPath, osf::kReadWrite | osf::kRegularOnly, osf::kShareReadWrite, osf::kOpenAlways, false,
                    lock) != 0)
    return 0;
  std::string text = lock.Size() > 0 ? ReadLockText(lock) : "";
  if (text.empty() || IsOwnClaim(text, connection)) return 1;
  lock.Close();
  return 0;
}

void ReleaseLongMessageGroup(const char* fileName, const char* subQueue, const char* connection, int kept,
                             osf::File& lock) {
  if (!lock.IsOpen()) return;
  if (!kept) {
    std::string text = lock.Size() > 0 ? ReadLockText(lock) : "";
    if (text.empty() || StartsWithNoCase(text.c_str(), kPendingMark)) WriteLockText(lock, connection);
  }
  lock.Close();
  std::string group = LongMessageGroup(fileName);
  if (group.empty()) return;
  std::string folder = GroupFolder(subQueue);
  std::string mask = folder + group + "-*.REQ";
  if (!FileExists(mask)) AddPendingSARLock(mask, GroupLockPath(folder, group));
}

void AddPendingSARLock(const std::string& segmentMask, const std::string& lockPath) {
  CSLock hold(SarLockFileLock());
  g_pendingLocks.push_back(PendingSARLock{MonotonicMs(), segmentMask, lockPath});
}

void CleanupSARLockFiles(int force) {
  CSLock hold(SarLockFileLock());
  uint64_t now = MonotonicMs();
  for (auto it = g_pendingLocks.begin(); it != g_pendingLocks.end();) {
    if (!force && now - it->tick <= kLockLingerMs) {
      ++it;
      continue;
    }
    // A segment that came back keeps the lock file.
    if (!FileExists(it->mask)) osf::RemoveFile(it->lockPath);
    if (!osf::FileExists(it->lockPath)) {
      it = g_pendingLocks.erase(it);
    } else {
      it->tick = now;
      ++it;
    }
  }
}

size_t PendingSARLockCount() {
  CSLock hold(SarLockFileLock());
  return g_pendingLocks.size();
}

int IsLongMessageSegmentDue(const std::string& folderPath, const char* fileName) {
  if (!IsSegmentName(fileName)) return 1;
  SegmentName s = ParseSegmentName(fileName);
  if (s.count == 0 || s.number == 0) return 1;
  if (s.number == 1) return 1;
  std::vector<std::string> queued = ListSegments(folderPath, s);
  for (unsigned k = 1; k < s.number; ++k)
    if (!FindSegment(queued, s, k).empty()) return 0;
  return 1;
}

int CheckAdditionalLongMessageSegments(const std::string& folderPath, std::string& fileName) {
  if (!IsSegmentName(fileName.c_str())) return 0;
  SegmentName s = ParseSegmentName(fileName.c_str());
  if (s.count == 0 || s.number == 0) return 0;
  fprintf(stderr, "Debug:  segCount=%u, segNum=%u\r\n", s.count, s.number);
  if (s.number >= s.count) return 0;
  std::vector<std::string> queued = ListSegments(folderPath, s);
  for (unsigned k = s.number + 1; k <= s.count; ++k) {
    std::string next = FindSegment(queued, s, k);
    if (next.empty()) continue;
    fileName = next;
    WriteDebugLog("CheckAdditionalLongMessageSegments", fileName.c_str());
    return 1;
  }
  return 0;
}

}  // namespace gw
