// Fuzz target: Operators.ini as the self-service pages read and show it.
// The bytes are the file; its sections that apply to a fixed number are
// read and rendered by the shared template engine as the phone settings
// page and the manual page do. The page stays bounded and every line of a
// block comes from the template (values are escaped: no '<' of the file
// reaches the page).
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/page_template.h"
#include "fuzz/fuzz_util.h"
#include "mmsc/web/operator_blocks.h"
#include "platform/quillet/ini.h"

namespace {

constexpr char kTemplate[] =
    "@@BeginOperatorList@@\n"
    "<h2>@@OperatorName@@ (@@OperatorCountry@@) @@OperatorAPN@@ @@OperatorWAPGW@@</h2>\n"
    "<input type=hidden name=\"@@OTANAME@@\" value=\"@@OTAVALUE@@\">@@IncludeOTAHidden@@\n"
    "<input name=\"@@OTANAME@@\" value=\"@@OTAVALUE@@\">@@IncludeOTAVisible@@\n"
    "@@EndOperatorList@@\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = ScratchFolder() + "Operators.ini";
  static const core::TemplateRef tpl = core::ParsePageTemplate(kTemplate);
  FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f);
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  ini::Forget(path);
  for (const char* number : {"+447700900123", "+1"}) {
    std::vector<mmsc::OperatorSection> sections = mmsc::ReadOperatorSections(path, number);
    for (bool manual : {false, true}) {
      core::PageValues pv;
      if (manual) {
        mmsc::AddManualOperatorBlock(pv, sections, {});
      } else {
        mmsc::AddOperatorBlock(pv, sections, {});
      }
      core::PageBuffer page;
      core::RenderTemplate(*tpl, pv, page, 4096);
      FUZZ_CHECK(!page.failed);
      std::string_view out = page.View();
      FUZZ_CHECK(out.size() < (size_t{64} << 20));
      // Every '<' is the template's own (at most two a line): values are
      // escaped.
      size_t lt = 0, lines = 0;
      for (char c : out) {
        lt += c == '<';
        lines += c == '\n';
      }
      FUZZ_CHECK(lt <= 2 * lines);
    }
    for (const std::string& name : mmsc::OTAParameterNames(sections)) FUZZ_CHECK(!name.empty());
  }
  return 0;
}
