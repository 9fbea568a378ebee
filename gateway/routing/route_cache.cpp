// route_cache: the per-file route memory (see route_cache.h).
#include "gateway/routing/route_cache.h"

#include <atomic>
#include <string>
#include <vector>

#include "core/debug_log.h"
#include "core/queue_paths.h"
#include "core/util/string_list.h"
#include "core/util/strutil.h"
#include "gateway/routing/routing_db.h"
#include "gateway/settings/settings.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kRequestedRoutePrefix = "*=";
std::atomic<MessageRouteLister> g_lister{nullptr};

void StoreRoutes(const char* key, const std::string& value) {
  WriteDebugLog("MessageRoutesAdd", key);
  WriteDebugLog("MessageRoutesAdd", value.c_str());
  RoutingDbAdd(key, value.c_str());
}

// Stores the message's requested route, or the connections that may carry
// it when it asked for none.
void StoreMessageRoutes(const char* key, const char* route, const char* user, const char* sender,
                        const char* phoneNumber, int binary, const char* serviceType) {
  if (route && *route) {
    StoreRoutes(key, std::string(kRequestedRoutePrefix) + route);
    return;
  }
  MessageRouteLister lister = g_lister.load(std::memory_order_acquire);
  if (!lister) return;
  // The list's block is kept per thread: a list is made for every message.
  thread_local OwnedStringList kept;
  StringList*& routes = kept.list;
  StringListClear(routes, kKeptStringListBytes);
  lister(user, sender, phoneNumber, binary, serviceType, routes);
  uint32_t count = StringListCount(routes);
  if (count > 0) {
    std::string value;
    for (uint32_t i = 0; i < count; ++i) {
      if (i > 0) value += '\t';
      value += StringListGet(routes, i);
    }
    StoreRoutes(key, value);
  }
  StringListClear(routes, kKeptStringListBytes);
}

}  // namespace

void SetMessageRouteLister(MessageRouteLister lister) { g_lister.store(lister, std::memory_order_release); }

namespace {

// The path below QDir; the path itself when it lies elsewhere.
const char* RelativeToQueue(const char* path, const std::string& qdir) {
  if (!qdir.empty() && StartsWithNoCase(path, qdir.c_str())) return path + qdir.size();
  return path;
}

bool NameMatches(const ConnectionNames& names, std::string_view value) {
  for (const char* name : names.name)
    if (name && *name && EqualNoCase(name, value)) return true;
  return false;
}

}  // namespace

void MessageRoutesAdd(const char* path, const char* route, const char* user, const char* sender,
                      const char* phoneNumber, int binary, const char* serviceType) {
  const auto settings = CurrentSettings();
  if (!settings->UseRouteCacheOnSubmit || !path) return;
  bool hasRoute = route && *route;
  if (settings->UseRouteQueues && hasRoute) {
    // A file in its route's own queue folder is routed by the folder.
    std::string folder = SafeFolderName(std::string("RT_-_") + route + "_-_");
    if (FindStringNoCase(path, folder.c_str())) return;
  }
  if (hasRoute && (IsLocalUserRoute(route) || EqualNoCase(route, kInvalidRoute))) return;
  const char* key = RelativeToQueue(path, GetQueueBaseDirectory());
  StoreMessageRoutes(key, route, user, sender, phoneNumber, binary, serviceType);
}

void CacheMessageRoutes(const char* relativeName, const SMSMessageRecord& record) {
  if (!CurrentSettings()->UseRouteCache || !relativeName) return;
  if (record.SMSCRoute[0] && EqualNoCase(record.SMSCRoute, kInvalidRoute)) return;
  StoreMessageRoutes(relativeName, record.SMSCRoute, record.SubmitUser, record.Sender, record.PhoneNumber,
                     record.Binary, record.ServiceType);
}

int RouteCacheAllows(const char* relativeName, const ConnectionNames& names, int* hit) {
  if (hit) *hit = 0;
  if (!CurrentSettings()->UseRouteCache || !relativeName) return 1;
  // A sender does not wait on a writer for an entry that only saves it
  // the routing decision it makes itself without one.
  std::string value;
  if (RoutingDbTryLookup(relativeName, &value) != RoutingDbTry::kFound || value.empty()) return 1;
  int result = 0;
  if (value.compare(0, 2, kRequestedRoutePrefix) == 0) {
    result = NameMatches(names, std::string_view(value).substr(2)) ? 1 : 0;
  } else {
    // Whole names only: a listed "COM10" is no "COM1".
    std::string_view rest(value);
    while (!result) {
      size_t tab = rest.find('\t');
      if (NameMatches(names, rest.substr(0, tab))) result = 1;
      if (tab == std::string_view::npos) break;
      rest.remove_prefix(tab + 1);
    }
  }
  if (result && hit) *hit = 1;
  return result;
}

namespace {

// The keys a RouteCacheRemoveBatch of this thread collects (kept between
// batches for its capacity), and whether one is alive.
thread_local std::vector<std::string> t_removals;
thread_local bool t_collecting = false;

}  // namespace

void RouteCacheRemove(const char* relativeName) {
  if (!CurrentSettings()->UseRouteCache || !relativeName) return;
  if (t_collecting) {
    t_removals.emplace_back(relativeName);
    return;
  }
  RoutingDbRemove(relativeName);
}

RouteCacheRemoveBatch::RouteCacheRemoveBatch() : outer_(!t_collecting) { t_collecting = true; }

RouteCacheRemoveBatch::~RouteCacheRemoveBatch() {
  if (!outer_) return;
  t_collecting = false;
  RoutingDbRemoveAll(t_removals);
  t_removals.clear();
}

void RouteCacheRemovePath(const char* path) {
  if (!CurrentSettings()->UseRouteCache || !path) return;
  RoutingDbRemove(RelativeToQueue(path, GetQueueBaseDirectory()));
}

}  // namespace gw
