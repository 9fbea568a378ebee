// mail_queue_file: mail dropped into a mail queue folder (see
// mail_queue_file.h).
#include "gateway/core/mail_queue_file.h"

#include <cstdio>

#include "gateway/core/message_id.h"
#include "gateway/core/queue_create.h"
#include "platform/base/osfile.h"

namespace gw {

namespace {
// Puts one mail text into a queue folder under a fresh numbered name, writing it to a temporary
// name first and renaming it, so the final name never shows a half-written file. A name already
// taken costs one attempt and the next number is tried, up to this limit.
constexpr int kMaxNames = 1000;
}  // namespace

MailQueueWrite WriteMailQueueFile(const std::string& folder, const std::string& namePrefix, const std::string& text) {
  MailQueueWrite result;
  bool madeFolder = false;
  for (int attempt = 0; attempt < kMaxNames; ++attempt) {
    char number[16];
    std::snprintf(number, sizeof number, "%08X", static_cast<unsigned>(GetNextUID()));
    const std::string name = namePrefix + number + ".RFC";
    const std::string path = folder + name;
    const std::string temp = folder + ".~" + name;
    if (osf::FileExists(path)) continue;
    osf::File file;
    if (osf::OpenFile(temp, osf::kReadWrite, osf::kShareNone, osf::kCreateNew, false, file) != 0) {
      // The folder is made only after an open has failed, and at most once, so a lasting open
      // error cannot loop here.
      if (!madeFolder && osf::MakeDirs(folder)) {
        madeFolder = true;
        continue;
      }
      if (osf::FileExists(temp)) continue;  // another writer's name in the making
      result.failed = MailQueueFailure::Create;
      result.path = temp;
      return result;
    }
    const bool written = file.WriteAll(text);
    file.Close();
    // If the rename fails, the temporary file is removed and the loop retries with a new number.
    if (written && RenameNoReplace(temp, path)) {
      result.path = path;
      return result;
    }
    osf::RemoveFile(temp);
    if (!written) {
      result.failed = MailQueueFailure::Write;
      result.path = temp;
      return result;
    }
  }
  result.failed = MailQueueFailure::NoName;
  result.path = folder;
  return result;
}

}  // namespace gw
