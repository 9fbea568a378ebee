// The view builder over header text files and part folders in a temporary
// folder: templates and their markers, values that must stay values, part
// names that must stay inside the part folder, DRM messages, previews made
// by ImageMagick (checked with identify) and odd texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/media_convert.h"
#include "mmsc/adapt/media_tools.h"
#include "mmsc/delivery/web_views.h"
#include "tests/common/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace mmsc;

// Every request in a test uses the same header file and part folder. A second call to Request
// replaces the header lines, so a view must be built before the next request is prepared.
class WebViewsTest : public TempHomeTest {
 protected:
  WebViewsTest() : TempHomeTest("views") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    fs::create_directories(home_ + "v/msg");
  }
  // The header text file v/msg.HDR with these lines, and its part files.
  ViewRequest Request(ViewKind kind, const std::string& hdrLines,
                      const std::vector<std::pair<std::string, std::string>>& parts = {}) {
    WriteText(home_ + "v/msg.HDR", "From: +4790000001/TYPE=PLMN\r\n" + hdrLines);
    for (const auto& [name, data] : parts) WriteText(home_ + "v/msg/" + name, data);
    ViewRequest r;
    r.kind = kind;
    r.hdrPath = home_ + "v/msg.HDR";
    // The kind picks a matching WML and HTM pair. Both are flagged as not read from a file; a test
    // that wants file behaviour replaces the template and sets the flag.
    BuiltInTemplate wml = kind == ViewKind::kCode ? BuiltInTemplate::kCodeWML : BuiltInTemplate::kWebPushWML;
    BuiltInTemplate htm = kind == ViewKind::kCode ? BuiltInTemplate::kCodeHTM : BuiltInTemplate::kWebPushHTM;
    r.wml = {BuiltInViewTemplate(wml), false};
    r.htm = {BuiltInViewTemplate(htm), false};
    r.sender = "+4790000001";
    r.phoneNumber = "+4790000005";
    // These values come back in the expected links: the code as 0042, the local id as the folder
    // part of a web-push link.
    r.code = 42;
    r.localId = "20240131/07/0A1B2C3D";
    return r;
  }
  // With --noout xmllint prints nothing for well-formed text, so the result is exactly "OK\n".
  // Otherwise it holds the parser's messages, as stderr is joined to stdout.
  std::string Lint(const std::string& text) {
    WriteText(home_ + "lint.xml", text);
    return RunCommand("xmllint --noout " + home_ + "lint.xml 2>&1 && echo OK");
  }
};

TEST_F(WebViewsTest, TemplatesAreCutAtTheirMarkers) {
  // The text before the first block comes once, then one block per part in message order, then the
  // text between the blocks and the tail. In "content first" that gives H, T, C[b.bin], T, M, E,
  // although the content block stands first in the template.
  struct Case {
    const char* name;
    std::string tpl;
    // Spaces right after a block marker vanish and those before one stay, so " M " and " E" join
    // as "M E". An end marker ahead of its begin marker is plain text. A template lacking either
    // begin marker gives an empty view.
    std::string view;  // "" for an empty view
  } cases[] = {
      {"blocks in order", "H@@SUBJECT@@ @@BEGINTEXT@@ T[@@TEXT@@]@@ENDTEXT@@ M @@BEGINCONTENT@@ C[@@CONTENTFILENAME@@]"
                          "@@ENDCONTENT@@ E",
       "HHi T[one]C[b.bin]T[two]M E"},
      {"content first", "H@@BEGINCONTENT@@C[@@CONTENTFILENAME@@]@@ENDCONTENT@@M@@BEGINTEXT@@T@@ENDTEXT@@E",
       "HTC[b.bin]TME"},
      {"no end markers", "H@@BEGINTEXT@@T@@BEGINCONTENT@@C", "HTCT"},
      {"end before begin", "H@@ENDTEXT@@x@@BEGINTEXT@@T@@BEGINCONTENT@@C@@ENDCONTENT@@", "H@@ENDTEXT@@xTCT"},
      {"no content marker", "H@@BEGINTEXT@@T@@ENDTEXT@@", ""},
      {"no markers", "<html>@@SUBJECT@@</html>", ""},
      {"markers in lower case", "h@@begintext@@t@@endtext@@@@begincontent@@c@@endcontent@@", "htct"},
  };
  for (const Case& c : cases) {
    // Text, other, text: the mixed order shows that parts are not grouped by type.
    ViewRequest r = Request(ViewKind::kCode, "Subject: Hi\r\nX-OrvoMMS-Content-Location: msg/a.txt;text/plain\r\n"
                                             "X-OrvoMMS-Content-Location: msg/b.bin;application/octet-stream\r\n"
                                             "X-OrvoMMS-Content-Location: msg/c.txt;text/plain\r\n",
                            {{"a.txt", "one"}, {"b.bin", "x"}, {"c.txt", "two"}});
    r.htm = {c.tpl, true};
    EXPECT_EQ(BuildMMSViews(r).htm, c.view) << c.name;
  }
}

