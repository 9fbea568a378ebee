// message_map: CIMD2 parameters of a message (see message_map.h).
#include "platform/zorbel/engine/message_map.h"

#include <cctype>
#include <cstdlib>

#include "platform/plomet/engine/sms_text.h"
#include "platform/zorbel/engine/cimd_defs.h"

namespace zorbel {
namespace {

// Maps a gateway message to the parameters of a submit, and the parameters of deliver messages and
// status reports back. Each of the three public functions clears its output first, so after false
// it may be partly filled and should not be used. The two readers set ec to the format error at
// the start and to 0 only at the end, so an early return carries an error by default.
// NumericAddress decides whether a sender goes out as a number; it wants at least one digit and
// counts a leading '+' towards max.
bool NumericAddress(const std::string& s, size_t max) {
  size_t start = !s.empty() && s[0] == '+' ? 1 : 0;
  if (s.size() == start || s.size() > max) return false;
  for (size_t i = start; i < s.size(); ++i)
    if (!isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

bool Fits(int code, const std::string& value) {
  const ParameterDef* def = FindParameter(code);
  // A code without a row in the parameter table does not fit either.
  return def && value.size() <= def->max;
}

}  // namespace

bool BuildSubmit(const OutMessage& m, Packet& p) {
  p = Packet();
  p.op = OP_SUBMIT;
  if (!NumericAddress(m.recipient, 20)) return false;
  p.Add(P_DESTINATION_ADDRESS, m.recipient);
  if (NumericAddress(m.sender, 20)) {
    p.Add(P_ORIGINATING_ADDRESS, m.sender);
  } else if (!m.sender.empty()) {
    std::string septets = plomet::Utf8ToGsm(m.sender);
    // An escape in the eleventh place would lose the code it belongs to, so the cut moves back by
    // one. Ten letters and a '{' make 12 septets with 0x1B at index 10, and only the ten letters
    // are kept.
    if (septets.size() > 11) septets.resize(septets[10] == 0x1B ? 10 : 11);
    p.Add(P_ALPHANUMERIC_ORIGINATING_ADDRESS, SeptetsToUserText(septets));
  }
  // Only the low byte counts, and 0 is left out because ReadDeliver, for its part, reads a missing
  // scheme as 0.
  if ((m.dcs & 0xFF) != 0) p.Add(P_DATA_CODING_SCHEME, std::to_string(m.dcs & 0xFF));
  std::string udh;
  if (!m.udhHex.empty()) {
    if (!plomet::HexDecode(m.udhHex, udh)) return false;
    // The first octet of a header gives the number of octets after it: a header of 6 octets must
    // begin with 5.
    if (udh.empty() || static_cast<size_t>(static_cast<unsigned char>(udh[0])) + 1 != udh.size()) return false;
    p.Add(P_USER_DATA_HEADER, plomet::HexEncode(udh));
  }
  smsclink::MessageBody body;
  // The header's size is needed because the place where packed septets begin behind it depends on
  // its length.
  if (!smsclink::MakeMessageBody(m.dcs, m.binary, m.data, udh.size(), body)) return false;
  if (body.gsm) {
    std::string text = SeptetsToUserText(body.septets);
    // Checked after conversion, since one septet can grow to three characters.
    if (!Fits(P_USER_DATA, text)) return false;
    p.Add(P_USER_DATA, text);
  } else {
    std::string hex = plomet::HexEncode(body.octets);
    if (!Fits(P_USER_DATA_BINARY, hex)) return false;
    p.Add(P_USER_DATA_BINARY, hex);
  }
  unsigned minutes = smsclink::ValidityMinutes(smsclink::OptionValue(m.options, "Validity"));
  // Zero minutes means that no validity is sent.
  if (minutes) p.Add(P_VALIDITY_PERIOD_RELATIVE, std::to_string(smsclink::GsmRelativeValidity(minutes)));
  // A pid outside 1 to 255 is left out without failing the message.
  if (m.pid > 0 && m.pid <= 0xFF) p.Add(P_PROTOCOL_IDENTIFIER, std::to_string(m.pid));
  if (m.flags & smsclink::kFlagReceiptRequested)
    p.Add(P_STATUS_REPORT_REQUEST,
          std::to_string(SRR_DELIVERY_SUCCESSFUL | SRR_DELIVERY_FAILED | SRR_VALIDITY_EXPIRED));
  else if (m.flags & smsclink::kFlagNonDelReceiptRequested)
    p.Add(P_STATUS_REPORT_REQUEST, std::to_string(SRR_DELIVERY_FAILED | SRR_VALIDITY_EXPIRED));
  return true;
}

bool ReadDeliver(const Packet& p, InMessage& m, int& ec) {
  ec = EC_PARAMETER_FORMAT;
  m = InMessage();
  m.recipient = p.Value(P_DESTINATION_ADDRESS);
  // If 023 is present it decides the sender, and 027 is not read.
  m.sender = p.Find(P_ORIGINATING_ADDRESS) ? p.Value(P_ORIGINATING_ADDRESS)
                                           : smsclink::CleanItem(DecodeUserText(
                                                 p.Value(P_ALPHANUMERIC_ORIGINATING_ADDRESS)));
  // A message from nobody, or to nobody, is not taken.
  if (m.recipient.empty()) {
    ec = EC_DESTINATION_ADDRESS;
    return false;
  }
  if (m.sender.empty()) {
    ec = EC_ORIGINATOR_ADDRESS;
    return false;
  }
  // atoi gives 0 for an empty string, so a missing parameter reads as 0.
  m.pid = atoi(p.Value(P_PROTOCOL_IDENTIFIER).c_str()) & 0xFF;
  m.dcs = atoi(p.Value(P_DATA_CODING_SCHEME).c_str()) & 0xFF;
  std::string udh;
  if (!plomet::HexDecode(p.Value(P_USER_DATA_HEADER), udh)) return false;
  if (!udh.empty() && static_cast<size_t>(static_cast<unsigned char>(udh[0])) + 1 != udh.size()) return false;
  // Presence decides, not content: an empty 034 still makes the message binary, and 033 is then
  // ignored.
  if (p.Find(P_USER_DATA_BINARY)) {
    std::string octets;
    if (!plomet::HexDecode(p.Value(P_USER_DATA_BINARY), octets)) return false;
    m.binary = 1;
    m.udhHex = plomet::HexEncode(udh);
    m.text = plomet::HexEncode(octets);
    // Binary data without a coding scheme is marked as 8-bit data, as 0 would declare it GSM 7-bit
    // text.
    if (!p.Find(P_DATA_CODING_SCHEME)) m.dcs = 0x04;
  } else if (udh.empty()) {
    m.text = DecodeUserText(p.Value(P_USER_DATA));
  } else {
    m.binary = 1;
    m.udhHex = plomet::HexEncode(udh);
    // The septets are packed as they would follow the header, starting on a septet boundary: 6
    // header octets are 48 bits, so one fill bit brings them to 49, or 7 septets.
    m.text = plomet::HexEncode(plomet::PackSeptets(UserTextToSeptets(p.Value(P_USER_DATA)), udh.size()));
  }
  ec = 0;
  return true;
}

bool ReadStatusReport(const Packet& p, StatusReport& r, int& ec) {
  ec = EC_PARAMETER_FORMAT;
  r = StatusReport();
  r.recipient = p.Value(P_DESTINATION_ADDRESS);
  r.originator = p.Value(P_ORIGINATING_ADDRESS);
  std::string scts = p.Value(P_SERVICE_CENTRE_TIME_STAMP);
  std::string status = p.Value(P_STATUS_CODE);
  if (scts.empty() || status.empty()) return false;
  // This must have the same form as the string CIMDSubmitMessage records, or the report cannot be
  // matched to its message.
  r.reference = r.recipient + ":" + scts;
  switch (atoi(status.c_str())) {
    case SC_DELIVERY_SUCCESSFUL: r.stateFlags = smsclink::kFlagReceiptDelivered; break;
    case SC_IN_PROCESS:
    case SC_NO_RESPONSE: r.stateFlags = smsclink::kFlagReceiptIntransit; break;
    // Expired and failed reports end here, as does any number the protocol does not define.
    default: r.stateFlags = smsclink::kFlagReceiptFailed; break;
  }
  r.submitted = smsclink::SmscStamp(scts, smsclink::StampOrder::YearFirst);
  r.done = smsclink::SmscStamp(p.Value(P_DISCHARGE_TIME), smsclink::StampOrder::YearFirst);
  // A report without an error code gives 0.
  r.error = static_cast<unsigned>(atoi(p.Value(P_STATUS_ERROR_CODE).c_str()));
  ec = 0;
  return true;
}

}  // namespace zorbel
