// version: the running program's banner (see version.h).
#include "core/version.h"

#include <atomic>

namespace core {

namespace {
std::atomic<const char*> g_banner{kVersionBanner};
}

const char* ProgramBanner() { return g_banner.load(std::memory_order_relaxed); }
void SetProgramBanner(const char* banner) { g_banner = banner ? banner : kVersionBanner; }

}  // namespace core
