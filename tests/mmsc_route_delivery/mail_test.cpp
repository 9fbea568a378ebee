// DeliverMMSMessage's e-mail branch into a temporary data folder: the mail
// in MMSCOUT as Python's email package reads it under policy.strict (the
// parts, the SMIL naming the picture's file, AMR turned into WAV that
// ffprobe reads), message texts that try to add control lines, mail
// addresses that take a route, and the mail file created new.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "mmsc/routing/outbound_routing.h"
#include "tests/mmsc_route_delivery/route_fixture.h"

namespace {

using namespace storetest;
namespace fs = std::filesystem;

class MailDeliveryTest : public RouteDeliveryTest {
 protected:
  std::string MailPath() {
    char name[16];
    std::snprintf(name, sizeof name, "%08X", d_.messageNumber);
    return home_ + "MMSCOUT/" + name + ".RFC";
  }
  // What Python's email package finds in the mail (its parts' data in
  // home_/parts/<n>); a parse error fails the test.
  std::string Read() {
    int status = 0;
    std::string shown = RunCommand("python3 " + Source("tests/peers/mail_reader.py") + " " + MailPath() + " " + home_ +
                                       "parts 2>&1",
                                   &status);
    EXPECT_EQ(status, 0) << shown << ReadText(MailPath());
    return shown;
  }
  static bool Has(const std::string& text, const std::string& line) {
    return text.find(line + "\n") != std::string::npos;
  }
};

TEST_F(MailDeliveryTest, AMessageBecomesOneMailAsAMailClientReadsIt) {
  Ini(std::string(kRouteIni) + "DomainName=example.net\r\nEMailKeepSmil=Yes\r\nConvertEMailWAVAMR=Yes\r\n");
  int status = 0;
  RunCommand("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=0.3 -ar 8000 -ac 1 -c:a libopencore_amrnb "
             "-b:a 12.2k -y " + home_ + "v.amr 2>&1",
             &status);
  if (status != 0) GTEST_SKIP() << "ffmpeg with the AMR-NB encoder (Debian ffmpeg) is not installed";
  ASSERT_EQ(std::system(("python3 " + Source("tests/peers/mms_encoder.py") + " mail-message " + home_ + "m.bin " +
                         home_ + "v.amr").c_str()),
            0);
  ASSERT_TRUE(Deliver(ReadText(home_ + "m.bin"), {"TO: bob@example.com", "CC: +4790000002/TYPE=PLMN"})) << d_.error;
  ASSERT_TRUE(Exists(MailPath())) << ::testing::PrintToString(FilesBelow(home_));
  std::string shown = Read();
  for (const char* line : {"From: +4790000001@example.net", "Rcpt: bob@example.com", "To: bob@example.com",
                           "Cc: +4790000002@example.net", "Subject: Hello", "Part 0: text/plain name=None cid=None size=0",
                           "Part 1: application/smil name=smil.smil cid=<smil> size=",
                           "Part 2: image/jpeg name=photo.jpg cid=<img1> size=", "Part 3: audio/wav name=voice.wav"})
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
  EXPECT_EQ(shown.find("Control:"), std::string::npos) << shown;
  EXPECT_EQ(ReadText(home_ + "parts/2"), Fixture("mail_photo.jpg"));
  // The SMIL names the files the mail carries; the look-alike cid:img10
  // names no part and stays.
  std::string smil = ReadText(home_ + "parts/1");
  EXPECT_NE(smil.find("<img src=\"photo.jpg\"/><img src=\"cid:img10\"/><audio src=\"voice.wav\"/>"), std::string::npos)
      << smil;
  std::string probe = RunCommand("ffprobe -v error -show_entries stream=codec_name,sample_rate -of csv=p=0 " + home_ +
                                 "parts/3");
  EXPECT_EQ(probe, "pcm_s16le,8000\n");
  // The phone recipient got the message as well; the scratch files are gone.
  EXPECT_TRUE(Exists(home_ + "MMSCDATA/" + d_.localId + ".MMS"));
  EXPECT_TRUE(FilesBelow(home_ + "PRIVATE/TEMP/").empty());
}

// Texts of the message that try to start a control line stay inside their
// header; a Latin-1 subject is an encoded word; phone addresses take the
// domain, without '+' when so set.
TEST_F(MailDeliveryTest, MessageTextsAddNoHeaderLines) {
  Ini(std::string(kRouteIni) + "DomainName=example.net\r\nRemovePlusFromEMail=Yes\r\n");
  struct Case {
    const char* fixture;
    const char* line;
  } cases[] = {
      {"mail_evil_subject.bin", "Subject: Hi X-MMSC-MM4-Route-Info: x,evil:25"},
      {"mail_evil_name.bin", "Part 1: image/jpeg name=25.jpg cid=<img1>"},
      {"mail_quoted_name.bin", "Part 1: image/jpeg name=my best- filename=x.exe photo.jpg cid=<img1>"},
      {"mail_evil_cid.bin", "cid=<img1  X-MMSC-MM4-Route-Info: x,evil:25>"},
      {"mail_latin1.bin", "RawSubject: =?iso-8859-1?Q?Caf=E9?="},
      {"mail_latin1.bin", "Subject: Café"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Deliver(Fixture(c.fixture), {"TO: bob@example.com", "CC: +4790000002/TYPE=PLMN"})) << d_.error;
    std::string shown = Read();
    EXPECT_NE(shown.find(c.line), std::string::npos) << c.line << "\n" << shown;
    EXPECT_TRUE(Has(shown, "From: 4790000001@example.net")) << shown;
    EXPECT_TRUE(Has(shown, "Cc: 4790000002@example.net")) << shown;
    EXPECT_EQ(shown.find("Control:"), std::string::npos) << shown;
    std::string mail = ReadText(MailPath());
    EXPECT_EQ(mail.find("\nX-MMSC-MM4"), std::string::npos) << mail;
    EXPECT_EQ(mail.find("\nX-MMSC-"), std::string::npos) << mail;
  }
}

// A mail address that the routing table gives to a route of another
// protocol goes to that route; protocol SMS refuses it.
TEST_F(MailDeliveryTest, MailAddressesFollowTheirRoutes) {
  Ini(std::string(kRouteIni) + "[Outbound MMS Routing]\r\nsms=*@sms.example\r\nmm4=*@mm4.example\r\n"
                               "direct=*@direct.example\r\n");
  mmsc::ResetOutboundRoutingTableForTests();  // read at once, not after the reload pause
  for (auto [route, protocol] : {std::pair{"sms", "SMS"}, {"mm4", "MM4"}, {"direct", "Direct"}}) {
    fs::create_directories(home_ + "VASPOUT/" + route);
    WriteText(home_ + "VASPOUT/" + route + "/VASP.INI", std::string("[VASP]\r\nProtocol=") + protocol + "\r\n");
  }
  EXPECT_FALSE(Deliver(Fixture("mail_latin1.bin"), {"TO: x@sms.example", "TO: y@direct.example"}));
  EXPECT_EQ(d_.error, "Unsupported Recipient: TO: x@sms.example");
  EXPECT_TRUE(FilesBelow(home_ + "MMSCOUT/").empty());

  ASSERT_TRUE(Deliver(Fixture("mail_latin1.bin"), {"TO: x@mm4.example", "TO: y@direct.example"})) << d_.error;
  std::string shown = Read();
  EXPECT_TRUE(Has(shown, "Rcpt: y@direct.example")) << shown;
  EXPECT_TRUE(Has(shown, "To: x@mm4.example, y@direct.example")) << shown;
  EXPECT_EQ(shown.find("Rcpt: x@mm4.example"), std::string::npos) << shown;
  std::string record;
  for (const std::string& f : FilesBelow(home_ + "VASPQ/"))
    if (f.size() > 4 && f.substr(f.size() - 4) == ".INI") record = ReadText(home_ + "VASPQ/" + f);
  EXPECT_NE(record.find("Recip1=x@mm4.example/TYPE=VASP:mm4\r\n"), std::string::npos) << record;

  // A report to a mail address is taken and dropped.
  fs::remove_all(home_ + "MMSCOUT");
  EXPECT_TRUE(Deliver(Fixture("delivery_ind.bin"), {"TO: y@direct.example"})) << d_.error;
  EXPECT_TRUE(FilesBelow(home_ + "MMSCOUT/").empty());
}

// The mail is named after its message and never replaces a queued one.
TEST_F(MailDeliveryTest, TheMailFileIsCreatedNew) {
  Prepare(Fixture("mail_latin1.bin"), {"TO: bob@example.com"});
  WriteText(MailPath(), "queued earlier\r\n");
  EXPECT_FALSE(mmsc::DeliverMMSMessage(d_));
  EXPECT_EQ(ReadText(MailPath()), "queued earlier\r\n");
  EXPECT_EQ(FilesBelow(home_ + "MMSCOUT/").size(), 1u) << "no half-written file is left";
}

}  // namespace
