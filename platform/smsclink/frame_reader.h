// frame_reader: the framing that UCP/EMI and CIMD2 share: a frame is the
// bytes between STX (0x02) and ETX (0x03). A resumable reader: bytes are
// fed as the socket gives them, whole frames come out.
//
// Contract:
//  - Feed appends bytes; Next hands out the next complete frame (without
//    STX and ETX) or tells what was thrown away on the way to it.
//  - Bytes outside a frame are dropped (Noise). A frame that meets a new
//    STX before its ETX is dropped (Unterminated) and the new one begins
//    there. A frame that grows beyond maxFrame without an ETX is dropped
//    (Overlong) and everything up to the next STX is skipped, so the
//    reader never holds more than maxFrame bytes of one frame.
//  - Single-threaded: the owner of the link calls it under the link's lock.
#pragma once
#include <cstddef>
#include <string>

namespace smsclink {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;

// STX, the content, ETX.
std::string Framed(const std::string& content);

enum class FrameEvent { None, Frame, Noise, Unterminated, Overlong };

class FrameReader {
 public:
  explicit FrameReader(size_t maxFrame) : maxFrame_(maxFrame) {}
  void Feed(const char* data, size_t size);
  // Frame: frame holds the frame's content. Noise / Unterminated /
  // Overlong: something was dropped (frame is empty). None: nothing more
  // until more bytes are fed.
  FrameEvent Next(std::string& frame);
  void Clear();
  size_t Buffered() const { return buf_.size() - pos_; }

 private:
  size_t maxFrame_;
  std::string buf_;
  size_t pos_ = 0;
  bool skipping_ = false;  // after an over-long frame, until the next STX
  void Compact();
};

}  // namespace smsclink
