// Fuzz target: the INI reader. The bytes are a profile file; every section
// and key the reader lists must be readable by name, and a value written
// into the file must read back.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"
#include "platform/quillet/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = ScratchFolder() + "FUZZ.INI";
  // The file is rewritten in place for every input: read it at every call.
  ini::SetRecheckIntervalMs(0);
  FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(std::fwrite(data, 1, size, f) == size);
  std::fclose(f);

  int sections = 0;
  for (const std::string& section : ini::GetSectionNames(path)) {
    if (++sections > 3) break;
    FUZZ_CHECK(ini::SectionExists(path, section));
    auto pairs = ini::GetSection(path, section);
    int keys = 0;
    for (const std::string& key : ini::GetKeyNames(path, section)) {
      if (++keys > 3) break;
      std::string value;
      FUZZ_CHECK(ini::GetString(path, section, key, value));
    }
    char buf[64];
    ini::CopyCut(ini::GetStringDefault(path, section, "Key", "none"), buf, sizeof buf);
    (void)pairs;
  }
  char list[128];
  ini::CopyList(ini::GetSectionNames(path), list, sizeof list);

  FUZZ_CHECK(ini::WriteString(path, "Fuzz", "Written", "a value"));
  std::string back;
  FUZZ_CHECK(ini::GetString(path, "Fuzz", "Written", back) && back == "a value");
  FUZZ_CHECK(ini::DeleteSection(path, "Fuzz"));
  return 0;
}
