// ini_text: see ini_text.h.
#include "gateway/core/ini_text.h"

#include <vector>

#include "platform/quillet/quillet.h"

namespace gw {

std::string ReadSMSIniText(const char* section, const char* key, const char* def, size_t size) {
  thread_local std::vector<char> buf;  // kept between calls: no zero-filled buffer per lookup
  if (buf.size() < size + 1) buf.resize(size + 1);
  int n = SMSIniGetProfileString(section, key, def, buf.data(), static_cast<int>(size));
  return std::string(buf.data(), n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace gw
