// mmsc_net: the socket helpers of the MMS service centre's servers and
// clients, on the shared readers of core where they exist.
//
// Contract:
//  - GetListenIPAddress: [MMSC] IPAddress through the shared
//    core::GetListenIPAddress (ip_patterns.h): in network order when it is
//    one of this host's own addresses, else 0 (any address).
//  - PeerAddress(sock): the dotted IPv4 address of the socket's peer,
//    "0.0.0.0" when it has none.
//  - BindSocketToLocalAddress(sock, port): binds to that address and port;
//    the result of bind (0 or -1).
//  - ApplyRequestLimit: ProcessRead (http_io.h: 2048-byte start, pipelined
//    requests kept for the next call, 180 s idle, chunked bodies with or
//    without trailers, 64-bit chunk sizes, "413" past the limit) refuses a
//    request over max(MMSMessageSizeLimit, 32 MiB) + 64 KiB.
//  - SendCommand(sock, session, text, credential): text and CR LF in one
//    send; the debug line shows the text, but a credential (marked by the
//    caller, or a PASS command) only as "********". 1 when all went out.
//  - POP3LineReader / POP3BlockReader are the pure halves of the two POP3
//    readers (fed whatever arrived; NUL bytes become blanks):
//    the line reader is done at the first line end (at most 1 MiB is
//    kept); the block reader is done at a line holding a single "." (CR LF
//    or LF line ends; the text is cut before the line end that precedes
//    the dot), keeps at most cap + 16 KiB (cap: MMSMessageSizeLimit when
//    above 20 MiB, else 20 MiB) and then says the block was too large,
//    and stops at a first line beginning with '-' (an error reply).
//  - RetrieveURL, HttpResponseWait, WaitForSocketData and ReadHTTPMessage
//    are the shared client and readers (http_client.h, http_io.h).
//  - WaitForResponsePOP3 and WaitForResponseMultiLinePOP3 feed them from
//    a socket, waiting at most idleSeconds for each piece and never past
//    a shutdown; any thread, on its own socket.
//  - The servers read through a ServerStream: the socket, its TLS session
//    when there is one (bytes then come through the session), and what
//    arrived after the line or block last returned (kept for the next
//    read, so pipelined commands are never lost). A line longer than
//    kPOP3LineMax is cut there and the rest of it, up to its line end, is
//    read and dropped. The block reader of a server takes sizeLimit in
//    bytes and treats a first line beginning '-' as data (errorReplies
//    false). ClearPending drops what the client sent ahead (a change of
//    the transport, such as STARTTLS).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/http_client.h"
#include "core/http_io.h"
#include "core/smtp_reply.h"
#include "mmsc/core/mmsc_settings.h"

namespace mmsc {

using core::HTTPRequestBuffer;
using core::ProcessRead;
using core::ReadSMTPReply;
// The centre's HTTP client and response readers are the shared ones.
using core::HttpResponseWait;
using core::RetrieveURL;
inline int WaitForSocketData(int sock, SSLSession session, int seconds) {
  return core::WaitForSocketReadable(sock, session, seconds);
}
inline int ReadHTTPMessage(int sock, char** data, size_t* length) {
  return core::ReadHTTPResponseByLength(sock, data, length);
}

uint32_t GetListenIPAddress();
std::string PeerAddress(int sock);
int BindSocketToLocalAddress(int sock, unsigned port);
void ApplyRequestLimit(const MMSCSettings& settings);
// The request limit of these settings, in bytes.
size_t RequestLimitOf(const MMSCSettings& settings);
int SendCommand(int sock, SSLSession session, const char* text, bool credential = false);
// The text of SendCommand's debug line.
std::string CommandLogText(const char* text, bool credential);

inline constexpr size_t kPOP3LineMax = 1048576;

struct POP3LineReader {
  std::string text;
  bool done = false;
  // Adds what arrived; true once a line end is held.
  bool Feed(const char* data, size_t length);
};

enum class POP3BlockState { Reading, Complete, TooLarge, ErrorReply };

struct POP3BlockReader {
  explicit POP3BlockReader(uint64_t sizeLimit);
  size_t keep;  // bytes kept at most
  bool errorReplies = true;  // a first line beginning '-' ends the block (a client reading a reply)
  std::string text;
  bool overflow = false;
  POP3BlockState state = POP3BlockState::Reading;
  POP3BlockState Feed(const char* data, size_t length);
};
// The cap of a block: MMSMessageSizeLimit when above 20 MiB, else 20 MiB.
uint64_t POP3BlockCap(int64_t messageSizeLimit);

bool WaitForResponsePOP3(int sock, std::string& out, int idleSeconds);
POP3BlockState WaitForResponseMultiLinePOP3(int sock, std::string& out, int idleSeconds);

struct ServerStream {
  int sock = -1;
  SSLSession session = nullptr;
  std::string pending;  // read, not yet handed out
  void ClearPending() { pending.clear(); }
};
bool WaitForResponsePOP3(ServerStream& stream, std::string& out, int idleSeconds);
POP3BlockState WaitForResponseMultiLinePOP3(ServerStream& stream, std::string& out, uint64_t sizeLimit,
                                            int idleSeconds);

}  // namespace mmsc
