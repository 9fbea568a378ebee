// fennic_entries: the entry points of "Fennic.DLL", listed once (see
// platform/base/entry_points.h for the form of an item). fennic.h declares
// them from this list, the engine (engine/api.h) has a function of the same
// name and type for each, exports.cpp forwards each to it, the binder
// (bind.h) looks them up by it, and the test stand-in exports it.
#pragma once

#define FENNIC_ENTRY_POINTS(X)                                                                           \
  X(required, void, UCPSetDebugMode, (int on), (on))                                                     \
  /* Connects the caller's TCP socket to host:port and opens a link on it. */                            \
  /* 0 when connected. */                                                                                \
  X(required, int, UCPConnect, (int sock, const char* connectionName, const char* host, unsigned port),   \
    (sock, connectionName, host, port))                                                                  \
  /* Session management (OT 60, open session) with the record's UserName */                              \
  /* (its first field) and the password. 0 when accepted, else a UCP */                                  \
  /* error code or FENNIC_ERR_*. */                                                                      \
  X(required, int, UCPBind, (int sock, const char* connectionName, const void* settings, const char* password), \
    (sock, connectionName, settings, password))                                                          \
  /* Submit short message (OT 51) and wait for its result. text is unused */                             \
  /* (kept for the calling form); data is UTF-8 text, or hex when binary. */                             \
  /* flags: 0x02 receipt, 0x40 failure receipt. options: "Key=Value" items */                            \
  /* separated by ";" (OurMsgId, LocalUser, BillingInfo, Validity). 0 when */                            \
  /* accepted, else a UCP error code or FENNIC_ERR_*. */                                                 \
  X(required, int, UCPSubmitMessage,                                                                     \
    (int sock, const char* connectionName, const char* sender, const char* text, const char* recipient,  \
     int pid, int dcs, const char* udhHex, const char* data, int flags, int binary, const char* options), \
    (sock, connectionName, sender, text, recipient, pid, dcs, udhHex, data, flags, binary, options))     \
  X(required, const char*, UCPErrorText, (int code), (code))                                             \
  X(required, void, UCPSetReceiveMessageCallback, (UCPReceiveMessageProc proc), (proc))                  \
  /* Serves the link for up to waitMs (returns early after traffic): the */                              \
  /* SMSC's operations are answered, messages and receipts handed to the */                              \
  /* callback. */                                                                                        \
  X(required, void, UCPYield, (int sock, const char* connectionName, int waitMs), (sock, connectionName, waitMs)) \
  /* Non-zero while the link is open. */                                                                 \
  X(required, int, UCPCheckLinkStatus, (int sock, const char* connectionName), (sock, connectionName))   \
  /* Alert (OT 31); 0 when the SMSC answered (ACK or NACK). */                                           \
  X(required, int, UCPEnquireLink, (int sock, const char* connectionName, const void* settings),         \
    (sock, connectionName, settings))                                                                    \
  /* ---- our additions (each optional for the binder) */                                                \
  /* Records the SMSC reference ("recipient:SCTS" of the OT 51 result) of */                             \
  /* each accepted submit under the connection name with OurMsgId and */                                 \
  /* LocalUser. */                                                                                       \
  X(optional, void, UCPSetMessageIdStore, (UCPMessageIdStoreProc proc), (proc))                          \
  X(optional, void, UCPSetMessageIdLookup, (UCPMessageIdLookupProc proc), (proc))                        \
  X(optional, void, UCPSetLogFunction, (UCPLogProc proc), (proc))                                        \
  /* Time allowed for each answer (default 30000 ms). */                                                 \
  X(optional, void, UCPSetResponseTimeout, (int ms), (ms))                                               \
  /* Opens a link on a connection the SMSC made to us (receive port), for */                             \
  /* the connection. A session management operation the SMSC sends there */                              \
  /* must carry this user and password (an empty user takes any). 0 when */                              \
  /* opened. */                                                                                          \
  X(optional, int, UCPAcceptLink, (int sock, const char* connectionName, const char* user, const char* password), \
    (sock, connectionName, user, password))
