// Fuzz target: the matcher of [Inbound SMS Routing] entries. The bytes are
// lines: the recipient, the service type, then "account=elements" entries.
// The answer must be empty or one of the accounts, and the same again.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"
#include "gateway/inbound/inbound_routing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  size_t at = 0;
  while (at <= text.size() && lines.size() < 64) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  while (lines.size() < 2) lines.emplace_back();
  std::string recipient = lines[0].substr(0, lines[0].find('\0'));
  std::string serviceType = lines[1].substr(0, lines[1].find('\0'));
  gw::InboundRoutingEntries entries;
  for (size_t i = 2; i < lines.size(); ++i) {
    size_t eq = lines[i].find('=');
    if (eq == std::string::npos) continue;
    entries.emplace_back(lines[i].substr(0, eq), lines[i].substr(eq + 1));
  }
  std::string answer = gw::MatchInboundRoutingEntries(entries, recipient.c_str(), serviceType.c_str());
  if (!answer.empty()) {
    bool known = false;
    for (const auto& e : entries) known = known || e.first == answer;
    FUZZ_CHECK(known);
  }
  FUZZ_CHECK(gw::MatchInboundRoutingEntries(entries, recipient.c_str(), serviceType.c_str()) == answer);
  gw::IsAcceptableAccountName(answer.c_str());
  return 0;
}
