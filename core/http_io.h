// http_io: reading whole HTTP messages from a connection and sending on it,
// on a plain socket or through a TLS session of Sarvek.
//
// Contract:
//  - A session is used (sslSend, sslRecv, sslDataPending) when one is given
//    and Sarvek is bound; otherwise plain socket calls. Nothing here closes
//    a socket except CloseSocketGracefully.
//  - HTTPRequestBuffer owns its blocks (GWmalloc); FreeData and FreeCarry
//    keep one block of at most kKeptRequestBlock bytes for the next read on
//    the connection (zeroed again where it was written, so a request is
//    always followed by zero bytes as in a fresh block); read-ahead bytes
//    go into that block, and ProcessRead reads on in the carry block when
//    it is large enough instead of copying it; bytes read past the end
//    of one request wait in carryData for the next ProcessRead on the same
//    connection, so pipelined requests are served in order. A caller that
//    reads ahead on the connection (AppendReadAhead) puts its bytes there
//    too, after the pipelined ones.
//  - ProcessRead returns 1 with exactly one request in data (chunk framing
//    removed), or 0 with no data: the peer closed, fell silent for 180 s
//    (Waits().requestIdleMs), an error, shutdown, or the request passed
//    the size limit. Past the
//    limit (RequestSizeLimit: MaxHTTPRequestSize, or less for the paths a
//    program names; announced by Content-Length or received) it
//    answers "413 Request Entity Too Large" itself; a request that can
//    never be whole (a control byte where its request line begins, a NUL in
//    its header block) gets "400 Bad Request" at once. The caller closes
//    the connection on 0. An incomplete request is logged by its length only,
//    never with its bytes.
//  - Sends loop over partial sends and never raise SIGPIPE.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/base/osfile.h"
#include "platform/sarvek/sarvek.h"

namespace core {

struct HTTPRequestBuffer {
  char* data = nullptr;  // one request, NUL-terminated
  size_t length = 0;
  char* carryData = nullptr;  // start of the next pipelined request
  size_t carryLength = 0;
  size_t carryReadAhead = 0;  // the last bytes of carryData: read ahead, not left over
  size_t carryCapacity = 0;   // bytes of the carry block; past carryLength all 0
  // A block of a finished request (or of spent carried bytes), kept for
  // the next read on the connection (a fresh block per request costs a
  // zeroed allocation); its bytes past the first spareDirty are still 0.
  char* spare = nullptr;
  size_t spareCapacity = 0;
  size_t spareDirty = 0;
  // Set by ProcessRead for the block it put in data (0: a block from
  // elsewhere, freed as usual).
  size_t dataCapacity = 0;
  size_t dataDirty = 0;

  HTTPRequestBuffer() = default;
  HTTPRequestBuffer(const HTTPRequestBuffer&) = delete;
  HTTPRequestBuffer& operator=(const HTTPRequestBuffer&) = delete;
  ~HTTPRequestBuffer();
  void FreeData();
  void FreeCarry();
  // Keeps block (zero past dirty) as the spare, or frees it.
  void Keep(char* block, size_t capacity, size_t dirty);
  // Adds bytes read from the connection to the carried-over bytes (kept
  // NUL-terminated); false when out of memory (nothing added).
  bool AppendReadAhead(const char* bytes, size_t n);
};

// Largest request ProcessRead accepts, in bytes ([KORVEL] MaxHTTPRequestSize;
// 0 or empty gives the default).
inline constexpr size_t kKeptRequestBlock = 64 * 1024;
inline constexpr size_t kDefaultMaxHTTPRequestSize = 32u * 1024 * 1024;
extern std::atomic<size_t> MaxHTTPRequestSize;
// Reads MaxHTTPRequestSize from KORVEL.INI (the settings loader calls it).
void LoadHttpRequestLimit();
// A program whose servers take smaller requests on some paths installs
// this once at start-up: given the request text (NUL-terminated, its
// header block complete) and the general limit, it returns the limit for
// that request. A
// Content-Length over it is refused (413) before the body is read.
using RequestLimitForHead = size_t (*)(const char* head, size_t generalLimit);
extern std::atomic<RequestLimitForHead> RequestSizeLimitHook;
// The limit for a request with this complete header block.
size_t RequestSizeLimit(const char* head);

int ProcessRead(int sock, SSLSession session, HTTPRequestBuffer& request);
// Reads a message up to its header block plus Content-length (mmsc's push
// proxy client); 1 unless the shutdown ended it, with what was read in
// *data (GWmalloc block, NUL-terminated).
int ReadHTTPResponseByLength(int sock, char** data, size_t* length);

// Reads up to want bytes through the TLS session when tls is set, else from
// the socket (an interrupted read is retried): the count read, 0 when the
// peer closed, < 0 on error.
long ReceiveSome(int sock, SSLSession session, bool tls, char* buf, size_t want);
int SendCommand(int sock, SSLSession session, const char* text);
int SendData(int sock, SSLSession session, const void* data, size_t length);
// The header, then the file from its start: to its end, or at most length
// bytes when length is not negative (the Content-Length announced, so that
// a file growing meanwhile never overruns it).
int SendAFile(int sock, SSLSession session, osf::File& file, const char* header, int64_t length = -1);
// The same, stopping (0) once the peer has closed after a block.
int SendAFileWhileConnected(int sock, SSLSession session, osf::File& file, const char* header,
                            int64_t length = -1);
void WaitForSocketClose(int sock, int seconds);
// Bytes the socket has received and not yet read; -1 on error.
long BytesWaiting(int sock);
// 1 when the socket can still be used (nothing waiting, or data waiting);
// 0 when the peer closed it or it is in error. Does not wait.
int IsSocketAlive(int sock);
void CloseSocketGracefully(int sock);

}  // namespace core
