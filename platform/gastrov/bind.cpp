// bind: see bind.h.
#include "platform/gastrov/bind.h"

#include "platform/base/runtime_library.h"

// Binds the DLL's entry points into the Gastrov pointer table once, and lets tests undo the
// binding.
DEFINE_RUNTIME_LIBRARY(g_gastrov, "Gastrov.DLL", GASTROV_ENTRY_POINTS, GastrovEntryPoints, Gastrov, false)

void* LoadGastrovDLL() { return BindRuntimeLibrary(g_gastrov); }

void ResetGastrovBindingForTests() { ForgetRuntimeLibrary(g_gastrov); }
