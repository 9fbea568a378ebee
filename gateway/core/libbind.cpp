// libbind: binding of Sarvek, Tobrin, Gastrov and Plomet (see libbind.h).
#include "gateway/core/libbind.h"

#include <dlfcn.h>

#include <cstdio>
#include <iterator>
#include <mutex>
#include <string>

#include "gateway/core/debug_log.h"
#include "gateway/core/settings.h"
#include "platform/base/paths.h"
#include "platform/quillet/interface_events.h"

namespace gw {

// Fills one record of function pointers per library from a table that pairs each entry point's
// name with the address of its pointer. The Load functions each hand their Library object to Bind,
// which opens the module, resolves the table through dlsym and keeps the outcome in that object
// under its lock. Plomet then gets one more step, SetUpPlomet, which passes the engine callbacks
// that reach Sarvek, Tobrin and the debug log through this file. The message-id functions sit on
// top and test the Tobrin pointers at each call.
SarvekEntryPoints Sarvek;
TobrinEntryPoints Tobrin;
GastrovEntryPoints Gastrov;
PlometEntryPoints Plomet;

namespace {

struct EntryPoint {
  const char* name;
  void** slot;  // the function pointer, written through dlsym's result
  bool required;
};

// Gives the address of a typed function pointer as void**, so that one table can hold entries of
// different signatures. This relies on function and data pointers having the same representation,
// as dlsym itself does.
template <typename F>
void** Slot(F& pointer) {
  return reinterpret_cast<void**>(&pointer);
}

// #n turns the member name into the symbol name, so a member must be spelled exactly like the
// export: REQ(Sarvek, sslSend) becomes {"sslSend", Slot(Sarvek.sslSend), true}. A member without a
// row in its table is never bound.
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

const EntryPoint kPlometTable[] = {
    REQ(Plomet, SMPPSetDebugMode), REQ(Plomet, SMPPBind), REQ(Plomet, SMPPSubmitMessage),
    REQ(Plomet, SMPPUnbind), REQ(Plomet, SMPPConnect), REQ(Plomet, SMPPErrorText),
    REQ(Plomet, SMPPEnquireLink), REQ(Plomet, SMPPSetReceiveMessageCallback), REQ(Plomet, SMPPYield),
    REQ(Plomet, SMPPServerYield), REQ(Plomet, SMPPServerWaitForLogin), REQ(Plomet, SMPPServerAcceptLogin),
    REQ(Plomet, SMPPServerRejectLogin), REQ(Plomet, SMPPServerSetReceiveMessageCallback),
    REQ(Plomet, SMPPServerEnquireLink), REQ(Plomet, SMPPServerSubmitMessage), REQ(Plomet, SMPPCheckLinkStatus),
    REQ(Plomet, SMPPReceiveFromAsyncQ), OPT(Plomet, SMPPSubmitMessageAsync),
    OPT(Plomet, SMPPServerSubmitMessageNew), OPT(Plomet, SMPPServerSetActivityCallback),
    OPT(Plomet, SMPPSetTLSFunctions), OPT(Plomet, SMPPSetInterfaceEventFunction),
    OPT(Plomet, SMPPSetMessageIdStore), OPT(Plomet, SMPPSetMessageIdLookup), OPT(Plomet, SMPPSetLogFunction),
    OPT(Plomet, SMPPSetAsyncReceive), OPT(Plomet, SMPPSetResponseTimeout), OPT(Plomet, SMPPSetLinkTimeout),
    OPT(Plomet, SMPPSetSubmitCompleteFunction),
};

#undef REQ
#undef OPT

// What the engine reaches of the gateway. Each looks its library up at
// the time of the call, so the order of binding does not matter.
int PlometTlsSend(void* session, const void* data, int len) {
  // Without Sarvek the engine gets -1 instead of a jump through a null pointer.
  return Sarvek.sslSend ? Sarvek.sslSend(session, data, len) : -1;
}
int PlometTlsRecv(void* session, void* data, int len) {
  return Sarvek.sslRecv ? Sarvek.sslRecv(session, data, len) : -1;
}
int PlometTlsPending(void* session) { return Sarvek.sslDataPending ? Sarvek.sslDataPending(session) : 0; }
void PlometTrace(const char* text) { WriteDebugLog("Plomet", text ? text : ""); }
void PlometInterfaceEvent(const char* eventName, const char* instance) { SetEventForInterface(eventName, instance); }

// Runs inside Bind with g_plomet.lock held. It must not call LoadPlometDLL or PlometModule,
// because std::mutex is not recursive and the thread would block on itself.
void SetUpPlomet() {
  // Called without a test because kPlometTable marks it required, so Bind has already refused a
  // library without it. The setters below are optional and need their tests. The settings are read
  // here once, at binding.
  Plomet.SMPPSetDebugMode(Settings.Debug && !Settings.NoDebugProtocol ? 1 : 0);
  if (Plomet.SMPPSetTLSFunctions) Plomet.SMPPSetTLSFunctions(PlometTlsSend, PlometTlsRecv, PlometTlsPending);
  if (Plomet.SMPPSetMessageIdStore) Plomet.SMPPSetMessageIdStore(SMSCMessageIdAdd);
  if (Plomet.SMPPSetMessageIdLookup) Plomet.SMPPSetMessageIdLookup(SMSCMessageIdFind);
  if (Plomet.SMPPSetLogFunction) Plomet.SMPPSetLogFunction(PlometTrace);
  if (Plomet.SMPPSetInterfaceEventFunction) Plomet.SMPPSetInterfaceEventFunction(PlometInterfaceEvent);
}

struct Library {
  const char* fileName;
  const EntryPoint* table;
  size_t count;
  bool takeLoaded;  // use the module when it is already in the process
  void (*afterBind)();  // set-up once the library is accepted, or null
  std::mutex lock;
  // Set before the load is attempted, so a failure is remembered just like a success.
  bool tried = false;
  // Non-null only for an accepted library; it owns one dlopen reference, which Reset gives back.
  void* handle = nullptr;
};

// The {} builds the mutex in place, as it cannot be copied; tried and handle keep their defaults.
Library g_sarvek{"Sarvek.DLL", kSarvekTable, std::size(kSarvekTable), false, nullptr, {}};
Library g_tobrin{"Tobrin.DLL", kTobrinTable, std::size(kTobrinTable), true, nullptr, {}};
Library g_gastrov{"Gastrov.DLL", kGastrovTable, std::size(kGastrovTable), false, nullptr, {}};
Library g_plomet{"Plomet.DLL", kPlometTable, std::size(kPlometTable), false, SetUpPlomet, {}};

// The caller holds lib.lock. It has to run before dlclose, or the pointers would lead into
// unmapped code.
void ClearPointers(const Library& lib) {
  for (size_t i = 0; i < lib.count; ++i) *lib.table[i].slot = nullptr;
}

void* Bind(Library& lib) {
  // Held through the whole load, so a second first caller waits here and then returns the finished
  // result from the next line.
  std::lock_guard<std::mutex> hold(lib.lock);
  if (lib.tried) return lib.handle;
  lib.tried = true;
  std::string path = ProgramDir() + lib.fileName;
  void* h = nullptr;
  // RTLD_NOLOAD gives a handle only if the module is already resident, and it adds a reference, so
  // the later dlclose is balanced in either case.
  if (lib.takeLoaded) h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!h) h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return nullptr;
  bool complete = true;
  // The loop goes on after a miss, which may leave some pointers set in a refused library;
  // ClearPointers below takes them back.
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
  // Comes after the loop because the set-up calls through the pointers just filled.
  if (lib.afterBind) lib.afterBind();
  return h;
}

// Clearing tried is what lets the next Load call open the library again.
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
void* LoadPlometDLL() { return Bind(g_plomet); }

void* PlometModule() {
  // Waits for a binding in progress, but unlike LoadPlometDLL never starts one.
  std::lock_guard<std::mutex> hold(g_plomet.lock);
  return g_plomet.handle;
}

int SMSCMessageIdAdd(const char* connection, const char* smscMessageId, const char* localMessageId,
                     const char* account, const char* sender, const char* recipient) {
  if (!Tobrin.sqlSMSCMessageIdAdd) return 0;
  return Tobrin.sqlSMSCMessageIdAdd(connection, smscMessageId, localMessageId, account ? account : "",
                                    sender ? sender : "", recipient ? recipient : "");
}

// Returns 1 only when the store reports a hit and the id is not empty; otherwise localMessageIdOut
// is left untouched.
int SMSCMessageIdFind(const char* connection, const char* smscMessageId, char* localMessageIdOut) {
  char local[kSqlIdSize] = "";
  int found = 0;
  if (Tobrin.sqlSMSCMessageIdGetQuick)
    found = Tobrin.sqlSMSCMessageIdGetQuick(connection, smscMessageId, local);
  else if (Tobrin.sqlSMSCMessageIdGet2)
    found = Tobrin.sqlSMSCMessageIdGet2(connection, smscMessageId, local, nullptr, nullptr, nullptr, nullptr);
  if (!found || !local[0]) return 0;
  // Writes at most PLOMET_MESSAGE_ID_SIZE - 1 characters and the terminator; a longer id would be
  // cut.
  snprintf(localMessageIdOut, PLOMET_MESSAGE_ID_SIZE, "%s", local);
  return 1;
}

void CloseTobrinMessageIdStores() {
  if (Tobrin.sqlSMSCMessageIdCloseAll) Tobrin.sqlSMSCMessageIdCloseAll();
}

void ResetRunTimeBindingsForTests() {
  // Has to come before Reset(g_sarvek), which nulls this pointer and closes the module.
  if (Sarvek.sslTermLib) Sarvek.sslTermLib();  // its contexts would leak with the module
  Reset(g_sarvek);
  Reset(g_tobrin);
  Reset(g_gastrov);
  Reset(g_plomet);
}

}  // namespace gw
