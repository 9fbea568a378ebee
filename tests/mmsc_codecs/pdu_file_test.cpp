// A binary MMS to the header text file and part files of the service
// centre: fixtures from the Python encoder (checked by tshark), the lines
// the caller and the PDU give, part names, the SMIL cid: rewrite, and
// PDUs cut short anywhere.
#include <gtest/gtest.h>

#include <filesystem>

#include "mmsc/core/mmsc_pdu_file.h"
#include "mmsc/core/mmsc_wsp.h"
#include "tests/mmsc_codecs/codec_fixture.h"

namespace {

using namespace codectest;
namespace fs = std::filesystem;

// Turns binary MMS PDUs into the header text file and its part files and compares both with what
// the fixtures hold. Decode fills a request, runs ParseMMSMessageToFile and returns the text; Part
// then reads a saved part from the folder named after the text file without its extension. Decodes
// in one test share that folder, and a name already taken gets a digit, so tests that decode
// repeatedly empty it first unless the numbering is what they check. The last test asks the
// content type, charset and message type tables directly.
class PduFileTest : public CodecTest {
 protected:
  // Decodes a fixture into <home>/OUT/1A2B3C4D.HDR; the text file.
  std::string Decode(const std::string& pdu, const std::string& vasp = "", const std::string& sender = "",
                     std::vector<std::string> recipients = {}) {
    mmsc::MMSToFileRequest r;
    r.pdu = U(pdu);
    r.length = pdu.size();
    r.vaspAccount = vasp;
    r.sender = sender;
    r.recipients = std::move(recipients);
    r.outputPath = Out() + "1A2B3C4D.HDR";
    fs::create_directories(Out());
    // EXPECT and not ASSERT, since an ASSERT returns without a value and cannot stand in a
    // function that returns a string.
    EXPECT_TRUE(mmsc::ParseMMSMessageToFile(r));
    return ReadText(r.outputPath);
  }
  std::string Out() const { return home_ + "OUT/"; }
  std::string Part(const std::string& name) const { return ReadText(Out() + "1A2B3C4D/" + name); }
};

TEST_F(PduFileTest, FixturesAreWellFormedForTshark) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark and text2pcap (Debian tshark) are not installed";
  const char* files[] = {"codec_related.bin", "codec_text.bin", "codec_names.bin", "codec_block_top.bin",
                         "codec_block_nested.bin", "codec_block_3gpp2.bin"};
  std::string command = "python3 " + Source("tests/peers/mms_encoder.py") + " tshark";
  for (const char* f : files) command += " " + fixtures_ + f;
  std::string all = RunCommand(command);
  // All six files go into one command, so a sixth frame shows that none was left out.
  EXPECT_NE(all.find("Frame 6:"), std::string::npos) << all;
  EXPECT_EQ(all.find("Malformed"), std::string::npos) << all;
  EXPECT_EQ(all.find("[Expert Info (Error"), std::string::npos) << all;
  for (const char* shown :
       {"Content-Type: application/vnd.wap.multipart.related; type=application/smil; Start=<smil>",
        "Content-Id: \"<img10>\"", "Content-Location: a<b>.txt", "X-Mms-Test: yes",
        "Part: 4, content-type: application/vnd.wap.multipart.alternative", "Part: 2, content-type: audio/amr",
        "Content-Type: text/plain; charset=UTF-8"})
    EXPECT_NE(all.find(shown), std::string::npos) << shown;
}

