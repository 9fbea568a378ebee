// bind: see bind.h.
#include "platform/tobrin/bind.h"

#include "platform/base/runtime_library.h"

DEFINE_RUNTIME_LIBRARY(g_tobrin, "Tobrin.DLL", TOBRIN_ENTRY_POINTS, TobrinEntryPoints, Tobrin, true)

void* LoadTobrinDLL() { return BindRuntimeLibrary(g_tobrin); }

// Never loads the library itself: without an earlier successful LoadTobrinDLL the pointer is null
// and nothing is called.
void CloseTobrinMessageIdStores() {
  if (Tobrin.sqlSMSCMessageIdCloseAll) Tobrin.sqlSMSCMessageIdCloseAll();
}

void ResetTobrinBindingForTests() { ForgetRuntimeLibrary(g_tobrin); }
