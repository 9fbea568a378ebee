// smpp_status: which SMPP command statuses and engine codes the senders
// treat specially. The statuses themselves are the engine's table
// (platform/plomet/engine/smpp_status.h).
//
// Contract: a throttling status is ESME_RTHROTTLED always, and
// ESME_RMSGQFUL when the connection's ThrottleForQFull says queue-full
// counts as throttling.
#pragma once
#include <cstdint>

#include "platform/plomet/engine/smpp_status.h"
#include "platform/plomet/plomet.h"

namespace gw {

inline bool IsSmppThrottleStatus(uint32_t status, bool throttleForQFull) {
  return status == plomet::ESME_RTHROTTLED || (status == plomet::ESME_RMSGQFUL && throttleForQFull);
}

// The engine's own codes for a link that failed under a message (lost,
// not bound, no answer in time, given up, refused connection, garbled
// answer): the message itself was not refused, so it is always retried.
// A message the engine cannot encode is not among them.
inline bool IsSmppTransportError(uint32_t status) {
  switch (status) {
    case PLOMET_ERR_TIMEOUT:
    case PLOMET_ERR_LINK:
    case PLOMET_ERR_NOT_BOUND:
    case PLOMET_ERR_GIVEN_UP:
    case PLOMET_ERR_CONNECT:
    case PLOMET_ERR_PROTOCOL:
      return true;
    default:
      return false;
  }
}

}  // namespace gw
