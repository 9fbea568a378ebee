// bind: see bind.h.
#include "platform/plomet/bind.h"

#include "platform/base/runtime_library.h"

// g_plomet is the state the three functions below share: one binds it, one reads it, one forgets
// it.
DEFINE_RUNTIME_LIBRARY(g_plomet, "Plomet.DLL", PLOMET_ENTRY_POINTS, PlometEntryPoints, Plomet, false)

void* LoadPlometDLL() { return BindRuntimeLibrary(g_plomet); }

void* PlometModule() { return BoundModule(g_plomet); }

void ResetPlometBindingForTests() { ForgetRuntimeLibrary(g_plomet); }
