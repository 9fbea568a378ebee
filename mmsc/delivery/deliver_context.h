// deliver_context: what the steps of DeliverMMSMessage share while one
// message is delivered (deliver.cpp decides, deliver_phones.cpp stores,
// notifies and pushes). Internal to mmsc/delivery.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mmsc/core/mmsc_settings.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/store/recipient_entry.h"
#include "mmsc/store/store_record.h"

namespace mmsc {

enum class MessageKind { kMessage, kDeliveryReport, kReadReport };

struct DeliveryContext {
  explicit DeliveryContext(MMSDelivery& delivery) : d(delivery) {}
  MMSDelivery& d;
  std::shared_ptr<const MMSCSettings> settings;
  MessageKind kind = MessageKind::kMessage;
  std::string host;          // of retrieval URLs
  bool vasp = false;         // the account is a service-provider account
  std::string vaspName;      // the account after "VASP:"
  bool localOnly = false;
  size_t counted = 0;        // delivered entries (the To/Cc rule)
  std::vector<size_t> phones;  // entries routed to phones of this centre
  std::vector<size_t> routes;  // entries for outbound routes ("/TYPE=VASP:")
  std::vector<size_t> mails;   // e-mail recipients
  std::vector<size_t> smsRoutes;  // "/TYPE=SMS::" entries: code views
  std::vector<size_t> webViews;   // "/TYPE=WAPP" and "/TYPE=SMSP" entries
  std::string viewTemplate;       // named by the first of them, may be empty
  std::string viewExtension;      // of the web-push WML view (".WML")
  std::string viewSubject;        // as the view shows it
  bool localConversion = false;  // sender and recipients in national form
  std::string fromAddress;   // From of PDUs (FromAddress form)
  bool failed = false;       // a file the message needed was not made
  StoreRecord record;        // of the stored message
};

// Entry i of the recipient list.
std::string& Entry(DeliveryContext& c, size_t i);
// The stored message and its notifications, or the reports pushed to the
// phone recipients.
void DeliverToPhones(DeliveryContext& c);
// The accounting of one recipient handed on: counters, then the charges
// of the submitting account (or of the recipient, with chargeRecipients).
void RecipientAccounting(DeliveryContext& c, const std::string& recipient, const std::string& fileName,
                         const char* type, const char* statusText, bool phone);
// The charges of a gateway user ("SMS:<user>") for one recipient: the
// user's SMS log, the accounting call-out, one credit unit and the quota.
void ChargeGatewayUser(DeliveryContext& c, const std::string& recipient, const std::string& fileName);
// The message queued for the outbound routes of its "/TYPE=VASP:" entries
// (deliver_routes.cpp).
void DeliverToRoutes(DeliveryContext& c);
// A mail address of entry i: served by mail, or (its [Outbound MMS
// Routing] route being no mail protocol) rewritten for that route; false
// with the refused text for a route of protocol SMS or BlockMessage
// (deliver_email.cpp).
bool ClassifyMailRecipient(DeliveryContext& c, size_t i, const RecipientEntry& e, std::string& refusal);
// An ordinary message as one mail in MMSCOUT for its mail recipients;
// failed set when the mail could not be queued.
void DeliverToMail(DeliveryContext& c);

// deliver_views.cpp: phones without MMS.
// A WAP-push or SMS-push entry at place i (its template noted).
void NoteWebViewRecipient(DeliveryContext& c, size_t i, const RecipientEntry& e);
// The code views, records and text SMS of the "/TYPE=SMS::" entries.
void DeliverToSMSRoutes(DeliveryContext& c);
// The web view beside the stored message and its recipients' record lines
// (before the record is written), then their pushes (after).
void BuildWebPushViews(DeliveryContext& c, const std::string& localId);
void SendWebPushes(DeliveryContext& c);

// deliver_phones.cpp, for the other branches: the port of view URLs, and
// one WAP push queued on the phone's transport (pushHex: the whole WSP
// push; for the push proxy gateway its content type and body).
unsigned URLPort();
std::vector<std::string> QueueWAPPush(DeliveryContext& c, size_t index, const std::string& number,
                                      const std::string& pushHex, uint8_t transactionId, const char* papType,
                                      const std::string& papBodyHex, const std::string& messageId);

}  // namespace mmsc
