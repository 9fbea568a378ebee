// The service centre's text codecs against independent peers: Python's
// quopri, base64 and email.header, and iconv; GSM 7-bit, UCS-2, XML
// references and the template replacements by their tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "core/util/base64.h"
#include "core/util/mail_charset.h"
#include "mmsc/core/mmsc_mime_encode.h"
#include "mmsc/core/mmsc_template.h"
#include "mmsc/core/mmsc_text_convert.h"
#include "tests/mmsc_codecs/codec_fixture.h"

namespace {

using namespace codectest;

// Runs the text codecs against other tools and against short literals with known results. For the
// bulk checks a test writes inputs and encoder output into home_, or has the peer write cases
// there, and compares what comes back; the rest walk tables of cases. Several decoders and
// replacements change their argument in place, so the loops work on a copy and keep the case for
// the failure message.
class TextCodecsTest : public CodecTest {};

// Random texts with long lines, blanks before line ends, every line end
// form and bytes of every kind.
std::vector<std::string> RandomTexts(unsigned seed, size_t count) {
  // A given seed always yields the same texts, as the standard fixes this generator's sequence;
  // taking remainders avoids the distributions, whose results differ between libraries.
  std::mt19937 rng(seed);
  const std::string alphabet = "abc XYZ=.\t\x1b\xe9\xff\x00?_-";
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) {
    std::string t;
    size_t n = rng() % 600;
    for (size_t k = 0; k < n; ++k) {
      unsigned r = rng() % 100;
      // Of 100 draws 3 give CR LF, 2 a blank before CR LF, 1 a bare LF and 2 a byte of random
      // value; the other 92 come from the alphabet.
      if (r < 3) {
        t += "\r\n";
      } else if (r < 5) {
        t += " \r\n";
      } else if (r < 6) {
        t += "\n";
      } else if (r < 8) {
        t += static_cast<char>(rng() % 256);
      } else {
        t += alphabet[rng() % alphabet.size()];
      }
    }
    out.push_back(t);
  }
  return out;
}

TEST_F(TextCodecsTest, QuotedPrintableAndBase64ComeBackThroughPython) {
  std::string qp = home_ + "qp/", b64 = home_ + "b64/";
  std::filesystem::create_directories(qp);
  std::filesystem::create_directories(b64);
  std::vector<std::string> texts = RandomTexts(7, 200);
  texts.push_back(std::string(100, 'a'));
  texts.push_back(std::string(300, '\xe9'));
  texts.push_back(".starts with a dot\r\n.and again");
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string name = std::to_string(i);
    WriteText(qp + name + ".in", texts[i]);
    // The second argument also encodes a dot at a line start. It is set for even numbers, and the
    // text with the dots is number 202, so it goes out with the dots encoded.
    WriteText(qp + name + ".out", mmsc::EncodeQuotedPrintable(texts[i], i % 2 == 0));
    WriteText(b64 + name + ".in", texts[i]);
    WriteText(b64 + name + ".out", mmsc::Base64EncodeWithLineBreaks(texts[i]));
  }
  int status = -1;
  std::string out = Peer("qp " + qp, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("CHECKED " + std::to_string(texts.size())), std::string::npos) << out;
  out = Peer("b64 " + b64, &status);
  EXPECT_EQ(status, 0) << out;

  EXPECT_EQ(mmsc::EncodeQuotedPrintable("a=b", false), "a=3Db");
  EXPECT_EQ(mmsc::EncodeQuotedPrintable("a\n", false), "a\r\n");
  EXPECT_EQ(mmsc::EncodeQuotedPrintable("end \r\nnext ", false), "end=20\r\nnext=20");
  EXPECT_EQ(mmsc::EncodeQuotedPrintable(".x", true), "=2Ex");
  EXPECT_EQ(mmsc::EncodeQuotedPrintable(std::string(100, 'a'), false),
            std::string(75, 'a') + "=\r\n" + std::string(25, 'a'));
  EXPECT_EQ(mmsc::Base64EncodeWithLineBreaks("abc"), "YWJj");
  // 57 bytes make 76 characters, a full line, which gets its CR LF even with nothing after it; the
  // short line above gets none.
  EXPECT_EQ(mmsc::Base64EncodeWithLineBreaks(std::string(57, 'x')).size(), 78u);
  EXPECT_EQ(mmsc::Base64DecodeString("YWJj", 64), "abc");
  EXPECT_EQ(mmsc::Base64DecodeString("YW", 64), "a");
  EXPECT_EQ(mmsc::Base64DecodeString("YWJjZGVm", 4), "abc");  // the output size holds
  EXPECT_EQ(mmsc::Base64DecodeString("YQBi", 64), "a");        // a decoded NUL ends it
}

