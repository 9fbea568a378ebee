// The template engine of the administration pages: one table of templates,
// values and the exact page they give; the page buffer's growth; the cache
// that re-reads a changed template.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/page_template.h"
#include "tests/common/temp_home.h"

namespace {

using core::PageValues;

// One row of the table: the text to parse, the values to fill in and the page expected byte for
// byte, line endings included. Rows that do not set lineLimit get 1024.
struct TemplateCase {
  const char* what;
  const char* text;
  PageValues values;
  const char* page;
  size_t lineLimit = 1024;
};

// Builds values with Set, whose text is escaped on output; a value that must go out as it is needs
// SetRaw instead.
PageValues Values(std::vector<std::pair<std::string, std::string>> v) {
  PageValues pv;
  for (auto& [name, text] : v) pv.Set(name, text);
  return pv;
}

// Parses and renders in one go into a fresh buffer. The result is copied into a string because the
// view points into the buffer, which ends with this function.
std::string Render(const std::string& text, const PageValues& pv, size_t limit = 1024) {
  core::PageBuffer page;
  core::RenderTemplate(*core::ParsePageTemplate(text), pv, page, limit);
  return std::string(page.View());
}

// First builds the values that need more than names and texts, then runs all rows through Render.
// Conditions, lists and blocks each have their own place in PageValues.
TEST(PageTemplate, TableOfTemplates) {
  PageValues cond = Values({{"Name", "x"}});
  // Error is set to false, while the template also asks for Nope, which is never set; both
  // sections must disappear.
  cond.SetCondition("Error", false);
  cond.SetCondition("Shown", true);
  PageValues list = Values({{"Title", "T"}});
  // The number after the items is the position of the selected one, counted from 0, so 1 marks
  // bob. The last flag is false for one output line per item, and true, as in stats below, for
  // copies joined on one line.
  list.lists.push_back({"DefinedUsers", {"ann", "bob", "<c>"}, 1, false});
  PageValues emptyList;
  emptyList.lists.push_back({"DefinedUsers", {}, -1, false});
  // SMSCNAME exists both outside and in the rows: inside the block the row's value wins, after it
  // the outer one is back. The second row's empty N comes out as nothing and does not leave its
  // placeholder standing.
  PageValues block = Values({{"SMSCNAME", "outside"}});
  block.blocks.push_back({"SMSCSentList", {{{"SMSCNAME", "a", false, {}}, {"N", "1", false, {}}},
                                          {{"SMSCNAME", "b&", false, {}}, {"N", "", false, {}}}}});
  PageValues noRows;
  noRows.blocks.push_back({"SMSCSentList", {}});
  PageValues colour;
  colour.Set("SMSCSTATUS", "All Connections OK");
  // The third argument ties the colour to SMSCSTATUS: it is filled in on a line that also shows
  // that value. On a line of its own the placeholder stays as it was.
  colour.SetRaw("SMSCSTATUSCOLOR", "green", "SMSCSTATUS");
  PageValues checks;
  checks.SetCondition("Admin", true);
  checks.SetCondition("Web", false);
  PageValues stats;
  stats.lists.push_back({"UserStatsEntry", {"January 1, 2024 -- 3 messages", "TOTAL - January 2024 -- 3 messages"},
                         -1, true});
  PageValues longValue = Values({{"V", std::string(50, 'x')}});

  // Widths count the characters before escaping: the five characters of the Name value padded to 7
  // get two blanks, behind for :7 and in front for :-7. In the last row the limit of 20 cuts the
  // value and the closing bracket, yet the line still ends in CR LF.
  const TemplateCase cases[] = {
      {"empty template", "", {}, ""},
      {"plain lines get CR LF, LF and CR alike", "a\nb\r\nc\rd", {}, "a\r\nb\r\nc\r\nd\r\n"},
      {"values escaped, any case, width suffixes", "<p>@@name@@|@@Name@@:7|@@NAME@@:-7|</p>",
       Values({{"Name", "<b>&'"}}), "<p>&lt;b&gt;&amp;&#39;|&lt;b&gt;&amp;&#39;  |  &lt;b&gt;&amp;&#39;|</p>\r\n"},
      {"unknown placeholders stay", "@@Other@@ @@Name@@", Values({{"Name", "n"}}), "@@Other@@ n\r\n"},
      {"NoCrlf joins lines, marker lines dropped", "a\n@@BeginNoCrlf@@\nb\nc\n@@EndNoCrlf@@\nd", {}, "a\r\nbcd\r\n"},
      {"false and unknown conditions drop their section, true keeps it",
       "1\n@@BeginIfError@@\nE @@Name@@\n@@EndIfError@@\n@@BeginIfShown@@\nS @@Name@@\n@@EndIfShown@@\n"
       "@@BeginIfNope@@\nN\n@@EndIfNope@@\n2",
       cond, "1\r\nS x\r\n2\r\n"},
      {"false condition without end marker drops the rest", "a\n@@BeginIfError@@\nb\nc", cond, "a\r\n"},
      {"list line per item, selected option marked, other values too",
       "<OPTION>@@DefinedUsers@@ @@Title@@\n<OPTION VALUE=\"@@DefinedUsers@@\">x", list,
       "<OPTION>ann T\r\n<OPTION SELECTED>bob T\r\n<OPTION>&lt;c&gt; T\r\n<OPTION VALUE=\"ann\">x\r\n"
       "<OPTION SELECTED VALUE=\"bob\">x\r\n<OPTION VALUE=\"&lt;c&gt;\">x\r\n"},
      {"empty list drops the line", "a\n<li>@@DefinedUsers@@</li>\nb", emptyList, "a\r\nb\r\n"},
      {"block per row with only the row's values",
       "<t>\n<!@@StartSMSCSentList@@>\n<r>@@SMSCNAME@@ @@N@@</r>\n<!@@EndSMSCSentList@@>\n</t> @@SMSCNAME@@", block,
       "<t>\r\n<r>a 1</r>\r\n<r>b&amp; </r>\r\n</t> outside\r\n"},
      {"block without rows outputs nothing", "a\n<!@@StartSMSCSentList@@>\nrow\n<!@@EndSMSCSentList@@>\nb", noRows,
       "a\r\nb\r\n"},
      {"block not built by the page outputs nothing", "a\n<!@@StartXList@@>\nrow\n<!@@EndXList@@>\nb", {}, "a\r\nb\r\n"},
      {"colour only beside its state", "<p class=\"@@SMSCSTATUSCOLOR@@\">@@SMSCSTATUS@@</p>\n@@SMSCSTATUSCOLOR@@", colour,
       "<p class=\"green\">All Connections OK</p>\r\n@@SMSCSTATUSCOLOR@@\r\n"},
      {"CheckedIf and SelectedIf", "<input @@CheckedIfAdmin@@><input @@CheckedIfWeb@@><option @@SelectedIfAdmin@@>",
       checks, "<input CHECKED><input ><option SELECTED>\r\n"},
      {"list copies without line ending", "<p>\n@@UserStatsEntry@@<br>\n</p>", stats,
       "<p>\r\nJanuary 1, 2024 -- 3 messages<br>TOTAL - January 2024 -- 3 messages<br></p>\r\n"},
      {"line cut to the limit", "<@@V@@>", longValue, "<xxxxxxxxxxxxxxxxxx\r\n", 20},
  };
  for (const TemplateCase& c : cases) {
    EXPECT_EQ(Render(c.text, c.values, c.lineLimit), c.page) << c.what;
  }
}

// A template line of 2100 characters is split into pieces of 999, 999 and 102, and each gets its
// own line ending. The limit of 4096 is above the line's length, so the split cannot come from the
// limit.
TEST(PageTemplate, LongLinesComeInPiecesAndUsesIsKnown) {
  std::string line(2100, 'a');
  std::string page = Render(line + "\n@@X@@", Values({{"X", "y"}}), 4096);
  EXPECT_EQ(page, std::string(999, 'a') + "\r\n" + std::string(999, 'a') + "\r\n" + std::string(102, 'a') + "\r\ny\r\n");
  auto tpl = core::ParsePageTemplate("a @@SMSQCOUNT@@\n<!@@StartMMSOUTVASPList@@>");
  EXPECT_TRUE(core::TemplateUses(*tpl, "smsqcount"));
  // The marker that opens a block counts as a use under its full name, Start included, so a page
  // can ask whether a block is needed before building it.
  EXPECT_TRUE(core::TemplateUses(*tpl, "StartMMSOUTVASPList"));
  EXPECT_FALSE(core::TemplateUses(*tpl, "MMSQCOUNT"));
}

// The buffer needs room for its text and a closing NUL. When that no longer fits, it grows to one
// and a half times its size, or to exactly what is needed if that is more.
TEST(PageBuffer, GrowsByHalfAndKeepsANul) {
  core::PageBuffer page;
  std::string a(8000, 'a');
  core::AppendPageBuffer(page, a);
  EXPECT_EQ(page.capacity, 8192u);
  // 8000 and 191 make 8191 characters, which with the NUL fill the 8192 bytes exactly, so there is
  // no growth yet.
  std::string b(191, 'b');
  core::AppendPageBuffer(page, b);
  EXPECT_EQ(page.capacity, 8192u);
  core::AppendPageBuffer(page, "c", 1);  // exactly the remaining capacity
  // One more character would leave no room for the NUL, so 8192 grows by half to 12288.
  EXPECT_EQ(page.capacity, 12288u);
  EXPECT_EQ(page.length, 8192u);
  EXPECT_EQ(page.data[page.length], '\0');
  // The need is 8192 + 20000 + 1 = 28193, while half again would give just 18432.
  core::AppendPageBuffer(page, std::string(20000, 'd'));
  EXPECT_EQ(page.capacity, 28193u);  // the need is larger than half again
  EXPECT_FALSE(page.failed);
}

// Points the program folder into the temporary home. The template cache outlives a single test, so
// it is emptied before and after each one.
class TemplateFileTest : public TempHomeTest {
 protected:
  TemplateFileTest() : TempHomeTest("tpl") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    setenv("VANTREL_PROGRAM_DIR", (home_ + "prog/").c_str(), 1);
    core::ClearPageTemplateCache();
  }
  void TearDown() override {
    core::ClearPageTemplateCache();
    TempHomeTest::TearDown();
  }
};

