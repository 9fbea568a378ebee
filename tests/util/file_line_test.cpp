// ReadFileLine over real files: line ends, long lines, blanks and Ctrl-Z.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/util/file_line.h"

using namespace core;

namespace {

// The lines ReadFileLine gives for content with a buffer of size bytes.
std::vector<std::string> Lines(const std::string& content, size_t size) {
  // mkstemp replaces the X characters in place, so tmpl then holds the real name. Its descriptor
  // is closed because the content is written through a stream.
  std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-lines-XXXXXX").string();
  int fd = mkstemp(tmpl.data());
  EXPECT_GE(fd, 0);
  close(fd);
  // The temporary stream is destroyed at the end of this statement, which flushes the content
  // before the file is opened for reading.
  std::ofstream(tmpl, std::ios::binary) << content;
  osf::File f;
  EXPECT_EQ(osf::OpenFile(tmpl, osf::kRead, osf::kShareReadWrite, osf::kOpenExisting, false, f), 0);
  std::vector<std::string> lines;
  std::vector<char> line(size);
  while (ReadFileLine(f, line.data(), size) == 1) lines.push_back(line.data());
  // The call that finds the end of the file must also leave an empty string, not the previous
  // line.
  EXPECT_STREQ(line.data(), "");
  f.Close();
  std::filesystem::remove(tmpl);
  return lines;
}

TEST(FileLine, LineEnds) {
  auto lines = Lines("line one\r\r\nline two\rthree\nfour\r\n\r\nlast", 4096);
  // CR LF, a lone CR and a lone LF each end a line. In "\r\r\n" the extra CR becomes a blank, and
  // the last line counts without a line end.
  std::vector<std::string> want = {"line one ", "line two", "three", "four", "", "last"};
  EXPECT_EQ(lines, want);
}

TEST(FileLine, LongLinesAreBrokenAndContinued) {
  auto lines = Lines(std::string(5000, 'a') + "\r\nnext\n", 4096);
  // A buffer of 4096 holds 4095 characters and the terminator, leaving 5000 - 4095 = 905 for the
  // second read.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::string(4095, 'a'));
  EXPECT_EQ(lines[1], std::string(905, 'a'));
  EXPECT_EQ(lines[2], "next");

  std::string words;
  for (int i = 0; i < 20; ++i) words += "word ";
  lines = Lines(words + "\n", 23);  // 22 characters per read: "word word word word "
  ASSERT_FALSE(lines.empty());
  // The 22 characters would end in "wo", so the line is broken after the last blank and those two
  // start the next read.
  EXPECT_EQ(lines[0], "word word word word ");
  std::string joined;
  for (auto& l : lines) joined += l;
  EXPECT_EQ(joined, words);
}

TEST(FileLine, LeadingCtrlZIsDropped) {
  EXPECT_EQ(Lines("\x1A\x1Ahello\n", 4096), std::vector<std::string>{"hello"});
}

}  // namespace
