// skip_queue: the gateway's use of the skip list (core/skip_list.h), the
// queue files one sender thread has decided not to take.
//
// Contract:
//  - A sender's SkipQ has the gateway's shape (kGatewaySkipQShape: names
//    under 48 characters, growth by 1000).
//  - SkipQAdd appends as SkipQAppend does, and adds nothing while
//    OldRoutingLogic is set.
#pragma once
#include "core/skip_list.h"

namespace gw {

using namespace core;

void SkipQAdd(SkipQ& queue, const char* relativeName);

}  // namespace gw
