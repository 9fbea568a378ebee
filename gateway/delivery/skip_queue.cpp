// skip_queue: the gateway's SkipQAdd (see skip_queue.h).
#include "gateway/delivery/skip_queue.h"

#include "gateway/settings/settings.h"

namespace gw {

using namespace core;

void SkipQAdd(SkipQ& queue, const char* relativeName) {
  if (CurrentSettings()->OldRoutingLogic) return;
  SkipQAppend(queue, relativeName);
}

}  // namespace gw
