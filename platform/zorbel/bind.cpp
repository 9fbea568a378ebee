// bind: see bind.h.
#include "platform/zorbel/bind.h"

#include "platform/base/runtime_library.h"

// Ties the binding record g_zorbel to the pointer table Zorbel; loading, querying and resetting go
// through that one record.
DEFINE_RUNTIME_LIBRARY(g_zorbel, "Zorbel.DLL", ZORBEL_ENTRY_POINTS, ZorbelEntryPoints, Zorbel, false)

void* LoadZorbelDLL() { return BindRuntimeLibrary(g_zorbel); }

void* ZorbelModule() { return BoundModule(g_zorbel); }

void ResetZorbelBindingForTests() { ForgetRuntimeLibrary(g_zorbel); }
