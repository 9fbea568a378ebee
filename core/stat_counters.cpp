// stat_counters: see stat_counters.h.
#include "core/stat_counters.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/message_logs.h"
#include "core/process_frame.h"
#include "core/queue_paths.h"
#include "core/queue_walk.h"
#include "core/util/datetime_util.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

namespace core {

// Counts traffic per day in memory and carries the counts to and from counter files. Global
// counters sit in a fixed array and change through ChangeCounter, which picks the day's slot and
// opens the file on demand; per-name counters are entries of a linked list, opened, counted and
// released under one list lock. The flush functions write dirty counts back. Where two locks are
// held, g_yearLock comes before a counter's lock and g_namedFlushLock before g_namedLock; keep
// that order. The two hooks may stay null, and the flush thread then skips them.
std::atomic<void (*)()> FlushUserQuotaFilesHook{nullptr};
std::atomic<void (*)()> FlushUserCreditFilesHook{nullptr};

// An entry stays in the list when its file is closed, so a pointer to it holds until
// DeleteNamedList. While users is above 0 the idle check in FlushNamedCounters leaves the file
// open.
struct NamedCounter {
  std::string path;
  osf::File file;
  time_t lastUse = 0;
  int users = 0;
  bool dirty = false;
  uint32_t counts[kCounterSlots] = {};
  NamedCounter* next = nullptr;
};

namespace {

struct GlobalCounter {
  std::mutex lock;
  osf::File file;
  unsigned fileYear = 0;  // the year of the open file (yearly counters)
  bool dirty = false;
  uint32_t counts[kCounterSlots] = {};
};

const char* const kGlobalNames[kStatCounterCount] = {
    "SMSSUBMIT", "SMSSENT", "SMSRECEIVED", "SMSFAILED", "SMSRETRY", "MMSIN-MODEM", "SMSQSIZE", "SMSINQSIZE",
    "SMSRCPTQSIZE"};
const char* const kNamedSuffixes[4] = {"", "-RECEIVED", "-RETRY", "-FAILED"};

GlobalCounter g_counters[kStatCounterCount];
StatCounterSet g_set = {kGlobalNames, kStatCounterCount, STAT_SMSQSIZE, false, true};
std::mutex g_yearLock;
// 0 until the first count after InitStatCounters; that count goes through ChangeYear, which then
// finds no open files.
std::atomic<unsigned> g_year{0};

std::mutex g_namedLock;           // the list, and each entry's fields
std::mutex g_namedFlushLock;      // one write-back pass at a time
NamedCounter* g_namedHead = nullptr;

bool IsLevelCounter(int type) { return type >= g_set.firstLevel; }

std::string PrivateDataFolder() {
  char dir[MAX_PATH];
  GetPrivateDataDirectory(dir);
  return dir;
}

std::string GlobalCounterPath(int type, unsigned year) {
  std::string path = PrivateDataFolder() + "STATS/" + g_set.names[type];
  if (!IsLevelCounter(type)) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "-%u", year);
    path += suffix;
  }
  return path + ".CTR";
}

// 1 January gives slot 0 and day 366 of a leap year slot 365; a day out of range falls back to
// slot 0.
unsigned SlotFor(int type, const SystemTime& now) {
  if (IsLevelCounter(type)) return 0;
  unsigned day = DayOfYear(now);
  return (day >= 1 && day <= kCounterSlots) ? day - 1 : 0;
}

// Bytes are placed by shifting, so the file does not depend on the machine's byte order: 300 is
// stored as 2C 01 00 00.
void Encode(const uint32_t* counts, uint8_t* out) {
  for (int i = 0; i < kCounterSlots; ++i) {
    uint32_t v = counts[i];
    for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<uint8_t>(v >> (8 * b));
  }
}

void Decode(const uint8_t* in, size_t length, uint32_t* counts) {
  std::memset(counts, 0, sizeof(uint32_t) * kCounterSlots);
  // Only whole counts are taken: a length of 10 fills two slots, and the rest stay 0.
  for (size_t i = 0; i < kCounterSlots && (i + 1) * 4 <= length; ++i)
    counts[i] = uint32_t{in[i * 4]} | uint32_t{in[i * 4 + 1]} << 8 | uint32_t{in[i * 4 + 2]} << 16 |
                uint32_t{in[i * 4 + 3]} << 24;
}

