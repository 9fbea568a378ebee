// modem_device: the byte channel to a GSM modem, either a serial or USB
// terminal device (/dev/ttyUSB*, /dev/ttyACM*, /dev/serial/by-id/...) or a
// TCP socket to an IP modem.
//
// Contract:
//  - ModemDevice owns its descriptor (move-only, closed on destruction).
//    One thread uses a device at a time.
//  - OpenTtyDevice opens the path read/write without becoming its
//    controlling terminal, non-blocking, then takes an exclusive flock on
//    the open file description and sets TIOCEXCL. A second opener, in this
//    process or another, fails with EWOULDBLOCK (flock) or EBUSY
//    (TIOCEXCL); both mean "already open by another application". Other
//    failures give errno (EACCES: no rights, usually not in the dialout
//    group). The line is set raw 8N1 at 9600 bps with no flow control.
//  - SetTtySpeed sets raw 8N1 at one of 2400..460800 bps; EINVAL for any
//    other speed or a socket.
//  - SetDeviceDTR drops or raises DTR; a device without modem lines (a
//    pseudo-terminal, a socket) gives the errno and nothing changes.
//  - AdoptModemSocket takes a connected socket, makes it non-blocking and
//    turns on TCP_NODELAY so every short command leaves at once.
//  - DeviceWrite writes at most len bytes, waiting up to waitMs for the
//    device to take any; it returns the count written (0 when nothing was
//    taken in time) or -1 with errno.
//  - DeviceRead waits up to waitMs for the first byte, then goes on reading
//    while more arrives within gapMs (gapMs 0: only what is there at once),
//    up to size bytes. It returns the count (0 when nothing arrived), or -1
//    with errno on an error; a peer that closed a socket or hung up a tty
//    is an error (ECONNRESET), so a caller never spins on end of file.
//  - The timeouts record keeps the device's working read and write limits
//    (the Windows COMMTIMEOUTS of the design) for the modem code to use.
#pragma once
#include <cstddef>
#include <string>

struct ModemDeviceTimeouts {
  int readIntervalMs = 10;    // gap that ends a read once bytes came
  int readTotalMs = 250;      // longest a tty read waits for its first byte
  int writeTotalMs = 10000;   // longest a write waits for the device
};

class ModemDevice {
 public:
  enum class Kind { None, Tty, Socket };

  ModemDevice() = default;
  ModemDevice(int fd, Kind kind, std::string name) : fd_(fd), kind_(kind), name_(std::move(name)) {}
  ModemDevice(ModemDevice&& other) noexcept { *this = std::move(other); }
  ModemDevice& operator=(ModemDevice&& other) noexcept;
  ModemDevice(const ModemDevice&) = delete;
  ModemDevice& operator=(const ModemDevice&) = delete;
  ~ModemDevice() { Close(); }

  int fd() const { return fd_; }
  Kind kind() const { return kind_; }
  bool isOpen() const { return fd_ >= 0; }
  bool isSocket() const { return kind_ == Kind::Socket; }
  const std::string& name() const { return name_; }
  void Close();

  ModemDeviceTimeouts timeouts;
  // Set once a DTR change was refused and logged, so it is logged once.
  bool dtrRefusedNoted = false;

 private:
  int fd_ = -1;
  Kind kind_ = Kind::None;
  std::string name_;
};

struct TtyOpenResult {
  ModemDevice device;
  int error = 0;            // errno when the open failed
  bool alreadyOpen = false; // another holder has the device
};

TtyOpenResult OpenTtyDevice(const std::string& path);
int SetTtySpeed(ModemDevice& device, unsigned baud);
int SetDeviceDTR(ModemDevice& device, bool on);
ModemDevice AdoptModemSocket(int fd, const std::string& name);
long DeviceWrite(ModemDevice& device, const void* data, size_t len, int waitMs);
long DeviceRead(ModemDevice& device, void* buffer, size_t size, int waitMs, int gapMs);
