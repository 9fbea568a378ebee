// Sarvek: TLS for both programs, on OpenSSL 3, built as the shared object
// "Sarvek.DLL" in the program folder and bound at run time (see bind.h).
// These are the exported C entry points (listed in sarvek_entries.h) and
// their function pointer types (<name>_t).
//
// Contract:
//  - sslInitLib: loads OpenSSL and the server certificate/key from the
//    private data folder (SSLCERT.PEM / SSLKEY.PEM); non-zero when TLS can
//    be used (a server certificate is not required). Trusted authorities
//    for client sessions are the system's plus, when present, CACERTS.PEM
//    in the private data folder. Writing to a peer that has gone must fail
//    with an error, so the library ignores SIGPIPE when it is at its default.
//  - sslServerCertExists / sslSignedCertExists: non-zero when a server
//    certificate is present / when it is not self-signed.
//  - sslGenerateCertificate(host): makes a self-signed certificate (RSA
//    2048, SHA-256, ten years, the host as CN and subject alternative
//    name) and key (mode 0600) in the private data folder, replacing the
//    old pair, and loads them; non-zero on success.
//  - sslAcceptSession(socket, errbuf): server handshake on an accepted
//    socket with a time-out; a session or null with a text in errbuf
//    (kSslTextSize bytes are enough).
//  - sslInitSession(socket, infobuf): client handshake on a connected
//    socket. The peer's certificate is verified, and its host name when
//    one was given, unless sslSetClientOptions turned verification off for
//    this thread's next session. The text (kSslTextSize bytes) tells the
//    protocol and cipher, or why the handshake failed.
//  - While a session lives its socket is in non-blocking mode (the session
//    waits itself, with a time-out); sslFreeSession sends the close alert,
//    frees the session and puts the socket back as it was. It never closes
//    the socket.
//  - sslSend / sslRecv: bytes moved, 0 on orderly close, < 0 on error or
//    when the peer stays silent past the I/O time-out (120 s).
//  - sslDataPending: the number of decrypted bytes waiting in the session.
//  - sslSetClientOptions (optional): host name to verify and whether to
//    verify at all, for the next sslInitSession made by the calling thread.
//    A null or empty host verifies the certificate chain only. Without a
//    call the next session verifies the chain.
//  - sslSetHandshakeTimeout (optional): handshake time-out in milliseconds
//    for later sessions (default 30000; values below 100 give 100).
#pragma once
#include <cstddef>

#include "platform/base/entry_points.h"
#include "platform/sarvek/sarvek_entries.h"

extern "C" {
typedef void* SSLSession;
SARVEK_ENTRY_POINTS(ENTRY_POINT_DECLARE)
}
SARVEK_ENTRY_POINTS(ENTRY_POINT_TYPE)

// Room the text buffers of sslAcceptSession and sslInitSession need.
inline constexpr size_t kSslTextSize = 512;