// The whole counter in one write at offset 0.
void WriteCounterFile(osf::File& file, const uint8_t* bytes) {
  if (file.Seek(0)) WriteFileWithRetry(file, bytes, kCounterFileSize, nullptr);
}

void WriteCounterFile(osf::File& file, const uint32_t* counts) {
  uint8_t bytes[kCounterFileSize];
  Encode(counts, bytes);
  WriteCounterFile(file, bytes);
}

// Under the counter's lock.
void WriteBackAndClose(GlobalCounter& c) {
  if (c.file.IsOpen() && c.dirty) WriteCounterFile(c.file, c.counts);
  c.file.Close();
  c.dirty = false;
}

// Under the counter's lock: opens this year's file and reads it; a short
// file is reset to 1464 zero bytes.
bool OpenGlobalCounter(GlobalCounter& c, int type, unsigned year) {
  std::string stats = PrivateDataFolder() + "STATS";
  if (!osf::IsDirectory(stats)) osf::MakeDirs(stats);
  if (osf::OpenFile(GlobalCounterPath(type, year), osf::kReadWrite, osf::kShareReadWrite, osf::kOpenAlways, false,
                    c.file) != 0)
    return false;
  uint8_t bytes[kCounterFileSize];
  size_t got = 0;
  if (!ReadFileWithRetry(c.file, bytes, sizeof bytes, &got) || got < sizeof bytes) {
    std::memset(bytes, 0, sizeof bytes);
    WriteCounterFile(c.file, bytes);
    ::fdatasync(c.file.Fd());
    // Makes Decode give zeros, matching what was just written.
    got = 0;
  }
  Decode(bytes, got, c.counts);
  c.fileYear = year;
  c.dirty = false;
  return true;
}

// The first count of a new year writes every counter back into its own
// old-year file and closes it; the next use opens the new year's file.
void ChangeYear(unsigned year) {
  std::lock_guard<std::mutex> yearLock(g_yearLock);
  // Looked at again under the lock, because several threads may have seen the old year; only the
  // first does the work.
  if (g_year.load() == year) return;
  for (GlobalCounter& c : g_counters) {
    std::lock_guard<std::mutex> lock(c.lock);
    // Level counters are closed too. Their file name has no year, so the next use reads the same
    // value back.
    WriteBackAndClose(c);
  }
  // Set last, so a thread that still sees the old year waits at g_yearLock until the old files are
  // closed.
  g_year = year;
}

void ChangeCounter(int type, uint32_t n, bool add) {
  if (type < 0 || type >= g_set.count) return;
  SystemTime now;
  GetLocalSystemTime(now);
  if (g_year.load() != now.year) ChangeYear(now.year);
  unsigned slot = SlotFor(type, now);
  GlobalCounter& c = g_counters[type];
  std::lock_guard<std::mutex> lock(c.lock);
  // A caller that read the time just before another thread changed the
  // year must not count the new year into the old file, nor the reverse.
  if (c.file.IsOpen() && !IsLevelCounter(type) && c.fileYear != now.year) WriteBackAndClose(c);
  // When the open fails this count is dropped, and the next call tries again.
  if (!c.file.IsOpen() && !OpenGlobalCounter(c, type, now.year)) return;
  uint32_t& v = c.counts[slot];
  // Subtraction is held at 0 because the count is unsigned: 3 less 5 gives 0, not a huge number.
  v = add ? v + n : (v > n ? v - n : 0);
  c.dirty = true;
  if (g_set.writeThrough) {
    uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
    // Slot 40 is written at offset 160. With dirty cleared afterwards, the flush does not write
    // the file again.
    if (c.file.Seek(static_cast<int64_t>(slot) * 4)) WriteFileWithRetry(c.file, bytes, sizeof bytes, nullptr);
    c.dirty = false;
  }
}

// Frees entries whatever their users count, so no thread may hold one; InitStatCounters runs
// before counting starts for this reason.
void DeleteNamedList() {
  std::lock_guard<std::mutex> lock(g_namedLock);
  while (NamedCounter* e = g_namedHead) {
    g_namedHead = e->next;
    delete e;
  }
}

}  // namespace

