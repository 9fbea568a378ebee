// Gastrov: modem arbitration through lock files, the WSP calls (on
// wsp_session) and the dial-up calls (see gastrov.h).
#include "platform/gastrov/gastrov.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/base/osfile.h"
#include "platform/gastrov/wsp_session.h"
#include "platform/quillet/quillet.h"

namespace {

// Shares a modem between threads and processes through flock on files, passes the WSP calls on to
// wsp_session, and answers the dial-up and RAS calls with fixed results. LockBase turns a modem
// name into a path stem; ModemAllocate locks the stem's .LCK file and keeps the descriptor in an
// Allocation, the block behind the opaque handle. While it waits it holds a shared lock on the
// .REQ file, which ModemRequested probes from the holder's side. ModemRelease closes the
// descriptor, which ends the lock, and frees the Allocation, so the handle must not be used after
// it.
constexpr const char* kNotAvailableText = "Dial-up data connections are not available on this system";
constexpr int kStepMs = 100;

struct Allocation {
  int lockFd = -1;
  std::string requestPath;
};

// Cuts the text to size - 1 characters and ends it with NUL: "abcdef" into 4 bytes gives "abc". A
// null buffer or a size below 1 is left untouched.
void CopyText(char* out, int size, const char* text) {
  if (!out || size <= 0) return;
  size_t n = std::strlen(text);
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// The lock file path for a modem name, without its extension; empty when
// the name is empty.
std::string LockBase(const char* modemName) {
  std::string name = modemName ? modemName : "";
  if (name.empty()) return "";
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    // Slashes and dots become '_' too, so the name stays a single file name inside MODEMLCK. Names
    // that differ only in such characters share one lock: "COM 1" and "com_1" both give com_1.
    if (!plain) c = '_';
  }
  char buf[4096] = {0};
  GetPrivateDataDirectory(buf);
  std::string dir = osf::WithSlash(buf) + "MODEMLCK/";
  if (!osf::IsDirectory(dir)) osf::MakeDirs(dir);
  return dir + name;
}

int OpenLockFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
  // The umask may have removed the group bits from the mode given to open; another user of the
  // group needs them to open the file for reading and writing.
  if (fd >= 0) ::fchmod(fd, 0660);
  return fd;
}

bool TryLock(int fd, int how) {
  for (;;) {
    if (::flock(fd, how | LOCK_NB) == 0) return true;
    // A signal can interrupt flock; only then is the attempt repeated. A lock held elsewhere gives
    // false at once because of LOCK_NB.
    if (errno != EINTR) return false;
  }
}

}  // namespace

extern "C" {

// Without a dial-up profile the network is there already: connected.
int WSPRasDial(const char* profile, const char*, const char*, const char*, const char*) {
  return profile && *profile ? kGastrovNotAvailable : 0;
}
int WSPRasHangUp(const char*) { return 0; }

int WSPConnect(int sock, const char* wapGateway, const char* headers, void* session100, const char*) {
  return WSPConnectOn(sock, wapGateway, headers, session100);
}

int WSPDisconnect(int sock, const char*, void* session100, const char*) { return WSPDisconnectOn(sock, session100); }

int WSPRequest(int sock, const char*, void* session100, const void* request, unsigned length, char** reply,
               unsigned* replyLength, const char*) {
  return WSPRequestOn(sock, session100, request, length, reply, replyLength);
}

int WSPRasGetErrorString(int code, char* text, int size) {
  CopyText(text, size, code == kGastrovNotAvailable ? kNotAvailableText : "Unknown dial-up error");
  return code == kGastrovNotAvailable ? 1 : 0;
}

ModemHandle ModemAllocate(const char* modemName, int waitSeconds, const std::atomic<int>* shutdownFlag) {
  std::string base = LockBase(modemName);
  if (base.empty()) return nullptr;
  int fd = OpenLockFile(base + ".LCK");
  if (fd < 0) return nullptr;
  int requestFd = -1;  // opened when we have to wait
  bool announced = false;
  long waitedMs = 0;
  // Zero or a negative wait leaves the limit at 0, so the lock is tried just once. One second
  // gives 1000 ms: the first attempt and up to ten more.
  long limitMs = waitSeconds > 0 ? static_cast<long>(waitSeconds) * 1000 : 0;
  bool got = TryLock(fd, LOCK_EX);
  while (!got && waitedMs < limitMs && !(shutdownFlag && shutdownFlag->load())) {
    // Announce the wait with a shared lock on the request file; the holder's
    // ModemRequested probe may hold it for a moment, so keep trying.
    if (requestFd < 0) requestFd = OpenLockFile(base + ".REQ");
    if (requestFd >= 0 && !announced) announced = TryLock(requestFd, LOCK_SH);
    ::usleep(kStepMs * 1000);
    waitedMs += kStepMs;
    got = TryLock(fd, LOCK_EX);
  }
  // Ends our own announcement on success as well as on failure; otherwise the new holder's
  // ModemRequested would see this call's shared lock as a waiter.
  if (requestFd >= 0) ::close(requestFd);
  if (!got) {
    ::close(fd);
    return nullptr;
  }
  Allocation* a = new Allocation;
  // flock belongs to the open file, not to the process. Each call opens the file anew, so two
  // threads of one process exclude each other as well.
  a->lockFd = fd;
  a->requestPath = base + ".REQ";
  return a;
}

int ModemRequested(ModemHandle handle) {
  Allocation* a = static_cast<Allocation*>(handle);
  if (!a) return 0;
  int fd = ::open(a->requestPath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return 0;  // nobody ever waited
  // A waiter's shared lock makes the exclusive attempt fail. If it succeeds, the close below drops
  // it again at once, so that waiters can announce themselves.
  bool free = TryLock(fd, LOCK_EX);
  ::close(fd);
  return free ? 0 : 1;
}

void ModemRelease(ModemHandle handle) {
  Allocation* a = static_cast<Allocation*>(handle);
  // The lock file itself stays on disk; deleting it would let a waiter lock the old file while a
  // newcomer locks a new one under the same name.
  if (!a) return;
  ::close(a->lockFd);
  delete a;
}

int RasLoadListOrComboBox(void*, int) { return 0; }

int RasGetUserAndPassword(const char*, char* user, int userSize, char* password, int passwordSize) {
  // Both buffers become empty strings, so a caller that ignores the 0 still reads ended text.
  CopyText(user, userSize, "");
  CopyText(password, passwordSize, "");
  return 0;
}

int RasGetModemName(const char*, char* modemName, int size) {
  CopyText(modemName, size, "");
  return 0;
}

int ModemGetCIDForAPN(const char*, const char*) { return 0; }
int ModemDriverUpdateInitStrings(const char*, const char*) { return 0; }
int ModemReset(const char*) { return 0; }

}  // extern "C"
