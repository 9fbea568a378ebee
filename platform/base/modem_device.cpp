// modem_device: terminal and socket channels to a modem (see modem_device.h).
#include "platform/base/modem_device.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

namespace {

// Gives serial ports and sockets one byte channel with timed reads and writes. OpenTtyDevice
// claims a terminal for one user and puts it in raw mode, while AdoptModemSocket wraps a connected
// descriptor; both leave it non-blocking, so the waiting is done by poll in WaitReady. DeviceWrite
// and DeviceRead report failure as -1 with errno set, whereas the set-up calls return the error
// number itself.
struct SpeedEntry {
  unsigned baud;
  speed_t code;
};
constexpr SpeedEntry kSpeeds[] = {
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
};

// Monotonic, so a change of the system clock neither stretches nor cuts a wait.
int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for the events; 1 ready, 0 timed out, -1 error (errno set). A hang-up
// or error condition without readable data counts as an error.
int WaitReady(int fd, short events, int waitMs) {
  // A fixed deadline, so a poll restarted after a signal waits only for the time left; a negative
  // waitMs polls once without waiting.
  int64_t until = NowMs() + (waitMs > 0 ? waitMs : 0);
  for (;;) {
    pollfd p{fd, events, 0};
    int left = static_cast<int>(until - NowMs());
    if (left < 0) left = 0;
    int rc = poll(&p, 1, left);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (rc == 0) return 0;
    // Tested before the error bits, so data that arrived ahead of a hang-up can still be read.
    if (p.revents & events) return 1;
    errno = (p.revents & POLLNVAL) ? EBADF : ECONNRESET;
    return -1;
  }
}

int MakeRaw(int fd, speed_t code) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return errno;
  cfmakeraw(&t);
  // CSIZE is a mask over the size bits and must be cleared before CS8 is set; CLOCAL then makes
  // the line ignore carrier detect.
  t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, code);
  cfsetospeed(&t, code);
  if (tcsetattr(fd, TCSANOW, &t) != 0) return errno;
  return 0;
}

}  // namespace

ModemDevice& ModemDevice::operator=(ModemDevice&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, and other is emptied below so that two objects
    // never own the same one.
    Close();
    fd_ = other.fd_;
    kind_ = other.kind_;
    name_ = std::move(other.name_);
    timeouts = other.timeouts;
    dtrRefusedNoted = other.dtrRefusedNoted;
    other.fd_ = -1;
    other.kind_ = Kind::None;
  }
  return *this;
}

void ModemDevice::Close() {
  if (fd_ >= 0) {
    // Exclusive mode belongs to the terminal, not to this descriptor, so it is lifted while the
    // descriptor is still open.
    if (kind_ == Kind::Tty) ioctl(fd_, TIOCNXCL);
    close(fd_);
  }
  fd_ = -1;
  kind_ = Kind::None;
}

TtyOpenResult OpenTtyDevice(const std::string& path) {
  TtyOpenResult result;
  // O_NONBLOCK keeps open from waiting for carrier, and O_NOCTTY keeps the modem from becoming the
  // controlling terminal.
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    result.error = errno;
    // EBUSY is what open gives when another holder has set TIOCEXCL; a holder of the flock shows
    // up below as EWOULDBLOCK.
    result.alreadyOpen = (errno == EBUSY);
    return result;
  }
  ModemDevice device(fd, ModemDevice::Kind::Tty, path);
  if (!isatty(fd)) {
    result.error = ENOTTY;
    return result;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    result.error = errno;
    result.alreadyOpen = (errno == EWOULDBLOCK);
    return result;
  }
  // TIOCEXCL keeps out openers that do not use flock (root is not kept out,
  // which the flock above covers).
  ioctl(fd, TIOCEXCL);
  int rc = MakeRaw(fd, B9600);
  if (rc != 0) {
    result.error = rc;
    return result;
  }
  // Drops bytes queued before this open, so old modem output is not taken for a reply.
  tcflush(fd, TCIOFLUSH);
  result.device = std::move(device);
  return result;
}

// Runs the whole raw set-up again with the new speed; a rate not in the table, such as 14400,
// gives EINVAL and leaves the line as it was.
int SetTtySpeed(ModemDevice& device, unsigned baud) {
  if (device.kind() != ModemDevice::Kind::Tty) return EINVAL;
  for (const SpeedEntry& s : kSpeeds) {
    if (s.baud == baud) return MakeRaw(device.fd(), s.code);
  }
  return EINVAL;
}

int SetDeviceDTR(ModemDevice& device, bool on) {
  if (device.kind() != ModemDevice::Kind::Tty) return ENOTTY;
  int bits = TIOCM_DTR;
  // These requests set or clear only the bits given, so RTS keeps its state.
  if (ioctl(device.fd(), on ? TIOCMBIS : TIOCMBIC, &bits) != 0) return errno;
  return 0;
}

ModemDevice AdoptModemSocket(int fd, const std::string& name) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return ModemDevice(fd, ModemDevice::Kind::Socket, name);
}

// One write at most: the result may be less than len, and 0 means no room within waitMs, so the
// caller must send the rest itself.
long DeviceWrite(ModemDevice& device, const void* data, size_t len, int waitMs) {
  if (!device.isOpen()) {
    errno = EBADF;
    return -1;
  }
  if (len == 0) return 0;
  int ready = WaitReady(device.fd(), POLLOUT, waitMs);
  if (ready <= 0) return ready;
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed socket into an EPIPE error instead of a SIGPIPE that
    // could end the process.
    ssize_t n = device.isSocket() ? send(device.fd(), data, len, MSG_NOSIGNAL) : write(device.fd(), data, len);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

// Waits waitMs for the first bytes, then gapMs after each chunk. With 1000 and 50, a reply that
// comes whole at 300 ms returns at about 350 ms; silence returns 0 after 1000 ms.
long DeviceRead(ModemDevice& device, void* buffer, size_t size, int waitMs, int gapMs) {
  if (!device.isOpen()) {
    errno = EBADF;
    return -1;
  }
  auto* out = static_cast<char*>(buffer);
  size_t got = 0;
  int wait = waitMs;
  while (got < size) {
    int ready = WaitReady(device.fd(), POLLIN, wait);
    // Bytes already read are handed over first; a lasting error then shows on the next call.
    if (ready < 0) return got > 0 ? static_cast<long>(got) : -1;
    if (ready == 0) break;
    ssize_t n = read(device.fd(), out + got, size - got);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      if (got > 0) break;
      return -1;
    }
    if (n == 0) {
      if (got > 0) break;
      errno = ECONNRESET;
      return -1;
    }
    got += static_cast<size_t>(n);
    // Without a gap time the first chunk is the whole result.
    if (gapMs <= 0) break;
    wait = gapMs;
  }
  return static_cast<long>(got);
}
