// smpp_status: the SMPP command statuses the senders treat specially.
//
// Contract: the values are those of the SMPP protocol; a throttling status
// is ESME_RTHROTTLED always, and ESME_RMSGQFUL when the connection's
// ThrottleForQFull says queue-full counts as throttling.
#pragma once
#include <cstdint>

#include "platform/plomet/plomet.h"

namespace gw {

inline constexpr uint32_t kSmppInvalidSource = 0x0A;   // ESME_RINVSRCADR
inline constexpr uint32_t kSmppInvalidDest = 0x0B;     // ESME_RINVDSTADR
inline constexpr uint32_t kSmppQueueFull = 0x14;       // ESME_RMSGQFUL
inline constexpr uint32_t kSmppThrottled = 0x58;       // ESME_RTHROTTLED
inline constexpr uint32_t kSmppInvalidDestTon = 0x66;  // ESME_RINVDSTTON

inline bool IsSmppThrottleStatus(uint32_t status, bool throttleForQFull) {
  return status == kSmppThrottled || (status == kSmppQueueFull && throttleForQFull);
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
