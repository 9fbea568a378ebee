// pdu_codec: SMPP encoding and strict decoding (see pdu_codec.h).
#include "platform/plomet/engine/pdu_codec.h"

#include <cstdio>

namespace plomet {
namespace {

// Works on digits only; IsSmppTime checks the first 15 characters before it calls this.
int Two(const std::string& t, size_t at) { return (t[at] - '0') * 10 + (t[at + 1] - '0'); }

// The 16-character SMPP time: "YYMMDDhhmmsstnnp", p '+' or '-' (absolute,
// nn quarter hours from UTC up to 48) or 'R' (relative, "000R").
bool IsSmppTime(const std::string& t) {
  if (t.size() != 16) return false;
  for (size_t i = 0; i < 15; ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  // Tenths and offset, characters 12 to 14, have no meaning in a relative time and must be zero.
  if (t[15] == 'R') return t.compare(12, 3, "000") == 0;
  if (t[15] != '+' && t[15] != '-') return false;
  // Month, day, hour, minute, second and offset start at 2, 4, 6, 8, 10 and 13. Year and tenths
  // may be any digits, and day 31 is accepted in every month.
  return Two(t, 2) >= 1 && Two(t, 2) <= 12 && Two(t, 4) >= 1 && Two(t, 4) <= 31 && Two(t, 6) < 24 &&
         Two(t, 8) < 60 && Two(t, 10) < 60 && Two(t, 13) <= 48;
}

uint32_t Be32(const uint8_t* p) {
  // The casts come before the shifts because a uint8_t would be promoted to int, and an octet of
  // 0x80 or more shifted by 24 would not fit it.
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void Put32(std::string& out, uint32_t v) {
  out.push_back(char(v >> 24));
  out.push_back(char(v >> 16));
  out.push_back(char(v >> 8));
  out.push_back(char(v));
}

void Put16(std::string& out, uint32_t v) {
  out.push_back(char(v >> 8));
  out.push_back(char(v));
}

// Reader over one PDU body; every take checks the bytes left.
struct Reader {
  const uint8_t* p;
  size_t left;

  bool Byte(uint32_t& v) {
    if (left < 1) return false;
    v = *p++;
    --left;
    return true;
  }
  // 0 ok, 1 truncated (no NUL before the end), 2 longer than max.
  int CStr(size_t max, std::string& out) {
    // max includes the NUL. With max 6, five characters and a NUL pass. Without a NUL, 4 octets
    // left mean a truncated body (1) and 6 or more mean an overlong string (2). On either failure
    // nothing is consumed.
    size_t limit = left < max ? left : max;
    for (size_t i = 0; i < limit; ++i) {
      if (p[i] == 0) {
        out.assign(reinterpret_cast<const char*>(p), i);
        p += i + 1;
        left -= i + 1;
        return 0;
      }
    }
    return left < max ? 1 : 2;
  }
  bool Bytes(size_t n, std::string& out) {
    if (left < n) return false;
    out.assign(reinterpret_cast<const char*>(p), n);
    p += n;
    left -= n;
    return true;
  }
};

// submit_multi destination list: kept as its raw octets after checking it.
uint32_t TakeDestList(Reader& r, const FieldDef& fd, Pdu& out) {
  uint32_t count = 0;
  if (!r.Byte(count)) return ESME_RINVCMDLEN;
  if (count == 0 || count > fd.max) return fd.badStatus;
  // The count is already taken, so the kept octets begin at the first entry; Encode writes the
  // count from num and then these octets unchanged.
  const uint8_t* start = r.p;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t flag = 0, v = 0;
    std::string s;
    if (!r.Byte(flag)) return ESME_RINVCMDLEN;
    if (flag == 1) {
      // Both reads go into v because TON and NPI are only stepped over; the raw copy below keeps
      // them.
      if (!r.Byte(v) || !r.Byte(v)) return ESME_RINVCMDLEN;
      int rc = r.CStr(21, s);
      if (rc) return rc == 1 ? ESME_RINVCMDLEN : ESME_RINVDSTADR;
    } else if (flag == 2) {
      int rc = r.CStr(21, s);
      if (rc) return rc == 1 ? ESME_RINVCMDLEN : ESME_RINVDLNAME;
    } else {
      return ESME_RINVDESTFLAG;
    }
  }
  out.num[fd.id] = count;
  out.str[fd.id].assign(reinterpret_cast<const char*>(start), size_t(r.p - start));
  return ESME_ROK;
}

// Each entry is TON, NPI, address and a 4-octet status. Unlike the destination list, a count of
// zero is accepted here, and every fault in an entry is reported as a length error.
uint32_t TakeUnsuccess(Reader& r, const FieldDef& fd, Pdu& out) {
  uint32_t count = 0;
  if (!r.Byte(count)) return ESME_RINVCMDLEN;
  const uint8_t* start = r.p;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t v = 0;
    std::string s;
    if (!r.Byte(v) || !r.Byte(v)) return ESME_RINVCMDLEN;
    if (r.CStr(21, s)) return ESME_RINVCMDLEN;
    if (!r.Bytes(4, s)) return ESME_RINVCMDLEN;
  }
  out.num[fd.id] = count;
  out.str[fd.id].assign(reinterpret_cast<const char*>(start), size_t(r.p - start));
  return ESME_ROK;
}

uint32_t TakeTlvs(Reader& r, Pdu& out) {
  while (r.left > 0) {
    // Tag and length take 4 octets; fewer left over cannot start a parameter, so the stream is
    // broken rather than finished.
    if (r.left < 4) return ESME_RINVOPTPARSTREAM;
    uint16_t tag = uint16_t((r.p[0] << 8) | r.p[1]);
    uint16_t len = uint16_t((r.p[2] << 8) | r.p[3]);
    r.p += 4;
    r.left -= 4;
    if (len > r.left) return ESME_RINVOPTPARSTREAM;
    // Length limits are checked for known tags only; unknown ones are kept with whatever octets
    // they carry.
    if (const TlvDef* def = FindTlv(tag)) {
      if (len < def->minLen || len > def->maxLen) return ESME_RINVPARLEN;
      // A C-octet string parameter must end with its NUL.
      if (def->type == TlvType::CStr && r.p[len - 1] != 0) return ESME_RINVPARLEN;
    }
    Tlv t{tag, std::string(reinterpret_cast<const char*>(r.p), len)};
    // Repeated tags are all kept in order of arrival. FindTlv returns the first one, while a walk
    // over tlvs sees each.
    out.tlvs.push_back(std::move(t));
    r.p += len;
    r.left -= len;
  }
  return ESME_ROK;
}

}  // namespace

const std::string* Pdu::FindTlv(uint16_t tag) const {
  for (const auto& t : tlvs)
    if (t.tag == tag) return &t.value;
  return nullptr;
}

uint32_t Pdu::TlvInt(uint16_t tag, uint32_t def) const {
  const std::string* v = FindTlv(tag);
  // More than 4 octets would not fit the result, so such a value gives the default, just like an
  // absent or empty one.
  if (!v || v->empty() || v->size() > 4) return def;
  uint32_t n = 0;
  for (unsigned char c : *v) n = (n << 8) | c;
  return n;
}

void Pdu::SetTlvInt(uint16_t tag, uint32_t value, int octets) {
  std::string v;
  for (int i = octets - 1; i >= 0; --i) v.push_back(char(value >> (8 * i)));
  SetTlv(tag, v);
}

void Pdu::SetTlv(uint16_t tag, const std::string& value) {
  // Replacing in place keeps one entry per tag for PDUs built through this call and leaves the
  // order unchanged.
  for (auto& t : tlvs) {
    if (t.tag == tag) {
      t.value = value;
      return;
    }
  }
  tlvs.push_back(Tlv{tag, value});
}

uint32_t FrameLength(const uint8_t* data, size_t len) {
  return len < 4 ? 0 : Be32(data);
}

uint32_t Decode(const uint8_t* data, size_t len, Pdu& out) {
  out = Pdu{};
  // The buffer must hold exactly one PDU: a length field that differs from len in either direction
  // is refused. The caller has to cut the stream with FrameLength first.
  if (len < 16 || FrameLength(data, len) != len) return ESME_RINVCMDLEN;
  // The header is stored before the command is looked up, so the caller still has the sequence
  // number to answer an unknown command with.
  out.commandId = Be32(data + 4);
  out.status = Be32(data + 8);
  out.seq = Be32(data + 12);
  const PduLayout* layout = FindLayout(out.commandId);
  if (!layout) return ESME_RINVCMDID;
  Reader r{data + 16, len - 16};
  bool response = (out.commandId & kRespBit) != 0;
  if (response && r.left == 0) return ESME_ROK;
  for (size_t i = 0; i < layout->fieldCount; ++i) {
    const FieldDef& fd = layout->fields[i];
    switch (fd.type) {
      case FieldType::Int8:
        if (!r.Byte(out.num[fd.id])) return ESME_RINVCMDLEN;
        break;
      case FieldType::SmLength:
        if (!r.Byte(out.num[fd.id])) return ESME_RINVCMDLEN;
        if (out.num[fd.id] > fd.max) return fd.badStatus;
        break;
      case FieldType::ShortMsg:
        // Relies on the layout placing sm_length ahead of the text, since the count read there
        // says how many octets to take.
        if (!r.Bytes(out.num[F_SM_LENGTH], out.str[fd.id])) return fd.badStatus;
        break;
      case FieldType::CStr:
      case FieldType::TimeStr: {
        int rc = r.CStr(fd.max, out.str[fd.id]);
        if (rc == 1) return ESME_RINVCMDLEN;
        if (rc == 2) return fd.badStatus;
        // An empty time is valid and means none was given; a filled one must pass the format
        // check.
        if (fd.type == FieldType::TimeStr && !out.str[fd.id].empty() && !IsSmppTime(out.str[fd.id]))
          return fd.badStatus;
        break;
      }
      case FieldType::DestList: {
        uint32_t st = TakeDestList(r, fd, out);
        if (st) return st;
        break;
      }
      case FieldType::Unsuccess: {
        uint32_t st = TakeUnsuccess(r, fd, out);
        if (st) return st;
        break;
      }
    }
  }
  if (layout->tlvs) return TakeTlvs(r, out);
  // Octets past a request's body are a length fault; answers may carry
  // parameters of later protocol versions, which are ignored.
  if (r.left > 0 && !response) return ESME_RINVCMDLEN;
  return ESME_ROK;
}

std::string Encode(const Pdu& pdu) {
  std::string out;
  out.reserve(64 + pdu.str[F_SHORT_MESSAGE].size());
  // The total length is not known yet, so four zero octets hold its place until the end.
  Put32(out, 0);
  Put32(out, pdu.commandId);
  Put32(out, pdu.status);
  Put32(out, pdu.seq);
  const PduLayout* layout = FindLayout(pdu.commandId);
  bool errorAnswer = (pdu.commandId & kRespBit) && pdu.status != 0;
  if (layout && !errorAnswer) {
    for (size_t i = 0; i < layout->fieldCount; ++i) {
      const FieldDef& fd = layout->fields[i];
      const std::string& s = pdu.str[fd.id];
      switch (fd.type) {
        case FieldType::Int8:
          out.push_back(char(pdu.num[fd.id]));
          break;
        case FieldType::SmLength:
          // The length comes from the text itself, not from num, so callers need not set
          // F_SM_LENGTH. It is capped like the text below so that the two agree.
          out.push_back(char(pdu.str[F_SHORT_MESSAGE].size() > fd.max
                                 ? fd.max
                                 : pdu.str[F_SHORT_MESSAGE].size()));
          break;
        case FieldType::ShortMsg:
          out.append(s, 0, s.size() > fd.max ? fd.max : s.size());
          break;
        case FieldType::CStr:
        case FieldType::TimeStr:
          // max includes the NUL, so a string of max characters or more is cut to max - 1 to leave
          // room for it.
          out.append(s.c_str(), s.size() >= fd.max ? fd.max - 1u : s.size());
          out.push_back('\0');
          break;
        case FieldType::DestList:
        case FieldType::Unsuccess:
          out.push_back(char(pdu.num[fd.id]));
          out += s;
          break;
      }
    }
    if (layout->tlvs) {
      for (const auto& t : pdu.tlvs) {
        Put16(out, t.tag);
        Put16(out, uint32_t(t.value.size()));
        out += t.value;
      }
    }
  }
  // Fills in the length reserved at the start; it counts the whole PDU, including its own 4
  // octets, so a bare header gives 16.
  uint32_t len = uint32_t(out.size());
  out[0] = char(len >> 24);
  out[1] = char(len >> 16);
  out[2] = char(len >> 8);
  out[3] = char(len);
  return out;
}

std::string CommandName(uint32_t commandId) {
  if (const PduLayout* l = FindLayout(commandId)) return l->name;
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08X", commandId);
  return buf;
}

}  // namespace plomet
