// DRM message packaging: forward lock byte for byte, combined delivery read
// back by Python's email package with its rights decoded by wbxml2xml,
// escaping of request values in the rights, and what is never packaged.
#include "gateway/web/drm_package.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "../core_wap/wap_helpers.h"
#include "core/message_id.h"

using namespace gw;

namespace {

// Eight hex digits of this value appear in the expected boundary and Content-ID, as 0000ABCD. A
// second package made in the same test takes the next number, 0000ABCE.
constexpr uint32_t kNumber = 0x0000ABCD;

// Image bytes with line ends, NUL and high octets, so any rewriting shows.
const std::string kGif = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\r\n\x00\xFF\xFE\n\r--drm;\x3B", 26);

// Gives a test a home folder whose message counter is known in advance, plus a source image in a
// media folder. SetUp and TearDown chain to WapHomeTest by name, so anything WapPeerTest added to
// those two methods would not run here.
class DRMPackageTest : public WapPeerTest {
 protected:
  void SetUp() override {
    // Leaves this SetUp at once if the base failed, because the writes below need a usable home_.
    ASSERT_NO_FATAL_FAILURE(WapHomeTest::SetUp());
    // The next message number is the saved one plus 1000.
    uint32_t saved = kNumber - 1000;
    // The counter file holds four bytes, low byte first. 0xABCD less 1000 is 42981, or 0xA7E5, so
    // the bytes are E5 A7 00 00.
    std::string uid{static_cast<char>(saved & 0xFF), static_cast<char>(saved >> 8 & 0xFF),
                    static_cast<char>(saved >> 16 & 0xFF), static_cast<char>(saved >> 24)};
    WriteText(home_ + "PRIVATE/UID.DAT", uid);
    // The counters are kept in the process between tests. Resetting them after the file is written
    // makes the next message number start from that file.
    ResetIdCountersForTests();
    media_ = home_ + "media/";
    WriteText(media_ + "pic.gif", kGif);
  }
  void TearDown() override {
    // Keeps a later test in the same process from counting on from this test's number.
    ResetIdCountersForTests();
    WapHomeTest::TearDown();
  }
  std::string media_;
};

// The whole expected file for a forward lock: a single part, with neither a rights part nor a
// Content-ID. The line break after the content belongs to the closing boundary, so it is not
// counted as image data.
std::string ForwardLocked(const std::string& bytes) {
  return "--drm-boundary-0000ABCD\r\nContent-Type: image/gif\r\nContent-Transfer-Encoding: binary\r\n\r\n" + bytes +
         "\r\n--drm-boundary-0000ABCD--\r\n";
}

}  // namespace

TEST_F(DRMPackageTest, ForwardLockByteForByte) {
  DRMOptions o;
  o.forwardLock = true;
  ASSERT_TRUE(CreateDRMMessageFile(media_ + "pic.gif", o));
  EXPECT_EQ(ReadText(media_ + "pic.gif.dm"), ForwardLocked(kGif));
  EXPECT_EQ(ReadText(media_ + "pic.gif"), kGif) << "the source is left as it was";
  // Nothing but the source and the package: no temporary file left behind.
  size_t files = 0;
  // The bool adds 0 or 1, so folders are passed over and the sum is the number of plain files.
  for (const auto& e : std::filesystem::directory_iterator(media_)) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);

  // An existing package is replaced.
  WriteText(media_ + "pic.gif", "GIF89a");
  ASSERT_TRUE(CreateDRMMessageFile(media_ + "pic.gif", o));
  std::string again = ReadText(media_ + "pic.gif.dm");
  EXPECT_NE(again.find("\r\n\r\nGIF89a\r\n--drm-boundary-0000ABCE--\r\n"), std::string::npos) << again;
}

