// mms_push: the WAP push step of the inbound threads: a message to port
// 2948 on a connection with ReceiveMMS. An m-notification-ind becomes an
// MMSINQ queue file (once per content location and connection) and wakes
// the connection's retrieval thread; an m-delivery-ind or m-read-orig-ind
// is routed as a report (to the route that sent the original, the
// connection's MMSRouting, or the MMS-IN store).
//
// Contract:
//  - ParseWAPPushForMMS(data): the MMS PDU of a connectionless WSP push
//    whose content type is application/vnd.wap.mms-message, or the
//    reason it is not one ("WAP Push header is missing", "WAP Push data
//    missing", "Content type not processed:  <type>").
//  - ProcessMMSPush(record): kDone (queued, duplicate, report handled),
//    kRetry (the queue file could not be written), kUnusable (not an MMS
//    push we take: the 2-way step gets it). The queue file is written
//    under a hidden name and renamed into place; its values lose control
//    characters.
//  - A report's Message-ID is replaced by the local id the id store
//    gives, only while the PDU stays within 8192 octets.
#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/queue_file.h"

namespace gw {

using namespace core;

enum class MMSPushOutcome { kDone, kRetry, kUnusable };

struct MMSPushPdu {
  std::vector<uint8_t> pdu;  // empty when not an MMS push
  std::string reason;
};

MMSPushPdu ParseWAPPushForMMS(const std::vector<uint8_t>& data);
MMSPushOutcome ProcessMMSPush(const SMSMessageRecord& record);
// Replaces the text of the Message-ID field (0x8B) by id when the result
// stays within maxSize octets; false (PDU unchanged) otherwise.
bool ReplaceMMSMessageId(std::vector<uint8_t>& pdu, const std::string& id, size_t maxSize);

}  // namespace gw
