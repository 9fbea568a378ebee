// send_records: the message records of the send API (forms A, B and U),
// the per-file procedure and the extra request parameters (see
// send_api.h).
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/accounting.h"
#include "core/debug_log.h"
#include "core/message_logs.h"
#include "core/queue_create.h"
#include "core/request_params.h"
#include "core/stat_counters.h"
#include "core/util/datetime_util.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"
#include "gateway/routing/route_cache.h"
#include "gateway/settings/settings.h"
#include "gateway/web/admission.h"
#include "gateway/web/send_api.h"

namespace gw {

using namespace core;

namespace {

// Builds the text of queue records and carries a message file from creation to publication. The
// record builders put together lines from small shared helpers, and QueuedRecord picks the builder
// by the part's form. WriteQueuedMessageFile creates the file, has it logged and its route
// settled, writes, names and publishes it, and counts it last. Whether the logs and the accounting
// callback run before or after the record is written depends on when the file gets its number. The
// tallies in SendParameters and the list in the request context collect the results for settlement
// and reply.
constexpr const char* kTag = "ThreadProcessConnection";
constexpr size_t kExtraValueSize = 8192;
constexpr size_t kExtraLineMax = 8703;

// A request value made fit for one line: CR and LF as \r and \n, other
// control characters dropped.
std::string OneLine(const std::string& value) {
  std::string text = value;
  EscapeCRLF(text);
  return WithoutControlChars(text);
}

// The key is written as given and brings its own equals sign. Only the value is cleaned, so a line
// break inside a request value does not start a new line of the record.
void Line(std::string& out, const char* key, const std::string& value) {
  out += key;
  out += OneLine(value);
  out += "\r\n";
}

void LineIfSet(std::string& out, const char* key, const std::string& value) {
  // The test looks at the raw value: an empty one leaves the key out, while one made only of
  // control characters that OneLine drops still gives a key with nothing after it.
  if (!value.empty()) Line(out, key, value);
}

void HexLine(std::string& out, const char* key, uint8_t value) {
  char buf[8];
  snprintf(buf, sizeof buf, "%02X", value);
  out += key;
  out += buf;
  out += "\r\n";
}

void DataLine(std::string& out, const std::string& data) {
  out += "Data=";
  // Message data passes through EscapeQueueData alone and not through OneLine, which would drop
  // control characters that belong to the message.
  out += EscapeQueueData(data);
  out += "\r\n";
}

void Section(std::string& out, const SendParameters& p) { out += p.local ? "[SMS-IN]\r\n" : "[SMS]\r\n"; }

void Submitter(std::string& out, const WebRequestContext& ctx) {
  // A request without a user name has no SubmitUser line and is told apart only by the client
  // address below.
  if (ctx.userName[0]) Line(out, "SubmitUser=", ctx.userName);
  Line(out, "SubmittedBy=", ctx.clientAddress);
}

void ReceiptLines(std::string& out, const SendParameters& p) {
  if (p.replyRequested) out += "ReplyRequested=Yes\r\n";
  if (p.receiptRequested) out += "ReceiptRequested=Yes\r\n";
  if (p.receiptDelivered) out += "ReceiptDelivered=Yes\r\n";
  if (p.receiptFailed) out += "ReceiptFailed=Yes\r\n";
  if (p.receiptIntransit) out += "ReceiptIntransit=Yes\r\n";
}

void ReceiptIdAndLocalUser(std::string& out, const SendParameters& p) {
  LineIfSet(out, "ReceiptMessageID=", p.receiptMessageId);
  // The value ~SMSIN is left out of a local delivery's record but kept in an outbound one; any
  // other user name is written in both.
  if (!p.localUser.empty() && (!p.local || p.localUser != "~SMSIN")) Line(out, "RouteToLocalUser=", p.localUser);
}

void AccountingLines(std::string& out, const SendParameters& p) {
  LineIfSet(out, "Validity=", p.validity);
  LineIfSet(out, "ServiceType=", p.serviceType);
  LineIfSet(out, "BillingInfo=", p.billingInfo);
  LineIfSet(out, "AcctInfo=", p.acctInfo);
}

void RouteLine(std::string& out, const SendParameters& p, const std::string& route) {
  if (!route.empty()) Line(out, p.local ? "ModemName=" : "SMSCRoute=", route);
}

// Steps 3 and 4 of the per-file procedure: SMSWEB and user log, then the
// "SMSSend" accounting callback, whose route replaces the file's while the
// record is not yet written (routeOpen).
void LogAndNotify(WebRequestContext& ctx, SendParameters& p, const PreparedPart& part, QueuedFile& file,
                  const std::string& messageId, bool routeOpen = true) {
  // A local delivery gets no log line and no callback. Further down, a request without a user name
  // stops after the web log, so the user log and the callback are for authenticated senders.
  if (p.local) return;
  const char* user = ctx.userName;
  WriteSMSWebLog(ctx.clientAddress, user, messageId.c_str(), part.logType.c_str(), file.recipient.c_str(), part.binary,
                 part.pid, part.dcs, part.udh.c_str(), part.data.c_str(), p.sender.c_str());
  if (!user[0]) return;
  const std::string& userType = part.userLogType.empty() ? part.logType : part.userLogType;
  WriteUserSMSLog(user, "SMSSubmit", file.recipient.c_str(), ctx.clientAddress, messageId.c_str(), userType.c_str(),
                  part.binary, part.pid, part.dcs, part.udh.c_str(), part.data.c_str(), p.sender.c_str());
  AccountingMessage msg = SendAccountingMessage(ctx, p, part.binary, part.pid, part.dcs, part.udh, part.data);
  msg.recipient = file.recipient;
  msg.route = file.route;
  AccountingNotice notice;
  notice.messageId = messageId;
  const char* charge = StringListGet(p.charges, file.recipientIndex);
  const char* data = StringListGet(p.userData, file.recipientIndex);
  // A recipient without an entry in the charge or user data list is reported with an empty text.
  notice.routeCharge = charge ? charge : "";
  notice.userData = data ? data : "";
  std::string route;
  SMSAccountingCallback("SMSSend", msg, notice, routeOpen ? &route : nullptr);
  // An empty route means the callback made no choice. The change goes into the caller's
  // QueuedFile, so a record built afterwards and the same recipient's later parts follow it.
  if (!route.empty()) file.route = route;
}

// Steps 6 and 7: the file counts, its charge, its line in the reply.
void CountFile(WebRequestContext& ctx, SendParameters& p, const QueuedFile& file, const std::string& messageId) {
  ++p.filesCounted;
  int64_t charge = GetRecipientRouteCharge(file.recipientIndex, p.charges);
  // The builtin stores the wrapped sum even when it reports an overflow, so the total is
  // overwritten with INT64_MAX. Left wrapped, a very large total could turn negative and be
  // settled as a refund.
  if (__builtin_add_overflow(p.chargeTotal, charge, &p.chargeTotal)) p.chargeTotal = INT64_MAX;
  std::string entry = "MessageID=" + messageId + ", Recipient=" + file.recipient;
  StringListAdd(ctx.submitted, entry.c_str());
}

}  // namespace

namespace {

// One emptied recipient list per thread, freed when the thread ends.
thread_local OwnedStringList t_keptRecipients;

}  // namespace

StringList* TakeKeptRecipientList() {
  // Ownership passes to the caller and the slot is emptied, so a second call on this thread gets
  // null until another SendParameters has been destroyed.
  StringList* list = t_keptRecipients.list;
  t_keptRecipients.list = nullptr;
  return list;
}

SendParameters::~SendParameters() {
  StringListClear(recipients, kKeptStringListBytes);
  // The list was cleared first, so the next request does not start with old recipients. The swap
  // leaves recipients null when the slot was free, which keeps the kept list from being freed
  // below; when the slot is taken, this list is freed as usual.
  if (recipients && !t_keptRecipients.list) std::swap(recipients, t_keptRecipients.list);
  StringListFree(recipients);
  StringListFree(routes);
  StringListFree(charges);
  StringListFree(userData);
}

// Holds nothing that depends on the recipient: QueuedRecord adds the PhoneNumber and route lines
// behind it, so one body can serve a whole recipient list.
std::string BuildFormBBody(const WebRequestContext& ctx, const SendParameters& p, const std::string& data,
                           const std::string& udh, uint8_t pid, uint8_t dcs, int binary, bool singlePart) {
  std::string out;
  Section(out, p);
  Submitter(out, ctx);
  LineIfSet(out, "Sender=", p.sender);
  ReceiptLines(out, p);
  ReceiptIdAndLocalUser(out, p);
  AccountingLines(out, p);
  LineIfSet(out, "SMPPOptions=", p.smppOptions);
  // Data of a single-part message is cut to kSinglePartDataMax characters; a part of a longer
  // message is written whole.
  DataLine(out, singlePart ? data.substr(0, kSinglePartDataMax) : data);
  // A part of a longer message names its UDH even when that is empty and is marked binary below
  // whatever the binary argument says. A single-part message has these lines only when they say
  // something.
  if (!singlePart || !udh.empty()) Line(out, "UDH=", ToUpperText(udh));
  if (pid) HexLine(out, "pid=", pid);
  if (dcs) HexLine(out, "dcs=", dcs);
  if (!singlePart || binary) out += "Binary=1\r\n";
  return out;
}

std::string BuildFormUBody(const WebRequestContext& ctx, const SendParameters& p, const std::string& data,
                           const std::string& udh, uint8_t pid, uint8_t dcs) {
  std::string out;
  Section(out, p);
  Submitter(out, ctx);
  LineIfSet(out, "Sender=", p.sender);
  AccountingLines(out, p);
  LineIfSet(out, "SMPPOptions=", p.smppOptions);
  ReceiptLines(out, p);
  ReceiptIdAndLocalUser(out, p);
  // Upper-casing suits hexadecimal text and would spoil readable text. Form B therefore leaves its
  // data as it came, while this form is marked binary without a condition.
  DataLine(out, ToUpperText(data));
  if (!udh.empty()) Line(out, "UDH=", ToUpperText(udh));
  if (pid) HexLine(out, "pid=", pid);
  if (dcs) HexLine(out, "dcs=", dcs);
  out += "Binary=1\r\n";
  return out;
}

namespace {

// Section line, submitter, recipient and sender: how forms A, Content and
// Indication begin.
std::string RecordStart(const WebRequestContext& ctx, const SendParameters& p, const std::string& recipient) {
  std::string out;
  Section(out, p);
  Submitter(out, ctx);
  Line(out, "PhoneNumber=", recipient);
  LineIfSet(out, "Sender=", p.sender);
  return out;
}

// Form A from the section line through SMPPOptions.
std::string FormAHead(const WebRequestContext& ctx, const SendParameters& p, const std::string& recipient,
                      const std::string& route) {
  std::string out = RecordStart(ctx, p, recipient);
  ReceiptLines(out, p);
  ReceiptIdAndLocalUser(out, p);
  AccountingLines(out, p);
  RouteLine(out, p, route);
  LineIfSet(out, "SMPPOptions=", p.smppOptions);
  return out;
}

}  // namespace

std::string BuildContentRecord(const WebRequestContext& ctx, const SendParameters& p, const PreparedPart& part,
                               const std::string& recipient, const std::string& route) {
  // Both layouts hold the same lines ahead of contentLines. Indication differs in order only: its
  // receipt lines follow SMPPOptions, where the others have them before the accounting lines.
  if (part.form != RecordForm::Indication) return FormAHead(ctx, p, recipient, route) + part.contentLines;
  std::string out = RecordStart(ctx, p, recipient);
  AccountingLines(out, p);
  RouteLine(out, p, route);
  LineIfSet(out, "SMPPOptions=", p.smppOptions);
  ReceiptLines(out, p);
  ReceiptIdAndLocalUser(out, p);
  return out + part.contentLines;
}

std::string BuildFormARecord(const WebRequestContext& ctx, const SendParameters& p, const PreparedPart& part,
                             const std::string& recipient, const std::string& route) {
  std::string out = FormAHead(ctx, p, recipient, route);
  DataLine(out, ToUpperText(part.data));
  // Unlike forms B and U, this form writes the UDH even when empty and pid and dcs even when they
  // are 00.
  Line(out, "UDH=", ToUpperText(part.udh));
  HexLine(out, "pid=", part.pid);
  HexLine(out, "dcs=", part.dcs);
  out += "Binary=1\r\n";
  return out;
}

std::string BuildRecipientLines(const SendParameters& p, const std::string& recipient, const std::string& route) {
  std::string out;
  Line(out, "PhoneNumber=", recipient);
  RouteLine(out, p, route);
  return out;
}

void AppendExtraRequestParameters(std::string& out, char* request) {
  const char* names = RunState.ExtraHttpArgList;
  if (!*names) return;  // none configured: spare the buffer
  std::vector<char> value(kExtraValueSize);
  // The names lie one behind the other, each closed by a NUL, and an empty name ends the list: the
  // bytes of "ab", NUL, "c", NUL, NUL give ab and then c.
  for (const char* name = names; *name; name += std::strlen(name) + 1) {
    // Cleared before each lookup, so the value found for the previous name cannot be taken for
    // this one's.
    value[0] = '\0';
    GetRequestParameter(request, name, value.data(), value.size());
    if (!value[0]) continue;
    std::string line = std::string(name) + "=" + OneLine(value.data());
    // The limit includes the CR LF added below, so name, equals sign and value together keep at
    // most 8701 characters.
    if (line.size() > kExtraLineMax - 2) line.resize(kExtraLineMax - 2);
    out += line;
    out += "\r\n";
  }
}

bool WriteExtraRequestParameters(osf::File& file, char* request) {
  std::string text;
  AppendExtraRequestParameters(text, request);
  // Having nothing to write counts as success; false means that the write itself failed.
  return text.empty() || file.WriteAll(text);
}

void AccountQueuedMessage(WebRequestContext& ctx, SendParameters& p, const PreparedPart& part, QueuedFile& file,
                          const std::string& messageId) {
  // The callback may replace file.route, so a caller that wants the chosen route in its record has
  // to build the record after this call. No route cache entry is made here.
  LogAndNotify(ctx, p, part, file, messageId);
  CountFile(ctx, p, file, messageId);
  if (p.delayUntil.year == 0) AddStatCounter(STAT_SMSQSIZE, 1);
}

// Steps 3 to 5 for a file whose name is known: logs and callback, the
// route cache entry (true when made), SMSQSIZE.
bool AccountNamedFile(WebRequestContext& ctx, SendParameters& p, const PreparedPart& part, QueuedFile& file,
                      const std::string& path, bool counted, bool routeOpen) {
  // Logging comes first because the callback may change file.route, and the cache entry below must
  // hold the final route.
  LogAndNotify(ctx, p, part, file, GetFileNameFromPath(path), routeOpen);
  bool cached = false;
  if (!p.local && !IsDelayUntilTimeInFuture(&p.delayUntil)) {
    MessageRoutesAdd(path.c_str(), file.route.c_str(), ctx.userName, p.sender.c_str(), file.recipient.c_str(),
                     part.binary, p.serviceType.c_str());
    cached = true;
  }
  if (counted) AddStatCounter(STAT_SMSQSIZE, 1);
  return cached;
}

std::string QueuedRecord(WebRequestContext& ctx, SendParameters& p, const PreparedPart& part,
                         const QueuedFile& file) {
  std::string record;
  if (part.form == RecordForm::A) {
    record = BuildFormARecord(ctx, p, part, file.recipient, file.route);
  } else if (part.form == RecordForm::Content || part.form == RecordForm::Indication) {
    record = BuildContentRecord(ctx, p, part, file.recipient, file.route);
  } else {
    // Forms B and U bring a body prepared ahead, so only the recipient and route lines are added;
    // the other forms are built anew for each file.
    record = part.body + BuildRecipientLines(p, file.recipient, file.route);
  }
  AppendExtraRequestParameters(record, ctx.request.data);
  return record;
}

std::string WriteQueuedMessageFile(WebRequestContext& ctx, SendParameters& p, const PreparedPart& part,
                                   QueuedFile& file) {
  const char* extension = p.local ? "in" : "req";
  // The accounting callback is told the message id and may choose the
  // route that the record names. Without one, nothing needs the id before
  // the record is written: the file then gets its number when it is
  // named, and the link alone finds a taken name.
  const NameCheck check = CurrentSettings()->SMSAccountingURL[0] ? NameCheck::kAtCreate : NameCheck::kAtLink;
  NewQueueFile f;
  bool created = file.partCount <= 1 ? CreateMessageFile(f, file.folder, extension, check)
                                     : CreateSARSegmentFile(f, file.folder, file.recipient.c_str(), file.reference,
                                                            file.partCount, file.partNumber, extension);
  if (!created) {
    // Nothing has been logged or counted yet, so there is nothing to undo. The empty id tells
    // RecipientLoop to count a failed file.
    WriteDebugLogF(kTag, "Unable to create a queue file in %s", file.folder.c_str());
    return "";
  }
  // SMSQSIZE counts the outbound queue; a local delivery never enters it.
  const bool counted = !p.local && p.delayUntil.year == 0;
  const bool idNow = !f.numberAtLink;
  // With the number already known, accounting runs before the record is built, so a route chosen
  // by the callback reaches both the cache entry and the record.
  const bool cached = idNow && AccountNamedFile(ctx, p, part, file, f.path, counted, true);
  std::string record = QueuedRecord(ctx, p, part, file);
  if (!f.file.WriteAll(record) || !NameQueueFile(f)) {
    WriteDebugLogF(kTag, "Unable to write the queue file %s", f.path.c_str());
    DiscardQueueFile(f);
    // Takes back what AccountNamedFile did ahead of the write, the cache entry and the queue
    // count. Log lines and the callback cannot be undone and stay.
    if (cached) RouteCacheRemovePath(f.path.c_str());
    if (idNow && counted) SubtractStatCounter(STAT_SMSQSIZE, 1);
    return "";
  }
  // Named, and locked until published: no sender takes it before these
  // steps are done.
  if (!idNow) AccountNamedFile(ctx, p, part, file, f.path, counted, false);
  // Read before f is handed off. The charge and the reply line follow only after publication, so a
  // file that failed on the way is never charged.
  const std::string messageId = GetFileNameFromPath(f.path);
  PublishQueueFile(f, std::move(record));  // hands off a named file; cannot fail
  CountFile(ctx, p, file, messageId);
  return messageId;
}

}  // namespace gw
