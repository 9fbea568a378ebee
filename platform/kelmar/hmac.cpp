/*
 * Computes an HMAC-SHA-1 digest with OpenSSL and writes it as hexadecimal digits, the high half of
 * each byte first, so 0x3A gives "3A".
 */
#include "platform/kelmar/hmac.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

int GenerateHMAC(const unsigned char* key, size_t keyLength, const unsigned char* data, size_t dataLength,
                 char* mac) {
  static const char kDigits[] = "0123456789ABCDEF";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  static const unsigned char kEmpty = 0;
  // Null pointers are swapped for kEmpty; with a length of 0 that byte is not read.
  if (!HMAC(EVP_sha1(), key ? key : &kEmpty, static_cast<int>(keyLength), data ? data : &kEmpty, dataLength, digest,
            &digestLength) ||
      digestLength != 20) {
    std::memset(mac, '0', 40);
    return 0;
  }
  for (unsigned i = 0; i < 20; ++i) {
    mac[2 * i] = kDigits[digest[i] >> 4];
    mac[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  return 1;
}
