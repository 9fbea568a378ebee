// send_api: the HTTP send API's entry, the parameters every message kind
// reads, the message records it writes and the per-file procedure every
// kind runs for each queue file.
//
// Contract:
//  - ProcessSendAPIRequest (web_handlers.h) is the entry: a multipart form
//    body is first turned into form parameters (ParseMultipart); a request
//    without a Phone, PhoneNumber or ReceiptMessageId parameter goes to the
//    web menu; otherwise ParseSendParameters, then SelectSendKind.
//  - ParseSendParameters fills SendParameters from the request. Widths are
//    those of the request parameters (a value is cut to width - 1), except
//    the text: a Text or Data value over 8191 bytes is refused with the
//    "Invalid Parameter" page rather than cut. It also refuses a DelayUntil
//    that is not a real date and time, and LocalUser or InboundMessage for
//    an account without the right to use them (see send_params.h). On any
//    failure it has sent the page, set ctx.handled and cleared valid.
//  - SelectSendKind hands a valid request to its kind. Kinds this build
//    does not serve answer the "Unknown request" page form (400) naming the
//    kind; everything else is a text or binary message (send_text.h).
//  - Records (queue files) come in three key orders, forms A, B and U.
//    Forms B and U are prepared once per part (PreparedPart.body, the
//    record up to PhoneNumber) and copied into every file; form A is built
//    whole per file. Every value written comes from the request with CR
//    and LF as the escapes \r and \n and other control characters dropped,
//    so one value never makes more than one line; Data uses the queue
//    file's own escapes (EscapeQueueData).
//  - WriteQueuedMessageFile is the per-file procedure: create the file
//    (message file for one part, SAR segment for more), SMSWEB log, user
//    log and "SMSSend" accounting callback (which may change the route),
//    route cache entry, count and charge, SMSQSIZE, then the record, then
//    the extra request parameters, then the file is published. Without
//    an accounting callback the file is written first and named (so the
//    link settles its number, NameCheck::kAtLink), and the logs, route
//    cache entry and SMSQSIZE steps follow while the named file is still
//    locked, before it is published; the logs thus always carry the id
//    the file has. Local
//    delivery ("[SMS-IN]", extension "in") has no logs, callback, route
//    cache entry or SMSQSIZE step. Only a published file is counted,
//    charged and listed in the submit reply; a file that cannot be
//    written leaves nothing behind (its route cache entry and SMSQSIZE
//    step are taken back).
//  - AccountQueuedMessage runs the file-less steps of that procedure (logs,
//    callback, count and charge, submitted list, SMSQSIZE) for a file that
//    a bulk thread will write later.
//  - The submission frame (recipients, admission, folders, bulk jobs,
//    settlement) is send_recipients.h / admission.h / bulk_jobs.h; it takes
//    a PreparedMessage and calls WriteQueuedMessageFile per file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/util/datetime_util.h"
#include "core/util/string_list.h"
#include "gateway/web/web_connection.h"
#include "platform/base/osfile.h"

