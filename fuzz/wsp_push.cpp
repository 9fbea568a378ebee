// Fuzz target: the WSP header encoder, the HTTP date reader, the WAP push
// builder (its content-type parameter reader, hexadecimal reader and PIN
// handling) and the MMS header repair's walk. The first octet picks what is fed, the second the flags;
// the rest is split at NUL octets into the texts. A push that is built
// must be a well-formed Push PDU: type 0x06, a headers length that fits,
// and the body as the content gave it; a date always lies in the calendar.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/util/strutil.h"
#include "core/wap/mms_header.h"
#include "core/wap/wap_push.h"
#include "core/wap/wsp_headers.h"
#include "fuzz/fuzz_util.h"
#include "platform/wsp/wsp_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool home = setenv("VANTREL_HOME", ScratchFolder().c_str(), 1) == 0;
  FUZZ_CHECK(home);
  if (size < 2) return 0;
  uint8_t mode = data[0];
  uint8_t flags = data[1];
  const uint8_t* p = data + 2;
  const uint8_t* end = data + size;

  if (mode % 4 == 3) {
    // A ready-made MMS file: the repaired file grows by at most the To
    // fields (1,024 octets) and a Date (six), and one without a
    // Content-Type field stays as it was.
    std::string path = ScratchFolder() + "fix.mms";
    std::string original(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
    FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(std::fwrite(original.data(), 1, original.size(), f) == original.size());
    std::fclose(f);
    std::vector<std::string> recipients = {"+15551234", "+4470000000", std::string(flags, 'a')};
    core::FixMMSHeader(path, flags & 0x80 ? core::kMMSSendReq : core::kMMSRetrieveConf,
                       flags & 1 ? &recipients : nullptr, flags & 2, flags & 4, flags & 8 ? "default" : "");
    std::string fixed;
    f = std::fopen(path.c_str(), "rb");
    FUZZ_CHECK(f != nullptr);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) fixed.append(buf, n);
    std::fclose(f);
    FUZZ_CHECK(fixed.size() <= original.size() + 1024 + 6);
    if (original.find('\x84') == std::string::npos) FUZZ_CHECK(fixed == original);
    return 0;
  }
  if (mode % 3 == 0) {
    core::WSPBytes out;
    std::string text(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
    core::EncodeWSPHeaders(text, out, flags % 4);
    FUZZ_CHECK(out.size() <= 8 * text.size() + 16);
    return 0;
  }
  if (mode % 3 == 1) {
    SystemTime t = core::ParseHTTPDate(std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p)));
    FUZZ_CHECK(t.year >= 1970 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31);
    FUZZ_CHECK(t.hour <= 23 && t.minute <= 59 && t.second <= 59);
    return 0;
  }
  std::string contentType = NextFuzzField(p, end);
  std::string content = NextFuzzField(p, end);
  std::string appId = NextFuzzField(p, end);
  std::string headers = NextFuzzField(p, end);
  std::string pin = NextFuzzField(p, end);
  static const char* const pinTypes[] = {"USERPIN", "NETWPIN", "USERNETWPIN", "netwpin"};
  auto encoding = static_cast<core::WAPPushEncoding>(flags % 3);
  size_t limit = flags & 0x10 ? 0 : 1 << 20;
  core::WAPPushResult r =
      core::CreateWAPPushBinary(contentType, content, encoding, appId, headers, pin, pinTypes[(flags >> 2) & 3], limit);
  if (!r.ok) {
    FUZZ_CHECK(!r.error.empty());
    return 0;
  }
  FUZZ_CHECK(r.pdu.size() <= (limit ? limit : 1000));
  FUZZ_CHECK(r.pdu.size() >= 3 && r.pdu[1] == 0x06);
  const uint8_t* q = r.pdu.data() + 2;
  const uint8_t* pduEnd = r.pdu.data() + r.pdu.size();
  std::optional<uint32_t> headersLength = core::DecodeWSPUintvar(q, pduEnd);
  FUZZ_CHECK(headersLength && *headersLength >= 1 && *headersLength <= static_cast<size_t>(pduEnd - q));
  size_t body = static_cast<size_t>(pduEnd - q) - *headersLength;
  if (encoding == core::WAPPushEncoding::Text) {
    FUZZ_CHECK(body == content.size());
    FUZZ_CHECK(std::string(reinterpret_cast<const char*>(pduEnd - body), body) == content);
  } else if (encoding == core::WAPPushEncoding::Hex) {
    size_t digits = 0;
    for (char c : content) digits += core::IsHexDigit(static_cast<unsigned char>(c)) ? 1 : 0;
    FUZZ_CHECK(body == digits / 2);
  } else {
    FUZZ_CHECK(body > 0);
  }
  return 0;
}
