// Kelmar: HMAC-SHA-1 of data under key, written as the 40 upper-case
// hexadecimal digits that the OMA provisioning MAC parameter carries.
//
// Contract: GenerateHMAC fills exactly 40 characters at mac (no NUL) and
// returns 1; on a failure of the crypto library it fills 40 '0' and returns
// 0. key and data may be empty. Any thread may call; the key is never
// logged or kept.
#pragma once
#include <cstddef>

int GenerateHMAC(const unsigned char* key, size_t keyLength, const unsigned char* data, size_t dataLength,
                 char* mac);
