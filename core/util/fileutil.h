// fileutil: file reads and writes that ride out a short lack of system
// resources, existence tests, folder trees and file-name texts.
//
// Contract:
//  - ReadFileWithRetry/WriteFileWithRetry: one platform read or write; when
//    it fails for lack of system resources (ENOMEM, ENOBUFS) it sleeps
//    100 x n ms after the n-th failure and tries again, at most 20 attempts
//    (the 20th failure also sleeps, 2000 ms). When any retry happened a
//    debug line tells how it ended. The write writes the whole range.
//    The ...At forms read and write at an offset, leaving the file's
//    position where it is (one system call instead of a seek and a read);
//    a negative offset counts as 0.
//  - Wildcard paths (FileExists, CountMatchingFiles, IsExistingFile) match
//    the last path component with '*' and '?', without regard to case;
//    names beginning with '.' (temporary files) are never matched.
//  - CreatePathDirectories makes every missing folder up to the path's
//    last '/'; the part after it is a file name and is not created.
//    Given missing = true (an open or link of the path just failed with
//    ENOENT), it makes them without first looking whether the last is
//    there: in a folder that gains names all the time, each look for a
//    name not yet there waits on the folder's lock.
//  - CreateFileWithRetry: the open (creating the folders once when it is
//    not an open of an existing file) is repeated every 1 ms while the file
//    exists and the time limit has not passed (a file held by another
//    opener); returns 0 or the errno of the last attempt.
//  - Every file name text here uses '/' as separator; GetFileNameFromPath
//    also cuts at '\' so that a name received from outside cannot carry a
//    folder part.
//  - IsAccountFolderName: a name or number that becomes a folder name (an
//    account's, a user's): not empty, no '\', '/', ':' and no control
//    character, not beginning with '.' (osf::IsAccountFolderName, the rule
//    Dravon's account names follow too).
//  - ResolveInside(folder, path): path resolved (symbolic links followed)
//    when it lies strictly inside folder (itself resolved, without trailing
//    '/'); else empty, and empty when path does not exist.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/osfile.h"

namespace core {

bool ReadFileWithRetry(osf::File& file, void* buffer, size_t count, size_t* readOut);
bool WriteFileWithRetry(osf::File& file, const void* buffer, size_t count, size_t* writtenOut);
bool ReadFileAtWithRetry(osf::File& file, int64_t pos, void* buffer, size_t count, size_t* readOut);
bool WriteFileAtWithRetry(osf::File& file, int64_t pos, const void* buffer, size_t count, size_t* writtenOut);
// The retry loop itself: attempt() returns true on success, or false with
// err set to the errno. Exposed so the timing can be checked.
bool RunWithResourceRetry(const char* tag, const std::function<bool(int& err)>& attempt);
// Test seam: replaces the sleep of the retry loop (null restores it).
void SetResourceRetrySleep(void (*sleepMs)(unsigned));

// Bytes written (the text without its NUL), 0 on failure.
size_t WriteStringToFile(osf::File& file, const char* text);
// Writes text as a queue file's Data value (EscapeQueueData).
bool WriteStringEscaped(osf::File& file, const char* text);
// Copies source from its position to its end into target at target's
// position and ends target there; false on a failed or short write.
bool CopyRestOfFile(osf::File& source, osf::File& target);
bool TruncateFile(osf::File& file);
bool EmptyFile(osf::File& file);
// Takes an open queue file out of its folder: unlinks the name (a link put
// in its place goes, never its target), and only when that fails empties
// the file through the open descriptor (never a file with other names),
// so that a later pass drops it. The file stays open (and locked) for the
// caller to close; true when it was removed.
bool RemoveOpenQueueFile(osf::File& file, const std::string& path);
// Leaves the position after an EF BB BF mark, else where it was.
void SkipUTF8BOM(osf::File& file);
// Hooks around a sender's use of a queue file; they do nothing.
void QueueFileOpenedHook(osf::File& file);
int QueueFileReadHook(osf::File& file);

bool FileExists(const std::string& pattern);
size_t CountMatchingFiles(const std::string& pattern);
// True when the first match (in name order) is not a folder.
bool IsExistingFile(const std::string& pattern);
// Deletes the folder's files, recurses into subfolders whose names do not
// begin with '.', and removes the folder. Symbolic links are removed, not
// followed. An empty path does nothing.
void DeleteDirectoryTree(const std::string& path);
// name.ext -> name1.ext ... name100.ext, the first that does not exist;
// unchanged when all do.
void MakeUniqueFileName(std::string& path);
std::string GetFileNameFromPath(const std::string& path);
// ':', '/' and '\' become '-'.
void MakeFileSafeName(char* text);
// False when the text holds one of ? * : / \ |.
bool IsSafeFileName(const char* text);
// Each of ? * : / \ | becomes '-'.
void SanitizeFileName(char* text);

void CreatePathDirectories(const std::string& path, bool missing = false);
// The first executable file named name in the folders of $PATH (a default
// list when it is unset); empty when there is none.
std::string FindProgramOnPath(const std::string& name);
int CreateFileWithRetry(const std::string& name, unsigned access, unsigned share, osf::Disposition disp,
                        bool deleteOnClose, unsigned timeLimitMs, osf::File& out);

bool IsAccountFolderName(std::string_view name);
std::string ResolveInside(const std::string& folder, const std::string& path);

}  // namespace core
