// ip_notify: the UDP notification queue (IPNOTIFY/*.ipn): each file is sent
// as one datagram from port 9200 to port 2948 of the phone's [IPNotify]
// address, and sent again while the recipient has not fetched the message.
//
// Contract:
//  - IsIPNotifyRetryDue(count, last, now): true when count is 0 or last is
//    not set, else when now is at or after last + min(count, 10) minutes.
//  - IsRecipientNoLongerPending(recipient, message id): the record's
//    [Recipient Status] value is not "Pending"; a missing record or key
//    gives true.
//  - ProcessIPNotifyFile (one file, at now from the clock seam): skipped
//    while locked; a file with a line over 64 KB goes to IPNOTIFY/ERROR/;
//    not due: left; finished (fetched, a report already sent once, or sent
//    first more than 24 h ago): deleted; else the datagram (PushData as
//    octets, at most 2000, ending at the first non-hex character, a last
//    lone digit an octet of its own) goes to the listed address and the
//    retry lines are rewritten, whether or not the phone is still listed
//    or the send worked.
//  - ThreadProcessIPNotifyQ: passes over the folder every 2 s until
//    ShutdownFlag. Debug tag "ThreadProcessIPNotifyQ".
//  - SendIPNotifyDatagram: one UDP datagram from local port 9200 (bound
//    with SO_REUSEADDR on any address; when another program holds it, a
//    debug line and a port of the system's choosing) to address:port;
//    false when the socket could not be made or the send failed.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mmsc {

inline constexpr uint16_t kIPNotifySourcePort = 9200;
inline constexpr uint16_t kIPNotifyPort = 2948;
inline constexpr size_t kMaxIPNotifyDatagram = 2000;

bool IsIPNotifyRetryDue(unsigned count, std::optional<int64_t> last, int64_t now);
bool IsRecipientNoLongerPending(const std::string& recipient, const std::string& messageId);
bool SendIPNotifyDatagram(const std::string& address, uint16_t port, const std::vector<uint8_t>& bytes);

enum class IPNotifyResult { kSkipped, kNotDue, kSent, kFinished, kError };
IPNotifyResult ProcessIPNotifyFile(const std::string& path);
void ProcessIPNotifyQueuePass();
std::string GetIPNotifyDirectory();
void ThreadProcessIPNotifyQ();
// Tests send to another port than 2948 (0 restores it).
void SetIPNotifyPortForTests(uint16_t port);

}  // namespace mmsc
