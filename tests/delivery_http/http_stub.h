// A loopback HTTP server for the sender tests: records every request head
// it receives and answers each with the next scripted response (the last
// one repeats). Closes each connection after its answer unless the answer
// keeps it alive.
#pragma once
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/net_util.h"

class HttpStub {
 public:
  explicit HttpStub(std::vector<std::string> responses) : responses_(std::move(responses)) {
    int port = 0;
    listen_ = ListenLoopback(port);
    port_ = static_cast<unsigned>(port);
    thread_ = std::thread([this] { Run(); });
  }
  ~HttpStub() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  unsigned port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
  }
  size_t connections() const { return connections_; }

  static std::string Reply(int code, const std::string& body, const std::string& extraHeaders = "") {
    return "HTTP/1.1 " + std::to_string(code) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           extraHeaders + "\r\n" + body;
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept(listen_, nullptr, nullptr);
      if (c < 0) continue;
      ++connections_;
      Serve(c);
      ::close(c);
    }
  }
  // Answers requests on one connection until it is to be closed.
  void Serve(int c) {
    std::string buffer;
    while (!stop_) {
      size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        pollfd p{c, POLLIN, 0};
        if (stop_ || ::poll(&p, 1, 2000) <= 0) return;
        char chunk[4096];
        ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<size_t>(n));
      }
      std::string response;
      {
        std::lock_guard<std::mutex> hold(lock_);
        requests_.push_back(buffer.substr(0, end + 4));
        response = responses_[std::min(next_, responses_.size() - 1)];
        ++next_;
      }
      buffer.erase(0, end + 4);
      ::send(c, response.data(), response.size(), MSG_NOSIGNAL);
      if (response.find("Connection: close") != std::string::npos ||
          response.find("Connection: Keep-Alive") == std::string::npos)
        return;
    }
  }

  std::vector<std::string> responses_;
  size_t next_ = 0;
  int listen_ = -1;
  unsigned port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> connections_{0};
  std::mutex lock_;
  std::vector<std::string> requests_;
  std::thread thread_;
};
