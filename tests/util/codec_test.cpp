// MD5 (RFC 1321 test suite) and base64 (RFC 4648 test vectors).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/util/base64.h"
#include "core/util/md5.h"

namespace {

// The 62-character text is too long for its padding and length to fit one 64-byte block, and the
// 80-character text fills more than one block, so both make MD5 process a second block.
TEST(MD5, RFC1321TestSuite) {
  struct Case {
    const char* text;
    const char* hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) EXPECT_EQ(core::ComputeMD5Hex(c.text), c.hex) << c.text;
}

TEST(MD5, PiecewiseUpdatesEqualOneShot) {
  std::string text(1000, 'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  core::MD5Context ctx;
  core::MD5Init(ctx);
  // 1000 bytes in steps of 7 give 142 full pieces and a last one of 6. As 64 is not a multiple of
  // 7, pieces straddle MD5's block boundaries, which exercises the bytes the context carries
  // between calls.
  for (size_t at = 0; at < text.size(); at += 7)
    core::MD5Update(ctx, text.data() + at, std::min<size_t>(7, text.size() - at));
  uint8_t digest[16];
  core::MD5Final(ctx, digest);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  // High nibble first, to match the lower-case digits ComputeMD5Hex gives.
  for (uint8_t b : digest) hex += std::string{kHex[b >> 4], kHex[b & 15]};
  EXPECT_EQ(hex, core::ComputeMD5Hex(text.c_str()));
}

TEST(Base64, RFC4648Vectors) {
  struct Case {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  // The plain lengths 0 to 6 cover each possible tail: one byte left over ends in "==", two in
  // "=", none in no padding.
  for (const Case& c : cases) {
    EXPECT_EQ(core::Base64EncodeString(c.plain), c.encoded);
    EXPECT_EQ(core::Base64DecodeString(c.encoded), c.plain);
    std::string out;
    EXPECT_EQ(core::Base64Decode(c.encoded, 1000, out), std::strlen(c.plain));
    EXPECT_EQ(out, c.plain);
  }
}

TEST(Base64, BinaryBytesAndTheAlphabetEnds) {
  // The first three bytes split into the 6-bit values 0, 15, 47 and 63, "APv/", and the last two
  // into 0, 3 and 56, "AD4" plus one "=".
  const unsigned char bytes[] = {0x00, 0xFB, 0xFF, 0x00, 0x3E};
  std::string enc = core::Base64Encode(bytes, sizeof bytes);
  EXPECT_EQ(enc, "APv/AD4=");
  // The expected string is built with its length, since the leading NUL would otherwise end it at
  // once.
  EXPECT_EQ(core::Base64DecodeString(enc.c_str()), std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
  // 255 marks a character outside the alphabet, and the padding sign counts as one.
  EXPECT_EQ(core::Base64DecodeChar('='), 255);
  EXPECT_EQ(core::Base64DecodeChar('/'), 63);
  EXPECT_EQ(core::Base64EncodeChar(62), '+');
}

TEST(Base64, LineBreaksOnlySkippedByTheLenientDecoder) {
  // The strict decoder takes "YW\r\n" as one group (one byte) and "Jj" as
  // another; the lenient one skips the line break.
  EXPECT_EQ(core::Base64DecodeString("YW\r\nJj"), "a&");
  std::string out;
  // Without the line break the text is the single group "YWJj", giving three bytes. The strict
  // decoder's second group "Jj" holds only the values 9 and 35, which make 0x26, "&".
  EXPECT_EQ(core::Base64Decode("YW\r\nJj", 100, out), 3u);
  EXPECT_EQ(out, "abc");
  out.clear();
  // Output grows by whole groups: the second one would bring it to 6 bytes, above the limit of 4,
  // so 3 are returned.
  EXPECT_EQ(core::Base64Decode("Zm9vYmFy", 4, out), 3u);  // stops at the maximum length
  EXPECT_EQ(out, "foo");
  EXPECT_EQ(core::Base64DecodeString("Z!9vYmFy"), "bar");  // bad second character: no output for that group
}

}  // namespace
