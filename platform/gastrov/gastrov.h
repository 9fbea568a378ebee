// Gastrov: WSP over a dial-up data connection and the sharing of a GSM modem
// between SMS and data use, built as the shared object "Gastrov.DLL" in the
// program folder and bound at run time (see gateway/core/libbind.h).
//
// Contract:
//  - Dial-up data connections do not exist on this platform: WSPRasDial
//    returns kGastrovNotAvailable (a RAS-style code whose text
//    WSPRasGetErrorString gives: "WSP over a dial-up data connection is not
//    available on this system"), WSPConnect returns 0, WSPRequest gives no
//    reply, and the hang-up and disconnect calls do nothing. The RAS
//    helpers find no profiles, users or modems.
//  - ModemAllocate(name, waitSeconds, shutdownFlag) hands the named modem
//    (names compare without regard to case) to one holder at a time, across
//    the threads of a process and across processes: the holder keeps an
//    exclusive lock on <PrivateData>/MODEMLCK/<name>.LCK. It waits up to
//    waitSeconds (in 100 ms steps, ending early when *shutdownFlag becomes
//    non-zero) and returns a handle, or null when the modem stayed busy.
//    A waiter holds a shared lock on <name>.REQ meanwhile, which is how
//    ModemRequested(handle) tells the holder that someone waits.
//    ModemRelease(handle) gives the modem back and frees the handle. A
//    holder that dies releases the modem with its locks.
//  - ModemReset(name) cannot reach a device owned by the sender thread and
//    returns 0; ModemGetCIDForAPN and ModemDriverUpdateInitStrings find
//    nothing.
#pragma once
#include <atomic>
#include <cstddef>

inline constexpr int kGastrovNotAvailable = 797;

extern "C" {
typedef void* ModemHandle;

// ---- WSP over dial-up (required)
int WSPRasDial(const char* profile, const char* apn, const char* apnLogin, const char* apnPassword,
               const char* wapGateway);
int WSPRasHangUp(const char* profile);
int WSPConnect(int sock, const char* wapGateway, const char* headers, void* session100, const char* profile);
int WSPDisconnect(int sock, const char* wapGateway, void* session100, const char* profile);
// reply: a block the caller frees with GWfree; never given here.
int WSPRequest(int sock, const char* wapGateway, void* session100, const void* request, unsigned length,
               char** reply, unsigned* replyLength, const char* profile);
// ---- modem sharing (required)
ModemHandle ModemAllocate(const char* modemName, int waitSeconds, const std::atomic<int>* shutdownFlag);
int ModemRequested(ModemHandle handle);
void ModemRelease(ModemHandle handle);
// ---- RAS helpers (required)
int RasLoadListOrComboBox(void* control, int comboBox);
int RasGetUserAndPassword(const char* profile, char* user, int userSize, char* password, int passwordSize);
int RasGetModemName(const char* profile, char* modemName, int size);
// ---- optional
int ModemGetCIDForAPN(const char* modemName, const char* apn);
int ModemDriverUpdateInitStrings(const char* modemName, const char* initString);
int WSPRasGetErrorString(int code, char* text, int size);
int ModemReset(const char* modemName);
}

// Function pointer types, for the binder.
using WSPRasDial_t = int (*)(const char*, const char*, const char*, const char*, const char*);
using WSPRasHangUp_t = int (*)(const char*);
using WSPConnect_t = int (*)(int, const char*, const char*, void*, const char*);
using WSPDisconnect_t = int (*)(int, const char*, void*, const char*);
using WSPRequest_t = int (*)(int, const char*, void*, const void*, unsigned, char**, unsigned*, const char*);
using ModemAllocate_t = ModemHandle (*)(const char*, int, const std::atomic<int>*);
using ModemRequested_t = int (*)(ModemHandle);
using ModemRelease_t = void (*)(ModemHandle);
using RasLoadListOrComboBox_t = int (*)(void*, int);
using RasGetUserAndPassword_t = int (*)(const char*, char*, int, char*, int);
using RasGetModemName_t = int (*)(const char*, char*, int);
using ModemGetCIDForAPN_t = int (*)(const char*, const char*);
using ModemDriverUpdateInitStrings_t = int (*)(const char*, const char*);
using WSPRasGetErrorString_t = int (*)(int, char*, int);
using ModemReset_t = int (*)(const char*);
