// sms_pdu: SMS-SUBMIT building and received PDU reading (see sms_pdu.h).
#include "gateway/delivery/modem/sms_pdu.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/util/datetime_util.h"
#include "core/util/gsm_text.h"
#include "core/util/text_convert.h"

namespace gw {

using namespace core;

namespace {

// Octets stops collecting at this many, so longer input is cut there and the readers treat the
// rest as not present.
constexpr size_t kMaxPduOctets = 1024;
constexpr size_t kMaxAddressDigits = 20;
constexpr uint8_t kGsmCR = 0x0D;

struct StatusEntry {
  int first;
  int last;
  const char* text;
  ReportClass cls;
};
// The ranges do not overlap and leave gaps (3 to 31, 74 to 95, 102 up). A status in a gap gets
// kOtherStatusText and counts as failed: 80 lies between 73 and 96, while 48 falls in the 38 to 63
// row and is temporary.
constexpr StatusEntry kStatusTable[] = {
    {0, 0, "(Delivered)", ReportClass::kDelivered},
    {1, 1, "(Forwarded: Delivery unconfirmed)", ReportClass::kDelivered},
    {2, 2, "(Forwarded: Message replaced)", ReportClass::kDelivered},
    {32, 32, "(Temp Error: Network Congestion)", ReportClass::kTemporary},
    {33, 33, "(Temp Error: Recipient Busy)", ReportClass::kTemporary},
    {34, 34, "(Temp Error: Recip No Response)", ReportClass::kTemporary},
    {35, 35, "(Temp Error: Service Rejected)", ReportClass::kTemporary},
    {36, 36, "(Temp Error: QoS not available)", ReportClass::kTemporary},
    {37, 37, "(Temp Error: Error at receipient)", ReportClass::kTemporary},
    {38, 63, "(Temp Error: Unknown error)", ReportClass::kTemporary},
    {64, 64, "(Error: Remote Procedure Error)", ReportClass::kFailed},
    {65, 65, "(Error: Incompatible Destination)", ReportClass::kFailed},
    {66, 66, "(Error: Message rejected)", ReportClass::kFailed},
    {67, 67, "(Error: Not obtainable)", ReportClass::kFailed},
    {68, 68, "(Error: QoS not available)", ReportClass::kFailed},
    {69, 69, "(Error: No interworking avail)", ReportClass::kFailed},
    {70, 70, "(Error: Message Expired)", ReportClass::kFailed},
    {71, 71, "(Error: Message del by sender)", ReportClass::kFailed},
    {72, 72, "(Error: Message deleted by admin)", ReportClass::kFailed},
    {73, 73, "(Error: Message does not exist)", ReportClass::kFailed},
    {96, 96, "(Error: Network Congestion)", ReportClass::kFailed},
    {97, 97, "(Error: Recipient Busy)", ReportClass::kFailed},
    {98, 98, "(Error: Recipient Not Responding)", ReportClass::kFailed},
    {99, 99, "(Error: Service Rejected)", ReportClass::kFailed},
    {100, 100, "(Error: QoS not available)", ReportClass::kFailed},
    {101, 101, "(Error: Error at receipient)", ReportClass::kFailed},
};
constexpr const char* kOtherStatusText = "(Error: Message not Delivered)";

std::atomic<unsigned> g_reference{0};

// Only the low eight bits are written; a larger value loses its upper bits without notice, so
// callers check ranges themselves.
void AppendHexOctet(std::string& out, unsigned value) {
  static const char kDigits[] = "0123456789ABCDEF";
  out += kDigits[(value >> 4) & 0xF];
  out += kDigits[value & 0xF];
}

// Each pair is written second digit first, and an odd last digit gets F in front: "12345" becomes
// "2143F5".
std::string SwappedDigits(const char* digits) {
  std::string out;
  size_t n = strlen(digits);
  for (size_t i = 0; i < n; i += 2) {
    out += i + 1 < n ? digits[i + 1] : 'F';
    out += digits[i];
  }
  return out;
}

// An empty text passes, so a hex body may be empty.
bool IsHexText(const char* text) {
  size_t n = strlen(text);
  if (n % 2 != 0) return false;
  for (size_t i = 0; i < n; ++i)
    if (!isxdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// The octets of a received PDU, read only through checked accessors.
class Octets {
 public:
  // p[1] is read only when p[0] is a hex digit, so the loop cannot run past the terminating NUL.
  // Reading ends at the first character that is no hex digit, and a single digit left over is
  // dropped. The pointer must not be null.
  explicit Octets(const char* hex) {
    for (const char* p = hex; isxdigit(static_cast<unsigned char>(p[0])) &&
                              isxdigit(static_cast<unsigned char>(p[1])) && bytes_.size() < kMaxPduOctets;
         p += 2) {
      char pair[3] = {p[0], p[1], 0};
      bytes_.push_back(static_cast<uint8_t>(strtoul(pair, nullptr, 16)));
    }
  }
  // Written as a subtraction after the first test, so that a large count cannot overflow at +
  // count and pass.
  bool Has(size_t at, size_t count = 1) const { return at <= bytes_.size() && count <= bytes_.size() - at; }
  // Neither this nor Hex checks bounds: the caller must have asked Has for the whole range first.
  uint8_t operator[](size_t at) const { return bytes_[at]; }
  size_t size() const { return bytes_.size(); }
  std::string Hex(size_t at, size_t count) const {
    std::string out;
    for (size_t i = 0; i < count; ++i) AppendHexOctet(out, bytes_[at + i]);
    return out;
  }

 private:
  std::vector<uint8_t> bytes_;
};

// The low half of each octet is the earlier digit. An F half ends the number early, and the values
// 10 to 14 come out as the letters A to E, which ParseReceivedPDU relies on to notice an SMSC that
// is no number. The caller has checked the octets.
std::string SemiOctetDigits(const Octets& o, size_t at, size_t digits) {
  std::string out;
  for (size_t i = 0; i < digits; ++i) {
    uint8_t b = o[at + i / 2];
    unsigned d = (i % 2 == 0) ? (b & 0x0F) : (b >> 4);
    if (d == 0x0F) break;
    out += static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
  }
  return out;
}

// An address field at 'at': length, type, value. Moves 'at' past it.
bool ReadAddress(const Octets& o, size_t& at, bool alphaBug, bool alphaTypeWide, bool intlF1, std::string& out) {
  if (!o.Has(at, 2)) return false;
  unsigned length = o[at];
  unsigned type = o[at + 1];
  // The wide test ignores bit 0x20, so it takes types 0xF0 to 0xFF as alphanumeric as well as 0xD0
  // to 0xDF. Status reports use it; delivers use the narrow one, which leaves 0xF1 to be read as
  // an international number.
  bool alpha = alphaTypeWide ? (type & 0xD0) == 0xD0 : (type & 0xF0) == 0xD0;
  size_t octets;
  size_t semiOctets = length;
  if (alpha && alphaBug) {
    if (length == 0) return false;
    // With the sender address bug the length counts octets instead of semi-octets. Zero is refused
    // here because the subtraction below would wrap round.
    octets = length;
    semiOctets = length * 2 - 2;
  } else {
    if (!alpha && length > kMaxAddressDigits) return false;
    octets = (length + 1) / 2;
  }
  if (!o.Has(at + 2, octets)) return false;
  if (alpha) {
    std::string hex = o.Hex(at + 2, octets);
    // A semi-octet has 4 bits and a septet 7: a length of 11 takes 6 octets but holds 44 / 7 = 6
    // whole characters.
    size_t septets = semiOctets * 4 / 7;
    std::vector<uint8_t> codes(septets + 1);
    size_t n = UnpackHexSeptets(hex.c_str(), codes.data(), septets, 0);
    out = GSMSeptetsToUTF8(codes.data(), n);
  } else {
    out = SemiOctetDigits(o, at + 2, length);
    if (type == 0x91 || (intlF1 && type == 0xF1)) out = "+" + out;
  }
  // Moved only on success, so a caller goes on at the next field only after a true result.
  at += 2 + octets;
  return true;
}

// The low half is the tens digit: 0x32 gives 23. Halves above 9 are not refused.
int SemiOctetValue(uint8_t b) { return (b & 0x0F) * 10 + (b >> 4); }

// Takes seven octets, which the caller has checked. Years 80 to 99 are read as 19xx, the others as
// 20xx.
TimeStamp ReadTimeStamp(const Octets& o, size_t at) {
  TimeStamp t;
  int yy = SemiOctetValue(o[at]);
  t.year = yy > 79 ? 1900 + yy : 2000 + yy;
  t.month = SemiOctetValue(o[at + 1]);
  t.day = SemiOctetValue(o[at + 2]);
  t.hour = SemiOctetValue(o[at + 3]);
  t.minute = SemiOctetValue(o[at + 4]);
  t.second = SemiOctetValue(o[at + 5]);
  uint8_t tz = o[at + 6];
  // Bit 0x08 of the low half is the sign, so only three bits are left for the tens: 0x4A has the
  // sign set, tens 2 and units 4, which gives -24 quarters, six hours behind.
  int quarters = (tz & 0x07) * 10 + (tz >> 4);
  t.zoneQuarters = (tz & 0x08) ? -quarters : quarters;
  return t;
}

// The kind is set last, so each early return leaves kTruncated, although sender and the fields
// read by then may already be filled in.
void ReadDeliver(const Octets& o, size_t p, bool alphaBug, ReceivedPDU& r) {
  bool hasUdh = (o[p] & 0x40) != 0;
  size_t at = p + 1;
  if (!ReadAddress(o, at, alphaBug, false, true, r.sender)) return;
  // PID, DCS, the seven octets of the time stamp, which is not read, and the user data length.
  // This also keeps the subtraction for available from wrapping.
  if (!o.Has(at, 2 + 7 + 1)) return;
  r.pid = o[at];
  r.dcs = o[at + 1];
  r.userDataLength = o[at + 9];
  size_t ud = at + 10;
  size_t available = o.size() - ud;
  bool sevenBit = IsGSM7BitDCS(r.dcs);
  // For 7-bit text the length counts septets, rounded up to octets: 10 septets are 70 bits and
  // need 9 octets.
  size_t needed = sevenBit ? (r.userDataLength * 7 + 7) / 8 : r.userDataLength;
  if (needed > available) return;
  if (hasUdh) {
    // needed is tested first because an empty user data has no header length octet to read. A
    // header that fills the user data exactly is accepted and leaves the text empty.
    if (needed == 0 || !o.Has(ud, 1u + o[ud]) || 1u + o[ud] > needed) return;
    size_t udhOctets = 1u + o[ud];
    r.udh = o.Hex(ud, udhOctets);
    // Data after a header stays hex even with a 7-bit coding; it is not unpacked here.
    r.text = o.Hex(ud + udhOctets, needed - udhOctets);
    r.binary = true;
  } else if (sevenBit) {
    std::string hex = o.Hex(ud, needed);
    std::vector<uint8_t> codes(r.userDataLength + 1);
    size_t n = UnpackHexSeptets(hex.c_str(), codes.data(), r.userDataLength, 0);
    r.text = GSMSeptetsToUTF8(codes.data(), n);
  } else {
    r.text = o.Hex(ud, needed);
    r.binary = true;
  }
  r.kind = ReceivedPDU::kDeliver;
}

void ReadStatusReport(const Octets& o, size_t p, bool alphaBug, ReceivedPDU& r) {
  if (!o.Has(p, 2)) return;
  r.reference = o[p + 1];
  size_t at = p + 2;
  if (!ReadAddress(o, at, alphaBug, true, false, r.recipient)) return;
  // Two time stamps of seven octets and the status octet; anything after them is ignored.
  if (!o.Has(at, 7 + 7 + 1)) return;
  r.submitted = ReadTimeStamp(o, at);
  r.discharged = ReadTimeStamp(o, at + 7);
  r.status = o[at + 14];
  r.kind = ReceivedPDU::kStatusReport;
}

}  // namespace

std::string EncodeAddressField(const char* number) {
  std::string out;
  if (!number || !*number) return "00";
  bool international = number[0] == '+';
  const char* digits = international ? number + 1 : number;
  // The count is of digits, not octets, and leaves out the "+": "+12345" gives "05", "91",
  // "2143F5". The characters are not checked to be digits.
  AppendHexOctet(out, static_cast<unsigned>(strlen(digits)));
  out += international ? "91" : "81";
  out += SwappedDigits(digits);
  return out;
}

// A "+" alone or an empty text is no number. The text must not be null.
bool IsPhoneNumberDigits(const char* text) {
  if (*text == '+') ++text;
  if (!*text) return false;
  for (; *text; ++text)
    if (!isdigit(static_cast<unsigned char>(*text))) return false;
  return true;
}

bool ValidityOctet(const char* validity, uint8_t& octet) {
  unsigned days = 0, hours = 0, minutes = 0;
  if (!validity || !ParseValidityPeriod(validity, days, hours, minutes)) return false;
  // Only the largest unit that is not zero counts: with days set, hours and minutes are ignored,
  // and with hours set, minutes are.
  unsigned long total = days ? 0 : (hours ? hours * 60ul : minutes);
  if (days || total > 24 * 60) {
    // 36 hours are 2160 minutes, rounded up to 2 days and octet 168. Exactly 24 hours stays in the
    // half-hour branch and gives 143 + 24 = 167, the same octet as one day.
    unsigned long d = days ? days : (total + 24 * 60 - 1) / (24 * 60);
    octet = static_cast<uint8_t>((d > 30 ? 30 : d) + 166);
  } else if (total >= 12 * 60) {
    octet = static_cast<uint8_t>(143 + (total - 12 * 60 + 29) / 30);
  } else {
    unsigned long units = (total + 4) / 5;
    // 716 to 719 minutes work out as 144, which in the half-hour range means a longer time, hence
    // the cap.
    octet = static_cast<uint8_t>(units > 143 ? 143 : units);
  }
  return true;
}

// The atomic step gives each caller its own counter value, but only the low eight bits are
// returned, so references repeat after 255 calls. A value whose low bits are zero is skipped by
// going round again.
uint8_t NextMessageReference() {
  for (;;) {
    unsigned next = (g_reference.fetch_add(1) + 1) & 0xFF;
    if (next != 0) return static_cast<uint8_t>(next);
  }
}

// On false out.hex is empty, but a message reference has been used up unless testZeroMR is set.
bool BuildSMSSubmitPDU(const SubmitRequest& request, SubmitPDU& out) {
  out = SubmitPDU{};
  std::string pdu;
  if (!request.excludeSMSC) {
    std::string smsc = EncodeAddressField(request.smsc);
    if (smsc != "00") {
      // The SMSC field counts octets including the type, where an address field counts digits, so
      // the count is replaced: "0591" + "2143F5" becomes "04912143F5".
      std::string rest = smsc.substr(2);
      std::string head;
      AppendHexOctet(head, static_cast<unsigned>(rest.size() / 2));
      smsc = head + rest;
    }
    pdu += smsc;
  }
  // Kept so that tpduLength can leave the SMSC field out.
  size_t smscChars = pdu.size();
  uint8_t validity = 0;
  // Worked out before the first octet is written, because bit 0x10 there announces the validity
  // octet and the two must agree.
  bool hasValidity = ValidityOctet(request.validity, validity);
  unsigned first = request.udhPresent ? 0x41 : 0x01;
  if (request.flags & 0x02) first |= 0x20;
  if (hasValidity) first |= 0x10;
  if (request.flags & 0x01) first |= 0x80;
  AppendHexOctet(pdu, first);
  out.reference = request.testZeroMR ? 0 : NextMessageReference();
  AppendHexOctet(pdu, out.reference);
  pdu += EncodeAddressField(request.recipient);
  AppendHexOctet(pdu, static_cast<unsigned>(request.pid) & 0xFF);
  AppendHexOctet(pdu, static_cast<unsigned>(request.dcs) & 0xFF);
  if (hasValidity) AppendHexOctet(pdu, validity);

  std::string data;
  unsigned length = 0;
  bool sevenBit = IsGSM7BitDCS(request.dcs);
  if (request.textBody && sevenBit) {
    std::vector<uint8_t> codes(501);
    size_t n = UTF8ToGSMSeptets(request.body, codes.data(), 500);
    // length is taken before the pad, so the CR is not counted: 7 characters are announced as 7
    // although 8 septets are packed, in the same 7 octets. The extra element of codes leaves room
    // for it.
    length = static_cast<unsigned>(n);
    // Seven spare bits at the end are a CR, so the receiver does not read
    // an "@" there.
    if (n % 8 == 7) codes[n++] = kGsmCR;
    PackSeptetsToHex(codes.data(), n, data, 0);
  } else if (request.textBody && IsUnicodeDCS(request.dcs)) {
    std::vector<char16_t> units(kMaxUCS2Chars + 1);
    // 70 units are 140 octets, the most the check below lets through.
    size_t n = UTF8ToUCS2(request.body, units.data(), 70);
    for (size_t i = 0; i < n; ++i) {
      AppendHexOctet(data, units[i] >> 8);
      AppendHexOctet(data, units[i] & 0xFF);
    }
    length = static_cast<unsigned>(n * 2);
  } else if (request.textBody) {
    // Stops at 280 hex characters, 140 octets: a longer text is cut here, while a longer hex body
    // makes the build fail.
    for (const char* p = request.body; *p && data.size() < 280; ++p) AppendHexOctet(data, static_cast<uint8_t>(*p));
    length = static_cast<unsigned>(data.size() / 2);
  } else {
    if (!IsHexText(request.body)) return false;
    data = request.body;
    unsigned octets = static_cast<unsigned>(data.size() / 2);
    length = octets;
    if (sevenBit) {
      unsigned headerOnly = 0;
      if (request.udhPresent && octets > 0) headerOnly = static_cast<unsigned>(HexToInt(data.substr(0, 2).c_str())) + 1;
      // A six-octet header sent alone would count 6 x 8 / 7 = 6 septets, only 42 of its 48 bits.
      // The zero octet makes it 7 octets and 8 septets.
      if (request.udhPresent && octets == headerOnly && octets % 7 > 1) {
        data += "00";
        ++octets;
      }
      length = octets * 8 / 7;
      // A full last octet whose last septet is the CR pad holds one
      // septet less; anything else (an "@" included) is a character.
      if (octets > 0 && octets % 7 == 0 && (HexToInt(data.substr(data.size() - 2).c_str()) >> 1) == kGsmCR)
        --length;
    }
  }
  if (length > 255 || data.size() / 2 > 140) return false;
  AppendHexOctet(pdu, length);
  pdu += data;
  out.tpduLength = static_cast<unsigned>((pdu.size() - smscChars) / 2);
  out.hex = std::move(pdu);
  return true;
}

// Starts from kTruncated, which stays unless a reader gets to its end or the type is neither 0 nor
// 2.
ReceivedPDU ParseReceivedPDU(const char* hex, bool alphaSenderAddressBug, bool disableInvalidReportCheck) {
  ReceivedPDU r;
  Octets o(hex);
  if (!o.Has(0)) return r;
  size_t smscLength = o[0];
  if (!o.Has(1, smscLength)) return r;
  if (smscLength > 0) {
    // The length includes the type octet, so the digits start at 2 and one octet less holds them.
    r.smsc = SemiOctetDigits(o, 2, (smscLength - 1) * 2);
    if (o[1] == 0x91) r.smsc = "+" + r.smsc;
  }
  size_t p = 1 + smscLength;
  // A report handed over without its SMSC field starts with its own first octet, which was just
  // taken for a length. In 06 2A 0B 91 the 0B is the recipient's digit count and reads as "B0", no
  // phone number, while o[3] looks like an address type and o[0] has message type 2. Reading then
  // starts again at octet 0.
  if (!disableInvalidReportCheck && !r.smsc.empty() && !IsPhoneNumberDigits(r.smsc.c_str()) && o.Has(3) &&
      (o[3] & 0x80) && !(o[3] & 0x60) && (o[0] & 0x03) == 2) {
    r.smsc.clear();
    r.smscMissingInReport = true;
    p = 0;
  }
  if (!o.Has(p)) return r;
  r.messageType = o[p] & 0x03;
  if (r.messageType == 0) {
    ReadDeliver(o, p, alphaSenderAddressBug, r);
  } else if (r.messageType == 2) {
    ReadStatusReport(o, p, alphaSenderAddressBug, r);
  } else {
    r.kind = ReceivedPDU::kOtherType;
  }
  return r;
}

const char* StatusReportText(int status) {
  for (const StatusEntry& e : kStatusTable)
    if (status >= e.first && status <= e.last) return e.text;
  return kOtherStatusText;
}

// Searches the same table as StatusReportText, so text and class come from one row; a status
// without a row is final, not temporary.
ReportClass StatusReportClass(int status) {
  for (const StatusEntry& e : kStatusTable)
    if (status >= e.first && status <= e.last) return e.cls;
  return ReportClass::kFailed;
}

}  // namespace gw
