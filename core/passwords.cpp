// passwords: comparing passwords and the internal account's password
// (see passwords.h).
#include "core/passwords.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

namespace core {

namespace {

constexpr const char* kPasswordKey = "LocalSystemPassword";
constexpr const char* kLockFileName = "LOCALSYS.LCK";
constexpr unsigned kLockWaitMs = 5000;

std::string ReadInternalPassword() {
  char buf[151];
  SMSIniGetProfileString("KORVEL", kPasswordKey, "", buf, sizeof buf);
  return buf;
}

std::string MakeRandomPassword() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "";
    got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace

bool PasswordEquals(std::string_view given, std::string_view expected) {
  // Every byte of the longer text is visited whatever the contents, so the
  // time tells nothing about where a guess went wrong.
  size_t n = std::max(given.size(), expected.size());
  unsigned diff = given.size() != expected.size() ? 1u : 0u;
  for (size_t i = 0; i < n; ++i) {
    unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    unsigned char b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
    diff |= static_cast<unsigned>(a ^ b);
  }
  return diff == 0;
}

std::string GetInternalPassword() {
  std::string value = ReadInternalPassword();
  if (!value.empty()) return value;
  char dir[MAX_PATH];
  GetPrivateDataDirectory(dir);
  osf::File lock;
  for (unsigned waited = 0;; waited += 10) {
    int rc = osf::OpenFile(std::string(dir) + kLockFileName, osf::kReadWrite, osf::kShareNone, osf::kOpenAlways, false,
                           lock);
    if (rc == 0) break;
    if (rc != EWOULDBLOCK || waited >= kLockWaitMs) return "";
    SleepMs(10);
  }
  // Another program may have made it while we waited for the lock.
  value = ReadInternalPassword();
  if (!value.empty()) return value;
  value = MakeRandomPassword();
  if (value.empty() || !SMSIniWriteProfileString("KORVEL", kPasswordKey, value.c_str())) return "";
  return ReadInternalPassword();
}

}  // namespace core
