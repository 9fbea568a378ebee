// user_files: shared pieces of the quota and credit files (see user_files.h).
#include "gateway/core/user_files.h"

#include <atomic>

#include "gateway/core/util/fileutil.h"
#include "gateway/core/queue_paths.h"
#include "gateway/core/util/strutil.h"

namespace gw {

namespace {
// Finds an account's files whatever the case of their names on disk, and reads or writes data at
// the start of an open one. Path building goes through FindUserFile, whose miss still yields a
// usable path for a new file. The retry times are atomic, so they can be replaced while other
// threads read them.
std::atomic<unsigned> g_quotaRetryMs{30000};
std::atomic<unsigned> g_creditRetryMs{60000};
}  // namespace

bool IsLocalSystemUser(const char* user) { return user && EqualNoCase(user, "localsystem"); }

UserFile FindUserFile(const char* user, const char* name) {
  std::string base = GetUserDirectory("");
  // GetUserDirectory(user) is base and the user's folder: built once here.
  std::string relative;
  if (user && *user) {
    AppendSafeFolderName(relative, user);
    relative += '/';
  }
  // With a null or empty user the name is looked up directly under the base directory.
  relative += name;
  std::string found = osf::FindFileNoCaseCached(base, relative);
  if (found.empty()) return {base + relative, false};
  return {found, true};
}

std::string GetUserFilePath(const char* user, const char* name) {
  UserFile file = FindUserFile(user, name);
  if (file.found || !user || !*user) return file.path;
  // A new file goes into the account's folder as it is already spelled.
  std::string base = GetUserDirectory("");
  // If the folder exists as "Bob" and the user is "bob", the new file goes into "Bob" instead of a
  // second folder.
  std::string folder = osf::FindFileNoCaseCached(base, SafeFolderName(user));
  return folder.empty() ? file.path : folder + "/" + name;
}

bool WriteAtFileStart(osf::File& file, const void* data, size_t size) {
  size_t written = 0;
  // A short write counts as failure.
  return file.Seek(0) && WriteFileWithRetry(file, data, size, &written) && written == size;
}

size_t ReadAtFileStart(osf::File& file, void* data, size_t size) {
  size_t got = 0;
  if (!file.Seek(0)) return 0;
  auto* p = static_cast<char*>(data);
  while (got < size) {
    size_t n = 0;
    // One read may return less than asked, so reading goes on until size, end of file or an error;
    // the caller must compare the returned count with size.
    if (!ReadFileWithRetry(file, p + got, size - got, &n) || n == 0) break;
    got += n;
  }
  return got;
}

bool ShouldCloseAfterFlush(bool wrote, unsigned writes, const std::string& path) {
  bool network = path.rfind("//", 0) == 0 || path.rfind("\\\\", 0) == 0;
  // A failed write closes at once; otherwise the ninth write closes a local file and the fourth
  // one on a network path.
  return !wrote || writes > 8 || (network && writes > 3);
}

unsigned QuotaOpenRetryMs() { return g_quotaRetryMs.load(); }
unsigned CreditOpenRetryMs() { return g_creditRetryMs.load(); }

void SetUserFileOpenRetryForTests(unsigned quotaMs, unsigned creditMs) {
  // Zero restores the default.
  g_quotaRetryMs = quotaMs ? quotaMs : 30000;
  g_creditRetryMs = creditMs ? creditMs : 60000;
}

}  // namespace gw
