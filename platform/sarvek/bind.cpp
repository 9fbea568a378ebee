// bind: see bind.h.
#include "platform/sarvek/bind.h"

#include <atomic>
#include <mutex>

#include "platform/base/runtime_library.h"

// Binds the TLS library and initialises it once: the first caller does the work under the lock,
// and an atomic flag then answers readiness checks without it.
DEFINE_RUNTIME_LIBRARY(g_sarvek, "Sarvek.DLL", SARVEK_ENTRY_POINTS, SarvekEntryPoints, Sarvek, false)

namespace {
std::atomic<bool> g_tlsReady{false};
std::mutex g_initLock;
bool g_initTried = false;
}  // namespace

void* LoadSarvekDLL() { return BindRuntimeLibrary(g_sarvek); }

bool InitSarvekTLS() {
  std::lock_guard<std::mutex> lock(g_initLock);
  if (!g_initTried) {
    g_initTried = true;
    // The handle is tested first, since the pointers stay null when the library is rejected; a
    // failure is kept like a success.
    g_tlsReady = LoadSarvekDLL() && Sarvek.sslInitLib && Sarvek.sslInitLib();
  }
  return g_tlsReady;
}

bool SarvekTLSReady() { return g_tlsReady.load(std::memory_order_acquire); }

void SetSarvekTLSReadyForTests(bool ready) { g_tlsReady = ready; }

void ResetSarvekBindingForTests() {
  if (Sarvek.sslTermLib) Sarvek.sslTermLib();  // its contexts would leak with the module
  ForgetRuntimeLibrary(g_sarvek);
  std::lock_guard<std::mutex> lock(g_initLock);
  g_initTried = false;
  g_tlsReady = false;
}
