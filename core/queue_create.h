// queue_create: creating new queue files under unique names.
//
// Contract:
//  - A queue file is never visible half-written. CreateMessageFile and
//    CreateSARSegmentFile open the file read/write and not shared: a
//    message file without a name where the file system can make one
//    (osf::OpenUnnamedFile; made in the queue base folder when its own
//    folder lies inside it, so that the files of many accounts' folders
//    take their inodes from one place; the link puts it in its folder, or
//    a copy when that folder lies on another file system, after which
//    each file is made in its own folder), else (and a segment file
//    always) under the temporary name ".~" + final name in the same
//    folder (folder walkers skip names beginning with '.'); the caller
//    writes the whole record through file and then calls
//    PublishQueueFile, which gives it
//    its final name (never replacing an existing file), closes it and
//    tells the name to the senders (HandOffQueueFile, or
//    HandOffOpenQueueFile for a file NameQueueFile named). A NewQueueFile
//    dropped without being published is deleted, so a writer that gives
//    up leaves nothing behind; an unnamed one is not even left by a crash.
//  - NameCheck::kAtLink, for writers that need the message id only once
//    the record is complete: where the file is made without a name, its
//    name is not looked for when it is made. NameQueueFile links it under
//    that name, or under the next number while the name is taken, so
//    f.path (and the id) is final only then. Under temporary names the
//    name is looked for at once, as with kAtCreate (numberAtLink false).
//  - NameQueueFile gives a completed file its final name and keeps it
//    open and locked as an open sharing nothing: a sender that finds the
//    name in a listing cannot take it until PublishQueueFile closes it and
//    hands the name off. A file named and dropped unpublished is deleted.
//  - A queue folder removed while a file without a name was written in
//    it (an idle folder's clean-up) is made again for the link.
//  - Message files: folder + MessageIDPrefix (of the queue naming options,
//    queue_paths.h) + the next message number as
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

namespace core {

struct NewQueueFile {
  osf::File file;             // open, unnamed or on tempPath, until published
  std::string path;           // the final path; its name is the message id
  std::string tempPath;       // empty once named or discarded, and when unnamed
  bool unnamed = false;       // file has no name yet
  bool numberAtLink = false;  // path is a first choice: NameQueueFile settles it
  bool named = false;         // has its final name, not yet published
  std::string extension;      // for a further choice (numberAtLink)

  NewQueueFile() = default;
  NewQueueFile(NewQueueFile&&) = default;
  NewQueueFile& operator=(NewQueueFile&&) = default;
  ~NewQueueFile();
};

enum class NameCheck {
  kAtCreate,  // the name is free when the file is made: path is final
  kAtLink,    // the link finds a taken name (see above)
};

bool CreateMessageFile(NewQueueFile& out, const std::string& folder, const char* extension,
                       NameCheck check = NameCheck::kAtCreate);
bool CreateSARSegmentFile(NewQueueFile& out, const std::string& folder, const char* groupName, uint32_t& reference,
                          unsigned count, unsigned sequence, const char* extension);
// Gives the completed file its final name and keeps it open and locked;
// false (and the file deleted) when the name was taken (with numberAtLink:
// 1000 names in all) or the rename or link failed. True at once for a
// file already named.
bool NameQueueFile(NewQueueFile& f);
// Names the completed file (where NameQueueFile has not), closes it and
// hands the name to the senders; false (and the file deleted) when it
// could not be named. A file NameQueueFile named, given with the whole
// text written to it, is handed off open and locked instead
// (HandOffOpenQueueFile): the sender that takes it needs no open or read.
bool PublishQueueFile(NewQueueFile& f, std::string text = {});
// Closes and deletes an unpublished file, named or not.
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

}  // namespace core
