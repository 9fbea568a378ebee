// mm1_answer: every answer of the MMS PDU route: the answer PDUs (m-send-conf,
// m-forward-conf, the MMBox confirmations and the refusal of unsupported
// PDUs share one layout), the EAIF status lines and the empty "200 OK".
//
// Contract:
//  - BuildMMSAnswerPDU(a): 0x8C and a.type; a.transactionId as it is (the
//    whole 0x98 field, TransactionIdField); 0x8D a.version; 0x92 a.status;
//    then 0x8B a.messageId NUL when it is not empty, else 0x93 a.text NUL
//    when that is not empty (a text octet of 0x80 or more first gets the
//    quote 0x7F).
//  - SendMMSAnswer(req, pdu): "%s 200 OK\r\n%sContent-Type:
//    application/vnd.wap.mms-message\r\nContent-Length: %u\r\n\r\n" and the
//    PDU in one send, the PDU dumped to the debug log.
//  - SendEAIFAnswer(req, kind, messageId): the EAIF status line and headers
//    of kind, without a body, each with "Content-Length: 0" and
//    "X-Nokia-MMSC-Version: 2.0" (204 carries X-Nokia-MMSC-Message-Id).
//  - SendEmptyMMSReply(req): "%s 200 OK\r\n%sContent-Type:
//    application/vnd.wap.mms-message\r\nContent-Length: 0\r\n\r\n" with
//    "Connection: Keep-Alive" or "Connection: Close".
//  - Statuses: the X-Mms-Response-Status octets the route answers with;
//    FormatCorrupt(version): 0xE2 above 1.0, 0x83 for 1.0.
//  - Any thread; the sends go to the request's own socket.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mmsc/core/web_routes.h"

namespace mmsc {

namespace mms_status {
inline constexpr uint8_t kOk = 0x80;
inline constexpr uint8_t kUnspecified = 0x81;
inline constexpr uint8_t kServiceDenied = 0x82;
inline constexpr uint8_t kFormatCorrupt10 = 0x83;
inline constexpr uint8_t kAddressUnresolved10 = 0x84;
inline constexpr uint8_t kContentNotAccepted10 = 0x87;
inline constexpr uint8_t kUnsupportedMessage = 0x88;
inline constexpr uint8_t kTransientFailure = 0xC0;
inline constexpr uint8_t kTransientAddressUnresolved = 0xC1;
inline constexpr uint8_t kPermanentFailure = 0xE0;
inline constexpr uint8_t kPermanentFormatCorrupt = 0xE2;
inline constexpr uint8_t kPermanentMessageNotFound = 0xE4;
inline constexpr uint8_t kPermanentContentNotAccepted = 0xE5;
inline constexpr uint8_t kReplyChargingNotSupported = 0xE9;
inline constexpr uint8_t kAddressHidingNotSupported = 0xEA;
}  // namespace mms_status

inline uint8_t FormatCorrupt(uint8_t version) {
  return version > 0x90 ? mms_status::kPermanentFormatCorrupt : mms_status::kFormatCorrupt10;
}

struct MMSAnswer {
  uint8_t type = 0x81;  // m-send-conf
  std::vector<uint8_t> transactionId;
  uint8_t version = 0x90;
  uint8_t status = mms_status::kOk;
  std::string messageId;
  std::string text;
};

enum class EAIFAnswer {
  kAccepted,            // 204 No Content
  kNoValidRecipients,   // 400 No Valid Message Recipients
  kQuotaExceeded,       // 599 Message Quota Exceeded
  kMessageRejected,     // 499 Message Rejected
  kSizeLimitExceeded,   // 599 Message Size Limit Exceeded
  kFormatCorrupt,       // 400 Message Format Corrupt
  kRejected,            // 499 Rejected
};

std::vector<uint8_t> BuildMMSAnswerPDU(const MMSAnswer& answer);
void SendMMSAnswer(const WebRequest& req, const std::vector<uint8_t>& pdu);
void SendEAIFAnswer(const WebRequest& req, EAIFAnswer kind, const std::string& messageId = std::string());
std::string EAIFAnswerText(bool http11, bool keepAlive, EAIFAnswer kind, const std::string& messageId);
void SendEmptyMMSReply(const WebRequest& req);

}  // namespace mmsc
