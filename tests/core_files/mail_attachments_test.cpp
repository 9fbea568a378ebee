// Received mail taken apart into part files and summary lines: names, nested
// multiparts, transfer encodings, charsets and broken mail.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/mail_attachments.h"
#include "platform/base/osfile.h"
#include "tests/core_files/files_fixture.h"

namespace {

// Fixture that runs one mail body through the parser inside the test's home folder and collects
// what came out, so each test only states its input and the expected names, bytes and summary
// lines.
class MailAttachmentsTest : public FilesTest {
 protected:
  struct Result {
    int count = 0;
    std::string summary;
    std::vector<std::string> files;  // names in m.DEC, sorted
  };

  // body: everything after the mail's header block.
  Result Parse(const std::string& body, const std::string& boundary = "--XYZ") {
    std::string base = home_ + "MMSQ/";
    WriteText(base + "m.RFC", body);
    osf::File in, summary;
    EXPECT_EQ(osf::OpenFile(base + "m.RFC", osf::kRead, osf::kShareReadWrite, osf::kOpenExisting, false, in), 0);
    EXPECT_EQ(osf::OpenFile(base + "m.HDR", osf::kReadWrite, osf::kShareRead, osf::kCreateAlways, false, summary), 0);
    Result r;
    r.count = core::ParseAttachmentsFromInboundMessage(in, boundary, base, "m.DEC", summary);
    // Closed first, because the next line reads the same file back by its path while this handle
    // would still hold it open for writing.
    summary.Close();
    r.summary = ReadText(base + "m.HDR");
    // Mail that yields no part may leave no folder at all; files then stays empty, which the cases
    // expecting 0 rely on.
    if (Exists(base + "m.DEC")) r.files = osf::ListFolderNoCase(base + "m.DEC/", "*");
    return r;
  }
  std::string Part(const std::string& name) { return ReadText(home_ + "MMSQ/m.DEC/" + name); }
};

// Seven parts sit between a preamble and an epilogue, and neither of those counts. Two parts ask
// for a:b.jpg, one on a folded header line without quotes. The rest take their name from
// Content-ID, Content-Location or the disposition's filename.
TEST_F(MailAttachmentsTest, PartNamesMadeSafeAndNeverReplaced) {
  Result r = Parse(
      "preamble\r\n--XYZ\r\nContent-Type: image/jpeg; name=\"a:b.jpg\"\r\n\r\nONE\r\n"
      "--XYZ\r\nContent-Type: image/jpeg;\r\n name=a:b.jpg\r\n\r\nTWO\r\n"
      "--XYZ\r\nContent-Type: image/gif\r\nContent-ID: <img1@x>\r\n\r\nGIF\r\n"
      "--XYZ\r\nContent-Type: image/png\r\nContent-Location: http://host/dir/pic.png\r\n\r\nPNG\r\n"
      "--XYZ\r\nContent-Type: image/png\r\nContent-location: images/pic2.png\r\n\r\nPNG2\r\n"
      "--XYZ\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment;\r\n"
      "\tfilename=\"..\"\r\n\r\nDOTS\r\n"
      "--XYZ\r\nContent-Type: text/plain; name=\"x;y.txt\"\r\n\r\nsemi\r\n"
      "--XYZ--\r\nepilogue\r\n");
  EXPECT_EQ(r.count, 7);
  EXPECT_EQ(Part("a-b.jpg"), "ONE\r\n");
  EXPECT_EQ(Part("img1@x"), "GIF\r\n");
  EXPECT_EQ(Part("pic.png"), "PNG\r\n");
  // A relative location keeps its folder as part of the name, with the slash turned into a dash,
  // while the full URL above is cut to its last piece.
  EXPECT_EQ(Part("images-pic2.png"), "PNG2\r\n");
  EXPECT_EQ(Part("x-y.txt"), "semi\r\n");
  std::smatch m;
  // The match object keeps iterators into the searched string, so s must stay alive and unchanged
  // while m is read.
  std::string s = r.summary;
  // The name a-b.jpg is already taken by the first part, so the second gets eight hex digits
  // instead and both contents survive.
  ASSERT_TRUE(std::regex_search(s, m, std::regex("m\\.DEC/([0-9A-F]{8}\\.jpg);image/jpeg\r\n"))) << s;
  EXPECT_EQ(Part(m[1]), "TWO\r\n");
  // A filename of ".." gives nothing usable, so this part gets a generated name too; the pattern
  // accepts it with or without an extension.
  ASSERT_TRUE(std::regex_search(s, m, std::regex("m\\.DEC/([0-9A-F]{8}[^;]*);application/octet-stream\r\n"))) << s;
  EXPECT_EQ(Part(m[1]), "DOTS\r\n");
  EXPECT_NE(s.find("X-OrvoMMS-Content-Location: m.DEC/a-b.jpg;image/jpeg\r\n"), std::string::npos) << s;
  // A part with a Content-ID adds a second line directly after its location line, with the angle
  // brackets removed.
  EXPECT_NE(s.find("X-OrvoMMS-Content-Location: m.DEC/img1@x;image/gif\r\nX-OrvoMMS-Content-ID: img1@x\r\n"),
            std::string::npos)
      << s;
  EXPECT_EQ(r.files.size(), 7u);
}

TEST_F(MailAttachmentsTest, NestedPartsEncodingsAndCharsets) {
  Result r = Parse(
      "--XYZ\r\nContent-Type: multipart/alternative;\r\n boundary=\"ALT\"\r\n\r\n"
      "--ALT\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "caf=E9\r\n"
      "--ALT\r\nContent-Type: text/html; charset=\"ISO-8859-5\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "sNA=\r\n"
      "--ALT--\r\n"
      "--XYZ\r\nContent-Type: text/plain\r\n\r\n\r\n"  // white space only: dropped
      "--XYZ\r\nContent-Type: text/plain; charset=no-such-charset; name=k.txt\r\n\r\nkeep\xE9\r\n"
      "--XYZ\r\n\r\nno type\r\n"
      "--XYZ--\r\n");
  // The two leaves of the nested multipart, k.txt and the part without a type; the multipart
  // container itself is not counted.
  EXPECT_EQ(r.count, 4);
  std::smatch m;
  std::string s = r.summary;
  ASSERT_TRUE(std::regex_search(s, m, std::regex("m\\.DEC/([0-9A-F]{8}\\.txt);text/plain;charset=utf-8\r\n"))) << s;
  // Byte E9 is U+00E9 in ISO-8859-1, which is C3 A9 in UTF-8, and the summary names the new
  // charset.
  EXPECT_EQ(Part(m[1]), "caf\xC3\xA9\r\n");
  ASSERT_TRUE(std::regex_search(s, m, std::regex("m\\.DEC/([0-9A-F]{8}[^;]*);text/html;charset=utf-8\r\n"))) << s;
  // sNA= decodes to B0 D0, in ISO-8859-5 U+0410 and U+0430, hence these four UTF-8 bytes. The line
  // break belongs to the base64 text and is not in the result.
  EXPECT_EQ(Part(m[1]), "\xD0\x90\xD0\xB0");
  // With an unknown charset both the label and the raw byte E9 are left as they came.
  EXPECT_NE(s.find("m.DEC/k.txt;text/plain;charset=no-such-charset\r\n"), std::string::npos) << s;
  EXPECT_EQ(Part("k.txt"), "keep\xE9\r\n");
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 4);
  EXPECT_EQ(r.files.size(), 4u);  // the dropped part's file is gone
}

