/*
 * Works through a folder of queue files, each holding one notification, and sends those that are
 * due as UDP datagrams. The thread loop repeats a pass over the folder, and the pass hands each
 * listed file to ProcessIPNotifyFile, which opens it and decides whether to leave, delete or send
 * it. The attempt count and times are kept in the file itself, so nothing about a notification is
 * held in memory between passes. The shutdown flag is read before each pass and before each file,
 * so a stop waits for at most the file in hand.
 */
#include "mmsc/delivery/ip_notify.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "core/debug_log.h"
#include "core/ip_patterns.h"
#include "core/process_frame.h"
#include "mmsc/delivery/push_queue.h"
#include "mmsc/store/store_record.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

constexpr const char* kTag = "ThreadProcessIPNotifyQ";
constexpr int64_t kGiveUpSeconds = 1440 * 60;
constexpr unsigned kMaxIntervalMinutes = 10;
constexpr uint64_t kScanPauseMs = 2000;

std::atomic<uint16_t> g_port{kIPNotifyPort};

}  // namespace

void SetIPNotifyPortForTests(uint16_t port) { g_port = port ? port : kIPNotifyPort; }

std::string GetIPNotifyDirectory() {
  char data[4096] = "";
  GetProgramDataDirectory(data);
  return std::string(data) + "IPNOTIFY/";
}

bool IsIPNotifyRetryDue(unsigned count, std::optional<int64_t> last, int64_t now) {
  // The wait grows by a minute with each attempt and stays at ten: with last = 1000, count 3 is
  // due at 1180 and count 25 at 1600.
  if (count == 0 || !last) return true;
  return now >= *last + static_cast<int64_t>(std::min(count, kMaxIntervalMinutes)) * 60;
}

bool IsRecipientNoLongerPending(const std::string& recipient, const std::string& messageId) {
  return !IsRecipientPending(messageId, recipient);
}

bool SendIPNotifyDatagram(const std::string& address, uint16_t port, const std::vector<uint8_t>& bytes) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  // Only a dotted IPv4 address parses; a host name or an IPv6 address gives false before a socket
  // is made.
  if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return false;
  int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return false;
  int on = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_port = htons(kIPNotifySourcePort);
  from.sin_addr.s_addr = htonl(INADDR_ANY);
  // A WAP gateway on this host may hold 9200: the datagram still goes,
  // from a port of the system's choosing.
  if (bind(sock, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
    core::WriteDebugLogF(kTag, "Unable to bind UDP port %u (errno %d)", kIPNotifySourcePort, errno);
  bool ok = sendto(sock, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
            static_cast<ssize_t>(bytes.size());
  close(sock);
  return ok;
}

IPNotifyResult ProcessIPNotifyFile(const std::string& path) {
  PushQueueFile f;
  if (!OpenPushQueueFile(path, f)) return IPNotifyResult::kSkipped;
  if (f.tooLong) {
    MoveToErrorFolder(f, GetIPNotifyDirectory(), "IPNOTIFY", "a line longer than 64 KB");
    return IPNotifyResult::kError;
  }
  int64_t now = WallClockSeconds();
  // Tested before the recipient's status, so the file of a message already fetched stays until its
  // next retry time.
  if (f.retryCount != 0 && !IsIPNotifyRetryDue(f.retryCount, f.lastRetry, now)) return IPNotifyResult::kNotDue;
  std::string messageId = f.Get("MessageID");
  // Without a MessageID there is no status to look up, so one recorded attempt is enough to finish
  // the file.
  bool finished = messageId.empty() ? f.retryCount != 0
                                    : IsRecipientNoLongerPending(f.Get("OriginalRecipient"), messageId);
  if (!finished && f.retryCount != 0 && f.firstAttempt && now - *f.firstAttempt > kGiveUpSeconds) finished = true;
  if (finished) {
    // Emptied while still open, so a file that cannot be removed no longer holds the notification.
    f.file.Truncate(0);
    f.file.Close();
    osf::RemoveFile(path);
    return IPNotifyResult::kFinished;
  }
  std::string number = f.Get("PhoneNumber");
  char address[256] = "";
  if (!number.empty() && core::GetIPNotifyAddress(number.c_str(), address, sizeof address)) {
    std::vector<uint8_t> bytes = DecodeHexText(f.Get("PushData"), true, kMaxIPNotifyDatagram);
    if (!SendIPNotifyDatagram(address, g_port.load(), bytes))
      core::WriteDebugLogF(kTag, "Unable to send the notification of %s to %s", number.c_str(), address);
  }
  // Reached with no address or a failed send too, so the retry interval still grows and the
  // give-up time still applies. kSent therefore means that an attempt was recorded, not that a
  // datagram left.
  RewriteRetryLines(f, f.retryCount + 1, now);
  return IPNotifyResult::kSent;
}

void ProcessIPNotifyQueuePass() {
  std::string folder = GetIPNotifyDirectory();
  for (const std::string& name : ListPushQueue(folder, "ipn")) {
    if (core::ShutdownFlag.load()) break;
    ProcessIPNotifyFile(folder + name);
  }
}

void ThreadProcessIPNotifyQ() {
  core::WriteDebugLog(kTag, "Thread started");
  while (!core::ShutdownFlag.load()) {
    ProcessIPNotifyQueuePass();
    core::SleepWatchingShutdown(kScanPauseMs);
  }
  core::WriteDebugLog(kTag, "Thread ended");
}

}  // namespace mmsc
