// secure_random: bytes from the kernel's random source, for every id or
// number an outsider must not be able to guess (message ids a client sees,
// WTP transaction ids).
//
// Contract: SecureRandomBytes fills out with getrandom, else from
// /dev/urandom, and returns true; false when neither gave every byte (the
// caller must not use what is in out then). Any thread may call.
#pragma once
#include <cstddef>

bool SecureRandomBytes(unsigned char* out, size_t size);
