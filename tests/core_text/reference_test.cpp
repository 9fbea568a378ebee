// The conversions against an independent reference encoder (Python, from
// the default alphabet table): unpacked codes, packing behind headers of
// every phase, unpacking the reference's packing, and UCS-2 against
// Python's UTF-16BE codec.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/util/gsm_text.h"
#include "platform/base/spawn.h"
#include "tests/common/temp_home.h"

namespace {

// Checks the text conversions by writing each sample text with each header length to a file,
// running a Python script on it and comparing its answers with our own. The script returns four
// columns per input line: whether the text fits GSM, its codes, the packed form and the UCS-2
// form. Nothing in the output names its text, so both loops must visit texts and headers in the
// same order. Texts travel as hex, which keeps their blanks and line breaks from splitting a line.
std::string HexOf(const std::string& bytes) {
  std::string hex;
  char two[3];
  // The bytes must be unsigned: a negative char would print as FFFFFFC3, cut to "FF" by the small
  // buffer, in place of "C3".
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02X", c);
    hex += two;
  }
  return hex;
}

// The columns are read with >>, which skips blanks, so an empty value needs a visible mark or the
// later columns would move up.
std::string OrDash(const std::string& text) { return text.empty() ? "-" : text; }

TEST(ReferenceEncoder, AgreesOnSampleTexts) {
  std::string defaultAlphabet;  // every character of the alphabet, extension included
  for (const char* row : {"@\xC2\xA3$\xC2\xA5\xC3\xA8\xC3\xA9\xC3\xB9\xC3\xAC\xC3\xB2\xC3\x87\n\xC3\x98\xC3\xB8\r\xC3\x85\xC3\xA5",
                          "\xCE\x94_\xCE\xA6\xCE\x93\xCE\x9B\xCE\xA9\xCE\xA0\xCE\xA8\xCE\xA3\xCE\x98\xCE\x9E\xC3\x86\xC3\xA6\xC3\x9F\xC3\x89",
                          " !\"#\xC2\xA4%&'()*+,-./0123456789:;<=>?\xC2\xA1",
                          "ABCDEFGHIJKLMNOPQRSTUVWXYZ\xC3\x84\xC3\x96\xC3\x91\xC3\x9C\xC2\xA7\xC2\xBF",
                          "abcdefghijklmnopqrstuvwxyz\xC3\xA4\xC3\xB6\xC3\xB1\xC3\xBC\xC3\xA0", "^{}\\[~]|\xE2\x82\xAC"})
    defaultAlphabet += row;
  std::string longText;
  // The euro sign and both brackets take an escape and a code each, so a round has 28 septets with
  // a one-digit number and 29 with two digits: 10 * 28 + 13 * 29 = 657.
  for (int i = 0; i < 23; ++i) longText += "The quick brown fox \xE2\x82\xAC[" + std::to_string(i) + "] ";
  const std::vector<std::string> texts = {
      "hellohello",
      "1234567",
      "12345678",
      "A",
      "Hello, World! Meet @ 10:30 \xC2\xA3" "5 \xC2\xA5" "6 $7",
      "\xCE\xA9mega \xCE\x94" "elta \xCE\xA3igma",
      "Price: 10\xE2\x82\xAC {approx} [list] ~tilde~ |pipe| back\\slash ^caret",
      "line one\r\nline two\nthree",
      "caf\xC3\xA9 na\xC3\xAFve r\xC3\xA9sum\xC3\xA9",            // ï is not in the alphabet
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",           // Cyrillic
      "\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C",           // Chinese
      "smile \xF0\x9F\x98\x80 and \xF0\x90\x81\x81",                // above U+FFFF
      "\xE2\x80\x9Cquoted\xE2\x80\x9D",
      defaultAlphabet,
      longText,
  };
  // Header lengths in octets. 0 to 6 give each possible number of fill bits (6 octets are 48 bits,
  // so 1 bit is missing to 49); 7, 12 and 13 repeat some of these behind longer headers.
  const size_t headers[] = {0, 1, 2, 3, 4, 5, 6, 7, 12, 13};

  const TempHome dir("gsmref");
  ASSERT_FALSE(dir.dir().empty());
  const std::string input = dir / "in.txt", output = dir / "out.txt";
  {
    std::ofstream in(input);
    for (const std::string& text : texts)
      for (size_t h : headers) in << HexOf(text) << ' ' << h << '\n';
  }
  const SpawnResult run = RunProcess({"/usr/bin/python3", VANTREL_SOURCE_DIR "/tests/core_text/gsm_reference.py", input},
                                     "", output, dir / "err.txt", 30000);
  ASSERT_TRUE(run.started) << run.error;
  ASSERT_EQ(run.exitCode, 0);

  std::ifstream out(output);
  int fitting = 0;
  for (const std::string& text : texts) {
    for (size_t h : headers) {
      std::string fits, codesHex, packedHex, ucs2Hex;
      ASSERT_TRUE(out >> fits >> codesHex >> packedHex >> ucs2Hex) << "reference output ended early";
      SCOPED_TRACE(text + " / header " + std::to_string(h));

      // UCS-2 (UTF-16, surrogate pairs above U+FFFF) both ways.
      std::vector<char16_t> units(text.size() + 1);
      // One unit per byte is enough room: a character of up to three bytes gives one unit, one of
      // four bytes gives two, such as D83D DE00 for the smiley.
      const size_t n = core::UTF8ToUCS2(text.c_str(), units.data(), text.size());
      std::string ours;
      char four[5];
      for (size_t i = 0; i < n; ++i) {
        std::snprintf(four, sizeof four, "%04X", static_cast<unsigned>(units[i]));
        ours += four;
      }
      EXPECT_EQ(OrDash(ours), ucs2Hex);
      EXPECT_EQ(core::HexUCS2ToUTF8(ucs2Hex.c_str()), text);

      // GSM: the text needs Unicode exactly when the reference cannot write it.
      EXPECT_EQ(core::UTF8StringRequiresUnicodeEncoding(text.c_str()), fits == "1" ? 0 : 1);
      if (fits != "1") continue;
      ++fitting;
      std::vector<uint8_t> codes(core::kMaxGSMSeptets);
      codes.resize(core::UTF8ToGSMSeptets(text.c_str(), codes.data(), 0));
      EXPECT_EQ(OrDash(HexOf(std::string(codes.begin(), codes.end()))), codesHex);
      std::string packed;
      core::PackSeptetsToHex(codes.data(), codes.size(), packed, h);
      EXPECT_EQ(OrDash(packed), packedHex);
      // Unpacking the reference's packing gives the codes back (a full
      // group ending in '@' aside, which reads as fill).
      std::vector<uint8_t> back(core::kMaxGSMSeptets + 1);
      // Unpacking needs the same header length as packing, as it decides how many fill bits are
      // skipped.
      back.resize(
          core::UnpackHexSeptets(packedHex == "-" ? "" : packedHex.c_str(), back.data(), core::kMaxGSMSeptets, h));
      EXPECT_EQ(back, codes);
      EXPECT_EQ(core::GSMSeptetsToUTF8(back.data(), back.size()), text);
    }
  }
  // Each fitting text counts once per header, so 80 stands for eight texts with ten headers.
  EXPECT_GE(fitting, 80) << "most samples exercise the GSM path";
  std::string extra;
  // Output left over would mean that the script and this loop were out of step.
  EXPECT_FALSE(out >> extra);
}

}  // namespace
