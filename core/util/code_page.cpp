// code_page: see code_page.h.
#include "core/util/code_page.h"

#include <errno.h>
#include <iconv.h>

#include <cstring>
#include <vector>

#include "core/util/gsm_text.h"
#include "core/util/util_log.h"
#include "platform/gsm7/gsm_alphabet.h"

namespace core {
namespace {

constexpr unsigned kWin1252 = 1252;
constexpr char kDefaultChar = '?';

// An open iconv descriptor, closed when it goes out of scope.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t handle() const { return cd_; }
  // Appends the conversion of in; false when it does not convert (the
  // shift state stays as it was).
  bool Convert(const char* in, size_t inLength, std::string& out) {
    char buffer[64];
    char* inPtr = const_cast<char*>(in);
    while (inLength > 0) {
      char* outPtr = buffer;
      size_t outLeft = sizeof buffer;
      const size_t r = iconv(cd_, &inPtr, &inLength, &outPtr, &outLeft);
      out.append(buffer, sizeof buffer - outLeft);
      if (r == static_cast<size_t>(-1) && errno != E2BIG) return false;
    }
    return true;
  }
  // The bytes that return a stateful character set to its initial state.
  std::string Reset() {
    char buffer[16];
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    iconv(cd_, nullptr, nullptr, &outPtr, &outLeft);
    return std::string(buffer, sizeof buffer - outLeft);
  }

 private:
  iconv_t cd_;
};

// Arabic-Indic digits (UTF-8 D9 A0 - D9 A9) to ASCII digits, in place.
void ArabicIndicDigitsToASCII(char* text) {
  char* to = text;
  for (const char* from = text; *from;) {
    if (static_cast<unsigned char>(from[0]) == 0xD9 && static_cast<unsigned char>(from[1]) >= 0xA0 &&
        static_cast<unsigned char>(from[1]) <= 0xA9) {
      *to++ = static_cast<char>('0' + (static_cast<unsigned char>(from[1]) - 0xA0));
      from += 2;
    } else {
      *to++ = *from++;
    }
  }
  *to = '\0';
}

// The first count characters in the code page, each on its own so that a
// character the code page lacks becomes the default character, ending in
// the initial shift state.
std::string ConvertChars(Converter& converter, const std::vector<uint32_t>& chars, size_t count) {
  auto convert = [&converter](uint32_t ch, std::string& out) {
    const char unit[4] = {static_cast<char>(ch & 0xFF), static_cast<char>(ch >> 8 & 0xFF),
                          static_cast<char>(ch >> 16 & 0xFF), static_cast<char>(ch >> 24 & 0xFF)};
    return converter.Convert(unit, sizeof unit, out);
  };
  converter.Reset();
  std::string out;
  for (size_t i = 0; i < count; ++i)
    if (!convert(chars[i], out)) convert(static_cast<uint32_t>(kDefaultChar), out);
  return out + converter.Reset();
}

// UTF-8 to the code page within size - 1 bytes: the longest prefix of
// whole characters whose conversion fits. False (errno set) when there is
// no such conversion.
bool FromUTF8(char* text, size_t size, unsigned codePage) {
  Converter converter(CodePageCharset(codePage), "UTF-32LE");
  if (!converter.ok()) return false;
  if (size == 0) return true;
  std::vector<uint32_t> chars;
  for (const char* p = text; *p;) chars.push_back(DecodeUTF8Char(p));
  std::string out = ConvertChars(converter, chars, chars.size());
  if (out.size() > size - 1) {
    size_t fits = 0, tooMany = chars.size();
    while (tooMany - fits > 1) {
      const size_t mid = fits + (tooMany - fits) / 2;
      (ConvertChars(converter, chars, mid).size() <= size - 1 ? fits : tooMany) = mid;
    }
    out = ConvertChars(converter, chars, fits);
  }
  std::memcpy(text, out.data(), out.size());
  text[out.size()] = '\0';
  return true;
}

// Code page text to UTF-8 through UTF-16, as described in the header.
bool ToUTF8(char* text, size_t size, unsigned codePage, size_t maxUnits) {
  Converter converter("UTF-16LE", CodePageCharset(codePage));
  if (!converter.ok()) return false;
  std::vector<char16_t> units;
  const char* in = text;
  size_t left = std::strlen(text);
  std::string bytes;
  while (left > 0 && units.size() < maxUnits) {
    // Convert what converts; a byte the code page does not define is '?'.
    char* inPtr = const_cast<char*>(in);
    char buffer[256];
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    const size_t r = iconv(converter.handle(), &inPtr, &left, &outPtr, &outLeft);
    const int error = r == static_cast<size_t>(-1) ? errno : 0;
    bytes.append(buffer, sizeof buffer - outLeft);
    in = inPtr;
    if (error == EILSEQ || error == EINVAL) {
      bytes.push_back(kDefaultChar);
      bytes.push_back('\0');
      ++in;
      --left;
      iconv(converter.handle(), nullptr, nullptr, nullptr, nullptr);
    }
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            static_cast<unsigned char>(bytes[i + 1]) << 8));
    bytes.erase(0, bytes.size() & ~size_t{1});
  }
  if (units.size() > maxUnits) units.resize(maxUnits);
  // A high surrogate cut off from its pair would read back as '-'.
  if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF && units.size() == maxUnits) units.pop_back();
  units.push_back(0);
  UCS2ToUTF8(units.data(), text, size);
  return true;
}

}  // namespace

std::string CodePageCharset(unsigned codePage) {
  switch (codePage) {
    case 0:
      return "CP1252";
    case 65001:
      return "UTF-8";
    case 20127:
      return "ASCII";
    case 20866:
      return "KOI8-R";
    case 21866:
      return "KOI8-U";
    case 28603:
      return "ISO-8859-13";
    case 28605:
      return "ISO-8859-15";
    case 50220:
      return "ISO-2022-JP";
    case 51932:
      return "EUC-JP";
    case 51949:
      return "EUC-KR";
    case 54936:
      return "GB18030";
    default:
      break;
  }
  if (codePage >= 28591 && codePage <= 28599) return "ISO-8859-" + std::to_string(codePage - 28590);
  return "CP" + std::to_string(codePage);
}

void UTF8ToWin1252(char* text, size_t size) {
  if (text) FromUTF8(text, size, kWin1252);
}

void UTF8ToLocalString(char* text, size_t size, unsigned codePage) {
  if (!text) return;
  if (codePage == 1256) ArabicIndicDigitsToASCII(text);
  if (!FromUTF8(text, size, codePage))
    UtilLogF("UTF8ToLocalString", "Error %u from WideCharToMultiByte", static_cast<unsigned>(errno));
}

void Win1252ToUTF8(char* text, size_t size) {
  if (text) ToUTF8(text, size, kWin1252, kMaxUCS2Chars);
}

void LocalStringToUTF8(char* text, size_t size, unsigned codePage) {
  if (text) ToUTF8(text, size, codePage, 2 * kMaxUCS2Chars);
}

}  // namespace core
