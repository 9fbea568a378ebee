// cimd_codec: CIMD2 packets and user data text (see cimd_codec.h).
#include "platform/zorbel/engine/cimd_codec.h"

#include <cctype>
#include <cstdio>

#include "platform/gsm7/gsm_alphabet.h"
#include "platform/plomet/engine/sms_text.h"
#include "platform/smsclink/frame_reader.h"
#include "platform/zorbel/engine/cimd_defs.h"

namespace zorbel {
namespace {

// Parses and writes packets, and converts user data text to and from GSM codes. The two halves do
// not call each other: DecodePacket leaves each value as raw text, and a caller runs
// DecodeUserText or UserTextToSeptets on the values that hold user data. Sum serves both
// directions of the packet half. The text half shares the combination table, read by code in
// CombinationOf and by text in CodeAt. No function keeps state between calls.
constexpr char kTab = '\t';
constexpr uint8_t kEscape = 0x1B;

bool Digits(const std::string& s, size_t at, size_t n) {
  // The length is checked before any character is read, so callers may ask for a fixed field of a
  // string that is too short.
  if (s.size() < at + n) return false;
  for (size_t i = at; i < at + n; ++i)
    if (!isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

bool ValueFits(const ParameterDef& def, const std::string& v) {
  if (v.size() > def.max) return false;
  switch (def.kind) {
    case ParamKind::Integer:
      // Digits passes on zero characters, so an empty integer has to be refused here.
      return !v.empty() && Digits(v, 0, v.size());
    case ParamKind::Address:
      // An empty address passes this check; ReadDeliver answers an empty recipient or sender with
      // an error code of its own.
      return v.empty() || (v[0] == '+' ? Digits(v, 1, v.size() - 1) : Digits(v, 0, v.size()));
    case ParamKind::Time:
      return v.empty() || (v.size() == 12 && Digits(v, 0, 12));
    case ParamKind::Hex:
      if (v.size() % 2) return false;
      for (char c : v)
        if (!isxdigit(static_cast<unsigned char>(c))) return false;
      return true;
    case ParamKind::Text:
      for (char c : v) {
        // Where char is signed, a byte above 0x7F is negative and would count as a control
        // character without this cast.
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\r' && c != '\n') || u == 0x7F) return false;
      }
      return true;
  }
  return false;
}

std::string Sum(const std::string& text) {
  // The text passed in begins after STX, but the checksum covers STX, so the sum starts with it.
  unsigned sum = static_cast<unsigned char>(smsclink::kStx);
  for (char c : text) sum += static_cast<unsigned char>(c);
  char cc[3];
  // Only the low byte is written: "40:001" and its TAB add up to 0x13A with STX, which gives "3A".
  snprintf(cc, sizeof cc, "%02X", sum & 0xFF);
  return cc;
}

const char* CombinationOf(uint8_t code) {
  for (size_t i = 0; i < kSpecialCombinationCount; ++i)
    if (kSpecialCombinations[i].gsm == code) return kSpecialCombinations[i].text;
  return nullptr;
}

// The GSM code of one unit of text at s[i] (a combination or a
// character); moves i past it. -1 for a character with no GSM code.
int CodeAt(const std::string& s, size_t& i) {
  // Both characters after the '_' must exist before they are compared. An '_' that matches no
  // combination falls through and is converted as a single character.
  if (s[i] == '_' && i + 2 < s.size()) {
    for (size_t k = 0; k < kSpecialCombinationCount; ++k) {
      const SpecialCombination& sc = kSpecialCombinations[k];
      if (s[i + 1] == sc.text[0] && s[i + 2] == sc.text[1]) {
        i += 3;
        return sc.gsm;
      }
    }
  }
  // Every path moves i forward by at least one, which is what ends the loop in UserTextToSeptets.
  // The caller must make sure that i is inside the string.
  unsigned char c = static_cast<unsigned char>(s[i++]);
  std::string utf8;
  if (c < 0x80) {
    utf8.assign(1, static_cast<char>(c));
  } else {
    utf8 = plomet::Latin1ToUtf8(std::string(1, static_cast<char>(c)));
  }
  std::string codes = plomet::Utf8ToGsm(utf8);
  return codes.size() == 1 ? static_cast<unsigned char>(codes[0]) : -1;
}

}  // namespace

// The pointer leads into params, so a later Add may invalidate it.
const std::string* Packet::Find(int code) const {
  for (const auto& p : params)
    if (p.first == code) return &p.second;
  return nullptr;
}

// An absent parameter and an empty one both read as an empty string; use Find where the difference
// matters.
std::string Packet::Value(int code) const {
  const std::string* v = Find(code);
  return v ? *v : std::string();
}

void Packet::Add(int code, const std::string& value) { params.emplace_back(code, value); }

DecodeVerdict DecodePacket(const std::string& content, Packet& out) {
  DecodeVerdict v;
  out = Packet();
  // The lambda works on v itself, so headerKnown and the unknown codes gathered so far stay in a
  // failed verdict.
  auto fail = [&v](int ec, const char* why) {
    v.ec = ec;
    v.why = why;
    return v;
  };
  if (!Digits(content, 0, 2) || content.size() < 6 || content[2] != ':' || !Digits(content, 3, 3))
    return fail(EC_SYNTAX, "no operation header");
  // std::stoi cannot throw here, since the check above has left nothing but two and three digits.
  out.op = std::stoi(content.substr(0, 2));
  out.number = std::stoi(content.substr(3, 3));
  v.headerKnown = true;
  size_t lastTab = content.rfind(kTab);
  if (content.size() == 6 || content[6] != kTab || lastTab == std::string::npos)
    return fail(EC_SYNTAX, "header not ended by TAB");
  std::string cc = content.substr(lastTab + 1);
  // Nothing after the last TAB means that the sender gave no checksum, which is accepted.
  if (!cc.empty()) {
    if (cc.size() != 2 || !isxdigit(static_cast<unsigned char>(cc[0])) ||
        !isxdigit(static_cast<unsigned char>(cc[1])))
      return fail(EC_SYNTAX, "bad checksum field");
    std::string want = Sum(content.substr(0, lastTab + 1));
    // The received digits are raised to upper case because Sum writes upper case; "3a" therefore
    // matches "3A".
    if (toupper(static_cast<unsigned char>(cc[0])) != want[0] ||
        toupper(static_cast<unsigned char>(cc[1])) != want[1]) {
      v.checksumWrong = true;
      return fail(EC_SYNTAX, "wrong checksum");
    }
  }
  // This comes after the checksum test, so a packet damaged in its operation code is reported as a
  // wrong checksum and not as an unknown operation.
  if (!FindOperation(out.op)) return fail(EC_UNEXPECTED_OPERATION, "unknown operation");
  size_t pos = 7;
  // The header's TAB is at 6, so a packet without parameters has lastTab 6 and the loop does not
  // run. Inside the loop a TAB is still ahead, so find succeeds.
  while (pos < lastTab + 1) {
    size_t tab = content.find(kTab, pos);
    std::string item = content.substr(pos, tab - pos);
    pos = tab + 1;
    if (item.size() < 4 || !Digits(item, 0, 3) || item[3] != ':') return fail(EC_SYNTAX, "bad parameter");
    int code = std::stoi(item.substr(0, 3));
    std::string value = item.substr(4);
    const ParameterDef* def = FindParameter(code);
    if (!def) {
      v.unknown.push_back(code);
      continue;
    }
    if (!ValueFits(*def, value)) return fail(EC_PARAMETER_FORMAT, def->name);
    // A repeated parameter is dropped only here, after ValueFits, so a malformed repeat still
    // fails the packet.
    if (!out.Find(code)) out.Add(code, value);
  }
  return v;
}

std::string EncodePacket(const Packet& p) {
  char head[16];
  // The remainders keep non-negative values within the fixed field widths that DecodePacket
  // expects.
  snprintf(head, sizeof head, "%02d:%03d\t", p.op % 100, p.number % 1000);
  std::string content = head;
  for (const auto& param : p.params) {
    char code[8];
    snprintf(code, sizeof code, "%03d:", param.first % 1000);
    content += code;
    content += param.second;
    content += kTab;
  }
  // The checksum must be taken while content still ends in its last TAB, before the two digits are
  // appended.
  content += Sum(content);
  return smsclink::Framed(content);
}

std::string SeptetsToUserText(const std::string& septets) {
  std::string out;
  for (char ch : septets) {
    uint8_t code = static_cast<uint8_t>(ch) & 0x7F;
    if (const char* combo = CombinationOf(code)) {
      out += '_';
      // An escape comes out as "_XX" and the code after it in its basic form on the next turn: '{'
      // is 0x1B 0x28 and becomes "_XX(".
      out += combo;
    } else {
      // Codes without a combination are printable ASCII in the GSM table
      // (besides LF and CR, which stay themselves).
      std::string utf8 = plomet::GsmToUtf8(std::string(1, static_cast<char>(code)));
      out += utf8.size() == 1 ? utf8 : std::string("?");
    }
  }
  return out;
}

std::string EncodeUserText(const std::string& utf8) { return SeptetsToUserText(plomet::Utf8ToGsm(utf8)); }

std::string UserTextToSeptets(const std::string& text) {
  std::string codes;
  size_t i = 0;
  while (i < text.size()) {
    int code = CodeAt(text, i);
    if (code == kEscape) {
      if (i >= text.size()) break;  // a final escape stands for nothing
      // The second unit may be a combination too: "_XX_gl" gives 0x1B 0x14, the circumflex.
      int next = CodeAt(text, i);
      // An extension code the table leaves undefined (the escape itself
      // among them) stands for no character we could send back.
      if (next < 0 || kGsmDefaultExtension[next] == 0) {
        codes += '?';
        continue;
      }
      codes += static_cast<char>(kEscape);
      codes += static_cast<char>(next);
      continue;
    }
    // '?' has the same value in ASCII and in the GSM alphabet, so it can stand among the codes.
    codes += static_cast<char>(code < 0 ? '?' : code);
  }
  return codes;
}

std::string DecodeUserText(const std::string& text) { return plomet::GsmToUtf8(UserTextToSeptets(text)); }

}  // namespace zorbel
