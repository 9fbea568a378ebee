// MIME parts and multipart forms on real files: boundary lines, part
// bodies copied out base64, quoted-printable and plain, the
// quoted-printable codec, the binary-safe search, and multipart uploads
// turned into form text with the files saved under names no other upload
// holds.
#include "core/mime_parts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/request_params.h"
#include "platform/base/osfile.h"
#include "tests/common/temp_home.h"

using namespace core;

namespace {

// Runs the MIME part functions against real files in a temporary home that SetUp makes for each
// test and TearDown removes. RunCopy puts an input file through one of the copy functions and
// hands back the output, the function's result and the unread rest of the input. The upload tests
// build a request with Field, FilePart and Multipart and let ParseMultipart rewrite it in place.
// They then check both sides: Param and Body read the new form text, ReadText reads the saved
// files. The requests share boundary_, so the content type given to Multipart has to name that
// same boundary.
class MimePartsTest : public ::testing::Test {
 protected:
  void SetUp() override { home_ = MakeTempHome("mime"); }
  void TearDown() override { RemoveTempHome(home_); }

  // Copies the input (positioned after skip bytes) with copy and returns
  // the output and, through rest, what the input has left.
  template <typename Copy>
  std::string RunCopy(Copy copy, const std::string& input, int& result, std::string& rest) {
    WriteText(home_ + "in.txt", input);
    osf::File in, out;
    EXPECT_EQ(osf::OpenFile(home_ + "in.txt", osf::kRead, osf::kShareReadWrite, osf::kOpenExisting, false, in), 0);
    EXPECT_EQ(osf::OpenFile(home_ + "out.bin", osf::kReadWrite, osf::kShareReadWrite, osf::kCreateAlways, false, out),
              0);
    // The boundary goes in with its two leading dashes, just as the line appears in the input
    // files.
    result = copy(in, out, "--b0undary");
    // Reading on from the same handle shows where the copy left the file position.
    in.ReadAll(rest);
    // Closed first, so that everything written is in the file when ReadText opens it by name.
    out.Close();
    return ReadText(home_ + "out.bin");
  }

  // Each part gets a delimiter line before it and a line break after it. Content-Length counts the
  // body alone, from the first delimiter through the closing one.
  std::string Multipart(const std::vector<std::string>& parts, const std::string& contentType) {
    std::string body;
    for (const std::string& p : parts) body += "--" + boundary_ + "\r\n" + p + "\r\n";
    body += "--" + boundary_ + "--\r\n";
    return "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  static std::string Field(const std::string& name, const std::string& value) {
    return "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value;
  }
  static std::string FilePart(const std::string& name, const std::string& filename, const std::string& bytes) {
    return "Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + filename +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes;
  }
  // Needs a blank line in the request: without one, find gives npos, the sum wraps to 3 and the
  // result starts inside the request line.
  std::string Body(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }
  // The buffer holds 1024 bytes with the terminator, so the values tested must stay shorter than
  // that.
  std::string Param(std::string& request, const char* name) {
    char value[1024];
    GetRequestParameter(request.data(), name, value, sizeof value);
    return value;
  }

