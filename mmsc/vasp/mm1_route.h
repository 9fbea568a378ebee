// mm1_route: the m-send-req an MM1 route posts for a queued message (as a
// phone would submit it) and the reading of the MMS centre's reply.
//
// Contract:
//  - MM1VersionByte: [VASP] MMSVersion "1.1", "1.2", "1.3" give 0x91, 0x92,
//    0x93; anything else 0x90 (1.0).
//  - BuildRouteMMSPDU writes the m-send-req from plain inputs (no files,
//    sockets or clock) into a buffer that grows as needed, every header
//    field through the shared field table (core/mms_encode): type,
//    transaction id, version, From (the insert-address token when there is
//    no sender or EmbedSenderAddress is on), one To/Cc/Bcc field per batch
//    recipient by its role in the queued header (all Bcc under ForceBCC),
//    the Subject (an Encoded-string-value in utf-8 when it holds 8-bit
//    bytes), the fields copied whole from the queued PDU by version, then
//    the queued Content-Type field and every byte after it. Addresses and
//    the subject lose control characters; no text can end its field early.
//    A queued PDU without a Content-Type field gives no PDU (invalid).
//    The subject, ApplicID and ReplyApplicID texts (99 bytes) and the
//    delivery-report flag come back for the reports whatever the version.
//  - JudgeMM1Reply reads a status-class-2 reply (whole text, header block
//    length): an X-Nokia-MMSC-Message-Id under a Content-Type other than
//    application/vnd.wap.mms-message; an m-send-conf body under that type
//    (Message-ID taken, else refused when X-Mms-Response-Status holds
//    anything but Ok); no Content-Type: refused through a WAP gateway,
//    accepted on a direct post when the reply carries X-Nokia-MMSC-Version
//    (with the X-Nokia-MMSC-Message-Id when present). Peer texts lose
//    control characters and stay within 2047 bytes. The debug lines it
//    wants written come back in order; it never reads past the reply.
//  - Pure functions; any thread may call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mmsc/core/vasp_route_settings.h"
#include "mmsc/vasp/route_thread.h"

namespace mmsc {

uint8_t MM1VersionByte(std::string_view mmsVersion);

struct MM1PDUInput {
  const VASPRouteSettings* settings = nullptr;  // ForceSenderAddress, EmbedSenderAddress, ForceBCC
  std::string mmsVersion;                       // [VASP] MMSVersion
  std::string senderAddress;                    // [VASP] SenderAddress
  const uint8_t* pdu = nullptr;
  size_t pduSize = 0;
  std::string sender;                           // the record's sender
  std::vector<RouteRecipient> recipients;       // this batch, with their roles
  bool enableReadReceipt = true;                // [MMSC] EnableReadReceipt
  std::string defaultSubject = "Multimedia Message";
  uint32_t transactionId = 0;                   // GetRandomID, written "%08X"
};

struct MM1PDU {
  bool valid = false;                    // false: the queued PDU has no Content-Type
  std::vector<uint8_t> pdu;
  std::string subject;                   // as sent, UTF-8
  std::string applicId, replyApplicId;   // at most 99 bytes each
  bool deliveryReportRequested = false;
};

MM1PDU BuildRouteMMSPDU(const MM1PDUInput& input);

struct MM1ReplyJudgement {
  bool accepted = false;
  std::string remoteMessageId;      // may be empty when accepted
  std::string errorText;            // when refused
  std::vector<std::string> notes;   // debug lines, in order
};

MM1ReplyJudgement JudgeMM1Reply(std::string_view reply, size_t headerLength, bool throughGateway);

}  // namespace mmsc