void UseStatCounterSet(const StatCounterSet& set) {
  // Copies the pointer to the names, not the names, so the caller's array must outlive all
  // counting.
  g_set = set;
  // Keeps every type that passes the range check inside g_counters.
  if (g_set.count > kStatCounterCount) g_set.count = kStatCounterCount;
}

void InitStatCounters() {
  std::string stats = PrivateDataFolder() + "STATS/";
  // CountQueuedMessages adds to what is there, so an old size left on disk would be counted on top
  // of the new one.
  for (int type = g_set.firstLevel; type < g_set.count; ++type) osf::RemoveFile(stats + g_set.names[type] + ".CTR");
  {
    std::lock_guard<std::mutex> yearLock(g_yearLock);
    for (GlobalCounter& c : g_counters) {
      std::lock_guard<std::mutex> lock(c.lock);
      // Closes without writing back; counts not yet flushed are dropped.
      c.file.Close();
      c.dirty = false;
      c.fileYear = 0;
      std::memset(c.counts, 0, sizeof c.counts);
    }
    g_year = 0;
  }
  DeleteNamedList();
  if (g_set.countQueues) CountQueuedMessages();
}

namespace {

uint32_t CountFiles(const std::string& base, int allEntries, const char* mask, bool skipMMSQ) {
  uint32_t count = 0;
  QueueWalk walk;
  for (int more = FindFirstQueueFile(walk, base.c_str(), allEntries, mask); more; more = FindNextQueueFile(walk))
    if (!skipMMSQ || !StartsWithNoCase(walk.subfolder, "MMSQ__")) ++count;
  return count;
}

}  // namespace

void CountQueuedMessages() {
  // mmsc's notification drop folders (MMSQ__<user>) are not our queue.
  std::string outbound = GetOutboundQueueDirectory("", "", 0, nullptr);
  AddStatCounter(STAT_SMSQSIZE, CountFiles(outbound, 1, "*.REQ", true));
  std::string inbound = GetSMSInDirectory();
  AddStatCounter(STAT_SMSINQSIZE, CountFiles(inbound, 0, "*.IN", false) + CountFiles(inbound, 0, "*.REC", false));
  AddStatCounter(STAT_SMSRCPTQSIZE, CountFiles(inbound, 0, "*.RCT", false));
}

void AddStatCounter(int type, uint32_t n) { ChangeCounter(type, n, true); }

void SubtractStatCounter(int type, uint32_t n) { ChangeCounter(type, n, false); }

uint32_t GetStatCounter(int type) {
  if (type < 0 || type >= g_set.count) return 0;
  SystemTime now;
  GetLocalSystemTime(now);
  GlobalCounter& c = g_counters[type];
  std::lock_guard<std::mutex> lock(c.lock);
  // Reading never opens a file, so after a start the result is 0 until the first count, even when
  // the disk holds a value.
  if (!c.file.IsOpen() || (!IsLevelCounter(type) && c.fileYear != now.year)) return 0;
  return c.counts[SlotFor(type, now)];
}

// Name "bob", kind 2 and year 2024 give "bob-2024-RETRY.CTR". A null name counts as empty, and a
// kind outside 0-3 gets no suffix.
std::string GetNamedCounterFileName(const char* name, int kind, unsigned year) {
  std::string safe = name ? name : "";
  MakeFileSafeName(safe.data());
  char tail[48];
  std::snprintf(tail, sizeof tail, "-%d%s.CTR", static_cast<int>(year),
                (kind >= 0 && kind < 4) ? kNamedSuffixes[kind] : "");
  return PrivateDataFolder() + safe + tail;
}

NamedCounter* OpenNamedCounter(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_namedLock);
  NamedCounter* e = g_namedHead;
  while (e && e->path != path) e = e->next;
  if (!e) {
    e = new NamedCounter;
    e->path = path;
    e->next = g_namedHead;
    // Linked before the open, so after a failure the entry remains with a closed file and a later
    // call retries it. No user is counted then, and there is nothing to release.
    g_namedHead = e;
  }
  if (!e->file.IsOpen()) {
    if (osf::OpenFile(path, osf::kReadWrite, osf::kShareReadWrite, osf::kOpenAlways, false, e->file) != 0)
      return nullptr;
    uint8_t bytes[kCounterFileSize];
    size_t got = 0;
    if (!ReadFileWithRetry(e->file, bytes, sizeof bytes, &got)) got = 0;
    // A reopened entry takes its counts from disk again. The idle close skips dirty entries, so
    // nothing unsaved is replaced here. Unlike a global file, a short one is not rewritten; its
    // missing slots are read as 0.
    Decode(bytes, got, e->counts);
  }
  ++e->users;
  return e;
}