TEST_F(TemplateFileTest, ChangedTemplateIsReadAgainAndNamesStayInside) {
  std::string path = home_ + "prog/WEBADMIN/STATUS.HTM";
  WriteText(path, "one @@X@@\n");
  // Old enough to be kept.
  auto old = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(60);
  std::filesystem::last_write_time(path, old);
  // The lower-case name finds STATUS.HTM, and the next call in upper case returns the very same
  // parsed object, so both spellings share one cache entry.
  auto first = core::LoadPageTemplate("status", "WEBADMIN");
  ASSERT_TRUE(first);
  EXPECT_EQ(core::LoadPageTemplate("STATUS", "WEBADMIN"), first) << "an unchanged template is parsed once";
  // The new text is as long as the old one, so the size cannot give the change away; the file's
  // time, now a minute newer, can.
  WriteText(path, "two @@X@@\n");
  auto second = core::LoadPageTemplate("STATUS", "WEBADMIN");
  ASSERT_TRUE(second);
  core::PageBuffer page;
  core::RenderTemplate(*second, Values({{"X", "x"}}), page);
  EXPECT_EQ(page.View(), "two x\r\n");

  // The file really exists one folder above WEBADMIN, so a null result for ../SECRET means the
  // name was refused and not that nothing was found. MISSING gives the same null for a plain
  // absent file.
  WriteText(home_ + "prog/SECRET.HTM", "secret");
  for (const char* bad : {"../SECRET", ".hidden", "a/b", "MISSING"})
    EXPECT_FALSE(core::LoadPageTemplate(bad, "WEBADMIN")) << bad;
}

}  // namespace
