// Fuzz target: the FastCGI record reader and the script-output split. The
// bytes are what a worker sends. The first byte picks the piece size the
// reader is fed in: any split must give the same result as one call; no
// more output than input; an error or the end stays put. The same bytes
// as script output: status within 250 characters, header block and body
// are the output's tail, the block within its limit.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"
#include "gateway/web/fastcgi_records.h"

namespace {

struct Result {
  gw::FcgiReader::Status status;
  std::string output;
  size_t used;
};

Result Run(const std::string& bytes, size_t piece) {
  gw::FcgiReader r(1);
  size_t at = 0;
  gw::FcgiReader::Status st = gw::FcgiReader::Status::kMore;
  while (at < bytes.size() && st == gw::FcgiReader::Status::kMore) {
    size_t used = 0;
    size_t n = std::min(piece, bytes.size() - at);
    st = r.Feed(bytes.data() + at, n, &used);
    FUZZ_CHECK(used <= n);
    if (st == gw::FcgiReader::Status::kMore) FUZZ_CHECK(used == n);
    at += used;
  }
  FUZZ_CHECK(r.output.size() <= bytes.size());
  if (st != gw::FcgiReader::Status::kMore) {
    size_t used = 0;
    FUZZ_CHECK(r.Feed("\1\6\0\1\0\1\0\0x", 9, &used) == st && used == 0);
  }
  return {st, r.output, at};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 200000) return 0;
  size_t piece = static_cast<size_t>(data[0] % 17) + 1;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  Result whole = Run(bytes, bytes.size() + 1);
  Result split = Run(bytes, piece);
  FUZZ_CHECK(whole.status == split.status);
  FUZZ_CHECK(whole.output == split.output);
  FUZZ_CHECK(whole.used == split.used);

  gw::ScriptOutput so = gw::ParseScriptOutput(bytes);
  FUZZ_CHECK(so.status.size() <= 250 && !so.status.empty());
  for (char c : so.status) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);
  if (so.ok) {
    FUZZ_CHECK(so.headers.size() <= gw::kScriptHeaderMax);
    std::string tail = std::string(so.headers) + std::string(so.body);
    FUZZ_CHECK(tail.size() <= bytes.size());
    FUZZ_CHECK(bytes.compare(bytes.size() - tail.size(), tail.size(), tail) == 0);
  }
  return 0;
}
