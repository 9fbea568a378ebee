// Fuzz target: a client's submission through the SMPP server's real
// callback into a real queue folder. Byte 0: bit 0 binary, bit 1 dcs 0
// (else 8), bit 2 a logged-in account (else none), bit 3 receipt asked;
// then sender, recipient, header, data and extras, one per line. Accepted
// (0): the id answered names a queue file and every file is whole (a
// message section, a recipient); refused: nothing was queued.
#include <ftw.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/queue_file.h"
#include "fuzz/fuzz_util.h"
#include "gateway/inbound/smpp/smpp_submit.h"
#include "gateway/settings/settings.h"
#include "platform/base/osfile.h"
#include "platform/plomet/plomet.h"
#include "platform/quillet/quillet.h"

namespace {

std::vector<std::string> g_found;

int Collect(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_F) g_found.push_back(path);
  return 0;
}

std::vector<std::string> QueueFiles(const std::string& q) {
  g_found.clear();
  nftw(q.c_str(), Collect, 8, FTW_PHYS);
  return g_found;
}

void Clear(const std::string& q) {
  nftw(q.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 8,
       FTW_DEPTH | FTW_PHYS);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    setenv("VANTREL_HOME", ScratchFolder().c_str(), 1);
    const std::string ini = ScratchFolder() + "KORVEL.INI";
    FILE* f = fopen(ini.c_str(), "w");
    FUZZ_CHECK(f != nullptr);
    fputs("[KORVEL]\r\nDisableWebLog=Yes\r\nDisableUserLog=Yes\r\n[SMPPOptions]\r\n1403=Yes\r\n", f);
    fclose(f);
    SMSIniSetFilename(ini.c_str());
    gw::LoadGatewaySettings();
    return true;
  }();
  (void)ready;
  if (size < 1 || size > 20000) return 0;
  std::vector<std::string> f(5);
  size_t field = 0;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == '\n' && field < 4) {
      ++field;
      continue;
    }
    f[field] += static_cast<char>(data[i]);
  }
  const std::string q = ScratchFolder() + "Q";
  char id[PLOMET_MESSAGE_ID_SIZE] = "";
  unsigned status = gw::SMPPServerReceiveMessageCallback(
      "127.0.0.1", (data[0] & 4) ? "fuzz" : "", f[0].c_str(), f[1].c_str(), 0, (data[0] & 2) ? 0 : 8,
      f[2].c_str(), f[3].c_str(), (data[0] & 8) ? 2 : 0, data[0] & 1, "", id, f[4].c_str());
  std::vector<std::string> files = QueueFiles(q);
  if (status != 0) {
    FUZZ_CHECK(files.empty());
  } else {
    FUZZ_CHECK(!files.empty() && id[0]);
    bool named = false;
    for (const std::string& p : files) {
      named = named || p.find(std::string("/") + id + ".req") != std::string::npos;
      osf::File file;
      FUZZ_CHECK(osf::OpenFile(p, osf::kRead, osf::kShareReadWrite, osf::kOpenExisting, false, file) == 0);
      auto record = std::make_unique<core::SMSMessageRecord>();
      core::LoadSMSMessage(file, *record);
      FUZZ_CHECK(record->PhoneNumber[0] != '\0');
    }
    FUZZ_CHECK(named);
  }
  Clear(q);
  return 0;
}
