// bind: the binder of Sarvek ("Sarvek.DLL", TLS) for the programs that use
// it: loaded from the program folder by absolute path, all or nothing and
// once (platform/base/runtime_library.h).
//
// Contract:
//  - LoadSarvekDLL binds on the first call only and returns the module
//    handle or null; later calls return the first result at once, from any
//    thread.
//  - Sarvek holds one function pointer per entry point of
//    sarvek_entries.h, named as the entry point (Sarvek.sslSend, ...); all
//    null until the library is accepted, and all null again when it is
//    rejected. Callers test the handle (or an optional pointer) first.
//  - InitSarvekTLS binds the library and initialises it (sslInitLib) on the
//    first call; true when both succeeded. From then SarvekTLSReady() is
//    true: the one fact every program and module asks for "TLS can be
//    used". Later calls return the first result. Any thread may ask.
//  - ResetSarvekBindingForTests ends the library (sslTermLib, when bound),
//    unloads it and forgets the first result. Never used by the programs.
#pragma once
#include "platform/sarvek/sarvek.h"

struct SarvekEntryPoints {
  SARVEK_ENTRY_POINTS(ENTRY_POINT_MEMBER)
};
extern SarvekEntryPoints Sarvek;

void* LoadSarvekDLL();
bool InitSarvekTLS();
bool SarvekTLSReady();
void ResetSarvekBindingForTests();
// Sets the fact as a test needs it (TLS ready or not, whatever is bound).
void SetSarvekTLSReadyForTests(bool ready);