void ReleaseNamedCounter(NamedCounter* entry) {
  if (!entry) return;
  std::lock_guard<std::mutex> lock(g_namedLock);
  entry->lastUse = WallClockSeconds();
  if (entry->users > 0) --entry->users;
}

void AddNamedCounter(const char* name, int kind, uint32_t n) {
  SystemTime now;
  GetLocalSystemTime(now);
  unsigned slot = SlotFor(STAT_SMSSUBMIT, now);
  // Slot and year come from the same time reading, so a count at the turn of the year cannot pair
  // one year's day with the other year's file.
  NamedCounter* e = OpenNamedCounter(GetNamedCounterFileName(name, kind, now.year));
  if (!e) return;
  {
    std::lock_guard<std::mutex> lock(g_namedLock);
    e->counts[slot] += n;
    e->dirty = true;
  }
  ReleaseNamedCounter(e);
}

void FlushNamedCounters() {
  std::lock_guard<std::mutex> pass(g_namedFlushLock);
  std::unique_lock<std::mutex> lock(g_namedLock);
  for (NamedCounter* e = g_namedHead; e; e = e->next) {
    if (!e->dirty || !e->file.IsOpen()) continue;
    // Cleared before the lock is let go: a count arriving during the write sets it again, and the
    // next pass saves it.
    e->dirty = false;
    uint8_t bytes[kCounterFileSize];
    Encode(e->counts, bytes);
    // The disk write runs without the list lock; only this pass closes
    // files, so the handle stays valid meanwhile.
    lock.unlock();
    WriteCounterFile(e->file, bytes);
    // The walk can go on from e because new entries are linked only at the head; those added
    // meanwhile wait for the next pass.
    lock.lock();
  }
  // An entry released at second 1000 is closed from 1301 on. The dirty test matters here, since
  // counts may have come in while the lock was open.
  time_t now = WallClockSeconds();
  for (NamedCounter* e = g_namedHead; e; e = e->next)
    if (e->file.IsOpen() && e->users == 0 && !e->dirty && now - e->lastUse > 300) e->file.Close();
}

// Writes while holding the list lock, so per-name counting waits, and closes files even with users
// left. A later OpenNamedCounter opens them again.
void CloseNamedCounters() {
  std::lock_guard<std::mutex> pass(g_namedFlushLock);
  std::lock_guard<std::mutex> lock(g_namedLock);
  for (NamedCounter* e = g_namedHead; e; e = e->next) {
    if (e->dirty && e->file.IsOpen()) WriteCounterFile(e->file, e->counts);
    e->dirty = false;
    e->file.Close();
  }
}

void FlushStatCounters() {
  for (GlobalCounter& c : g_counters) {
    std::lock_guard<std::mutex> lock(c.lock);
    if (!c.dirty || !c.file.IsOpen()) continue;
    c.dirty = false;
    // The counter's lock is held during this write, so only counting on this one counter waits.
    WriteCounterFile(c.file, c.counts);
  }
  FlushNamedCounters();
}

void CloseStatCounters() {
  FlushStatCounters();
  for (GlobalCounter& c : g_counters) {
    std::lock_guard<std::mutex> lock(c.lock);
    // Saves what was counted between the flush and this close.
    WriteBackAndClose(c);
  }
  CloseNamedCounters();
}

void ThreadFlushCounters() {
  while (!ShutdownFlag) {
    // The hook is loaded once, so the pointer tested is the pointer called.
    if (void (*flush)() = FlushUserQuotaFilesHook.load()) flush();
    if (void (*flush)() = FlushUserCreditFilesHook.load()) flush();
    CloseIdleUserSMSLogs();
    SleepMs(500);
  }
}

}  // namespace core
