// Small queued PDUs for the outbound route tests.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A text field: its code, the text and a NUL.
inline std::vector<uint8_t> Text(uint8_t code, const std::string& text) {
  std::vector<uint8_t> out{code};
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
  return out;
}

// An m-send-req (or another type) with the fields given and a
// multipart/mixed body of the parts given (well-known content type octet
// and data); by default one text/plain part holding "hello".
inline std::vector<uint8_t> Pdu(uint8_t type, const std::vector<std::vector<uint8_t>>& fields, bool withBody = true,
                                const std::vector<std::pair<uint8_t, std::string>>& parts = {{0x83, "hello"}}) {
  std::vector<uint8_t> p{0x8C, type, 0x98, 'T', '1', 0, 0x8D, 0x90};
  for (const auto& f : fields) p.insert(p.end(), f.begin(), f.end());
  if (withBody) {
    p.insert(p.end(), {0x84, 0xA3, static_cast<uint8_t>(parts.size())});
    for (const auto& [contentType, data] : parts) {
      // Data lengths below 128 keep the uintvar at one octet.
      p.insert(p.end(), {0x01, static_cast<uint8_t>(data.size()), contentType});
      p.insert(p.end(), data.begin(), data.end());
    }
  }
  return p;
}
