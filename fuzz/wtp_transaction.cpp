// Fuzz target: the WTP initiator's transaction against whatever a WAP
// gateway sends. The input is a run of datagrams (each a length octet and
// that many octets) queued on the gateway's end of a datagram socket pair
// before the transaction starts; the transaction's Invoke is long enough to
// go in segment groups (TID 0x1234, so the gateway's packets name 0x9234).
// Limits are a few milliseconds, so every run ends quickly. A result is
// never larger than what the datagrams carried; a refused or aborted
// transaction gives no data.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "platform/wsp/wtp_initiator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  // Neither end may block: what the initiator sends past the queue's room is dropped.
  fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
  fcntl(pair[1], F_SETFL, fcntl(pair[1], F_GETFL) | O_NONBLOCK);
  size_t carried = 0;
  for (size_t at = 0; at < size;) {
    size_t n = data[at++];
    if (n > size - at) n = size - at;
    (void)send(pair[1], data + at, n, MSG_NOSIGNAL);
    carried += n;
    at += n;
  }
  core::WTPLimits limits;
  limits.retryMs = 1;
  limits.maxRetransmits = 1;
  limits.totalMs = 5;
  limits.maxBytes = 4096;
  limits.maxSegments = 64;
  limits.segmentSize = 16;
  limits.groupSize = 3;
  std::vector<uint8_t> invoke(100, 'i');
  core::WTPResult result = core::RunWTPTransaction(pair[0], 0x1234, false, invoke, limits);
  close(pair[0]);
  close(pair[1]);
  FUZZ_CHECK(result.data.size() <= carried);
  FUZZ_CHECK(result.data.size() <= limits.maxBytes);
  if (result.outcome != core::WTPOutcome::Done) FUZZ_CHECK(result.data.empty());
  return 0;
}
