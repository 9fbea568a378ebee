// exports: the C entry points of "Plomet.DLL" (see plomet.h), each handing
// over to the engine function of the same name.
#include "platform/plomet/engine/api.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT void SMPPSetDebugMode(int on) { plomet::SMPPSetDebugMode(on); }
EXPORT void SMPPSetReceiveMessageCallback(SMPPReceiveMessageProc proc) {
  plomet::SMPPSetReceiveMessageCallback(proc);
}
EXPORT int SMPPConnect(int sock, const char* name, const char* host, unsigned port) {
  return plomet::SMPPConnect(sock, name, host, port);
}
EXPORT unsigned SMPPBind(int sock, void* tls, const char* name, int version, int bindType,
                         const char* systemId, const char* password, const char* systemType) {
  return plomet::SMPPBind(sock, tls, name, version, bindType, systemId, password, systemType);
}
EXPORT unsigned SMPPSubmitMessage(int sock, void* tls, const char* name, int version,
                                  const char* sender, const char* recipient, int pid, int dcs,
                                  const char* udhHex, const char* data, int flags, int binary,
                                  char* messageIdOut, const char* ownMessageId,
                                  const char* options) {
  return plomet::SMPPSubmitMessage(sock, tls, name, version, sender, recipient, pid, dcs, udhHex,
                                   data, flags, binary, messageIdOut, ownMessageId, options);
}
EXPORT unsigned SMPPSubmitMessageAsync(int sock, void* tls, const char* name, int version,
                                       const char* sender, const char* recipient, int pid,
                                       int dcs, const char* udhHex, const char* data, int flags,
                                       int binary, char* messageIdOut, const char* ownMessageId,
                                       const char* options, void* entry) {
  return plomet::SMPPSubmitMessageAsync(sock, tls, name, version, sender, recipient, pid, dcs,
                                        udhHex, data, flags, binary, messageIdOut, ownMessageId,
                                        options, entry);
}
EXPORT void SMPPYield(int sock, void* tls, const char* name, int version, int waitMs,
                      int* linkFailure) {
  plomet::SMPPYield(sock, tls, name, version, waitMs, linkFailure);
}
EXPORT int SMPPCheckLinkStatus(int sock, void* tls, const char* name) {
  return plomet::SMPPCheckLinkStatus(sock, tls, name);
}
EXPORT int SMPPEnquireLink(int sock, void* tls, const char* name, int version) {
  return plomet::SMPPEnquireLink(sock, tls, name, version);
}
EXPORT unsigned SMPPUnbind(int sock, void* tls, const char* name, int version) {
  return plomet::SMPPUnbind(sock, tls, name, version);
}
EXPORT const char* SMPPErrorText(unsigned code) { return plomet::SMPPErrorText(code); }
EXPORT int SMPPReceiveFromAsyncQ(const char* name) { return plomet::SMPPReceiveFromAsyncQ(name); }

EXPORT void SMPPServerSetReceiveMessageCallback(SMPPServerReceiveMessageProc proc) {
  plomet::SMPPServerSetReceiveMessageCallback(proc);
}
EXPORT int SMPPServerWaitForLogin(int sock, void* tls, int waitSeconds, char* account,
                                  char* password, unsigned* loginValue, unsigned* bindType,
                                  unsigned char* byteValue) {
  return plomet::SMPPServerWaitForLogin(sock, tls, waitSeconds, account, password, loginValue,
                                        bindType, byteValue);
}
EXPORT unsigned SMPPServerAcceptLogin(int sock, void* tls, unsigned loginValue, unsigned bindType,
                                      unsigned char byteValue) {
  return plomet::SMPPServerAcceptLogin(sock, tls, loginValue, bindType, byteValue);
}
EXPORT unsigned SMPPServerRejectLogin(int sock, void* tls, unsigned loginValue,
                                      unsigned bindType) {
  return plomet::SMPPServerRejectLogin(sock, tls, loginValue, bindType);
}
EXPORT void SMPPServerYield(int sock, void* tls, int waitMs, const char* account, int* stopFlag) {
  plomet::SMPPServerYield(sock, tls, waitMs, account, stopFlag);
}
EXPORT int SMPPServerEnquireLink(int sock, void* tls, const char* account) {
  return plomet::SMPPServerEnquireLink(sock, tls, account);
}
EXPORT unsigned SMPPServerSubmitMessage(int sock, void* tls, const char* account,
                                        const char* sender, const char* recipient, int pid,
                                        int dcs, const char* udhHex, const char* data, int flags,
                                        int binary, const char* receiptMessageId, int reserved,
                                        const char* options) {
  return plomet::SMPPServerSubmitMessage(sock, tls, account, sender, recipient, pid, dcs, udhHex,
                                         data, flags, binary, receiptMessageId, reserved, options);
}
EXPORT unsigned SMPPServerSubmitMessageNew(int sock, void* tls, const char* account,
                                           const char* sender, const char* recipient, int pid,
                                           int dcs, const char* udhHex, const char* data,
                                           int flags, int binary, const char* receiptMessageId,
                                           int reserved, const char* options, void* entry) {
  return plomet::SMPPServerSubmitMessageNew(sock, tls, account, sender, recipient, pid, dcs,
                                            udhHex, data, flags, binary, receiptMessageId,
                                            reserved, options, entry);
}
EXPORT void SMPPServerSetActivityCallback(SMPPServerActivityProc proc) {
  plomet::SMPPServerSetActivityCallback(proc);
}

EXPORT void SMPPSetTLSFunctions(SMPPTlsSendProc send, SMPPTlsRecvProc recv,
                                SMPPTlsPendingProc pending) {
  plomet::SMPPSetTLSFunctions(send, recv, pending);
}
EXPORT void SMPPSetInterfaceEventFunction(SMPPInterfaceEventProc proc) {
  plomet::SMPPSetInterfaceEventFunction(proc);
}
EXPORT void SMPPSetMessageIdStore(SMPPMessageIdStoreProc proc) {
  plomet::SMPPSetMessageIdStore(proc);
}
EXPORT void SMPPSetMessageIdLookup(SMPPMessageIdLookupProc proc) {
  plomet::SMPPSetMessageIdLookup(proc);
}
EXPORT void SMPPSetLogFunction(SMPPLogProc proc) { plomet::SMPPSetLogFunction(proc); }
EXPORT void SMPPSetAsyncReceive(const char* name, int enable) {
  plomet::SMPPSetAsyncReceive(name, enable);
}
EXPORT void SMPPSetResponseTimeout(int ms) { plomet::SMPPSetResponseTimeout(ms); }
EXPORT void SMPPSetLinkTimeout(int sock, int ms) { plomet::SMPPSetLinkTimeout(sock, ms); }
EXPORT void SMPPSetSubmitCompleteFunction(SMPPSubmitCompleteProc proc) {
  plomet::SMPPSetSubmitCompleteFunction(proc);
}
