// Fuzz target: the message-id forms. Properties: unescaping an escaped id
// gives it back; an escaped id holds only letters, digits, '.', '-', '_'
// and ':'; a local-form id goes to the dotted form and back unchanged.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/core/mm7_ids.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string id(reinterpret_cast<const char*>(data), size);
  std::string escaped = mmsc::EscapeMM7MessageID(id);
  FUZZ_CHECK(mmsc::UnescapeMM7MessageID(escaped) == id);
  for (char c : escaped) FUZZ_CHECK(isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ':');
  if (mmsc::IsLocalMessageIdForm(id)) {
    FUZZ_CHECK(id.find('/', 12) == std::string::npos);  // nothing names another folder
    FUZZ_CHECK(mmsc::ConvertMessageIDToLocalForm(mmsc::ConvertMessageIDToDottedForm(id)) == id);
  }
  mmsc::ConvertMessageIDToLocalForm(id);
  return 0;
}
