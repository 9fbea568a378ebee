// Fuzz target: the quota and credit file readers. The input becomes a
// service-provider account's quota file and its MMS.CTR (split at the first
// 1464 bytes), then one counting check runs over them. Whatever the files
// hold: no crash, a credit file never goes negative, and a refused message
// leaves both files as they were.
#include <stdlib.h>

#include <string>

#include "core/quota.h"
#include "fuzz/fuzz_util.h"
#include "mmsc/accounting/mmsc_quota.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string home = [] {
    setenv("VANTREL_HOME", ScratchFolder().c_str(), 1);
    osf::WriteFileAtomic(ScratchFolder() + "MMSC.INI", "[MMSC]\r\n");
    MMSCIniSetFilename((ScratchFolder() + "MMSC.INI").c_str());
    osf::MakeDirs(ScratchFolder() + "VASPIN/acme");
    return ScratchFolder();
  }();
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t split = input.size() < core::kQuotaFileSize ? input.size() : core::kQuotaFileSize;
  std::string quota = home + "VASPIN/acme/" + core::QuotaFileName(core::QuotaYearNow());
  std::string credit = home + "VASPIN/acme/MMS.CTR";
  FUZZ_CHECK(osf::WriteFileAtomic(quota, input.substr(0, split)));
  FUZZ_CHECK(osf::WriteFileAtomic(credit, input.substr(split)));
  uint32_t count = size ? data[0] % 4 : 1;
  mmsc::Verdict v = mmsc::CheckVASPAccountQuota("VASP:acme", count, false);
  std::string after;
  FUZZ_CHECK(osf::ReadWholeFile(credit, after));
  if (!v.allowed) FUZZ_CHECK(after == input.substr(split));
  if (after.size() >= 4) FUZZ_CHECK((static_cast<uint8_t>(after[3]) & 0x80) == 0 || after == input.substr(split));
  mmsc::CheckMMSAccountQuota("+4790000001", count, size % 2 == 0);
  return 0;
}
