// Fuzz target: a datagram of the MMS notification listener turned into its
// inbound file. Whatever the bytes, the file has exactly the five lines,
// and its Data line gives the datagram back byte for byte.
#include "gateway/inbound/ip_notify.h"

#include <cstdint>
#include <string>

#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > gw::kMaxIPNotifyBytes) return 0;
  std::string text = gw::IPNotifyFileText(data, size);
  const std::string head = "[SMS-IN]\r\nSender=IPNotify\r\nUDH=0605040B8423F0\r\nDCS=4\r\nData=";
  FUZZ_CHECK(text.compare(0, head.size(), head) == 0);
  FUZZ_CHECK(text.size() == head.size() + 2 * size + 2);
  FUZZ_CHECK(text.compare(text.size() - 2, 2, "\r\n") == 0);
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  FUZZ_CHECK(lines == 5);
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
  for (size_t i = 0; i < size; ++i) {
    char hi = text[head.size() + 2 * i], lo = text[head.size() + 2 * i + 1];
    FUZZ_CHECK(((hi >= '0' && hi <= '9') || (hi >= 'A' && hi <= 'F')) &&
               ((lo >= '0' && lo <= '9') || (lo >= 'A' && lo <= 'F')));
    FUZZ_CHECK(static_cast<uint8_t>(nibble(hi) * 16 + nibble(lo)) == data[i]);
  }
  return 0;
}
