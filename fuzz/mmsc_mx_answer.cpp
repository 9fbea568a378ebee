// Fuzz target: a DNS answer to an MX question as it came off the wire. The
// reader never reads outside the datagram, keeps at most ten hosts, each
// named, in ascending preference.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/mail/mx_lookup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mmsc::MXAnswer a = mmsc::ReadMXAnswer(data, size);
  FUZZ_CHECK(a.hosts.size() <= mmsc::kMaxMXHosts);
  for (size_t i = 0; i < a.hosts.size(); ++i) {
    FUZZ_CHECK(!a.hosts[i].host.empty());
    if (i > 0) FUZZ_CHECK(a.hosts[i - 1].preference <= a.hosts[i].preference);
  }
  FUZZ_CHECK(a.hosts.empty() || a.referrals.empty());
  return 0;
}