TEST_F(DRMPackageTest, CombinedDeliveryReadByEmailAndWBXMLDecoders) {
  DRMOptions o;
  // With includeRights set and forwardLock left at its default, the package carries a rights part
  // in front of the image.
  o.includeRights = true;
  o.play = true;
  o.count = 3;
  ASSERT_TRUE(CreateDRMMessageFile(media_ + "pic.gif", o));
  std::string dm = ReadText(media_ + "pic.gif.dm");
  // The identifier is the file's name, an at sign and the message number in hex. The rights must
  // point at this same text, which is checked further down.
  EXPECT_NE(dm.find("Content-ID: <pic.gif@0000ABCD>\r\n"), std::string::npos);
  // A DRM message is a MIME multipart body; the email package splits only
  // multipart/... types, so the line in front names it as one.
  WriteText(home_ + "whole.eml", "Content-Type: multipart/mixed; boundary=drm-boundary-0000ABCD\r\n\r\n" + dm);

  // Python's email package splits it; each part's bytes go to a file.
  std::string script =
      "import email,sys\n"
      "m=email.message_from_bytes(open(sys.argv[1],'rb').read())\n"
      "parts=m.get_payload()\n"
      "print(len(parts))\n"
      "for i,p in enumerate(parts):\n"
      "  print(p.get_content_type(), p.get('Content-ID'))\n"
      "  open(sys.argv[2]+str(i),'wb').write(p.get_payload(decode=True))\n";
  WriteText(home_ + "split.py", script);
  // Error output is joined to the normal output so that a Python traceback shows up in the failure
  // message below.
  ShellResult r = Shell("python3 " + home_ + "split.py " + home_ + "whole.eml " + home_ + "part 2>&1");
  ASSERT_EQ(r.status, 0) << r.output;
  // The rights come first and the image second. None is how Python prints the Content-ID that the
  // rights part does not have.
  EXPECT_EQ(r.output, "2\napplication/vnd.oma.drm.rights+wbxml None\nimage/gif <pic.gif@0000ABCD>\n");
  // The image holds a line end followed by text that resembles the start of a boundary. Equal
  // bytes show that the reader did not split there and that no line end was rewritten.
  EXPECT_EQ(ReadText(home_ + "part1"), kGif);

  // Decode takes its input from out.wbxml, so the rights part is copied to that name first.
  std::filesystem::copy_file(home_ + "part0", home_ + "out.wbxml");
  std::string rights = Decode();
  EXPECT_NE(rights.find("<o-dd:uid>cid:pic.gif@0000ABCD</o-dd:uid>"), std::string::npos) << rights;
  size_t play = rights.find("<o-dd:play>");
  size_t count = rights.find("<o-dd:count>3</o-dd:count>");
  // The count limit has to follow the opening of the play permission, since it is a constraint on
  // playing.
  EXPECT_TRUE(play != std::string::npos && count != std::string::npos && play < count) << rights;
  EXPECT_EQ(rights.find("<o-dd:display>"), std::string::npos) << rights;
}

TEST_F(DRMPackageTest, RightsAsXMLWithEveryConstraint) {
  DRMOptions o;
  o.includeRights = true;
  o.rightsAsXML = true;
  o.display = true;
  o.print = true;
  o.start = "2026-01-01T00:00:00";
  o.end = "2026-12-31T00:00:00";
  o.interval = "P30D";
  // This call works from memory with a given number, so neither the counter file nor the media
  // folder is involved.
  std::optional<std::string> dm = BuildDRMMessage("a.jpg", "image/jpeg", "JPEG", kNumber, o);
  ASSERT_TRUE(dm);
  // Start and end share one datetime element and the interval follows it. The same block is
  // expected under both permissions, so the limits hold for display and print alike.
  std::string c =
      "<o-ex:constraint><o-dd:datetime><o-dd:start>2026-01-01T00:00:00</o-dd:start><o-dd:end>2026-12-31T00:00:00"
      "</o-dd:end></o-dd:datetime><o-dd:interval>P30D</o-dd:interval></o-ex:constraint>";
  std::string rights =
      "<o-ex:rights xmlns:o-ex=\"http://odrl.net/1.1/ODRL-EX\" xmlns:o-dd=\"http://odrl.net/1.1/ODRL-DD\" "
      "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#/\"><o-ex:context><o-dd:version>1.0</o-dd:version>"
      "</o-ex:context><o-ex:agreement><o-ex:asset><o-ex:context><o-dd:uid>cid:a.jpg@0000ABCD</o-dd:uid>"
      "</o-ex:context></o-ex:asset><o-ex:permission><o-dd:display>" + c + "</o-dd:display><o-dd:print>" + c +
      "</o-dd:print></o-ex:permission></o-ex:agreement></o-ex:rights>";
  // Comparing the whole message fixes the order of parts and headers as well. The cid in the
  // rights and the Content-ID of the image carry the same name and number, which ties the two
  // together.
  EXPECT_EQ(*dm, "--drm-boundary-0000ABCD\r\nContent-Type: application/vnd.oma.drm.rights+xml\r\n"
                 "Content-Transfer-Encoding: binary\r\n\r\n" + rights +
                     "\r\n--drm-boundary-0000ABCD\r\nContent-Type: image/jpeg\r\nContent-Transfer-Encoding: binary\r\n"
                     "Content-ID: <a.jpg@0000ABCD>\r\n\r\nJPEG\r\n--drm-boundary-0000ABCD--\r\n");
  // A permission without constraints still has its constraint element.
  DRMOptions bare;
  bare.execute = true;
  EXPECT_NE(BuildDRMRightsXML("x", 1, bare).find("<o-dd:execute><o-ex:constraint></o-ex:constraint></o-dd:execute>"),
            std::string::npos);
}