TEST_F(TextCodecsTest, TransferEncodingChoice) {
  struct Case {
    std::string data;
    bool mm7;
    int expected;
  };
  const std::string line80(80, 'a');
  std::string high19(19, '\xe9'), high20(20, '\xe9');
  // A line of 80 characters gives 0 and one of 81 gives 1, unless mm7 is set. 19 high bytes give 1
  // and 20 give 2. A dot at a line start or a NUL gives 2 even in short data; a tab or a lone CR
  // gives 1.
  const Case cases[] = {
      {line80 + "\r\n" + line80, false, 0}, {line80 + "a", false, 1}, {line80 + "a", true, 0},
      {high19, false, 1},                   {high20, false, 2},       {".start", false, 2},
      {"a\r\n.b", false, 2},                {std::string("a\0b", 3), false, 2},
      {"tab\there", false, 1},             {"lone\rcr", false, 1},  {"", false, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(mmsc::ChooseContentTransferEncoding(c.data, c.mm7), c.expected) << c.data;
  Settings(false, true);
  EXPECT_EQ(mmsc::ChooseContentTransferEncoding(line80 + "a", true), 1);
  std::string smil = "<smil><body>\r\n<par>\n<text/></par></body></smil>";
  mmsc::BreakLinesAfterTags(smil);
  EXPECT_EQ(smil, "<smil>\r\n<body>\r\n<par>\r\n<text/>\r\n</par>\r\n</body>\r\n</smil>\r\n");
}

TEST_F(TextCodecsTest, EncodedWordsDecodeAsPythonDecodesThem) {
  std::string file = home_ + "words.txt";
  int status = -1;
  Peer("words " + file, &status);
  ASSERT_EQ(status, 0);
  std::string all = ReadText(file);
  size_t lines = 0;
  for (size_t at = 0; at < all.size();) {
    size_t nl = all.find('\n', at);
    // Hex on both sides of the tab keeps tabs and line ends of the words out of the file's own
    // layout. Each line, the last included, has to end in LF, because the next one is looked for
    // right behind it.
    std::string line = all.substr(at, nl - at);
    at = nl + 1;
    size_t tab = line.find('\t');
    std::string text = FromHex(line.substr(0, tab));
    std::string expected = FromHex(line.substr(tab + 1));
    std::string decoded = text;
    mmsc::DecodeRFC2047ToUTF8(decoded, 1024);
    EXPECT_EQ(decoded, expected) << text;
    ++lines;
  }
  EXPECT_EQ(lines, 10u);

  // Length 4, charset 106 with the high bit set (0xEA), the two bytes of é, and the ending NUL,
  // which the length counts.
  EXPECT_EQ(Hex(mmsc::ConvertRFC2047ToMMSEncodedString("=?utf-8?B?w6k=?=")), "04EAC3A900");
  EXPECT_EQ(mmsc::ConvertRFC2047ToMMSEncodedString("plain subject"), "plain subject");
  // The blank between the two encoded words goes and the underscore becomes 0x20. The length 0x0E
  // covers the charset octet, 12 characters and the NUL.
  EXPECT_EQ(Hex(mmsc::ConvertRFC2047ToMMSEncodedString("=?iso-8859-1?Q?caf=E9?= =?iso-8859-1?Q?_au_lait?=")),
            "0E8463" "6166E9206175206C61697400");
  // Bounded: the output size, unterminated words, long charset names.
  struct Case {
    std::string text;
    size_t size;
    std::string expected;
  };
  // Size 4 leaves three bytes for text: é takes two and t one, and the next é no longer fits. A
  // word without an end is decoded as far as it goes, an unknown charset passes its bytes on, and
  // a charset name of 150 characters leaves the word untouched.
  const Case cases[] = {
      {"=?utf-8?Q?=C3=A9t=C3=A9?=", 4, "\xC3\xA9t"},  // never inside a character
      {"=?utf-8?Q?open word", 64, "open word"},
      {"=?" + std::string(150, 'x') + "?Q?a?=", 300, "=?" + std::string(150, 'x') + "?Q?a?="},
      {"=?utf-8?B?", 64, ""},
      {"a =?", 64, "a =?"},
      {"=?unknown-cs?Q?abc?=", 64, "abc"},
  };
  for (const Case& c : cases) {
    std::string t = c.text;
    mmsc::DecodeRFC2047ToUTF8(t, c.size);
    EXPECT_EQ(t, c.expected) << c.text;
  }
}

TEST_F(TextCodecsTest, CharsetsConvertAsIconvDoes) {
  const char* sample = "Grüße, Привет, Καλημέρα, 日本語, 中文 ¥5 ~\\";
  const char* charsets[] = {"us-ascii",   "iso-8859-1", "iso-8859-2", "iso-8859-3", "iso-8859-4",
                            "iso-8859-5", "iso-8859-6", "iso-8859-7", "iso-8859-8", "iso-8859-9",
                            "shift_JIS",  "gb2312",     "big5",       "ISO-2022-JP"};
  for (const char* cs : charsets) {
    // The sample in that charset (what it cannot hold dropped), then back.
    std::string in = home_ + "in.txt", encoded = home_ + "enc.txt";
    WriteText(in, sample);
    std::string c = std::string(cs) == "us-ascii" ? "ASCII" : cs;
    RunCommand("iconv -c -f UTF-8 -t " + c + " " + in + " > " + encoded);
    std::string bytes = ReadText(encoded);
    // iconv's own reading of the bytes is the measure, not the sample, since -c has dropped what
    // the charset lacks.
    std::string expected = RunCommand("iconv -f " + c + " -t UTF-8 " + encoded);
    // Unlike iconv, single bytes 0x5C and 0x7E of Shift_JIS (which ISO-2022-JP
    // text goes through) are read as ASCII, not as the yen sign and overline.
    if (std::string(cs) == "shift_JIS" || std::string(cs) == "ISO-2022-JP") {
      for (auto [from, to] : {std::pair<std::string, std::string>{"\xC2\xA5", "\\"}, {"\xE2\x80\xBE", "~"}})
        for (size_t at = expected.find(from); at != std::string::npos; at = expected.find(from, at + 1))
          expected.replace(at, from.size(), to);
    }
    // Two empty strings would agree and prove nothing.
    ASSERT_FALSE(bytes.empty()) << cs;
    std::string charset = cs, text = bytes;
    EXPECT_TRUE(core::CharsetStringToUTF8(charset, text)) << cs;
    EXPECT_EQ(text, expected) << cs;
    std::string header = "=?" + std::string(cs) + "?B?" + core::Base64Encode(bytes.data(), bytes.size()) + "?=";
    mmsc::DecodeRFC2047ToUTF8(header, 4096);
    EXPECT_EQ(header, expected) << cs;
  }
  // UCS-2 in machine order through UCS2ToUTF8.
  const char16_t units[] = {0xFEFF, 0x41, 0xD83D, 0xDE00, 0xDC00, 0x42, 0};
  EXPECT_EQ(mmsc::UCS2ToUTF8(units, 64), "A\xF0\x9F\x98\x80\xEF\xBF\xBD" "B");
  EXPECT_EQ(mmsc::UCS2ToUTF8(units, 8), "A");
  // ISO-2022-JP to Shift_JIS by its arithmetic.
  std::string jis = "\x1B$B\x30\x21\x1B(B";
  EXPECT_TRUE(core::ConvertISO2022JPToShiftJIS(jis));
  // Two JIS rows share a lead byte, so 0x30 gives 0x88; in an even row the trail byte is 0x21 +
  // 0x7E = 0x9F. The escape sequences themselves are gone.
  EXPECT_EQ(Hex(jis), "889F");
  std::string odd = "\x1B$B\x30";  // a lone byte in double-byte mode
  EXPECT_TRUE(core::ConvertISO2022JPToShiftJIS(odd));
  EXPECT_EQ(odd, "\x30");
}

TEST_F(TextCodecsTest, GsmSeptets) {
  // The 5 stands in a literal of its own, as \xAC5 would be read as one escape. The euro takes two
  // codes, the escape 0x1B and 0x65.
  std::vector<uint8_t> codes = mmsc::UTF8ToGSMSeptets("\xE2\x82\xAC" "5", 0);
  EXPECT_EQ(codes, (std::vector<uint8_t>{0x1B, 0x65, 0x35}));
  EXPECT_EQ(mmsc::GSMSeptetsToUTF8(codes.data(), codes.size()), "\xE2\x82\xAC" "5");
  struct Case {
    const char* text;
    std::vector<uint8_t> codes;
  };
  const Case cases[] = {
      {"\xCE\xA9", {0x15}},  {"\xC3\xA9", {0x05}}, {"\xC3\xAA", {'e'}},
      {"\xE2\x80\x98", {'-'}},  // above 255 and not in GSM
      {"\xF0\x9F\x98\x80", {'-'}},
      {"[x", {0x1B, 0x3C, 'x'}},
  };
  for (const Case& c : cases) EXPECT_EQ(mmsc::UTF8ToGSMSeptets(c.text, 0), c.codes) << c.text;
  EXPECT_EQ(mmsc::UTF8ToGSMSeptets("abc[", 3).size(), 3u);
  EXPECT_EQ(mmsc::UTF8ToGSMSeptets("ab[", 3).size(), 4u);  // a pair may end one past
  const uint8_t hi[] = {'h', 'i'};
  // h is 0x68 and takes the low bit of i (0x69) as its top bit, giving 0xE8; the rest of i is
  // 0x34.
  EXPECT_EQ(mmsc::PackSeptetsToHex(hi, 2, 0), "E834");
  EXPECT_EQ(mmsc::PackSeptetsToHex(hi, 2, 7), "E834");
  // Six octets in front make 48 bits, one short of a multiple of 7, hence one fill bit; seven make
  // 56 and need none.
  EXPECT_EQ(mmsc::PackSeptetsToHex(hi, 2, 6).substr(0, 2), "D0");  // h shifted left one bit
  const uint8_t lastEscape[] = {'a', 0x1B};
  EXPECT_EQ(mmsc::GSMSeptetsToUTF8(lastEscape, 2), "a-");
}

TEST_F(TextCodecsTest, XmlReferencesAndEscapes) {
  struct Case {
    const char* in;
    const char* out;
  };
  // References are decoded once: &amp;lt; gives &lt; and not the bare sign. 65596 is 65536 + 60,
  // so a value cut to 16 bits would turn into a less-than sign. Zero, surrogates, values above
  // 0x10FFFF and references without a semicolon stay as written.
  const Case cases[] = {
      {"a &amp;lt; b", "a &lt; b"}, {"&#233;", "\xC3\xA9"}, {"&#xE9;&#XE9;", "\xC3\xA9\xC3\xA9"},
      {"&bogus;", "&bogus;"},       {"&AMP;&Nbsp;", "&\xC2\xA0"}, {"&#65596;", "\xF0\x90\x80\xBC"},
      {"&#0;", "&#0;"},             {"&#xD800;", "&#xD800;"},    {"&#x110000;", "&#x110000;"},
      {"&#99999999999999999999;", "&#99999999999999999999;"},   {"&lt", "&lt"}, {"&#12", "&#12"},
  };
  for (const Case& c : cases) {
    std::string t = c.in;
    mmsc::DecodeXMLEntities(t);
    EXPECT_EQ(t, c.out) << c.in;
  }
  // Escaping grows the text: no character is ever replaced by another.
  std::string e = "a<b&c>\"'";
  mmsc::EscapeXMLText(e);
  EXPECT_EQ(e, "a&lt;b&amp;c&gt;&quot;&apos;");
  osf::File page;
  ASSERT_EQ(osf::OpenFile(home_ + "page.wml", osf::kReadWrite, osf::kShareRead, osf::kCreateAlways, false, page), 0);
  EXPECT_GT(mmsc::WriteStringWMLEscaped(page, "$5 & \"[[[b]]]\"\t\xC3\xA9", false), 0u);
  EXPECT_GT(mmsc::WriteStringWMLEscaped(page, "|[[[b]]]x[[[/b]]]", true), 0u);
  page.Close();
  // The dollar sign is doubled because WML starts variables with it. The tab becomes a blank, and
  // only the second call, with its flag set, turns [[[b]]] into a tag.
  EXPECT_EQ(ReadText(home_ + "page.wml"), "$$5 &amp; &quot;[[[b]]]&quot; &#233;|<b>x</b>");
}

TEST_F(TextCodecsTest, TemplateReplacements) {
  struct Case {
    std::string text;
    std::string placeholder;
    std::string value;
    int kind;  // 0 plain, 1 XML, 2 URL, 3 XML trusted
    // Counts the ending NUL: 14 keeps 13 characters.
    size_t size;
    std::string expected;
  };
  // A placeholder matches as given, in capitals or in small letters, but not in another mixture,
  // and an inserted value is not searched again. A width of 5 pads on the right, -5 on the left,
  // and 2 cuts; a missing number changes nothing.
  const Case cases[] = {
      {"Hi @@SENDER@@!", "@@Sender@@", "Ann", 0, 256, "Hi Ann!"},
      {"@@Sender@@ and @@Sender@@", "@@Sender@@", "Ann", 0, 256, "Ann and Ann"},
      {"@@sEnDeR@@", "@@Sender@@", "Ann", 0, 256, "@@sEnDeR@@"},
      {"@@X@@ @@X@@", "@@X@@", "<@@X@@>", 0, 256, "<@@X@@> <@@X@@>"},
      {"0123456789 @@X@@", "@@X@@", "abcdef", 0, 14, "0123456789 ab"},
      {"[@@Name@@]", "@@Name@@", "[[[b]]]bold[[[/b]]]", 3, 256, "[<b>bold</b>]"},
      {"[@@Name@@]", "@@Name@@", "[[[b]]]bold", 1, 256, "[[[[b]]]bold]"},
      {"[@@Name@@]", "@@Name@@", "\xC3\xA9 <&>'\"", 1, 256, "[&#233; &lt;&amp;&gt;&apos;&quot;]"},
      {"[@@Name@@:5]", "@@Name@@", "ab", 1, 256, "[ab   ]"},
      {"[@@Name@@:-5]", "@@Name@@", "ab", 1, 256, "[   ab]"},
      {"[@@Name@@:2]", "@@Name@@", "abcdef", 1, 256, "[ab]"},
      {"[@@Name@@:]", "@@Name@@", "ab", 1, 256, "[ab]"},
      {"[@@Name@@:-]", "@@Name@@", "ab", 1, 256, "[ab]"},
      {"[@@Name@@:99999999999999999999999]", "@@Name@@", "ab", 1, 16, "[ab            "},
      {"q=@@v@@", "@@V@@", "a b&c", 2, 256, "q=a%20b%26c"},
      {"q=@@v@@", "@@v@@", "\xC3\xA9/:=?@~'", 2, 256, "q=%C3%A9/:=?@~'"},
      {"q=@@v@@", "@@v@@", "a\r\nb", 2, 256, "q=a%0D%0Ab"},
  };
  for (const Case& c : cases) {
    std::string buffer = c.text;
    // At least size bytes, since the replacements may write up to there, and no less than the text
    // and its NUL: 17 for the 16 characters of the case with size 14.
    buffer.resize(std::max(c.size, c.text.size() + 1), '\0');
    char* t = buffer.data();
    switch (c.kind) {
      case 0:
        mmsc::ReplaceText(t, c.placeholder.c_str(), c.value.c_str(), c.size);
        break;
      case 1:
      case 3:
        mmsc::ReplaceTextXMLEscaped(t, c.placeholder.c_str(), c.value.c_str(), c.size, c.kind == 3);
        break;
      default:
        mmsc::ReplaceTextURLEncoded(t, c.placeholder.c_str(), c.value.c_str(), c.size);
    }
    EXPECT_EQ(std::string(t), c.expected) << c.text << " / " << c.value;
  }
}

}  // namespace
