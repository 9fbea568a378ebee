// settings-reference: prints the settings reference as Markdown: the key
// tables of the gateway settings and of each connection kind (with a line
// of meaning per key, settings_meanings.h), then the keys read where they
// are used (settings_other_keys.h).
//
//   settings-reference                 the reference on standard output
//   settings-reference --check FILE    exit 0 when FILE holds exactly that text
//
// docs/settings.md is this program's output; the test
// settings_reference_current runs --check on it, so a changed table fails
// until the file is made again, and settings_reference_keys compares the
// keys the code reads with it. Exit codes: 0 done (or current), 1 FILE
// differs or cannot be read, or a table key has no meaning, 2 bad command
// line.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/key_table.h"
#include "gateway/delivery/connection_settings.h"
#include "gateway/settings/settings.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/vasp_route_settings.h"
#include "tools/settings_meanings.h"
#include "tools/settings_other_keys.h"

namespace {

enum Exit { kOk = 0, kDiffers = 1, kUsage = 2 };

const char kUsageText[] =
    "Usage: settings-reference [--check FILE]\n"
    "Prints the reference of every KORVEL.INI key (docs/settings.md) as Markdown,\n"
    "made from the key tables in the code and the list of keys read elsewhere.\n"
    "  --check FILE  exit 0 when FILE is the current reference, 1 when it is not\n"
    "Remake the file after a table changed: build/bin/settings-reference > docs/settings.md\n"
    "Operator's guide: docs/guide.md.\n";

// The meanings' word for a table, from its heading.
const char* BlockOf(const core::KeyTable& table) {
  const char* title = table.title;
  if (std::strstr(title, "VASP.INI")) return "vasp";
  if (std::strstr(title, "SMPP")) return "smpp";
  if (std::strstr(title, "UCP")) return "ucp";
  if (std::strstr(title, "HTTP")) return "http";
  if (std::strstr(title, "modem")) return "modem";
  if (std::strstr(title, "MMSC")) return "mmsc";
  return "";
}

const char* MeaningOf(const char* block, const char* key) {
  const char* general = nullptr;
  for (const settings_reference::KeyMeaning& m : settings_reference::kKeyMeanings) {
    if (std::strcmp(m.key, key) != 0) continue;
    if (std::strcmp(m.block, block) == 0 && *block) return m.meaning;
    if (!*m.block) general = m.meaning;
  }
  return general;
}

// The reference; missing names the table keys without a meaning.
std::string Reference(std::string& missing) {
  std::string out =
      "# Settings reference\n\n"
      "Every key of KORVEL.INI the gateway reads (and those of MMSC.INI that the gateway and the MMS service "
      "centre, `mmsc`, read). Made by `settings-reference` from the "
      "key tables in the code and its list of keys read elsewhere; do not edit by hand. After a change, run "
      "`build/bin/settings-reference > docs/settings.md`. How to use them: [the operator's guide](guide.md).\n\n"
      "Truth values are Yes when the text begins with `Y`, `y` or `1`, or is `TRUE` or `On`; anything else is No. "
      "A number must be wholly one (an optional sign and decimal digits; empty is 0): any other value (`12x`, "
      "`0x10`, `abc`) gives the default and a debug line naming the key. A text longer than its field is cut. "
      "*Read from* names the INI section; *section* is the connection's own. *On reload*: *taken* means a running "
      "thread or connection takes the new value; *reconnects* means the connection is opened again. KORVEL.INI is "
      "read again within a minute of a change.\n\n";
  const core::KeyTable* tables[] = {&gw::GatewaySettingsKeys(),
                                    &gw::SmppSetKeys(),
                                    &gw::UcpSetKeys(),
                                    &gw::HttpSetKeys(),
                                    &gw::ModemSetKeys(),
                                    &mmsc::MMSCSettingsKeys(),
                                    &mmsc::VASPRouteSettingsKeys(),
                                    &mmsc::VASPRequestSettingsKeys()};
  for (const core::KeyTable* table : tables) {
    const char* block = BlockOf(*table);
    out += core::KeyReferenceMarkdown(*table, [&](const core::KeySpec& e) -> std::string {
      const char* meaning = MeaningOf(block, e.key);
      if (meaning) return meaning;
      missing += std::string(" ") + e.key;
      return "";
    });
  }
  for (const settings_reference::OtherKeyGroup& group : settings_reference::kOtherKeyGroups) {
    out += std::string("## ") + group.title + "\n\n" + group.text + "\n\n";
    out += "| Key | Read from | Type | Default | Meaning |\n| --- | --- | --- | --- | --- |\n";
    for (unsigned i = 0; i < group.count; ++i) {
      const settings_reference::OtherKey& k = group.keys[i];
      out += std::string("| `") + k.key + "` | " + k.from + " | " + k.type + " | " + k.def + " | " + k.meaning +
             " |\n";
    }
    out += "\n";
  }
  out.pop_back();  // one newline at the end of the file
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsageText, stdout);
    return kOk;
  }
  if (argc != 1 && (argc != 3 || std::strcmp(argv[1], "--check") != 0)) {
    std::fputs(kUsageText, stderr);
    return kUsage;
  }
  std::string missing;
  std::string text = Reference(missing);
  if (!missing.empty()) {
    std::fprintf(stderr, "settings-reference: no meaning for the keys%s: add them to tools/settings_meanings.h\n",
                 missing.c_str());
    return kDiffers;
  }
  if (argc == 1) return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? kOk : kDiffers;
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  if (!in || file.str() != text) {
    std::fprintf(stderr, "%s is not the current settings reference: run settings-reference > %s\n", argv[2], argv[2]);
    return kDiffers;
  }
  return kOk;
}
