// mail_queue_file: mail dropped into a mail queue folder (see
// mail_queue_file.h).
#include "core/mail_queue_file.h"

#include <cstdio>

#include "core/message_id.h"
#include "core/queue_create.h"
#include "platform/base/osfile.h"

namespace core {

namespace {
constexpr int kMaxNames = 1000;
}  // namespace

namespace {

// kTaken asks the caller to try another name and leaves result unfilled; the other two are final
// and come with result filled in.
enum class NameOutcome { kWritten, kTaken, kFailed };

// Writes text as folder + name (through its hidden temporary name), never
// replacing a file; the folder is made once when the first create fails.
NameOutcome WriteAsName(const std::string& folder, const std::string& name, const std::string& text, bool& madeFolder,
                        MailQueueWrite& result) {
  const std::string path = folder + name;
  const std::string temp = folder + ".~" + name;
  if (osf::FileExists(path)) return NameOutcome::kTaken;
  osf::File file;
  if (osf::OpenFile(temp, osf::kReadWrite, osf::kShareNone, osf::kCreateNew, false, file) != 0) {
    // madeFolder is set before the retry, so the recursion goes one level deep at most. It belongs
    // to the caller and lasts over all the names tried.
    if (!madeFolder && osf::MakeDirs(folder)) {
      madeFolder = true;
      return WriteAsName(folder, name, text, madeFolder, result);
    }
    // Checked only after the create failed, to tell a name in use from a folder that cannot be
    // written.
    if (osf::FileExists(temp)) return NameOutcome::kTaken;  // another writer's name in the making
    result.failed = MailQueueFailure::Create;
    result.path = temp;
    return NameOutcome::kFailed;
  }
  const bool written = file.WriteAll(text);
  file.Close();
  // The text is complete and closed before the rename makes it visible. A rename that fails after
  // a good write is reported as a taken name, once the temporary file is gone.
  if (written && RenameNoReplace(temp, path)) {
    result.path = path;
    return NameOutcome::kWritten;
  }
  osf::RemoveFile(temp);
  if (!written) {
    result.failed = MailQueueFailure::Write;
    result.path = temp;
    return NameOutcome::kFailed;
  }
  return NameOutcome::kTaken;
}

}  // namespace

MailQueueWrite WriteMailQueueFile(const std::string& folder, const std::string& namePrefix, const std::string& text) {
  MailQueueWrite result;
  bool madeFolder = false;
  for (int attempt = 0; attempt < kMaxNames; ++attempt) {
    char number[16];
    std::snprintf(number, sizeof number, "%08X", static_cast<unsigned>(GetNextUID()));
    if (WriteAsName(folder, namePrefix + number + ".RFC", text, madeFolder, result) != NameOutcome::kTaken)
      return result;
  }
  result.failed = MailQueueFailure::NoName;
  result.path = folder;
  return result;
}

MailQueueWrite WriteNamedMailQueueFile(const std::string& folder, const std::string& name, const std::string& text) {
  MailQueueWrite result;
  bool madeFolder = false;
  // WriteAsName fills in result for its other outcomes, so only a taken name needs filling in
  // here.
  if (WriteAsName(folder, name, text, madeFolder, result) == NameOutcome::kTaken) {
    result.failed = MailQueueFailure::NoName;
    result.path = folder + name;
  }
  return result;
}

}  // namespace core
