// deliver: DeliverMMSMessage, the one routine every accepted MMS goes
// through: it checks and classifies the recipients, routes reports back
// the way their message came, hands a message routed to "~MMSIN" to the
// gateway's inbound MMS store, stores an ordinary message once and tells
// each phone recipient, pushes reports to phones, queues the message (or
// report) for its outbound-route recipients in the VASP queue, and makes
// an ordinary message one mail for its e-mail recipients.
//
// Contract:
//  - The caller's record (MMSDelivery) replaces the 18 positional
//    arguments; recipients may be rewritten or emptied in place, and the
//    message number and local id may change (a number whose .MMS is taken
//    takes another); the caller answers with what the record holds after.
//  - True when the message was handled; false with error set ("Invalid
//    Recipient: %s", "Unsupported Recipient: %s") or for a message type
//    other than m-send-req, m-retrieve-conf, m-delivery-ind and
//    m-read-rec-ind, or when the .MMS could not be created. One refused
//    recipient refuses the whole message, and a refused message leaves no
//    file: every recipient is classified before anything is written.
//    An entry that is a routing suffix without an address ("/TYPE=PLMN")
//    is refused with "Invalid Recipient: %s" (the whole entry).
//    Outbound-route recipients of a "~LOCALONLY" account, routes that are
//    no route names (IsRouteText) and mail addresses whose [Outbound MMS
//    Routing] route has the Protocol SMS or BlockMessage (a route of
//    another mail-less protocol takes the address as a route recipient)
//    are refused with "Unsupported Recipient: %s"; nothing is
//    half-delivered.
//  - Phones without MMS (deliver_views.cpp, web_views.h, sms_push.h):
//    an ordinary message to "/TYPE=SMS::<route>" gets a code view under
//    <MmsSmsDataDir>CC/DD/<last six characters> (the code claimed by
//    creating its .HDR new; no free code after 1,001 tries skips the
//    recipient), its MMSSMS record, then the route's text SMS through the
//    gateway. "/TYPE=WAPP" and "/TYPE=SMSP" get one web view beside the
//    stored message (<id>.HDR, .WML or a custom template's extension,
//    .HTM, part folder) and a Pending record entry, written before the
//    record; after it, unless MMWAPURLOnly, a Service Indication push or
//    a text SMS holding the view's (short) link. A custom template is
//    only a bare name that stays inside the store root.
//  - Files: the .MMS created new, then the record written whole (hidden
//    name, renamed in), then the notifications (each queue file written
//    whole and renamed in), so a phone never fetches a message whose
//    record is not there. Outbound routes: one VASP queue pair per
//    MaxRecipsPerMMS recipients (GetVASPQBucketDirectory, the shared pair
//    writer: <n>.INI whole first, <n>.MMS renamed in last, so a route
//    thread never takes a message without its record), each with the
//    same PDU; an ordinary message's store record is written before the
//    first pair. A pair that cannot be written costs its recipients only.
//    E-mail: MMSCOUT/<number as %08X>.RFC, composed whole in memory
//    (mail_compose.h) and published by the shared mail writer under that
//    name, never replacing a file; when it cannot be made the result is
//    false (after the other branches ran). Reports to mail addresses are
//    taken and dropped. Recipients are charged only once their file is in.
//  - Send options (MMSDelivery::options, the local system's only) reach
//    gateway SMS files through SendOptionLines.
//  - Runs on the caller's thread; any thread. Debug tag
//    "DeliverMMSMessage".
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mmsc {

struct MMSDelivery {
  std::vector<std::string>* recipients = nullptr;  // the MMSRecipientList
  std::string account;       // "VASP:<name>", "SMS:<user>", an MMSC user, "localsystem-..."
  std::string sender;        // may carry a "/TYPE=" suffix
  std::string displayName;
  std::string source;        // client address, "IMSI=...", a peer's name
  std::string submittedBy;   // SubmittedBy= of gateway SMS files
  uint32_t messageNumber = 0;
  std::string localId;       // yyyymmdd/hh/XXXXXXXX
  std::string referencedId;  // the submission's id, or the reported message's
  bool chargeRecipients = false;
  const uint8_t* pdu = nullptr;
  size_t pduSize = 0;
  std::vector<std::string> options;           // key=value send options
  std::optional<std::string> senderOverride;  // Sender= of SMS files, routing sender
  std::string requestText;
  std::string error;  // out: why the message was refused
};

bool DeliverMMSMessage(MMSDelivery& delivery);

}  // namespace mmsc
