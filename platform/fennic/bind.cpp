// bind: see bind.h.
#include "platform/fennic/bind.h"

#include "platform/base/runtime_library.h"

// Defines the single binding record g_fennic, through which loading, module lookup and the test
// reset all go.
DEFINE_RUNTIME_LIBRARY(g_fennic, "Fennic.DLL", FENNIC_ENTRY_POINTS, FennicEntryPoints, Fennic, false)

void* LoadFennicDLL() { return BindRuntimeLibrary(g_fennic); }

void* FennicModule() { return BoundModule(g_fennic); }

void ResetFennicBindingForTests() { ForgetRuntimeLibrary(g_fennic); }
