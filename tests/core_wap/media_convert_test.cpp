// Outside media converters: ImageMagick's identify and convert on images
// made in the test (first frame only, one output file), a stand-in that
// never ends stopped at a short limit, and the ring-tone converter's
// results with stand-in programs; the AMR/WAV converter slot with stand-in
// converters.
#include "core/media_convert.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "wap_helpers.h"

using namespace gw;

namespace {

// Runs the media conversions in a temporary home, partly with the real programs and partly with
// small shell scripts in their place. Each test points the MediaTools fields at the programs it
// wants, calls a conversion and looks at the result, the files made and sometimes the debug log.
// The scripts let a test choose the output, the exit status or an endless run, and can record how
// they were called. Several tests end by counting work files, since a conversion has to clear its
// temporary files after failures too.
class MediaConvertTest : public WapHomeTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(WapHomeTest::SetUp());
    program_ = home_ + "prog/";
    std::filesystem::create_directories(program_);
    // The folder starts out empty, so a ring-tone conversion finds no converter until a test
    // writes one there.
    tools_.ringToneFolder = program_;
  }
  // May be called again for the same path to give a program new behaviour; the execute permission
  // is needed because the file is started as a program.
  void Script(const std::string& path, const std::string& body) {
    WriteText(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
  }
  static bool HaveImageMagick() { return Shell("/usr/bin/convert -version 2>/dev/null | grep -q ImageMagick").status == 0; }
  // Work files left in the private TEMP folder.
  size_t WorkFiles() {
    std::string dir = home_ + "PRIVATE/TEMP/";
    // The folder may not have been made yet, which counts as no files left.
    if (!Exists(dir)) return 0;
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.is_regular_file();
    return n;
  }
  std::string program_;
  MediaTools tools_;
};

}  // namespace

TEST_F(MediaConvertTest, ImageMagickFirstFrameOnly) {
  if (!HaveImageMagick()) GTEST_SKIP() << "Debian imagemagick is not installed";
  ASSERT_EQ(Shell("/usr/bin/convert -size 72x28 xc:white " + home_ + "still.gif").status, 0);
  // The three frames differ in size, so a result of 72x28 can come only from the first one. The
  // blank in the file name checks that the path stays one argument.
  ASSERT_EQ(Shell("/usr/bin/convert -size 72x28 xc:red -size 10x10 xc:green -size 20x5 xc:blue '" + home_ +
                  "three frames.gif'")
                .status,
            0);
  ImageSize still = GetImageAttributes(home_ + "still.gif", tools_);
  EXPECT_EQ(still.width, 72u);
  EXPECT_EQ(still.height, 28u);
  ImageSize anim = GetImageAttributes(home_ + "three frames.gif", tools_);
  EXPECT_EQ(anim.width, 72u);
  EXPECT_EQ(anim.height, 28u);

  std::filesystem::create_directories(home_ + "out");
  ConvertImage(home_ + "three frames.gif", home_ + "out/pic.otb", false, 0, 0, tools_);
  std::vector<std::string> made;
  for (const auto& e : std::filesystem::directory_iterator(home_ + "out")) made.push_back(e.path().filename());
  // The folder was empty before, so a converter writing one file per frame would show up here as
  // extra names.
  EXPECT_EQ(made, std::vector<std::string>{"pic.otb"});
  EXPECT_EQ(Shell("/usr/bin/identify -format %wx%h " + home_ + "out/pic.otb").output, "72x28");

  // With the flag set the given size is applied; the call above passed false and kept 72x28.
  ConvertImage(home_ + "still.gif", home_ + "out/small.png", true, 36, 14, tools_);
  EXPECT_EQ(Shell("/usr/bin/identify -format %wx%h " + home_ + "out/small.png").output, "36x14");
  EXPECT_NE(DebugLog().find("-resize 36x14"), std::string::npos);
  EXPECT_EQ(WorkFiles(), 0u);
}