TEST_F(PduFileTest, CallersLinesReplaceThePdusAndSmilNamesTheSavedParts) {
  std::string hdr = Decode(Fixture("codec_related.bin"), "acme", "+4790000001",
                           {"TO:+4790000002/TYPE=PLMN", "+4790000003"});
  // rfind at position 0 matches only at the start, which fixes the order of these lines. The bare
  // sender gains /TYPE=PLMN, the recipient with its own TO: is taken as a finished line, and the
  // bare one gets To: and nothing more.
  EXPECT_EQ(hdr.rfind("X-OrvoMMS-Received-From-VASP: acme\r\n"
                      "From: +4790000001/TYPE=PLMN\r\n"
                      "TO:+4790000002/TYPE=PLMN\r\n"
                      "To: +4790000003\r\n"
                      "Message-type: m-retrieve-conf\r\n",
                      0),
            0u)
      << hdr;
  // The PDU's From, To and Cc give no lines.
  EXPECT_EQ(hdr.find("+4790000009"), std::string::npos) << hdr;
  EXPECT_EQ(hdr.find("+4790000008"), std::string::npos) << hdr;
  EXPECT_EQ(hdr.find("Cc:"), std::string::npos) << hdr;
  EXPECT_NE(hdr.find("\r\nContent-Type: application/vnd.wap.multipart.related\r\n"), std::string::npos) << hdr;
  EXPECT_NE(hdr.find("X-OrvoMMS-Content-Location: 1A2B3C4D/smil.smil;application/smil\r\n"), std::string::npos);
  EXPECT_NE(hdr.find("X-OrvoMMS-Content-Location: 1A2B3C4D/img1.gif;image/gif\r\nX-OrvoMMS-Content-ID: img1\r\n"),
            std::string::npos)
      << hdr;
  EXPECT_NE(hdr.find("X-OrvoMMS-Content-Location: 1A2B3C4D/img10.gif;image/gif\r\nX-OrvoMMS-Content-ID: img10\r\n"),
            std::string::npos);
  EXPECT_NE(hdr.find("X-OrvoMMS-Content-Location: 1A2B3C4D/text.txt;text/plain;charset=utf-8\r\n"),
            std::string::npos);

  EXPECT_EQ(Part("img1.gif"), Fixture("codec_img1.gif"));
  EXPECT_EQ(Part("img10.gif"), Fixture("codec_img10.gif"));
  EXPECT_EQ(Part("text.txt"), Fixture("codec_text.txt"));
  // Whole references only: cid:img1 must not change cid:img10.
  std::string expected = Fixture("codec_smil.smil");
  // The closing quote keeps cid:img1 from matching inside cid:img10. A reference absent from the
  // fixture would make replace throw, as find gives npos.
  for (auto [from, to] : {std::pair{"cid:img10", "img10.gif"}, {"cid:img1\"", "img1.gif\""}, {"cid:text", "text.txt"}})
    expected.replace(expected.find(from), std::string(from).size(), to);
  EXPECT_EQ(Part("smil.smil"), expected);
}

TEST_F(PduFileTest, ASecondDecodeIntoTheFolderNeverOverwritesAndTheSmilFollows) {
  Decode(Fixture("codec_related.bin"));
  const std::string first = Part("img1.gif");
  std::string hdr = Decode(Fixture("codec_related.bin"));
  // The digit 1 goes before the extension: img1.gif becomes img11.gif and img10.gif becomes
  // img101.gif.
  EXPECT_NE(hdr.find("1A2B3C4D/img11.gif;image/gif"), std::string::npos) << hdr;
  EXPECT_NE(Part("smil1.smil").find("src=\"img11.gif\""), std::string::npos);
  EXPECT_NE(Part("smil1.smil").find("src=\"img101.gif\""), std::string::npos);
  EXPECT_EQ(Part("img1.gif"), first);
  // Without caller lines the PDU's own From and To are written.
  EXPECT_NE(hdr.find("From: +4790000009/TYPE=PLMN\r\nTo: +4790000008/TYPE=PLMN\r\n"), std::string::npos) << hdr;
}

TEST_F(PduFileTest, HeaderLinesAndPartNames) {
  struct Case {
    const char* fixture;
    const char* line;
  };
  // Line breaks in a value become blanks, so Bcc: stays inside the Subject or Content-ID line.
  // Angle brackets in a part name become hyphens, which turns a<b>.txt into a-b-.txt. A part
  // without a usable name is called unk and its position, as unk4 for the fourth part.
  const Case cases[] = {
      {"codec_text.bin", "\r\nContent-Location: http://mmsc.example/m/0101\r\n"},
      {"codec_text.bin", "\r\nContent-Type: text/plain; charset=utf-8\r\n"},
      {"codec_text.bin", "\r\nSubject: Line one  Bcc: evil@example.com\r\n"},
      {"codec_names.bin", "X-OrvoMMS-Content-Location: 1A2B3C4D/a-b-.txt;text/plain\r\n"
                          "X-OrvoMMS-Content-Header: X-Mms-Test: yes\r\n"},
      {"codec_names.bin", "X-OrvoMMS-Content-Location: 1A2B3C4D/unk2.txt;text/plain\r\n"},
      {"codec_names.bin", "X-OrvoMMS-Content-Location: 1A2B3C4D/latin.txt;text/plain;charset=iso-8859-1\r\n"
                          "X-OrvoMMS-Content-ID: a1  Bcc: x\r\n"},
      {"codec_names.bin", "X-OrvoMMS-Content-Location: 1A2B3C4D/unk4;application/vnd.wap.multipart.alternative\r\n"},
  };
  for (const Case& c : cases) {
    // Parts of the previous case would otherwise hold the names, and the expected ones would come
    // out numbered.
    fs::remove_all(Out());
    std::string hdr = Decode(Fixture(c.fixture));
    EXPECT_NE(hdr.find(c.line), std::string::npos) << c.line << "\n" << hdr;
    EXPECT_EQ(hdr.find("\r\nBcc:"), std::string::npos) << hdr;
  }
  // Reads what the last case left, so the table has to end with codec_names.bin.
  EXPECT_EQ(Part("a-b-.txt"), "angles");
  EXPECT_EQ(Part("unk2.txt"), "dots");
}

