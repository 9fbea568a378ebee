// libbind: the run-time bound libraries Sarvek (TLS), Tobrin (SQL stores) and
// Gastrov (WSP and modem sharing), loaded with dlopen from the program
// folder by absolute path, and their process-wide function pointers.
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
#pragma once
#include <cstddef>

#include "platform/gastrov/gastrov.h"
#include "platform/sarvek/sarvek.h"
#include "platform/tobrin/tobrin.h"

namespace gw {

void* LoadSarvekDLL();
void* LoadTobrinDLL();
void* LoadGastrovDLL();
void CloseTobrinMessageIdStores();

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

// Unloads every bound library and forgets every first-call result, so a
// test can bind again from another program folder. Never used by the
// programs.
void ResetRunTimeBindingsForTests();

}  // namespace gw
