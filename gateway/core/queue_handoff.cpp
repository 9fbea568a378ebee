// queue_handoff: newly published queue files told to the senders (see
// queue_handoff.h).
#include "gateway/core/queue_handoff.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "gateway/core/queue_paths.h"
#include "gateway/core/util/strutil.h"

namespace gw {

namespace {

// The names of one folder in the log, oldest first, each with its number.
struct FolderNames {
  std::string key;  // the folder in lower case: folders match without regard to case
  std::deque<std::pair<uint64_t, std::string>> names;
};

struct HandOffLog {
  std::mutex lock;
  // Indexed by folder, so that a reader looks only at its own folder's names.
  std::unordered_map<std::string, FolderNames> folders;
  // The folder of each name in the log, numbered first, first + 1, ...; the
  // oldest goes first when the log is full.
  std::deque<FolderNames*> order;
  uint64_t first = 0;
};

HandOffLog& Log() {
  static HandOffLog* log = new HandOffLog;  // never destroyed: threads may outlive main
  return *log;
}

bool EndsWithReq(const std::string& name) {
  return name.size() > 4 && EqualNoCase(std::string_view(name).substr(name.size() - 4), ".REQ");
}

void DropOldest(HandOffLog& log) {
  FolderNames* oldest = log.order.front();
  log.order.pop_front();
  ++log.first;
  oldest->names.pop_front();
  // No name of the folder is left in the log, so no entry of order names it.
  if (oldest->names.empty()) log.folders.erase(oldest->key);
}

}  // namespace

void HandOffQueueFile(const std::string& path) {
  std::string qdir = GetQueueBaseDirectory();
  if (path.size() <= qdir.size() || path.compare(0, qdir.size(), qdir) != 0) return;
  std::string rest = path.substr(qdir.size());
  size_t slash = rest.find('/');
  std::string folder, name;
  if (slash == std::string::npos) {
    name = std::move(rest);
  } else {
    if (slash == 0 || rest[0] == '.' || rest.find('/', slash + 1) != std::string::npos) return;
    folder = ToLowerText(rest.substr(0, slash));
    name = rest.substr(slash + 1);
  }
  if (name.empty() || name[0] == '.' || !EndsWithReq(name)) return;
  HandOffLog& log = Log();
  std::lock_guard<std::mutex> hold(log.lock);
  auto [it, added] = log.folders.try_emplace(folder);
  FolderNames& names = it->second;  // map nodes stay where they are
  if (added) names.key = folder;
  names.names.emplace_back(log.first + log.order.size(), std::move(name));
  log.order.push_back(&names);
  if (log.order.size() > kHandOffCapacity) DropOldest(log);
}

uint64_t HandOffHead() {
  HandOffLog& log = Log();
  std::lock_guard<std::mutex> hold(log.lock);
  return log.first + log.order.size();
}

HandedOffFiles TakeHandedOffFiles(const std::string& folder, uint64_t from) {
  HandedOffFiles out;
  std::string key = ToLowerText(folder);
  HandOffLog& log = Log();
  std::lock_guard<std::mutex> hold(log.lock);
  out.next = log.first + log.order.size();
  if (from < log.first) {
    out.complete = false;
    return out;
  }
  auto it = log.folders.find(key);
  if (it == log.folders.end()) return out;
  const auto& names = it->second.names;
  auto at = std::lower_bound(names.begin(), names.end(), from,
                             [](const std::pair<uint64_t, std::string>& e, uint64_t n) { return e.first < n; });
  out.names.reserve(static_cast<size_t>(names.end() - at));
  for (; at != names.end(); ++at) out.names.push_back(at->second);
  return out;
}

void ResetHandOff() {
  HandOffLog& log = Log();
  std::lock_guard<std::mutex> hold(log.lock);
  log.first += log.order.size();
  log.order.clear();
  log.folders.clear();
}

}  // namespace gw
