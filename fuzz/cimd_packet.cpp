// Fuzz target: the CIMD2 packet, parameter and character decoder, fed a
// byte stream as a link reads it (STX/ETX framing first). A packet that
// decodes cleanly must encode to one that decodes to the same parameters;
// it is read as a delivery and a status report; user data text that is
// decoded and encoded again must decode to the same text.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"
#include "fuzz/stx_frames.h"
#include "platform/zorbel/engine/cimd_codec.h"
#include "platform/zorbel/engine/cimd_defs.h"
#include "platform/zorbel/engine/message_map.h"

namespace {

void DecodeOne(const std::string& content) {
  zorbel::Packet p;
  zorbel::DecodeVerdict v = zorbel::DecodePacket(content, p);
  if (v.ec != 0 || v.checksumWrong) return;
  std::string bytes = zorbel::EncodePacket(p);
  zorbel::Packet again;
  zorbel::DecodeVerdict v2 = zorbel::DecodePacket(bytes.substr(1, bytes.size() - 2), again);
  FUZZ_CHECK(v2.ec == 0 && !v2.checksumWrong);
  FUZZ_CHECK(again.op == p.op && again.number == p.number && again.params == p.params);
  zorbel::InMessage m;
  zorbel::StatusReport r;
  int ec = 0;
  (void)zorbel::ReadDeliver(p, m, ec);
  (void)zorbel::ReadStatusReport(p, r, ec);
  std::string text = zorbel::DecodeUserText(p.Value(zorbel::P_USER_DATA));
  FUZZ_CHECK(zorbel::DecodeUserText(zorbel::EncodeUserText(text)) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ForEachStxFrame(data, size, zorbel::kMaxPacket, DecodeOne);
  // The whole input as one frame's content too.
  DecodeOne(std::string(reinterpret_cast<const char*>(data), size));
  // The input as user data text on its own.
  std::string text = zorbel::DecodeUserText(std::string(reinterpret_cast<const char*>(data), size));
  FUZZ_CHECK(zorbel::DecodeUserText(zorbel::EncodeUserText(text)) == text);
  return 0;
}