// Missing, empty and oversized template files; the web-push WML falls back
// to a deck of its own, which is well-formed.
TEST_F(WebViewsTest, TemplateFilesAndTheFallbackDeck) {
  std::string path = home_ + "tpl.wml";
  ViewTemplate missing = LoadViewTemplate(path, BuiltInTemplate::kCodeWML, kMaxCodeTemplate, true);
  EXPECT_FALSE(missing.fromFile);
  EXPECT_EQ(missing.text, BuiltInViewTemplate(BuiltInTemplate::kCodeWML));
  WriteText(path, "");
  // The same empty file is refused here, with true as the last argument, and accepted in the
  // web-push call below, with false.
  EXPECT_FALSE(LoadViewTemplate(path, BuiltInTemplate::kCodeWML, kMaxCodeTemplate, true).fromFile);
  EXPECT_TRUE(LoadViewTemplate(path, BuiltInTemplate::kWebPushWML, kMaxWebPushTemplate, false).fromFile);
  // One byte over the limit turns the whole file down; it is not cut to size.
  WriteText(path, std::string(kMaxCodeTemplate + 1, 'x'));
  ViewTemplate large = LoadViewTemplate(path, BuiltInTemplate::kCodeWML, kMaxCodeTemplate, true);
  EXPECT_FALSE(large.fromFile);
  EXPECT_EQ(large.text, BuiltInViewTemplate(BuiltInTemplate::kCodeWML));
  // The shipped files are the built-in texts.
  EXPECT_EQ(ReadText(std::string(VANTREL_BIN_DIR) + "/MMSCDATA/mmwap-template.htm"),
            BuiltInViewTemplate(BuiltInTemplate::kWebPushHTM));

  ViewRequest r = Request(ViewKind::kWebPush, "Subject: A & B\r\nX-OrvoMMS-Content-Location: msg/t.txt;text/plain\r\n"
                                              "X-OrvoMMS-Content-Location: msg/s.mid;audio/midi\r\n",
                          {{"t.txt", "<b>$HOME</b>"}, {"s.mid", "MThd"}});
  // An empty template that counts as read from a file is what brings in the fallback deck.
  r.wml = {"", true};
  r.words.from = "Fra";
  BuiltViews v = BuildMMSViews(r);
  EXPECT_EQ(Lint(v.wml), "OK\n") << v.wml;
  // A dollar sign starts a variable in WML, so a literal one is doubled: $HOME becomes $$HOME. The
  // label "Fra" shows that the deck takes its words from the request.
  for (const char* shown : {"title=\"A &amp; B\"", "<b>Fra:</b> +4790000001<br/>", "&lt;b&gt;$$HOME&lt;/b&gt;",
                            "<a href=\"/20240131/07/0A1B2C3D/s.mid\">Download audio  s.mid</a>"})
    EXPECT_NE(v.wml.find(shown), std::string::npos) << shown << "\n" << v.wml;
}

