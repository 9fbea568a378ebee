// sender_start: the sender thread starter (see sender_start.h).
#include "gateway/delivery/sender_start.h"

#include <cstdio>
#include <cstring>

#include "core/connection_section.h"
#include "core/process_frame.h"
#include "gateway/delivery/connection_settings.h"
#include "gateway/delivery/route_decisions.h"
#include "gateway/delivery/sender_thread.h"
#include "gateway/settings/settings.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

std::string StatsDirectory() {
  char dir[MAX_PATH];
  GetPrivateDataDirectory(dir);
  return std::string(dir) + "STATS/";
}

}  // namespace

std::string ConnectionLockPath(unsigned i, unsigned j) {
  char name[64];
  // Even two ten-digit numbers make only 31 characters, so the name is never cut here.
  snprintf(name, sizeof name, "ROUTE-%u-%u.LCK", i, j);
  return StatsDirectory() + name;
}

void GetConnectionLockPath(unsigned i, unsigned j, char* out) {
  snprintf(out, MAX_PATH, "%s", ConnectionLockPath(i, j).c_str());
}

void StartConnectionThreads(int startup) {
  const unsigned bound = startup ? 200 : 0;
  std::string stats = StatsDirectory();
  // Each sender thread creates its lock file in this folder and ends at once if it cannot.
  if (!osf::IsDirectory(stats)) osf::MakeDirs(stats);
  bool found = true;
  // On a minute tick with Modem1 and Modem2 set and Modem3 absent, i = 3 clears found and the test
  // at i = 4 ends the loop.
  for (unsigned i = 1; i - 1 <= bound || found; ++i) {
    std::string name = GetConfiguredConnection(i);
    if (name.empty()) {
      found = false;
      continue;
    }
    found = true;
    // Slots above a lowered count are not visited; their threads end themselves in
    // RunConnectionCycle.
    uint32_t slots = GetConnectionSlotCount(name.c_str());
    for (uint32_t j = 1; j <= slots; ++j) {
      std::string path = ConnectionLockPath(i, j);
      if (osf::FileExists(path)) {
        if (!osf::IsLockFree(path)) continue;  // its thread is alive
        if (!osf::RemoveFile(path)) continue;  // left over and stuck: no thread
      }
      // The 128 spare bytes cover two commas, two numbers of up to ten digits and the terminator.
      size_t size = path.size() + 128;
      char* slot = static_cast<char*>(GWmalloc(size));
      if (!slot) continue;  // tried again at the next minute
      snprintf(slot, size, "%s,%u,%u", path.c_str(), i, j);
      // The text belongs to the callee from here, which frees it on failure too, so it must not be
      // freed again.
      if (!StartSenderThread(slot)) continue;
      if (!startup && j == 1) RoutingDbResetFlag = 1;
    }
  }
}

}  // namespace gw
