// ucp_codec: UCP/EMI frames and text forms (see ucp_codec.h).
#include "platform/fennic/engine/ucp_codec.h"

#include <cctype>
#include <cstdio>

#include "platform/fennic/engine/ucp_defs.h"
#include "platform/plomet/engine/sms_text.h"
#include "platform/smsclink/frame_reader.h"

namespace fennic {
namespace {

// Converts between Frame objects and wire text, and between UTF-8 or raw octets and the hex forms
// used inside fields. DecodeFrame splits the content at slashes, checks the envelope first and
// then tests the values against the field tables of ucp_defs, so callers can index fields without
// checking the count again. EncodeFrame does the reverse but does not validate the values it is
// given. The functions keep no state between calls; the decoders report bad input through their
// return value.
bool AllDigits(const std::string& s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// An empty value passes for every kind, which is how unused fields are accepted. The cast to
// unsigned char is needed because the ctype functions are undefined for negative values.
bool FieldFits(const FieldDef& def, const std::string& v) {
  if (v.size() > def.max) return false;
  for (char c : v) {
    unsigned char u = static_cast<unsigned char>(c);
    switch (def.kind) {
      case FieldKind::Digits:
        if (!isdigit(u)) return false;
        break;
      case FieldKind::Hex:
        if (!isxdigit(u)) return false;
        break;
      case FieldKind::Address:
        if (!isxdigit(u) && c != '+') return false;
        break;
      case FieldKind::Any:
        if (u < 0x20 || u == 0x7F) return false;
        break;
    }
  }
  // Two hex digits make one octet, so an odd count such as "0A1" is refused although each
  // character is valid.
  return def.kind != FieldKind::Hex || v.size() % 2 == 0;
}

}  // namespace

std::string Checksum(const char* data, size_t size) {
  unsigned sum = 0;
  for (size_t i = 0; i < size; ++i) sum += static_cast<unsigned char>(data[i]);
  char cc[3];
  // Only the low eight bits count: a sum of 0x1A3 gives "A3".
  snprintf(cc, sizeof cc, "%02X", sum & 0xFF);
  return cc;
}

// The order of the checks decides which error code is reported. On failure, out holds whatever was
// read up to that point, and Dispatch relies on its trn, result and ot.
DecodeVerdict DecodeFrame(const std::string& content, Frame& out) {
  DecodeVerdict v;
  out = Frame();
  std::vector<std::string> parts;
  size_t pos = 0;
  for (;;) {
    // Even empty content yields one part, and text ending in a slash yields an empty last part,
    // which then fails as a checksum field.
    size_t slash = content.find('/', pos);
    parts.push_back(content.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos));
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  if (!parts.empty() && AllDigits(parts[0], 2)) {
    out.trn = std::stoi(parts[0]);
    v.trnKnown = true;
  }
  auto fail = [&v](int ec, const char* why) {
    v.ec = ec;
    v.why = why;
    return v;
  };
  if (!v.trnKnown) return fail(EC_SYNTAX, "no TRN");
  // Read before anything is checked, so that a broken frame is still
  // known as a result or an operation.
  if (parts.size() > 2) out.result = parts[2] == "R";
  if (parts.size() > 3 && AllDigits(parts[3], 2)) out.ot = std::stoi(parts[3]);
  // Six parts are the minimum: TRN, LEN, O or R, OT, one field and the checksum.
  if (parts.size() < 6) return fail(EC_SYNTAX, "too few fields");
  const std::string& cc = parts.back();
  size_t summed = content.size() - cc.size();
  if (cc.size() != 2 || !isxdigit(static_cast<unsigned char>(cc[0])) || !isxdigit(static_cast<unsigned char>(cc[1])))
    return fail(EC_SYNTAX, "bad checksum field");
  std::string want = Checksum(content.data(), summed);
  if (toupper(static_cast<unsigned char>(cc[0])) != want[0] || toupper(static_cast<unsigned char>(cc[1])) != want[1])
    return fail(EC_CHECKSUM, "wrong checksum");
  // The digit test comes first because stoul throws on text that is not a number. LEN is compared
  // after the checksum, so a digit damaged in transit is reported as a checksum error, not as
  // syntax.
  if (!AllDigits(parts[1], 5) || std::stoul(parts[1]) != content.size()) return fail(EC_SYNTAX, "wrong LEN");
  if (parts[2] != "O" && parts[2] != "R") return fail(EC_SYNTAX, "neither O nor R");
  if (!AllDigits(parts[3], 2)) return fail(EC_SYNTAX, "bad OT");
  out.fields.assign(parts.begin() + 4, parts.end() - 1);
  const OperationDef* op = FindOperation(out.ot);
  if (!op) return fail(EC_NOT_SUPPORTED, "operation not supported");
  if (out.result) {
    // The upper bound also protects the loop below, which indexes kResultFields by position.
    if (out.fields.size() < 2 || out.fields.size() > F_RESULT_COUNT) return fail(EC_SYNTAX, "result field count");
    if (out.fields[FR_ACK] != "A" && out.fields[FR_ACK] != "ACK" && out.fields[FR_ACK] != "N" &&
        out.fields[FR_ACK] != "NACK")
      return fail(EC_SYNTAX, "result neither ACK nor NACK");
    // A positive result outside the 50 series is ACK and SM only: read
    // into the same places as every other result.
    if (out.fields.size() == 2) out.fields.insert(out.fields.begin() + FR_MVP_EC, std::string());
    for (size_t i = 0; i < out.fields.size(); ++i)
      if (!FieldFits(kResultFields[i], out.fields[i])) return fail(EC_SYNTAX, kResultFields[i].name);
    return v;
  }
  if (out.fields.size() != op->fieldCount) return fail(EC_SYNTAX, "field count");
  for (size_t i = 0; i < op->fieldCount; ++i)
    if (!FieldFits(op->fields[i], out.fields[i])) return fail(EC_SYNTAX, op->fields[i].name);
  return v;
}

// Fields must not contain a slash, since nothing escapes it and the peer would count an extra
// field.
std::string EncodeFrame(const Frame& f) {
  std::string body;
  for (const std::string& field : f.fields) {
    body += field;
    body += '/';
  }
  // The fixed part is 16 characters, 14 of header and 2 of checksum. A positive answer to OT 31
  // with an empty SM has the body "A//", so LEN is 00019.
  size_t len = 2 + 1 + 5 + 1 + 1 + 1 + 2 + 1 + body.size() + 2;
  char head[32];
  snprintf(head, sizeof head, "%02d/%05zu/%c/%02d/", f.trn % 100, len, f.result ? 'R' : 'O', f.ot % 100);
  std::string content = head + body;
  content += Checksum(content.data(), content.size());
  return smsclink::Framed(content);
}

std::string SeptetsToIraHex(const std::string& septets) { return plomet::HexEncode(septets); }

std::string ToIraHex(const std::string& utf8) { return SeptetsToIraHex(plomet::Utf8ToGsm(utf8)); }

bool FromIraHex(const std::string& hex, std::string& utf8) {
  std::string codes;
  if (!plomet::HexDecode(hex, codes)) return false;
  // GSM default alphabet codes have seven bits; a set top bit is dropped, so 0xC1 is read as 0x41.
  for (char& c : codes) c = static_cast<char>(c & 0x7F);
  utf8 = plomet::GsmToUtf8(codes);
  return true;
}

std::string EncodeAlphanumericAddress(const std::string& utf8) {
  std::string septets = plomet::Utf8ToGsm(utf8);
  // Eleven septets at most; an escape is never left without its character.
  if (septets.size() > 11) septets.resize(septets.size() >= 11 && septets[10] == 0x1B ? 10 : 11);
  std::string packed = plomet::PackSeptets(septets, 0);
  char len[3];
  // Rounds the used bits up to whole semi-octets: 7 septets are 49 bits, giving 13 and the prefix
  // "0D".
  snprintf(len, sizeof len, "%02X", static_cast<unsigned>((septets.size() * 7 + 3) / 4));
  return len + plomet::HexEncode(packed);
}

bool DecodeAlphanumericAddress(const std::string& field, std::string& utf8) {
  std::string lenOctet;
  if (field.size() < 2 || !plomet::HexDecode(field.substr(0, 2), lenOctet)) return false;
  std::string packed;
  if (!plomet::HexDecode(field.substr(2), packed)) return false;
  size_t semiOctets = static_cast<unsigned char>(lenOctet[0]);
  // The stated length may not claim more semi-octets than the octets that follow can hold.
  if (semiOctets > packed.size() * 2) return false;
  std::string septets = plomet::UnpackSeptets(packed, 0);
  // Seven packed octets could unpack to eight septets, the last being mere padding; a length of 13
  // gives 13 * 4 / 7 = 7, so the extra one is cut off.
  size_t count = semiOctets * 4 / 7;
  if (septets.size() > count) septets.resize(count);
  utf8 = plomet::GsmToUtf8(septets);
  return true;
}

std::string EncodeXSer(int type, const std::string& data) {
  char head[8];
  snprintf(head, sizeof head, "%02X%02X", static_cast<unsigned>(type & 0xFF),
           static_cast<unsigned>(data.size() & 0xFF));
  return head + plomet::HexEncode(data.substr(0, 255));
}

// Adds to the map without clearing it. A repeated type keeps the last data, and entries read
// before a cut one remain when false is returned, so use the map only on true.
bool ParseXSer(const std::string& hex, std::map<int, std::string>& services) {
  std::string bytes;
  if (!plomet::HexDecode(hex, bytes)) return false;
  size_t at = 0;
  while (at < bytes.size()) {
    // Both size tests subtract from what is left, and since at never passes the end, the unsigned
    // arithmetic cannot wrap.
    if (bytes.size() - at < 2) return false;
    int type = static_cast<unsigned char>(bytes[at]);
    size_t len = static_cast<unsigned char>(bytes[at + 1]);
    if (bytes.size() - at - 2 < len) return false;
    services[type] = bytes.substr(at + 2, len);
    at += 2 + len;
  }
  return true;
}

}  // namespace fennic
