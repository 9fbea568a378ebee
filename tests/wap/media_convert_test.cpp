// Outside media converters: ImageMagick's identify and convert on images
// made in the test (first frame only, one output file), a stand-in that
// never ends stopped at a short limit, and the ring-tone converter's
// results with stand-in programs.
#include "gateway/wap/media_convert.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "wap_helpers.h"

using namespace gw;

namespace {

// Each test gets its own empty program folder through VANTREL_PROGRAM_DIR, so no ring-tone
// converter is found until a test puts a script there.
class MediaConvertTest : public WapHomeTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp only returns from that function; this macro also stops
    // here, before home_ is used.
    ASSERT_NO_FATAL_FAILURE(WapHomeTest::SetUp());
    program_ = home_ + "prog/";
    std::filesystem::create_directories(program_);
    setenv("VANTREL_PROGRAM_DIR", program_.c_str(), 1);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so the built programs' folder is put back for
    // later tests.
    setenv("VANTREL_PROGRAM_DIR", VANTREL_BIN_DIR, 1);
    WapHomeTest::TearDown();
  }
  // The execute permission is needed because the converters are started as programs; calling this
  // again for the same path replaces the script.
  void Script(const std::string& path, const std::string& body) {
    WriteText(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
  }
  // The pipeline's status is that of grep, so a missing convert program also counts as not having
  // ImageMagick.
  static bool HaveImageMagick() { return Shell("/usr/bin/convert -version 2>/dev/null | grep -q ImageMagick").status == 0; }
  // Work files left in the private TEMP folder.
  size_t WorkFiles() {
    std::string dir = home_ + "PRIVATE/TEMP/";
    // The folder may not exist yet, and iterating over it would then throw; that counts as no work
    // files.
    if (!Exists(dir)) return 0;
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.is_regular_file();
    return n;
  }
  std::string program_;
};

}  // namespace

TEST_F(MediaConvertTest, ImageMagickFirstFrameOnly) {
  if (!HaveImageMagick()) GTEST_SKIP() << "Debian imagemagick is not installed";
  ASSERT_EQ(Shell("/usr/bin/convert -size 72x28 xc:white " + home_ + "still.gif").status, 0);
  // The three frames differ in size, so a result of 72x28 can only come from the first. The blank
  // in the name checks that paths reach the programs as one argument, and is why the name is
  // quoted for this shell.
  ASSERT_EQ(Shell("/usr/bin/convert -size 72x28 xc:red -size 10x10 xc:green -size 20x5 xc:blue '" + home_ +
                  "three frames.gif'")
                .status,
            0);
  ImageSize still = GetImageAttributes(home_ + "still.gif");
  EXPECT_EQ(still.width, 72u);
  EXPECT_EQ(still.height, 28u);
  ImageSize anim = GetImageAttributes(home_ + "three frames.gif");
  EXPECT_EQ(anim.width, 72u);
  EXPECT_EQ(anim.height, 28u);

  std::filesystem::create_directories(home_ + "out");
  ConvertImage(home_ + "three frames.gif", home_ + "out/pic.otb", false, 0, 0);
  std::vector<std::string> made;
  for (const auto& e : std::filesystem::directory_iterator(home_ + "out")) made.push_back(e.path().filename());
  // Given several frames, convert would write one numbered file for each; a single pic.otb shows
  // that only the first was passed on.
  EXPECT_EQ(made, std::vector<std::string>{"pic.otb"});
  EXPECT_EQ(Shell("/usr/bin/identify -format %wx%h " + home_ + "out/pic.otb").output, "72x28");

  // With the flag set the picture is resized to the given size, here half of 72x28; the call above
  // leaves it off and keeps the original size.
  ConvertImage(home_ + "still.gif", home_ + "out/small.png", true, 36, 14);
  EXPECT_EQ(Shell("/usr/bin/identify -format %wx%h " + home_ + "out/small.png").output, "36x14");
  EXPECT_NE(DebugLog().find("-resize 36x14"), std::string::npos);
  EXPECT_EQ(WorkFiles(), 0u);
}

TEST_F(MediaConvertTest, WhatIsNotAnImageNeverReachesImageMagick) {
  WriteText(home_ + "bin/identify", "");
  Script(home_ + "bin/identify", "echo 72x28\n");
  // The sed command drops everything up to the last colon of the arguments, leaving the output
  // path behind a format prefix. Had this script run, out.otb would exist, just as the identify
  // script would have reported 72x28 instead of 0x0.
  Script(home_ + "bin/convert", "touch \"$(echo \"$@\" | sed 's/.*://')\"\n");
  WriteIni("ImageMagickFolder=" + home_ + "bin\n");
  WriteText(home_ + "fake.gif", "msl:<image/>");  // no GIF signature
  ImageSize s = GetImageAttributes(home_ + "fake.gif");
  EXPECT_EQ(s.width, 0u);
  EXPECT_EQ(s.height, 0u);
  ConvertImage(home_ + "fake.gif", home_ + "out.otb", false, 0, 0);
  EXPECT_FALSE(Exists(home_ + "out.otb"));
  EXPECT_NE(DebugLog().find("is not a GIF, PNG, JPEG or BMP image"), std::string::npos);

  // identify output read strictly: an error text, a 0 or a capital X.
  WriteText(home_ + "real.gif", "GIF89a");
  // Leading blanks and a capital X are accepted. A zero in either dimension voids both, so "72x0"
  // gives 0 and 0 rather than a width of 72.
  struct {
    const char* printed;
    unsigned w, h;
  } cases[] = {{"72X28", 72, 28}, {"  72x28\n", 72, 28}, {"identify: no decode delegate", 0, 0}, {"72x0", 0, 0}};
  for (const auto& c : cases) {
    // The text is passed as printf's argument and not as its format, so it is printed exactly as
    // listed, with no line end added.
    Script(home_ + "bin/identify", std::string("printf '%s' '") + c.printed + "'\n");
    ImageSize got = GetImageAttributes(home_ + "real.gif");
    EXPECT_EQ(got.width, c.w) << c.printed;
    EXPECT_EQ(got.height, c.h) << c.printed;
  }
  EXPECT_EQ(WorkFiles(), 0u);
}

