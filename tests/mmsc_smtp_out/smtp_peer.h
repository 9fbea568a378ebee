// A scripted SMTP server on 127.0.0.1 for the replies no real server
// gives: each connection gets the greeting, then one scripted reply per
// command (the DATA text counts as one command, read up to its "."). A
// reply "CLOSE" closes the connection instead, and a reply ending in
// "<CLOSE>" is sent without that mark and then closed; a greeting or reply
// "SILENT" sends nothing more and holds the connection open until the peer
// is destroyed; when the script runs out, "250 ok" is given. Everything
// received is kept.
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

class ScriptedSMTPPeer {
 public:
  ScriptedSMTPPeer(std::string greeting, std::vector<std::string> replies)
      : greeting_(std::move(greeting)), replies_(std::move(replies)) {
    fd_ = ListenLoopback(port_);
    if (fd_ >= 0) thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedSMTPPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  std::string received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  int connections() const { return connections_.load(); }

 private:
  bool Send(int c, const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
      ssize_t n = ::send(c, text.data() + at, text.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }
  // The next command (a line, or the DATA text up to its "." line).
  bool Read(int c, std::string& pending, bool data, std::string& out) {
    const std::string end = data ? "\r\n.\r\n" : "\r\n";
    for (int idle = 0; idle < 100 && !stop_;) {
      size_t at = pending.find(end);
      if (at != std::string::npos) {
        out = pending.substr(0, at + end.size());
        pending.erase(0, at + end.size());
        return true;
      }
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) {
        ++idle;
        continue;
      }
      char buf[8192];
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return false;
      pending.append(buf, static_cast<size_t>(n));
    }
    return false;
  }
  // Reads and answers nothing until the client closes or the peer stops.
  void Hold(int c) {
    while (!stop_) {
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[8192];
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      std::lock_guard<std::mutex> lock(mutex_);
      received_.append(buf, static_cast<size_t>(n));
    }
  }
  void Serve(int c) {
    ++connections_;
    if (greeting_ == "SILENT") return Hold(c);
    if (!Send(c, greeting_)) return;
    std::string pending, command;
    bool data = false;
    for (size_t i = 0; Read(c, pending, data, command); ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        received_ += command;
      }
      std::string reply = i < replies_.size() ? replies_[i] : "250 ok\r\n";
      if (reply == "CLOSE") return;
      if (reply == "SILENT") return Hold(c);
      const std::string mark = "<CLOSE>";
      if (reply.size() >= mark.size() && reply.compare(reply.size() - mark.size(), mark.size(), mark) == 0) {
        Send(c, reply.substr(0, reply.size() - mark.size()));
        return;
      }
      data = command.rfind("DATA", 0) == 0 && reply.rfind("354", 0) == 0;
      if (!Send(c, reply)) return;
    }
  }
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      Serve(c);
      close(c);
    }
  }
  std::string greeting_;
  std::vector<std::string> replies_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};
