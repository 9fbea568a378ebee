// runtime_library: see runtime_library.h.
#include "platform/base/runtime_library.h"

#include <dlfcn.h>

#include <string>

#include "platform/base/paths.h"

namespace {

// Resolves a shared object's entry points into a table of pointers under the library's own lock,
// and can undo it. The tried flag and the handle carry the first outcome to later calls, a failed
// one included.
void ClearPointers(const RuntimeLibrary& lib) {
  for (size_t i = 0; i < lib.count; ++i) *lib.table[i].slot = nullptr;
}

}  // namespace

void* BindRuntimeLibrary(RuntimeLibrary& lib) {
  std::lock_guard<std::mutex> hold(lib.lock);
  if (lib.tried) return lib.handle;
  // Set before the attempt, so the failure returns below leave a null handle that later calls
  // report without trying again.
  lib.tried = true;
  std::string path = ProgramDir() + lib.fileName;
  void* h = nullptr;
  if (lib.takeLoaded) h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!h) h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return nullptr;
  bool complete = true;
  for (size_t i = 0; i < lib.count; ++i) {
    *lib.table[i].slot = ::dlsym(h, lib.table[i].name);
    if (!*lib.table[i].slot && lib.table[i].need == EntryNeed::required) complete = false;
  }
  if (!complete) {
    // Cleared before dlclose, since the entry points that did resolve would otherwise point into
    // unloaded code.
    ClearPointers(lib);
    ::dlclose(h);
    return nullptr;
  }
  lib.handle = h;
  return h;
}

void* BoundModule(RuntimeLibrary& lib) {
  std::lock_guard<std::mutex> hold(lib.lock);
  return lib.handle;
}

void ForgetRuntimeLibrary(RuntimeLibrary& lib) {
  std::lock_guard<std::mutex> hold(lib.lock);
  ClearPointers(lib);
  if (lib.handle) ::dlclose(lib.handle);
  lib.handle = nullptr;
  lib.tried = false;
}
