// inbound_entry: ProcessInboundSMS (see inbound_entry.h).
#include "gateway/inbound/inbound_entry.h"

#include <cstdio>
#include <cstring>

#include "core/accounting.h"
#include "core/address_util.h"
#include "core/connection_section.h"
#include "core/debug_log.h"
#include "core/message_logs.h"
#include "core/process_frame.h"
#include "core/queue_create.h"
#include "core/queue_file.h"
#include "core/queue_paths.h"
#include "core/stat_counters.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"
#include "core/util/user_data_header.h"
#include "core/util/values.h"
#include "gateway/delivery/extra_params.h"
#include "gateway/inbound/inbound_file.h"
#include "gateway/inbound/inbound_routing.h"
#include "gateway/inbound/local_delivery.h"
#include "gateway/routing/route_cache.h"
#include "gateway/settings/inbound_events.h"
#include "gateway/settings/settings.h"

namespace gw {

using namespace core;

namespace {

// Takes one received message or receipt, decides on a single destination for it and writes it
// there as a queue file. ProcessInboundSMS normalises the arguments into an InboundRecord, Decide
// picks the local account or re-route, and one of three writers creates, fills and publishes the
// file. Logging of local deliveries, the general received counters and the wake-up events come
// after the write, because its failure must leave the message unacknowledged. The state of a call
// is in its locals and the caller's strings and extras buffer, so calls do not share any here.
constexpr const char* kTag = "ProcessInboundSMS";
constexpr size_t kExtraChars = 99;
constexpr size_t kOptionsChars = 499;
constexpr size_t kPrefixRuleChars = 500;
constexpr size_t kRouteLocalChars = 100;
constexpr size_t kReRouteChars = 250;
constexpr const char* kOptionPrefix = "SMPPOption_";
// Must equal the length of kOptionPrefix, 11 characters for SMPPOption_, since keys are compared
// and cut at this offset.
constexpr size_t kOptionPrefixLength = 11;
constexpr uint16_t kWAPPushPort = 2948;
constexpr const char* kAnyRoute = "any";

const char* Text(const char* s) { return s ? s : ""; }

// The chars argument is a buffer-like size, one more than the longest value kept: with 100, a
// value of 100 bytes or more is cut with a limit of 99, and one of 99 bytes is left alone.
std::string ConnectionValue(const char* connection, const char* key, size_t chars, const char* def = "") {
  std::string value = GetConnectionSetting(connection, key, def);
  if (value.size() >= chars) value.resize(Utf8CutLength(value, chars - 1));
  return value;
}

// Publishing comes last and only after every byte was written, so a short write counts as a
// failure and the incomplete file is not published.
bool WriteWhole(NewQueueFile& out, const std::string& text) {
  size_t written = 0;
  return WriteFileWithRetry(out.file, text.data(), text.size(), &written) && written == text.size() &&
         PublishQueueFile(out);
}

// Where a message goes, as decided by steps 1 to 6.
struct Decision {
  std::string account;  // local account
  std::string reRoute;  // route name, "any", or empty
  bool resolve = false;
};

// The "[SMS-IN]" inbound queue file; its path in pathOut.
bool WriteInboundQueueFile(const InboundRecord& record, bool resolve, std::string& pathOut) {
  bool receipt = (record.flags & kFlagReceipt) != 0;
  // The resolve request wins over the receipt test. A receipt with a message id becomes "rec", but
  // the same receipt with resolve set becomes "rct"; a receipt without an id is filed as "in" like
  // an ordinary message.
  const char* extension = resolve ? "rct" : receipt && !record.receiptMessageId.empty() ? "rec" : "in";
  NewQueueFile out;
  if (!CreateMessageFile(out, GetSMSInBucketDirectory(InboundQueueSize()), extension)) return false;
  if (!WriteWhole(out, BuildInboundRecord(InboundWriter::kEntry, record))) return false;
  // Counted only once the file is published, so a failed write leaves the queue size as it was.
  // Files named "rec" share the counter of "in".
  AddStatCounter(resolve ? STAT_SMSRCPTQSIZE : STAT_SMSINQSIZE, 1);
  pathOut = out.path;
  return true;
}

// The record is taken by value: the section and account set here belong to this file alone, and
// the caller still logs and duplicates its own unchanged record.
bool WriteLocalAccountFile(InboundRecord record, const std::string& account, std::string& pathOut) {
  record.section = "[SMS]";
  record.routeToLocalUser = account;
  NewQueueFile out;
  if (!CreateMessageFile(out, GetUserQueueBucketDirectory(account.c_str()), "req")) return false;
  if (!WriteWhole(out, BuildInboundRecord(InboundWriter::kEntry, record))) return false;
  pathOut = out.path;
  return true;
}

AccountingMessage AccountingOf(const char* connection, const InboundRecord& r, const std::string& route) {
  AccountingMessage msg;
  msg.from = Text(connection);
  msg.recipient = r.phoneNumber;
  msg.sender = r.sender;
  msg.binary = r.binary;
  msg.pid = static_cast<int>(r.pid);
  msg.dcs = static_cast<int>(r.dcs);
  msg.udh = r.udh;
  msg.data = r.data;
  msg.receiptRequested = (r.flags & kFlagReceiptRequested) != 0;
  // The "any" marker is internal to this code; accounting is given an empty route instead.
  msg.route = route == kAnyRoute ? "" : route;
  msg.smppOptions = r.smppOptions;
  msg.serviceType = r.serviceType;
  return msg;
}

bool WriteReRouteFile(const char* connection, InboundRecord record, std::string& route, std::span<char> extras,
                      std::string& pathOut) {
  bool any = route == kAnyRoute;
  // For any route the folder is asked for without a route name, and the file stays there even when
  // accounting names a route further down.
  std::string folder = GetOutboundQueueDirectory(any ? nullptr : route.c_str(), nullptr, 0, nullptr);
  UserDataHeader udh = ParseUserDataHeader(record.udh.c_str());
  NewQueueFile out;
  bool created = false;
  // A segment of a concatenated message gets a file name built from sender, reference, count and
  // number, so that its place in the whole can be told from the name.
  if (udh.concatenated) {
    uint32_t reference = udh.reference;
    created = CreateSARSegmentFile(out, folder, record.sender.c_str(), reference, udh.count, udh.number, "req");
  } else {
    created = CreateMessageFile(out, folder, "req");
  }
  if (!created) return false;
  WriteDebugLog("ReRouteReceived", out.path.c_str());
  std::string messageId = MessageIdOfPath(out.path);
  // The caller's buffer is overwritten as soon as the new id is known, before the content is
  // written. The text is cut to the buffer and always terminated: a buffer of 8 bytes receives
  // "SMSCMsg".
  if (extras.data() && !extras.empty()) std::snprintf(extras.data(), extras.size(), "SMSCMsgId=%s", messageId.c_str());

  AccountingMessage msg = AccountingOf(connection, record, route);
  AccountingNotice notice;
  notice.messageId = messageId;
  std::string chosen;
  // Needs the message id, so the file must exist by now, and can choose the route, so it must run
  // before the record text is built. A chosen route is used only when the message was free to take
  // any.
  SMSAccountingCallback("SMSSend", msg, notice, &chosen);
  if (any && !chosen.empty()) {
    route = chosen;
    any = false;
  }
  record.section = "[SMS]";
  record.smscRoute = any ? "" : route;
  // The route is registered before the file is published, so that it is already known when the
  // file can be found. If the write fails, the entry is taken out again below.
  MessageRoutesAdd(out.path.c_str(), record.smscRoute.c_str(), "", record.sender.c_str(), record.phoneNumber.c_str(),
                   record.binary, record.serviceType.c_str());
  if (!WriteWhole(out, BuildInboundRecord(InboundWriter::kEntry, record))) {
    RouteCacheRemovePath(out.path.c_str());
    return false;
  }
  AddStatCounter(STAT_SMSQSIZE, 1);
  pathOut = out.path;
  return true;
}

void LogLocalDelivery(const char* connection, const InboundRecord& r, const std::string& account,
                      const std::string& path) {
  std::string messageId = MessageIdOfPath(path);
  const char* kind = r.binary ? "Binary" : "Text";
  int pid = static_cast<int>(r.pid), dcs = static_cast<int>(r.dcs);
  WriteUserSMSLog(account.c_str(), "SMSReceive", r.phoneNumber.c_str(), r.sender.c_str(), messageId.c_str(), kind,
                  r.binary, pid, dcs, r.udh.c_str(), r.data.c_str(), nullptr);
  std::string status = "OK -- LocalUser:" + account;
  WriteSMSOutLog(messageId.c_str(), "", r.phoneNumber.c_str(), status.c_str(), r.binary, pid, dcs, r.udh.c_str(),
                 r.data.c_str(), Text(connection), "", r.sender.c_str(), "");
  // Both log lines are written in any case; only the accounting call depends on this setting.
  if (!CurrentSettings()->AccountingExtended) return;
  AccountingMessage msg = AccountingOf(connection, r, "");
  AccountingNotice notice;
  notice.messageId = messageId;
  notice.status = status;
  SMSAccountingCallbackOut(msg, notice, nullptr);
}

Decision Decide(const char* connection, const InboundRecord& r, const char* extras) {
  Decision d;
  bool named = connection && *connection;
  d.account = GetExtraParameter(extras, "RouteToLocalUser=", kExtraChars);
  // An account in the extras takes precedence over the connection's settings. ReRouteReceived is
  // read only when RouteLocal is empty too, so a RouteLocal account dropped further down leads to
  // the inbound queue and not to a re-route.
  if (named && d.account.empty()) {
    d.account = ConnectionValue(connection, "RouteLocal", kRouteLocalChars);
    if (d.account.empty()) {
      d.reRoute = ConnectionValue(connection, "ReRouteReceived", kReRouteChars);
      if (EqualNoCase(d.reRoute, "Yes")) d.reRoute = kAnyRoute;
    }
  }
  if (!d.account.empty())
    d.account = LookupInboundSMSRouting(r.phoneNumber.c_str(), r.serviceType.c_str(), d.account.c_str());
  // "~SMSIN" as the account is the inbound queue itself.
  if (EqualNoCase(d.account, kSMSInDestination)) d.account.clear();
  // A WAP push on a connection that receives MMS has to reach the inbound queue, so its account is
  // cleared. The port is read from the user data header, and the setting is looked up only after
  // the port has matched.
  if (!d.account.empty() && named && ParseUserDataHeader(r.udh.c_str()).destinationPort == kWAPPushPort &&
      IsTrueValue(ConnectionValue(connection, "ReceiveMMS", 100, "No").c_str()))
    d.account.clear();
  return d;
}

}  // namespace

std::string ConfiguredSMPPOptionsFromExtras(const char* extras) {
  std::string options;
  if (!extras || !*extras) return options;
  for (const ExtraParam& item : ParseExtraParams(extras)) {
    // A key of exactly 11 characters is the bare prefix without an option name and is skipped like
    // any foreign key.
    if (item.key.size() <= kOptionPrefixLength || !EqualNoCase(item.key.substr(0, kOptionPrefixLength), kOptionPrefix))
      continue;
    std::string name(item.key.substr(kOptionPrefixLength, kExtraChars));
    if (ReadSMSIniText("SMPPOptions", name.c_str(), "", 100).empty()) continue;
    std::string value(item.value.substr(0, Utf8CutLength(item.value, kExtraChars)));
    std::string joined = (options.empty() ? "" : options + "; ") + kOptionPrefix + name + "=" + value;
    // Items are added whole or not at all. With 490 characters joined, an item adding 12 more
    // would make 502, so the loop ends there and later, shorter items are not tried.
    if (joined.size() > kOptionsChars) break;
    options = std::move(joined);
  }
  return options;
}

InboundStatus ProcessInboundSMS(const char* connection, std::string& sender, std::string& recipient, const char* udh,
                                const char* text, int pid, int dcs, uint32_t flags, int binary,
                                const char* receiptMessageId, std::span<char> extrasBuffer, const char* smppOptions,
                                const char* serviceType) {
  // The extras are read before anything can overwrite the buffer.
  std::string extras = extrasBuffer.data() ? std::string(extrasBuffer.data(), strnlen(extrasBuffer.data(), extrasBuffer.size())) : "";
  bool named = connection && *connection;

  InboundRecord r;
  r.modemName = Text(connection);
  // Null and empty both fall back to the extras here, unlike the SMPP options below, where an
  // empty but non-null text is kept and the extras are not consulted.
  r.serviceType = serviceType && *serviceType ? serviceType : GetExtraParameter(extras.c_str(), "ServiceType=", kExtraChars);
  r.receivedSMSC = GetExtraParameter(extras.c_str(), "ReceivedSMSC=", kExtraChars);
  bool resolve = IsTrueValue(GetExtraParameter(extras.c_str(), "ResolveReceiptID=", kExtraChars).c_str()) != 0;
  r.smppOptions = smppOptions ? std::string(smppOptions) : ConfiguredSMPPOptionsFromExtras(extras.c_str());
  if (r.smppOptions.size() > kOptionsChars) r.smppOptions.resize(Utf8CutLength(r.smppOptions, kOptionsChars));
  if (named) {
    // The conversion works on the caller's own strings, so the caller sees the new numbers. It
    // must precede the copies into the record, because routing, accounting and the file all use
    // the converted values.
    std::string rules = ConnectionValue(connection, "InSenderPrefixConvert", kPrefixRuleChars);
    if (!rules.empty()) ApplyPrefixConversion(sender, rules.c_str());
    rules = ConnectionValue(connection, "InRecipPrefixConvert", kPrefixRuleChars);
    if (!rules.empty()) ApplyPrefixConversion(recipient, rules.c_str());
  }
  r.sender = sender;
  r.phoneNumber = recipient;
  r.udh = Text(udh);
  r.data = Text(text);
  if (r.data.size() > kInboundDataBytes) r.data.resize(Utf8CutLength(r.data, kInboundDataBytes));
  // Going through unsigned keeps the low byte of a negative value as well: -1 becomes 255, and
  // 0x1F5 becomes 0xF5.
  r.pid = static_cast<unsigned>(pid) & 0xFF;
  r.dcs = static_cast<unsigned>(dcs) & 0xFF;
  r.binary = binary != 0;
  r.flags = flags;
  r.receiptMessageId = Text(receiptMessageId);

  Decision d = Decide(connection, r, extras.c_str());
  bool reRoute = !d.reRoute.empty() && d.account.empty();
  if (reRoute) {
    AccountingMessage msg = AccountingOf(connection, r, d.reRoute);
    AccountingReply reply;
    // Asked before any file is created, so a refusal leaves nothing to undo. Only re-routed
    // messages are sent out again and need this permission.
    if (SMSAccountingPreAuth("SMSSend", msg, 1, &reply) != 0) {
      WriteDebugLog(kTag, "Message rejected by Accounting PreAuth");
      return InboundStatus::kRefused;
    }
    // A route from the reply replaces the configured one, "any" included, and so also decides the
    // folder the file is created in.
    if (!reply.route.empty()) d.reRoute = reply.route;
  }

  std::string path;
  // Exactly one writer runs. The local account comes first, then the re-route, and the inbound
  // queue takes whatever neither claimed.
  bool written = !d.account.empty() ? WriteLocalAccountFile(r, d.account, path)
                 : reRoute          ? WriteReRouteFile(connection, r, d.reRoute, extrasBuffer, path)
                                    : WriteInboundQueueFile(r, resolve, path);
  if (!written) {
    WriteDebugLogF(kTag, "Unable to write the file of a message from %s to %s; not acknowledged", r.sender.c_str(),
                   r.phoneNumber.c_str());
    return InboundStatus::kNotWritten;
  }
  bool receipt = (flags & kFlagReceipt) != 0;
  bool receiptWithId = receipt && !r.receiptMessageId.empty();
  if (!d.account.empty()) {
    LogLocalDelivery(connection, r, d.account, path);
    if (DuplicateFor2Way(receipt)) {
      InboundRecord copy = r;
      copy.duplicateFor2Way = true;
      std::string copyPath;
      // The message is already stored in the account's queue, so a failed copy is only logged.
      // Returning a failure here would make the sender repeat a message that was delivered.
      if (!WriteInboundQueueFile(copy, resolve, copyPath))
        WriteDebugLogF(kTag, "Unable to write the 2-way copy of %s", path.c_str());
    }
  }
  AddStatCounter(STAT_SMSRECEIVED, 1);
  if (named) AddNamedCounter(connection, NAMED_RECEIVED, 1);
  // Set after the file is published, so that a woken thread can find it. The choice follows the
  // receipt flag and id, not the extension: a "rct" file without an id sets InboundSMSEvent.
  if (receiptWithId)
    InboundReceiptEvent.Set();
  else
    InboundSMSEvent.Set();
  return InboundStatus::kStored;
}

}  // namespace gw
