// Charset names to code pages and file names to content types, with the
// program folder's MMSCTYPE.INI.
#include "core/content_types.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/common/temp_home.h"

using namespace core;

namespace {

TEST(ContentTypesTest, CodePageForCharset) {
  struct Case {
    const char* charset;
    unsigned codePage;
  } cases[] = {
      // The built-in list wins, including its Windows-style choices.
      {"iso-8859-1", 1252},
      {"US-ASCII", 1252},
      {"big5", 950},
      {"Shift_JIS", 932},
      {"gb2312", 936},
      {"iso-8859-2", 1250},
      {"ISO-8859-9", 1254},
      // The system's names and the numbered forms.
      {"utf-8", 65001},
      {"windows-1251", 1251},
      {"cp1257", 1257},
      {"koi8-r", 20866},
      {"iso-8859-15", 28605},
      {"euc-jp", 51932},
      // Unknown, empty, or a number iconv cannot convert.
      {"klingon", 0},
      {"", 0},
      {"windows-99999", 0},
      {"cp12a", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(GetCodePageForCharset(c.charset), c.codePage) << c.charset;
  EXPECT_EQ(GetCodePageForCharset(nullptr), 0u);
}

TEST(ContentTypesTest, ContentTypeForFileName) {
  TempHome home("ctype");
  std::string program = home.dir() + "prog/";
  std::filesystem::create_directories(program);
  setenv("VANTREL_PROGRAM_DIR", program.c_str(), 1);

  EXPECT_EQ(GetContentTypeForFileName("photo.JPG"), "image/jpeg");
  EXPECT_EQ(GetContentTypeForFileName("readme"), "application/octet-stream");
  EXPECT_EQ(GetContentTypeForFileName("a.b.smil"), "application/smil");
  EXPECT_EQ(GetContentTypeForFileName("note.Txt"), "text/plain");
  EXPECT_EQ(GetContentTypeForFileName("x.zzqq"), "application/zzqq");
  if (std::filesystem::exists("/etc/mime.types")) {
    EXPECT_EQ(GetContentTypeForFileName("pic.PNG"), "image/png");
  }
  WriteText(program + "mmsctype.ini", "[Extensions]\r\n.amr=audio/amr\r\n.zzqq=video/x-test\r\n");
  EXPECT_EQ(GetContentTypeForFileName("song.amr"), "audio/amr");
  EXPECT_EQ(GetContentTypeForFileName("clip.ZZQQ"), "video/x-test");
  EXPECT_EQ(GetContentTypeForFileName("still.jpg"), "image/jpeg") << "built-in entries come first";
  unsetenv("VANTREL_PROGRAM_DIR");
}

}  // namespace
