// Binary MMS headers to the lines of the MMS header text file: each field
// form of the encapsulation (enumerations with and without a numeric
// fallback, dates, relative times, encoded strings and encoded words,
// Value-length fields, application headers, skipped codes), the
// Content-Type with its parameters, cleaning of control characters, and
// truncated or over-long input. Also the part walk's stop rules, the
// extension of a content type, and the reader of the text file with its
// confinement of part paths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/content_types.h"
#include "core/mms_decode.h"
#include "core/mms_text_file.h"

namespace {

using Octets = std::vector<uint8_t>;

// Joins the runs exactly as given and computes no lengths, so whoever changes a text in a case
// must also recount the length octet in front of it.
Octets Cat(std::initializer_list<Octets> parts) {
  Octets out;
  for (const Octets& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The closing zero counts towards an enclosing length: the UTF-8 subject is announced as 0x09, for
// one charset octet, seven text octets and this zero.
Octets Text(const std::string& s) {
  Octets out(s.begin(), s.end());
  out.push_back(0);
  return out;
}

std::string Decode(const Octets& block) { return core::DecodeMMSHeaders(block.data(), block.size()); }

struct DecodeCase {
  const char* what;
  Octets block;
  std::string lines;
};

TEST(MMSDecodeTest, FieldFormsGiveTheirLines) {
  // The literal is split because e is a hex digit and would otherwise be taken into the \x9F
  // escape.
  const std::string utf8Subject = "Gr\xC3\xBC\xC3\x9F" "e";
  // Multi-octet integers are big-endian behind their own length: in the relative expiry, 03
  // announces 09 3A 80, which is 604800. Q values up to 100 lose 1 and count hundredths, so 0x33
  // (51) gives 0.50; larger ones lose 100 and count thousandths, so 87 69 (7 * 128 + 105 = 1001)
  // gives 0.901.
  const std::vector<DecodeCase> cases = {
      {"type, version, utf-8 subject as is",
       Cat({{0x8C, 0x84, 0x8D, 0x92, 0x96, 0x09, 0xEA}, Text(utf8Subject)}),
       "Message-type: m-retrieve-conf\r\nMMS-version: 1.2\r\nSubject: " + utf8Subject + "\r\n"},
      {"latin-1 subject as an encoded word",
       Cat({{0x96, 0x07, 0x84}, Text("Gr\xFC\xDF" "e")}),
       "Subject: =?iso-8859-1?Q?Gr=FC=DFe?=\r\n"},
      {"minor version 15 not written", {0x8D, 0x9F}, "MMS-version: 1\r\n"},
      {"status fallbacks in decimal", {0x92, 0x89, 0x95, 0x88, 0xBA, 0x99},
       "Response-status: 137\r\nStatus: 136\r\nX-Mms-Content-Class: 153\r\n"},
      {"named statuses, then the next field", {0x99, 0xC1, 0xA5, 0xE4, 0xBA, 0x85, 0x8F, 0x82},
       "X-Mms-Retrieve-Status: Error-transient-message-not-found\r\nX-Mms-Store-Status: "
       "Error-permanent-mmbox-full\r\nX-Mms-Content-Class: megapixel\r\nPriority: high\r\n"},
      {"relative expiry", {0x88, 0x05, 0x81, 0x03, 0x09, 0x3A, 0x80}, "Expiry: 604800\r\n"},
      {"absolute expiry and date", {0x88, 0x06, 0x80, 0x04, 0x65, 0x53, 0xF1, 0x00, 0x85, 0x04, 0x65, 0x53, 0xF1, 0x00},
       "Expiry: Tue, 14 Nov 2023 22:13:20 GMT\r\nDate: Tue, 14 Nov 2023 22:13:20 GMT\r\n"},
      {"unknown expiry token: no line, next field read", {0x88, 0x02, 0x85, 0x81, 0x90, 0x80}, "Read-reply: Yes\r\n"},
      {"insert-address token", {0x89, 0x01, 0x81}, "From: Insert-address-token\r\n"},
      {"from address", Cat({{0x89, 0x07, 0x80}, Text("+4790")}), "From: +4790\r\n"},
      {"empty value-length: no line", {0x89, 0x00, 0x8F, 0x80}, "Priority: low\r\n"},
      {"message class as text: no line", Cat({{0x8A}, Text("Custom"), {0x94, 0x81}}), "Sender-visibility: Show\r\n"},
      {"application header, skipped code 0xA8", Cat({Text("X-Foo"), Text("bar"), {0xA8, 0x80, 0x8F, 0x80}}),
       "X-Foo: bar\r\nPriority: low\r\n"},
      {"application header without text value", Cat({Text("X-Bin"), {0x83, 0x90, 0x81}}), "X-Bin: \r\nRead-reply: No\r\n"},
      {"mbox counters and counts", {0xAA, 0x02, 0x80, 0x85, 0xAD, 0x8A, 0xB3, 0x02, 0x01, 0x2C},
       "X-Mms-Mbox-Totals: Message-total-token,5\r\nX-Mms-Message-Count: 10\r\nX-Mms-Limit: 300\r\n"},
      {"previously sent by, as encoded word", Cat({{0xA0, 0x09, 0x81, 0x07, 0xEA}, Text("+47\xC3\xA6")}),
       "X-Mms-Previously-Sent-By: 1,=?utf-8?Q?+47=C3=A6?=\r\n"},
      {"retrieve text plain and encoded", Cat({{0x9A}, Text("ok"), {0x9A, 0x04, 0xEA}, Text("a=")}),
       "X-Mms-Retrieve-Text: ok\r\nX-Mms-Retrieve-Text: =?utf-8?Q?a=3D?=\r\n"},
      {"message size long integer only", {0x8E, 0x02, 0x10, 0xE1, 0x8E, 0x85, 0x90, 0x80},
       "Message-size: 4321\r\nRead-reply: Yes\r\n"},
      {"content type related with type and start; decoding ends there",
       Cat({{0x84, 0x1B, 0xB3, 0x89}, Text("application/smil"), {0x8A}, Text("<smil>"), {0x8F, 0x82}}),
       "Content-Type: application/vnd.wap.multipart.related; type=application/smil; start=<smil>\r\n"},
      {"content type text media with charset", Cat({{0x84, 0x0D}, Text("text/x-foo"), {0x81, 0xEA}}),
       "Content-Type: text/x-foo; charset=utf-8\r\n"},
      {"content type short form", {0x84, 0xA3}, "Content-Type: application/vnd.wap.multipart.mixed\r\n"},
      {"Q values", {0x84, 0x0A, 0x83, 0x80, 0x06, 0x80, 0x33, 0x80, 0x87, 0x69, 0x80, 0x69},
       "Content-Type: text/plain; Q=0.05; Q=0.50; Q=0.901; Q=0.005\r\n"},
      {"secure, size, text-named parameter, unknown code skipped",
       Cat({{0x84, 0x0F, 0x83, 0x90, 0x00, 0x96, 0x85, 0xC7}, Text("z"), Text("lvl"), Text("hi")}),
       "Content-Type: text/plain; secure; size=5; lvl=hi\r\n"},
      {"control characters made blanks",
       Cat({{0x96}, Text("a\r\nX-OrvoMMS-Content-Location: ../../KORVEL.INI")}),
       "Subject: a  X-OrvoMMS-Content-Location: ../../KORVEL.INI\r\n"},
      {"text cut by the end of the block", {0x96, 'a', 'b', 'c'}, "Subject: abc\r\n"},
      {"value-length past the end", {0x88, 0x1F, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x81}, ""},
      {"uintvar of six octets", {0x88, 0x1F, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01, 0x81, 0x8F}, ""},
      {"long integer past the end", {0x85, 0x04, 0x65, 0x53}, ""},
  };
  // The whole output is compared, so a surplus line fails as well as a missing one. Where a case
  // expects no line for one field, a valid field behind it shows that decoding resumed at the
  // right octet.
  for (const DecodeCase& c : cases) EXPECT_EQ(Decode(c.block), c.lines) << c.what;
}

TEST(MMSDecodeTest, EncodedWordTakesTheFirst99Octets) {
  // A length above 30 does not fit the one-octet form, so 0x1F announces a uintvar: 0x7A is 122,
  // for the charset octet, 120 letters and the closing zero.
  Octets block = Cat({{0x96, 0x1F, 0x7A, 0x84}, Text(std::string(120, 'a'))});
  // The last 21 letters are dropped, but the encoded word is still closed with ?= and the line
  // ended.
  EXPECT_EQ(Decode(block), "Subject: =?iso-8859-1?Q?" + std::string(99, 'a') + "?=\r\n");
}

TEST(MMSDecodeTest, PartWalkStopsAtBadLengthsAndKeepsEarlierParts) {
  Octets head = {0x8C, 0x84, 0x84, 0xA3};
  // A part is its headers length, its data length, the headers and then the data: here one octet
  // of content type and two of data.
  Octets good = {0x01, 0x02, 0x83, 'h', 'i'};                // text/plain "hi"
  // The announced 127 octets exceed what is left even with the good part that follows.
  Octets past = {0x01, 0x7F, 0x83, 'x'};                      // data past the end
  // The five octets decode to 2^32 - 1, so adding them to a 32-bit offset would wrap round and
  // could pass a plain end check.
  Octets wrap = {0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0x83};   // headers length near 2^32
  Octets huge = {0x81, 0x81, 0x81, 0x81, 0x81, 0x01, 0x00};   // uintvar of six octets
  for (const Octets& bad : {past, wrap, huge}) {
    // The count octet promises three parts. The good one behind the bad one must not turn up,
    // since after a false length the start of the next part is unknown.
    Octets pdu = Cat({head, {0x03}, good, bad, good});
    std::vector<core::MMSBodyPart> parts = core::WalkMMSBodyParts(pdu.data(), pdu.size());
    // An assertion that ends the test, because the lines below index the first part.
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].contentType, "text/plain");
    // The offset counts from the start of the whole message, not of the part: four header octets,
    // the count and three part octets put it at 8.
    EXPECT_EQ(std::string(pdu.begin() + parts[0].dataOffset, pdu.begin() + parts[0].dataOffset + 2), "hi");
  }
  // Without a Content-Type field there is no point at which the headers end and a body begins, so
  // the result is empty.
  Octets noBody = {0x8C, 0x84, 0x96, 'x', 0};
  EXPECT_TRUE(core::WalkMMSBodyParts(noBody.data(), noBody.size()).empty());
}

TEST(MMSDecodeTest, ExtensionForContentType) {
  EXPECT_EQ(core::GetExtensionForContentType("IMAGE/JPEG"), ".jpg");
  EXPECT_EQ(core::GetExtensionForContentType("application/smil"), ".smil");
  EXPECT_EQ(core::GetExtensionForContentType("text/plain"), ".txt");
  EXPECT_EQ(core::GetExtensionForContentType("application/x-nothing-like-it"), "");
  EXPECT_EQ(core::GetExtensionForContentType(""), "");
  EXPECT_EQ(core::GetExtensionForContentType("image/png"), ".png");  // from /etc/mime.types
}

TEST(MMSTextFileTest, ReaderTakesHeadersThenPartsInEitherSeparator) {
  core::MMSHeaderText t = core::ParseMMSHeaderText(
      "X-OrvoMMS-RCPT-TO: +4790/TYPE=PLMN\r\nSubject:   Hello  \r\ngarbage line\r\n"
      "x-orvomms-content-location: 0000ABCD\\pic.jpg;image/jpeg\r\nX-OrvoMMS-Content-ID: pic\r\n"
      "X-OrvoMMS-Content-Header: X-Origin: camera\r\nFrom: late\r\n"
      "X-OrvoMMS-Content-Location: 0000ABCD/a.txt\n");
  // Only the recipient and the subject count: the garbage line has no colon, and From comes after
  // the first location line, where message headers have ended.
  ASSERT_EQ(t.fields.size(), 2u);
  EXPECT_EQ(*core::FindMMSTextField(t, "subject"), "Hello");
  EXPECT_EQ(core::FindMMSTextField(t, "From"), nullptr);
  ASSERT_EQ(t.parts.size(), 2u);
  // The path keeps its backslash as written; separators are dealt with when the path is resolved.
  EXPECT_EQ(t.parts[0].path, "0000ABCD\\pic.jpg");
  EXPECT_EQ(t.parts[0].contentType, "image/jpeg");
  EXPECT_EQ(t.parts[0].contentId, "pic");
  // Just the outer name is removed, so the stored header keeps its own name and colon.
  EXPECT_EQ(t.parts[0].headers, std::vector<std::string>{"X-Origin: camera"});
  EXPECT_EQ(t.parts[1].contentType, "");
  EXPECT_TRUE(core::ParseMMSHeaderText(std::string("\x01\x02\xff no colon here", 15)).fields.empty());
}

TEST(MMSTextFileTest, WritersKeepEachValueOnItsLine) {
  // CR and LF become one blank each, hence two blanks. A line break let through would allow a
  // value to start a header line of its own.
  EXPECT_EQ(core::MMSHeaderLine("Subject", "a\r\nb"), "Subject: a  b\r\n");
  EXPECT_EQ(core::MMSPartLocationLine("0000ABCD", "n.txt", "text/plain", "utf-8"),
            "X-OrvoMMS-Content-Location: 0000ABCD/n.txt;text/plain;charset=utf-8\r\n");
  // With no content type the charset is left out too.
  EXPECT_EQ(core::MMSPartLocationLine("0000ABCD", "n", "", "utf-8"), "X-OrvoMMS-Content-Location: 0000ABCD/n\r\n");
}

TEST(MMSTextFileTest, PartPathsAreConfinedToTheMessageFolder) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("mms_text_" + std::to_string(getpid()));
  // Leftovers of an earlier run must go first, as creating the symbolic link throws when its name
  // already exists.
  fs::remove_all(dir);
  fs::create_directories(dir / "0000ABCD");
  fs::create_directories(dir / "OTHER");
  std::ofstream(dir / "0000ABCD" / "pic.jpg") << "x";
  std::ofstream(dir / "OTHER" / "secret") << "s";
  std::ofstream(dir / "KORVEL.INI") << "k";
  // This link lies inside the message folder but leads out of it, so comparing path text alone
  // would accept it.
  fs::create_symlink(dir / "KORVEL.INI", dir / "0000ABCD" / "link");
  // The header file itself is not created; its name without the extension gives the folder that
  // parts must stay in.
  std::string header = (dir / "0000ABCD.hdr").string();
  // The expected path is made canonical because the temporary directory may itself be reached
  // through a link.
  EXPECT_EQ(core::ResolveMMSPartPath(header, "0000ABCD/pic.jpg"), fs::canonical(dir / "0000ABCD" / "pic.jpg").string());
  EXPECT_TRUE(core::ResolveMMSPartPath(header, "0000ABCD\\pic.jpg"));
  // Besides ways out of the folder, the list has a file that does not exist and two spellings that
  // name a folder instead of a file.
  for (const char* bad : {"../KORVEL.INI", "0000ABCD/../KORVEL.INI", "0000ABCD\\..\\KORVEL.INI", "OTHER/secret",
                          "0000ABCD/link", "0000ABCD/missing", "0000ABCD/..", "/etc/passwd", "0000ABCD/"})
    EXPECT_FALSE(core::ResolveMMSPartPath(header, bad)) << bad;
  // A NUL in a hand-made header file: the text names no file, not pic.jpg.
  EXPECT_FALSE(core::ResolveMMSPartPath(header, std::string("0000ABCD/pic.jpg\0.txt", 21)));
  // The length 21 covers 16 characters of path, the NUL and .txt. Without it the string would end
  // at the NUL and name the existing pic.jpg.
  EXPECT_FALSE(core::ResolveMMSPartInFolder(header, std::string("0000ABCD/pic.jpg\0.txt", 21)));
  fs::remove_all(dir);
}

}  // namespace
