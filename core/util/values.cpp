// values: truth values, numbers and CR/LF escapes of INI values.
#include "core/util/values.h"

#include <strings.h>

#include <cstdint>

#include "platform/quillet/ini.h"

namespace core {

int IsTrueValue(const char* text) { return ini::IsYesText(text) ? 1 : 0; }

int32_t ParseIniNumber(const char* text) {
  if (!text) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = (*text++ == '-');
  // Accumulate in 64 bits and stop growing once past the 32-bit range, so a
  // long run of digits cannot overflow.
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    if (value <= INT32_MAX) value = value * 10 + (*text - '0');
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

char* UnescapeCRLF(char* text) {
  if (!text) return text;
  // One left-to-right pass gives the same result as replacing every \r
  // first and every \n afterwards: a replacement never forms a new escape.
  char* out = text;
  for (const char* in = text; *in; ++in) {
    if (in[0] == '\\' && in[1] == 'r') {
      *out++ = '\r';
      ++in;
    } else if (in[0] == '\\' && in[1] == 'n') {
      *out++ = '\n';
      ++in;
    } else {
      *out++ = *in;
    }
  }
  *out = '\0';
  return text;
}

}  // namespace core
