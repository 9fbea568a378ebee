// sarvek_entries: the entry points of "Sarvek.DLL", listed once (see
// platform/base/entry_points.h for the form of an item). sarvek.h declares
// them from this list, the binder (bind.h) looks them up by it, and the
// test stand-in exports it. The last two are ours and optional.
#pragma once

#define SARVEK_ENTRY_POINTS(X)                                                                         \
  X(required, SSLSession, sslInitSession, (int sock, char* infoText), (sock, infoText))                \
  X(required, SSLSession, sslAcceptSession, (int sock, char* errText), (sock, errText))                \
  X(required, void, sslFreeSession, (SSLSession session), (session))                                   \
  X(required, int, sslSend, (SSLSession session, const void* data, int len), (session, data, len))     \
  X(required, int, sslRecv, (SSLSession session, void* data, int len), (session, data, len))           \
  X(required, int, sslDataPending, (SSLSession session), (session))                                    \
  X(required, int, sslInitLib, (void), ())                                                             \
  X(required, void, sslTermLib, (void), ())                                                            \
  X(required, int, sslServerCertExists, (void), ())                                                    \
  X(required, int, sslSignedCertExists, (void), ())                                                    \
  X(required, int, sslGenerateCertificate, (const char* hostName), (hostName))                         \
  X(optional, void, sslSetClientOptions, (const char* hostName, int verifyPeer), (hostName, verifyPeer)) \
  X(optional, void, sslSetHandshakeTimeout, (int milliseconds), (milliseconds))
