// wbxml-compile: compiles an XML document read from standard input to WBXML
// on standard output, with the gateway's compilers and its settings
// (KORVEL.INI under VANTREL_HOME).
//
//   wbxml-compile <type> [--local-input]
//
// Types: si, sl, co (WAP push), ota (OTA browser settings), syncsettings,
// wv (Wireless Village), poc (push-to-talk), drm (OMA DRM rights), roap
// (ROAP trigger), emn (e-mail notification), prov (OMA client
// provisioning), syncml.
//
// --local-input reads the document in its declared code page instead of
// UTF-8. Exit status 0 when a document was written, 1 when nothing was
// compiled (root element missing), 2 on a usage error.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/wap/wbxml_compilers.h"

namespace {

const char kUsageText[] =
    "Usage: wbxml-compile <type> [--local-input] < document.xml > document.wbxml\n"
    "Compiles a push or settings document to WBXML with the gateway's own\n"
    "compilers and settings ($VANTREL_HOME/KORVEL.INI), to check what a phone\n"
    "would get. Types: si sl co (WAP push), ota syncsettings wv poc drm roap emn\n"
    "prov syncml. --local-input reads the document in its declared code page\n"
    "instead of UTF-8.\n"
    "Exit status: 0 written, 1 nothing compiled, 2 bad command line.\n"
    "Operator's guide: docs/guide.md.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsageText, stdout);
    return 0;
  }
  if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--local-input") != 0)) {
    std::fputs(kUsageText, stderr);
    return 2;
  }
  core::WBXMLCompiler compile = core::FindWBXMLCompiler(argv[1]);
  if (!compile) {
    std::fprintf(stderr, "wbxml-compile: no compiler for '%s'\n", argv[1]);
    return 2;
  }
  bool inputUTF8 = argc == 2;

  std::string document;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) document.append(chunk, n);

  // Code page text may take three octets per character in UTF-8.
  std::vector<uint8_t> buffer(document.size() * 3 + 64);
  core::WBXMLOutput out(buffer.data(), buffer.size());
  size_t length = compile(document.c_str(), out, inputUTF8, true);
  if (length == 0) {
    std::fprintf(stderr, "wbxml-compile: nothing compiled (no %s document)\n", argv[1]);
    return 1;
  }
  return std::fwrite(buffer.data(), 1, length, stdout) == length && std::fflush(stdout) == 0 ? 0 : 1;
}
