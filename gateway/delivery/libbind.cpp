// libbind: the gateway's side of the run-time bound libraries (see
// libbind.h).
#include "gateway/delivery/libbind.h"

#include <cstdio>

#include "core/debug_log.h"
#include "gateway/settings/settings.h"
#include "platform/fennic/bind.h"
#include "platform/plomet/bind.h"
#include "platform/quillet/interface_events.h"
#include "platform/sarvek/bind.h"
#include "platform/tobrin/bind.h"
#include "platform/zorbel/bind.h"

namespace gw {

using namespace core;

namespace {

// What the engine reaches of the gateway. Each looks its library up at
// the time of the call, so the order of binding does not matter.
int PlometTlsSend(void* session, const void* data, int len) {
  // An unbound Sarvek gives -1 here and in PlometTlsRecv, so a missing TLS library shows up as a
  // failed call and not as a jump through a null pointer.
  return Sarvek.sslSend ? Sarvek.sslSend(session, data, len) : -1;
}
int PlometTlsRecv(void* session, void* data, int len) {
  return Sarvek.sslRecv ? Sarvek.sslRecv(session, data, len) : -1;
}
int PlometTlsPending(void* session) { return Sarvek.sslDataPending ? Sarvek.sslDataPending(session) : 0; }
void PlometTrace(const char* text) { WriteDebugLog("Plomet", text ? text : ""); }
void FennicTrace(const char* text) { WriteDebugLog("Fennic", text ? text : ""); }
void ZorbelTrace(const char* text) { WriteDebugLog("Zorbel", text ? text : ""); }
// NoDebugProtocol silences the protocol libraries even while Debug is on. The SetUp functions hand
// over the value as it stands when they run.
bool ProtocolDebug() {
  const auto settings = CurrentSettings();
  return settings->Debug && !settings->NoDebugProtocol;
}
void PlometInterfaceEvent(const char* eventName, const char* instance) { SetEventForInterface(eventName, instance); }

}  // namespace

// The module check must come first, because SMPPSetDebugMode is called without a test of its own.
// The other entry points are tested one by one, so a library that lacks some of them is still set
// up with the rest.
void SetUpPlomet() {
  if (!PlometModule()) return;
  Plomet.SMPPSetDebugMode(ProtocolDebug() ? 1 : 0);
  if (Plomet.SMPPSetTLSFunctions) Plomet.SMPPSetTLSFunctions(PlometTlsSend, PlometTlsRecv, PlometTlsPending);
  if (Plomet.SMPPSetMessageIdStore) Plomet.SMPPSetMessageIdStore(SMSCMessageIdAdd);
  if (Plomet.SMPPSetMessageIdLookup) Plomet.SMPPSetMessageIdLookup(SMSCMessageIdFind);
  if (Plomet.SMPPSetLogFunction) Plomet.SMPPSetLogFunction(PlometTrace);
  if (Plomet.SMPPSetInterfaceEventFunction) Plomet.SMPPSetInterfaceEventFunction(PlometInterfaceEvent);
}

void SetUpFennic() {
  if (!FennicModule()) return;
  Fennic.UCPSetDebugMode(ProtocolDebug() ? 1 : 0);
  if (Fennic.UCPSetMessageIdStore) Fennic.UCPSetMessageIdStore(SMSCMessageIdAdd);
  // Fennic and Zorbel get the lookup that also returns the account, whereas Plomet's callback has
  // room for the local id only.
  if (Fennic.UCPSetMessageIdLookup) Fennic.UCPSetMessageIdLookup(SMSCMessageIdFindAccount);
  if (Fennic.UCPSetLogFunction) Fennic.UCPSetLogFunction(FennicTrace);
}

void SetUpZorbel() {
  if (!ZorbelModule()) return;
  Zorbel.CIMDSetDebugMode(ProtocolDebug() ? 1 : 0);
  if (Zorbel.CIMDSetMessageIdStore) Zorbel.CIMDSetMessageIdStore(SMSCMessageIdAdd);
  if (Zorbel.CIMDSetMessageIdLookup) Zorbel.CIMDSetMessageIdLookup(SMSCMessageIdFindAccount);
  if (Zorbel.CIMDSetLogFunction) Zorbel.CIMDSetLogFunction(ZorbelTrace);
}

// Returns 0 when Tobrin is not bound. A null account, sender or recipient is stored as an empty
// text; the connection and both ids are passed on as they come.
int SMSCMessageIdAdd(const char* connection, const char* smscMessageId, const char* localMessageId,
                     const char* account, const char* sender, const char* recipient) {
  if (!Tobrin.sqlSMSCMessageIdAdd) return 0;
  return Tobrin.sqlSMSCMessageIdAdd(connection, smscMessageId, localMessageId, account ? account : "",
                                    sender ? sender : "", recipient ? recipient : "");
}

// A batch is begun only if the call that ends it is bound too, so none is left open for want of
// it.
SMSCMessageIdBatch::SMSCMessageIdBatch(const char* connection) : connection_(connection) {
  open_ = Tobrin.sqlSMSCMessageIdAddBegin && Tobrin.sqlSMSCMessageIdAddEnd &&
          Tobrin.sqlSMSCMessageIdAddBegin(connection) != 0;
}

// Leaving the scope ends the batch, but only one whose begin succeeded.
SMSCMessageIdBatch::~SMSCMessageIdBatch() {
  if (open_) Tobrin.sqlSMSCMessageIdAddEnd(connection_);
}

// sqlSMSCMessageIdGet2 stands in only when the quick lookup is not bound, not when that finds
// nothing. On a 0 return localMessageIdOut is left untouched.
int SMSCMessageIdFind(const char* connection, const char* smscMessageId, char* localMessageIdOut) {
  char local[kSqlIdSize] = "";
  int found = 0;
  if (Tobrin.sqlSMSCMessageIdGetQuick)
    found = Tobrin.sqlSMSCMessageIdGetQuick(connection, smscMessageId, local);
  else if (Tobrin.sqlSMSCMessageIdGet2)
    found = Tobrin.sqlSMSCMessageIdGet2(connection, smscMessageId, local, nullptr, nullptr, nullptr, nullptr);
  // A row with an empty local id counts as not found, so a return of 1 comes with a usable id.
  if (!found || !local[0]) return 0;
  // The caller's buffer must hold PLOMET_MESSAGE_ID_SIZE bytes; a longer id is cut to fit.
  snprintf(localMessageIdOut, PLOMET_MESSAGE_ID_SIZE, "%s", local);
  return 1;
}

int SMSCMessageIdFindAccount(const char* connection, const char* smscMessageId, char* localMessageIdOut,
                             char* accountOut) {
  if (!Tobrin.sqlSMSCMessageIdGet2) return 0;
  char local[kSqlIdSize] = "";
  char account[kSqlTextSize] = "";
  char recipient[kSqlTextSize] = "";
  char sender[kSqlTextSize] = "";
  // The recipient comes before the sender here, the reverse of sqlSMSCMessageIdAdd. Both are read
  // and then dropped.
  if (!Tobrin.sqlSMSCMessageIdGet2(connection, smscMessageId, local, account, recipient, sender, nullptr) ||
      !local[0])
    return 0;
  // The caller must provide 150 bytes for the id and 256 for the account, terminator included. An
  // empty account still returns 1.
  snprintf(localMessageIdOut, 150, "%s", local);
  snprintf(accountOut, 256, "%s", account);
  return 1;
}

}  // namespace gw