TEST_F(PduFileTest, APduCannotForgeTheFilesOwnLines) {
  // Two text headers, each a name and a value ended by a NUL, the first posing as one of the
  // file's own lines. The length of 62 keeps the NULs, and \000 is written in full so that the 1
  // after it is not read as part of the escape.
  const std::string pdu("\x8C\x84X-OrvoMMS-Content-Location\0001A2B3C4D/other.gif\0X-Note\0kept\0\x84\x83", 62);
  std::string hdr = Decode(pdu);
  EXPECT_EQ(hdr.find("X-OrvoMMS-Content-Location"), std::string::npos) << hdr;
  EXPECT_NE(hdr.find("\r\nX-Note: kept\r\nContent-Type: text/plain\r\n"), std::string::npos) << hdr;
}

TEST_F(PduFileTest, APduCutAnywhereKeepsThePartsBeforeTheCut) {
  const std::string pdu = Fixture("codec_related.bin");
  // Starts at an empty PDU; Decode expects success for each cut, so even that one gives a text
  // file.
  for (size_t cut = 0; cut < pdu.size(); ++cut) {
    fs::remove_all(Out());
    std::string hdr = Decode(pdu.substr(0, cut));
    // Every listed part names a file that exists, and is whole.
    size_t at = 0;
    while ((at = hdr.find("Location: 1A2B3C4D/", at)) != std::string::npos) {
      // 19 is the length of the searched text; the name runs from there to the semicolon before
      // the type.
      at += 19;
      std::string name = hdr.substr(at, hdr.find(';', at) - at);
      EXPECT_TRUE(Exists(Out() + "1A2B3C4D/" + name)) << cut << " " << name;
    }
  }
  fs::remove_all(Out());
  // The text part is last, so three missing bytes cut into it; it is left out of the list, not
  // saved short.
  std::string hdr = Decode(pdu.substr(0, pdu.size() - 3));
  EXPECT_NE(hdr.find("img10.gif"), std::string::npos);
  EXPECT_EQ(hdr.find("text.txt"), std::string::npos);
}

TEST_F(PduFileTest, ATextFileThatCannotBeCreatedWritesNothing) {
  mmsc::MMSToFileRequest r;
  std::string pdu = Fixture("codec_related.bin");
  r.pdu = U(pdu);
  r.length = pdu.size();
  r.outputPath = home_ + "missing/folder/X.HDR";
  EXPECT_FALSE(mmsc::ParseMMSMessageToFile(r));
  EXPECT_FALSE(Exists(home_ + "missing"));
}

TEST_F(PduFileTest, TablesOfTheServiceCentre) {
  EXPECT_STREQ(mmsc::WSPContentTypeToName(0xB3), "application/vnd.wap.multipart.related");
  EXPECT_STREQ(mmsc::WSPContentTypeToName(0xC8), "application/vnd.oma.drm.message");
  EXPECT_STREQ(mmsc::WSPContentTypeToName(0x4C), "application/unknown");
  EXPECT_EQ(mmsc::WSPContentTypeToCode("Application/VND.wap.mms-message"), 0x3Eu);
  // The two directions are not mirror images: 0xC8 gives this name, but the name gives 255, the
  // answer for no code. Codes come back without the high bit, 0x3E and not 0xBE.
  EXPECT_EQ(mmsc::WSPContentTypeToCode("application/vnd.oma.drm.message"), 255u);
  EXPECT_STREQ(mmsc::CharsetNumberToName(1000), "iso-10646-ucs-2");
  EXPECT_EQ(mmsc::GetExtensionForContentType("image/png"), ".png");  // /etc/mime.types
  EXPECT_EQ(mmsc::GetExtensionForContentType("audio/x-made-up"), "");
  EXPECT_EQ(mmsc::GetExtensionForContentType("audio/amr"), ".amr");
  WriteText(home_ + "MMSCTYPE.INI", "[MMS Content Types]\r\naudio/amr=.3ga\r\n");
  EXPECT_EQ(mmsc::GetExtensionForContentType("audio/amr"), ".3ga");  // before the system's list
  // MMSCTYPE.INI has no entry for GIF, so the system's list still answers, without regard to case.
  EXPECT_EQ(mmsc::GetExtensionForContentType("IMAGE/GIF"), ".gif");
  std::string delivery = Fixture("delivery_ind.bin");
  EXPECT_TRUE(mmsc::IsMMSDeliveryReport(U(delivery), delivery.size()));
  std::string text = Fixture("codec_text.bin");
  EXPECT_EQ(mmsc::GetMMSMessageType(U(text), text.size()), 0x80);
  // Drops the field name and its value, one octet each. 0x80 is then the fallback, so that answer
  // does not prove that the field was there.
  std::string noType = text.substr(2);  // without its Message-Type field
  EXPECT_EQ(mmsc::GetMMSMessageType(U(noType), noType.size()), 0x80);
}

}  // namespace
