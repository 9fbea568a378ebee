// bind: see bind.h.
#include "platform/sarvek/bind.h"

#include "platform/base/runtime_library.h"

DEFINE_RUNTIME_LIBRARY(g_sarvek, "Sarvek.DLL", SARVEK_ENTRY_POINTS, SarvekEntryPoints, Sarvek, false)

void* LoadSarvekDLL() { return BindRuntimeLibrary(g_sarvek); }

void ResetSarvekBindingForTests() {
  if (Sarvek.sslTermLib) Sarvek.sslTermLib();  // its contexts would leak with the module
  ForgetRuntimeLibrary(g_sarvek);
}
