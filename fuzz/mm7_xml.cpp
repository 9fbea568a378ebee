// Fuzz target: the MM7 element finder, element text and line-break
// stripping. Properties: a found content lies inside the input; the same
// search gives the same answer; stripped text holds no CR or LF.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "mmsc/core/mm7_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  static const char* const kPaths[] = {"SubmitReq", "Recipients/To", "TransactionID", "Sender", "a/b/c", "To"};
  for (const char* path : kPaths) {
    for (size_t index = 0; index < 3; ++index) {
      auto found = mmsc::FindXMLElement(path, index, text);
      if (!found) continue;
      FUZZ_CHECK(found->data() >= text.data() && found->data() + found->size() <= text.data() + text.size());
      auto again = mmsc::FindXMLElement(path, index, text);
      FUZZ_CHECK(again && again->data() == found->data() && again->size() == found->size());
    }
    auto value = mmsc::GetXMLElementText(path, true, text, 250);
    if (value) FUZZ_CHECK(value->size() < 250);
  }
  std::string copy(text);
  mmsc::StripLineBreaks(copy);
  FUZZ_CHECK(copy.find_first_of("\r\n") == std::string::npos && copy.size() <= size);
  return 0;
}
