// message_map: 50-series fields (see message_map.h).
#include "platform/fennic/engine/message_map.h"

#include <cctype>
#include <cstdio>
#include <map>

#include "platform/fennic/engine/ucp_codec.h"
#include "platform/fennic/engine/ucp_defs.h"
#include "platform/plomet/engine/sms_text.h"

namespace fennic {
namespace {

// Translates between message structs and the string fields of UCP 50-series operations.
// BuildSubmit checks and encodes an outgoing message, while ReadDeliver and ReadNotification
// decode incoming ones and set an error code for the refusal. The readers index their fields
// without checking the count, so callers must pass a full 50-series list. An address counts as
// numeric when it has 1 to 16 digits after an optional plus; this choice decides how a sender is
// encoded.
bool NumericAddress(const std::string& s) {
  size_t start = !s.empty() && s[0] == '+' ? 1 : 0;
  if (s.size() == start || s.size() - start > 16) return false;
  for (size_t i = start; i < s.size(); ++i)
    if (!isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Gives the expiry as ten digits, DDMMYYhhmm, in local time. 90 minutes from 23:00 on 31 December
// gives 0101, the new year's two digits, then 0030. The remainders hold each part to two digits,
// so the text fits the buffer.
std::string ValidityPeriod(unsigned minutes, time_t now) {
  time_t until = now + static_cast<time_t>(minutes) * 60;
  tm t{};
  localtime_r(&until, &t);
  char vp[16];
  snprintf(vp, sizeof vp, "%02d%02d%02d%02d%02d", t.tm_mday % 100, (t.tm_mon + 1) % 100, t.tm_year % 100,
           t.tm_hour % 100, t.tm_min % 100);
  return vp;
}

}  // namespace

// The output list is cleared first and filled step by step, so after a false return it may be half
// filled and must not be sent.
bool BuildSubmit(const OutMessage& m, time_t now, std::vector<std::string>& f) {
  f.assign(F_5X_COUNT, std::string());
  std::string recipient = m.recipient;
  // The two zeros count toward the 16 digits checked next, so a recipient written with a plus can
  // have at most 14 digits of its own.
  if (!recipient.empty() && recipient[0] == '+') recipient = "00" + recipient.substr(1);
  if (!NumericAddress(recipient)) return false;
  f[F_ADC] = recipient;
  if (NumericAddress(m.sender)) {
    if (m.sender[0] == '+') {
      f[F_OADC] = m.sender.substr(1);
      f[F_OTOA] = kOtoaInternational;
    } else {
      f[F_OADC] = m.sender;
    }
  } else if (!m.sender.empty()) {
    f[F_OADC] = EncodeAlphanumericAddress(m.sender);
    f[F_OTOA] = kOtoaAlphanumeric;
  }
  if (m.flags & (smsclink::kFlagReceiptRequested | smsclink::kFlagNonDelReceiptRequested)) {
    f[F_NRQ] = "1";
    // The type is a sum: 1 for delivered plus 2 for failed gives 3. When both flags are set, the
    // full receipt wins.
    f[F_NT] = (m.flags & smsclink::kFlagReceiptRequested) ? "3" : "2";
    f[F_NPID] = kNotificationPid;
  }
  unsigned minutes = smsclink::ValidityMinutes(smsclink::OptionValue(m.options, "Validity"));
  if (minutes) f[F_VP] = ValidityPeriod(minutes, now);
  // A pid of 0 or one above 255 leaves the field empty; 65 is written as "0065".
  if (m.pid > 0 && m.pid <= 0xFF) {
    char rpid[8];
    snprintf(rpid, sizeof rpid, "%04d", m.pid);
    f[F_RPID] = rpid;
  }

  std::string udh;
  if (!m.udhHex.empty() && !plomet::HexDecode(m.udhHex, udh)) return false;
  // The first octet of a UDH counts the octets after it. 050003A10201 has six octets and starts
  // with 5, and 5 + 1 = 6, so it passes.
  if (!udh.empty() && static_cast<size_t>(static_cast<unsigned char>(udh[0])) + 1 != udh.size()) return false;
  smsclink::MessageBody body;
  if (!smsclink::MakeMessageBody(m.dcs, m.binary, m.data, udh.size(), body)) return false;
  std::string xser;
  if (!udh.empty()) xser += EncodeXSer(XSER_UDH, udh);
  std::string msg;
  if (body.gsm) {
    msg = SeptetsToIraHex(body.septets);
    f[F_MT] = "3";
    // Dcs 0 is the default alphabet and is left out; ReadDeliver likewise keeps 0 when the item is
    // absent.
    if ((m.dcs & 0xFF) != 0) xser += EncodeXSer(XSER_DCS, std::string(1, static_cast<char>(m.dcs & 0xFF)));
  } else {
    msg = plomet::HexEncode(body.octets);
    f[F_MT] = "4";
    // The length is in bits, so 140 octets give "1120".
    f[F_NB] = std::to_string(body.octets.size() * 8);
    xser += EncodeXSer(XSER_DCS, std::string(1, static_cast<char>(m.dcs & 0xFF)));
  }
  if (msg.size() > kMaxMessageHex || xser.size() > 400) return false;
  f[F_MSG] = msg;
  f[F_XSER] = xser;
  return true;
}

// If an alphanumeric address cannot be decoded, the raw field is returned, so a bad sender does
// not lose the message.
std::string ReadOriginator(const std::string& oadc, const std::string& otoa) {
  std::string text;
  if (otoa == kOtoaAlphanumeric && DecodeAlphanumericAddress(oadc, text)) return smsclink::CleanItem(text);
  if (otoa == kOtoaInternational && !oadc.empty() && oadc[0] != '+') return "+" + oadc;
  return oadc;
}

bool ReadDeliver(const std::vector<std::string>& f, InMessage& m, int& ec) {
  // Set in advance so that each early false return reports a syntax error; only an unknown message
  // type replaces it, and success clears it.
  ec = EC_SYNTAX;
  m = InMessage();
  m.recipient = f[F_ADC];
  m.sender = ReadOriginator(f[F_OADC], f[F_OTOA]);
  std::map<int, std::string> xser;
  if (!ParseXSer(f[F_XSER], xser)) return false;
  std::string udh = xser.count(XSER_UDH) ? xser[XSER_UDH] : std::string();
  if (!udh.empty() && static_cast<size_t>(static_cast<unsigned char>(udh[0])) + 1 != udh.size()) return false;
  // Testing count first matters, since indexing a map inserts a missing key and the dcs test in
  // the transparent case would then find one.
  if (xser.count(XSER_DCS) && !xser[XSER_DCS].empty()) m.dcs = static_cast<unsigned char>(xser[XSER_DCS][0]);
  if (!f[F_RPID].empty()) m.pid = atoi(f[F_RPID].c_str()) & 0xFF;
  switch (atoi(f[F_MT].c_str())) {
    case MT_NUMERIC:
      for (char c : f[F_MSG])
        if (!isdigit(static_cast<unsigned char>(c))) return false;
      m.text = f[F_MSG];
      break;
    case MT_ALPHANUMERIC: {
      std::string codes;
      if (!plomet::HexDecode(f[F_MSG], codes)) return false;
      for (char& c : codes) c = static_cast<char>(c & 0x7F);
      if (udh.empty()) {
        m.text = plomet::GsmToUtf8(codes);
      } else {
        m.binary = 1;
        m.udhHex = plomet::HexEncode(udh);
        // GSM text after a header starts on a septet boundary, hence the header length: 6 octets
        // are 48 bits, so one fill bit leads to bit 49.
        m.text = plomet::HexEncode(plomet::PackSeptets(codes, udh.size()));
      }
      break;
    }
    case MT_TRANSPARENT: {
      std::string octets;
      if (!plomet::HexDecode(f[F_MSG], octets)) return false;
      m.binary = 1;
      m.udhHex = plomet::HexEncode(udh);
      m.text = plomet::HexEncode(octets);
      // With no dcs item the data is marked as 8-bit rather than left at 0, which would mean GSM
      // text.
      if (!xser.count(XSER_DCS)) m.dcs = 0x04;
      break;
    }
    default:
      ec = 23;  // message type not supported
      return false;
  }
  ec = 0;
  return true;
}

bool ReadNotification(const std::vector<std::string>& f, Notification& n, int& ec) {
  ec = EC_SYNTAX;
  n = Notification();
  // The notification comes from the handset the message went to (OAdC)
  // and goes to whoever sent it (AdC).
  n.recipient = f[F_OADC];
  n.originator = f[F_ADC];
  // The address and submit time form the reference and Dst gives the state, so all three are
  // required. An empty reason is read as 0.
  if (f[F_SCTS].empty() || f[F_DST].empty() || f[F_OADC].empty()) return false;
  n.reference = f[F_OADC] + ":" + f[F_SCTS];
  switch (atoi(f[F_DST].c_str())) {
    case DST_DELIVERED: n.stateFlags = smsclink::kFlagReceiptDelivered; break;
    case DST_BUFFERED: n.stateFlags = smsclink::kFlagReceiptIntransit; break;
    case DST_NOT_DELIVERED: n.stateFlags = smsclink::kFlagReceiptFailed; break;
    default: return false;
  }
  n.submitted = smsclink::SmscStamp(f[F_SCTS], smsclink::StampOrder::DayFirst);
  n.done = smsclink::SmscStamp(f[F_DSCTS], smsclink::StampOrder::DayFirst);
  n.reason = static_cast<unsigned>(atoi(f[F_RSN].c_str()));
  ec = 0;
  return true;
}

}  // namespace fennic