  // File names are appended with no separator, so the path has to end in one.
  std::string home_;
  // Starts with four dashes of its own, so a delimiter line in the body starts with six.
  std::string boundary_ = "----vantrelB0undary";
};

// The leading dashes may be missing from the line or present in the boundary; case and trailing
// blanks do not matter, but other text after the name does. An empty boundary matches nothing.
TEST_F(MimePartsTest, BoundaryLines) {
  struct Case {
    const char* line;
    const char* boundary;
    // Two separate answers: "--abc--" is both, while "--abc--trailer" is a closing line without
    // being a boundary line.
    bool boundaryLine, closing;
  } cases[] = {
      {"--abc", "abc", true, false},          {"--ABC  \t", "--abc", true, false},
      {"--abc--", "abc", true, true},         {"abc", "abc", true, false},
      {"--abcd", "abc", false, false},        {"--abc x", "abc", false, false},
      {"--abc--trailer", "abc", false, true}, {"--abc", "", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsMIMEBoundaryLine(c.line, c.boundary), c.boundaryLine) << c.line << " / " << c.boundary;
    EXPECT_EQ(IsMIMECloseBoundaryLine(c.line, c.boundary), c.closing) << c.line << " / " << c.boundary;
  }
}

TEST_F(MimePartsTest, QuotedPrintableCodec) {
  char text[] = "a=3Db=\r\nc";
  // Decodes in place and returns the new length: a, the = from =3D, b and c make 4, and the soft
  // break "=\r\n" vanishes.
  EXPECT_EQ(DecodeQuotedPrintable(text), 4u);
  EXPECT_STREQ(text, "a=bc");
  // Hex digits work in either case, a lone \n or \r after = is also a soft break, and the invalid
  // =zz stays as it is.
  char mixed[] = "x=e9=E9=\ny=zz=\rw";
  DecodeQuotedPrintable(mixed);
  EXPECT_EQ(std::string(mixed), "x\xE9\xE9y=zzw");

  std::string enc = "a\tb \xE9=\x1B";
  EncodeQuotedPrintable(enc);
  // The tab, the high byte and = are escaped; the blank and the escape character 0x1B pass
  // unchanged.
  EXPECT_EQ(enc, "a=09b =E9=3D\x1B");
  std::string round = enc;
  round.resize(DecodeQuotedPrintable(round.data()));
  EXPECT_EQ(round, "a\tb \xE9=\x1B");
}

TEST_F(MimePartsTest, CopyPartsStopAtTheBoundaryLine) {
  int result = -1;
  std::string rest;
  // QUJD is ABC and REVG is DEF; the blank line between them adds nothing. Result 0 means a
  // boundary line ended the copy, 1 that the file ran out.
  EXPECT_EQ(RunCopy(CopyMIMEPartBase64, "QUJD\r\n\r\nREVG\r\n--b0undary\r\nnext", result, rest), "ABCDEF");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(rest, "--b0undary\r\nnext") << "the input is left at the boundary line";
  // Groups split across lines are carried over.
  EXPECT_EQ(RunCopy(CopyMIMEPartBase64, "QU\r\nJDRA==\r\n", result, rest), "ABCD");
  EXPECT_EQ(result, 1) << "the end of the file";

  // The soft break joins two lines, and a line that starts with two dots loses one of them. The
  // closing boundary line stops the copy just as an ordinary one does.
  EXPECT_EQ(RunCopy(CopyMIMEPartQuotedPrintable, "caf=C3=A9 soft=\r\nline\r\n..dot\r\n--b0undary--\r\n", result, rest),
            "caf\xC3\xA9 softline\r\n.dot\r\n");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(rest, "--b0undary--\r\n");

  // A bare \n comes out as \r\n, and the line break before the boundary stays in the output.
  EXPECT_EQ(RunCopy(CopyMIMEPartPlain, "one\r\n\r\ntwo\n--b0undary\r\n", result, rest), "one\r\n\r\ntwo\r\n");
  EXPECT_EQ(result, 0);
}

TEST_F(MimePartsTest, FindInBufferLooksPastNulBytes) {
  const char bytes[] = {'a', '\0', 'x', 'y', 'z', '\0', 'q'};
  EXPECT_EQ(FindInBuffer(bytes, "xyz", sizeof bytes), 2);
  // Length 3 covers a, NUL and x, so the match at offset 3 lies outside.
  EXPECT_EQ(FindInBuffer(bytes, "yz", 3), -1) << "only within the length";
  EXPECT_EQ(FindInBuffer(bytes, "q", sizeof bytes), 6);
  // Both slash and backslash separate folders; the name starts after the last of either.
  EXPECT_EQ(GetFileNamePart("D:\\pics\\cat.jpg"), "cat.jpg");
  EXPECT_EQ(GetFileNamePart("a/b\\c/d.gif"), "d.gif");
}

TEST_F(MimePartsTest, FieldsBecomeFormTextThatReadsBackExactly) {
  std::string request =
      Multipart({Field("PhoneNumber", "+4477"), Field("Text", "a b&c"), Field("Odd", "  50% off? 1+1=2  \r\n")},
                "multipart/form-data; boundary=\"" + boundary_ + "\"");
  ASSERT_TRUE(ParseMultipart(request, home_ + "TEMP/"));
  // Blanks and line breaks around a value are trimmed before encoding, those inside are kept, and
  // each pair ends in &.
  EXPECT_EQ(Body(request), "PhoneNumber=%2B4477&Text=a+b%26c&Odd=50%25+off%3F+1%2B1=2&");
  EXPECT_EQ(Param(request, "Text"), "a b&c");
  EXPECT_EQ(Param(request, "Odd"), "50% off? 1+1=2");
  EXPECT_EQ(request.substr(0, 16), "POST / HTTP/1.1\r") << "the header block stays";

  std::string plain = "POST / HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\nPhone=1";
  std::string copy = plain;
  // A false result goes with an untouched request, here for a form that is not multipart and below
  // for a multipart type without a boundary.
  EXPECT_FALSE(ParseMultipart(copy, home_ + "TEMP/"));
  EXPECT_EQ(copy, plain);
  std::string noBoundary = "POST / HTTP/1.1\r\nContent-Type: multipart/form-data\r\n\r\n--x\r\n";
  copy = noBoundary;
  EXPECT_FALSE(ParseMultipart(copy, home_ + "TEMP/"));
  EXPECT_EQ(copy, noBoundary);
}

TEST_F(MimePartsTest, UploadsAreSavedByteForByteAndNeverReplaceAnother) {
  // The length is given because the bytes include NULs: 4 + 18 + 2 + 2 = 26. The dashed line
  // inside must not be taken for a delimiter.
  std::string binary("\x00\x01\r\n--not-the-boundary\r\n\xFF\x00", 26);
  std::string first = Multipart({FilePart("RingToneDataFile", "D:\\pics\\cat.jpg", binary), Field("PhoneNumber", "1")},
                                "multipart/form-data; boundary=" + boundary_);
  ASSERT_TRUE(ParseMultipart(first, home_ + "TEMP/"));
  // The form text carries just the name of the saved file, without the sender's folders.
  EXPECT_EQ(Param(first, "RingToneDataFile"), "cat.jpg");
  EXPECT_EQ(ReadText(home_ + "TEMP/cat.jpg"), binary);

  // A second upload of the same name (any case) while the first is still
  // there, and two parts of one request with one name: each its own file.
  std::string second = Multipart({FilePart("A", "CAT.JPG", "two"), FilePart("B", "/x/cat.jpg", "three")},
                                 "multipart/form-data; boundary=" + boundary_);
  ASSERT_TRUE(ParseMultipart(second, home_ + "TEMP/"));
  std::string a = Param(second, "A"), b = Param(second, "B");
  EXPECT_NE(a, "cat.jpg");
  EXPECT_NE(b, "cat.jpg");
  EXPECT_NE(a, b);
  EXPECT_EQ(ReadText(home_ + "TEMP/" + a), "two");
  EXPECT_EQ(ReadText(home_ + "TEMP/" + b), "three");
  EXPECT_EQ(ReadText(home_ + "TEMP/cat.jpg"), binary) << "the first upload is untouched";

  // Names that would leave the folder or hide in it.
  std::string odd =
      Multipart({FilePart("C", "..", "x"), FilePart("D", "dir/.hidden", "y"), FilePart("E", "a:b|c", "z")},
                "multipart/form-data; boundary=" + boundary_);
  ASSERT_TRUE(ParseMultipart(odd, home_ + "TEMP/"));
  // Nothing usable is left of "..", so the value is empty.
  EXPECT_EQ(Param(odd, "C"), "");
  // The folder is cut off and the leading dot becomes a dash; below, the colon and the bar become
  // dashes too.
  EXPECT_EQ(Param(odd, "D"), "-hidden");
  EXPECT_EQ(Param(odd, "E"), "a-b-c");
  // An upload saved next to TEMP instead of inside it would show up here under another name.
  for (const auto& entry : std::filesystem::directory_iterator(home_)) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "TEMP" || name == "PRIVATE" || name == "in.txt") << name;
  }
}

TEST_F(MimePartsTest, ConcurrentUploadsOfOneNameKeepEveryFile) {
  constexpr int kThreads = 8;
  // Sized before the threads start, so each one writes its own element without a lock.
  std::vector<std::string> names(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      std::string r = Multipart({FilePart("F", "same.bin", "content " + std::to_string(i))},
                                "multipart/form-data; boundary=" + boundary_);
      ParseMultipart(r, home_ + "TEMP/");
      names[i] = Param(r, "F");
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    // If two threads had been given one name, one content would have replaced the other and a
    // comparison would fail.
    EXPECT_EQ(ReadText(home_ + "TEMP/" + names[i]), "content " + std::to_string(i)) << names[i];
  }
}

}  // namespace