TEST_F(DRMPackageTest, RequestValuesCannotAddElements) {
  DRMOptions o;
  o.includeRights = true;
  o.play = true;
  // This value closes the elements that are open around it one by one and then opens a print
  // element. Written unescaped, it would add a permission that was not asked for.
  o.start = "</o-dd:start></o-dd:datetime></o-ex:constraint></o-dd:play><o-dd:print>";
  o.interval = "P1D&x";
  std::string xml = BuildDRMRightsXML("a<b>\r\n.gif", kNumber, o);
  EXPECT_EQ(xml.find("<o-dd:print>"), std::string::npos) << xml;
  // The escaped form must be present, which shows that the value was kept as text and not simply
  // dropped.
  EXPECT_NE(xml.find("&lt;/o-dd:start&gt;"), std::string::npos) << xml;
  EXPECT_NE(xml.find("cid:a&lt;b&gt;"), std::string::npos) << xml;
  EXPECT_NE(xml.find("P1D&amp;x"), std::string::npos) << xml;
  std::optional<std::string> dm = BuildDRMMessage("a<b>\r\n.gif", "image/gif", "G", kNumber, o);
  ASSERT_TRUE(dm);
  // The header keeps the angle brackets of the name but loses its CR and LF, so the two halves
  // join on one line. A line break left in would begin a new header.
  EXPECT_NE(dm->find("Content-ID: <a<b>.gif@0000ABCD>\r\n"), std::string::npos) << "no line break from the name";
  // Compiled, the print permission's token (0x11) never shows up as an element.
  size_t at = dm->find("\r\n\r\n") + 4;
  std::string wbxml = dm->substr(at, dm->find("\r\n--drm-boundary-0000ABCD\r\n", at) - at);
  WriteText(home_ + "out.wbxml", wbxml);
  std::string rights = Decode();
  // The search text leaves out the closing bracket, so an empty print element would be found too.
  EXPECT_EQ(rights.find("<o-dd:print"), std::string::npos) << rights;
  // Finding the play element proves that decoding worked; an empty result would have passed the
  // check before it.
  EXPECT_NE(rights.find("<o-dd:play>"), std::string::npos) << rights;
}

TEST_F(DRMPackageTest, TextSmilAndUnreadableFilesAreNotPackaged) {
  DRMOptions o;
  o.forwardLock = true;
  // The last name has its extension in capitals, so the test also covers matching without regard
  // to case.
  for (const char* name : {"note.txt", "show.smil", "page.TXT"}) {
    WriteText(media_ + name, "x");
    EXPECT_FALSE(CreateDRMMessageFile(media_ + name, o)) << name;
    // A refusal must also leave no package behind, not even an empty one.
    EXPECT_FALSE(Exists(media_ + name + std::string(".dm"))) << name;
  }
  EXPECT_FALSE(CreateDRMMessageFile(media_ + "missing.gif", o));
  EXPECT_FALSE(Exists(media_ + "missing.gif.dm"));
  // The builder refuses these types by itself and returns an empty optional, so content that was
  // never read from a file is held to the same rule.
  EXPECT_FALSE(BuildDRMMessage("a.txt", "text/plain", "x", 1, o));
  EXPECT_FALSE(BuildDRMMessage("a.smil", "application/smil", "x", 1, o));
}
