// bind: the binder of Tobrin ("Tobrin.DLL", the SQL stores) for the
// programs that use it: taken when already in the process, else loaded
// from the program folder by absolute path; all or nothing and once
// (platform/base/runtime_library.h).
//
// Contract:
//  - LoadTobrinDLL binds on the first call only and returns the module
//    handle or null; later calls return the first result at once, from any
//    thread.
//  - Tobrin holds one function pointer per entry point of
//    tobrin_entries.h, named as the entry point (Tobrin.sqlTestDatabaseOK,
//    ...); all null until the library is accepted, and all null again when
//    it is rejected. Callers test the handle (or an optional pointer) first.
//  - CloseTobrinMessageIdStores calls sqlSMSCMessageIdCloseAll when bound,
//    else does nothing.
//  - ResetTobrinBindingForTests unloads the library and forgets the first
//    result. Never used by the programs.
#pragma once
#include "platform/tobrin/tobrin.h"

struct TobrinEntryPoints {
  TOBRIN_ENTRY_POINTS(ENTRY_POINT_MEMBER)
};
extern TobrinEntryPoints Tobrin;

void* LoadTobrinDLL();
void CloseTobrinMessageIdStores();
void ResetTobrinBindingForTests();
