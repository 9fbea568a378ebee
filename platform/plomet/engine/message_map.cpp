// message_map: gateway messages to and from SMPP fields (see
// message_map.h).
#include "platform/plomet/engine/message_map.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "platform/plomet/engine/link.h"
#include "platform/plomet/engine/sms_text.h"
#include "platform/plomet/plomet.h"

namespace plomet {
namespace {

// An all-blank text comes back empty: b runs up to e and the second loop then stops at once. The
// casts matter because isspace is undefined for negative char values, which UTF-8 octets can be.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

struct Option {
  std::string key, value;
};

// Takes the options text apart at each ';'. An item without '=' is dropped, and the split is at
// the first '=', so a value may hold further '=' signs. " Validity = 90m ;x" gives the single pair
// "Validity" and "90m". Keys keep their case; the lookups ignore it.
std::vector<Option> SplitOptions(const std::string& options) {
  std::vector<Option> out;
  size_t pos = 0;
  while (pos <= options.size()) {
    size_t end = options.find(';', pos);
    if (end == std::string::npos) end = options.size();
    std::string item = options.substr(pos, end - pos);
    size_t eq = item.find('=');
    if (eq != std::string::npos) out.push_back({Trim(item.substr(0, eq)), Trim(item.substr(eq + 1))});
    // After the last item end equals the size, so pos becomes size + 1 and ends the loop. An empty
    // text makes one pass and yields nothing.
    pos = end + 1;
  }
  return out;
}

// Empty counts as not digits, so SetAddress leaves TON and NPI at 0 for an empty address.
bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool ParseNumber(const std::string& s, uint32_t& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  // Base 0 takes decimal, 0x hex and leading-zero octal: "16", "0x10" and "020" all give 16. Text
  // left over after the number fails the parse, and v is then untouched, so callers keep their
  // default.
  unsigned long n = strtoul(s.c_str(), &end, 0);
  if (*end != '\0' || n > 0xFFFFFFFFul) return false;
  v = uint32_t(n);
  return true;
}

// The value of the first option named key (without regard to case).
std::string ValueOf(const std::vector<Option>& options, const char* key) {
  for (const Option& o : options)
    if (strcasecmp(o.key.c_str(), key) == 0) return o.value;
  return std::string();
}

// Address, TON and NPI: a leading '+' is international ISDN, digits are
// ISDN of unknown type, anything else alphanumeric. Options may override.
bool SetAddress(Pdu& out, const std::string& address, Field tonF, Field npiF, Field addrF,
                const std::vector<Option>& options, const char* tonKey, const char* npiKey, size_t max) {
  std::string a = address;
  uint32_t ton = 0, npi = 0;
  if (!a.empty() && a[0] == '+') {
    // The '+' only selects the type and is not sent. It is removed before the length check, so "+"
    // and 20 digits still fit a max of 20.
    a.erase(0, 1);
    ton = 1;
    npi = 1;
  } else if (AllDigits(a)) {
    npi = 1;
  } else if (!a.empty()) {
    ton = 5;
  }
  uint32_t v;
  // An absent option comes back as an empty text, which ParseNumber refuses, so the guessed type
  // stands. An option that parses replaces it, cut to the one octet the field has.
  if (ParseNumber(ValueOf(options, tonKey), v)) ton = v & 0xFF;
  if (ParseNumber(ValueOf(options, npiKey), v)) npi = v & 0xFF;
  if (a.size() > max) return false;
  out.str[addrF] = a;
  out.num[tonF] = ton;
  out.num[npiF] = npi;
  return true;
}

// SMPPOption_<tag or name>=<value> items as TLVs.
void AddOptionTlvs(Pdu& out, const std::vector<Option>& options) {
  for (const Option& o : options) {
    if (strncasecmp(o.key.c_str(), "SMPPOption_", 11) != 0) continue;
    std::string name = o.key.substr(11);
    const TlvDef* def = nullptr;
    uint16_t tag = 0;
    std::string bytes;
    // Four hex digits are read as a tag number first, so "0427" becomes tag 0x0427. Any other
    // name, including a four-letter one that is not hex, goes to the name lookup. A tag without a
    // definition is still sent, with its value unchecked below.
    if (name.size() == 4 && HexDecode(name, bytes)) {
      tag = uint16_t((uint8_t(bytes[0]) << 8) | uint8_t(bytes[1]));
      def = FindTlv(tag);
    } else if ((def = FindTlvByName(name.c_str())) != nullptr) {
      tag = def->tag;
    } else {
      Trace("option %s names no parameter: ignored", o.key.c_str());
      continue;
    }
    std::string value;
    if (def && def->type == TlvType::Int) {
      uint32_t n;
      // The range test shifts out the octets the parameter has and expects nothing to remain: with
      // one octet, 255 >> 8 is 0 and passes, 256 >> 8 is 1 and fails. Four octets are left out
      // because shifting a 32-bit value by 32 is undefined.
      if (!ParseNumber(o.value, n) || (def->minLen < 4 && n >> (8 * def->minLen) != 0)) {
        Trace("option %s has a value out of range: ignored", o.key.c_str());
        continue;
      }
      // Highest octet first, as SMPP sends integers: 258 in two octets becomes 01 02.
      for (int i = def->minLen - 1; i >= 0; --i) value.push_back(char(n >> (8 * i)));
    } else if (def && def->type == TlvType::CStr) {
      // The terminating NUL is part of the value on the wire, so it also counts in the length
      // check below.
      value = o.value + std::string(1, '\0');
    } else if (o.value.size() > 2 && o.value[0] == '0' && (o.value[1] == 'x' || o.value[1] == 'X')) {
      if (!HexDecode(o.value.substr(2), value)) continue;
    } else {
      value = o.value;
    }
    if (def && (value.size() < def->minLen || value.size() > def->maxLen)) {
      Trace("option %s has a value of a wrong length: ignored", o.key.c_str());
      continue;
    }
    // SetTlv replaces a tag already present, so the last of several options for one tag wins,
    // unlike ValueOf, where the first one does.
    out.SetTlv(tag, value);
  }
}

// Text form of a TLV for the extras: integers in decimal, strings as text,
// other octets as text when printable, else 0x and hex.
std::string TlvText(const Tlv& t) {
  const TlvDef* def = FindTlv(t.tag);
  if (def && def->type == TlvType::Int && !t.value.empty() && t.value.size() <= 4) {
    uint32_t n = 0;
    for (unsigned char c : t.value) n = (n << 8) | c;
    return std::to_string(n);
  }
  std::string v = t.value;
  // The terminator is taken off first; otherwise the printable test would turn each terminated
  // string into hex.
  if (def && def->type == TlvType::CStr && !v.empty() && v.back() == '\0') v.pop_back();
  bool printable = true;
  for (unsigned char c : v)
    if (c < 0x20 || c > 0x7E || c == ';') printable = false;
  return printable ? v : "0x" + HexEncode(v);
}

// Returns the word right behind the first match of key, ending at a blank, at the end of the text
// or after maxLen characters. With "stat:" and 7, "id:42 stat:DELIVRD err:000" gives "DELIVRD". A
// blank directly after the key gives an empty result.
std::string FindAfter(const std::string& text, const char* key, size_t maxLen) {
  size_t klen = strlen(key);
  for (size_t i = 0; i + klen <= text.size(); ++i) {
    if (strncasecmp(text.c_str() + i, key, klen) == 0) {
      size_t b = i + klen, e = b;
      while (e < text.size() && !isspace(static_cast<unsigned char>(text[e])) && e - b < maxLen) ++e;
      return text.substr(b, e - b);
    }
  }
  return std::string();
}

// Receipt state flag from message_state, else from the "stat:" text.
int ReceiptState(const Pdu& pdu, const std::string& text, uint32_t esmType) {
  // An absent parameter reads as 0, which no case handles, so it falls through to the receipt
  // text, as does a state above 8. The result is one single flag, never a mix, and StateWord
  // relies on that by comparing for equality.
  uint32_t state = pdu.TlvInt(TLV_MESSAGE_STATE, 0);
  switch (state) {
    case 1: return FLAG_RECEIPT_INTRANSIT;   // ENROUTE
    case 2: case 6: return FLAG_RECEIPT_DELIVERED;  // DELIVERED, ACCEPTED
    case 3: case 4: case 5: case 7: case 8: return FLAG_RECEIPT_FAILED;
    default: break;
  }
  std::string stat = FindAfter(text, "stat:", 7);
  for (auto& c : stat) c = char(toupper(static_cast<unsigned char>(c)));
  if (stat == "DELIVRD" || stat == "ACCEPTD") return FLAG_RECEIPT_DELIVERED;
  if (stat == "EXPIRED" || stat == "DELETED" || stat == "UNDELIV" || stat == "REJECTD" ||
      stat == "UNKNOWN")
    return FLAG_RECEIPT_FAILED;
  (void)esmType;
  return FLAG_RECEIPT_INTRANSIT;  // ENROUTE, intermediate notices, no state given
}

const char* StateWord(int stateFlag) {
  return stateFlag == FLAG_RECEIPT_DELIVERED ? "DELIVRD"
         : stateFlag == FLAG_RECEIPT_FAILED  ? "UNDELIV"
                                             : "ENROUTE";
}

// The separator goes in front of every item but the first, so the extras have no trailing ';' and
// SplitOptions can take them apart again.
void AddExtra(std::string& extras, const std::string& item) {
  if (!extras.empty()) extras += ";";
  extras += item;
}

}  // namespace

std::string OptionValue(const std::string& options, const char* key) { return ValueOf(SplitOptions(options), key); }

std::string ValidityToSmppTime(const std::string& validity) {
  std::string v = Trim(validity);
  // A time already in SMPP form is passed on as it stands; only its length and last character are
  // looked at here.
  if (v.size() == 16 && (v[15] == 'R' || v[15] == '+' || v[15] == '-')) return v;
  size_t i = 0;
  while (i < v.size() && isdigit(static_cast<unsigned char>(v[i]))) ++i;
  if (i == 0 || i > 7) return std::string();
  unsigned long n = strtoul(v.substr(0, i).c_str(), nullptr, 10);
  char unit = i < v.size() ? char(tolower(static_cast<unsigned char>(v[i]))) : 'm';
  // At most one character may follow the digits, so "90min" and "90 m" are refused, and so is a
  // count of zero. A bare number has taken the unit 'm' above.
  if (i + 1 < v.size() || n == 0) return std::string();
  unsigned long minutes = unit == 'd' ? n * 1440 : unit == 'h' ? n * 60 : unit == 'm' ? n : 0;
  if (minutes == 0) return std::string();
  // Years count as 365 days and months as 30. "90m" gives 1 hour 30 minutes, "000000013000000R";
  // "400d" leaves 35 days after one year, so one month and 5 days, "010105000000000R".
  unsigned long days = minutes / 1440, years = days / 365;
  days %= 365;
  unsigned long months = days / 30;
  days %= 30;
  // The year field has two digits; a larger number would widen the text past 16 characters.
  if (years > 99) years = 99;
  char buf[32];
  snprintf(buf, sizeof buf, "%02lu%02lu%02lu%02lu%02lu00000R", years, months, days,
           (minutes % 1440) / 60, minutes % 60);
  return buf;
}

std::string TextOf(const char* s) {
  return s ? std::string(s) : std::string();
}

void CopyText(char* out, size_t size, const std::string& s) {
  if (!out || size == 0) return;
  // One place is kept for the terminator, so a buffer of 8 takes at most 7 octets. With size 0
  // nothing can be written, not even the terminator, hence the early return.
  size_t n = std::min(s.size(), size - 1);
  memcpy(out, s.data(), n);
  out[n] = '\0';
}

OutMessage MakeOutMessage(const char* sender, const char* recipient, int pid, int dcs,
                          const char* udhHex, const char* data, int flags, int binary,
                          const char* options) {
  // receiptMessageId is not among the arguments and stays empty; a caller that sends a receipt has
  // to set it before BuildMessagePdu for the id parameter to be written.
  OutMessage m;
  m.sender = TextOf(sender);
  m.recipient = TextOf(recipient);
  m.pid = pid;
  m.dcs = dcs;
  m.udhHex = TextOf(udhHex);
  m.data = TextOf(data);
  m.flags = flags;
  m.binary = binary;
  m.options = TextOf(options);
  return m;
}

uint32_t BuildMessagePdu(const OutMessage& m, uint32_t commandId, uint8_t version, Pdu& out,
                         std::string* localUser) {
  out = Pdu{};
  out.commandId = commandId;
  // The options are taken apart once for every look below.
  const std::vector<Option> opt = SplitOptions(m.options);
  // The limit of 20 characters leaves room for the NUL in a 21-octet address field. A longer
  // address is refused here, because Encode would otherwise cut it without a word and address
  // someone else.
  if (!SetAddress(out, m.sender, F_SOURCE_ADDR_TON, F_SOURCE_ADDR_NPI, F_SOURCE_ADDR, opt,
                  "SourceTON", "SourceNPI", 20) ||
      !SetAddress(out, m.recipient, F_DEST_ADDR_TON, F_DEST_ADDR_NPI, F_DESTINATION_ADDR, opt,
                  "DestTON", "DestNPI", 20))
    return PLOMET_ERR_BAD_MESSAGE;

  std::string udh, body;
  if (!HexDecode(m.udhHex, udh)) return PLOMET_ERR_BAD_MESSAGE;
  // The first UDH octet counts the octets behind it, so it must be one less than the whole:
  // 050003120302 has 6 octets and starts with 5.
  if (!udh.empty() && size_t(uint8_t(udh[0])) + 1 != udh.size()) return PLOMET_ERR_BAD_MESSAGE;
  Alphabet alphabet = AlphabetOf(uint32_t(m.dcs));
  if (m.binary) {
    std::string bytes;
    if (!HexDecode(m.data, bytes)) return PLOMET_ERR_BAD_MESSAGE;
    // The header length goes along because packed septets behind a UDH start at a septet boundary,
    // which depends on how many octets come first.
    body = alphabet == Alphabet::Gsm7 ? UnpackSeptets(bytes, udh.size()) : bytes;
  } else {
    switch (alphabet) {
      case Alphabet::Gsm7: body = Utf8ToGsm(m.data); break;
      case Alphabet::Ucs2: body = Utf8ToUcs2(m.data); break;
      case Alphabet::Latin1: body = Utf8ToLatin1(m.data); break;
      case Alphabet::Ascii:
        body = Utf8ToLatin1(m.data);
        // Latin-1 conversion leaves accented letters as single octets above 0x7F, which have no
        // place in ASCII, so each becomes one '?'.
        for (auto& c : body)
          if (static_cast<unsigned char>(c) > 0x7F) c = '?';
        break;
      case Alphabet::Octets: body = m.data; break;
    }
  }
  std::string payload = udh + body;
  // Header and body count together: a 6-octet UDH leaves 248 octets for the body in short_message.
  // Beyond 254 the payload parameter is needed, which versions below 0x34 do not have, so the
  // message is refused there.
  if (payload.size() <= 254) {
    out.str[F_SHORT_MESSAGE] = payload;
  } else if (version >= 0x34 && payload.size() <= 65535) {
    out.SetTlv(TLV_MESSAGE_PAYLOAD, payload);
  } else {
    return PLOMET_ERR_BAD_MESSAGE;
  }

  // 0x40 tells the receiver that the payload begins with a header; without it the UDH octets would
  // be shown as text.
  uint32_t esm = udh.empty() ? 0 : 0x40;
  if (m.flags & FLAG_REPLY_REQUESTED) esm |= 0x80;
  if (commandId == CMD_DELIVER_SM && (m.flags & FLAG_RECEIPT)) esm |= 0x04;
  out.num[F_ESM_CLASS] = esm;
  out.num[F_PROTOCOL_ID] = uint32_t(m.pid) & 0xFF;
  out.num[F_DATA_CODING] = uint32_t(m.dcs) & 0xFF;
  if (commandId == CMD_SUBMIT_SM) {
    // A request for receipts in all cases wins when both flags are set.
    out.num[F_REGISTERED_DELIVERY] = (m.flags & FLAG_RECEIPT_REQUESTED)          ? 1
                                     : (m.flags & FLAG_NONDEL_RECEIPT_REQUESTED) ? 2
                                                                                 : 0;
    // A validity that cannot be read gives an empty field, which in SMPP leaves the period to the
    // message centre.
    out.str[F_VALIDITY_PERIOD] = ValidityToSmppTime(ValueOf(opt, "Validity"));
  }
  out.str[F_SERVICE_TYPE] = ValueOf(opt, "ServiceType").substr(0, 5);
  uint32_t prio;
  // Only levels 0 to 3 are taken; any other value leaves the field at 0 rather than failing the
  // message.
  if (ParseNumber(ValueOf(opt, "Priority"), prio) && prio <= 3) out.num[F_PRIORITY_FLAG] = prio;
  if (localUser) *localUser = ValueOf(opt, "LocalUser");

  if (version >= 0x34) {
    if (commandId == CMD_DELIVER_SM && (m.flags & FLAG_RECEIPT)) {
      int state = m.flags & (FLAG_RECEIPT_DELIVERED | FLAG_RECEIPT_INTRANSIT | FLAG_RECEIPT_FAILED);
      // In transit is tested first, then failed; a receipt with no state flag at all counts as
      // delivered (2).
      uint32_t ms = state & FLAG_RECEIPT_INTRANSIT ? 1 : state & FLAG_RECEIPT_FAILED ? 5 : 2;
      out.SetTlvInt(TLV_MESSAGE_STATE, ms, 1);
    }
    // The order decides who wins, since SetTlv overwrites: options come after the state derived
    // from the flags and may replace it, but before the receipt id, which replaces theirs.
    AddOptionTlvs(out, opt);
    // The receipt names the id this side gave: an option kept from an
    // upstream receipt never replaces it (a kept message_state may).
    if (commandId == CMD_DELIVER_SM && (m.flags & FLAG_RECEIPT) && !m.receiptMessageId.empty())
      out.SetTlv(TLV_RECEIPTED_MESSAGE_ID, m.receiptMessageId.substr(0, 64) + std::string(1, '\0'));
  } else {
    out.tlvs.clear();
  }
  return 0;
}

uint32_t ReadMessagePdu(const Pdu& pdu, InMessage& m) {
  m = InMessage{};
  m.sender = pdu.str[F_SOURCE_ADDR];
  m.recipient = pdu.str[F_DESTINATION_ADDR];
  m.pid = int(pdu.num[F_PROTOCOL_ID]);
  m.dcs = int(pdu.num[F_DATA_CODING]);
  uint32_t esm = pdu.num[F_ESM_CLASS];

  std::string payload = pdu.str[F_SHORT_MESSAGE];
  if (const std::string* p = pdu.FindTlv(TLV_MESSAGE_PAYLOAD)) {
    // An empty message_payload beside a filled short_message is tolerated; only two filled forms
    // contradict each other.
    if (!payload.empty() && !p->empty()) return ESME_RINVMSGLEN;  // both forms at once
    if (!p->empty()) payload = *p;
  }
  std::string udh, body = payload;
  if (esm & 0x40) {
    // The header may take up the whole payload, leaving an empty body, but may not claim more
    // octets than arrived; the substr calls below depend on this check.
    if (payload.empty() || size_t(uint8_t(payload[0])) + 1 > payload.size()) return ESME_RINVMSGLEN;
    udh = payload.substr(0, size_t(uint8_t(payload[0])) + 1);
    body = payload.substr(udh.size());
  } else {
    // Concatenation and ports given as parameters become header elements.
    std::string ie;
    // All three parameters must be there, as a part number without its total or reference cannot
    // be joined. Reference 0x12, part 2 of 3, gives the element 00 03 12 03 02; a reference above
    // 0xFF needs the 16-bit element 08 instead.
    if (pdu.FindTlv(TLV_SAR_MSG_REF_NUM) && pdu.FindTlv(TLV_SAR_TOTAL_SEGMENTS) &&
        pdu.FindTlv(TLV_SAR_SEGMENT_SEQNUM)) {
      uint32_t ref = pdu.TlvInt(TLV_SAR_MSG_REF_NUM, 0);
      uint32_t total = pdu.TlvInt(TLV_SAR_TOTAL_SEGMENTS, 0);
      uint32_t seq = pdu.TlvInt(TLV_SAR_SEGMENT_SEQNUM, 0);
      if (ref > 0xFF)
        ie += std::string{'\x08', '\x04', char(ref >> 8), char(ref), char(total), char(seq)};
      else
        ie += std::string{'\x00', '\x03', char(ref), char(total), char(seq)};
    }
    if (pdu.FindTlv(TLV_DESTINATION_PORT)) {
      uint32_t dp = pdu.TlvInt(TLV_DESTINATION_PORT, 0), sp = pdu.TlvInt(TLV_SOURCE_PORT, 0);
      ie += std::string{'\x05', '\x04', char(dp >> 8), char(dp), char(sp >> 8), char(sp)};
    }
    // The leading octet is the length of the elements: the 5 octets of the example become 05 00 03
    // 12 03 02, the same form a sender's own header has.
    if (!ie.empty()) udh = std::string(1, char(ie.size())) + ie;
  }

  Alphabet alphabet = AlphabetOf(pdu.num[F_DATA_CODING]);
  // Without a header, GSM, ASCII and Latin-1 bodies become UTF-8 text, while UCS-2 and raw octets
  // are handed over as hex with binary set. With a header everything is hex, and 7-bit bodies are
  // packed again, the reverse of BuildMessagePdu.
  if (udh.empty()) {
    switch (alphabet) {
      case Alphabet::Gsm7: m.text = GsmToUtf8(body); break;
      case Alphabet::Ascii:
      case Alphabet::Latin1: m.text = Latin1ToUtf8(body); break;
      case Alphabet::Ucs2:
      case Alphabet::Octets:
        m.text = HexEncode(body);
        m.binary = 1;
        break;
    }
  } else {
    m.udhHex = HexEncode(udh);
    m.binary = 1;
    m.text = HexEncode(alphabet == Alphabet::Gsm7 ? PackSeptets(body, udh.size()) : body);
  }

  // The mask drops the header and reply bits, so 0x44 is still a receipt. Type values other than
  // the three below, such as 0x10, are treated as ordinary messages.
  uint32_t esmType = esm & 0x3C;
  bool receipt = esmType == 0x04 || esmType == 0x08 || esmType == 0x20;
  if (receipt) {
    std::string text = m.binary ? std::string() : m.text;
    int state = ReceiptState(pdu, text, esmType);
    m.flags = FLAG_RECEIPT | state;
    if (const std::string* id = pdu.FindTlv(TLV_RECEIPTED_MESSAGE_ID))
      m.messageId = std::string(id->c_str());
    // The parameter has precedence; the "id:" word of the text is used when it is absent or empty.
    if (m.messageId.empty()) m.messageId = FindAfter(text, "id:", 64);
    if (text.empty() && udh.empty()) {
      // A receipt given by parameters alone still gets the usual text.
      char buf[160];
      snprintf(buf, sizeof buf, "id:%s sub:001 dlvrd:%s stat:%s err:000 text:", m.messageId.c_str(),
               state == FLAG_RECEIPT_DELIVERED ? "001" : "000", StateWord(state));
      m.text = buf;
      m.binary = 0;
    }
  } else {
    uint32_t reg = pdu.num[F_REGISTERED_DELIVERY] & 0x03;
    if (reg == 1) m.flags |= FLAG_RECEIPT_REQUESTED;
    if (reg == 2) m.flags |= FLAG_NONDEL_RECEIPT_REQUESTED;
    if (esm & 0x80) m.flags |= FLAG_REPLY_REQUESTED;
  }

  if (!pdu.str[F_SERVICE_TYPE].empty()) AddExtra(m.extras, "ServiceType=" + pdu.str[F_SERVICE_TYPE]);
  if (!pdu.str[F_VALIDITY_PERIOD].empty())
    AddExtra(m.extras, "Validity=" + pdu.str[F_VALIDITY_PERIOD]);
  if (receipt && !m.messageId.empty()) AddExtra(m.extras, "ReceiptMsgIdOrig=" + m.messageId);
  for (const Tlv& t : pdu.tlvs) {
    switch (t.tag) {
      // These parameters concern the body and header handled above and are kept out of the extras.
      // The continue belongs to the for loop, not the switch, so it moves on to the next TLV.
      case TLV_MESSAGE_PAYLOAD:
      case TLV_SAR_MSG_REF_NUM:
      case TLV_SAR_TOTAL_SEGMENTS:
      case TLV_SAR_SEGMENT_SEQNUM:
      case TLV_SOURCE_PORT:
      case TLV_DESTINATION_PORT:
        continue;
      default: break;
    }
    char name[32];
    snprintf(name, sizeof name, "SMPPOption_%04X=", t.tag);
    AddExtra(m.extras, name + TlvText(t));
  }
  return 0;
}

}  // namespace plomet
