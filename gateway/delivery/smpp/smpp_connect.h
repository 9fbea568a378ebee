// smpp_connect: opening one SMPP link to an SMSC, shared by the sender
// threads (transmitter, transceiver, receive-only slots) and the separate
// receiver threads.
//
// Contract:
//  - OpenSmppLink makes a TCP socket, binds it locally when a bind address
//    or local port is given, connects through SMPPConnect, negotiates TLS
//    when asked, and binds with SMPPBind. On success link holds the socket
//    and the TLS session (or null) and the SMPP socket options are set; on
//    failure everything opened is freed and closed, errorText holds the
//    failure text ("SMPP Failure -- ..."), and tlsInfo the TLS library's
//    text after a failed handshake.
//  - TLS: the server's certificate and host name are verified. A
//    connection that asks for TLS while the TLS library is unavailable
//    fails with the TLS failure text rather than sending its login in
//    clear text.
//  - answerTimeoutMs (SmppAnswerTimeoutMs of the connection's
//    CommandTimeout) is set on the link before the bind, so the bind
//    answer, like every later answer on the link, is waited for that long;
//    0 leaves the engine's own time (30 s).
//  - CloseSmppLink unbinds (when bound was set), frees the TLS session and
//    closes the socket gracefully.
//  - SetSMPPSocketOptions: receive buffer 32768 bytes; TCP_NODELAY when
//    [KORVEL] SMPPNoDelay is true, else a 16384-byte send buffer. Errors
//    are ignored.
//  - SmppHostAndPort: host and port after the "SMPP - " prefix of a
//    connection name (port 0 when none).
#pragma once
#include <cstdint>
#include <string>

namespace gw {

struct SmppLinkParams {
  const char* connectionName = "";
  std::string host;
  unsigned port = 0;
  const char* bindIP = "";
  unsigned localPort = 0;
  const char* portRole = "sender";  // "sender" or "receiver", for the texts
  bool useSSL = false;
  int version = 0x34;
  int bindType = 2;
  const char* userName = "";
  const char* password = "";
  const char* systemType = "";
  const char* debugTag = "ThreadProcessModem";
  int answerTimeoutMs = 0;
};

// CommandTimeout seconds as the engine's answer time in ms (at most a day).
int SmppAnswerTimeoutMs(uint32_t commandTimeoutSeconds);

struct SmppLinkHandle {
  int sock = -1;
  void* tls = nullptr;
  bool bound = false;
};

bool OpenSmppLink(const SmppLinkParams& params, SmppLinkHandle& link, std::string& errorText, std::string& tlsInfo);
void CloseSmppLink(SmppLinkHandle& link, const char* connectionName, int version);

void SetSMPPSocketOptions(int sock);
void SmppHostAndPort(const char* connectionName, std::string& host, unsigned& port);

// "SMPP Failure -- Support DLL Plomet.DLL did not initialize"
extern const char* const kSmppDllMissing;

}  // namespace gw
