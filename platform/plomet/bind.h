// bind: the binder of Plomet ("Plomet.DLL", the SMPP engine) for the
// programs that use it: loaded from the program folder by absolute path,
// all or nothing and once (platform/base/runtime_library.h). Binding only:
// the program hands the engine its services itself, through the set-up
// entry points, once LoadPlometDLL has returned the module.
//
// Contract:
//  - LoadPlometDLL binds on the first call only and returns the module
//    handle or null; later calls return the first result at once, from any
//    thread. PlometModule gives that result without binding.
//  - Plomet holds one function pointer per entry point of
//    plomet_entries.h, named as the entry point (Plomet.SMPPBind, ...); all
//    null until the library is accepted, and all null again when it is
//    rejected. Callers test the handle (or an optional pointer) first.
//  - ResetPlometBindingForTests unloads the library and forgets the first
//    result. Never used by the programs.
#pragma once
#include "platform/plomet/plomet.h"

struct PlometEntryPoints {
  PLOMET_ENTRY_POINTS(ENTRY_POINT_MEMBER)
};
extern PlometEntryPoints Plomet;

void* LoadPlometDLL();
void* PlometModule();
void ResetPlometBindingForTests();
