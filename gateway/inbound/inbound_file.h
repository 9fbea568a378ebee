// inbound_file: the record of an inbound queue file (SMSInFile and
// ReceiptFile) and of a message handed to a local account's queue, in the
// key order of each of its four writers.
//
// Contract:
//  - One writer, four key orders, each declared once as a table (see
//    inbound_file.cpp): kEntry (ProcessInboundSMS; with SMSCRoute and
//    RouteToLocalUser also its re-route and local-account files),
//    kLocalUser (RouteMessageToLocalUser), kRejectedReceipt
//    (WriteRejectedReceipt), kRecombined (the joined segments of a long
//    received message).
//  - Every line ends in CR LF. Control characters never reach a value but
//    Data's, which is escaped; so no outside text can add a key.
//  - Data: kEntry and kLocalUser write the first 1023 bytes, never cutting
//    a UTF-8 character; the other two write it whole.
//  - Flags and receipt state come from InboundRecord::flags
//    (SMSMessageFlags); a receipt (0x04) writes exactly one of
//    ReceiptIntransit, ReceiptFailed, ReceiptDelivered (tested in this
//    order).
//  - Pure: builds text only; any thread.
#pragma once
#include <cstdint>
#include <string>

#include "core/queue_file.h"

namespace gw {

using namespace core;

enum class InboundWriter { kEntry, kLocalUser, kRejectedReceipt, kRecombined };

struct InboundRecord {
  std::string section = "[SMS-IN]";
  std::string smscRoute;  // kEntry: a re-routed message's route
  std::string modemName;
  std::string sender;
  std::string phoneNumber;
  std::string udh;
  std::string data;
  unsigned pid = 0;
  unsigned dcs = 0;
  bool binary = false;
  uint32_t flags = 0;  // SMSMessageFlags
  std::string receiptMessageId;
  std::string serviceType;
  std::string validity;
  std::string smppOptions;
  std::string routeToLocalUser;
  std::string receivedSMSC;
  std::string billingInfo;
  std::string acctInfo;
  bool duplicateFor2Way = false;
};

// Longest Data that kEntry and kLocalUser write, in bytes.
inline constexpr size_t kInboundDataBytes = 1023;

std::string BuildInboundRecord(InboundWriter writer, const InboundRecord& record);

// The record's fields as a loaded message has them (Data as it stands).
InboundRecord InboundRecordFromMessage(const SMSMessageRecord& message);

}  // namespace gw