// Values from the message or a client never become markup or placeholders;
// raw markup comes only from the template file.
TEST_F(WebViewsTest, ValuesStayValues) {
  // In the encoded subject an underscore is a space and =C3=A9 is one accented letter, so it
  // decodes to a placeholder, a tag and that letter. The text part ends in a control character and
  // a zero byte, the latter added separately because a C string would stop there. Both are gone
  // from the view, while the "!" after them remains.
  ViewRequest r = Request(ViewKind::kWebPush,
                          "Subject: =?utf-8?Q?@@TEXT@@_<i>=C3=A9?=\r\n"
                          "X-OrvoMMS-Content-Location: msg/t.txt;text/plain\r\n"
                          "X-OrvoMMS-Content-Location: msg/@@FROM@@.bin;application/x-y\r\n",
                          {{"t.txt", std::string("@@SUBJECT@@ <script>x</script>\x01") + '\0' + "!"}, {"@@FROM@@.bin", "y"}});
  r.displayName = "@@CONTENTURL@@ \"Eve\"";
  r.htm = {"<p class=\"@@Colour@@\">@@FROM@@|@@SUBJECT@@</p>@@BEGINTEXT@@<q>@@TEXT@@</q>@@ENDTEXT@@"
           "@@BEGINCONTENT@@<a href=\"@@CONTENTURL@@\">@@CONTENTFILENAME@@</a>@@ENDCONTENT@@<i>@@FROM@@</i>",
           true};
  // The first value tries to close the attribute it is placed in, and its quote comes out as
  // &quot;. The second uses the name of a built-in placeholder, which keeps its own value.
  r.templateValues = {{"Colour", "red\"><script>alert(1)</script>"}, {"FROM", "forged"}};
  BuiltViews v = BuildMMSViews(r);
  // The subject handed back is decoded but not escaped; escaping happens where it enters a page.
  EXPECT_EQ(v.subject, "@@TEXT@@ <i>\xC3\xA9");
  // Placeholders are filled once and inserted values are not scanned again. So the sender's name
  // still reads @@CONTENTURL@@ and the file name @@FROM@@.
  EXPECT_EQ(v.htm,
            "<p class=\"red&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\">@@CONTENTURL@@ &quot;Eve&quot; "
            "(+4790000001)|@@TEXT@@ &lt;i&gt;\xC3\xA9</p><q>@@SUBJECT@@ &lt;script&gt;x&lt;/script&gt;!</q>"
            "<a href=\"/20240131/07/0A1B2C3D/@@FROM@@.bin\">@@FROM@@.bin</a><i>@@CONTENTURL@@ &quot;Eve&quot; "
            "(+4790000001)</i>");
  // The same template from the built-in set takes no client values.
  r.htm.fromFile = false;
  EXPECT_NE(BuildMMSViews(r).htm.find("<p class=\"@@Colour@@\">"), std::string::npos);
  // XML 1.0 cannot hold the control character or the zero byte in any form, so this also covers
  // their removal from the WML.
  EXPECT_EQ(Lint(BuildMMSViews(r).wml), "OK\n");
}

// A part line names its file by base name only, inside the part folder;
// links and other folders are never read.
TEST_F(WebViewsTest, PartsAreReadByBaseNameInsideThePartFolder) {
  // The file sits one level above the part folder. A line with "../" is reduced to secret.txt,
  // which does not exist inside the folder.
  WriteText(home_ + "v/secret.txt", "SECRET");
  // The link's own name lies inside the folder, so the base-name rule alone would let it through.
  fs::create_symlink(home_ + "v/secret.txt", home_ + "v/msg/link.txt");
  // A backslash also separates folders, so the third line comes down to ok.txt and is shown. The
  // UCS-2 file has five bytes: two little-endian units, A and B, and an odd last byte that is
  // dropped. Latin-1 letters appear in WML as numeric references such as &#233;, and text in an
  // unknown charset is still shown.
  ViewRequest r = Request(ViewKind::kCode,
                          "X-OrvoMMS-Content-Location: msg/../secret.txt;text/plain\r\n"
                          "X-OrvoMMS-Content-Location: ../../v/secret.txt;text/plain\r\n"
                          "X-OrvoMMS-Content-Location: msg\\..\\..\\ok.txt;text/plain\r\n"
                          "X-OrvoMMS-Content-Location: msg/link.txt;text/plain\r\n"
                          "X-OrvoMMS-Content-Location: msg/..;text/plain\r\n"
                          "X-OrvoMMS-Content-Location: msg/odd.txt;text/plain; charset=\"iso-10646-ucs-2\"\r\n"
                          "X-OrvoMMS-Content-Location: msg/l1.txt;text/plain;charset=iso-8859-1\r\n"
                          "X-OrvoMMS-Content-Location: msg/un.txt;text/plain;charset=x-unknown\r\n",
                          {{"ok.txt", "fine"}, {"odd.txt", std::string("A\0B\0C", 5)}, {"l1.txt", "\xE9t\xE9"},
                           {"un.txt", "plain"}});
  BuiltViews v = BuildMMSViews(r);
  // The bad lines are passed over without stopping the build, since the valid parts must still
  // appear.
  EXPECT_EQ(v.wml.find("SECRET"), std::string::npos);
  for (const char* shown : {"fine<br/>", "AB<br/>", "&#233;t&#233;<br/>", "plain<br/>"})
    EXPECT_NE(v.wml.find(shown), std::string::npos) << shown << "\n" << v.wml;
  EXPECT_EQ(Lint(v.wml), "OK\n");
  EXPECT_EQ(Lint(v.htm), "OK\n");
}

