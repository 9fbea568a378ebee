// mmsc_mime_encode: see mmsc_mime_encode.h.
#include "mmsc/core/mmsc_mime_encode.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "core/util/base64.h"
#include "core/util/strutil.h"
#include "mmsc/core/mmsc_settings.h"

namespace mmsc {
namespace {

constexpr unsigned kBase64Groups = 19;  // 76 characters a line (RFC 2045)
constexpr size_t kQPLine = 76;
constexpr unsigned kManySpecials = 20;
constexpr size_t kLongLine = 80;

bool LiteralInQP(uint8_t c) { return (c >= 0x20 && c < 0x7F && c != '=') || c == 0x1B; }

}  // namespace

int ChooseContentTransferEncoding(std::string_view data, bool mm7) {
  unsigned specials = 0;
  size_t lineStart = 0;
  for (size_t i = 0; i < data.size() && specials < kManySpecials; ++i) {
    const uint8_t c = static_cast<uint8_t>(data[i]);
    if (c == 0) return 2;
    if (c == '.' && i == lineStart) return 2;
    if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') {
      lineStart = i + 2;
      ++i;
      continue;
    }
    if (c == '\r' || c == '\n' || c == '\t') {
      if (c != '\t') lineStart = i + 1;
      if (!specials) specials = 1;
      continue;
    }
    if (c < 0x20 || c >= 0x80) {
      ++specials;
      continue;
    }
    if (i - lineStart >= kLongLine && !specials) specials = 1;
  }
  if (!specials) return 0;
  if (specials >= kManySpecials) return 2;
  if (!mm7) return 1;
  std::shared_ptr<const MMSCSettings> settings = CurrentMMSCSettings();
  return settings && settings->MM7QuotedPrintableOK ? 1 : 0;
}

std::string EncodeQuotedPrintable(std::string_view data, bool dotStuffed) {
  std::string out;
  out.reserve(data.size() * 3 + 16);
  size_t line = 0;  // characters on the current output line
  for (size_t i = 0; i < data.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(data[i]);
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
      out += "\r\n";
      line = 0;
      continue;
    }
    const bool lineEnds = i + 1 >= data.size() || data[i + 1] == '\r' || data[i + 1] == '\n';
    char token[4];
    size_t n = 0;
    if (LiteralInQP(c) && !(c == ' ' && lineEnds) && !(dotStuffed && c == '.' && line == 0)) {
      token[n++] = static_cast<char>(c);
    } else {
      token[n++] = '=';
      token[n++] = core::HexDigitChar(c >> 4);
      token[n++] = core::HexDigitChar(c & 0x0F);
    }
    // A soft break leaves room for its '='; the last token of a line may
    // use the 76th character itself.
    if (line + n > kQPLine - 1 && !(lineEnds && line + n <= kQPLine)) {
      out += "=\r\n";
      line = 0;
      if (dotStuffed && c == '.' && n == 1) {
        out += "=2E";
        line = 3;
        continue;
      }
    }
    out.append(token, n);
    line += n;
  }
  return out;
}

bool WriteQuotedPrintableToFile(std::string_view data, osf::File& file) {
  return file.WriteAll(EncodeQuotedPrintable(data, true));
}

void EncodeQuotedPrintableInPlace(std::string& text) { text = EncodeQuotedPrintable(text, false); }

void BreakLinesAfterTags(std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] != '>') continue;
    // An existing CR, LF or CR LF after the tag is completed, not doubled.
    const bool cr = i + 1 < text.size() && text[i + 1] == '\r';
    const bool lf = i + 1 + cr < text.size() && text[i + 1 + cr] == '\n';
    out += "\r\n";
    i += static_cast<size_t>(cr) + static_cast<size_t>(lf);
  }
  text = std::move(out);
}

std::string Base64EncodeWithLineBreaks(std::string_view data) {
  std::string out;
  constexpr size_t kLineBytes = kBase64Groups * 3;
  out.reserve(data.size() / 3 * 4 + data.size() / kLineBytes * 2 + 8);
  for (size_t at = 0; at < data.size(); at += kLineBytes) {
    const size_t n = std::min(kLineBytes, data.size() - at);
    out += core::Base64Encode(data.data() + at, n);
    if (n == kLineBytes) out += "\r\n";
  }
  return out;
}

bool WriteBase64ToFile(std::string_view data, osf::File& file) {
  return file.WriteAll(Base64EncodeWithLineBreaks(data));
}

std::string Base64DecodeString(const char* text, size_t outSize) {
  std::string out = core::Base64DecodeString(text ? text : "");
  size_t nul = out.find('\0');
  if (nul != std::string::npos) out.resize(nul);
  if (out.size() + 1 > outSize) out.resize(outSize ? outSize - 1 : 0);
  return out;
}

}  // namespace mmsc
