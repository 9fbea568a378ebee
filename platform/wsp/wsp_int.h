// wsp_int: the integer forms of WSP that every binary format is built from
// (Long-integer, Integer-value, uintvar = WBXML mb_u_int32).
//
// Contract:
//  - Writers append at buffer[position] and advance position; the caller
//    guarantees room for five more octets (the longest form). No allocation.
//  - Readers take a read pointer and the end of the data. They return the
//    value and advance the pointer past it, or return nothing and leave the
//    pointer where it was when the value is malformed: a Long-integer whose
//    octets run past the end, a uintvar with no last octet before the end
//    or longer than five octets. They never read at or beyond end.
//  - Values are 32-bit; a Long-integer of more than four octets keeps its
//    last four. Any thread may call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

namespace core {

void EncodeWSPLongInteger(uint32_t value, uint8_t* buffer, size_t& position);
void EncodeWSPUintvar(uint32_t value, uint8_t* buffer, size_t& position);
// 0 to 126 as one octet 0x80 | value, 127 and above as a Long-integer.
void EncodeWSPIntegerValue(uint32_t value, uint8_t* buffer, size_t& position);

std::optional<uint32_t> DecodeWSPLongInteger(const uint8_t*& p, const uint8_t* end);
std::optional<uint32_t> DecodeWSPIntegerValue(const uint8_t*& p, const uint8_t* end);
std::optional<uint32_t> DecodeWSPUintvar(const uint8_t*& p, const uint8_t* end);

}  // namespace core
