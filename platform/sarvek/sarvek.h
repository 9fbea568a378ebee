// Sarvek: TLS for both programs, on OpenSSL 3, built as the shared object
// "Sarvek.DLL" in the program folder and bound at run time (see
// gateway/core/libbind.h). These are the exported C entry points.
//
// Contract:
//  - sslInitLib: loads OpenSSL and the server certificate/key from the
//    private data folder (SSLCERT.PEM / SSLKEY.PEM); non-zero when TLS can
//    be used (a server certificate is not required).
//  - sslServerCertExists / sslSignedCertExists: non-zero when a server
//    certificate is present / when it is not self-signed.
//  - sslGenerateCertificate(host): makes a self-signed certificate and key.
//  - sslAcceptSession(socket, errbuf): server handshake on an accepted
//    socket with a time-out; a session or null with a text in errbuf
//    (2048 bytes).
//  - sslInitSession(socket, infobuf): client handshake on a connected
//    socket. The peer's certificate and host name are verified unless
//    sslSetClientOptions turned that off for this thread's next session.
//  - sslSend / sslRecv: bytes moved, 0 on orderly close, < 0 on error.
//  - sslDataPending: non-zero when decrypted bytes wait in the session.
#pragma once
#include <cstddef>

extern "C" {
typedef void* SSLSession;

int sslInitLib(void);
void sslTermLib(void);
int sslServerCertExists(void);
int sslSignedCertExists(void);
int sslGenerateCertificate(const char* hostName);
SSLSession sslAcceptSession(int sock, char* errText);
SSLSession sslInitSession(int sock, char* infoText);
void sslFreeSession(SSLSession session);
int sslSend(SSLSession session, const void* data, int len);
int sslRecv(SSLSession session, void* data, int len);
int sslDataPending(SSLSession session);
// Extra (optional) entry point: host name to verify and whether to verify
// at all, for the next sslInitSession made by the calling thread.
void sslSetClientOptions(const char* hostName, int verifyPeer);
}

// Function pointer types, for the binder.
using sslInitLib_t = int (*)(void);
using sslTermLib_t = void (*)(void);
using sslServerCertExists_t = int (*)(void);
using sslSignedCertExists_t = int (*)(void);
using sslGenerateCertificate_t = int (*)(const char*);
using sslAcceptSession_t = SSLSession (*)(int, char*);
using sslInitSession_t = SSLSession (*)(int, char*);
using sslFreeSession_t = void (*)(SSLSession);
using sslSend_t = int (*)(SSLSession, const void*, int);
using sslRecv_t = int (*)(SSLSession, void*, int);
using sslDataPending_t = int (*)(SSLSession);
using sslSetClientOptions_t = void (*)(const char*, int);
