// accounting: the HTTP call-outs to the operator's accounting application
// ([KORVEL] SMSAccountingURL) before a message is accepted, after it was,
// after each send attempt and for each message received; the reply
// parsing and the route charges.
//
// Contract:
//  - Nothing happens while SMSAccountingURL is empty: the pre-authorisation
//    accepts (0) and changes nothing.
//  - Requests are GETs of SMSAccountingURL + ("&" when it holds a "?", else
//    "?") + the parameters in their fixed order, values URL-encoded,
//    parameters with empty values left out. Binary data whose dcs says GSM
//    7-bit or UCS-2 text is sent as Text= (UTF-8), not as Data=.
//  - Reply keys are found anywhere in the response (status line and
//    headers included), without regard to case, first occurrence; a value
//    starts after blanks and ends at a control character, '<' or '>' (at
//    most 100 characters, trailing blanks dropped).
//  - SMSAccountingPreAuth results: 0 accepted, 88 refused (also when the
//    application cannot be reached), 8 invalid route, else the reply's
//    SMPPErrorCode (decimal, or hexadecimal after "0x").
//  - Routes named by a reply must be a configured connection ([KORVEL]
//    Modem1, ...), the RouteName of one, or "localuser:<account>" of an
//    account with RECV.FLG; otherwise pre-authorisation refuses with 8 and
//    a notification turns the route into "~~invalid~~".
//  - With SMSAccountingAllowChanges the reply may replace the recipient,
//    sender, service type, validity and SMPP options.
//  - SMSAccountingURL and AccountingKeepAlive are the AccountingOptions the
//    program hands in; UseRouteQueues is its queue naming (queue_paths.h).
//  - Connections are kept in the accounting keep-alive pool when
//    AccountingKeepAlive is on. No state of its own: any thread may call.
#pragma once
#include <cstdint>
#include <string>

#include "core/util/string_list.h"

namespace core {

// Where the program's accounting application is: set by main at start and at
// every reload (empty, no call-outs, until then).
struct AccountingOptions {
  std::string url;         // SMSAccountingURL
  bool keepAlive = false;  // AccountingKeepAlive
};
void SetAccountingOptions(const AccountingOptions& options);
const AccountingOptions& CurrentAccountingOptions();

// One message as the accounting application sees it.
struct AccountingMessage {
  std::string from;       // submitting account
  std::string recipient;  // in/out
  std::string submitIP;
  std::string sender;  // in/out
  bool binary = false;
  int pid = 0;
  int dcs = 0;
  std::string udh;   // hexadecimal
  std::string data;  // hexadecimal when binary, else UTF-8 text
  bool receiptRequested = false;
  std::string acctInfo;
  std::string route;        // route requested by the submitter
  std::string smppOptions;  // in/out: "SMPPOption_<name>=<value>" items joined by "; "
  std::string validity;     // in/out
  std::string serviceType;  // in/out
};

struct SMSMessageRecord;
// A queued message as the accounting application sees it: from is its
// SubmitUser, submitIP its SubmittedBy, data its Data as it stands.
AccountingMessage AccountingMessageOf(const SMSMessageRecord& record);

// The further values of a notification.
struct AccountingNotice {
  std::string messageId;
  std::string smscMsgId;
  std::string smscReceiptMsgId;
  std::string smscReceiptMsgIdOrig;  // first SMSC message id of a receipt
  std::string smscName;              // the connection
  std::string status;                // the send result text
  std::string routeName;             // the connection's RouteName
  std::string routeCharge;
  std::string userData;
  std::string extraParams;  // appended after "&" as it stands
};

// What a pre-authorisation reply gave for the recipient.
struct AccountingReply {
  std::string route;
  std::string routeCharge;
  std::string userData;
  std::string errorText;
};

inline constexpr int kAccountingRefused = 88;
inline constexpr int kAccountingInvalidRoute = 8;

int SMSAccountingPreAuth(const char* type, AccountingMessage& msg, unsigned messageCount, AccountingReply* reply);
// Pre-authorises msg for every recipient of the list (msg.recipient is not
// used). Per recipient (SMSAccountingMustSetRoutePreAuth,
// SMSAccountingMustSetRoute or SMSAccountingPreAuthPerRecip) one call each,
// appending route, charge and user data to the three lists and stopping at
// the first refusal; otherwise one call for all, lists untouched.
int SMSAccountingPreAuthRecipients(const char* type, AccountingMessage& msg, StringList* recipients,
                                   unsigned messageCount, StringList*& routes, StringList*& charges,
                                   StringList*& userData, std::string* errorText);
// One notification; routeOut (type "SMSSend" only, may be null) receives
// the route the reply chose.
void SMSAccountingCallback(const char* type, AccountingMessage& msg, const AccountingNotice& notice,
                           std::string* routeOut);
// "SMSIN": notice.smscName is the receiving connection; its RouteName is
// looked up here.
void SMSAccountingCallbackIn(AccountingMessage& msg, AccountingNotice notice, std::string* routeOut);
// "SMSOut": notice.status is "<result> -- <connection>"; split here into
// Status and SMSCName, with the connection's RouteName.
void SMSAccountingCallbackOut(AccountingMessage& msg, AccountingNotice notice, std::string* routeOut);

// The index-th charge of the list in thousandths; 1000 when missing/empty.
int64_t GetRecipientRouteCharge(uint32_t index, StringList* charges);
// Sum of every recipient's charge, times multiplier (segments).
int64_t GetTotalRouteCharge(StringList* recipients, StringList* charges, uint32_t multiplier);

}  // namespace core
