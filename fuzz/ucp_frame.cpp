// Fuzz target: the UCP frame and field decoder, fed a byte stream as a link
// reads it (STX/ETX framing first). A frame that decodes cleanly must
// encode to a frame that decodes to the same fields; its 50-series fields
// are read as a delivery and a notification, its text forms decoded.
#include <cstdint>
#include <map>
#include <string>

#include "fuzz/fuzz_util.h"
#include "fuzz/stx_frames.h"
#include "platform/fennic/engine/message_map.h"
#include "platform/fennic/engine/ucp_codec.h"
#include "platform/fennic/engine/ucp_defs.h"

namespace {

void DecodeOne(const std::string& content) {
  fennic::Frame f;
  fennic::DecodeVerdict v = fennic::DecodeFrame(content, f);
  if (v.ec != 0) return;
  std::string bytes = fennic::EncodeFrame(f);
  fennic::Frame again;
  FUZZ_CHECK(fennic::DecodeFrame(bytes.substr(1, bytes.size() - 2), again).ec == 0);
  FUZZ_CHECK(again.fields == f.fields && again.ot == f.ot && again.result == f.result);
  if (f.result || f.fields.size() != fennic::F_5X_COUNT) return;
  fennic::InMessage m;
  fennic::Notification n;
  int ec = 0;
  (void)fennic::ReadDeliver(f.fields, m, ec);
  (void)fennic::ReadNotification(f.fields, n, ec);
  std::string text;
  (void)fennic::FromIraHex(f.fields[fennic::F_MSG], text);
  (void)fennic::DecodeAlphanumericAddress(f.fields[fennic::F_OADC], text);
  std::map<int, std::string> xser;
  (void)fennic::ParseXSer(f.fields[fennic::F_XSER], xser);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ForEachStxFrame(data, size, fennic::kMaxFrame, DecodeOne);
  // The whole input as one frame's content too.
  DecodeOne(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
