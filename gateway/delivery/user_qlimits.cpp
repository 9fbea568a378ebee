// user_qlimits: counting each account's queued messages (see
// user_qlimits.h).
#include "gateway/delivery/user_qlimits.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/process_frame.h"
#include "core/queue_paths.h"
#include "core/user_state.h"
#include "core/wait_knobs.h"
#include "gateway/delivery/qcache.h"
#include "gateway/delivery/queue_folders.h"
#include "gateway/settings/settings.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

// Counts the *.REQ files queued in each account's folders and publishes the totals, round after
// round until shutdown. The worker loop calls CountUserQueues, which clears the counts, walks the
// folders of the queue directory and has CountFolder add to the shared UserState record of the
// folder's account; the publish step follows the walk.
constexpr unsigned kDefaultIntervalSeconds = 30;

std::string KorvelValue(const char* key) { return ReadSMSIniText("KORVEL", key); }

void CountFolder(const std::string& qdir, const QueueFindData& folder) {
  std::string account = QueueFolderAccount(folder.name.c_str());
  if (account.empty()) return;
  UserState* state = AcquireUserState(account.c_str());
  ReleaseUserState(state);
  if (!state) return;
  QueueFind files;
  QueueFindData file;
  for (bool more = QCacheFindFirstFile(qdir + folder.name + "/*.REQ", files, file, folder); more && !ShutdownFlag;
       more = QCacheFindNextFile(files, file))
    ++state->countedQueueCount;
  QCacheFindCloseFile(files);
}

}  // namespace

void CountUserQueues() {
  ClearUserQueueCounts();
  // An empty limit skips the walk but not the publish, so switching the limit off leaves counts of
  // 0 rather than the last totals.
  if (!KorvelValue("UserOutboundQueueLimit").empty()) {
    std::string qdir = GetQueueBaseDirectory();
    QueueFind folders;
    QueueFindData folder;
    for (bool more = QCacheFindFirstFolder(qdir + "*", folders, folder); more && !ShutdownFlag;
         more = QCacheFindNextFolder(folders, folder)) {
      if (!folder.isDirectory || folder.name == "." || folder.name == "..") continue;
      CountFolder(qdir, folder);
    }
    QCacheFindCloseFolder(folders);
  }
  PublishUserQueueCounts();
}

void ThreadProcessUserQLimits() {
  while (!ShutdownFlag) {
    CountUserQueues();
    std::string interval = KorvelValue("UserOutboundQueueLimitInterval");
    // Text that does not start with a number gives 0 here and so falls back to 30 seconds, as an
    // empty setting does.
    unsigned seconds = static_cast<unsigned>(strtoul(interval.c_str(), nullptr, 10));
    if (seconds == 0) seconds = kDefaultIntervalSeconds;
    // Sleeping in steps lets the thread notice ShutdownFlag after about one step instead of after
    // the whole interval.
    for (unsigned i = 0; i < seconds && !ShutdownFlag; ++i) SleepMs(Waits().userQLimitsStepMs);
  }
}

}  // namespace gw
