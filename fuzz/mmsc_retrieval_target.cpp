// Fuzz target: the retrieval request readers. Input: a request target, a
// NUL, then a Range value. Properties: a name that is not bad holds no
// control character; a name classified as servable never climbs ("..")
// and never names a record; a compact expansion is a message name; a
// partial range lies inside the file and runs forwards.
#include <string>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "mmsc/web/retrieval_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t nul = input.find('\0');
  std::string target = input.substr(0, nul);
  std::string range = nul == std::string::npos ? std::string() : input.substr(nul + 1);
  mmsc::RetrievalTarget t = mmsc::DecodeRetrievalTarget(target, 261);
  if (!t.bad) {
    FUZZ_CHECK(t.name.size() <= 261);
    for (char c : t.name + t.query) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    mmsc::StoreNameKind kind = mmsc::ClassifyStoreName(t.name);
    if (kind != mmsc::StoreNameKind::kNone) {
      std::string_view rest = t.name;
      while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        FUZZ_CHECK(part != ".." && part != "." && part.find('\\') == std::string_view::npos);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
      }
      FUZZ_CHECK(t.name.size() < 4 || t.name.compare(t.name.size() - 4, 4, ".INI") != 0);
    }
    mmsc::RetrievalQuery q = mmsc::ParseRetrievalQuery(t.query);
    FUZZ_CHECK(q.id.find('&') == std::string::npos);
    if (auto e = mmsc::ExpandCompactName(t.name, t.query))
      FUZZ_CHECK(mmsc::ClassifyStoreName(e->name) == mmsc::StoreNameKind::kMessage);
  }
  for (uint64_t fileSize : {uint64_t{0}, uint64_t{1}, uint64_t{10}, uint64_t{1} << 40}) {
    mmsc::ByteRange r = mmsc::ParseRangeHeader(range, fileSize);
    if (r.kind == mmsc::ByteRange::kPartial) FUZZ_CHECK(r.start <= r.end && r.end < fileSize);
  }
  return 0;
}
