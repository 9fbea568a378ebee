// libbind: the run-time bound libraries Sarvek (TLS), Tobrin (SQL stores),
// Gastrov (WSP and modem sharing) and Plomet (SMPP), loaded with dlopen
// from the program folder by absolute path, and their process-wide
// function pointers.
//
// Contract:
//  - LoadSarvekDLL / LoadTobrinDLL / LoadGastrovDLL bind their library on
//    the first call only, whatever the outcome, and return the module
//    handle or null; later calls return the first result at once. A call
//    made by several threads at once binds once, and every caller sees the
//    one result.
//  - A library is accepted when every required entry point of its table
//    resolves; then the optional ones that resolve are set too. A library
//    that lacks a required one is unloaded and every pointer of its table,
//    optional ones included, stays null. Nothing is logged.
//  - Tobrin is taken as already loaded when it is (RTLD_NOLOAD), else
//    loaded.
//  - The pointers are members named as the entry points of one record per
//    library (gw::Sarvek.sslSend, gw::Tobrin.sqlTestDatabaseOK, ...);
//    callers test the handle (or an optional pointer) before a call.
//    Besides the designed tables, Sarvek's sslSetClientOptions and
//    sslSetHandshakeTimeout are optional entry points.
//  - CloseTobrinMessageIdStores calls sqlSMSCMessageIdCloseAll when bound.
//  - LoadPlometDLL binds "Plomet.DLL" the same way and, once bound, hands
//    the engine the gateway's services through its set-up entry points:
//    the debug switch (Debug and not NoDebugProtocol), Sarvek's byte
//    movers, the message-id store and lookup (SMSCMessageIdAdd /
//    SMSCMessageIdFind, through Tobrin at the time of each call), the
//    protocol trace into the debug log (tag "Plomet") and the interface
//    events (SetEventForInterface). The SMPP server's callbacks are
//    registered by the server's own start-up, not here.
//  - SMSCMessageIdAdd / SMSCMessageIdFind: the SMSC message-id store of a
//    connection (Tobrin's sqlSMSCMessageIdAdd and sqlSMSCMessageIdGetQuick,
//    else sqlSMSCMessageIdGet2); 0 while Tobrin is not bound.
#pragma once
#include <cstddef>

#include "platform/gastrov/gastrov.h"
#include "platform/plomet/plomet.h"
#include "platform/sarvek/sarvek.h"
#include "platform/tobrin/tobrin.h"

