// plomet_entries: the entry points of "Plomet.DLL", listed once (see
// platform/base/entry_points.h for the form of an item). plomet.h declares
// them from this list, the engine (engine/api.h) has a function of the same
// name and type for each, exports.cpp forwards each to it, the binder
// (bind.h) looks them up by it, and the test stand-in exports it.
#pragma once

#define PLOMET_ENTRY_POINTS(X)                                                                          \
  /* ---- client */                                                                                     \
  X(required, void, SMPPSetDebugMode, (int on), (on))                                                   \
  /* Connects the caller's TCP socket to host:port (name or IPv4 address) */                            \
  /* and opens a link on it. 0 when connected. */                                                       \
  X(required, int, SMPPConnect, (int sock, const char* connectionName, const char* host, unsigned port), \
    (sock, connectionName, host, port))                                                                 \
  /* bind_receiver (1), bind_transmitter (2) or bind_transceiver (9) with */                            \
  /* interface version 0x33 or 0x34. 0 when bound, else a status. */                                    \
  X(required, unsigned, SMPPBind,                                                                       \
    (int sock, void* tls, const char* connectionName, int version, int bindType, const char* systemId,  \
     const char* password, const char* systemType),                                                     \
    (sock, tls, connectionName, version, bindType, systemId, password, systemType))                     \
  /* submit_sm and wait for its answer. flags: SMSMessageFlags (0x01 reply */                           \
  /* path, 0x02 receipt, 0x40 failure receipt). options: "Key=Value" items */                           \
  /* separated by ";" (ServiceType, Validity, LocalUser, SourceTON, */                                  \
  /* SourceNPI, DestTON, DestNPI, Priority, SMPPOption_<tag or name>). The */                           \
  /* SMSC message id goes to messageIdOut and, when a store is registered, */                           \
  /* is recorded under the own message id. */                                                           \
  X(required, unsigned, SMPPSubmitMessage,                                                              \
    (int sock, void* tls, const char* connectionName, int version, const char* sender,                  \
     const char* recipient, int pid, int dcs, const char* udhHex, const char* data, int flags,          \
     int binary, char* messageIdOut, const char* ownMessageId, const char* options),                    \
    (sock, tls, connectionName, version, sender, recipient, pid, dcs, udhHex, data, flags, binary,      \
     messageIdOut, ownMessageId, options))                                                              \
  /* unbind (waits briefly for the answer) and closes the link (not the */                              \
  /* socket). */                                                                                        \
  X(required, unsigned, SMPPUnbind, (int sock, void* tls, const char* connectionName, int version),     \
    (sock, tls, connectionName, version))                                                               \
  X(required, const char*, SMPPErrorText, (unsigned code), (code))                                      \
  /* enquire_link; 0 when the peer answered. */                                                         \
  X(required, int, SMPPEnquireLink, (int sock, void* tls, const char* connectionName, int version),     \
    (sock, tls, connectionName, version))                                                               \
  X(required, void, SMPPSetReceiveMessageCallback, (SMPPReceiveMessageProc proc), (proc))               \
  /* Serves the link for up to waitMs (returns early after traffic): */                                 \
  /* answers, receipts, messages, time-outs. Sets *linkFailure to 1 when */                             \
  /* the link fails. */                                                                                 \
  X(required, void, SMPPYield,                                                                          \
    (int sock, void* tls, const char* connectionName, int version, int waitMs, int* linkFailure),       \
    (sock, tls, connectionName, version, waitMs, linkFailure))                                          \
  /* ---- server */                                                                                     \
  /* Serves the client for up to waitMs; sets *stopFlag when the session */                             \
  /* must end (unbind, link lost, protocol failure). */                                                 \
  X(required, void, SMPPServerYield, (int sock, void* tls, int waitMs, const char* account, int* stopFlag), \
    (sock, tls, waitMs, account, stopFlag))                                                             \
  /* Waits up to waitSeconds for a bind. Non-zero when one arrived: account */                          \
  /* and password (buffers of 500 bytes), bind type (1, 2, 9) and two */                                \
  /* values to hand back to Accept/Reject (the bind's sequence number and */                            \
  /* the client's interface version). */                                                                \
  X(required, int, SMPPServerWaitForLogin,                                                              \
    (int sock, void* tls, int waitSeconds, char* account, char* password, unsigned* loginValue,         \
     unsigned* bindType, unsigned char* byteValue),                                                     \
    (sock, tls, waitSeconds, account, password, loginValue, bindType, byteValue))                       \
  X(required, unsigned, SMPPServerAcceptLogin,                                                          \
    (int sock, void* tls, unsigned loginValue, unsigned bindType, unsigned char byteValue),             \
    (sock, tls, loginValue, bindType, byteValue))                                                       \
  X(required, unsigned, SMPPServerRejectLogin, (int sock, void* tls, unsigned loginValue, unsigned bindType), \
    (sock, tls, loginValue, bindType))                                                                  \
  X(required, void, SMPPServerSetReceiveMessageCallback, (SMPPServerReceiveMessageProc proc), (proc))   \
  X(required, int, SMPPServerEnquireLink, (int sock, void* tls, const char* account), (sock, tls, account)) \
  /* deliver_sm to the client and wait for its answer. */                                               \
  X(required, unsigned, SMPPServerSubmitMessage,                                                        \
    (int sock, void* tls, const char* account, const char* sender, const char* recipient, int pid,      \
     int dcs, const char* udhHex, const char* data, int flags, int binary,                              \
     const char* receiptMessageId, int reserved, const char* options),                                  \
    (sock, tls, account, sender, recipient, pid, dcs, udhHex, data, flags, binary, receiptMessageId,    \
     reserved, options))                                                                                \
  /* ---- client again */                                                                               \
  /* Non-zero while the link is open and bound. */                                                      \
  X(required, int, SMPPCheckLinkStatus, (int sock, void* tls, const char* name), (sock, tls, name))     \
  /* Delivers the messages queued for the connection (SMPPSetAsyncReceive) */                           \
  /* through the receive callback; returns how many. */                                                 \
  X(required, int, SMPPReceiveFromAsyncQ, (const char* connectionName), (connectionName))               \
  /* ---- optional */                                                                                   \
  /* submit_sm without waiting: 0 when sent (entry completed later), else */                            \
  /* a status and the entry is left untouched. */                                                       \
  X(optional, unsigned, SMPPSubmitMessageAsync,                                                         \
    (int sock, void* tls, const char* connectionName, int version, const char* sender,                  \
     const char* recipient, int pid, int dcs, const char* udhHex, const char* data, int flags,          \
     int binary, char* messageIdOut, const char* ownMessageId, const char* options, void* entry),       \
    (sock, tls, connectionName, version, sender, recipient, pid, dcs, udhHex, data, flags, binary,      \
     messageIdOut, ownMessageId, options, entry))                                                       \
  X(optional, unsigned, SMPPServerSubmitMessageNew,                                                     \
    (int sock, void* tls, const char* account, const char* sender, const char* recipient, int pid,      \
     int dcs, const char* udhHex, const char* data, int flags, int binary,                              \
     const char* receiptMessageId, int reserved, const char* options, void* entry),                     \
    (sock, tls, account, sender, recipient, pid, dcs, udhHex, data, flags, binary, receiptMessageId,    \
     reserved, options, entry))                                                                         \
  X(optional, void, SMPPServerSetActivityCallback, (SMPPServerActivityProc proc), (proc))               \
  /* ---- our additions (each optional for the binder) */                                               \
  X(optional, void, SMPPSetTLSFunctions,                                                                \
    (SMPPTlsSendProc send, SMPPTlsRecvProc recv, SMPPTlsPendingProc pending), (send, recv, pending))    \
  X(optional, void, SMPPSetInterfaceEventFunction, (SMPPInterfaceEventProc proc), (proc))               \
  X(optional, void, SMPPSetMessageIdStore, (SMPPMessageIdStoreProc proc), (proc))                       \
  /* Receipt correlation: a receipt whose SMSC message id the lookup finds */                           \
  /* is handed over with the own message id (the SMSC's stays in the */                                 \
  /* extras as ReceiptMsgIdOrig=); any other receipt keeps the SMSC's id */                             \
  /* and gets the extra ResolveReceiptID=Yes, so that the gateway resolves */                           \
  /* it later. */                                                                                       \
  X(optional, void, SMPPSetMessageIdLookup, (SMPPMessageIdLookupProc proc), (proc))                     \
  X(optional, void, SMPPSetLogFunction, (SMPPLogProc proc), (proc))                                     \
  /* Messages received on links of this connection are answered at once */                              \
  /* and queued for SMPPReceiveFromAsyncQ instead of being delivered */                                 \
  /* inside yield. */                                                                                   \
  X(optional, void, SMPPSetAsyncReceive, (const char* connectionName, int enable), (connectionName, enable)) \
  /* Time allowed for an answer when the caller gives none (default 30000 */                            \
  /* ms) and for a bind to be answered. */                                                              \
  X(optional, void, SMPPSetResponseTimeout, (int ms), (ms))                                             \
  /* Time allowed for each answer on one link from now on (submit, */                                   \
  /* enquire_link, unbind; not for asynchronous entries, which carry their */                           \
  /* own); 0 goes back to the process-wide time. */                                                     \
  X(optional, void, SMPPSetLinkTimeout, (int sock, int ms), (sock, ms))                                 \
  X(optional, void, SMPPSetSubmitCompleteFunction, (SMPPSubmitCompleteProc proc), (proc))
