// http_proxy: see http_proxy.h.
#include "platform/wsp/http_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/base/sysclock.h"

namespace core {
namespace {

// Tested only before another read, so the buffer can pass it by up to one 16384-byte read.
constexpr size_t kMaxHead = 64 * 1024;
// Six heads are read at most, five interim and one final; if the sixth is interim too, the
// exchange fails.
constexpr int kMaxInterim = 5;

// Buffers what arrives on a socket it does not own. Bytes beyond what one call takes stay in
// buffer_ for the next, so head, chunk lines and body can arrive in any split. The deadline is a
// fixed point in time shared by all reads, so a peer that trickles bytes cannot extend it.
class Reader {
 public:
  Reader(int sock, uint64_t deadline) : sock_(sock), deadline_(deadline) {}

  // Reads more into buffer_; false at the end of the connection, an error
  // or the deadline.
  bool More() {
    uint64_t now = MonotonicMs();
    // Also keeps the unsigned subtraction below from wrapping to a huge wait.
    if (now >= deadline_) return false;
    pollfd pfd{sock_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(deadline_ - now)) <= 0) return false;
    char chunk[16384];
    ssize_t n = ::recv(sock_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      // Not set when the wait runs out, which lets ProxyExchange tell a body ended by the
      // connection from one cut off by the deadline.
      ended_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  // The text up to and with the first CRLF CRLF; nothing past max.
  std::optional<std::string> Head(size_t max) {
    for (;;) {
      size_t end = buffer_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string head = buffer_.substr(0, end + 4);
        buffer_.erase(0, end + 4);
        return head;
      }
      if (buffer_.size() > max || !More()) return std::nullopt;
    }
  }

  // n is the total to have in the buffer, not the number of bytes to add to it.
  bool Fill(size_t n) {
    while (buffer_.size() < n)
      if (!More()) return false;
    return true;
  }

  // The CRLF is consumed but not returned, so an empty string means a blank line while no value
  // means failure.
  std::optional<std::string> Line(size_t max) {
    for (;;) {
      size_t end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return line;
      }
      if (buffer_.size() > max || !More()) return std::nullopt;
    }
  }

  // Call Fill(n) first: with less in the buffer this returns a shorter string without any sign of
  // it.
  std::string Take(size_t n) {
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return out;
  }

  std::string& Buffer() { return buffer_; }
  bool Ended() const { return ended_; }

 private:
  int sock_;
  uint64_t deadline_;
  std::string buffer_;
  bool ended_ = false;
};

// The value of a header in head, without regard to case; nothing if none.
std::optional<std::string> HeaderValue(const std::string& head, const char* name) {
  size_t n = std::char_traits<char>::length(name);
  // Starting at the first CRLF skips the status line. The blank line at the end has length 0 and
  // so matches no name.
  size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    size_t start = at + 2;
    size_t end = head.find("\r\n", start);
    if (end == std::string::npos) break;
    // The length test comes first so that the colon is looked for inside this line. Requiring the
    // colon right after the name keeps "Content-Length" from matching a longer name that begins
    // the same way.
    if (end - start > n && head[start + n] == ':' && strncasecmp(head.c_str() + start, name, n) == 0) {
      std::string v = head.substr(start + n + 1, end - start - n - 1);
      v.erase(0, v.find_first_not_of(" \t"));
      return v;
    }
    at = end;
  }
  return std::nullopt;
}

// Joins the chunks into a plain body: "5", "hello", "0" and a blank line, each ended by CRLF, give
// "hello". Fails when the joined size would pass maxBytes or the input stops early.
std::optional<std::string> ChunkedBody(Reader& in, size_t maxBytes) {
  std::string body;
  for (;;) {
    std::optional<std::string> line = in.Line(1024);
    if (!line) return std::nullopt;
    char* end = nullptr;
    // Parsing stops at the first character that is not a hex digit, so an extension after the size
    // is ignored: "1a;x=y" gives 26. A line with no digits leaves end at its start and is refused.
    unsigned long size = std::strtoul(line->c_str(), &end, 16);
    if (end == line->c_str()) return std::nullopt;
    if (size == 0) break;
    // Testing size alone first keeps a huge value from overflowing the sums after it. The 2 extra
    // bytes are the CRLF that follows the chunk's data.
    if (size > maxBytes || body.size() + size > maxBytes || !in.Fill(size + 2)) return std::nullopt;
    body += in.Take(size);
    in.Take(2);
  }
  // Trailer fields after the last chunk are read and dropped; only the blank line completes the
  // body.
  while (std::optional<std::string> trailer = in.Line(1024)) {
    if (trailer->empty()) return body;
  }
  return std::nullopt;
}

