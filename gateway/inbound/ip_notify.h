// ip_notify: MMS notifications that arrive as UDP datagrams on port 2948
// (connectionless WAP push over IP), turned into ordinary inbound files.
//
// Contract:
//  - IPNotifyFileText gives the "[SMS-IN]" file for one datagram: the five
//    lines "[SMS-IN]", "Sender=IPNotify", "UDH=0605040B8423F0", "DCS=4",
//    "Data=" + the bytes as "%02X", each ending CR LF. Pure.
//  - ProcessWAPPushPacket logs the datagram (length, sender, hex dump; tag
//    "ProcessWAPPushPacket") and writes that file into the SMS-IN bucket
//    folder (CreateMessageFile, extension "in": written under a temporary
//    name and renamed into place); false when it could not be written (the
//    datagram is dropped).
//  - ReadIPNotifySettings reads [KORVEL] ListenMMSNotificationIP and
//    MMSNotificationIPAllowed (IP patterns, ip_patterns.h; empty lets any
//    sender in). main reads them once, at start-up.
//  - OpenIPNotifySocket binds a UDP socket to port on every local address:
//    the socket, or -1 with errno set.
//  - ThreadReceiveWAPPushUDP(sock, allowed) receives until shutdown; the
//    socket stays main's, which shuts it down and closes it after the
//    thread ended. Empty datagrams are ignored; one over kMaxIPNotifyBytes
//    or from a sender outside the allow list is dropped with a debug line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "core/key_table.h"

namespace gw {

using namespace core;

inline constexpr unsigned kIPNotifyPort = 2948;
inline constexpr size_t kMaxIPNotifyBytes = 8192;

struct IPNotifySettings {
  int32_t ListenMMSNotificationIP;
  char MMSNotificationIPAllowed[501];
};
extern const KeySpec kIPNotifyKeys[2];
IPNotifySettings ReadIPNotifySettings();

std::string IPNotifyFileText(const uint8_t* data, size_t length);
bool ProcessWAPPushPacket(const char* senderAddress, const uint8_t* data, size_t length);
int OpenIPNotifySocket(unsigned port);
void ThreadReceiveWAPPushUDP(int sock, const std::string& allowed);

}  // namespace gw
