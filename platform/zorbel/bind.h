// bind: the binder of Zorbel ("Zorbel.DLL", the CIMD2 engine): loaded
// from the program folder by absolute path, all or nothing and once
// (platform/base/runtime_library.h). Binding only: the program hands the
// engine its services itself once LoadZorbelDLL has returned the module.
//
// Contract: as Plomet's binder (platform/plomet/bind.h): LoadZorbelDLL
// binds on the first call and returns the module or null, later calls the
// first result; Zorbel holds one pointer per entry point, all null unless
// the library was accepted.
#pragma once
#include "platform/zorbel/zorbel.h"

struct ZorbelEntryPoints {
  ZORBEL_ENTRY_POINTS(ENTRY_POINT_MEMBER)
};
extern ZorbelEntryPoints Zorbel;

void* LoadZorbelDLL();
void* ZorbelModule();
void ResetZorbelBindingForTests();
