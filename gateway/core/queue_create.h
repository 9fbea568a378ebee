// queue_create: creating new queue files under unique names.
//
// Contract:
//  - A queue file is never visible half-written. CreateMessageFile and
//    CreateSARSegmentFile open the file read/write and not shared: a
//    message file without a name where the file system can make one
//    (osf::OpenUnnamedFile), else (and a segment file always) under the
//    temporary name ".~" + final name in the same folder (folder
//    walkers skip names beginning with '.'); the caller writes the whole
//    record through file and then calls PublishQueueFile, which gives it
//    its final name (never replacing an existing file), closes it and
//    tells the name to the senders (HandOffQueueFile). A NewQueueFile
//    dropped without being published is deleted, so a writer that gives
//    up leaves nothing behind; an unnamed one is not even left by a crash.
//  - Message files: folder + MessageIDPrefix + the next message number as
//    "%08X" + "." + extension (no "." for an empty extension); a name that
//    is taken (while they are made under temporary names: also its
//    temporary name) takes a new number; the folders are created after the
//    first failure; at most 1000 attempts. The name without folder and extension
//    is the message id.
//  - SAR segment files: folder + "SAR-" + MessageIDPrefix + group name (its
//    first 50 characters, each of ? * : / \ | written '!') + "-%x-%u-%u"
//    (reference, count, sequence) + "." + extension. A segment never
//    replaces a queued one: when its name is taken, or for the first
//    segment (sequence 0 or 1) when any name of the group is taken, the
//    reference moves on by one; the caller keeps the reference it gets
//    back for the remaining segments of the group.
//  - UseTempFileAttribute (a Windows caching hint) has no Linux
//    counterpart; files are created the same way whatever it says.
//  - CreateRandomNamedFile: folder + GetRandomID as "%08X" + "." +
//    extension, created new and read-shared, opened in place (temporary and
//    converted files that nobody picks up from a folder).
#pragma once
#include <cstdint>
#include <string>

#include "platform/base/osfile.h"

namespace gw {

struct NewQueueFile {
  osf::File file;        // open, unnamed or on tempPath, until published
  std::string path;      // the final path; its name is the message id
  std::string tempPath;  // empty once published or discarded, and when unnamed
  bool unnamed = false;  // file has no name yet

  NewQueueFile() = default;
  NewQueueFile(NewQueueFile&&) = default;
  NewQueueFile& operator=(NewQueueFile&&) = default;
  ~NewQueueFile();
};

bool CreateMessageFile(NewQueueFile& out, const std::string& folder, const char* extension);
bool CreateSARSegmentFile(NewQueueFile& out, const std::string& folder, const char* groupName, uint32_t& reference,
                          unsigned count, unsigned sequence, const char* extension);
// Gives the completed file its final name, closes it and hands the name
// to the senders; false (and the temporary file deleted) when the final
// name was taken meanwhile or the rename or link failed.
bool PublishQueueFile(NewQueueFile& f);
// Closes and deletes an unpublished file.
void DiscardQueueFile(NewQueueFile& f);

// rename() that fails (errno EEXIST) instead of replacing the target.
bool RenameNoReplace(const std::string& from, const std::string& to);

bool CreateRandomNamedFile(osf::File& out, std::string& pathOut, const std::string& folder, const char* extension);

// folder + MessageIDPrefix + "%08X" + "." + extension.
std::string QueueFileName(const std::string& folder, uint32_t number, const char* extension);
std::string SARSegmentFileName(const std::string& folder, const char* groupName, uint32_t reference, unsigned count,
                               unsigned sequence, const char* extension);
// Each of ? * : / \ | becomes '!'.
void SanitizeSARName(std::string& text);

}  // namespace gw
