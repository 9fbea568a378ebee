// route_cache: which connections may carry a queued file, remembered in the
// routing database so that the route decision runs once per file instead
// of once per scan.
//
// Contract:
//  - Keys are queue file names relative to the outbound queue folder QDir
//    ("name.req" or "folder/name.req"). Values: "*=" and the one route the
//    message asked for, or the connection names GetMessageRoutes lists,
//    joined by TAB. An existing entry is never replaced.
//  - MessageRoutesAdd works only while UseRouteCacheOnSubmit is set, the
//    other functions only while UseRouteCache is set; switched off they do
//    nothing and RouteCacheAllows answers 1 with *hit 0.
//  - RouteCacheAllows does not wait for the routing database while a
//    writer holds it: it then answers 1 with *hit 0, as for a file it has
//    no entry for, and the sender decides the route itself.
//  - RouteCacheAllows compares whole names without regard to case: a value
//    listing "COM10" does not let the connection "COM1" in.
//  - A connection goes by up to four names (ConnectionNames): its RouteName,
//    its connection name and, for a backup, the primary's connection name
//    and route name. Empty or null names take no part.
//  - The connections a message may take come from the lister the delivery
//    layer installs at start (SetMessageRouteLister); without one only the
//    requested routes are remembered.
#pragma once
#include "core/queue_file.h"

namespace core {
struct StringList;
}  // namespace core

namespace gw {

using namespace core;

struct ConnectionNames {
  const char* name[4] = {nullptr, nullptr, nullptr, nullptr};
};

using MessageRouteLister = void (*)(const char* user, const char* sender, const char* recipient, int binary,
                                    const char* serviceType, StringList*& routes);  // appends to an empty list
void SetMessageRouteLister(MessageRouteLister lister);

// Called by the writers of new queue files with the file's full path.
void MessageRoutesAdd(const char* path, const char* route, const char* user, const char* sender,
                      const char* phoneNumber, int binary, const char* serviceType);
// Called by a sender that found a message which is not for it.
void CacheMessageRoutes(const char* relativeName, const SMSMessageRecord& record);
// 1 when the thread should open and examine the file; *hit becomes 1 when
// the cache itself named this connection.
int RouteCacheAllows(const char* relativeName, const ConnectionNames& names, int* hit);
// Called when a file leaves the queue.
void RouteCacheRemove(const char* relativeName);
// The same from a full path (the QDir prefix is removed first).
void RouteCacheRemovePath(const char* path);
// While one lives on a thread, that thread's RouteCacheRemove calls are
// collected and made together when it ends (the outermost one, when they
// nest): one hold of the routing database's lock for a batch of files
// that left the queue instead of one each. Until then their entries stay;
// a look-up meanwhile finds routes of a file that is gone, which a sender
// then fails to open as it would any file taken a moment before.
class RouteCacheRemoveBatch {
 public:
  RouteCacheRemoveBatch();
  ~RouteCacheRemoveBatch();
  RouteCacheRemoveBatch(const RouteCacheRemoveBatch&) = delete;
  RouteCacheRemoveBatch& operator=(const RouteCacheRemoveBatch&) = delete;

 private:
  bool outer_;
};

}  // namespace gw
