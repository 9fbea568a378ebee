// secure_random: see secure_random.h.
#include "platform/base/secure_random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

// Fills the buffer from getrandom and asks /dev/urandom only for what remains: got carries over
// between the two loops. A size of 0 succeeds without reading either source.
bool SecureRandomBytes(unsigned char* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = getrandom(out + got, size - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (got == size) return true;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  while (fd >= 0 && got < size) {
    ssize_t n = read(fd, out + got, size - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      // End of file stops the loop too, whatever errno holds.
      break;
    }
  }
  if (fd >= 0) close(fd);
  return got == size;
}