namespace gw {

void* LoadSarvekDLL();
void* LoadTobrinDLL();
void* LoadGastrovDLL();
void* LoadPlometDLL();
void CloseTobrinMessageIdStores();

int SMSCMessageIdAdd(const char* connection, const char* smscMessageId, const char* localMessageId,
                     const char* account, const char* sender, const char* recipient);
// localMessageIdOut: at least PLOMET_MESSAGE_ID_SIZE bytes.
int SMSCMessageIdFind(const char* connection, const char* smscMessageId, char* localMessageIdOut);

struct SarvekEntryPoints {
  sslInitSession_t sslInitSession = nullptr;
  sslAcceptSession_t sslAcceptSession = nullptr;
  sslFreeSession_t sslFreeSession = nullptr;
  sslSend_t sslSend = nullptr;
  sslRecv_t sslRecv = nullptr;
  sslDataPending_t sslDataPending = nullptr;
  sslInitLib_t sslInitLib = nullptr;
  sslTermLib_t sslTermLib = nullptr;
  sslServerCertExists_t sslServerCertExists = nullptr;
  sslSignedCertExists_t sslSignedCertExists = nullptr;
  sslGenerateCertificate_t sslGenerateCertificate = nullptr;
  sslSetClientOptions_t sslSetClientOptions = nullptr;        // optional
  sslSetHandshakeTimeout_t sslSetHandshakeTimeout = nullptr;  // optional
};
extern SarvekEntryPoints Sarvek;

struct TobrinEntryPoints {
  // ---- Tobrin (required)
  sqlSMSCMessageIdGet2_t sqlSMSCMessageIdGet2 = nullptr;
  sqlSMSCMessageIdAdd_t sqlSMSCMessageIdAdd = nullptr;
  sqlMMSCMigrateUserDB_t sqlMMSCMigrateUserDB = nullptr;
  sqlMMSCFindUserRecord_t sqlMMSCFindUserRecord = nullptr;
  sqlMMSCFindAlias_t sqlMMSCFindAlias = nullptr;
  sqlMMSCGetUserCount_t sqlMMSCGetUserCount = nullptr;
  sqlMMSCGetUserRecord_t sqlMMSCGetUserRecord = nullptr;
  sqlMMSCDeleteUser_t sqlMMSCDeleteUser = nullptr;
  sqlMMSCAddUser_t sqlMMSCAddUser = nullptr;
  sqlMMSCAddOrModifyUser_t sqlMMSCAddOrModifyUser = nullptr;
  sqlMMSCFindUserRecordNumber_t sqlMMSCFindUserRecordNumber = nullptr;
  sqlMMSCOpenUserDB_t sqlMMSCOpenUserDB = nullptr;
  sqlMMSCCloseUserDB_t sqlMMSCCloseUserDB = nullptr;
  sqlMMSLocalIDGet_t sqlMMSLocalIDGet = nullptr;
  sqlMMSLocalIDAdd_t sqlMMSLocalIDAdd = nullptr;
  sqlMMSRemoteIDGet_t sqlMMSRemoteIDGet = nullptr;
  sqlMMSRemoteIDAdd_t sqlMMSRemoteIDAdd = nullptr;
  // ---- Tobrin (optional)
  sqlSMSCMessageIdGetQuick_t sqlSMSCMessageIdGetQuick = nullptr;
  sqlSMSCMessageIdCloseAll_t sqlSMSCMessageIdCloseAll = nullptr;
  sqlSMSCMessageIdAddBegin_t sqlSMSCMessageIdAddBegin = nullptr;
  sqlSMSCMessageIdAddEnd_t sqlSMSCMessageIdAddEnd = nullptr;
  sqlSMSCMessageIdYield_t sqlSMSCMessageIdYield = nullptr;
  sqlShortURLAdd_t sqlShortURLAdd = nullptr;
  sqlShortURLGet_t sqlShortURLGet = nullptr;
  sqlShortURLCleanUp_t sqlShortURLCleanUp = nullptr;
  sqlTestDatabaseOK_t sqlTestDatabaseOK = nullptr;
  sqlSARIDGet_t sqlSARIDGet = nullptr;
  sqlSARIDAdd_t sqlSARIDAdd = nullptr;
  sqlSMSEMailTrackGet_t sqlSMSEMailTrackGet = nullptr;
  sqlSMSEMailTrackAdd_t sqlSMSEMailTrackAdd = nullptr;
};
extern TobrinEntryPoints Tobrin;

struct GastrovEntryPoints {
  // ---- Gastrov (required)
  WSPRasDial_t WSPRasDial = nullptr;
  WSPRasHangUp_t WSPRasHangUp = nullptr;
  WSPConnect_t WSPConnect = nullptr;
  WSPDisconnect_t WSPDisconnect = nullptr;
  WSPRequest_t WSPRequest = nullptr;
  ModemAllocate_t ModemAllocate = nullptr;
  ModemRequested_t ModemRequested = nullptr;
  ModemRelease_t ModemRelease = nullptr;
  RasLoadListOrComboBox_t RasLoadListOrComboBox = nullptr;
  RasGetUserAndPassword_t RasGetUserAndPassword = nullptr;
  RasGetModemName_t RasGetModemName = nullptr;
  // ---- Gastrov (optional)
  ModemGetCIDForAPN_t ModemGetCIDForAPN = nullptr;
  ModemDriverUpdateInitStrings_t ModemDriverUpdateInitStrings = nullptr;
  WSPRasGetErrorString_t WSPRasGetErrorString = nullptr;
  ModemReset_t ModemReset = nullptr;
};
extern GastrovEntryPoints Gastrov;

struct PlometEntryPoints {
  // ---- Plomet (required)
  SMPPSetDebugMode_t SMPPSetDebugMode = nullptr;
  SMPPBind_t SMPPBind = nullptr;
  SMPPSubmitMessage_t SMPPSubmitMessage = nullptr;
  SMPPUnbind_t SMPPUnbind = nullptr;
  SMPPConnect_t SMPPConnect = nullptr;
  SMPPErrorText_t SMPPErrorText = nullptr;
  SMPPEnquireLink_t SMPPEnquireLink = nullptr;
  SMPPSetReceiveMessageCallback_t SMPPSetReceiveMessageCallback = nullptr;
  SMPPYield_t SMPPYield = nullptr;
  SMPPServerYield_t SMPPServerYield = nullptr;
  SMPPServerWaitForLogin_t SMPPServerWaitForLogin = nullptr;
  SMPPServerAcceptLogin_t SMPPServerAcceptLogin = nullptr;
  SMPPServerRejectLogin_t SMPPServerRejectLogin = nullptr;
  SMPPServerSetReceiveMessageCallback_t SMPPServerSetReceiveMessageCallback = nullptr;
  SMPPServerEnquireLink_t SMPPServerEnquireLink = nullptr;
  SMPPServerSubmitMessage_t SMPPServerSubmitMessage = nullptr;
  SMPPCheckLinkStatus_t SMPPCheckLinkStatus = nullptr;
  SMPPReceiveFromAsyncQ_t SMPPReceiveFromAsyncQ = nullptr;
  // ---- Plomet (optional)
  SMPPSubmitMessageAsync_t SMPPSubmitMessageAsync = nullptr;
  SMPPServerSubmitMessageNew_t SMPPServerSubmitMessageNew = nullptr;
  SMPPServerSetActivityCallback_t SMPPServerSetActivityCallback = nullptr;
  // Set-up entry points of our own engine (optional).
  SMPPSetTLSFunctions_t SMPPSetTLSFunctions = nullptr;
  SMPPSetInterfaceEventFunction_t SMPPSetInterfaceEventFunction = nullptr;
  SMPPSetMessageIdStore_t SMPPSetMessageIdStore = nullptr;
  SMPPSetMessageIdLookup_t SMPPSetMessageIdLookup = nullptr;
  SMPPSetLogFunction_t SMPPSetLogFunction = nullptr;
  SMPPSetAsyncReceive_t SMPPSetAsyncReceive = nullptr;
  SMPPSetResponseTimeout_t SMPPSetResponseTimeout = nullptr;
  SMPPSetLinkTimeout_t SMPPSetLinkTimeout = nullptr;
  SMPPSetSubmitCompleteFunction_t SMPPSetSubmitCompleteFunction = nullptr;
};
extern PlometEntryPoints Plomet;
// Non-null once Plomet is bound (LoadPlometDLL's result).
void* PlometModule();

// Unloads every bound library and forgets every first-call result, so a
// test can bind again from another program folder. Never used by the
// programs.
void ResetRunTimeBindingsForTests();

}  // namespace gw
