// user_files: what the quota and credit files of an account share.
//
// Contract:
//  - GetUserFilePath: <UsersDir><user>/<name>. The account folder and the
//    file are looked up without regard to case, so that an account that
//    logs in as "Alice" and as "alice" uses one file; a new file goes into
//    the account folder as it is spelled already, and only when there is
//    none is the path spelled as given.
//  - FindUserFile: the same path, and whether the lookup found the file (a
//    lookup cached against its folders' stamps, so "not there" costs no
//    check of its own).
//  - kept (may be null): the account record's place for the answer of one
//    of these lookups (osfile.h KeptLookup), asked first: at thousands of
//    accounts the answers no longer stay in each thread's own.
//  - The files are shared with the MMS service centre. An open that
//    updates holds the file's exclusive lock (write access, read sharing:
//    see osfile.h), so an update in one program waits for the other's to
//    close; the opens are retried for QuotaOpenRetryMs / CreditOpenRetryMs
//    (30 s and 60 s) while the file is held.
//  - ShouldCloseAfterFlush: a cached file is closed after a flush pass that
//    wrote nothing, after more than 8 write-backs, or more than 3 on a
//    network path ("//" or "\\" in front), so other programs get their turn.
//  - The cached files of all accounts together (quota and credit, kept open
//    in the accounts' states) stay within half the process's descriptor
//    limit, so that thousands of busy accounts leave descriptors for queue
//    files and connections: the caches note each open and close, and a
//    call that finds the count over the budget writes its file back and
//    closes it before it returns. Any thread may call.
#pragma once
#include <cstddef>
#include <string>

#include "platform/base/osfile.h"

namespace core {

// "localsystem" (any case): the internal account that is never limited.
bool IsLocalSystemUser(const char* user);
std::string GetUserFilePath(const char* user, const char* name, osf::KeptLookup* kept = nullptr);
struct UserFile {
  std::string path;
  bool found = false;
};
UserFile FindUserFile(const char* user, const char* name, osf::KeptLookup* kept = nullptr);
// Writes the bytes at the start of the file; false on failure.
bool WriteAtFileStart(osf::File& file, const void* data, size_t size);
// Reads up to size bytes from the start of the file; the count read.
size_t ReadAtFileStart(osf::File& file, void* data, size_t size);
bool ShouldCloseAfterFlush(bool wrote, unsigned writes, const std::string& path);

void NoteCachedUserFileOpened();
void NoteCachedUserFileClosed();
bool CachedUserFilesOverBudget();
size_t CachedUserFilesOpen();
// 0: half the descriptor limit again.
void SetCachedUserFilesMaxForTests(size_t max);

unsigned QuotaOpenRetryMs();
unsigned CreditOpenRetryMs();
// Shortens the open retries (tests); 0, 0 restores 30 s and 60 s.
void SetUserFileOpenRetryForTests(unsigned quotaMs, unsigned creditMs);

}  // namespace core
