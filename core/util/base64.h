// base64: the base64 codec of RFC 4648 (standard alphabet, '=' padding,
// no line breaks on output).
//
// Contract: decoding works in groups of four characters; a group whose
// first or second character is not in the alphabet gives nothing, one
// whose third is not gives one byte, one whose fourth is not two bytes,
// else three. Base64DecodeString takes every character as it comes;
// Base64Decode skips bytes of 0x20 and below and reads at most maxLength
// characters of the text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace core {

char Base64EncodeChar(unsigned value);
// 0-63, or 255 for a character outside the alphabet ('=' included).
uint8_t Base64DecodeChar(int c);
std::string Base64EncodeString(const char* text);
std::string Base64Encode(const void* bytes, size_t length);
std::string Base64DecodeString(const char* text);
// Appends the decoded bytes to out and returns their number.
size_t Base64Decode(const char* text, size_t maxLength, std::string& out);

}  // namespace core
