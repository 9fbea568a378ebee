// admin_folders: MMS centre folders and status area (see admin_folders.h).
#include "gateway/admin/admin_folders.h"

#include "core/mmsc_paths.h"
#include "platform/base/osfile.h"

namespace gw {

using namespace core;

// Gives the administration pages a count of the messages waiting in the VASP queue, taken afresh
// from the folders at each call, and access to the MMS centre's shared status area.
uint32_t CountVASPQMessages() {
  std::string root = GetVASPQDirectory();
  uint32_t count = 0;
  auto countIn = [&count](const std::string& dir) {
    for (const std::string& name : osf::ListFolderNoCase(dir, "*.MMS")) {
      // The pattern guarantees a four-character ending, so "A1.mms" gives "A1.INI".
      std::string ini = name.substr(0, name.size() - 4) + ".INI";
      if (!osf::FindFileNoCase(dir, ini).empty()) ++count;
    }
  };
  countIn(root);
  for (const std::string& sub : osf::ListFolderNoCase(root, "*", true)) countIn(root + sub + "/");
  return count;
}

bool OpenMMSCSharedStatusArea(SharedArea& area) { return SharedAreaOpen("/ORVO_MMSC_ShMem", area) == 0; }

void CloseMMSCSharedStatusArea(SharedArea& area) { SharedAreaClose(area); }

}  // namespace gw
