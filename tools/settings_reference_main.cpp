// settings-reference: prints the settings reference, made from the key
// tables of the gateway settings and of each connection kind, as Markdown.
//
//   settings-reference                 the reference on standard output
//   settings-reference --check FILE    exit 0 when FILE holds exactly that text
//
// docs/SETTINGS.md is this program's output; a test runs --check on it, so
// a changed table fails until the file is made again. Exit codes: 0 done
// (or current), 1 FILE differs or cannot be read, 2 bad command line.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "gateway/core/key_table.h"
#include "gateway/core/settings.h"
#include "gateway/delivery/connection_settings.h"

namespace {

enum Exit { kOk = 0, kDiffers = 1, kUsage = 2 };

std::string Reference() {
  std::string out =
      "# Settings reference\n\n"
      "Made by `settings-reference` from the key tables in the code; do not edit by hand. After a table changed, "
      "run `build/bin/settings-reference > docs/SETTINGS.md`.\n\n"
      "Truth values are Yes when the text begins with `Y`, `y` or `1`, or is `TRUE` or `On`; anything else is No. "
      "Numbers are the leading decimal digits (0 when there are none). A text longer than its field is cut. "
      "*Read from* names the INI section; *section* is the connection's own. *On reload*: *taken* means a running "
      "thread or connection takes the new value; *reconnects* means the connection is opened again.\n\n";
  const gw::KeyTable* tables[] = {&gw::GatewaySettingsKeys(), &gw::SmppSetKeys(), &gw::UcpSetKeys(),
                                  &gw::HttpSetKeys(), &gw::ModemSetKeys()};
  for (const gw::KeyTable* table : tables) out += gw::KeyReferenceMarkdown(*table);
  out.pop_back();  // one newline at the end of the file
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) {
    std::string text = Reference();
    return fwrite(text.data(), 1, text.size(), stdout) == text.size() ? kOk : kDiffers;
  }
  if (argc != 3 || std::strcmp(argv[1], "--check") != 0) {
    fprintf(stderr, "usage: settings-reference [--check FILE]\n");
    return kUsage;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  if (!in || file.str() != Reference()) {
    fprintf(stderr, "%s is not the current settings reference: run settings-reference > %s\n", argv[2], argv[2]);
    return kDiffers;
  }
  return kOk;
}
