// api: the engine's entry points as C++ functions in namespace plomet, one
// for each exported C entry point of plomet.h (same name, arguments and
// results; exports.cpp forwards to them). Unit tests call these directly.
#pragma once
#include "platform/plomet/plomet.h"

namespace plomet {

// Client
void SMPPSetDebugMode(int on);
void SMPPSetReceiveMessageCallback(SMPPReceiveMessageProc proc);
int SMPPConnect(int sock, const char* connectionName, const char* host, unsigned port);
unsigned SMPPBind(int sock, void* tls, const char* connectionName, int version, int bindType,
                  const char* systemId, const char* password, const char* systemType);
unsigned SMPPSubmitMessage(int sock, void* tls, const char* connectionName, int version,
                           const char* sender, const char* recipient, int pid, int dcs,
                           const char* udhHex, const char* data, int flags, int binary,
                           char* messageIdOut, const char* ownMessageId, const char* options);
unsigned SMPPSubmitMessageAsync(int sock, void* tls, const char* connectionName, int version,
                                const char* sender, const char* recipient, int pid, int dcs,
                                const char* udhHex, const char* data, int flags, int binary,
                                char* messageIdOut, const char* ownMessageId,
                                const char* options, void* entry);
void SMPPYield(int sock, void* tls, const char* connectionName, int version, int waitMs,
               int* linkFailure);
int SMPPCheckLinkStatus(int sock, void* tls, const char* name);
int SMPPEnquireLink(int sock, void* tls, const char* connectionName, int version);
unsigned SMPPUnbind(int sock, void* tls, const char* connectionName, int version);
const char* SMPPErrorText(unsigned code);
int SMPPReceiveFromAsyncQ(const char* connectionName);

// Server
void SMPPServerSetReceiveMessageCallback(SMPPServerReceiveMessageProc proc);
int SMPPServerWaitForLogin(int sock, void* tls, int waitSeconds, char* account, char* password,
                           unsigned* loginValue, unsigned* bindType, unsigned char* byteValue);
unsigned SMPPServerAcceptLogin(int sock, void* tls, unsigned loginValue, unsigned bindType,
                               unsigned char byteValue);
unsigned SMPPServerRejectLogin(int sock, void* tls, unsigned loginValue, unsigned bindType);
void SMPPServerYield(int sock, void* tls, int waitMs, const char* account, int* stopFlag);
int SMPPServerEnquireLink(int sock, void* tls, const char* account);
unsigned SMPPServerSubmitMessage(int sock, void* tls, const char* account, const char* sender,
                                 const char* recipient, int pid, int dcs, const char* udhHex,
                                 const char* data, int flags, int binary,
                                 const char* receiptMessageId, int reserved, const char* options);
unsigned SMPPServerSubmitMessageNew(int sock, void* tls, const char* account, const char* sender,
                                    const char* recipient, int pid, int dcs, const char* udhHex,
                                    const char* data, int flags, int binary,
                                    const char* receiptMessageId, int reserved,
                                    const char* options, void* entry);
void SMPPServerSetActivityCallback(SMPPServerActivityProc proc);

// Additions
void SMPPSetTLSFunctions(SMPPTlsSendProc send, SMPPTlsRecvProc recv, SMPPTlsPendingProc pending);
void SMPPSetInterfaceEventFunction(SMPPInterfaceEventProc proc);
void SMPPSetMessageIdStore(SMPPMessageIdStoreProc proc);
void SMPPSetLogFunction(SMPPLogProc proc);
void SMPPSetAsyncReceive(const char* connectionName, int enable);
void SMPPSetResponseTimeout(int ms);

}  // namespace plomet