TEST_F(MediaConvertTest, ProgramThatNeverEndsIsStopped) {
  // exec replaces the shell with sleep under the same process ID, so the number written to the pid
  // file is that of the process that has to be stopped.
  Script(home_ + "bin/identify", "echo $$ > " + home_ + "pid\nexec sleep 600\n");
  WriteIni("ImageMagickFolder=" + home_ + "bin\nMediaConverterTimeLimit=1\n");
  WriteText(home_ + "real.gif", "GIF89a");
  auto start = std::chrono::steady_clock::now();
  ImageSize s = GetImageAttributes(home_ + "real.gif");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(s.width, 0u);
  // The bound is generous for a slow machine, yet far below the 600 seconds the program would
  // sleep.
  EXPECT_LT(took, std::chrono::seconds(120));
  EXPECT_NE(DebugLog().find("did not end in time and was stopped"), std::string::npos);
  pid_t pid = static_cast<pid_t>(std::atoi(ReadText(home_ + "pid").c_str()));
  ASSERT_GT(pid, 0);
  // Signal 0 sends nothing and only asks whether the process exists. An ended child that was not
  // waited for still exists, so this also requires that it was reaped.
  EXPECT_NE(kill(pid, 0), 0) << "the program is gone";
}

TEST_F(MediaConvertTest, RingToneConverterResults) {
  std::string data = "Tune:d=4,o=5,b=120:c,e,g";
  // The program folder is still empty here, so the conversion fails and must leave the text as it
  // was.
  EXPECT_FALSE(ConvertRingTone(data, 1, 3)) << "no converter";
  EXPECT_EQ(data, "Tune:d=4,o=5,b=120:c,e,g");

  // Arguments as given, the input's and output's extensions telling the formats.
  Script(program_ + "mirtak", "[ \"$1\" = snotrag ] || exit 2\ncase \"$2\" in *.rtl) ;; *) exit 3;; esac\n"
                              "case \"$3\" in *.imy) ;; *) exit 4;; esac\nprintf 'converted:' > \"$3\"\ncat \"$2\" >> \"$3\"\n");
  // Formats 1 and 2 reach the script as an .rtl input and an .imy output. Each wrong argument has
  // its own exit code, and the "converted:" prefix shows that the text was replaced by the output
  // file's content.
  ASSERT_TRUE(ConvertRingTone(data, 1, 2));
  EXPECT_EQ(data, "converted:Tune:d=4,o=5,b=120:c,e,g");

  // Three ways to fail: success reported without an output file, an output file with a failing
  // status, and a program that runs past the limit. In each case the caller's text must stay
  // unchanged.
  struct {
    const char* body;
  } failing[] = {{"exit 0\n"}, {"printf x > \"$3\"; exit 1\n"}, {"exec sleep 600\n"}};
  WriteIni("MediaConverterTimeLimit=1\n");
  for (const auto& f : failing) {
    Script(program_ + "mirtak", f.body);
    std::string before = "abc";
    EXPECT_FALSE(ConvertRingTone(before, 2, 4)) << f.body;
    EXPECT_EQ(before, "abc");
  }
  EXPECT_EQ(WorkFiles(), 0u);
}

TEST_F(MediaConvertTest, RealRingToneConverter) {
  // SetUp pointed this at the test's empty folder; the built converter lives in the programs'
  // folder.
  setenv("VANTREL_PROGRAM_DIR", VANTREL_BIN_DIR, 1);
  std::string tone = "Tune:d=4,o=5,b=125:c,8e,g";
  ASSERT_TRUE(ConvertRingTone(tone, 1, 3));
  // Format 3 is a Standard MIDI File, which begins with the header chunk "MThd".
  EXPECT_EQ(tone.substr(0, 4), "MThd");
  // The input is now the MIDI data from the first conversion, so this also checks that the tune
  // survives the round trip.
  ASSERT_TRUE(ConvertRingTone(tone, 3, 2));
  // In iMelody the digit after a note is its length, 2 for a quarter and 3 for an eighth, matching
  // "c,8e,g" with the default length of 4.
  EXPECT_NE(tone.find("MELODY:*3c2e3g2\r\n"), std::string::npos) << tone;
  std::string bad = "not a tune";
  EXPECT_FALSE(ConvertRingTone(bad, 1, 4));
  EXPECT_EQ(bad, "not a tune");
  EXPECT_EQ(WorkFiles(), 0u);
}
