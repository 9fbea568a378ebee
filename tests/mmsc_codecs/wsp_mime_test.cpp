// A WSP body to MIME (MM7 with a boundary, MM4 without) and to a form post,
// read back by Python's email package under policy.strict.
#include <gtest/gtest.h>

#include "mmsc/core/mmsc_wsp.h"
#include "mmsc/core/mmsc_wsp_mime.h"
#include "tests/mmsc_codecs/codec_fixture.h"

namespace {

using namespace codectest;

// Converts WSP bodies to MIME and to a form post and has Python read the result back, so that the
// checks can look at parsed parts. Entry frames the body of a PDU as one multipart entry, the
// input the converters take; Parse puts the converted headers and body into a message file and
// returns the peer's description; PartWith cuts one part out of that description. An empty
// boundary makes the MIME converter choose its own.
class WspMimeTest : public CodecTest {
 protected:
  std::vector<uint8_t> Entry(const std::string& fixture) {
    std::string pdu = Fixture(fixture);
    return mmsc::FrameMMSBodyAsEntry(U(pdu), pdu.size());
  }
  // The message Python parses: its parts described by codec_peer.py.
  std::string Parse(const mmsc::MIMEConversion& m) {
    std::string file = home_ + "message.eml";
    // m.headers has to bring its own line ends, as the CR LF after it is the blank line that
    // starts the body.
    WriteText(file, "MIME-Version: 1.0\r\nContent-Type: " + m.contentType + "\r\n" + m.headers + "\r\n" + m.body);
    int status = -1;
    std::string out = Peer("mime " + file, &status);
    EXPECT_EQ(status, 0) << m.contentType << "\n" << m.headers << "\n" << m.body;
    return out;
  }
  // The described part whose lines hold what.
  static std::string PartWith(const std::string& described, const std::string& what) {
    size_t at = described.find(what);
    if (at == std::string::npos) return "";
    // rfind may match at the found place itself, so a search for a PART line returns the part it
    // opens.
    size_t from = described.rfind("PART ", at);
    size_t to = described.find("END\n", at);
    return described.substr(from, to - from);
  }
};

TEST_F(WspMimeTest, RelatedMessageForMM7AndMM4) {
  std::vector<uint8_t> entry = Entry("codec_related.bin");
  ASSERT_FALSE(entry.empty());
  for (bool mm4QuotedPrintable : {false, true}) {
    Settings(mm4QuotedPrintable, false);
    for (const std::string boundary : {"MM7-boundary-1", ""}) {
      std::optional<mmsc::MIMEConversion> m =
          mmsc::ConvertWSPPartToMIME(entry.data(), entry.size(), boundary, !boundary.empty());
      ASSERT_TRUE(m);
      // The WAP type becomes multipart/related, and the parameters are quoted because a slash or
      // an angle bracket may not stand bare in a MIME parameter.
      EXPECT_EQ(m->contentType.rfind("multipart/related; type=\"application/smil\"; start=\"<smil>\"; boundary=\"", 0),
                0u)
          << m->contentType;
      if (!boundary.empty()) {
        EXPECT_NE(m->contentType.find("boundary=\"MM7-boundary-1\""), std::string::npos);
      }
      std::string d = Parse(*m);
      EXPECT_NE(d.find("PART multipart/related\n"), std::string::npos) << d;
      EXPECT_NE(d.find("PARAM start=<smil>\n"), std::string::npos) << d;
      EXPECT_NE(d.find("PARAM type=application/smil\n"), std::string::npos) << d;
      std::string smil = PartWith(d, "PART application/smil");
      const std::string original = Hex(Fixture("codec_smil.smil"));
      if (!boundary.empty()) {
        // MM7 without MM7QuotedPrintableOK: the long SMIL line goes as it is.
        EXPECT_EQ(smil.find("Content-Transfer-Encoding"), std::string::npos) << smil;
        EXPECT_NE(smil.find("DATA " + original + "\n"), std::string::npos) << smil;
      } else if (mm4QuotedPrintable) {
        EXPECT_NE(smil.find("HDR Content-Transfer-Encoding: quoted-printable"), std::string::npos) << smil;
        EXPECT_NE(smil.find("DATA " + original + "\n"), std::string::npos) << smil;
      } else {
        EXPECT_EQ(smil.find("Content-Transfer-Encoding"), std::string::npos) << smil;
        // Without quoted-printable the long line is broken after the tags, so the part differs
        // from the original.
        EXPECT_NE(smil.find("DATA " + Hex("<smil>\r\n<head>\r\n<layout>\r\n")), std::string::npos) << smil;
      }
      // Either order of the two headers will do; the check fails only when neither is found.
      EXPECT_NE(d.find("HDR Content-Transfer-Encoding: base64\nHDR Content-ID: <img1>\n") == std::string::npos &&
                        d.find("HDR Content-ID: <img1>\nHDR Content-Transfer-Encoding: base64\n") == std::string::npos,
                true);
      // The closing bracket keeps img10 out of the search.
      EXPECT_NE(PartWith(d, "HDR Content-ID: <img1>").find("DATA " + Hex(Fixture("codec_img1.gif")) + "\n"),
                std::string::npos)
          << d;
      EXPECT_NE(PartWith(d, "HDR Content-ID: <img10>").find("DATA " + Hex(Fixture("codec_img10.gif")) + "\n"),
                std::string::npos)
          << d;
      // Quoted-printable carries the line break in its canonical CR LF form.
      std::string text = Fixture("codec_text.txt");
      // The CR goes before the last character, the LF; for MM7 an empty string is inserted and the
      // text stays as it is.
      text.insert(text.size() - 1, boundary.empty() ? "\r" : "");
      EXPECT_NE(PartWith(d, "HDR Content-ID: <text>").find("DATA " + Hex(text) + "\n"),
                std::string::npos)
          << d;
    }
  }
}

TEST_F(WspMimeTest, NestedPartsOwnBoundaryAndNoInjectedHeader) {
  std::vector<uint8_t> entry = Entry("codec_names.bin");
  std::optional<mmsc::MIMEConversion> m = mmsc::ConvertWSPPartToMIME(entry.data(), entry.size(), "", false);
  ASSERT_TRUE(m);
  std::string d = Parse(*m);
  EXPECT_EQ(d.find("HDR Bcc"), std::string::npos) << d;
  // The line break inside the id is gone and Bcc: has become part of the value; the header text
  // file shows two blanks there.
  EXPECT_NE(d.find("HDR Content-ID: a1Bcc: x\n"), std::string::npos) << d;
  EXPECT_NE(d.find("HDR Content-location: a<b>.txt\nHDR X-Mms-Test: yes\n"), std::string::npos) << d;
  std::string alternative = PartWith(d, "PART multipart/alternative");
  ASSERT_FALSE(alternative.empty()) << d;
  size_t b = alternative.find("PARAM boundary=---mime-boundary-");
  EXPECT_NE(b, std::string::npos) << alternative;
  EXPECT_NE(m->contentType.find("boundary=\"---mime-boundary-"), std::string::npos);
  // 15 skips the text PARAM boundary=, and 35 characters take in the 17 of the fixed prefix and 18
  // behind it. An inner boundary equal to the outer one would end the outer part early.
  EXPECT_EQ(m->contentType.find(alternative.substr(b + 15, 35)), std::string::npos);  // its own
  // A part holding each byte value once must come through unchanged.
  EXPECT_NE(PartWith(d, "Content-location: pixel.png").find("DATA " + Hex(std::string(
                [] {
                  std::string all;
                  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
                  return all;
                }()))),
            std::string::npos);
  // A cut entry gives nothing.
  EXPECT_FALSE(mmsc::ConvertWSPPartToMIME(entry.data(), entry.size() - 1, "", false));
}

TEST_F(WspMimeTest, FormPostCarriesUTF8AndItsLength) {
  std::vector<uint8_t> entry = Entry("codec_names.bin");
  std::optional<mmsc::MIMEConversion> m = mmsc::ConvertWSPPartToFormData(entry.data(), entry.size(), "FORM-b");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->contentType, "multipart/mixed; boundary=\"FORM-b\"");
  std::string d = Parse(*m);
  std::string latin = PartWith(d, "filename=\"latin.txt\"");
  ASSERT_FALSE(latin.empty()) << d;
  // The literal is split because the b would be read as a hex digit of \xA5. Two of the six
  // letters take two bytes, so the length has to be 8, counted after the conversion from Latin-1.
  const std::string utf8 = "bl\xC3\xA5" "b\xC3\xA6r";
  EXPECT_NE(latin.find("HDR Content-Length: " + std::to_string(utf8.size())), std::string::npos) << latin;
  EXPECT_NE(latin.find("DATA " + Hex(utf8) + "\n"), std::string::npos) << latin;
  // The name goes out with its angle brackets; in the part files on disk they are hyphens.
  EXPECT_NE(d.find("HDR Content-Disposition: form-data; name=\"MMSFile[]\"; filename=\"a<b>.txt\""),
            std::string::npos)
      << d;
  // Without name or location: eight hexadecimal digits and the extension.
  EXPECT_NE(d.find(".txt\"\nHDR Content-Length: 10\n"), std::string::npos) << d;
}

TEST_F(WspMimeTest, ContentTypeText) {
  std::string pdu = Fixture("codec_related.bin");
  // The field comes back with its leading 0x84, which DecodeWSPContentType expects, as the drm
  // array below shows.
  std::optional<std::vector<uint8_t>> field = mmsc::FindMMSHeaderField(U(pdu), pdu.size(), 0x84, 1000);
  ASSERT_TRUE(field);
  const uint8_t* end = field->data() + field->size();
  EXPECT_EQ(mmsc::DecodeWSPContentType(field->data(), end, 500),
            "application/vnd.wap.multipart.related; type=application/smil; start=<smil>");
  // Size 20 counts the ending NUL and leaves 19 characters.
  EXPECT_EQ(mmsc::DecodeWSPContentType(field->data(), end, 20), "application/vnd.wap");
  const uint8_t drm[] = {0x84, 0xC8};
  EXPECT_EQ(mmsc::DecodeWSPContentType(drm, drm + 2, 500), "application/vnd.oma.drm.message");
}

}  // namespace
