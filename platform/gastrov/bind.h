// bind: the binder of Gastrov ("Gastrov.DLL", WSP over dial-up and modem
// sharing) for the programs that use it: loaded from the program folder by
// absolute path, all or nothing and once (platform/base/runtime_library.h).
//
// Contract:
//  - LoadGastrovDLL binds on the first call only and returns the module
//    handle or null; later calls return the first result at once. Threads
//    that make the first call at the same time bind once and all see the
//    one result.
//  - Gastrov holds one function pointer per entry point of
//    gastrov_entries.h, named as the entry point (Gastrov.ModemAllocate,
//    ...); all null until the library is accepted, and all null again when
//    it is rejected. Callers test the handle (or an optional pointer) first.
//  - ResetGastrovBindingForTests unloads the library and forgets the first
//    result. Never used by the programs.
#pragma once
#include "platform/gastrov/gastrov.h"

struct GastrovEntryPoints {
  GASTROV_ENTRY_POINTS(ENTRY_POINT_MEMBER)
};
extern GastrovEntryPoints Gastrov;

void* LoadGastrovDLL();
void ResetGastrovBindingForTests();
