// A loopback HTTP peer for the route tests: it answers each request it
// reads with the next canned reply and keeps what it got. A reply may close
// the connection after it, or never come (the peer holds the connection).
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/net_util.h"

// One background thread does all the socket work: it polls the listener and the accepted
// connections, gathers bytes in a buffer per connection, and cuts whole requests off the front.
// All connections draw on a single reply queue, so replies go out in the order in which requests
// are completed, whichever connection they came on. Once the thread runs, it alone touches the
// reply queue and the buffers. The test's thread sees only the port, the atomic connection count
// and the recorded requests, which a mutex guards.
struct CannedReply {
  std::string text;    // sent as it is; empty: no answer at all
  bool close = false;  // close the connection after sending
};

class CannedHTTPPeer {
 public:
  explicit CannedHTTPPeer(std::vector<CannedReply> replies) : replies_(replies.begin(), replies.end()) {
    // The port number is picked before the socket is bound, so another process may take it in
    // between; a failed bind or listen closes the socket and tries a new port.
    for (int tries = 0; tries < 20 && listen_ < 0; ++tries) {
      port_ = ReserveLoopbackPort();
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int one = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(port_));
      if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 8) == 0)
        listen_ = fd;
      else
        close(fd);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~CannedHTTPPeer() {
    // The thread must end before the listener is closed, because Run still polls that descriptor.
    stop_ = true;
    thread_.join();
    if (listen_ >= 0) close(listen_);
  }
  int port() const { return port_; }
  int connections() const { return connections_.load(); }
  // Returns a copy made under the lock, so the caller can index it while the thread appends more.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> l(lock_);
    return requests_;
  }

 private:
  void Run() {
    std::vector<int> open;
    while (!stop_) {
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      for (int s : open) fds.push_back({s, POLLIN, 0});
      // The 50 ms limit bounds how long the destructor waits for stop_ to be noticed on idle
      // sockets.
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        int s = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (s >= 0) {
          open.push_back(s);
          ++connections_;
          buffers_.emplace_back();
        }
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        int s = fds[i].fd;
        // fds[0] is the listener, so connection i sits at i - 1 in open and buffers_. A socket
        // accepted in this round was appended after fds was built, which leaves these positions
        // valid.
        size_t at = i - 1;
        char buf[65536];
        ssize_t n = read(s, buf, sizeof buf);
        if (n <= 0) {
          close(s);
          open[at] = -1;
          continue;
        }
        buffers_[at].append(buf, static_cast<size_t>(n));
        std::string one;
        while (TakeRequest(buffers_[at], one)) {
          {
            std::lock_guard<std::mutex> l(lock_);
            requests_.push_back(one);
          }
          CannedReply r = replies_.empty() ? CannedReply{"HTTP/1.1 500 No more\r\nContent-Length: 0\r\n\r\n", true}
                                           : replies_.front();
          if (!replies_.empty()) replies_.pop_front();
          // The empty reply has been used up by now, and a further request already in the buffer
          // still gets the next one.
          if (r.text.empty()) continue;  // hold the connection, say nothing
          (void)!write(s, r.text.data(), r.text.size());
          if (r.close) {
            close(s);
            open[at] = -1;
            break;
          }
        }
      }
      // Closed entries were only marked -1 so that positions held during the loop above; erasing
      // from the back keeps the indexes still to be visited right in both vectors.
      for (size_t i = open.size(); i-- > 0;)
        if (open[i] < 0) open.erase(open.begin() + i), buffers_.erase(buffers_.begin() + i);
    }
    for (int s : open) close(s);
  }
  // One whole request (head and Content-Length body) off the front of buf.
  static bool TakeRequest(std::string& buf, std::string& out) {
    size_t end = buf.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    size_t length = 0;
    size_t cl = buf.find("Content-Length: ");
    // A match past the head's end belongs to the body and is ignored. For a head ending at offset
    // 40 with "Content-Length: 5", the request is complete at 40 + 4 + 5 = 49 bytes; without the
    // field the body counts as empty.
    if (cl != std::string::npos && cl < end) length = std::strtoul(buf.c_str() + cl + 16, nullptr, 10);
    if (buf.size() < end + 4 + length) return false;
    out = buf.substr(0, end + 4 + length);
    buf.erase(0, end + 4 + length);
    return true;
  }

  int listen_ = -1;
  int port_ = 0;
  std::deque<CannedReply> replies_;
  std::vector<std::string> buffers_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex lock_;
  std::vector<std::string> requests_;
  std::thread thread_;
};
