// libbind: binding of Sarvek, Tobrin and Gastrov (see libbind.h).
#include "gateway/core/libbind.h"

#include <dlfcn.h>

#include <iterator>
#include <mutex>
#include <string>

#include "platform/base/paths.h"

namespace gw {

SarvekEntryPoints Sarvek;
TobrinEntryPoints Tobrin;
GastrovEntryPoints Gastrov;

namespace {

struct EntryPoint {
  const char* name;
  void** slot;  // the function pointer, written through dlsym's result
  bool required;
};

template <typename F>
void** Slot(F& pointer) {
  return reinterpret_cast<void**>(&pointer);
}

#define REQ(lib, n) {#n, Slot(lib.n), true}
#define OPT(lib, n) {#n, Slot(lib.n), false}

const EntryPoint kSarvekTable[] = {
    REQ(Sarvek, sslInitSession), REQ(Sarvek, sslAcceptSession), REQ(Sarvek, sslFreeSession),
    REQ(Sarvek, sslSend), REQ(Sarvek, sslRecv), REQ(Sarvek, sslDataPending), REQ(Sarvek, sslInitLib),
    REQ(Sarvek, sslTermLib), REQ(Sarvek, sslServerCertExists), REQ(Sarvek, sslSignedCertExists),
    REQ(Sarvek, sslGenerateCertificate), OPT(Sarvek, sslSetClientOptions),
    OPT(Sarvek, sslSetHandshakeTimeout),
};

const EntryPoint kTobrinTable[] = {
    REQ(Tobrin, sqlSMSCMessageIdGet2), REQ(Tobrin, sqlSMSCMessageIdAdd), REQ(Tobrin, sqlMMSCMigrateUserDB),
    REQ(Tobrin, sqlMMSCFindUserRecord), REQ(Tobrin, sqlMMSCFindAlias), REQ(Tobrin, sqlMMSCGetUserCount),
    REQ(Tobrin, sqlMMSCGetUserRecord), REQ(Tobrin, sqlMMSCDeleteUser), REQ(Tobrin, sqlMMSCAddUser),
    REQ(Tobrin, sqlMMSCAddOrModifyUser), REQ(Tobrin, sqlMMSCFindUserRecordNumber),
    REQ(Tobrin, sqlMMSCOpenUserDB), REQ(Tobrin, sqlMMSCCloseUserDB), REQ(Tobrin, sqlMMSLocalIDGet),
    REQ(Tobrin, sqlMMSLocalIDAdd), REQ(Tobrin, sqlMMSRemoteIDGet), REQ(Tobrin, sqlMMSRemoteIDAdd),
    OPT(Tobrin, sqlSMSCMessageIdGetQuick), OPT(Tobrin, sqlSMSCMessageIdCloseAll),
    OPT(Tobrin, sqlSMSCMessageIdAddBegin), OPT(Tobrin, sqlSMSCMessageIdAddEnd),
    OPT(Tobrin, sqlSMSCMessageIdYield), OPT(Tobrin, sqlShortURLAdd), OPT(Tobrin, sqlShortURLGet),
    OPT(Tobrin, sqlShortURLCleanUp), OPT(Tobrin, sqlTestDatabaseOK), OPT(Tobrin, sqlSARIDGet),
    OPT(Tobrin, sqlSARIDAdd), OPT(Tobrin, sqlSMSEMailTrackGet), OPT(Tobrin, sqlSMSEMailTrackAdd),
};

const EntryPoint kGastrovTable[] = {
    REQ(Gastrov, WSPRasDial), REQ(Gastrov, WSPRasHangUp), REQ(Gastrov, WSPConnect),
    REQ(Gastrov, WSPDisconnect), REQ(Gastrov, WSPRequest), REQ(Gastrov, ModemAllocate),
    REQ(Gastrov, ModemRequested), REQ(Gastrov, ModemRelease), REQ(Gastrov, RasLoadListOrComboBox),
    REQ(Gastrov, RasGetUserAndPassword), REQ(Gastrov, RasGetModemName), OPT(Gastrov, ModemGetCIDForAPN),
    OPT(Gastrov, ModemDriverUpdateInitStrings), OPT(Gastrov, WSPRasGetErrorString), OPT(Gastrov, ModemReset),
};

#undef REQ
#undef OPT

struct Library {
  const char* fileName;
  const EntryPoint* table;
  size_t count;
  bool takeLoaded;  // use the module when it is already in the process
  std::mutex lock;
  bool tried = false;
  void* handle = nullptr;
};

Library g_sarvek{"Sarvek.DLL", kSarvekTable, std::size(kSarvekTable), false, {}};
Library g_tobrin{"Tobrin.DLL", kTobrinTable, std::size(kTobrinTable), true, {}};
Library g_gastrov{"Gastrov.DLL", kGastrovTable, std::size(kGastrovTable), false, {}};

void ClearPointers(const Library& lib) {
  for (size_t i = 0; i < lib.count; ++i) *lib.table[i].slot = nullptr;
}

void* Bind(Library& lib) {
  std::lock_guard<std::mutex> hold(lib.lock);
  if (lib.tried) return lib.handle;
  lib.tried = true;
  std::string path = ProgramDir() + lib.fileName;
  void* h = nullptr;
  if (lib.takeLoaded) h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!h) h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return nullptr;
  bool complete = true;
  for (size_t i = 0; i < lib.count; ++i) {
    *lib.table[i].slot = ::dlsym(h, lib.table[i].name);
    if (!*lib.table[i].slot && lib.table[i].required) complete = false;
  }
  if (!complete) {
    ClearPointers(lib);
    ::dlclose(h);
    return nullptr;
  }
  lib.handle = h;
  return h;
}

void Reset(Library& lib) {
  std::lock_guard<std::mutex> hold(lib.lock);
  ClearPointers(lib);
  if (lib.handle) ::dlclose(lib.handle);
  lib.handle = nullptr;
  lib.tried = false;
}

}  // namespace

void* LoadSarvekDLL() { return Bind(g_sarvek); }
void* LoadTobrinDLL() { return Bind(g_tobrin); }
void* LoadGastrovDLL() { return Bind(g_gastrov); }

void CloseTobrinMessageIdStores() {
  if (Tobrin.sqlSMSCMessageIdCloseAll) Tobrin.sqlSMSCMessageIdCloseAll();
}

void ResetRunTimeBindingsForTests() {
  if (Sarvek.sslTermLib) Sarvek.sslTermLib();  // its contexts would leak with the module
  Reset(g_sarvek);
  Reset(g_tobrin);
  Reset(g_gastrov);
}

}  // namespace gw
