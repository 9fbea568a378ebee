// HexDump: bytes as text2pcap reads them (an offset, then up to 16 hex
// octets a line), for tests that hand what we send to tshark.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::string HexDump(const std::vector<uint8_t>& bytes) {
  std::string dump;
  char hex[24];
  for (size_t i = 0; i < bytes.size(); i += 16) {
    std::snprintf(hex, sizeof hex, "%06zx", i);
    dump += hex;
    for (size_t k = i; k < i + 16 && k < bytes.size(); ++k) {
      std::snprintf(hex, sizeof hex, " %02x", bytes[k]);
      dump += hex;
    }
    dump += "\n";
  }
  return dump;
}
