// gastrov_entries: the entry points of "Gastrov.DLL", listed once (see
// platform/base/entry_points.h for the form of an item). gastrov.h
// declares them from this list, the binder (bind.h) looks them up by it,
// and the test stand-in exports it.
#pragma once

// Lists each entry point once as X(required or optional, return type, name, parameters,
// arguments), and the X passed in decides what an item becomes. gastrov.h expands the list into
// declarations and pointer types, and bind.h into the members of GastrovEntryPoints. The functions
// in gastrov.cpp have C linkage and see those declarations, so a changed parameter list must be
// changed there too or the build fails. ModemHandle has to be defined before the list is expanded
// into declarations. Remarks inside the list must be block comments, because the backslashes join
// everything into one line and a line comment would swallow the rest.
#define GASTROV_ENTRY_POINTS(X)                                                                         \
  /* WSP over dial-up */                                                                                \
  X(required, int, WSPRasDial,                                                                          \
    (const char* profile, const char* apn, const char* apnLogin, const char* apnPassword,               \
     const char* wapGateway),                                                                           \
    (profile, apn, apnLogin, apnPassword, wapGateway))                                                  \
  X(required, int, WSPRasHangUp, (const char* profile), (profile))                                      \
  X(required, int, WSPConnect,                                                                          \
    (int sock, const char* wapGateway, const char* headers, void* session100, const char* profile),     \
    (sock, wapGateway, headers, session100, profile))                                                   \
  X(required, int, WSPDisconnect, (int sock, const char* wapGateway, void* session100, const char* profile), \
    (sock, wapGateway, session100, profile))                                                            \
  /* reply: a block the caller frees with GWfree; never given here */                                  \
  X(required, int, WSPRequest,                                                                          \
    (int sock, const char* wapGateway, void* session100, const void* request, unsigned length,          \
     char** reply, unsigned* replyLength, const char* profile),                                         \
    (sock, wapGateway, session100, request, length, reply, replyLength, profile))                       \
  /* modem sharing */                                                                                   \
  X(required, ModemHandle, ModemAllocate,                                                               \
    (const char* modemName, int waitSeconds, const std::atomic<int>* shutdownFlag),                     \
    (modemName, waitSeconds, shutdownFlag))                                                             \
  X(required, int, ModemRequested, (ModemHandle handle), (handle))                                      \
  X(required, void, ModemRelease, (ModemHandle handle), (handle))                                       \
  /* RAS helpers */                                                                                     \
  X(required, int, RasLoadListOrComboBox, (void* control, int comboBox), (control, comboBox))           \
  X(required, int, RasGetUserAndPassword,                                                               \
    (const char* profile, char* user, int userSize, char* password, int passwordSize),                  \
    (profile, user, userSize, password, passwordSize))                                                  \
  X(required, int, RasGetModemName, (const char* profile, char* modemName, int size),                   \
    (profile, modemName, size))                                                                         \
  X(optional, int, ModemGetCIDForAPN, (const char* modemName, const char* apn), (modemName, apn))       \
  X(optional, int, ModemDriverUpdateInitStrings, (const char* modemName, const char* initString),       \
    (modemName, initString))                                                                            \
  X(optional, int, WSPRasGetErrorString, (int code, char* text, int size), (code, text, size))          \
  X(optional, int, ModemReset, (const char* modemName), (modemName))
