// mail_queue_file: one RFC 822 mail dropped into a mail queue folder
// (MMSCOUT) for the MMS service centre's mail sender to send.
//
// Contract:
//  - WriteMailQueueFile(folder, namePrefix, text) makes folder (ending in
//    '/') when missing and writes text as it stands (the caller's format)
//    to folder + namePrefix + "%08X" (the next message number, GetNextUID)
//    + ".RFC". The file is written under ".~" + its name in the same folder
//    and renamed into place when complete, never replacing a file: the
//    sender never sees half a mail. A taken name takes the next number; at
//    most 1000 numbers are tried.
//  - The result names what failed (nothing is logged here): the temporary
//    file could not be made (path: that file) or written (path: that
//    file, removed again), or no free name was found (path: the folder).
//    On success path is the queued file.
//  - WriteNamedMailQueueFile(folder, name, text): the same under the given
//    name (a mail named after its message); a taken name is not replaced
//    but fails with NoName (path: the taken file).
//  - Any thread may call; writers of one folder never meet on a name.
#pragma once
#include <string>

namespace core {

enum class MailQueueFailure { None, Create, Write, NoName };

struct MailQueueWrite {
  MailQueueFailure failed = MailQueueFailure::None;
  std::string path;
  bool ok() const { return failed == MailQueueFailure::None; }
};

MailQueueWrite WriteMailQueueFile(const std::string& folder, const std::string& namePrefix, const std::string& text);
MailQueueWrite WriteNamedMailQueueFile(const std::string& folder, const std::string& name, const std::string& text);

}  // namespace core
