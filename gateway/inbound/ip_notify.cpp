// ip_notify: the UDP listener for MMS notifications over IP (see
// ip_notify.h).
#include "gateway/inbound/ip_notify.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/debug_log.h"
#include "core/http_client.h"
#include "core/ip_patterns.h"
#include "core/process_frame.h"
#include "core/queue_create.h"
#include "core/queue_paths.h"
#include "core/stat_counters.h"
#include "gateway/inbound/local_delivery.h"
#include "gateway/settings/inbound_events.h"
#include "gateway/settings/settings.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

// Shorthand for the two rows below; it is undefined right after them so that such a short name
// reaches no other code.
#define AT(field) GW_KEY_FIELD(IPNotifySettings, field)
// The header declares this table extern, and that earlier declaration is what gives a constexpr
// array external linkage. The size 2 stands in both places, so a new key means changing the
// struct, the header and this table together.
constexpr KeySpec kIPNotifyKeys[2] = {
    {"ListenMMSNotificationIP", AT(ListenMMSNotificationIP), KeyType::Bool, "No", KeyRule::None, 0, 0, OnChange::Manual,
     0},
    {"MMSNotificationIPAllowed", AT(MMSNotificationIPAllowed), KeyType::Text, "", KeyRule::None, 0, 0, OnChange::Manual,
     0},
};
#undef AT
// Stops the build when a row and its struct field do not match, before LoadKeys can write through
// the table.
static_assert(KeyTableFits(kIPNotifyKeys, std::size(kIPNotifyKeys)), "an IP notification field does not fit its key");

namespace {

constexpr const char* kTag = "ProcessWAPPushPacket";

}  // namespace

IPNotifySettings ReadIPNotifySettings() {
  // Zeroed first, so a field that LoadKeys leaves alone reads as 0 or as empty text.
  IPNotifySettings s{};
  LoadKeys(kIPNotifyKeys, &s,
           [](const KeySpec& e, const char* def) { return ReadSMSIniText("KORVEL", e.key, def ? def : ""); });
  return s;
}

std::string IPNotifyFileText(const uint8_t* data, size_t length) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text = "[SMS-IN]\r\nSender=IPNotify\r\nUDH=0605040B8423F0\r\nDCS=4\r\nData=";
  // Two hex digits for each byte and the closing CR LF, so the loop appends without reallocating.
  text.reserve(text.size() + 2 * length + 2);
  for (size_t i = 0; i < length; ++i) {
    // High half first: byte 0x8C gives 8 and then 12, written as "8C".
    text += kHex[data[i] >> 4];
    text += kHex[data[i] & 0x0F];
  }
  text += "\r\n";
  return text;
}

// The counter and the event come only after the file has its final name, so neither announces a
// file that a reader cannot find yet. A failure at any step before that leaves both untouched.
bool ProcessWAPPushPacket(const char* senderAddress, const uint8_t* data, size_t length) {
  WriteDebugLogF(kTag, "Received %u bytes WAP Push from %.59s", static_cast<unsigned>(length),
                 senderAddress ? senderAddress : "");
  DebugLogHexDump(kTag, data, length);
  NewQueueFile out;
  if (!CreateMessageFile(out, GetSMSInBucketDirectory(InboundQueueSize()), "in")) return false;
  if (!out.file.WriteAll(IPNotifyFileText(data, length)) || !PublishQueueFile(out)) {
    // Reached when either the write or the publishing failed; the unfinished file is given up
    // instead of staying in the bucket folder.
    DiscardQueueFile(out);
    return false;
  }
  AddStatCounter(STAT_SMSINQSIZE, 1);
  InboundSMSEvent.Set();
  return true;
}

int OpenIPNotifySocket(unsigned port) {
  int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // close() may change errno, and the caller is promised the reason bind() failed, so it is kept
    // across the call.
    int err = errno;
    ::close(sock);
    errno = err;
    return -1;
  }
  return sock;
}

// One buffer serves all datagrams, so each must be fully handled before the next receive. A result
// of ProcessWAPPushPacket is not looked at: one datagram that could not be stored does not end the
// listener.
void ThreadReceiveWAPPushUDP(int sock, const std::string& allowed) {
  std::vector<uint8_t> buf(kMaxIPNotifyBytes);
  while (!ShutdownFlag) {
    // Anything but 1 (readable) or -1 (give up) goes back to the ShutdownFlag test, which is how a
    // quiet socket still notices a shutdown.
    int ready = WaitForSocketReadable(sock, nullptr, 60);
    if (ready == -1) break;
    if (ready != 1) continue;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // MSG_TRUNC gives the datagram's real length, so a cut one is seen.
    ssize_t got = ::recvfrom(sock, buf.data(), buf.size(), MSG_TRUNC | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                             &fromLength);
    // A socket reported readable can still have nothing to give, for instance when the kernel
    // discards a damaged datagram. MSG_DONTWAIT turns that into EAGAIN instead of a blocked
    // thread; other errors end the loop.
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      break;
    }
    // For UDP a length of 0 is an empty datagram and not the end of a stream, so the loop goes on.
    if (got == 0) continue;
    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
    // With MSG_TRUNC a 9000-byte datagram gives got = 9000 while buf holds only its first 8192
    // bytes. This test must stay ahead of every use of got as a length, or the code below would
    // read past the buffer.
    if (static_cast<size_t>(got) > buf.size()) {
      WriteDebugLogF(kTag, "Dropped a datagram of %ld bytes from %s: larger than %u bytes", static_cast<long>(got),
                     address, static_cast<unsigned>(kMaxIPNotifyBytes));
      continue;
    }
    if (!allowed.empty() && !IsIPAddressInList(address, allowed.c_str())) {
      WriteDebugLogF(kTag, "Dropped a datagram from %s: not in MMSNotificationIPAllowed", address);
      continue;
    }
    ProcessWAPPushPacket(address, buf.data(), static_cast<size_t>(got));
  }
}

}  // namespace gw
