// The frames a UCP or CIMD link would read from a byte stream that arrives
// in two pieces (a read may split a frame anywhere).
#pragma once
#include <cstdint>
#include <string>

#include "platform/smsclink/frame_reader.h"

template <typename Fn>
void ForEachStxFrame(const uint8_t* data, size_t size, size_t maxFrame, Fn fn) {
  smsclink::FrameReader reader(maxFrame);
  const char* bytes = reinterpret_cast<const char*>(data);
  size_t half = size / 2;
  std::string frame;
  for (int piece = 0; piece < 2; ++piece) {
    if (piece == 0)
      reader.Feed(bytes, half);
    else
      reader.Feed(bytes + half, size - half);
    for (smsclink::FrameEvent e; (e = reader.Next(frame)) != smsclink::FrameEvent::None;)
      if (e == smsclink::FrameEvent::Frame) fn(frame);
  }
}
