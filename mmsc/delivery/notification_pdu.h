// notification_pdu: the PDUs that tell a phone about a message or a report
// (m-notification-ind per MMS version, m-delivery-ind, m-read-orig-ind, and
// the small message a read report becomes for an MMS 1.0 phone), their
// connectionless WSP push wrap and the retrieval URL.
//
// Contract:
//  - Versions are the octets 0x90-0x93 (1.0-1.3). Which field each version
//    gets is one table (kNotificationFields in the .cpp); PDUs are built
//    in a header block of at most 2048 octets, a field that does not fit
//    left out.
//  - BuildNotificationHeaders: the m-notification-ind of each version up
//    to its Content-Location: 0x8C 0x82, 0x98 transaction id, 0x8D, From
//    (unless shortNotification or noSender), the table's fields copied
//    from the submitted PDU with the defaults Personal (0x8A 0x80), the
//    announced size and a 7-day relative expiry. From and the copied
//    fields leave locationRoom octets of the block free, so that a long
//    subject never pushes out the Content-Location.
//  - AddContentLocation appends 0x83, the URL and NUL (when it fits).
//  - WrapPush: "%02X" transaction id, "06", the header block ("03BEAF84",
//    or the content type as text when nokia3510 and not shortForm), then
//    the PDU, all as upper-case hexadecimal text.
//  - RetrievalURL: "http://<host>[:port]/" (no port for 80), then the long
//    form "<id>.MMS?id=<address>" or, with compact and an id of 20
//    characters from the years 2000-2199, "<yy hex><month hex><day><hour
//    base 62><8 hex digits>?<address, '+' as 'I'>"; letters and digits of
//    the address as they are, other octets "%xx" in lower case.
//  - NotificationTransactionId: "%08X", or "%03X" of the low 12 bits
//    with compact URLs.
//  - Pure; any thread.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mmsc {

using PDUBytes = std::vector<uint8_t>;

struct NotificationRequest {
  const uint8_t* pdu = nullptr;  // the submitted message
  size_t size = 0;
  std::string transactionId;
  std::string from;  // the From address as written (FromAddress)
  bool shortNotification = false;
  bool noSender = false;
  bool noSubject = false;
  uint32_t announcedSize = 0;
  size_t locationRoom = 0;  // octets kept free for the Content-Location field
};

// Index 0-3: versions 1.0-1.3.
std::array<PDUBytes, 4> BuildNotificationHeaders(const NotificationRequest& request);
void AddContentLocation(PDUBytes& pdu, const std::string& url);
std::string WrapPush(uint8_t transactionId, const PDUBytes& pdu, bool nokia3510, bool shortForm);
std::string RetrievalURL(const std::string& host, unsigned port, const std::string& localId,
                         const std::string& address, bool compact);
// The web view of a message for a phone without MMS: "http://<host>[:port]/"
// (no port for 80), the local id, the view's extension, "?id=" and the
// address escaped as in the long retrieval URL.
std::string ViewURL(const std::string& host, unsigned port, const std::string& localId, const std::string& extension,
                    const std::string& address);
std::string NotificationTransactionId(uint32_t number, bool compact);
// The size a notification announces for a stored file of fileSize octets.
uint32_t AnnouncedSize(uint64_t fileSize, bool convertImages, uint32_t headerMaxSize);

// "Expired" ... "Forwarded", "Unreachable" for 0x80-0x87, else "Unknown".
const char* DeliveryStatusName(uint8_t status);

struct DeliveryIndRequest {
  uint8_t version = 0x90;
  std::string messageId;  // the reported message's id
  std::string to;         // the sender of the report, as To
  uint32_t now = 0;       // 0: no Date
  const uint8_t* report = nullptr;  // the submitted m-delivery-ind
  size_t reportSize = 0;
};
PDUBytes BuildDeliveryIndPDU(const DeliveryIndRequest& request);
// The copied X-Mms-Status octet of a report, 0 when it has none.
uint8_t ReportStatus(const uint8_t* report, size_t size);

struct ReadOrigIndRequest {
  uint8_t version = 0x91;
  std::string to;    // the recipient, as written (FromAddress)
  std::string from;  // the report's sender (FromAddress)
  uint32_t now = 0;
  const uint8_t* report = nullptr;  // the submitted m-read-rec-ind
  size_t reportSize = 0;
};
PDUBytes BuildReadOrigIndPDU(const ReadOrigIndRequest& request);

// A read report for an MMS 1.0 phone, as a stored message and its
// notification.
struct ReadReportMessageRequest {
  uint8_t version = 0x90;
  std::string externalId;
  std::string from;  // FromAddress of the report's sender
  std::string to;    // the recipient
  std::string subject;  // the reported message's subject (record text)
  std::string readText; // "<long date> @ <short time>"
  uint32_t now = 0;
  const uint8_t* report = nullptr;
  size_t reportSize = 0;
};
PDUBytes BuildReadReportMessage(const ReadReportMessageRequest& request);
struct ReadReportNotificationRequest {
  uint8_t version = 0x90;
  std::string transactionId;
  std::string from;
  bool withFrom = true;
  bool withSubject = true;
  const uint8_t* report = nullptr;
  size_t reportSize = 0;
  std::string url;
};
PDUBytes BuildReadReportNotification(const ReadReportNotificationRequest& request);

}  // namespace mmsc