// True when the peer has closed its side (nothing more to read but the end).
bool PeerClosed(int sock) {
  // A zero time-out makes this a check without waiting, and MSG_PEEK leaves a waiting byte in
  // place for the real read.
  pollfd pfd{sock, POLLIN, 0};
  if (::poll(&pfd, 1, 0) <= 0) return false;
  char c;
  return ::recv(sock, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

// Puts a new connection under the caller's descriptor number, so the caller goes on using the same
// sock. The old connection is replaced only once the new one is up; options set on the old socket
// do not carry over.
bool Reconnect(int sock, const sockaddr_in& proxy, int ms) {
  int fresh = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fresh < 0) return false;
  bool ok = ConnectWithin(fresh, proxy, ms) && ::dup2(fresh, sock) == sock;
  ::close(fresh);
  // dup2 clears close-on-exec on the target, so it is set again.
  if (ok) ::fcntl(sock, F_SETFD, FD_CLOEXEC);
  return ok;
}

bool SendAll(int sock, const char* p, size_t n) {
  while (n > 0) {
    // May take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
    // error result instead of a SIGPIPE that would end the process.
    ssize_t sent = ::send(sock, p, n, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    p += sent;
    n -= static_cast<size_t>(sent);
  }
  return true;
}

}  // namespace

bool ConnectWithin(int sock, const sockaddr_in& address, int ms) {
  // The flags are kept so that the socket returns to its former blocking mode, whether or not the
  // connect works.
  int flags = ::fcntl(sock, F_GETFL);
  if (flags < 0 || ::fcntl(sock, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  bool ok = ::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (!ok && errno == EINPROGRESS) {
    pollfd pfd{sock, POLLOUT, 0};
    int error = 0;
    socklen_t len = sizeof error;
    // A socket also becomes writable when its connect fails, so SO_ERROR has to confirm the
    // success.
    ok = ::poll(&pfd, 1, ms) == 1 && ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
  }
  ::fcntl(sock, F_SETFL, flags);
  return ok;
}

// Sends one request and returns the final response, head and body, as one string. The body ends by
// chunks, by Content-Length or by the close of the connection, tried in that order.
std::optional<std::string> ProxyExchange(int sock, const sockaddr_in& proxy, const char* request, size_t length,
                                         int totalMs, size_t maxBytes) {
  // A connection the peer has already closed is replaced before anything is sent; after a failed
  // send there is no second try. This connect has its own limit of at most 30 s, since the
  // deadline for reading starts only after the send.
  if (PeerClosed(sock) && !Reconnect(sock, proxy, std::min(totalMs, 30000))) return std::nullopt;
  if (!SendAll(sock, request, length)) return std::nullopt;
  Reader in(sock, MonotonicMs() + static_cast<uint64_t>(totalMs));
  std::optional<std::string> head;
  for (int interim = 0; interim <= kMaxInterim; ++interim) {
    head = in.Head(kMaxHead);
    if (!head || head->compare(0, 5, "HTTP/") != 0) return std::nullopt;
    size_t blank = head->find(' ');
    // The character after the first space is the first digit of the status: "HTTP/1.1 100" is
    // interim and skipped, "HTTP/1.1 200" ends the loop.
    if (blank == std::string::npos || (*head)[blank + 1] != '1') break;
    head.reset();
  }
  if (!head) return std::nullopt;
  std::optional<std::string> encoding = HeaderValue(*head, "Transfer-Encoding");
  if (encoding && strncasecmp(encoding->c_str(), "chunked", 7) == 0) {
    std::optional<std::string> body = ChunkedBody(in, maxBytes);
    if (!body) return std::nullopt;
    // Copies the status line and then each header except Transfer-Encoding, which no longer fits
    // the joined body. The loop stops at the blank line, so Content-Length can be added before a
    // new one.
    size_t at = head->find("\r\n") + 2;
    std::string rebuilt = head->substr(0, at);
    while (at + 2 < head->size()) {
      size_t end = head->find("\r\n", at);
      std::string line = head->substr(at, end - at);
      if (strncasecmp(line.c_str(), "Transfer-Encoding:", 18) != 0) rebuilt += line + "\r\n";
      at = end + 2;
    }
    return rebuilt + "Content-Length: " + std::to_string(body->size()) + "\r\n\r\n" + *body;
  }
  if (std::optional<std::string> value = HeaderValue(*head, "Content-Length")) {
    unsigned long size = std::strtoul(value->c_str(), nullptr, 10);
    if (size > maxBytes || !in.Fill(size)) return std::nullopt;
    return *head + in.Take(size);
  }
  // With no length given, the body runs until the peer closes. Reading stops once the buffer is
  // over maxBytes, and the test below refuses that as well as a deadline that came before the
  // close.
  while (in.Buffer().size() <= maxBytes && in.More()) {
  }
  if (!in.Ended() || in.Buffer().size() > maxBytes) return std::nullopt;
  return *head + in.Buffer();
}

}  // namespace core
