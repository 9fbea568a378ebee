// http_io: whole requests from a connection, and sending on it (see
// http_io.h).
#include "core/http_io.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/debug_log.h"
#include "core/http_message.h"
#include "core/process_frame.h"
#include "core/wait_knobs.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"
#include "platform/sarvek/bind.h"

namespace core {

// Atomic because the settings loader stores it while connections may be reading. ProcessRead loads
// it again for each request, so a new value applies without a restart.
std::atomic<size_t> MaxHTTPRequestSize{kDefaultMaxHTTPRequestSize};
std::atomic<RequestLimitForHead> RequestSizeLimitHook{nullptr};

size_t RequestSizeLimit(const char* head) {
  size_t general = MaxHTTPRequestSize.load();
  RequestLimitForHead hook = RequestSizeLimitHook.load();
  // The hook can lower the limit but not raise it: with 32 MB general, a hook returning 64 MB
  // still gives 32 MB.
  return hook ? std::min(general, hook(head, general)) : general;
}

namespace {

// Longest single wait in ProcessRead. It bounds how long a quiet connection takes to notice
// ShutdownFlag.
constexpr int kReadWaitMs = 10000;
// Silence is tested between waits of kResponseWaitMs, so a silent peer can hold the reader for
// about 120 + 15 seconds.
constexpr uint64_t kResponseIdleMs = 120000;
constexpr int kResponseWaitMs = 15000;
constexpr int kSendBlockedWaitMs = 60000;
constexpr size_t kFileBlock = 16384;

std::string Reply400() {
  static const std::string body = "<html><body><h1>400 Bad Request</h1></body></html>\r\n";
  return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

std::string Reply413() {
  static const std::string body = "<html><body><h1>413 Request Entity Too Large</h1></body></html>\r\n";
  return "HTTP/1.1 413 Request Entity Too Large\r\nContent-Type: text/html\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

bool UseTLS(SSLSession session) { return session != nullptr && Sarvek.sslSend != nullptr; }

// 1 readable, 0 time-out, -1 error (errno set). Decrypted bytes waiting in
// the session count as readable at once.
int WaitReadable(int sock, SSLSession session, int ms) {
  // poll sees the socket alone. Bytes the session has already taken off it and decrypted would not
  // wake poll, and a request that had fully arrived would sit until the time-out.
  if (UseTLS(session) && Sarvek.sslDataPending(session) > 0) return 1;
  struct pollfd p = {sock, POLLIN, 0};
  int r = ::poll(&p, 1, ms);
  // An interrupted wait counts as a time-out: the callers then go round their loops and test
  // shutdown and idle time again.
  if (r < 0 && errno == EINTR) return 0;
  // Any event counts as readable, a hang-up or socket error included. The read that follows tells
  // which it was.
  return r > 0 ? 1 : r;
}

// Drops the line ends and blanks between pipelined requests.
void DropLeadingWhitespace(char* buf, size_t& length) {
  size_t skip = 0;
  while (skip < length && IsRequestGapByte(static_cast<unsigned char>(buf[skip]))) ++skip;
  if (skip == 0) return;
  // The ranges overlap, hence memmove. "\r\nGET" of length 5 becomes "GET" of length 3, and the
  // old tail stays behind the new NUL, so a caller's count of written bytes must not shrink with
  // length.
  std::memmove(buf, buf + skip, length - skip);
  length -= skip;
  buf[length] = '\0';
}

// True when what was received already shows the request is over the
// limit: more bytes than the limit, or a Content-Length that says so.
bool OverLimit(const RequestScan& scan, size_t length, size_t complete, size_t limit) {
  // A whole request is judged by its own size, without the pipelined bytes after it that length
  // also counts.
  if (complete) return complete > limit;
  if (length > limit) return true;
  if (scan.headerEnd == 0 || scan.chunked) return false;
  size_t c = scan.contentLength;
  // The order matters: GetContentLength gives SIZE_MAX for a number too big to hold, and adding
  // headerEnd to that would wrap to a small sum. Testing c alone first rules this out.
  return c > limit || scan.headerEnd + c > limit;
}

}  // namespace

HTTPRequestBuffer::~HTTPRequestBuffer() {
  // FreeData and FreeCarry may each park their block in spare, so spare has to be freed after
  // both.
  FreeData();
  FreeCarry();
  if (spare) GWfree(spare);
  spare = nullptr;
}

// Keeps the larger of block and the kept one (each zero past dirty), if
// it is not too large; frees the other.
void HTTPRequestBuffer::Keep(char* block, size_t capacity, size_t dirty) {
  if (!block) return;
  // A capacity of 0 marks a block whose size is unknown, which cannot be reused. Of two blocks
  // equal in size the one already kept stays.
  if (capacity == 0 || capacity > kKeptRequestBlock || (spare && spareCapacity >= capacity)) {
    GWfree(block);
    return;
  }
  if (spare) GWfree(spare);
  spare = block;
  spareCapacity = capacity;
  spareDirty = dirty;
}

void HTTPRequestBuffer::FreeData() {
  // Keep takes over the block, either as spare or by freeing it, so data must be forgotten here. A
  // second call finds null and does nothing.
  Keep(data, dataCapacity, dataDirty);
  data = nullptr;
  length = 0;
  dataCapacity = 0;
  dataDirty = 0;
}

void HTTPRequestBuffer::FreeCarry() {
  // The written part is the carried bytes and their NUL, hence the + 1.
  Keep(carryData, carryCapacity, carryLength + 1);
  carryData = nullptr;
  carryLength = 0;
  carryReadAhead = 0;
  carryCapacity = 0;
}

bool HTTPRequestBuffer::AppendReadAhead(const char* bytes, size_t n) {
  if (n == 0) return true;
  // Strictly larger than n, because the terminating NUL needs a byte too.
  if (!carryData && spare && spareCapacity > n) {
    // Clears what the last request wrote, so that the block is zero past carryLength again, as
    // Keep is later told it is.
    std::memset(spare, 0, spareDirty);
    carryData = spare;
    carryCapacity = spareCapacity;
    spare = nullptr;
  }
  if (carryLength + n + 1 > carryCapacity) {
    // The result goes to a separate pointer, so that on failure carryData and its counters still
    // describe the old block.
    char* grown = static_cast<char*>(GWrealloc(carryData, carryLength + n + 1));
    if (!grown) return false;
    carryData = grown;
    carryCapacity = carryLength + n + 1;
  }
  std::memcpy(carryData + carryLength, bytes, n);
  carryLength += n;
  // Counted apart from carryLength so that ProcessRead can log the left-over pipelined bytes
  // without these.
  carryReadAhead += n;
  carryData[carryLength] = '\0';
  return true;
}

void LoadHttpRequestLimit() {
  char buf[32] = {0};
  SMSIniGetProfileString("KORVEL", "MaxHTTPRequestSize", "", buf, sizeof buf);
  // Text that does not start with a number converts to 0, which selects the default just as an
  // empty setting does.
  unsigned long long v = std::strtoull(buf, nullptr, 10);
  MaxHTTPRequestSize = v ? static_cast<size_t>(v) : kDefaultMaxHTTPRequestSize;
}

// Fills a private buffer until ScanHTTPRequest reports a whole request, then hands the block to
// request and puts surplus bytes into the carry. The early returns leave request.data null, since
// FreeData ran first.
int ProcessRead(int sock, SSLSession session, HTTPRequestBuffer& request) {
  // Must come before a block is chosen: it turns the previous request's block into the spare that
  // this read can reuse.
  request.FreeData();
  // The 16 spare bytes are kept through the whole read: 5000 carried bytes need a capacity of at
  // least 5016.
  size_t capacity = std::max<size_t>(2048, request.carryLength + 16);
  if (request.carryData && request.carryLength > request.carryReadAhead)
    WriteDebugLogF("ProcessRead", "%u bytes read from HTTP proxy socket pipeline",
                   static_cast<unsigned>(request.carryLength - request.carryReadAhead));
  char* buf;
  size_t length = 0;
  size_t dirty = 0;  // bytes of buf written (the NUL included)
  if (request.carryData && request.carryCapacity >= capacity) {
    // The carried bytes lie in a block with room to read on: it becomes
    // the request's.
    buf = request.carryData;
    capacity = request.carryCapacity;
    length = request.carryLength;
    dirty = length + 1;
    // buf owns the block now. Clearing the pointer first makes FreeCarry reset the counters
    // without keeping or freeing memory still in use.
    request.carryData = nullptr;
    request.FreeCarry();
  } else {
    if (request.spare && request.spareCapacity >= capacity) {
      buf = request.spare;
      capacity = request.spareCapacity;
      std::memset(buf, 0, request.spareDirty);
      request.spare = nullptr;
    } else {
      buf = static_cast<char*>(GWmalloc(capacity));
    }
    if (!buf) return 0;
    if (request.carryData) {
      std::memcpy(buf, request.carryData, request.carryLength);
      length = request.carryLength;
      buf[length] = '\0';
      dirty = length + 1;
      // Runs after the copy, and may make the old carry block the new spare.
      request.FreeCarry();
    }
  }
  DropLeadingWhitespace(buf, length);
  // The general limit holds until the header block is complete; only then can the hook choose one
  // for this request.
  size_t limit = MaxHTTPRequestSize.load();
  bool limitOfHead = false;  // limit is the one for this request's header block
  bool tls = UseTLS(session);
  size_t complete = 0;
  bool tooLarge = false;
  bool malformed = false;
  // Kept between reads, so each read looks only at what it brought.
  RequestScan scan;
  uint64_t lastData = MonotonicMs();
  const uint64_t idleMs = Waits().requestIdleMs;
  while (!ShutdownFlag.load()) {
    // Scanned before any wait, because carried bytes may already hold a whole request, and waiting
    // for more would stall a client that expects its answer.
    complete = ScanHTTPRequest(scan, buf, length);
    // A control byte where the request line begins, or a NUL inside the
    // header block: no byte that may follow makes a request of it.
    if (length && (IsBadRequestStart(static_cast<unsigned char>(buf[0])) || (!complete && scan.headerBlocked))) {
      malformed = true;
      break;
    }
    // Done once, and before OverLimit in the same round, so that a body too long for this path is
    // refused on its announced length. With a 200-byte header block, Content-Length 5000 and a
    // limit of 4096, the 413 goes out without waiting for the body.
    if (scan.headerEnd && !limitOfHead) {
      limitOfHead = true;
      limit = RequestSizeLimit(buf);
    }
    // Tested before the exit for a complete request, so a request that arrived whole in one read
    // is held to the limit too.
    if (OverLimit(scan, length, complete, limit)) {
      tooLarge = true;
      break;
    }
    if (complete) break;
    uint64_t quiet = MonotonicMs() - lastData;
    if (quiet > idleMs) break;
    // The wait is cut to the idle time left: with 180000 ms allowed and 175000 passed it is 5001
    // ms. The extra millisecond carries quiet past idleMs, which the strict comparison above
    // needs.
    int r = WaitReadable(sock, session, static_cast<int>(std::min<uint64_t>(kReadWaitMs, idleMs - quiet + 1)));
    if (r == 0) continue;
    if (r < 0) {
      WriteDebugLogF("ProcessRead", "Error %lu from Winsock:select", static_cast<unsigned long>(errno));
      break;
    }
    // A plain socket is read into whatever room the buffer has: asking
    // first how much is waiting costs a system call per request, and a
    // closed peer shows as a read of nothing all the same.
    long waiting = tls ? BytesWaiting(sock) : static_cast<long>(std::max<size_t>(capacity - length - 16, 1024));
    if (waiting < 0) {
      WriteDebugLogF("ProcessRead", "Error %lu from Winsock:ioctlsocket", static_cast<unsigned long>(errno));
      break;
    }
    // The socket may be empty while the session still holds decrypted bytes; only when both have
    // none is this the end.
    if (waiting == 0 && tls) waiting = Sarvek.sslDataPending(session);
    if (waiting == 0) {
      WriteDebugLog("ProcessRead", "End of socket");
      break;
    }
    if (tls && waiting < 1024) waiting = 1024;
    size_t want = static_cast<size_t>(waiting);
    if (length + want + 16 > capacity) {
      size_t grown = std::max(capacity * 3 / 2, length + want + 16);
      // realloc may move the block, so pointers into buf do not survive this. The scan keeps
      // offsets, which do.
      char* bigger = static_cast<char*>(GWrealloc(buf, grown));
      if (!bigger) {
        WriteDebugLog("ProcessRead", "Out of memory");
        WriteDebugLogF("ProcessRead", "Unable to allocate %u bytes", static_cast<unsigned>(grown));
        GWfree(buf);
        return 0;
      }
      buf = bigger;
      capacity = grown;
    }
    long got = ReceiveSome(sock, session, tls, buf + length, want);
    if (got < 0) {
      WriteDebugLogF("ProcessRead", "Error %lu from Winsock:recv", static_cast<unsigned long>(errno));
      break;
    }
    if (got == 0) {
      WriteDebugLog("ProcessRead", "End of socket");
      break;
    }
    bool first = length == 0;
    length += static_cast<size_t>(got);
    buf[length] = '\0';
    // A high-water mark: it does not fall when length shrinks, since the bytes beyond are still
    // written and must be zeroed before reuse.
    dirty = std::max(dirty, length + 1);
    // Moving bytes is possible only here, while the scan still stands at offset 0; later its saved
    // offsets would point to the wrong places. If the read brought nothing but gap bytes, length
    // is 0 again and the next read counts as the first.
    if (first) DropLeadingWhitespace(buf, length);
    // The idle time runs from the last bytes received, not from the start of the request.
    lastData = MonotonicMs();
  }
  if (tooLarge) {
    WriteDebugLogF("ProcessRead", "Request larger than %u bytes refused", static_cast<unsigned>(limit));
    std::string reply = Reply413();
    SendData(sock, session, reply.data(), reply.size());
    GWfree(buf);
    return 0;
  }
  if (malformed) {
    WriteDebugLogF("ProcessRead", "Malformed HTTP request of %u bytes refused", static_cast<unsigned>(length));
    std::string reply = Reply400();
    SendData(sock, session, reply.data(), reply.size());
    GWfree(buf);
    return 0;
  }
  // Peer closed, idle too long, read error and shutdown all end here, without a reply.
  if (!complete) {
    if (length) WriteDebugLogF("ProcessRead", "Received %u bytes - incomplete HTTP request", static_cast<unsigned>(length));
    GWfree(buf);
    return 0;
  }
  if (length > complete) {
    size_t surplus = length - complete;
    request.carryData = static_cast<char*>(GWmalloc(surplus + 1));
    if (request.carryData) {
      request.carryCapacity = surplus + 1;
      std::memcpy(request.carryData, buf + complete, surplus);
      request.carryData[surplus] = '\0';
      request.carryLength = surplus;
      WriteDebugLogF("ProcessRead", "%u bytes written to HTTP proxy socket pipeline", static_cast<unsigned>(surplus));
    }
    // Cut before the chunks are stripped, so that HttpChunkStrip sees this request alone and not
    // the start of the next.
    length = complete;
    buf[length] = '\0';
  }
  if (scan.chunked) {
    int invalid = 0;
    // Works in place and only shortens: the 15-byte body "5\r\nhello\r\n0\r\n\r\n" becomes the 5
    // bytes "hello".
    HttpChunkStrip(buf, &length, &invalid);
  }
  request.data = buf;
  request.length = length;
  request.dataCapacity = capacity;
  // dirty still covers the bytes that cutting and stripping left behind length.
  request.dataDirty = dirty;
  return 1;
}

// Without a Content-Length above 0 the end is not known, and reading goes on until the peer
// closes, falls silent or passes the limit. The caller owns the block in *data even when 0 is
// returned for shutdown; *data is null only if the first allocation failed.
int ReadHTTPResponseByLength(int sock, char** data, size_t* length) {
  *data = nullptr;
  *length = 0;
  size_t capacity = 8192;
  char* buf = static_cast<char*>(GWmalloc(capacity));
  if (!buf) return 0;
  size_t n = 0;
  size_t total = 0;  // 0: not known yet
  const size_t limit = MaxHTTPRequestSize.load();
  uint64_t lastData = MonotonicMs();
  while (!ShutdownFlag.load() && MonotonicMs() - lastData <= kResponseIdleMs) {
    // Terminated on each round because the header functions search up to a NUL. The 16 bytes kept
    // free leave room for it.
    buf[n] = '\0';
    if (total == 0) {
      // Content-length is only read from a complete header block.
      size_t h = GetHeaderEndOffset(buf);
      size_t c = h ? GetContentLength(buf) : 0;
      if (c) total = h + c;
    }
    if ((total && n >= total) || n > limit) break;
    int r = WaitReadable(sock, nullptr, kResponseWaitMs);
    if (r == 0) continue;
    long waiting = r < 0 ? -1 : BytesWaiting(sock);
    // Readable with nothing waiting means that the peer has closed.
    if (waiting <= 0) break;
    size_t want = static_cast<size_t>(waiting);
    if (n + want + 16 > capacity) {
      size_t grown = std::max(capacity * 3 / 2, n + want + 16);
      char* bigger = static_cast<char*>(GWrealloc(buf, grown));
      // The old block is still valid after a failed growth, so what was read so far is returned.
      if (!bigger) break;
      buf = bigger;
      capacity = grown;
    }
    long got = ReceiveSome(sock, nullptr, false, buf + n, want);
    if (got <= 0) break;
    n += static_cast<size_t>(got);
    lastData = MonotonicMs();
  }
  buf[n] = '\0';
  *data = buf;
  *length = n;
  return ShutdownFlag.load() ? 0 : 1;
}

int SendData(int sock, SSLSession session, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  bool tls = UseTLS(session);
  size_t sent = 0;
  while (sent < length) {
    // Keeps the count within the int that sslSend takes.
    size_t chunk = std::min<size_t>(length - sent, 1u << 30);
    long n;
    if (tls) {
      n = Sarvek.sslSend(session, p + sent, static_cast<int>(chunk));
    } else {
      n = ::send(sock, p + sent, chunk, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        struct pollfd w = {sock, POLLOUT, 0};
        // Room again means trying the same bytes once more. A time-out falls through with n still
        // negative and ends the send as failed.
        if (::poll(&w, 1, kSendBlockedWaitMs) > 0) continue;
      }
    }
    if (n < 1) {
      WriteDebugLogF("SendData", "Error on send data %u", static_cast<unsigned>(errno));
      return 0;
    }
    sent += static_cast<size_t>(n);
    if (sent < length)
      WriteDebugLogF("SendData", "Debug:  Sent %u bytes of %u total", static_cast<unsigned>(sent),
                     static_cast<unsigned>(length));
  }
  return 1;
}

long ReceiveSome(int sock, SSLSession session, bool tls, char* buf, size_t want) {
  if (tls) return Sarvek.sslRecv(session, buf, static_cast<int>(std::min<size_t>(want, 1u << 30)));
  long got;
  do got = ::recv(sock, buf, want, 0);
  while (got < 0 && errno == EINTR);
  return got;
}

int SendCommand(int sock, SSLSession session, const char* text) {
  // Text and line end go out from one buffer; a null text sends just the empty line.
  std::string line = text ? text : "";
  line += "\r\n";
  return SendData(sock, session, line.data(), line.size());
}

namespace {

// The header and the first file bytes share a send: a 300-byte header leaves room for 16084 bytes
// of the file in the first block.
int SendFileBlocks(int sock, SSLSession session, osf::File& file, const char* header, bool whileConnected,
                   int64_t length) {
  std::string block;
  block.reserve(kFileBlock);
  if (header) block = header;
  if (!file.Seek(0)) return 0;
  // Such a header would leave no room below: at exactly 16384 bytes room is 0, nothing is read,
  // and the loop would end with the file unsent. A longer one would make the subtraction wrap.
  if (block.size() >= kFileBlock) {  // a header longer than a block goes first, alone
    if (!SendData(sock, session, block.data(), block.size())) {
      WriteDebugLogF("SendAFile", "Error %08X (%u) sending response", static_cast<unsigned>(errno),
                     static_cast<unsigned>(errno));
      return 0;
    }
    block.clear();
  }
  char buf[kFileBlock];
  // A file that grows while it is sent ends at the length announced.
  uint64_t left = length < 0 ? UINT64_MAX : static_cast<uint64_t>(length);
  for (;;) {
    size_t room = kFileBlock - block.size();
    if (room > left) room = static_cast<size_t>(left);
    // Once the announced length is used up, room is 0 and the loop ends without touching the file.
    long got = room ? file.Read(buf, room) : 0;
    if (got > 0) left -= static_cast<uint64_t>(got);
    if (got > 0) block.append(buf, static_cast<size_t>(got));
    // Also reached when nothing was read, so an empty file still gets its header sent.
    if (!block.empty() && !SendData(sock, session, block.data(), block.size())) {
      WriteDebugLogF("SendAFile", "Error %08X (%u) sending response", static_cast<unsigned>(errno),
                     static_cast<unsigned>(errno));
      return 0;
    }
    block.clear();
    if (got <= 0) break;
    if (whileConnected && !IsSocketAlive(sock)) return 0;
  }
  return 1;
}

}  // namespace

int SendAFile(int sock, SSLSession session, osf::File& file, const char* header, int64_t length) {
  return SendFileBlocks(sock, session, file, header, false, length);
}

int SendAFileWhileConnected(int sock, SSLSession session, osf::File& file, const char* header, int64_t length) {
  return SendFileBlocks(sock, session, file, header, true, length);
}

// Reads and discards what the peer sends until it closes, an error occurs, the time is up or
// shutdown begins.
void WaitForSocketClose(int sock, int seconds) {
  uint64_t end = MonotonicMs() + static_cast<uint64_t>(seconds > 0 ? seconds : 0) * 1000;
  while (!ShutdownFlag.load() && MonotonicMs() < end) {
    struct pollfd p = {sock, POLLIN, 0};
    // The wait is not cut to the time left, so the function can return some 5 seconds after end.
    int r = ::poll(&p, 1, 5000);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      WriteDebugLogF("WaitForSocketClose", "WinSock reported select condition %u", static_cast<unsigned>(errno));
      return;
    }
    if (r == 0) {
      SleepMs(100);
      continue;
    }
    long waiting = BytesWaiting(sock);
    if (waiting < 0) {
      WriteDebugLogF("WaitForSocketClose", "WinSock reported ioctlsocket condition %u", static_cast<unsigned>(errno));
      return;
    }
    // poll reported the socket ready although no bytes are waiting, which is how an orderly close
    // shows.
    if (waiting == 0) {
      WriteDebugLog("WaitForSocketClose", "WinSock reported ioctlsocket complete");
      return;
    }
    char discard[500];
    long got = ::recv(sock, discard, sizeof discard, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      WriteDebugLogF("WaitForSocketClose", "WinSock reported recv condition %u", static_cast<unsigned>(errno));
      return;
    }
    if (got == 0) {
      WriteDebugLog("WaitForSocketClose", "WinSock reported recv complete");
      return;
    }
  }
}

long BytesWaiting(int sock) {
  int n = 0;
  if (::ioctl(sock, FIONREAD, &n) != 0) return -1;
  return n;
}

int IsSocketAlive(int sock) {
  if (sock < 0) return 0;
  struct pollfd p = {sock, POLLIN, 0};
  int r = ::poll(&p, 1, 0);
  if (r < 0) return 0;
  // No event at all means an open, quiet connection.
  if (r == 0) return 1;
  if (p.revents & (POLLERR | POLLNVAL)) return 0;
  // With data waiting the socket still counts as usable even if the peer has closed after sending
  // it; ready but empty means closed.
  return BytesWaiting(sock) > 0 ? 1 : 0;
}

void CloseSocketGracefully(int sock) {
  if (sock < 0) return;
  ::shutdown(sock, SHUT_WR);
  // The write side is shut down first so that the peer sees the end and can close in turn. Reading
  // its remaining bytes before close matters on TCP, where closing with unread data can reset the
  // connection and lose the end of the reply.
  WaitForSocketClose(sock, 60);
  ::close(sock);
}

}  // namespace core
