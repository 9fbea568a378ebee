// frame_reader: STX/ETX framing (see frame_reader.h).
#include "platform/smsclink/frame_reader.h"

#include <cstring>

namespace smsclink {

std::string Framed(const std::string& content) {
  std::string out;
  out.reserve(content.size() + 2);
  out += kStx;
  out += content;
  out += kEtx;
  return out;
}

void FrameReader::Feed(const char* data, size_t size) {
  Compact();
  buf_.append(data, size);
}

void FrameReader::Clear() {
  std::string().swap(buf_);
  pos_ = 0;
  skipping_ = false;
}

void FrameReader::Compact() {
  if (pos_ == 0) return;
  if (pos_ >= buf_.size()) {
    buf_.clear();
  } else {
    buf_.erase(0, pos_);
  }
  pos_ = 0;
}

FrameEvent FrameReader::Next(std::string& frame) {
  frame.clear();
  const char* base = buf_.data();
  size_t end = buf_.size();
  if (pos_ >= end) return FrameEvent::None;
  // Before a frame: everything up to the next STX is dropped.
  if (skipping_ || base[pos_] != kStx) {
    const void* stx = memchr(base + pos_, kStx, end - pos_);
    bool wasSkipping = skipping_;
    if (!stx) {
      pos_ = end;
      return wasSkipping ? FrameEvent::None : FrameEvent::Noise;
    }
    pos_ = static_cast<size_t>(static_cast<const char*>(stx) - base);
    skipping_ = false;
    if (!wasSkipping) return FrameEvent::Noise;
  }
  // base[pos_] is STX: look for the ETX, or a new STX that cuts this frame.
  size_t limit = end - pos_ - 1 < maxFrame_ + 1 ? end : pos_ + 1 + maxFrame_ + 1;
  for (size_t i = pos_ + 1; i < limit; ++i) {
    if (base[i] == kEtx) {
      frame.assign(base + pos_ + 1, i - pos_ - 1);
      pos_ = i + 1;
      return FrameEvent::Frame;
    }
    if (base[i] == kStx) {
      pos_ = i;
      return FrameEvent::Unterminated;
    }
  }
  if (end - pos_ - 1 > maxFrame_) {
    pos_ = pos_ + 1 + maxFrame_;
    skipping_ = true;
    return FrameEvent::Overlong;
  }
  return FrameEvent::None;  // incomplete: wait for more
}

}  // namespace smsclink