namespace gw {

using namespace core;

inline constexpr size_t kSendTextSize = 8192;       // text buffer; 8191 bytes of text
inline constexpr size_t kSinglePartDataMax = 1023;  // Data of a one-part form B record
inline constexpr unsigned kMaxTextParts = 100;      // GSM and UCS-2 text

// The parsed request. Text fields are cut to the widths noted (bytes
// including the NUL, as the request parameter table has them).
struct SendParameters {
  StringList* recipients = nullptr;  // expanded Phone / PhoneNumber
  std::string text;                  // Text (UTF-8), or Data (hexadecimal); at most 8191 bytes
  int binary = 0;
  std::string udh;  // hexadecimal, length byte first (500)
  uint8_t pid = 0;
  uint8_t dcs = 0;
  std::string sender;       // 150
  std::string validity;     // 50
  std::string serviceType;  // 100
  std::string billingInfo;  // 100
  std::string acctInfo;     // 100
  std::string smscRoute;    // 100
  int replyRequested = 0;
  int receiptRequested = 0;
  int receiptDelivered = 0;
  int receiptFailed = 0;
  int receiptIntransit = 0;
  std::string receiptMessageId;  // 100
  std::string localUser;         // 100; "~SMSIN" for InboundMessage
  int local = 0;                 // localUser set: "[SMS-IN]" files
  uint16_t sourcePort = 0;
  uint16_t destPort = 0;
  DelayUntilTime delayUntil{};  // year 0: none
  std::string delayText;        // "yyyymmddhhmm" when the year is not 0
  int viewXML = 0;
  unsigned codePage = 0;    // of the request's text; 0 = UTF-8
  std::string smppOptions;  // "SMPPOption_x=v; ..." (500)
  int valid = 1;
  std::string errorText;  // 1024
  // The admission checks answer a refusal with their 403 page; a kind with
  // its own reply form clears this and finds the reason in refusal.
  bool refusalPage = true;
  std::string refusal;
  // Files this request's multipart form saved in <private data>TEMP/: the
  // only ones its content parameters may name.
  std::vector<std::string> uploads;

  // Filled by the accounting pre-authorisation of the admission checks,
  // parallel to recipients (empty when none ran).
  StringList* routes = nullptr;
  StringList* charges = nullptr;
  StringList* userData = nullptr;
  // Running totals of the request, kept by the per-file procedure.
  uint32_t filesCounted = 0;
  uint32_t filesFailed = 0;  // queue files that could not be created or written
  int64_t chargeTotal = 0;  // thousandths of a credit
  uint32_t quotaCounted = 0;  // messages besides the files (PPG pushes, a bulk job's)
  // The MMS notification's MMSURL is the gateway's own (a stored MMS it
  // announces), not a client's: fetched without the outside address rule.
  bool ownMMSURL = false;

