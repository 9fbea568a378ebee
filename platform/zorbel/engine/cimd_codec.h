// cimd_codec: CIMD2 packets and the user data text inside them.
//
// A packet's content (between STX and ETX) is
//   ZZ:NNN<TAB>PPP:value<TAB>...PPP:value<TAB>CC
// ZZ the operation code, NNN the packet number, PPP a parameter code, CC
// (optional on input, always written) the sum of every byte from STX up
// to and including the last TAB, modulo 256, as two upper-case hex digits.
//
// Contract:
//  - DecodePacket checks a content completely. The verdict says whether
//    the operation and number could be read (else nobody can be answered),
//    whether the checksum was wrong (answered with a nack), and otherwise
//    ec: 0 or the error code of the general error response (1 unknown
//    operation, 2 syntax, 8 a parameter of the wrong form). Parameters the
//    engine does not know are listed in `unknown` and left out; a repeated
//    parameter keeps its first value.
//  - EncodePacket writes STX, the content with its checksum and ETX.
//  - User data text: each GSM default alphabet code as its printable ASCII
//    character, or '_' and two characters (kSpecialCombinations) where
//    there is none; an extension character is "_XX" followed by its basic
//    character's form. A character outside both tables becomes '?'.
//    Decoding takes any ASCII character as itself and a byte above 0x7F as
//    Latin-1; an '_' that begins no combination stays '_'.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace zorbel {

struct Packet {
  int op = 0;
  int number = 0;
  std::vector<std::pair<int, std::string>> params;
  const std::string* Find(int code) const;
  std::string Value(int code) const;
  void Add(int code, const std::string& value);
};

struct DecodeVerdict {
  bool headerKnown = false;
  bool checksumWrong = false;
  int ec = 0;
  const char* why = "";
  std::vector<int> unknown;
};

DecodeVerdict DecodePacket(const std::string& content, Packet& out);
std::string EncodePacket(const Packet& packet);

std::string EncodeUserText(const std::string& utf8);
std::string SeptetsToUserText(const std::string& septets);
// The GSM codes of a user data text (one per octet, escapes kept).
std::string UserTextToSeptets(const std::string& text);
std::string DecodeUserText(const std::string& text);

}  // namespace zorbel
