// Fuzz target: the AccountingExtraHeaders look-up. The first line of the
// input is the list of names, the rest the request's header block. The
// query text it gives is made of "&name=value" items with no control
// character, no blank, and never a credential header.
#include <string>

#include "core/util/strutil.h"
#include "fuzz/fuzz_util.h"
#include "mmsc/accounting/accounting_callouts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string names = input.substr(0, nl);
  std::string request = nl == std::string::npos ? "" : input.substr(nl + 1);
  std::string query = mmsc::AccountingExtraHeaderQuery(names, request);
  FUZZ_CHECK(query.empty() || query[0] == '&');
  for (char c : query) FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && c != 0x7F && c != '#');
  std::string lower = core::ToLowerText(query);
  FUZZ_CHECK(lower.find("&authorization=") == std::string::npos);
  FUZZ_CHECK(lower.find("&proxy-authorization=") == std::string::npos);
  FUZZ_CHECK(lower.find("&cookie=") == std::string::npos);
  return 0;
}
