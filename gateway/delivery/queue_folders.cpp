// queue_folders: queue folder names (see queue_folders.h).
#include "gateway/delivery/queue_folders.h"

#include <cstring>

#include "core/queue_paths.h"
#include "core/util/strutil.h"
#include "gateway/settings/settings.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kRouteQueuePrefix = "RT_-_";
constexpr const char* kRouteQueueEnd = "_-_";
constexpr const char* kBucketMark = "###";

// The route of a route-queue folder name and where its account begins;
// false when the name is no route queue.
bool SplitRouteQueue(const std::string& folder, std::string& route, size_t& accountStart) {
  size_t prefix = strlen(kRouteQueuePrefix);
  if (!StartsWithNoCase(folder.c_str(), kRouteQueuePrefix)) return false;
  // The search starts past the prefix because "RT_-_" itself contains the end mark; from 0 it
  // would match at index 2. For "RT_-_east_-_bob" prefix is 5, end is 9, the route is "east" and
  // the account starts at 12.
  size_t end = folder.find(kRouteQueueEnd, prefix);
  if (end == std::string::npos) return false;
  route = folder.substr(prefix, end - prefix);
  accountStart = end + strlen(kRouteQueueEnd);
  return true;
}

}  // namespace

bool IsMMSQFolder(const std::string& folder) { return StartsWithNoCase(folder.c_str(), "MMSQ__"); }

std::string QueueFolderAccount(const char* folder) {
  std::string name = folder ? folder : "";
  std::string route;
  size_t accountStart = 0;
  // The route part goes first, then the bucket mark: "RT_-_east_-_bob###0001" becomes
  // "bob###0001", then "bob". UseRouteQueues is not consulted here, so the split happens even
  // while it is off.
  if (SplitRouteQueue(name, route, accountStart)) name.erase(0, accountStart);
  size_t bucket = name.find(kBucketMark);
  if (bucket != std::string::npos) name.erase(bucket);
  return name;
}

int IsOtherRouteQueue(const char* folder, const ConnectionNames& names) {
  if (!CurrentSettings()->UseRouteQueues || !folder) return 0;
  std::string route;
  size_t accountStart = 0;
  if (!SplitRouteQueue(folder, route, accountStart) || route.empty()) return 0;
  // Unused name slots may be null or empty and are skipped, so they never match.
  for (const char* name : names.name)
    if (name && *name && EqualNoCase(SafeFolderName(name), route)) return 0;
  return 1;
}

int IsNewQueueOwner(const char* previousFolder, const char* folder) {
  // RunScanPass restarts its per-account count on 1, so "bob" followed by "bob###0001" must give 0
  // to share one count.
  if (!folder || !*folder || strcmp(folder, ".") == 0) return 1;
  return EqualNoCase(QueueFolderAccount(previousFolder), QueueFolderAccount(folder)) ? 0 : 1;
}

void QueueFolderScanHook() {}

}  // namespace gw