TEST_F(MediaConvertTest, WhatIsNotAnImageNeverReachesImageMagick) {
  WriteText(home_ + "bin/identify", "");
  Script(home_ + "bin/identify", "echo 72x28\n");
  Script(home_ + "bin/convert", "touch \"$(echo \"$@\" | sed 's/.*://')\"\n");
  tools_.imageMagickFolder = home_ + "bin";
  WriteText(home_ + "fake.gif", "msl:<image/>");  // no GIF signature
  ImageSize s = GetImageAttributes(home_ + "fake.gif", tools_);
  EXPECT_EQ(s.width, 0u);
  EXPECT_EQ(s.height, 0u);
  ConvertImage(home_ + "fake.gif", home_ + "out.otb", false, 0, 0, tools_);
  EXPECT_FALSE(Exists(home_ + "out.otb"));
  EXPECT_NE(DebugLog().find("is not a GIF, PNG, JPEG or BMP image"), std::string::npos);

  // identify output read strictly: an error text, a 0 or a capital X.
  WriteText(home_ + "real.gif", "GIF89a");
  struct {
    const char* printed;
    unsigned w, h;
  } cases[] = {{"72X28", 72, 28}, {"  72x28\n", 72, 28}, {"identify: no decode delegate", 0, 0}, {"72x0", 0, 0}};
  for (const auto& c : cases) {
    // printf '%s' passes the text on unchanged, so leading blanks and a missing line end reach the
    // parser as written in the table.
    Script(home_ + "bin/identify", std::string("printf '%s' '") + c.printed + "'\n");
    ImageSize got = GetImageAttributes(home_ + "real.gif", tools_);
    EXPECT_EQ(got.width, c.w) << c.printed;
    EXPECT_EQ(got.height, c.h) << c.printed;
  }
  EXPECT_EQ(WorkFiles(), 0u);
}

TEST_F(MediaConvertTest, ProgramThatNeverEndsIsStopped) {
  // exec keeps the process id, so the number in the pid file belongs to the sleeping program
  // itself and not to a shell that started it.
  Script(home_ + "bin/identify", "echo $$ > " + home_ + "pid\nexec sleep 600\n");
  tools_.imageMagickFolder = home_ + "bin";
  tools_.timeLimitMs = 1000;
  WriteText(home_ + "real.gif", "GIF89a");
  auto start = std::chrono::steady_clock::now();
  ImageSize s = GetImageAttributes(home_ + "real.gif", tools_);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(s.width, 0u);
  // The limit is one second; the wide margin allows for a slow machine but stays far below the 600
  // seconds of the sleep.
  EXPECT_LT(took, std::chrono::seconds(120));
  EXPECT_NE(DebugLog().find("did not end in time and was stopped"), std::string::npos);
  pid_t pid = static_cast<pid_t>(std::atoi(ReadText(home_ + "pid").c_str()));
  ASSERT_GT(pid, 0);
  // Signal 0 sends nothing and only asks whether the process exists. An ended child that was not
  // waited for would still be found, so this also checks that it was collected.
  EXPECT_NE(kill(pid, 0), 0) << "the program is gone";
}

TEST_F(MediaConvertTest, RingToneConverterResults) {
  std::string data = "Tune:d=4,o=5,b=120:c,e,g";
  EXPECT_FALSE(ConvertRingTone(data, 1, 3, tools_)) << "no converter";
  EXPECT_EQ(data, "Tune:d=4,o=5,b=120:c,e,g");

  // Arguments as given, the input's and output's extensions telling the formats.
  Script(program_ + "mirtak", "[ \"$1\" = snotrag ] || exit 2\ncase \"$2\" in *.rtl) ;; *) exit 3;; esac\n"
                              "case \"$3\" in *.imy) ;; *) exit 4;; esac\nprintf 'converted:' > \"$3\"\ncat \"$2\" >> \"$3\"\n");
  ASSERT_TRUE(ConvertRingTone(data, 1, 2, tools_));
  EXPECT_EQ(data, "converted:Tune:d=4,o=5,b=120:c,e,g");

  // Three ways to fail: success without any output, output with a failing status, and no end. None
  // may change the caller's data, not even the second, which did write a file.
  struct {
    const char* body;
  } failing[] = {{"exit 0\n"}, {"printf x > \"$3\"; exit 1\n"}, {"exec sleep 600\n"}};
  tools_.timeLimitMs = 1000;
  for (const auto& f : failing) {
    Script(program_ + "mirtak", f.body);
    std::string before = "abc";
    EXPECT_FALSE(ConvertRingTone(before, 2, 4, tools_)) << f.body;
    EXPECT_EQ(before, "abc");
  }
  EXPECT_EQ(WorkFiles(), 0u);
}

TEST_F(MediaConvertTest, RealRingToneConverter) {
  tools_.ringToneFolder = VANTREL_BIN_DIR;
  std::string tone = "Tune:d=4,o=5,b=125:c,8e,g";
  ASSERT_TRUE(ConvertRingTone(tone, 1, 3, tools_));
  // A standard MIDI file begins with the chunk name MThd.
  EXPECT_EQ(tone.substr(0, 4), "MThd");
  // The input is now the MIDI data made by the first call, so the tune has to survive both steps.
  ASSERT_TRUE(ConvertRingTone(tone, 3, 2, tools_));
  // In iMelody the digit after a note is its length, 2 for a quarter and 3 for an eighth: c and g
  // have the default length 4 and become c2 and g2, while 8e becomes e3.
  EXPECT_NE(tone.find("MELODY:*3c2e3g2\r\n"), std::string::npos) << tone;
  std::string bad = "not a tune";
  EXPECT_FALSE(ConvertRingTone(bad, 1, 4, tools_));
  EXPECT_EQ(bad, "not a tune");
  EXPECT_EQ(WorkFiles(), 0u);
}

