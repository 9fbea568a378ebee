// queue_handoff: newly published queue files told to the senders (see
// queue_handoff.h).
#include "gateway/core/queue_handoff.h"

#include <deque>
#include <mutex>

#include "gateway/core/queue_paths.h"
#include "gateway/core/util/strutil.h"

namespace gw {

namespace {

struct HandedOff {
  std::string folder;  // relative to QDir, "" for QDir itself
  std::string name;
};

struct HandOffLog {
  std::mutex lock;
  std::deque<HandedOff> entries;  // numbered first, first + 1, ...
  uint64_t first = 0;
};

HandOffLog& Log() {
  static HandOffLog* log = new HandOffLog;  // never destroyed: threads may outlive main
  return *log;
}

bool EndsWithReq(const std::string& name) {
  return name.size() > 4 && EqualNoCase(std::string_view(name).substr(name.size() - 4), ".REQ");
}

}  // namespace

void HandOffQueueFile(const std::string& path) {
  std::string qdir = GetQueueBaseDirectory();
  if (path.size() <= qdir.size() || path.compare(0, qdir.size(), qdir) != 0) return;
  std::string rest = path.substr(qdir.size());
  size_t slash = rest.find('/');
  HandedOff entry;
  if (slash == std::string::npos) {
    entry.name = std::move(rest);
  } else {
    if (slash == 0 || rest[0] == '.' || rest.find('/', slash + 1) != std::string::npos) return;
    entry.folder = rest.substr(0, slash);
    entry.name = rest.substr(slash + 1);
  }
  if (entry.name.empty() || entry.name[0] == '.' || !EndsWithReq(entry.name)) return;
  HandOffLog& log = Log();
  std::lock_guard<std::mutex> hold(log.lock);
  log.entries.push_back(std::move(entry));
  if (log.entries.size() > kHandOffCapacity) {
    log.entries.pop_front();
    ++log.first;
  }
}

uint64_t HandOffHead() {
  HandOffLog& log = Log();
  std::lock_guard<std::mutex> hold(log.lock);
  return log.first + log.entries.size();
}

HandedOffFiles TakeHandedOffFiles(const std::string& folder, uint64_t from) {
  HandedOffFiles out;
  HandOffLog& log = Log();
  std::lock_guard<std::mutex> hold(log.lock);
  out.next = log.first + log.entries.size();
  if (from < log.first) {
    out.complete = false;
    return out;
  }
  for (size_t i = static_cast<size_t>(from - log.first); i < log.entries.size(); ++i) {
    const HandedOff& e = log.entries[i];
    if (EqualNoCase(e.folder, folder)) out.names.push_back(e.name);
  }
  return out;
}

void ResetHandOff() {
  HandOffLog& log = Log();
  std::lock_guard<std::mutex> hold(log.lock);
  log.first += log.entries.size();
  log.entries.clear();
}

}  // namespace gw
