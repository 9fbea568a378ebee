// The MMS composer's encoder, read back by the gateway's own decoder: each
// field form written from its header line (tokens in any case, numbers,
// dates, relative and absolute times, From and Insert-address, encoded
// words, application headers), the order of the first fields, the version
// choice, values left out, and the body: parts with their types, names and
// ids, related or mixed, an explicit Content-Type, and refused paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/mms_decode.h"
#include "core/mms_encode.h"

namespace {

// Feeds header text to the MMS encoder and checks the resulting PDU by decoding it again, so most
// expectations are written as decoded text lines and not as raw bytes. Encode supplies the header
// text with the path of its .hdr file, and Decoded first expects an empty error and then turns the
// bytes back into lines. The tests without files use a path in a folder that does not exist; the
// fixture builds a real folder, because body parts are looked up next to the .hdr file. Failing
// input is checked through the result's error, and values that are merely dropped through its
// notes.
std::string Decoded(const core::MMSEncodeResult& r) {
  EXPECT_EQ(r.error, "");
  return core::DecodeMMSHeaders(r.pdu.data(), r.pdu.size());
}

// The text comes from the caller, so the .hdr file itself need not exist. Its path still matters:
// the file name without the extension becomes the transaction id where one is needed, here
// 0000ABCD, and its folder is the base for body parts.
core::MMSEncodeResult Encode(const std::string& text, const std::string& hdr = "/nonexistent/0000ABCD.hdr") {
  return core::EncodeMMSHeaderText(text, hdr);
}

TEST(MMSEncode, EachFieldFormReadsBackAsItsLine) {
  // The string with the umlauts is split before its last "e" because a hex escape takes in all hex
  // digits that follow it; unsplit, \x9Fe would be read as one escape that is too large.
  struct Case {
    const char* line;
    const char* decoded;  // the line the decoder gives back
  } cases[] = {
      {"X-MMS-Priority: HIGH", "Priority: high\r\n"},
      {"X-Mms-Message-Class: informational", "Message-class: Informational\r\n"},
      {"X-Mms-Read-Report: Yes", "Read-reply: Yes\r\n"},
      {"X-Mms-Message-Size: 70000", "Message-size: 70000\r\n"},
      {"X-Mms-Expiry: 3600", "Expiry: 3600\r\n"},
      {"X-Mms-Expiry: Sun, 06 Nov 1994 08:49:37 GMT", "Expiry: Sun, 06 Nov 1994 08:49:37 GMT\r\n"},
      {"Date: Sun, 06 Nov 1994 08:49:37 GMT", "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"},
      {"From: +4711", "From: +4711\r\n"},
      {"From: Insert-address", "From: Insert-address-token\r\n"},
      {"From: Insert-address-token", "From: Insert-address-token\r\n"},
      {"Subject: =?utf-8?Q?Gr=C3=BC=C3=9Fe?=", "Subject: Gr\xC3\xBC\xC3\x9F" "e\r\n"},
      {"Subject: plain", "Subject: plain\r\n"},
      // Every encoded word, any charset, '_' as a blank, text around words.
      {"Subject: =?utf-8?Q?Caf=C3=A9_menu?=", "Subject: Caf\xC3\xA9 menu\r\n"},
      {"Subject: =?iso-8859-1?Q?Caf=E9_menu?= today", "Subject: Caf\xC3\xA9 menu today\r\n"},
      {"Subject: Re: =?ISO-8859-1?B?Q2Fm6Q==?= =?utf-8?q?_menu?=", "Subject: Re: Caf\xC3\xA9 menu\r\n"},
      {"Subject: =?Shift_JIS?Q?=83e=83X=83g_ok?=", "Subject: \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 ok\r\n"},
      {"Subject: =?shift_jis?B?g2WDWINn?=", "Subject: \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\r\n"},
      {"X-Mms-Status: Retrieved", "Status: Retrieved\r\n"},
      {"X-Mms-Response-Status: 200", "Response-status: 200\r\n"},
      {"X-Custom-Thing: value", "X-Custom-Thing: value\r\n"},
  };
  for (const Case& c : cases) {
    // Type and version are given each time, so only the line under test varies. The search is for
    // a fragment anywhere in the output, but its closing CR LF makes sure that nothing follows the
    // value.
    std::string out = Decoded(Encode(std::string("X-Mms-Message-Type: m-retrieve-conf\r\nX-Mms-MMS-Version: 1.2\r\n") +
                                     c.line + "\r\n"));
    EXPECT_NE(out.find(c.decoded), std::string::npos) << c.line << " gave\n" << out;
  }
}

TEST(MMSEncode, FirstFieldsOrderVersionChoiceAndValuesLeftOut) {
  // The type comes last in the text and must still be written first; Subject and To keep their
  // order behind the fields the encoder puts in front.
  core::MMSEncodeResult r = Encode("Subject: s\r\nTo: +1/TYPE=PLMN\r\nMessage-type: m-send-req\r\n");
  ASSERT_GE(r.pdu.size(), 6u);
  // The type field takes two bytes, 0x8C and its value, so the next field name stands at index 2.
  EXPECT_EQ(r.pdu[0], 0x8C);
  EXPECT_EQ(r.pdu[2], 0x98);  // transaction id made from the file's name
  std::string out = Decoded(r);
  // rfind with position 0 can match only at the start, which makes this a test of the prefix.
  EXPECT_EQ(out.rfind("Message-type: m-send-req\r\nTransaction-id: 0000ABCD\r\nMMS-version: 1.2\r\nSubject: s\r\nTo: +1/TYPE=PLMN\r\n", 0), 0u)
      << out;
  EXPECT_NE(out.find("Content-Type: application/vnd.wap.multipart.mixed"), std::string::npos) << out;

  // No version is given in either text: the plain request above gets 1.2, while an application id
  // raises the choice to 1.3.
  out = Decoded(Encode("Message-type: m-send-req\r\nX-Mms-Applic-ID: 1234\r\n"));
  EXPECT_NE(out.find("MMS-version: 1.3\r\n"), std::string::npos) << out;

  // A value that cannot be encoded costs only its own field. Decoded still expects an empty error,
  // and the notes tell what happened.
  r = Encode("Message-type: m-notification-ind\r\nX-Mms-Priority: urgent\r\nX-Mms-Expiry: soon\r\nBogus: 1\r\n");
  out = Decoded(r);
  EXPECT_EQ(out.find("Priority"), std::string::npos);
  EXPECT_EQ(out.find("Expiry"), std::string::npos);
  EXPECT_EQ(out.find("Content-Type"), std::string::npos);  // header-only
  EXPECT_GE(r.notes.size(), 3u);

  // Header-only types without a transaction id get none.
  out = Decoded(Encode("Message-type: m-delivery-ind\r\nMessage-ID: x\r\n"));
  EXPECT_EQ(out.find("Transaction-id"), std::string::npos) << out;

  for (const char* bad : {"", "Subject: no type\r\n", "Message-type: m-nothing\r\n"}) {
    EXPECT_NE(Encode(bad).error, "") << bad;
  }
  // The explicit length of 27 covers 24 characters, CR LF and the NUL as the last byte. Without it
  // the string would end before the NUL and the text would be valid.
  EXPECT_NE(Encode(std::string("Message-type: m-send-req\r\n\0\r\n", 27)).error, "");
}

// Lays out a folder "in" for the header file and its parts, with secret.txt one level above it.
// The link inside "in" points to that outer file, so a path can look local and still lead out of
// the folder.
class MMSEncodeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folders.
    dir_ = std::filesystem::temp_directory_path() / ("mms_encode_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "in" / "sub");
    Write(dir_ / "in" / "t.txt", "Hello");
    Write(dir_ / "in" / "sub" / "p.jpg", "\xff\xd8\xff\xe0" "jpeg");
    Write(dir_ / "in" / "s.smil", "<smil/>");
    Write(dir_ / "secret.txt", "secret");
    std::filesystem::create_symlink(dir_ / "secret.txt", dir_ / "in" / "link.txt");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  static void Write(const std::filesystem::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
  std::string Hdr() const { return (dir_ / "in" / "0000ABCD.hdr").string(); }
  std::filesystem::path dir_;
};

TEST_F(MMSEncodeFiles, PartsWithTypesNamesIdsAndTheRelatedStart) {
  core::MMSEncodeResult r = Encode(
      "Message-type: m-send-req\r\n\r\nX-OrvoMMS-Content-Location: t.txt;text/plain\r\n"
      "X-OrvoMMS-Content-Location: sub\\p.jpg\r\nX-OrvoMMS-Content-ID: <img1>\r\nX-OrvoMMS-Content-Header: X-Note: "
      "n\r\n"
      "X-OrvoMMS-Content-Location: s.smil;application/smil;charset=utf-8\r\n"
      "X-OrvoMMS-Content-Location: missing.gif\r\n",
      Hdr());
  std::string out = Decoded(r);
  EXPECT_NE(out.find("Content-Type: application/vnd.wap.multipart.related; type=application/smil; start=<s.smil>"),
            std::string::npos)
      << out;
  auto parts = core::WalkMMSBodyParts(r.pdu.data(), r.pdu.size());
  ASSERT_EQ(parts.size(), 3u);  // the missing file is left out, with a note
  EXPECT_EQ(parts[0].contentType, "text/plain");
  // The line for t.txt names a type but no charset, so utf-8 is the encoder's addition.
  EXPECT_EQ(parts[0].charset, "utf-8");
  EXPECT_EQ(parts[0].name, "t.txt");
  // No type was given for p.jpg, and its backslash path was found in the subfolder; only the last
  // part of the path is kept as the name.
  EXPECT_EQ(parts[1].contentType, "image/jpeg");
  EXPECT_EQ(parts[1].contentId, "img1");
  EXPECT_EQ(parts[1].name, "p.jpg");
  EXPECT_EQ(parts[1].headers, std::vector<std::string>{"X-Note: n"});
  // Offsets count from the start of the whole PDU, so r must keep the bytes that were walked until
  // this comparison is done.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.pdu.data()) + parts[1].dataOffset, parts[1].dataLength),
            "\xff\xd8\xff\xe0" "jpeg");
  // The SMIL part had no Content-ID line; its file name serves as the id, which is what
  // start=<s.smil> refers to.
  EXPECT_EQ(parts[2].contentId, "s.smil");

  out = Decoded(Encode("Message-type: m-retrieve-conf\r\nX-OrvoMMS-Content-Location: t.txt\r\n", Hdr()));
  EXPECT_NE(out.find("Content-Type: application/vnd.wap.multipart.mixed"), std::string::npos) << out;
  // An explicit Content-Type wins over the choice made from the parts: the same single text file
  // gave "mixed" just above.
  out = Decoded(Encode("Message-type: m-send-req\r\nContent-Type: application/vnd.wap.multipart.related; type=text/plain\r\n"
                       "X-OrvoMMS-Content-Location: t.txt\r\n",
                       Hdr()));
  EXPECT_NE(out.find("multipart.related; type=text/plain"), std::string::npos) << out;

  // A missing file is only left out, but a path leading outside the folder fails the whole message
  // and leaves no PDU. The second path steps from sub back to "in" and then above it; the last one
  // leaves through the link.
  for (const char* bad : {"../secret.txt", "sub/../../secret.txt", "/etc/passwd", "C:\\x.txt", "link.txt"}) {
    r = Encode(std::string("Message-type: m-send-req\r\nX-OrvoMMS-Content-Location: ") + bad + "\r\n", Hdr());
    EXPECT_NE(r.error, "") << bad;
    EXPECT_TRUE(r.pdu.empty()) << bad;
  }
}

}  // namespace
