// runtime_library: binding of a shared object of the program folder at run
// time, by absolute path, all or nothing and once. Each library's own
// binder (platform/<lib>/bind.*) describes it with a RuntimeLibrary whose
// table comes from the library's entry-point list (entry_points.h).
//
// Contract:
//  - BindRuntimeLibrary binds on the first call only, whatever the
//    outcome, and returns the module handle or null; later calls return
//    the first result at once. Calls made by several threads at once bind
//    once, and every caller sees the one result.
//  - The file is ProgramDir() + fileName. With takeLoaded, a module already
//    in the process is taken (RTLD_NOLOAD) before it is loaded.
//  - The library is accepted when every required entry point of the table
//    resolves; the optional ones that resolve are set too. A library that
//    lacks a required one is unloaded and every pointer of its table,
//    optional ones included, stays null. Nothing is logged.
//  - BoundModule: the handle of an accepted library, else null.
//  - ForgetRuntimeLibrary clears the pointers, unloads the module and
//    forgets the first result, so that a test can bind again from another
//    program folder. Never used by the programs.
//  - DEFINE_RUNTIME_LIBRARY(library, file, LIST, Record, record, take)
//    defines, in a binder's .cpp, the process-wide record (of type Record,
//    a struct of ENTRY_POINT_MEMBERs declared in the binder's header) and
//    the static RuntimeLibrary `library` that binds file into it, with the
//    look-up table made from the entry-point list LIST.
#pragma once
#include <cstddef>
#include <mutex>

enum class EntryNeed { required, optional };

struct EntryPointSlot {
  const char* name;
  void** slot;  // the function pointer, written through dlsym's result
  EntryNeed need;
};

template <typename F>
void** EntrySlot(F& pointer) {
  return reinterpret_cast<void**>(&pointer);
}

struct RuntimeLibrary {
  template <size_t N>
  RuntimeLibrary(const char* file, const EntryPointSlot (&slots)[N], bool takeAlreadyLoaded = false)
      : fileName(file), table(slots), count(N), takeLoaded(takeAlreadyLoaded) {}

  const char* const fileName;
  const EntryPointSlot* const table;
  const size_t count;
  const bool takeLoaded;
  std::mutex lock;
  bool tried = false;
  void* handle = nullptr;
};

void* BindRuntimeLibrary(RuntimeLibrary& lib);
void* BoundModule(RuntimeLibrary& lib);
void ForgetRuntimeLibrary(RuntimeLibrary& lib);

#define ENTRY_POINT_SLOT(need, result, name, params, args) {#name, EntrySlot(entries.name), EntryNeed::need},
#define DEFINE_RUNTIME_LIBRARY(library, file, LIST, Record, record, takeLoaded) \
  Record record;                                                             \
  namespace library##_table {                                                \
  Record& entries = record;                                                  \
  const EntryPointSlot slots[] = {LIST(ENTRY_POINT_SLOT)};                   \
  }                                                                          \
  static RuntimeLibrary library(file, library##_table::slots, takeLoaded);
