// Fuzz target: the template engine of the administration pages. Any text
// is a template; it is rendered with values that hold markup, a list, a
// block and conditions. A template without '<' must give a page without
// '<' (every inserted value is escaped), and rendering never fails.
#include <cstdint>
#include <string>

#include "core/page_template.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t limit = 2 + data[0] * 8;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  core::PageValues pv;
  pv.Set("Name", "<script>alert(1)</script>&");
  pv.Set("ErrorMessage", "\"'<>");
  pv.SetRaw("SMSCSTATUSCOLOR", "green", "SMSCSTATUS");
  pv.Set("SMSCSTATUS", "<b>");
  pv.SetCondition("Error", true);
  pv.SetCondition("Hidden", false);
  pv.lists.push_back({"DefinedUsers", {"<a>", "b", std::string(300, 'c')}, 1, false});
  pv.blocks.push_back({"SMSCSentList", {{{"SMSCNAME", "<r>", false, {}}}, {{"SMSCNAME", "r2", false, {}}}}});
  core::TemplateRef tpl = core::ParsePageTemplate(text);
  FUZZ_CHECK(tpl);
  core::PageBuffer page;
  core::RenderTemplate(*tpl, pv, page, limit);
  FUZZ_CHECK(!page.failed);
  std::string_view out = page.View();
  if (text.find('<') == std::string::npos) FUZZ_CHECK(out.find('<') == std::string_view::npos);
  return 0;
}
