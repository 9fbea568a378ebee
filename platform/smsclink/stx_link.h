// stx_link: one link of an STX/ETX framed protocol (UCP/EMI, CIMD2) on a
// socket, as both engines keep it: input framing, the one outstanding
// operation of ours and its answer, and the link's end.
//
// Contract:
//  - The engine derives its link from StxLink and gives Dispatch (called
//    for each whole frame, in order) and a trace function. Every call
//    below is made under the link's mutex.
//  - Pump handles what is buffered, then waits up to waitMs for input when
//    no answer is pending; bytes outside frames, frames without ETX and
//    over-long frames are dropped with a trace line.
//  - WaitForAnswer serves the link until answered is set (by Dispatch),
//    the link goes down or timeoutMs passes; true when answered.
//  - Send writes a whole frame; a failed write takes the link down.
//  - LinkSound: false once the link is down or the peer has closed (what
//    arrived before the close is served first).
//  - Registry<T> names an engine's links (T derives from StxLink) by
//    socket: Open registers a new link and takes an older one of the same
//    socket down; Find looks one up and, when the caller gives a
//    connection name, names the link after it from then on. Any thread.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/smsclink/frame_reader.h"

namespace smsclink {

using TraceProc = void (*)(const char* fmt, ...);

struct StxLink {
  StxLink(int socket, const std::string& linkName, bool serverSide, size_t maxFrame, TraceProc traceProc)
      : fd(socket), name(linkName), server(serverSide), reader(maxFrame), trace(traceProc) {}
  virtual ~StxLink() = default;
  virtual void Dispatch(const std::string& frame) = 0;

  int fd;
  std::recursive_mutex mu;
  std::string name;
  bool server;  // the SMSC's connection to our receive port
  bool down = false;
  FrameReader reader;
  TraceProc trace;
  bool waiting = false;   // an operation of ours waits for its answer
  bool answered = false;  // ... and has it
};

void Pump(StxLink& link, int waitMs);
bool WaitForAnswer(StxLink& link, int timeoutMs);
bool Send(StxLink& link, const std::string& bytes, int timeoutMs);
bool LinkSound(StxLink& link);
void MarkDown(StxLink& link);

template <typename T>
class Registry {
 public:
  std::shared_ptr<T> Open(std::shared_ptr<T> link) {
    std::shared_ptr<T> old;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto& slot = links_[link->fd];
      old = std::move(slot);
      slot = link;
    }
    if (old) {
      std::lock_guard<std::recursive_mutex> g(old->mu);
      MarkDown(*old);
    }
    return link;
  }
  std::shared_ptr<T> Find(int fd, const char* connectionName = nullptr) {
    std::shared_ptr<T> link;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = links_.find(fd);
      if (it == links_.end()) return nullptr;
      link = it->second;
    }
    if (connectionName && *connectionName) {
      std::lock_guard<std::recursive_mutex> g(link->mu);
      if (link->name != connectionName) link->name = connectionName;
    }
    return link;
  }

 private:
  std::mutex mu_;
  std::unordered_map<int, std::shared_ptr<T>> links_;
};

}  // namespace smsclink
