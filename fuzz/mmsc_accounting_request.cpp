// Fuzz target: the request builders of the accounting call-outs. The input
// is split at NUL bytes into type, account, recipients, VASP sender,
// message id, route and extra query. No control byte, blank or '#' may
// reach the URL, and it never passes its bound.
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "mmsc/accounting/accounting_callouts.h"

namespace {
void CheckURL(const std::string& url) {
  FUZZ_CHECK(url.size() <= mmsc::kMMSAccountingURLMax);
  FUZZ_CHECK(url.rfind("http://acct.example/p?", 0) == 0);
  for (char c : url) FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && c != 0x7F && c != '#');
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts(7);
  size_t k = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      if (++k == parts.size()) break;
      continue;
    }
    parts[k] += static_cast<char>(data[i]);
  }
  mmsc::MMSAccountingFields f;
  f.type = parts[0];
  f.account = parts[1];
  f.recipients = parts[2];
  f.vaspSender = parts[3];
  f.messageId = parts[4];
  f.route = parts[5];
  f.extraQuery = parts[6];
  f.messageCount = static_cast<unsigned>(size);
  f.size = size * 1000;
  CheckURL(mmsc::BuildMMSPreAuthURL("http://acct.example/p", f, ""));
  CheckURL(mmsc::BuildMMSNotificationURL("http://acct.example/p", f, ""));
  return 0;
}
