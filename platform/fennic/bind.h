// bind: the binder of Fennic ("Fennic.DLL", the UCP/EMI engine): loaded
// from the program folder by absolute path, all or nothing and once
// (platform/base/runtime_library.h). Binding only: the program hands the
// engine its services itself once LoadFennicDLL has returned the module.
//
// Contract: as Plomet's binder (platform/plomet/bind.h): LoadFennicDLL
// binds on the first call and returns the module or null, later calls the
// first result; Fennic holds one pointer per entry point, all null unless
// the library was accepted.
#pragma once
#include "platform/fennic/fennic.h"

struct FennicEntryPoints {
  FENNIC_ENTRY_POINTS(ENTRY_POINT_MEMBER)
};
extern FennicEntryPoints Fennic;

void* LoadFennicDLL();
void* FennicModule();
void ResetFennicBindingForTests();
