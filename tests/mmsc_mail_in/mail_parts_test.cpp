// The service centre's profile of the received-mail part walk: allowed
// types only, types repaired from names, nested alternatives opened, names
// made safe, WAV converted to AMR by the real converter, and the walk
// bounded in depth and parts; WAV and BMP converted by the real tools.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/util/base64.h"
#include "mmsc/mail/mail_parts.h"
#include "platform/base/osfile.h"
#include "tests/mmsc_mail_in/mail_in_fixture.h"

namespace {

using namespace mailintest;

// Feeds hand-written mail bodies to the received-mail part walk and checks what it leaves behind:
// the number of parts saved, one line per part in the text form, and the decoded files below
// MMSCIN/DECODE/M1/. Walk does the round trip through real files, so a test only builds a body and
// compares the returned form. The MMSC.INI and MMSCTYPE.INI settings a test depends on are written
// before it calls Walk. The two conversion tests make their input with an outside tool and are
// skipped when that tool fails to run.
class MailPartsTest : public MailInTest {
 protected:
  // Walks body (after the mail's header) with boundary; the text form's
  // lines come back, count set to the parts saved.
  std::string Walk(const std::string& body, const std::string& boundary, int& count) {
    WriteText(home_ + "mail.body", body);
    osf::File mail, form;
    EXPECT_EQ(osf::OpenFile(home_ + "mail.body", osf::kRead, osf::kShareRead, osf::kOpenExisting, false, mail), 0);
    // The form is created anew on each call, so a test that walks twice does not see the lines of
    // the first walk in the second result.
    EXPECT_EQ(osf::OpenFile(home_ + "form.HDR", osf::kReadWrite, osf::kShareRead, osf::kCreateAlways, false, form),
              0);
    // "M1" is both the folder the parts go to below DECODE and the prefix of their names in the
    // form. The boundary is handed over with its two leading dashes, as it stands in the body, not
    // as the Content-Type header spells it.
    count = mmsc::ParseMailPartsToTextForm(mail, boundary, "M1", form);
    // The form is closed before it is read back by its path, so that everything written to it is
    // in the file.
    form.Close();
    return ReadText(home_ + "form.HDR");
  }
  std::string Decode() { return home_ + "MMSCIN/DECODE/"; }
};

// The body holds nine leaf parts and seven are saved: the zip part is dropped for its type and the
// text part made only of blanks for having no content.
TEST_F(MailPartsTest, AllowedTypesRepairedNamesAndNestedAlternatives) {
  // Only text/html is listed, yet the plain text, JPEG and GIF parts are expected too, so an entry
  // here adds to the accepted types and does not replace them.
  WriteText(home_ + "MMSCTYPE.INI", "[MMS Content Types]\r\ntext/html=.html\r\n");
  const std::string jpeg = Fixture("part3.jpg");
  const std::string encoded = core::Base64Encode(jpeg.data(), jpeg.size());
  std::string body =
      "--outer\r\nContent-Type: multipart/alternative;\r\n boundary=\"alt\"\r\n\r\n"
      "--alt\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "Gr=FC=DFe\r\n--alt\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n--alt--\r\n"
      "--outer\r\nContent-Type: application/octet-stream; name=\"photo.jpg\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" + encoded + "\r\n"
      "--outer\r\nContent-Type: image/jpeg\r\nContent-Disposition: attachment; filename=\"photo.jpg\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" + encoded + "\r\n"
      "--outer\r\nContent-Type: application/zip; name=\"a.zip\"\r\n\r\nPK\r\n"
      "--outer\r\nContent-Type: text/plain; name=\"-rf\"\r\n\r\nhello\r\n"
      "--outer\r\nContent-Type: text/plain\r\n\r\n  \r\n\r\n"
      "--outer\r\nContent-Type: image/gif\r\nContent-Location: http://example.test/pics/logo.gif\r\n\r\nGIF89a\r\n"
      "--outer\r\nContent-Type: text/plain; name=\"../../x\"\r\nContent-ID: <c1>\r\n\r\ny\r\n"
      "--outer--\r\n";
  int count = 0;
  std::string form = Walk(body, "--outer", count);
  EXPECT_EQ(count, 7);
  std::string hex = "[0-9A-F]{8}";
  // The lines must come in the order of the body. Eight hex digits stand for a made-up name, given
  // to a part without one and to the second photo.jpg, which would otherwise overwrite the first.
  // The octet-stream part gets image/jpeg from its .jpg name, "-rf" loses the leading dash that a
  // command line would read as an option, and the slashes of "../../x" become dashes.
  std::regex expected("X-OrvoMMS-Content-Location: M1/(" + hex + ")\\.txt;text/plain;charset=utf-8\r\n"
                      "X-OrvoMMS-Content-Location: M1/(" + hex + ")\\.html;text/html\r\n"
                      "X-OrvoMMS-Content-Location: M1/photo\\.jpg;image/jpeg\r\n"
                      "X-OrvoMMS-Content-Location: M1/(" + hex + ")\\.jpg;image/jpeg\r\n"
                      "X-OrvoMMS-Content-Location: M1/_rf;text/plain\r\n"
                      "X-OrvoMMS-Content-Location: M1/logo\\.gif;image/gif\r\n"
                      "X-OrvoMMS-Content-Location: M1/\\.\\.-\\.\\.-x;text/plain\r\n"
                      "X-OrvoMMS-Content-ID: c1\r\n");
  std::smatch m;
  // The whole form has to match, so an extra line fails as well. The test stops here on a mismatch
  // because the captured name is needed below.
  ASSERT_TRUE(std::regex_match(form, m, expected)) << form;
  // The bytes FC and DF are ISO-8859-1 in quoted-printable; the saved file holds them as UTF-8,
  // which is why its form line says charset=utf-8.
  EXPECT_EQ(ReadText(Decode() + "M1/" + m[1].str() + ".txt"), "Grüße\r\n");
  EXPECT_EQ(ReadText(Decode() + "M1/photo.jpg"), jpeg);
  EXPECT_FALSE(Exists(Decode() + "M1/a.zip"));
  // No part may land outside its own folder. Taken literally, "../../x" below MMSCIN/DECODE/M1/
  // would be MMSCIN/x, which none of these conditions lets through.
  for (const std::string& f : FilesBelow(home_))
    EXPECT_TRUE(f.rfind("MMSCIN/DECODE/M1/", 0) == 0 || f.find('/') == std::string::npos ||
                f.rfind("LOGS/", 0) == 0 || f.rfind("PRIVATE/", 0) == 0)
        << f;
}

TEST_F(MailPartsTest, MultipartsAreOpenedWhereEveryTypeIsAllowed) {
  // The added line falls into the [MMSC] section because kIni ends inside it.
  Ini(std::string(kIni) + "SMTPAllowAllContentTypes=Yes\r\n");
  int count = 0;
  std::string form = Walk("--o\r\nContent-Type: multipart/related; boundary=i\r\n\r\n--i\r\n"
                          "Content-Type: application/x-thing; name=a.bin\r\n\r\nA\r\n--i--\r\n--o--\r\n",
                          "--o", count);
  // With every type allowed, a multipart could pass as an ordinary part and be saved whole. Only
  // the inner a.bin may show up.
  EXPECT_EQ(form, "X-OrvoMMS-Content-Location: M1/a.bin;application/x-thing\r\n");
}

TEST_F(MailPartsTest, WAVBecomesAMR) {
  WriteText(home_ + "MMSCTYPE.INI", "[MMS Content Types]\r\naudio/wav=.wav\r\naudio/amr=.amr\r\n");
  // The status starts as a failure, so the test is skipped too if the command never sets it.
  int status = -1;
  RunCommand("sox -n -r 8000 -c 1 -b 16 " + home_ + "tone.wav synth 0.3 sine 440 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "sox is not installed";
  std::string wav = ReadText(home_ + "tone.wav");
  // The base64 text is one line of more than 6,000 characters (2,400 samples of two bytes make
  // 4,800 bytes), so the decoder also has to cope with lines far over the usual 76.
  std::string body = "--b\r\nContent-Type: audio/wav; name=\"tone.wav\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                     core::Base64Encode(wav.data(), wav.size()) + "\r\n--b--\r\n";
  int count = 0;
  std::string form = Walk(body, "--b", count);
  EXPECT_EQ(count, 1);
  // Conversion changes the name's extension and the type together; the form must describe the file
  // that is really there.
  EXPECT_EQ(form, "X-OrvoMMS-Content-Location: M1/tone.amr;audio/amr\r\n");
  // These six bytes open every AMR file, so a WAV that was merely renamed would fail here.
  EXPECT_EQ(ReadText(Decode() + "M1/tone.amr").substr(0, 6), "#!AMR\n");
  EXPECT_FALSE(Exists(Decode() + "M1/tone.wav"));
}

TEST_F(MailPartsTest, BMPBecomesJPEG) {
  int status = -1;
  RunCommand("/usr/bin/convert -size 4x3 xc:red " + home_ + "red.bmp 2>&1", &status);
  if (status != 0) GTEST_SKIP() << "ImageMagick is not installed";
  std::string bmp = ReadText(home_ + "red.bmp");
  std::string body =
      "--b\r\nContent-Type: image/bmp; name=\"red.bmp\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n" +
      core::Base64Encode(bmp.data(), bmp.size()) + "\r\n--b--\r\n";
  WriteText(home_ + "MMSCTYPE.INI", "[MMS Content Types]\r\nimage/bmp=.bmp\r\n");
  int count = 0;
  EXPECT_EQ(Walk(body, "--b", count), "X-OrvoMMS-Content-Location: M1/red.jpg;image/jpeg\r\n");
  // A JPEG file begins with FF D8 FF, so this tells a real conversion from a new name on the old
  // bytes.
  EXPECT_EQ(ReadText(Decode() + "M1/red.jpg").substr(0, 3), "\xFF\xD8\xFF");
  EXPECT_FALSE(Exists(Decode() + "M1/red.bmp"));
  EXPECT_EQ(RunCommand("/usr/bin/identify -format %wx%h " + Decode() + "M1/red.jpg"), "4x3");
}

TEST_F(MailPartsTest, DepthAndPartCountAreBounded) {
  std::string deep;
  // Each level announces the boundary that the next one opens: "--d0" declares d1, "--d1" declares
  // d2, and so on down to the only text part under "--d1000".
  for (int i = 0; i < 1000; ++i)
    deep += "--d" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=d" + std::to_string(i + 1) +
            "\r\n\r\n";
  deep += "--d1000\r\nContent-Type: text/plain\r\n\r\ndeep\r\n";
  int count = -1;
  Walk(deep, "--d0", count);
  // The text lies deeper than the walk goes, so nothing is saved. The count starts at -1 to show
  // that the walk itself set the zero.
  EXPECT_EQ(count, 0);

  std::string many;
  for (int i = 0; i < 10000; ++i) many += "--m\r\nContent-Type: text/plain\r\n\r\npart " + std::to_string(i) + "\r\n";
  std::string form = Walk(many + "--m--\r\n", "--m", count);
  // The walk stops saving at the limit but still reports what it has, and the count agrees with
  // the number of lines in the form.
  EXPECT_EQ(static_cast<size_t>(count), mmsc::kMaxMailParts);
  EXPECT_EQ(CountOf(form, "X-OrvoMMS-Content-Location:"), mmsc::kMaxMailParts);
}

}  // namespace