TEST_F(MediaConvertTest, AudioConverterSlot) {
  WriteText(home_ + "in.wav", "RIFF....WAVE");
  std::filesystem::create_directories(home_ + "folder.wav");
  const std::string converter = home_ + "bin/ffmpeg";
  tools_.audioConverter = converter;
  // The message expected for the endless case names this limit as 1 s.
  tools_.timeLimitMs = 1000;
  // The stand-in writes its arguments, one a line, then does what the case says.
  const std::string record = "for a in \"$@\"; do echo \"$a\"; done > " + home_ + "argv\n"
                             "eval out=\\${$#}; out=${out#file:}\n";
  struct {
    const char* name;
    const char* source;
    const char* body;  // null: no converter installed
    const char* error;  // empty: converted
  } cases[] = {
      {"converted", "in.wav", "printf '#!AMR\\n' > \"$out\"\n", ""},
      {"no converter", "in.wav", nullptr, "The AMR/WAV converter "},
      {"source is a folder", "folder.wav", "printf x > \"$out\"\n", "folder.wav is not a file"},
      {"failed", "in.wav", "printf half > \"$out\"; echo 'Unknown encoder' >&2; exit 1\n",
       "The AMR/WAV converter failed with exit status 1: Unknown encoder"},
      {"wrote nothing", "in.wav", ": > \"$out\"\n", "The AMR/WAV converter wrote nothing"},
      {"never ends", "in.wav", "printf half > \"$out\"; exec sleep 600\n",
       "The AMR/WAV converter did not end within 1 s and was stopped"},
  };
  for (const auto& c : cases) {
    // Program and output of the previous case must go first, or "no converter" would find a
    // program and the failing cases an old out.amr. Removing a file that is not there is no error.
    std::filesystem::remove(converter);
    std::filesystem::remove(home_ + "out.amr");
    // The common first part writes the arguments to argv, replacing those of the last run, then
    // takes the last argument without its "file:" prefix as the output path.
    if (c.body) Script(converter, record + c.body);
    std::string error = ConvertAudio(AudioConversion::WAVToAMR, home_ + c.source, home_ + "out.amr", tools_);
    if (*c.error == 0) {
      EXPECT_EQ(error, "") << c.name;
      EXPECT_EQ(ReadText(home_ + "out.amr"), "#!AMR\n") << c.name;
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
      EXPECT_FALSE(Exists(home_ + "out.amr")) << c.name;
    }
  }
  std::filesystem::remove(converter);
  EXPECT_NE(ConvertAudio(AudioConversion::AMRToWAV, home_ + "in.amr", home_ + "x.wav", tools_).find("is not installed"),
            std::string::npos);

  // The formats are forced and both paths are plain files: a source named
  // like an option or a protocol stays a file name.
  Script(converter, record + "printf 'RIFF' > \"$out\"\n");
  WriteText(home_ + "-i.amr", "#!AMR\n");
  ASSERT_EQ(ConvertAudio(AudioConversion::AMRToWAV, home_ + "-i.amr", home_ + "back.wav", tools_), "");
  // The whole list is compared because order matters to ffmpeg: options before -i describe the
  // input, those after it the output.
  EXPECT_EQ(ReadText(home_ + "argv"), "-nostdin\n-hide_banner\n-loglevel\nerror\n-protocol_whitelist\nfile\n-f\namr\n"
                                      "-i\nfile:" + home_ + "-i.amr\n-map_metadata\n-1\n-c:a\npcm_s16le\n-f\nwav\n-y\n"
                                      "file:" + home_ + "back.wav\n");
  ASSERT_EQ(ConvertAudio(AudioConversion::WAVToAMR, home_ + "in.wav", home_ + "out.amr", tools_), "");
  EXPECT_NE(ReadText(home_ + "argv").find("-f\nwav\n-i\nfile:" + home_ + "in.wav\n"), std::string::npos);
  // Narrowband AMR is mono at 8000 Hz, and 10.2 kbit/s is one of its fixed rates.
  EXPECT_NE(ReadText(home_ + "argv").find("-ar\n8000\n-ac\n1\n-c:a\nlibopencore_amrnb\n-b:a\n10.2k\n-f\namr\n-y\n"),
            std::string::npos);
  EXPECT_EQ(WorkFiles(), 0u);
}