// Images get numbered previews made by ImageMagick within the preview
// size; a DRM message is renamed to ".dm" and previewed from its inner
// image through a temporary file that is gone afterwards.
TEST_F(WebViewsTest, PreviewsAndDRMMessages) {
  // ImageMagick writes these two straight into the part folder that SetUp made, so they are named
  // in the header lines but not in the parts list.
  ASSERT_EQ(RunCommand("convert -size 200x150 xc:blue " + home_ + "v/msg/a.jpg && convert -size 60x300 xc:green " +
                       home_ + "v/msg/b.png && echo OK"),
            "OK\n");
  std::string jpeg = ReadText(home_ + "v/msg/a.jpg");
  // The rights come before the image, so the inner image must be found by its type and not by
  // position. Its location holds a path and a space, yet the preview is named after the outer
  // part, lock.
  std::string drm = "\r\n--bnd\r\nContent-type: application/vnd.oma.drm.rights+xml\r\n\r\n<o-ex:rights/>\r\n--bnd\r\n"
                    "Content-type: image/jpeg\r\nContent-location: ../../in ner.jpg\r\n\r\n" + jpeg + "\r\n--bnd--\r\n";
  // The last part has no boundary and so no inner image; it must end as a plain download link.
  ViewRequest r = Request(ViewKind::kCode,
                          "X-OrvoMMS-Content-Location: msg/a.jpg;image/jpeg\r\n"
                          "X-OrvoMMS-Content-Location: msg/b.png;image/png\r\n"
                          "X-OrvoMMS-Content-Location: msg/lock;application/vnd.oma.drm.message\r\n"
                          "X-OrvoMMS-Content-Location: msg/bare.dm;application/vnd.oma.drm.message\r\n",
                          {{"lock", drm}, {"bare.dm", "no boundary at all"}});
  core::MediaTools tools = MMSCMediaTools().media;
  // The callback borrows the local tools by reference, so the views must be built within this
  // test. It fits each image into 80 by 80.
  r.preview = [&](const std::string& source, const std::string& preview) {
    core::ConvertImage(source, preview, true, 80, 80, tools);
  };
  BuiltViews v = BuildMMSViews(r);
  std::string dir = home_ + "v/msg/";
  // The shape is kept: 200x150 shrinks to 80x60 and 60x300 to 16x80. The number in each name
  // counts on across the images, with the DRM image third, and the PNG's preview is a JPEG as
  // well.
  EXPECT_EQ(RunCommand("identify -format '%m %w %h\\n' " + dir + "a-1-small.jpg " + dir + "b-2-small.jpg " + dir +
                       "lock-3-small.jpg"),
            "JPEG 80 60\nJPEG 16 80\nJPEG 80 60\n");
  EXPECT_TRUE(Exists(dir + "lock.dm"));
  EXPECT_FALSE(Exists(dir + "lock"));
  // The inner image was written out for the converter, so the entire data folder is searched for
  // leftovers.
  for (const std::string& f : FilesBelow(home_)) EXPECT_EQ(f.find("temp-"), std::string::npos) << f;
  // A plus sign in a query would be read as a space, hence %2B, and the ampersand is escaped for
  // the markup. Links point at the renamed lock.dm, while the visible names leave out ".dm".
  for (const char* shown :
       {"<img src=\"a-1-small.jpg?PhoneNumber=%2B4790000005&amp;Code=0042&amp;Ref=a-1-small.jpg\" alt=\"Image\"/>",
        ">Download image a.jpg</a>", ">Download image lock</a>", "lock.dm?PhoneNumber=",
        "Download file:  <a href=\"bare.dm?PhoneNumber=%2B4790000005&amp;Code=0042&amp;Ref=bare.dm\">bare</a>"})
    EXPECT_NE(v.wml.find(shown), std::string::npos) << shown << "\n" << v.wml;
  EXPECT_EQ(Lint(v.wml), "OK\n");
}

}  // namespace