TEST_F(MailAttachmentsTest, BrokenMailEndsCleanly) {
  std::string deep;
  // Each part opened by --B<i> is a multipart whose boundary is B<i+1>, so --B0 leads through 14
  // levels to the text part under --B14.
  for (int i = 0; i < 14; ++i) {
    deep += "--B" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=B" + std::to_string(i + 1) +
            "\r\n\r\n";
  }
  struct Case {
    const char* what;
    std::string body;
    std::string boundary;
    // Expected both as the returned count and as the number of files. Damaged or cut-off content
    // still counts as one part.
    int count;
  } cases[] = {
      {"no boundary line at all", "just text\r\nmore\r\n", "--XYZ", 0},
      {"no closing boundary", "--XYZ\r\nContent-Type: text/plain\r\n\r\nopen part\r\nmore", "--XYZ", 1},
      {"header block never ends", "--XYZ\r\nContent-Type: image/gif", "--XYZ", 1},
      {"huge header line", "--XYZ\r\nX-Long: " + std::string(100000, 'a') + "\r\nContent-Type: text/plain\r\n\r\nx\r\n--XYZ--",
       "--XYZ", 1},
      {"bad base64", "--XYZ\r\nContent-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\n\r\n!!@@##\r\n--XYZ--",
       "--XYZ", 1},
      {"bad quoted-printable", "--XYZ\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
       "=ZZ=\r\n=4\r\n--XYZ--", "--XYZ", 1},
      {"nesting deeper than ten levels", deep + "--B14\r\nContent-Type: text/plain\r\n\r\ndeep\r\n", "--B0", 0},
      {"nested boundary equal to the outer one",
       "--XYZ\r\nContent-Type: multipart/mixed; boundary=XYZ\r\n\r\n--XYZ\r\nContent-Type: text/plain\r\n\r\nx\r\n--XYZ--\r\n",
       "--XYZ", 1},
      {"empty boundary", "--\r\nContent-Type: text/plain\r\n\r\nx\r\n", "--", 0},
  };
  for (const Case& c : cases) {
    // Files left by the previous case would otherwise be listed again and spoil the size check.
    std::filesystem::remove_all(home_ + "MMSQ");
    Result r = Parse(c.body, c.boundary);
    EXPECT_EQ(r.count, c.count) << c.what;
    EXPECT_EQ(r.files.size(), static_cast<size_t>(c.count)) << c.what;
  }
}

TEST_F(MailAttachmentsTest, BoundaryParameterOfAHeader) {
  EXPECT_EQ(core::MailBoundaryParameter("multipart/mixed; boundary=\"a b\"; x=1"), "--a b");
  // The parameter name matches in any case, blanks around the equals sign are skipped, and an
  // unquoted value ends at the semicolon.
  EXPECT_EQ(core::MailBoundaryParameter("multipart/mixed; BOUNDARY = abc;x"), "--abc");
  // The whole parameter name has to match, not just its ending; without a match the result is
  // empty rather than a bare "--".
  EXPECT_EQ(core::MailBoundaryParameter("multipart/mixed; xboundary=abc"), "");
  EXPECT_EQ(core::MailBoundaryParameter("text/plain"), "");
}

}  // namespace
