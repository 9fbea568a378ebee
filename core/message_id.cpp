// message_id: message numbers, random ids and reference numbers (see
// message_id.h).
#include "core/message_id.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "core/debug_log.h"
#include "core/process_frame.h"
#include "platform/base/osfile.h"
#include "platform/base/secure_random.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

namespace core {

namespace {
// This module's own lock.
CriticalSection& MessageIdCounterLock() {
  static CriticalSection* lock = new CriticalSection;  // never destroyed: threads may outlive main
  return *lock;
}
// A lock of its own, so taking a reference number never waits for GetNextUID, which can hold the
// id lock through a disk flush.
CriticalSection& PushTransactionIdLock() {
  static CriticalSection* lock = new CriticalSection;  // never destroyed: threads may outlive main
  return *lock;
}
}  // namespace

namespace {

// A restart continues this far above the saved number.
constexpr uint32_t kRestartGap = 1000;

// MessageIdCounterLock guards the uid, saved and random members, PushTransactionIdLock the ref
// members. A new member must be used under one lock throughout.
struct IdState {
  bool uidStarted = false;
  uint32_t uid = 0;
  bool savedKnown = false;  // saved holds what UID.DAT holds
  uint32_t saved = 0;
  bool randomStarted = false;
  uint32_t random = 0;
  bool refStarted = false;
  uint8_t ref = 0;
};

IdState g_ids;

std::string UidFilePath() {
  char dir[MAX_PATH];
  GetPrivateDataDirectory(dir);
  // The name is appended without a separator, so the folder has to arrive ending in '/'.
  return std::string(dir) + "UID.DAT";
}

bool ReadSavedUID(uint32_t& value) {
  osf::File f;
  if (osf::OpenFile(UidFilePath(), osf::kRead, osf::kShareReadWrite, osf::kOpenExisting, false, f) != 0) return false;
  unsigned char b[4];
  if (::pread(f.Fd(), b, 4, 0) != 4) return false;
  // The lowest byte comes first: 16, 39, 0, 0 reads as 10000. The top byte is cast before its
  // shift because 128 or more would overflow a signed int.
  value = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  return true;
}

// Stores value as UID.DAT's four bytes; flushed when durable is set.
bool WriteSavedUID(uint32_t value, bool durable) {
  osf::File f;
  if (osf::OpenFile(UidFilePath(), osf::kReadWrite, osf::kShareReadWrite, osf::kOpenAlways, false, f) != 0)
    return false;
  unsigned char b[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  if (::pwrite(f.Fd(), b, 4, 0) != 4) return false;
  if (durable && ::fdatasync(f.Fd()) != 0) return false;
  return true;
}

}  // namespace

uint32_t GetNextUID() {
  CSLock lock(MessageIdCounterLock());
  if (!g_ids.uidStarted) {
    g_ids.uidStarted = true;
    // The clock is only the fallback; a readable UID.DAT replaces it below.
    g_ids.uid = static_cast<uint32_t>(WallClockSeconds());
    uint32_t saved;
    if (ReadSavedUID(saved)) {
      g_ids.uid = saved + kRestartGap;
      g_ids.savedKnown = true;
      g_ids.saved = saved;
    }
  } else {
    g_ids.uid += 1;
  }
  // Reserve before handing out a number that a restart would repeat.
  if (!g_ids.savedKnown || g_ids.uid - g_ids.saved >= kRestartGap) {
    if (WriteSavedUID(g_ids.uid, true)) {
      g_ids.savedKnown = true;
      g_ids.saved = g_ids.uid;
    } else {
      // The number is still handed out; saved stays as it was, so the next call tries the write
      // again.
      WriteDebugLog("GetNextUID", "Error saving UID.DAT");
    }
  }
  return g_ids.uid;
}

void SaveUID() {
  CSLock lock(MessageIdCounterLock());
  if (!g_ids.uidStarted) return;
  uint32_t stored = 0;
  // A missing or short file counts as 0, so any other current number gets written.
  if (!ReadSavedUID(stored)) stored = 0;
  if (stored != g_ids.uid && WriteSavedUID(g_ids.uid, false)) {
    g_ids.savedKnown = true;
    g_ids.saved = g_ids.uid;
  }
}

uint32_t GetRandomID() {
  CSLock lock(MessageIdCounterLock());
  if (!g_ids.randomStarted) {
    g_ids.randomStarted = true;
    g_ids.random = static_cast<uint32_t>(WallClockSeconds());
  }
  // The step comes before the return, so even the first caller gets a stepped value, not the seed:
  // 1 would give 9877888.
  g_ids.random = g_ids.random * 1345u + 9876543u;
  return g_ids.random;
}

namespace {

// A process that cannot make an id nobody can guess must not hand one
// out: it stops.
void SecureRandomBytesOrStop(unsigned char* out, size_t size) {
  if (SecureRandomBytes(out, size)) return;
  WriteDebugLog("GetSecureRandomID", "Error:  no random source (getrandom, /dev/urandom)");
  abort();
}

}  // namespace

uint32_t GetSecureRandomID() {
  unsigned char b[4];
  SecureRandomBytesOrStop(b, sizeof b);
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 | static_cast<uint32_t>(b[2]) << 8 |
         b[3];
}

std::string GetSecureRandomToken(size_t hexDigits) {
  static const char kHex[] = "0123456789ABCDEF";
  // Two digits per byte, rounded up: 5 digits take 3 bytes, and the low half of the last is
  // unused.
  std::string raw((hexDigits + 1) / 2, '\0');
  SecureRandomBytesOrStop(reinterpret_cast<unsigned char*>(raw.data()), raw.size());
  std::string out;
  out.reserve(hexDigits);
  for (size_t i = 0; i < hexDigits; ++i) {
    unsigned char b = static_cast<unsigned char>(raw[i / 2]);
    // Even positions take the high half, odd ones the low half, so byte 0xA7 gives "A7".
    out += kHex[i % 2 ? b & 15 : b >> 4];
  }
  return out;
}

uint8_t GetNextReferenceNumber() {
  CSLock lock(PushTransactionIdLock());
  if (!g_ids.refStarted) {
    g_ids.refStarted = true;
    g_ids.ref = static_cast<uint8_t>(WallClockSeconds());
  } else {
    // The sum is an int; the cast brings 256 back to 0.
    g_ids.ref = static_cast<uint8_t>(g_ids.ref + 1);
  }
  return g_ids.ref;
}

void ResetIdCountersForTests() {
  CSLock a(MessageIdCounterLock());
  CSLock b(PushTransactionIdLock());
  // Replacing the whole struct touches both groups of counters, hence both locks. UID.DAT stays,
  // so the next GetNextUID reads it again as after a restart.
  g_ids = IdState{};
}

}  // namespace core
