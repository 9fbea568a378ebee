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
#pragma once
#include <mutex>
#include <string>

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

}  // namespace smsclink
