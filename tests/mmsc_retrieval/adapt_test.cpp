// Handset adaptation: the profile and Accept readers, the acceptance rule,
// the SMIL update, the profile cache, and a composer that fails or hangs.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "mmsc/adapt/content_adapt.h"
#include "mmsc/adapt/device_profile.h"
#include "mmsc/adapt/media_tools.h"
#include "mmsc/core/mmsc_settings.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "tests/common/temp_home.h"

namespace mmsc {
namespace {

using List = std::vector<std::string>;

// Both readers work on the raw header block. A profile URL counts when its header name starts a
// line, so "Profile:" inside another header's value or in the request line's query gives nothing.
TEST(DeviceProfile, ProfileURLComesOnlyFromItsHeader) {
  // The value may stand in quotes, which are dropped, and it ends at the first space, so "b.rdf
  // junk" gives b.rdf. A value of 1024 characters comes back cut to its first 250, and that row
  // shows that this reader does not ask for an http scheme.
  struct Case {
    std::string block;
    std::string url;
  } cases[] = {
      {"GET / HTTP/1.1\r\nx-wap-profile: \"http://p.example/a.rdf\"\r\n\r\n", "http://p.example/a.rdf"},
      {"GET / HTTP/1.1\r\nProfile: http://p.example/b.rdf junk\r\n\r\n", "http://p.example/b.rdf"},
      {"GET / HTTP/1.1\r\nX-Note: Profile: http://evil/\r\n\r\n", ""},
      {"GET /?Profile:http://evil/ HTTP/1.1\r\n\r\n", ""},
      {"GET / HTTP/1.1\r\nx-wap-profile: https://p.example/c.rdf\r\n\r\n", "https://p.example/c.rdf"},
      {"GET / HTTP/1.1\r\nx-wap-profile: " + std::string(1024, 'a') + "\r\n\r\n", std::string(250, 'a')},
  };
  for (const Case& c : cases) EXPECT_EQ(GetUAProfURL(c.block), c.url) << c.block.substr(0, 60);
  // The User-Agent value is kept whole, spaces included, and the word "Profile" in it is not taken
  // for a header.
  EXPECT_EQ(GetUserAgentHeader("GET / HTTP/1.1\r\nUser-Agent: PhoneX100/2.0 Profile\r\n\r\n"), "PhoneX100/2.0 Profile");
}

TEST(DeviceProfile, AcceptHeadersWithParametersAndFoldedLines) {
  List list;
  // Parameters such as ";q=0.8" are dropped. The line that begins with a space continues the
  // Accept header, and its type counts as a further entry though no comma precedes it. X-Accept is
  // another header and adds nothing, while the second, lower-case accept adds to the same list,
  // which makes four types in the order sent.
  ParseAcceptHeaderToArray("GET / HTTP/1.1\r\nAccept: image/jpeg;q=0.8, image/gif\r\n text/plain\r\n"
                           "X-Accept: no/no\r\naccept: audio/amr\r\n\r\n",
                           list, kMaxAcceptTypes);
  EXPECT_EQ(list, (List{"image/jpeg", "image/gif", "text/plain", "audio/amr"}));
  // A header with 10000 types must stop at the cap, so a request cannot grow the list beyond
  // kMaxAcceptTypes.
  std::string many = "GET / HTTP/1.1\r\nAccept: ";
  for (int i = 0; i < 10000; ++i) many += "t/x" + std::to_string(i) + ",";
  list.clear();
  ParseAcceptHeaderToArray(many + "\r\n\r\n", list, kMaxAcceptTypes);
  EXPECT_EQ(list.size(), kMaxAcceptTypes);
}

TEST(DeviceProfile, FieldReaders) {
  const std::string p =
      "<rdf><prf:ScreenSize>176x208</prf:ScreenSize><prf:MmsMaxImageResolution> 640X480</prf:MmsMaxImageResolution>"
      "<prf:MmsMaxMessageSize>30000</prf:MmsMaxMessageSize><prf:ColorCapable>No</prf:ColorCapable>"
      "<prf:MmsCcppAccept><rdf:Bag><rdf:li>image/jpeg</rdf:li><rdf:li> image/gif </rdf:li>"
      "<rdf:li>audio/amr</rdf:li></rdf:Bag></prf:MmsCcppAccept></rdf>";
  // With true the screen size is preferred (176x208); with false the MMS image resolution is read,
  // here with a leading space and a capital X between its numbers.
  EXPECT_EQ(GetUAProfImageResolution(p, true).width, 176u);
  EXPECT_EQ(GetUAProfImageResolution(p, false).height, 480u);
  EXPECT_EQ(ReadProfileNumber(p, "MmsMaxMessageSize"), 30000u);
  EXPECT_FALSE(ReadProfileColorCapable(p));
  // A profile that says nothing about colour counts as colour capable; it takes an explicit "No"
  // to turn that off.
  EXPECT_TRUE(ReadProfileColorCapable("<x/>"));
  List accept;
  ReadProfileAcceptList(p, "MmsCcppAccept", accept, kMaxAcceptTypes, "t");
  EXPECT_EQ(accept, (List{"image/jpeg", "image/gif", "audio/amr"}));
  // Each row gives a screen size beside a resolution of 640x480. A zero or half-written size such
  // as "176x" falls back to that resolution, and numbers too large are held at 65535 instead of
  // wrapping round.
  struct Size {
    const char* screen;
    unsigned w, h;
  } sizes[] = {{"0x0", 640, 480}, {"99999x99999", 65535, 65535}, {"176x", 640, 480}, {"x", 640, 480}};
  for (const Size& s : sizes) {
    std::string q = std::string("<ScreenSize>") + s.screen + "</ScreenSize><MmsMaxImageResolution>640x480<";
    ProfileSize r = GetUAProfImageResolution(q, true);
    EXPECT_EQ(r.width, s.w) << s.screen;
    EXPECT_EQ(r.height, s.h) << s.screen;
  }
  // With neither field present the width is 0, which a caller has to take as "not known" and not
  // as a real size.
  EXPECT_EQ(GetUAProfImageResolution("<nothing/>", true).width, 0u);
  // The list has 5000 items and no closing tag, so the cap alone has to end it at kMaxAcceptTypes.
  std::string big = "<MmsCcppAccept>";
  for (int i = 0; i < 5000; ++i) big += "<li>t/" + std::to_string(i) + "</li>";
  accept.clear();
  ReadProfileAcceptList(big, "MmsCcppAccept", accept, kMaxAcceptTypes, "t");
  EXPECT_EQ(accept.size(), kMaxAcceptTypes);
  // The namespace prefix, letter case and a space before ">" do not matter, but the name must
  // match to its end: MmsCcppAccepted is a different tag.
  EXPECT_TRUE(IsXMLClosingTag("</prf:MmsCcppAccept>", "mmsccppaccept"));
  EXPECT_TRUE(IsXMLClosingTag("</MmsCcppAccept >", "MmsCcppAccept"));
  EXPECT_FALSE(IsXMLClosingTag("</MmsCcppAccepted>", "MmsCcppAccept"));
  EXPECT_FALSE(IsXMLClosingTag("<MmsCcppAccept>", "MmsCcppAccept"));
}

TEST(ContentAdapt, AcceptanceRule) {
  struct Case {
    const char* type;
    List accept;
    bool ok;
  } cases[] = {
      {"image/png", {}, true},           {"IMAGE/PNG", {"image/png"}, true}, {"image/png", {"image/*"}, true},
      {"image/png", {"*/*"}, true},      {"image/png", {"image/jpeg"}, false}, {"text/plain;charset=utf-8", {"x/y"}, true},
      {"video/3gpp", {"image/jpeg", "audio/amr"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsContentTypeAccepted(c.type, c.accept), c.ok) << c.type;
}

// Each update pairs a src value with its replacement; a blank replacement takes the whole element
// out.
TEST(ContentAdapt, SMILUpdates) {
  // The src value must match in full, so img.png leaves img.png2 alone. SRC in capitals, spaces
  // round "=" and either kind of quote are accepted and kept as written. Removing a video takes
  // its closing tag too, but if that closing tag is absent the text stays as it was, since the
  // element's end cannot be told.
  struct Case {
    std::string in;
    std::vector<SMILUpdate> updates;
    std::string out;
  } cases[] = {
      {"<par><img src=\"img.png\"/><img SRC = 'cid:img.png'/></par>",
       {{"img.png", "img.jpg"}, {"cid:img.png", "img.jpg"}},
       "<par><img src=\"img.jpg\"/><img SRC = 'img.jpg'/></par>"},
      {"<par><img src=\"img.png2\"/></par>", {{"img.png", "x"}}, "<par><img src=\"img.png2\"/></par>"},
      {"<par><video src=\"clip.3gp\"></video><text src=\"t.txt\"/></par>", {{"clip.3gp", ""}},
       "<par><text src=\"t.txt\"/></par>"},
      {"<par><audio src=\"s.wav\"/></par>", {{"s.wav", ""}}, "<par></par>"},
      {"<par><video src=\"clip.3gp\">", {{"clip.3gp", ""}}, "<par><video src=\"clip.3gp\">"},
      {"<par><img/></par>", {{"a", ""}}, "<par><img/></par>"},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    UpdateSMIL(s, c.updates);
    EXPECT_EQ(s, c.out) << c.in;
  }
  // Neither the 10240 characters searched for nor the 20000 put in their place may be cut, so the
  // text has to grow by 9760.
  std::string longSrc = "<img src=\"" + std::string(10240, 'a') + "\"/>";
  std::string s = longSrc;
  EXPECT_TRUE(UpdateSMIL(s, {{std::string(10240, 'a'), std::string(20000, 'b')}}));
  EXPECT_EQ(s, "<img src=\"" + std::string(20000, 'b') + "\"/>");
}

// Gives each adaptation test its own program folder with nearly empty settings files. home_ ends
// in a slash, so file names are joined straight onto it.
class AdaptHomeTest : public TempHomeTest {
 protected:
  AdaptHomeTest() : TempHomeTest("adapt") {}
  void SetUp() override {
    // The base class prepares home_, so it runs first. An ASSERT that fails inside it would return
    // from that function alone; the wrapper stops this one as well, before files are written to a
    // folder that is not there.
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    setenv("VANTREL_PROGRAM_DIR", home_.c_str(), 1);
    MMSCIniSetFilename((home_ + "MMSC.INI").c_str());
    SMSIniSetFilename((home_ + "KORVEL.INI").c_str());
    ini::SetRecheckIntervalMs(0);
    WriteText(home_ + "KORVEL.INI", "[KORVEL]\r\n");
    WriteText(home_ + "MMSC.INI", "[MMSC]\r\n");
    // The file is forgotten between writing and loading so that the load takes the text just
    // written and not values kept from an earlier test.
    ini::Forget(home_ + "MMSC.INI");
    LoadMMSCSettings();
  }
  void TearDown() override {
    // gtest runs TearDown even when an ASSERT ended the test early, so a composer script set by
    // one test does not carry over to the next.
    SetMessageComposerForTests("", 0);
    TempHomeTest::TearDown();
  }
};

TEST_F(AdaptHomeTest, ProfileCacheAndMap) {
  WriteText(home_ + "UAPROF/mine.xml", "<ScreenSize>1x1</ScreenSize>");
  // The keys are URLs, and "=" would end a key, so it is stored as \x3D; the lookup below passes
  // the plain URL with "a=b" and still finds mine.xml.
  WriteText(home_ + "UAPROF/UAPROF.INI", "[LocalProfile]\r\nhttp://p.example/x?a\\x3Db=mine.xml\r\n"
                                          "http://p.example/up=../MMSC.INI\r\n");
  EXPECT_EQ(GetLocalUaProfFile("http://p.example/x?a=b"), home_ + "UAPROF/mine.xml");
  // A recorded name that leaves the folder is not used, and a loopback URL
  // is not fetched without the operator's proxy.
  EXPECT_EQ(GetLocalUaProfFile("http://p.example/up"), "");
  EXPECT_EQ(GetLocalUaProfFile("http://127.0.0.1:1/p.rdf"), "");
  EXPECT_EQ(GetLocalUaProfFile("file:///etc/passwd"), "");
  WriteText(home_ + "UAPROF/x100.xml", "a");
  WriteText(home_ + "UAPROF/default.xml", "b");
  // A map key matches anywhere in the User-Agent, in either case: PhoneX100 is found in "Mozilla
  // phonex100/1". An entry whose file does not exist is passed over in favour of *default.
  WriteText(home_ + "UAPROF/UAMAP.INI", "[UAMap]\r\nPhoneX100=x100.xml\r\nGone=missing.xml\r\n*default=default.xml\r\n");
  EXPECT_EQ(GetUAMapProfileFile("Mozilla phonex100/1"), home_ + "UAPROF/x100.xml");
  EXPECT_EQ(GetUAMapProfileFile("Gone/1"), home_ + "UAPROF/default.xml");
  // The profile URL is tried first; a file: URL yields nothing, so the choice falls to the
  // User-Agent map.
  EXPECT_EQ(FindDeviceProfile("GET / HTTP/1.1\r\nx-wap-profile: file:///x\r\nUser-Agent: PhoneX100\r\n\r\n"),
            home_ + "UAPROF/x100.xml");
}

// An m-retrieve-conf with one part of a type no handset takes.
std::string OddMessage() {
  std::string pdu = "\x8C\x84\x8D\x90\x84\xA3";
  std::string type = "application/x-odd";
  pdu += '\x01';                                          // one entry
  // The headers length counts the type's closing zero byte: 17 characters and 1 make 18. Both
  // lengths fit in one byte here, so a much longer type would need another encoding.
  pdu += static_cast<char>(type.size() + 1);              // headers length
  pdu += '\x04';                                          // data length
  pdu += type + '\0' + "data";
  return pdu;
}

TEST_F(AdaptHomeTest, AComposerThatFailsOrHangsLeavesTheStoredMessage) {
  std::string pdu = OddMessage();
  WriteText(home_ + "m.MMS", pdu);
  // The handset takes image/jpeg alone, so the odd part cannot stay as it is and the conversion
  // has to call the composer.
  const std::string profile = "<MmsCcppAccept><li>image/jpeg</li></MmsCcppAccept>";
  // One script fails at once, well inside its 5 seconds; the other sleeps far past its limit of 1
  // second and has to be stopped.
  struct Case {
    const char* script;
    int seconds;
  } cases[] = {{"#!/bin/sh\nexit 1\n", 5}, {"#!/bin/sh\nsleep 6007\n", 1}};
  for (const Case& c : cases) {
    WriteText(home_ + "composer", c.script);
    chmod((home_ + "composer").c_str(), 0755);
    SetMessageComposerForTests(home_ + "composer", c.seconds);
    osf::File file;
    ASSERT_EQ(osf::OpenFile(home_ + "m.MMS", osf::kRead, osf::kShareReadWrite, osf::kOpenExisting, false, file), 0);
    EXPECT_FALSE(ConvertMMSFileForUAProf(file, profile));
    std::string back(pdu.size(), '\0');
    // The read uses the same handle with no seek between, so a failed conversion must leave the
    // file unchanged and positioned at its start. The caller can then send the stored message as
    // it is.
    EXPECT_EQ(file.Read(back.data(), back.size()), static_cast<long>(pdu.size()));
    EXPECT_EQ(back, pdu);
  }
  // Killed with its process group: gone once the kernel has ended it.
  EXPECT_TRUE(WaitUntil([] { return std::system("pgrep -f \"sleep [6]007\" >/dev/null") != 0; }, 5000, 100))
      << "the hanging composer was left running";
  // Working files must be gone after both the failure and the timeout.
  EXPECT_TRUE(FilesBelow(home_ + "MMSCDATA/TEMP").empty());
}

TEST_F(AdaptHomeTest, ConvertersThatWriteNothing) {
  // This converter reports success but writes no file, so its exit status alone must not count as
  // a finished conversion.
  WriteText(home_ + "AudioBin/ffmpeg", "#!/bin/sh\nexit 0\n");
  chmod((home_ + "AudioBin/ffmpeg").c_str(), 0755);
  MMSCTools tools;
  tools.media.audioConverter = home_ + "AudioBin/ffmpeg";
  tools.media.timeLimitMs = 5000;
  SetMediaToolsForTests(&tools);
  // A 16-byte file whose RIFF length field claims 0x7FFFFFFF bytes, so a reader that believed the
  // field would run far past the end.
  WriteText(home_ + "a.wav", "RIFF\xff\xff\xff\x7fWAVEfmt ");
  EXPECT_FALSE(ConvertWAVtoAMR(home_ + "a.wav", home_ + "a.amr"));
  EXPECT_FALSE(Exists(home_ + "a.amr"));
  EXPECT_FALSE(ConvertAMRtoWAV(home_ + "a.wav", home_ + "b.wav"));
  // tools is a local, so the override is taken back before it goes out of scope.
  SetMediaToolsForTests(nullptr);
  // The name may hold wildcards and its case does not matter: A.WA? finds a.wav. No match gives 0,
  // the same as an empty file would.
  EXPECT_EQ(GetFileSizeByName(home_ + "A.WA?"), 16u);
  EXPECT_EQ(GetFileSizeByName(home_ + "none*"), 0u);
  // A width of 0 is useless for a preview and is replaced by 80, while the height of 120 is taken
  // as written.
  WriteText(home_ + "MMSC.INI", "[MMSC]\r\nImagePreviewWidth=0\r\nImagePreviewHeight=120\r\n");
  ini::Forget(home_ + "MMSC.INI");
  EXPECT_EQ(GetImagePreviewWidth(), 80u);
  EXPECT_EQ(GetImagePreviewHeight(), 120u);
}

}  // namespace
}  // namespace mmsc
