// message_id: the process-wide message number, random ids and 8-bit
// reference numbers.
//
// Contract:
//  - GetNextUID: the first call starts at the number saved in
//    <PrivateData>UID.DAT (four bytes, unsigned 32-bit little-endian) plus
//    1000, or at time() when the file is missing or short; later calls add
//    1. Every number handed out is below the saved value + 1000: before a
//    number would pass that, the number itself is written to UID.DAT (and
//    flushed), so a restart after a crash at any moment never repeats a
//    number, however many were handed out since the last SaveUID.
//  - SaveUID writes the current number to UID.DAT when it differs from the
//    stored one; before the first GetNextUID it does nothing.
//  - GetRandomID: x = x * 1345 + 9876543 (mod 2^32), seeded with time().
//    Predictable: only for names nobody outside could use (temporary and
//    queue file names, MIME boundaries).
//  - GetSecureRandomID: 32 bits from the kernel's random source
//    (getrandom, else /dev/urandom), for every id a client sees or could
//    guess and use (session ids, form tokens, message ids handed out).
//    GetSecureRandomToken(digits): that many upper-case hexadecimal digits
//    from the same source. Both lock-free; any thread.
//  - GetNextReferenceNumber: starts at the low 8 bits of time(), then +1,
//    wrapping from 255 to 0.
//  - The message number and random id share the id lock; the reference
//    number has its own. time() is the platform clock seam.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace core {

uint32_t GetNextUID();
void SaveUID();
uint32_t GetRandomID();
uint32_t GetSecureRandomID();
std::string GetSecureRandomToken(size_t hexDigits);
uint8_t GetNextReferenceNumber();

// Forgets all counters, as in a fresh process (tests only).
void ResetIdCountersForTests();

}  // namespace core
