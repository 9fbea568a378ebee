// zorbel_entries: the entry points of "Zorbel.DLL", listed once (see
// platform/base/entry_points.h for the form of an item). zorbel.h declares
// them from this list, the engine (engine/api.h) has a function of the same
// name and type for each, exports.cpp forwards each to it, the binder
// (bind.h) looks them up by it, and the test stand-in exports it.
#pragma once

#define ZORBEL_ENTRY_POINTS(X)                                                                           \
  X(required, void, CIMDSetDebugMode, (int on), (on))                                                    \
  /* Login (operation 01) with the record's UserName (its first field) and */                            \
  /* the password. 0 when accepted, else a CIMD error code or ZORBEL_ERR_*. */                           \
  X(required, int, CIMDBind, (const char* connectionName, int sock, const void* settings, const char* password), \
    (connectionName, sock, settings, password))                                                          \
  /* Submit (operation 03) and wait for its response. data is UTF-8 text, */                             \
  /* or hex when binary. flags: 0x02 receipt, 0x40 failure receipt. */                                   \
  /* options: "Key=Value" items separated by ";" (OurMsgId, LocalUser, */                                \
  /* BillingInfo, Validity). 0 when accepted, else a CIMD error code or */                               \
  /* ZORBEL_ERR_*. */                                                                                    \
  X(required, int, CIMDSubmitMessage,                                                                    \
    (const char* connectionName, int sock, const char* sender, const char* options, const char* recipient, \
     int pid, int dcs, const char* udhHex, const char* data, int flags, int binary),                     \
    (connectionName, sock, sender, options, recipient, pid, dcs, udhHex, data, flags, binary))           \
  /* Connects the caller's TCP socket to host:port and opens a link on it. */                            \
  /* 0 when connected. */                                                                                \
  X(required, int, CIMDConnect, (const char* connectionName, int sock, const char* host, unsigned port),  \
    (connectionName, sock, host, port))                                                                  \
  X(required, const char*, CIMDErrorText, (int code), (code))                                            \
  X(required, void, CIMDSetReceiveMessageCallback, (CIMDReceiveMessageProc proc), (proc))                \
  /* Serves the link for up to waitMs (returns early after traffic). */                                  \
  X(required, void, CIMDYield, (const char* connectionName, int sock, int waitMs), (connectionName, sock, waitMs)) \
  /* Non-zero while the link is open. */                                                                 \
  X(required, int, CIMDCheckLinkStatus, (const char* connectionName, int sock), (connectionName, sock))   \
  /* Alive (operation 40); 0 when the SMSC answered. */                                                  \
  X(required, int, CIMDEnquireLink, (const char* connectionName, int sock, const void* settings),        \
    (connectionName, sock, settings))                                                                    \
  X(optional, void, CIMDSetReceiveMessageCallbackEx, (CIMDReceiveMessageExProc proc), (proc))            \
  /* ---- our additions (each optional for the binder) */                                                \
  /* Records the SMSC reference ("021:060" of the submit response) of each */                            \
  /* accepted submit under the connection name with OurMsgId and */                                      \
  /* LocalUser. */                                                                                       \
  X(optional, void, CIMDSetMessageIdStore, (CIMDMessageIdStoreProc proc), (proc))                        \
  X(optional, void, CIMDSetMessageIdLookup, (CIMDMessageIdLookupProc proc), (proc))                      \
  X(optional, void, CIMDSetLogFunction, (CIMDLogProc proc), (proc))                                      \
  /* Time allowed for each answer (default 30000 ms). */                                                 \
  X(optional, void, CIMDSetResponseTimeout, (int ms), (ms))                                              \
  /* Opens a link on a connection the SMSC made to us (receive port). A */                               \
  /* login the SMSC sends there must carry this user and password (an */                                 \
  /* empty user takes any). 0 when opened. */                                                            \
  X(optional, int, CIMDAcceptLink, (const char* connectionName, int sock, const char* user, const char* password), \
    (connectionName, sock, user, password))
