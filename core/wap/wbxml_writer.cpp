/*
 * Turns one XML text into WBXML string tokens in a single pass from left to right. At each
 * position WriteWBXMLText tries a named entity, then a variable, then a string-table match for all
 * the remaining text, and last a single ordinary character. Characters collect in an inline string
 * that TextWriter opens on first need and that must be closed before another token is written.
 * Octets pass through WBXMLOutput, whose overflow flag ends the loop.
 */
#include "core/wap/wbxml_writer.h"

#include <cstring>

#include "core/util/strutil.h"
#include "core/wap/char_codec.h"
#include "platform/wsp/wsp_int.h"

namespace core {

// All or nothing: a block that does not fit is left out whole, and overflow then blocks later
// writes too, so length never passes capacity.
void WBXMLOutput::PutBytes(const void* bytes, size_t n) {
  if (Room(n)) {
    std::memcpy(data + length, bytes, n);
    length += n;
  }
}

void WBXMLOutput::PutUintvar(uint32_t value) {
  uint8_t octets[5];
  size_t n = 0;
  EncodeWSPUintvar(value, octets, n);
  PutBytes(octets, n);
}

namespace {

struct NamedEntity {
  const char* text;  // with '&' and ';'
  uint8_t code;
};
// Content mode sends the number after an ENTITY token; attribute mode writes it as a character, so
// 160 becomes C2 A0 in UTF-8.
constexpr NamedEntity kEntities[] = {{"&amp;", 38}, {"&quot;", 34}, {"&lt;", 60},
                                     {"&gt;", 62},  {"&apos;", 39}, {"&nbsp;", 160}};

// The mode has to stay within 0 to 2: EXT_T_0 + 3 is 0x83, the STR_T token.
struct VariableMode {
  const char* text;
  uint8_t mode;  // added to EXT_I_0 / EXT_T_0
};
// Tried in this order, each as a prefix; the longer spellings come first.
constexpr VariableMode kVariableModes[] = {{"noesc", 2}, {"n", 2},     {"escape", 0}, {"esc", 0},
                                           {"e", 0},     {"unesc", 1}, {"u", 1}};
constexpr uint8_t kNoescMode = 2;

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameChar(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool StartsAtNoCase(const std::string& t, size_t i, std::string_view word) {
  return t.size() - i >= word.size() && EqualNoCase(std::string_view(t).substr(i, word.size()), word);
}

struct NumericRef {
  size_t length;  // 0: none at this position
  uint32_t value;
};

// "&#" and decimal digits, or "&#x" and hex digits, then an optional ';'.
NumericRef ReadNumericRef(const std::string& t, size_t i) {
  // Three characters must be there before t[i + 2] is read. "&#x41;" gives length 6 and value 65.
  if (t.size() - i < 3 || t[i] != '&' || t[i + 1] != '#') return {0, 0};
  size_t j = i + 2;
  bool hex = t[j] == 'x' || t[j] == 'X';
  if (hex) ++j;
  size_t start = j;
  uint32_t value = 0;
  while (j < t.size() && (hex ? IsHexDigit(t[j]) : IsAsciiDigit(t[j]))) {
    value = hex ? value * 16 + static_cast<uint32_t>(HexDigitValue(t[j])) : value * 10 + static_cast<uint32_t>(t[j] - '0');
    ++j;
  }
  if (j == start) return {0, 0};
  if (j < t.size() && t[j] == ';') ++j;
  return {j - i, value};
}

// Offset of the string-table entry equal to name, or -1.
long FindTableEntry(std::string_view table, std::string_view name, bool ignoreCase) {
  // The result counts octets from the start of the table, the form STR_T and EXT_T_n refer to:
  // "cd" in "ab\0cd\0" gives 3.
  size_t offset = 0;
  while (offset < table.size()) {
    size_t end = table.find('\0', offset);
    if (end == std::string_view::npos) end = table.size();
    std::string_view entry = table.substr(offset, end - offset);
    if (ignoreCase ? EqualNoCase(entry, name) : entry == name) return static_cast<long>(offset);
    offset = end + 1;
  }
  return -1;
}

size_t UTF8Followers(uint8_t lead) {
  if (lead >= 0xFC) return 5;
  if (lead >= 0xF8) return 4;
  if (lead >= 0xF0) return 3;
  if (lead >= 0xE0) return 2;
  if (lead >= 0xC0) return 1;
  return 0;
}

// Tracks whether an inline string is open, so neighbouring characters share one STR_I. The
// destructor closes it on each way out of WriteWBXMLText, including the early return.
class TextWriter {
 public:
  TextWriter(WBXMLOutput& out, unsigned codePage, bool writeUTF8)
      : out_(out), codePage_(codePage), writeUTF8_(writeUTF8) {}
  ~TextWriter() { Close(); }

  void Open() {
    if (!open_) out_.Put(wbxml::STR_I);
    open_ = true;
  }
  void Close() {
    if (open_) out_.Put(0);
    open_ = false;
  }
  // One character inside the inline string; never a 0 octet, which would
  // end the string early.
  void PutChar(uint16_t ch) {
    Open();
    if (ch == 0) ch = '-';
    if (writeUTF8_) {
      uint8_t u[3];
      size_t n = 0;
      if (ch < 0x80) {
        u[n++] = static_cast<uint8_t>(ch);
      } else if (ch < 0x800) {
        u[n++] = static_cast<uint8_t>(0xC0 | (ch >> 6));
        u[n++] = static_cast<uint8_t>(0x80 | (ch & 0x3F));
      } else {
        u[n++] = static_cast<uint8_t>(0xE0 | (ch >> 12));
        u[n++] = static_cast<uint8_t>(0x80 | ((ch >> 6) & 0x3F));
        u[n++] = static_cast<uint8_t>(0x80 | (ch & 0x3F));
      }
      out_.PutBytes(u, n);
      return;
    }
    PutInCodePage(codePage_, ch);
  }
  void PutInCodePage(unsigned codePage, uint16_t ch) {
    Open();
    if (ch < 0x80) {
      out_.Put(static_cast<uint8_t>(ch == 0 ? '-' : ch));
      return;
    }
    uint8_t octets[kMaxCodePageChar];
    size_t n = EncodeCodePageChar(codePage, ch, octets);
    if (n > 0) {
      out_.PutBytes(octets, n);
    } else {
      // The character has no form in this code page, so its low octet stands in: 0x0141 becomes
      // 'A', and 0x0100, whose low octet is 0, becomes '-'.
      uint8_t low = static_cast<uint8_t>(ch & 0xFF);
      out_.Put(low == 0 ? '-' : low);
    }
  }
  void PutRaw(const char* bytes, size_t n) {
    Open();
    out_.PutBytes(bytes, n);
  }
  WBXMLOutput& out() { return out_; }

 private:
  WBXMLOutput& out_;
  unsigned codePage_;
  bool writeUTF8_;
  bool open_ = false;
};

}  // namespace

void WriteWBXMLText(std::string_view stringTable, std::string text, WBXMLOutput& out, bool attributeMode,
                    unsigned codePage, bool inputUTF8, bool writeUTF8) {
  // Cuts the text at its first NUL, so no octet copied by PutRaw can end an inline string early.
  text.resize(std::strlen(text.c_str()));
  const std::string& t = text;
  const size_t n = t.size();
  TextWriter w(out, codePage, writeUTF8);
  size_t i = 0;
  while (i < n && !out.overflow) {
    // The character at i, after '$' references and named entities are
    // decoded; j is where the text goes on after it.
    uint8_t c = static_cast<uint8_t>(t[i]);
    size_t j = i + 1;
    bool decoded = false;  // c is a decoded character, written as it is
    bool entityWritten = false;
    // An encoded '$' counts like a plain one and can start a variable, so these two are tested
    // ahead of the other references and leave decoded false.
    if (StartsAtNoCase(t, i, "&#x24;")) {
      c = '$';
      j = i + 6;
    } else if (StartsAtNoCase(t, i, "&#36;")) {
      c = '$';
      j = i + 5;
    } else if (c == '&') {
      for (const NamedEntity& e : kEntities) {
        if (!StartsAtNoCase(t, i, e.text)) continue;
        j = i + std::strlen(e.text);
        if (!attributeMode) {
          // ENTITY cannot stand inside an inline string. Without a string table, "a&lt;b" gives 03
          // 61 00 02 3C 03 62 00.
          w.Close();
          out.Put(wbxml::ENTITY);
          out.PutUintvar(e.code);
          entityWritten = true;
          break;
        }
        c = e.code;
        decoded = true;
        break;
      }
      if (entityWritten) {
        i = j;
        continue;
      }
    }
    if (c == '$' && !decoded) {
      if (j < n && t[j] == '$') {
        ++j;
        decoded = true;
      } else {
        size_t k = j;
        bool paren = k < n && t[k] == '(';
        if (paren) ++k;
        std::string name;
        while (k < n) {
          if (IsNameChar(t[k])) {
            name += t[k++];
            continue;
          }
          NumericRef ref = ReadNumericRef(t, k);
          if (ref.length == 0) break;
          // A name may spell characters as numeric references. Only the low octet is kept, and a 0
          // is skipped because it would end the EXT_I_n name early.
          if (ref.value % 256 != 0) name += static_cast<char>(ref.value % 256);
          k += ref.length;
        }
        uint8_t mode = kNoescMode;
        if (k < n && t[k] == ':') {
          ++k;
          for (const VariableMode& m : kVariableModes) {
            if (StartsAtNoCase(t, k, m.text)) {
              mode = m.mode;
              k += std::strlen(m.text);
              break;
            }
          }
        }
        if (paren && k < n && t[k] == ')') ++k;
        i = k;
        if (name.empty()) continue;
        w.Close();
        long offset = FindTableEntry(stringTable, name, true);
        if (offset >= 0) {
          // "$(user:e)" has mode 0: it gives 80 05 when "user" is at offset 5 of the table,
          // otherwise 40, the name and a 0.
          out.Put(static_cast<uint8_t>(wbxml::EXT_T_0 + mode));
          out.PutUintvar(static_cast<uint32_t>(offset));
        } else {
          out.Put(static_cast<uint8_t>(wbxml::EXT_I_0 + mode));
          out.PutBytes(name.data(), name.size());
          out.Put(0);
        }
        continue;
      }
    }
    // The rest of the text as one string-table entry.
    if (!stringTable.empty()) {
      // An entry is used only when it equals everything left, so one STR_T ends the work. With "b"
      // at offset 0, "ab" gives 03 61 00 83 00.
      std::string rest(1, static_cast<char>(c));
      rest.append(t, j, std::string::npos);
      if (!(attributeMode && EqualNoCase(rest, "MAXPTIME"))) {
        long offset = FindTableEntry(stringTable, rest, false);
        if (offset >= 0) {
          w.Close();
          out.Put(wbxml::STR_T);
          out.PutUintvar(static_cast<uint32_t>(offset));
          return;
        }
      }
    }
    if (decoded) {
      w.PutChar(c);
      i = j;
      continue;
    }
    // An ordinary character.
    if (inputUTF8 && c >= 0x80) {
      // The clamp keeps a sequence cut off by the end of the text from reading past it.
      size_t follow = std::min(UTF8Followers(c), n - i - 1);
      if (writeUTF8) {
        w.PutRaw(t.data() + i, 1 + follow);
      } else {
        uint32_t code = 0;
        if (c >= 0xC0) {
          // The mask keeps the payload bits of the lead octet: for E2, with two followers, 0x3F >>
          // 2 is 0x0F and 2 is left.
          code = c & (0x3Fu >> UTF8Followers(c));
          for (size_t f = 1; f <= follow; ++f) code = (code << 6) | (static_cast<uint8_t>(t[i + f]) & 0x3F);
        }
        w.PutInCodePage(0, static_cast<uint16_t>(code & 0xFFFF));
      }
      i += 1 + follow;
    } else if (c < 0x80) {
      // Numeric references become characters in both modes; an '&' that starts none is copied as
      // it is.
      NumericRef ref = c == '&' ? ReadNumericRef(t, i) : NumericRef{0, 0};
      if (ref.length > 0) {
        w.PutChar(static_cast<uint16_t>(ref.value & 0xFFFF));
        i += ref.length;
      } else {
        w.PutRaw(t.data() + i, 1);
        ++i;
      }
    } else {
      DecodedChar d = DecodeCodePageChar(codePage, reinterpret_cast<const uint8_t*>(t.data()) + i, n - i);
      // A failed decode still uses up one octet, otherwise the loop would not advance.
      if (d.used == 0) d = {c, 1};
      w.PutChar(d.ch);
      i += d.used;
    }
  }
}

void WriteWBXMLContentText(std::string_view stringTable, std::string text, WBXMLOutput& out, unsigned codePage,
                           bool inputUTF8, bool writeUTF8) {
  WriteWBXMLText(stringTable, std::move(text), out, false, codePage, inputUTF8, writeUTF8);
}

void WriteWBXMLAttributeText(std::string_view stringTable, std::string text, WBXMLOutput& out, unsigned codePage,
                             bool inputUTF8, bool writeUTF8) {
  WriteWBXMLText(stringTable, std::move(text), out, true, codePage, inputUTF8, writeUTF8);
}

}  // namespace core
