// stx_link: framed protocol links (see stx_link.h).
#include "platform/smsclink/stx_link.h"

#include <chrono>

#include "platform/smsclink/link_io.h"

namespace smsclink {
namespace {

using Clock = std::chrono::steady_clock;

void ProcessBuffered(StxLink& link) {
  std::string frame;
  // down is tested again before each frame because Dispatch may take the link down, and frames
  // after that must not be served.
  while (!link.down) {
    switch (link.reader.Next(frame)) {
      case FrameEvent::None:
        return;
      case FrameEvent::Frame:
        link.Dispatch(frame);
        break;
      case FrameEvent::Noise:
        link.trace("%s bytes outside a frame dropped", link.name.c_str());
        break;
      case FrameEvent::Unterminated:
        link.trace("%s frame without ETX dropped", link.name.c_str());
        break;
      case FrameEvent::Overlong:
        link.trace("%s over-long frame dropped", link.name.c_str());
        break;
    }
  }
}

}  // namespace

// Drops buffered input along with the link, but does not close the socket.
void MarkDown(StxLink& link) {
  link.down = true;
  link.reader.Clear();
}

void Pump(StxLink& link, int waitMs) {
  if (link.down) return;
  ProcessBuffered(link);
  // With our answer already in hand, waiting for more input would only delay WaitForAnswer.
  if (link.down || (link.waiting && link.answered)) return;
  std::string bytes;
  int rc = ReadSome(link.fd, waitMs, bytes);
  if (rc < 0) {
    link.trace("%s link closed by the peer", link.name.c_str());
    MarkDown(link);
    return;
  }
  if (rc > 0) {
    link.reader.Feed(bytes.data(), bytes.size());
    ProcessBuffered(link);
  }
}

bool WaitForAnswer(StxLink& link, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Tested before down, so an answer that came just before the link ended still counts.
    if (link.answered) return true;
    if (link.down) return false;
    auto now = Clock::now();
    if (now >= deadline) return false;
    int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
    // The division above cuts fractions of a millisecond; adding one avoids zero-length waits that
    // would spin until the deadline.
    Pump(link, ms < 100 ? ms + 1 : 100);
  }
}

bool Send(StxLink& link, const std::string& bytes, int timeoutMs) {
  if (link.down) return false;
  if (WriteAll(link.fd, bytes, timeoutMs)) return true;
  link.trace("%s write failed: link lost", link.name.c_str());
  MarkDown(link);
  return false;
}

bool LinkSound(StxLink& link) {
  if (link.down) return false;
  if (!PeerOpen(link.fd)) {
    // Reads once without waiting, to serve what came before the close. That read may return data
    // rather than the end, so MarkDown follows in either case.
    Pump(link, 0);
    MarkDown(link);
    return false;
  }
  return true;
}

}  // namespace smsclink
