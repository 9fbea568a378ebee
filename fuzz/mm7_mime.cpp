// Fuzz target: ConvertMIMEEntityToWSP and the quoted-printable decoder.
// Properties: a converted multipart body starts with its part count; a
// refusal says why; decoding never grows the text.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/core/mm7_mime.h"
#include "platform/wsp/wsp_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  mmsc::WSPConversion c = mmsc::ConvertMIMEEntityToWSP(text, "reply.app", "app");
  if (!c.entity) {
    FUZZ_CHECK(!c.error.empty());
  } else if (c.entity->multipart) {
    const uint8_t* p = c.entity->body.data();
    std::optional<uint32_t> count = core::DecodeWSPUintvar(p, p + c.entity->body.size());
    FUZZ_CHECK(count && *count == c.entity->partCount && *count <= mmsc::kWSPMultipartLimit);
  } else {
    FUZZ_CHECK(c.entity->partCount == 0 && !c.entity->contentType.empty());
  }
  FUZZ_CHECK(mmsc::DecodeQuotedPrintableBuffer(text).size() <= size);
  return 0;
}
