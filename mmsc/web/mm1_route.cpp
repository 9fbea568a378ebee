// mm1_route: see mm1_route.h.
#include "mmsc/web/mm1_route.h"

#include <vector>

#include "core/debug_log.h"
#include "core/mms_fields.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/web/mm1_answer.h"
#include "mmsc/web/mm1_identify.h"
#include "mmsc/web/mm1_reports.h"
#include "mmsc/web/mm1_request.h"
#include "mmsc/web/mm1_submit.h"
#include "platform/wsp/wsp_numbers.h"

namespace mmsc {
namespace {

// Reads the type and version of a posted MMS PDU and picks through the kPduTypes table which
// handler answers it. ProcessMMSPduRequest creates one MMSRequestState per request and hands it
// down. For submissions and forwards that state is filled in order: identification, option checks,
// then the rebuilding of a forward; a status set by an earlier step makes the later ones stand
// back, and the request ends in a refusal instead of a delivery.
constexpr const char* kTag = "ThreadProcessConnection";

// kUnsupported serves both the rows marked illegal and types that have no row.
enum class Handling { kSubmit, kForward, kEmpty, kDeliveryReport, kReadReport, kMBox, kUnsupported };

// In the MMBox rows the confirmation is the request type plus one, such as 0x8B and 0x8C. The
// other rows hold 0, which is not read.
struct PduTypeRow {
  uint8_t type;
  Handling handling;
  const char* log;
  uint8_t confirmation;  // MMBox requests: the type of their answer
};

// Types a client may post, then the ones it must not (logged as illegal).
constexpr PduTypeRow kPduTypes[] = {
    {0x80, Handling::kSubmit, "Got m-send-req", 0},
    {0x89, Handling::kForward, "Got m-forward-req", 0},
    {0x83, Handling::kEmpty, "Got m-notifyresp-ind", 0},
    {0x85, Handling::kEmpty, "Got m-acknowledge-ind", 0},
    {0x86, Handling::kDeliveryReport, "Got m-delivery-ind", 0},
    {0x87, Handling::kReadReport, "Got m-read-rec-ind", 0},
    {0x8B, Handling::kMBox, "Got m_mbox_store_req", 0x8C},
    {0x8D, Handling::kMBox, "Got m_mbox_view_req", 0x8E},
    {0x8F, Handling::kMBox, "Got m_mbox_upload_req", 0x90},
    {0x91, Handling::kMBox, "Got m_mbox_delete_req", 0x92},
    {0x81, Handling::kUnsupported, "Got m-send-conf (illegal PDU)", 0},
    {0x82, Handling::kUnsupported, "Got m-notification-ind (illegal PDU)", 0},
    {0x84, Handling::kUnsupported, "Got m-retrieve-conf (illegal PDU)", 0},
    {0x88, Handling::kUnsupported, "Got m-read-orig-ind (illegal PDU)", 0},
    {0x8A, Handling::kUnsupported, "Got m-forward-conf (illegal PDU)", 0},
    {0x8C, Handling::kUnsupported, "Got m-mbox-store-conf (illegal PDU)", 0},
    {0x8E, Handling::kUnsupported, "Got m-mbox-view-conf (illegal PDU)", 0},
    {0x90, Handling::kUnsupported, "Got m-mbox-upload-conf (illegal PDU)", 0},
    {0x92, Handling::kUnsupported, "Got m-mbox-delete-conf (illegal PDU)", 0},
    {0x93, Handling::kUnsupported, "Got m-mbox-descr (illegal PDU)", 0},
};

// Null for a type outside the table, so callers must test the result before using the row.
const PduTypeRow* RowOf(uint8_t type) {
  for (const PduTypeRow& row : kPduTypes)
    if (row.type == type) return &row;
  return nullptr;
}

bool HasField(const uint8_t* pdu, size_t size, uint8_t code) {
  return core::FindMMSHeaderField(pdu, size, code, size).has_value();
}

// Step 4's checks of the request's own options; sets s.status.
void CheckOptions(MMSRequestState& s, const uint8_t* pdu, size_t size) {
  // An earlier status is kept, and an unidentified sender is refused whatever the options say.
  if (!s.identified || s.status) return;
  auto visibility = core::FindMMSHeaderField(pdu, size, 0x94, 16);
  if (visibility && visibility->size() >= 2 && (*visibility)[1] == 0x80) {
    core::WriteDebugLog(kTag, "Address hiding not supported");
    // Below version 0x92 the wish is only logged and this test does not refuse the message.
    if (s.version >= 0x92) s.status = mms_status::kAddressHidingNotSupported;
  }
  // The status test keeps an address-hiding refusal from being overwritten when both options are
  // present.
  if (!s.status && (HasField(pdu, size, 0x9C) || HasField(pdu, size, 0x9E))) {
    core::WriteDebugLog(kTag, "Reply charging not supported");
    s.status = s.version > 0x90 ? mms_status::kReplyChargingNotSupported : mms_status::kContentNotAccepted10;
  }
}

void Submission(MMSRequestState& s, WebRequest& req, const uint8_t* pdu, size_t size, bool forward) {
  // Copied first because the refusals and the successful answer all have to carry it.
  std::vector<uint8_t> tid = TransactionIdField(pdu, size);
  s.forward = forward;
  // A forward request is exempt: its content comes from the stored message that RebuildForward
  // finds.
  if (!forward && !HasField(pdu, size, core::kMMSFieldContentType)) {
    core::WriteDebugLog(kTag, "Message missing content-type header");
    s.status = FormatCorrupt(s.version);
  }
  MMSRequestTarget target = ParseMMSRequestTarget(req.text, req.headerLength);
  s.options = std::move(target.options);
  // Runs even when a status is already set, because AnswerRefusedRequest needs s.identified to
  // choose the form and status of the answer.
  IdentifyMMSRequest(s, req, target, false);
  CheckOptions(s, pdu, size);
  std::vector<uint8_t> rebuilt;
  // The result need not be tested here: a failed rebuild sets s.status, which the next line
  // checks.
  if (forward && s.identified && !s.status) RebuildForward(s, pdu, size, rebuilt);
  if (!s.identified || s.status) {
    AnswerRefusedRequest(s, req, tid);
    return;
  }
  // The submission gets a bare pointer into rebuilt, which must therefore stay alive and unchanged
  // until the call returns.
  if (forward) SubmitMMSMessage(s, req, rebuilt.data(), rebuilt.size(), tid);
  else SubmitMMSMessage(s, req, pdu, size, tid);
}

void AnswerMBox(const MMSRequestState& s, const WebRequest& req, const uint8_t* pdu, size_t size, uint8_t type) {
  MMSAnswer a;
  a.type = type;
  a.transactionId = TransactionIdField(pdu, size);
  a.version = s.version;
  // Version 0x90 gets the general status and later versions the permanent-failure one.
  a.status = s.version > 0x90 ? mms_status::kPermanentFailure : mms_status::kUnspecified;
  a.text = "Mbox transactions not supported";
  SendMMSAnswer(req, BuildMMSAnswerPDU(a));
}

void AnswerUnsupported(const MMSRequestState& s, const WebRequest& req, const uint8_t* pdu, size_t size) {
  MMSAnswer a;
  a.transactionId = TransactionIdField(pdu, size);
  a.version = s.version;
  a.status = mms_status::kUnsupportedMessage;
  SendMMSAnswer(req, BuildMMSAnswerPDU(a));
}

}  // namespace

void ProcessMMSPduRequest(WebRequest& req) {
  core::WriteDebugLog(kTag, "Got application/vnd.wap.mms-message");
  // Clamped so that the subtraction below cannot wrap: with a header length of 300 and a request
  // of 200 bytes, the body starts at 200 and has size 0.
  size_t bodyAt = req.headerLength < req.length ? req.headerLength : req.length;
  const auto* pdu = reinterpret_cast<const uint8_t*>(req.text + bodyAt);
  size_t size = req.length - bodyAt;
  // Holding the shared pointer keeps this set of settings alive for the whole call.
  std::shared_ptr<const MMSCSettings> settings = CurrentMMSCSettings();
  MMSRequestState s;
  s.version = TargetMMSVersion(pdu, size, settings->DefaultMMSVersion);
  auto typeField = core::FindMMSHeaderField(pdu, size, core::kMMSFieldMessageType, 16);
  // A missing type field becomes 0, which has no row, so it is answered as unsupported.
  uint8_t type = typeField && typeField->size() >= 2 ? (*typeField)[1] : 0;
  const PduTypeRow* row = RowOf(type);
  Handling handling = row ? row->handling : Handling::kUnsupported;
  if (row && handling != Handling::kUnsupported) core::WriteDebugLog(kTag, row->log);
  // A delivery report counts only when the setting is on and the target begins with the EAIF word.
  // Parsing with eaifOnly set means an "mm1/" target stays a plain path. Otherwise the PDU is
  // answered like any illegal type, before the switch is reached.
  if (handling == Handling::kDeliveryReport &&
      !(settings->RouteEAIFDeliveryReport &&
        ParseMMSRequestTarget(req.text, req.headerLength, true).path == MMSPathKind::kEAIF)) {
    core::WriteDebugLog(kTag, "Got m-delivery-ind (illegal PDU)");
    AnswerUnsupported(s, req, pdu, size);
    return;
  }
  if (row && handling == Handling::kUnsupported) core::WriteDebugLog(kTag, row->log);
  switch (handling) {
    case Handling::kSubmit: Submission(s, req, pdu, size, false); return;
    case Handling::kForward: Submission(s, req, pdu, size, true); return;
    case Handling::kEmpty: SendEmptyMMSReply(req); return;
    case Handling::kDeliveryReport: HandleEAIFDeliveryReport(s, req, pdu, size); return;
    case Handling::kReadReport: HandleReadReport(s, req, pdu, size); return;
    // The row cannot be null here, as kMBox comes only from the table.
    case Handling::kMBox: AnswerMBox(s, req, pdu, size, row->confirmation); return;
    case Handling::kUnsupported: AnswerUnsupported(s, req, pdu, size); return;
  }
}

}  // namespace mmsc
