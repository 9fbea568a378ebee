// Helpers of the WAP tests: octets from hex text, compiling into a buffer
// of a given size, and a data folder with its own KORVEL.INI.
#pragma once
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../common/gateway_home.h"
#include "../common/temp_home.h"
#include "core/debug_log.h"
#include "core/wap/wbxml_compilers.h"
#include "core/wap/wbxml_writer.h"

using Octets = std::vector<uint8_t>;

// "02 05 6A" -> {0x02, 0x05, 0x6A}; blanks are ignored.
inline Octets Hex(const std::string& text) {
  Octets out;
  std::string digits;
  for (char c : text)
    if (c != ' ') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

inline Octets Bytes(const std::string& text) { return Octets(text.begin(), text.end()); }

inline Octets Cat(std::initializer_list<Octets> parts) {
  Octets all;
  for (const Octets& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A shell command's exit status and standard output.
struct ShellResult {
  int status;
  std::string output;
};

inline ShellResult Shell(const std::string& command) {
  ShellResult r{-1, {}};
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline Octets Compile(core::WBXMLCompiler compile, const std::string& doc, bool inputUTF8 = true, bool writeUTF8 = true,
                      size_t capacity = 0) {
  Octets buffer(capacity ? capacity : doc.size() * 3 + 64);
  core::WBXMLOutput out(buffer.data(), buffer.size());
  size_t n = compile(doc.c_str(), out, inputUTF8, writeUTF8);
  EXPECT_EQ(n, out.length);
  buffer.resize(n);
  return buffer;
}

// One document, its compiler and the WBXML it must give (empty: nothing
// compiled).
struct CompileCase {
  const char* name;
  core::WBXMLCompiler compile;
  std::string doc;
  Octets expected;
};

inline void ExpectCompiled(const std::vector<CompileCase>& cases, bool inputUTF8 = true) {
  for (const CompileCase& c : cases) EXPECT_EQ(Compile(c.compile, c.doc, inputUTF8, true), c.expected) << c.name;
}

// A fresh data folder with KORVEL.INI; the debug log is on and read back
// from LOGS/SMSDEBUG.LOG.
class WapHomeTest : public TempHomeTest {
 protected:
  WapHomeTest() : TempHomeTest("wap") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    ini::SetRecheckIntervalMs(0);  // KORVEL.INI is rewritten in place between reads
    WriteIni("");
    SetDebugLog(true);
  }
  void TearDown() override {
    SetDebugLog(false);
    core::ResetDebugLog();
    TempHomeTest::TearDown();
  }
  void WriteIni(const std::string& korvelKeys) { WriteText(home_ + "KORVEL.INI", "[KORVEL]\n" + korvelKeys); }
  std::string DebugLog() { return ReadText(home_ + "LOGS/SMSDEBUG.LOG"); }
};

// Compiles through the real wbxml-compile tool and decodes the result with
// the independent decoder wbxml2xml (Debian libwbxml2-utils); skipped
// where the decoder is missing.
class WapPeerTest : public WapHomeTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(WapHomeTest::SetUp());
    if (Shell("command -v wbxml2xml").status != 0) GTEST_SKIP() << "wbxml2xml (libwbxml2-utils) is not installed";
  }
  // The document through wbxml-compile, then wbxml2xml (with decoderArgs,
  // such as "-l OTA"); the WBXML octets are kept in wbxml_.
  std::string RoundTrip(const char* type, const std::string& doc, const std::string& decoderArgs = "",
                        const std::string& toolArgs = "") {
    WriteText(home_ + "in.xml", doc);
    std::string tool = std::string(VANTREL_BIN_DIR) + "/wbxml-compile";
    ShellResult c = Shell("VANTREL_HOME=" + home_ + " " + tool + " " + type + " " + toolArgs + " < " + home_ +
                          "in.xml > " + home_ + "out.wbxml");
    EXPECT_EQ(c.status, 0) << doc;
    std::string raw = ReadText(home_ + "out.wbxml");
    wbxml_.assign(raw.begin(), raw.end());
    return Decode(decoderArgs);
  }
  // wbxml2xml of out.wbxml in the data folder.
  std::string Decode(const std::string& decoderArgs = "") {
    ::remove((home_ + "back.xml").c_str());
    ShellResult d = Shell("wbxml2xml " + decoderArgs + " -o " + home_ + "back.xml " + home_ + "out.wbxml 2>&1");
    EXPECT_EQ(d.status, 0) << d.output;
    return ReadText(home_ + "back.xml");
  }
  Octets wbxml_;
};
