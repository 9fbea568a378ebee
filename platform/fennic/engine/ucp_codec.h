// ucp_codec: UCP/EMI frames and the text forms inside them.
//
// A frame's content (between STX and ETX) is
//   TRN/LEN/O|R/OT/field/.../field/CC
// TRN two digits, LEN five digits (the content's length), OT two digits,
// CC the sum of every byte up to and including the last '/', modulo 256,
// as two upper-case hex digits.
//
// Contract:
//  - DecodeFrame checks a content completely: TRN, checksum, LEN, O/R, a
//    known OT, the operation's exact field count and each field's kind and
//    length (results: ACK or NACK and two or three fields; a two-field
//    result is read as ACK, empty MVP, SM). The verdict's
//    ec is 0 or the error code the peer's NACK carries (1 checksum, 2
//    syntax, 3 operation not supported); trnKnown says whether the TRN
//    could be read at all (else there is no one to answer).
//  - EncodeFrame writes STX, the content and ETX.
//  - IRA-hex text: the GSM default alphabet code of each character (escape
//    0x1B before an extension character) as two hex digits; a character
//    outside both tables becomes '?'. The alphanumeric address: two hex
//    digits giving the number of useful semi-octets, then the packed GSM
//    septets in hex (at most 11 characters).
//  - XSer: type, length and data, each octet two hex digits; ParseXSer
//    refuses an odd, cut or non-hex text.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace fennic {

struct Frame {
  int trn = 0;
  bool result = false;  // 'R' (a result) or 'O' (an operation)
  int ot = 0;
  std::vector<std::string> fields;
};

struct DecodeVerdict {
  int ec = 0;
  bool trnKnown = false;
  const char* why = "";
};

DecodeVerdict DecodeFrame(const std::string& content, Frame& out);
std::string EncodeFrame(const Frame& frame);
// The checksum of the bytes given, as two upper-case hex digits.
std::string Checksum(const char* data, size_t size);

std::string ToIraHex(const std::string& utf8);
bool FromIraHex(const std::string& hex, std::string& utf8);
// The same for GSM codes already converted (one septet per octet).
std::string SeptetsToIraHex(const std::string& septets);

std::string EncodeAlphanumericAddress(const std::string& utf8);
bool DecodeAlphanumericAddress(const std::string& field, std::string& utf8);

std::string EncodeXSer(int type, const std::string& data);
bool ParseXSer(const std::string& hex, std::map<int, std::string>& services);

}  // namespace fennic