  SendParameters() = default;
  SendParameters(const SendParameters&) = delete;
  SendParameters& operator=(const SendParameters&) = delete;
  // Empties the recipient list's block and keeps it for the next request
  // on this thread (a small one only).
  ~SendParameters();
};

// An empty recipient list for a request: the block an earlier request on
// this thread left, or none (null, made by the first add).
StringList* TakeKeptRecipientList();

// A: the whole record per file. B, U: a prepared body per part.
// Content: form A's lines up to SMPPOptions, then the part's own content
// lines. Indication: the voice-mail indication's own order (accounting
// lines and route before the receipt lines), then the content lines.
enum class RecordForm { A, B, U, Content, Indication };

// One part of a message as it goes into each recipient's file.
struct PreparedPart {
  RecordForm form = RecordForm::B;
  std::string body;  // forms B and U: the record up to PhoneNumber
  std::string data;  // the part's payload: form A writes it as Data; logs
                     // and the accounting callback show it
  std::string udh;   // hexadecimal
  int binary = 0;
  uint8_t pid = 0;
  uint8_t dcs = 0;
  std::string logType;  // "Text", "Binary", "LongText", ...
  std::string userLogType;  // the per-user log's type when it differs
  std::string contentLines;  // forms Content and Indication: "Data=..." CR LF, ...
};

// What a kind hands to the submission frame.
struct PreparedMessage {
  std::vector<PreparedPart> parts;  // in order; the part count is its size
  uint32_t admissionParts = 0;      // parts the admission checks count per recipient
  bool allowBulk = true;            // form A kinds never become bulk jobs
  // How a bulk job's files show in the logs (empty type: each part's own).
  std::string bulkLogType;
  std::string bulkLogData;
  int bulkLogBinary = 0;
  // Called per recipient before its files are written; true when the
  // recipient was served another way (a datagram, a push gateway file)
  // and gets no queue file.
  std::function<bool(uint32_t index, const std::string& recipient)> divert;
  bool submitReply = true;  // false: the kind sends its own reply
  // Every part its own message file (no segment names), as for texts
  // that each carry their own header.
  bool independentParts = false;
  // Not 0: the file-name reference of every recipient's segments (one per
  // request); 0: one GetNextUID per recipient.
  uint32_t segmentReference = 0;
};

// One file of one recipient, as the recipient loop gives it.
struct QueuedFile {
  std::string folder;           // ends in '/'
  std::string recipient;        // as it stands in the recipient list
  uint32_t recipientIndex = 0;  // index into the pre-authorisation lists
  std::string route;            // in: the recipient's route; out: after the accounting callback
  unsigned partNumber = 1;      // from 1
  unsigned partCount = 1;       // 1: a message file; more: SAR segments
  uint32_t reference = 0;       // in/out: file-name reference shared by the recipient's segments
};

// The per-file procedure. Returns the message id (the file name without
// folder), or an empty text when no file was written.
std::string WriteQueuedMessageFile(WebRequestContext& ctx, SendParameters& p, const PreparedPart& part,
                                   QueuedFile& file);
// Logs, accounting callback (file.route may change), count and charge,
// submitted-message entry and SMSQSIZE for a file a bulk thread will write.
void AccountQueuedMessage(WebRequestContext& ctx, SendParameters& p, const PreparedPart& part, QueuedFile& file,
                          const std::string& messageId);

// Record builders. The section line is "[SMS-IN]" for local delivery, else
// "[SMS]". singlePart selects the one-part rules of form B (Data cut to
// 1023 bytes, UDH only when given, Binary=1 only when binary).
std::string BuildFormBBody(const WebRequestContext& ctx, const SendParameters& p, const std::string& data,
                           const std::string& udh, uint8_t pid, uint8_t dcs, int binary, bool singlePart);
// Form U: data is the UCS-2 text as hexadecimal; udh only for segments.
std::string BuildFormUBody(const WebRequestContext& ctx, const SendParameters& p, const std::string& data,
                           const std::string& udh, uint8_t pid, uint8_t dcs);
// The whole form A record of one file, extra request parameters excluded.
std::string BuildFormARecord(const WebRequestContext& ctx, const SendParameters& p, const PreparedPart& part,
                             const std::string& recipient, const std::string& route);
// The record of one file of a Content or Indication part, extra request
// parameters excluded.
std::string BuildContentRecord(const WebRequestContext& ctx, const SendParameters& p, const PreparedPart& part,
                               const std::string& recipient, const std::string& route);
// The per-file tail of forms B and U: PhoneNumber and the route line.
std::string BuildRecipientLines(const SendParameters& p, const std::string& recipient, const std::string& route);

// "name=value" CR LF for each ExtraHttpArgList name whose request value is
// not empty, in list order (value at most 8191 bytes, line at most 8703).
void AppendExtraRequestParameters(std::string& out, char* request);
bool WriteExtraRequestParameters(osf::File& file, char* request);

// The body of the error page form: the title, the heading and the text,
// each as given (escape request text first).
std::string PageBody(const char* title, const std::string& heading, const std::string& text);
// "Invalid Parameter" page with the error text (HTML-escaped); handled.
void SendInvalidParameterPage(WebRequestContext& ctx, const std::string& errorText);

// ParseSendParameters and SelectSendKind (see the contract above).
void ParseSendParameters(WebRequestContext& ctx, SendParameters& p);
void SelectSendKind(WebRequestContext& ctx, SendParameters& p);

// How the MMS service centre sends through this API as "localsystem": a
// GET to host ([KORVEL] IPAddress, default 127.0.0.1) and port (WebPort,
// default 8800) with Basic credentials, and the request target whose
// @@...@@ placeholders the caller replaces URL-encoded
// (ReplaceTextURLEncoded). OTA settings use the OTA parameters instead.
enum class LocalSendUse { Text, MMSNotification };
struct LocalSendRequest {
  std::string host;
  unsigned port = 8800;
  std::string target;  // "/?PhoneNumber=@@PhoneNumberURL@@&..."
  std::string user;    // "localsystem"
  std::string password;
};
LocalSendRequest LocalSystemSendURL(LocalSendUse use, bool withSender);

}  // namespace gw
