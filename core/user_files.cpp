// user_files: shared pieces of the quota and credit files (see user_files.h).
#include "core/user_files.h"

#include <atomic>

#include "core/queue_paths.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"

namespace core {

namespace {
std::atomic<unsigned> g_quotaRetryMs{30000};
std::atomic<unsigned> g_creditRetryMs{60000};
// Half the descriptor limit (512 when the system does not say).
osf::KeptFileBudget g_budget(2, 1, 512);
}  // namespace

bool IsLocalSystemUser(const char* user) { return user && EqualNoCase(user, "localsystem"); }

UserFile FindUserFile(const char* user, const char* name, osf::KeptLookup* kept) {
  std::string base = GetUserDirectory("");
  // GetUserDirectory(user) is base and the user's folder: built once here.
  std::string relative;
  if (user && *user) {
    AppendSafeFolderName(relative, user);
    relative += '/';
  }
  relative += name;
  std::string found = osf::FindFileNoCaseCached(base, relative, kept);
  if (found.empty()) return {base + relative, false};
  return {found, true};
}

std::string GetUserFilePath(const char* user, const char* name, osf::KeptLookup* kept) {
  if (!user || !*user) return FindUserFile(user, name, kept).path;
  // The file, found as it is spelled already; else the account's folder as
  // it is spelled, so that a new file goes there too. One cached look-up
  // while the file is there, the folder's the only walk of the users'
  // folder when its spelling differs.
  std::string base = GetUserDirectory("");
  std::string own = SafeFolderName(user);
  std::string found = osf::FindFileNoCaseCached(base, own + "/" + name, kept);
  if (!found.empty()) return found;
  std::string folder = osf::FindFileNoCaseCached(base, own);
  if (folder.empty()) return base + own + "/" + name;
  folder += '/';
  found = osf::FindFileNoCaseCached(folder, name);
  return found.empty() ? folder + name : found;
}

bool WriteAtFileStart(osf::File& file, const void* data, size_t size) {
  size_t written = 0;
  return WriteFileAtWithRetry(file, 0, data, size, &written) && written == size;
}

size_t ReadAtFileStart(osf::File& file, void* data, size_t size) {
  size_t got = 0;
  auto* p = static_cast<char*>(data);
  while (got < size) {
    size_t n = 0;
    if (!ReadFileAtWithRetry(file, int64_t(got), p + got, size - got, &n) || n == 0) break;
    got += n;
  }
  return got;
}

bool ShouldCloseAfterFlush(bool wrote, unsigned writes, const std::string& path) {
  bool network = path.rfind("//", 0) == 0 || path.rfind("\\\\", 0) == 0;
  return !wrote || writes > 8 || (network && writes > 3);
}

unsigned QuotaOpenRetryMs() { return g_quotaRetryMs.load(); }
unsigned CreditOpenRetryMs() { return g_creditRetryMs.load(); }

void SetUserFileOpenRetryForTests(unsigned quotaMs, unsigned creditMs) {
  g_quotaRetryMs = quotaMs ? quotaMs : 30000;
  g_creditRetryMs = creditMs ? creditMs : 60000;
}

void NoteCachedUserFileOpened() { g_budget.Opened(); }
void NoteCachedUserFileClosed() { g_budget.Closed(); }
bool CachedUserFilesOverBudget() { return g_budget.Over(); }
size_t CachedUserFilesOpen() { return g_budget.Open(); }
void SetCachedUserFilesMaxForTests(size_t max) { g_budget.SetMaxForTests(max); }

}  // namespace core
