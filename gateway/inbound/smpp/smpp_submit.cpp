// smpp_submit: a client's submission into the outbound queue (see
// smpp_submit.h).
#include "gateway/inbound/smpp/smpp_submit.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/account_cache.h"
#include "core/accounting.h"
#include "core/connection_section.h"
#include "core/credit.h"
#include "core/debug_log.h"
#include "core/message_id.h"
#include "core/message_logs.h"
#include "core/passwords.h"
#include "core/queue_create.h"
#include "core/queue_file.h"
#include "core/queue_paths.h"
#include "core/quota.h"
#include "core/sms_segments.h"
#include "core/stat_counters.h"
#include "core/user_state.h"
#include "core/util/gsm_text.h"
#include "core/util/string_list.h"
#include "core/util/strutil.h"
#include "core/util/user_data_header.h"
#include "gateway/delivery/extra_params.h"
#include "gateway/delivery/send_gate.h"
#include "gateway/routing/route_cache.h"
#include "gateway/settings/core_options.h"
#include "gateway/settings/settings.h"
#include "platform/base/osfile.h"
#include "platform/plomet/plomet.h"
#include "platform/quillet/quillet.h"
#include "platform/tobrin/bind.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kTag = "SMPPServerReceiveMessageCallback";
constexpr unsigned kStatusOk = 0x00;
constexpr unsigned kStatusBadLength = 0x01;
constexpr unsigned kStatusSystemError = 0x08;
constexpr unsigned kStatusBadRecipient = 0x0B;
constexpr unsigned kStatusSubmitFailed = 0x45;
constexpr unsigned kStatusThrottled = 0x58;
constexpr unsigned kStatusBadOption = 0xC4;
constexpr size_t kSenderChars = 50;
constexpr size_t kDataChars = 8191;
constexpr size_t kOptionChars = 99;
constexpr size_t kOptionsChars = 499;
// A concatenation header counts the segments in one octet.
constexpr size_t kMaxSegments = 255;

// The thirteen arguments of a submission.
struct Submission {
  std::string submitter;
  std::string account;
  std::string sender;
  std::string recipient;
  int pid = 0;
  int dcs = 0;
  std::string udh;
  std::string data;
  int flags = 0;
  int binary = 0;
  std::string receiptMessageId;
  std::string extras;
  UserState* state = nullptr;  // the account's record, looked up once
};

// The session's record, handed down by SubmitUserStateScope.
thread_local UserState* t_sessionState = nullptr;

// What the extras carry, and the route after the pre-authorisation.
struct SubmitOptions {
  std::string serviceType;
  std::string routeToLocalUser;
  std::string validity;
  std::string route;
  std::string smppOptions;
  std::string replacementRoute;
  std::string routeCharge;
  std::string userData;
};

// One file of the message.
struct QueuedPart {
  Segment segment;
  int binary = 0;
  int dcs = 0;
  NewQueueFile file;
};

const char* Text(const char* s) { return s ? s : ""; }

void LogInbound(const Submission& m) {
  if (!DebugLogOn()) return;
  char head[800];
  snprintf(head, sizeof head, "inbound message:  sender=%s, recip=%s, pid=%X, dcs=%X, msgFlags=%X, udh=%s, msg=",
           m.sender.c_str(), m.recipient.c_str(), static_cast<unsigned>(m.pid), static_cast<unsigned>(m.dcs),
           static_cast<unsigned>(m.flags), m.udh.c_str());
  std::string line = head + m.data;
  if (!m.extras.empty()) line += ", extraParms=" + m.extras;
  WriteDebugLog(kTag, line.c_str());
}

SubmitOptions ReadOptions(const std::string& extras) {
  SubmitOptions o;
  const char* text = extras.c_str();
  o.serviceType = GetExtraParameter(text, "ServiceType=", kOptionChars);
  o.routeToLocalUser = GetExtraParameter(text, "RouteToLocalUser=", kOptionChars);
  o.validity = GetExtraParameter(text, "Validity=", kOptionChars);
  o.route = GetExtraParameter(text, "SMSCRouteInfo=", 249);
  static constexpr std::string_view kPrefix = "SMPPOption_";
  for (const ExtraParam& p : ParseExtraParams(extras)) {
    if (p.key.size() <= kPrefix.size() || !StartsWithNoCase(std::string(p.key).c_str(), "SMPPOption_")) continue;
    std::string name = std::string(p.key.substr(kPrefix.size(), kOptionChars));
    char listed[100];
    SMSIniGetProfileString("SMPPOptions", name.c_str(), "", listed, sizeof listed);
    if (!listed[0]) continue;
    std::string value = ExtraParamValue(std::string(p.value.substr(0, kOptionChars)).c_str());
    AppendExtraParam(o.smppOptions, "SMPPOption_" + name + "=" + value, kOptionsChars);
  }
  return o;
}

// RouteToLocalUser is the account's own, or the account may deliver to
// any local user (the internal account, administrators).
bool MayRouteToLocalUser(const Submission& m, const std::string& localUser) {
  const std::string& account = m.account;
  if (localUser.empty() || EqualNoCase(localUser, account)) return true;
  if (EqualNoCase(account, kInternalAccountName)) return true;
  SMSAccountRecord rec{};
  return FindAccountRecord(m.state, account.c_str(), rec).found && rec.adminFlag == 'j';
}

// The message as one or more segments; 0 or a refusal status.
unsigned SplitSubmission(const Submission& m, std::vector<QueuedPart>& parts) {
  const auto settings = CurrentSettings();
  auto single = [&] {
    parts.resize(1);
    parts[0].segment = Segment{m.data, m.udh};
    parts[0].binary = m.binary;
    parts[0].dcs = m.dcs;
    return kStatusOk;
  };
  if (!m.udh.empty() && ParseUserDataHeader(m.udh.c_str()).concatenated) return single();
  std::vector<Segment> segments;
  int dcs = m.dcs;
  const SegmentRules rules = SegmentRulesOf(*settings);
  if (m.binary && m.udh.size() + m.data.size() > 2u * MaxSegmentOctets(rules)) {
    segments = SplitBinaryMessage(m.data, m.udh, static_cast<uint8_t>(m.dcs), rules, GetNextReferenceNumber());
    if (segments.empty()) {
      WriteDebugLog(kTag, "User data header leaves no room for a concatenation header");
      return kStatusBadLength;
    }
  } else if (!m.binary && CountGSMSeptets(m.data.c_str()) > MaxSegmentSeptets(rules)) {
    segments = SplitGSMText(m.data.c_str(), rules, GetNextReferenceNumber(), 0);
    if (dcs == 0) dcs = settings->LongTextDCS & 0xFF;
  } else {
    return single();
  }
  if (segments.size() > kMaxSegments) {
    WriteDebugLogF(kTag, "Message refused: %zu segments", segments.size());
    return kStatusBadLength;
  }
  parts.resize(segments.size());
  for (size_t i = 0; i < segments.size(); ++i) {
    parts[i].segment = std::move(segments[i]);
    parts[i].binary = 1;
    parts[i].dcs = dcs;
  }
  return kStatusOk;
}

// The message (or one segment of it) as the accounting application sees
// it.
AccountingMessage AccountingOf(const Submission& m, const SubmitOptions& o, const std::string& sender, int binary,
                               int dcs, const std::string& udh, const std::string& data) {
  AccountingMessage msg;
  msg.from = m.account;
  msg.recipient = m.recipient;
  msg.submitIP = m.submitter;
  msg.sender = sender;
  msg.binary = binary != 0;
  msg.pid = m.pid;
  msg.dcs = dcs;
  msg.udh = udh;
  msg.data = data;
  msg.receiptRequested = (m.flags & 0x02) != 0;
  msg.route = o.route;
  msg.smppOptions = o.smppOptions;
  msg.validity = o.validity;
  msg.serviceType = o.serviceType;
  return msg;
}

// Quota, pre-authorisation and credit for n segments. The quota's n and
// the credit (charged, thousandths) are taken here, each in one step with
// its check, and given back by Refund when the message is not queued.
unsigned Admit(const Submission& m, SubmitOptions& o, uint32_t n, int64_t& charged) {
  charged = 0;
  if (m.account.empty()) return kStatusOk;
  const char* user = m.account.c_str();
  std::string why;
  unsigned status = kStatusOk;
  if (!CheckUserQuota(m.state, user, &why, n, false)) status = kStatusThrottled;
  const bool quotaTaken = status == kStatusOk;
  if (status == kStatusOk) {
    AccountingMessage msg = AccountingOf(m, o, m.sender, m.binary, m.dcs, m.udh, m.data);
    AccountingReply reply;
    int result = SMSAccountingPreAuth("SMSSend", msg, n, &reply);
    if (result != 0) {
      status = static_cast<unsigned>(result);
      why = reply.errorText;
    } else {
      o.replacementRoute = reply.route;
      o.routeCharge = reply.routeCharge;
      o.userData = reply.userData;
      o.smppOptions = msg.smppOptions;
      o.validity = msg.validity;
      o.serviceType = msg.serviceType;
    }
  }
  if (status == kStatusOk) {
    int64_t amount = ParseCreditAmount(o.routeCharge.c_str());
    int64_t total = 0;
    if (__builtin_mul_overflow(amount, static_cast<int64_t>(n), &total)) total = INT64_MAX;
    if (ChargeUserCredit(m.state, user, &why, total, kCreditDebitIfEnough) < 0) {
      status = kStatusThrottled;
    } else {
      charged = total;
    }
  }
  if (status == kStatusOk && IsUserQueueLimitExceeded(m.state, &why)) {
    WriteDebugLog(kTag, why.c_str());
    WriteDebugLog(kTag, "User outbound queue size too large");
    if (charged) ChargeUserCredit(m.state, user, nullptr, -charged, kCreditDebit);
    charged = 0;
    GiveBackUserQuota(m.state, user, n);
    return kStatusThrottled;
  }
  if (status != kStatusOk) {
    if (quotaTaken) GiveBackUserQuota(m.state, user, n);
    if (!why.empty()) WriteDebugLog(kTag, why.c_str());
    WriteDebugLog(kTag, "User over quota");
  }
  return status;
}

// What Admit took for n segments, given back.
void Refund(const Submission& m, int64_t& charged, uint32_t n) {
  if (charged && !m.account.empty()) ChargeUserCredit(m.state, m.account.c_str(), nullptr, -charged, kCreditDebit);
  charged = 0;
  if (!m.account.empty()) GiveBackUserQuota(m.state, m.account.c_str(), n);
}

// The sender, replaced by the account's first forced sender when it is
// none of them.
std::string ForcedSender(const Submission& m) {
  const std::string& sender = m.sender;
  UserState* state = m.state;
  if (!state) return sender;
  char forced[sizeof state->smppForcedSender];
  {
    CSLock g(state->smppLock);
    memcpy(forced, state->smppForcedSender, sizeof forced);
  }
  if (!forced[0] || IsInCommaList(sender.c_str(), forced)) return sender;
  std::string first = forced;
  return first.substr(0, first.find(','));
}

// Creates the file of one part: a segment file for a part that is a
// segment, else a message file in the account's next bucket. groupRef: the
// reference the first segment of this submission got (0 before it), which
// every later one keeps.
bool CreatePartFile(const Submission& m, const SubmitOptions& o, QueuedPart& part, uint32_t& groupRef) {
  const auto settings = CurrentSettings();
  const char* route = o.replacementRoute.empty() ? o.route.c_str() : o.replacementRoute.c_str();
  const char* subQueue = settings->SeparateUserQueues ? UserFolderSpelling(m.state, m.account.c_str()) : "";
  UserDataHeader h = ParseUserDataHeader(part.segment.udh.c_str());
  if (h.count && h.number) {
    uint32_t reference = h.reference;
    if (groupRef) {
      reference = groupRef;
    } else if (Tobrin.sqlSARIDGet && Tobrin.sqlSARIDAdd) {
      unsigned kept = 0;
      if (Tobrin.sqlSARIDGet(m.account.c_str(), m.recipient.c_str(), h.reference, h.count, h.number, &kept)) {
        reference = kept;
      } else {
        unsigned fresh = GetNextUID();
        if (Tobrin.sqlSARIDAdd(m.account.c_str(), m.recipient.c_str(), h.reference, h.count, h.number, fresh))
          reference = fresh;
      }
    }
    std::string folder = GetOutboundQueueDirectory(route, subQueue, reference, nullptr);
    if (DebugLogOn()) WriteDebugLog(kTag, folder.c_str());
    if (!CreateSARSegmentFile(part.file, folder, m.recipient.c_str(), reference, h.count, h.number, "req"))
      return false;
    groupRef = reference;
    return true;
  }
  uint32_t bucket = m.state ? m.state->submitCounter.fetch_add(1) : 0;
  std::string folder = GetOutboundQueueDirectory(route, subQueue, bucket, nullptr);
  return CreateMessageFile(part.file, folder, "req");
}

std::string MessageIdOf(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.substr(0, name.rfind('.'));
}

// Logs, the accounting notice (which may choose the route), the route
// cache; then the record into the part's open file.
bool WritePart(const Submission& m, SubmitOptions& o, const std::string& sender, QueuedPart& part) {
  const std::string id = MessageIdOf(part.file.path);
  const Segment& s = part.segment;
  const char* kind = part.binary ? "Binary" : "Text";
  WriteSMSWebLog(m.submitter.c_str(), m.account.c_str(), id.c_str(), kind, m.recipient.c_str(), part.binary, m.pid,
                 part.dcs, s.udh.c_str(), s.data.c_str(), sender.c_str());
  std::string route = o.replacementRoute;
  if (!m.account.empty()) {
    WriteUserSMSLog(m.account.c_str(), "SMSSubmit", m.recipient.c_str(), m.submitter.c_str(), id.c_str(), kind,
                    part.binary, m.pid, part.dcs, s.udh.c_str(), s.data.c_str(), sender.c_str());
    AccountingMessage msg = AccountingOf(m, o, sender, part.binary, part.dcs, s.udh, s.data);
    AccountingNotice notice;
    notice.messageId = id;
    notice.routeCharge = o.routeCharge;
    notice.userData = o.userData;
    std::string chosen;
    SMSAccountingCallback("SMSSend", msg, notice, &chosen);
    if (!chosen.empty()) route = chosen;
  }
  if (route.empty()) route = o.route;
  MessageRoutesAdd(part.file.path.c_str(), route.c_str(), m.account.c_str(), sender.c_str(), m.recipient.c_str(),
                   part.binary, o.serviceType.c_str());

  char hex[8];
  ByteBuffer* b = nullptr;
  AppendQueueSection(b, "[SMS]");
  AppendQueueValue(b, "SubmittedBy", m.submitter.c_str());
  if (!m.account.empty()) AppendQueueValue(b, "SubmitUser", m.account.c_str());
  AppendQueueValue(b, "Sender", sender.c_str());
  AppendQueueValue(b, "PhoneNumber", m.recipient.c_str());
  AppendQueueData(b, s.data.data(), std::min(s.data.size(), kDataChars));
  if (!s.udh.empty()) AppendQueueValue(b, "UDH", s.udh.c_str());
  snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(m.pid) & 0xFF);
  AppendQueueValue(b, "pid", hex);
  snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(part.dcs) & 0xFF);
  AppendQueueValue(b, "dcs", hex);
  AppendQueueValue(b, "Binary", part.binary ? "1" : "0");
  if (m.flags & 0x02) AppendQueueValue(b, "ReceiptRequested", "Yes");
  if (m.flags & 0x40) AppendQueueValue(b, "NonDelReceiptRequested", "Yes");
  if (m.flags & 0x04) {
    AppendQueueValue(b, (m.flags & 0x10)   ? "ReceiptIntransit"
                        : (m.flags & 0x20) ? "ReceiptFailed"
                                           : "ReceiptDelivered",
                     "Yes");
    if (!m.receiptMessageId.empty()) AppendQueueValue(b, "ReceiptMessageId", m.receiptMessageId.c_str());
  }
  if (!o.serviceType.empty()) AppendQueueValue(b, "ServiceType", o.serviceType.c_str());
  if (!o.validity.empty()) AppendQueueValue(b, "Validity", o.validity.c_str());
  if (!o.smppOptions.empty()) AppendQueueValue(b, "SMPPOptions", o.smppOptions.c_str());
  if (!route.empty()) AppendQueueValue(b, "SMSCRoute", route.c_str());
  if (!o.routeToLocalUser.empty()) AppendQueueValue(b, "RouteToLocalUser", o.routeToLocalUser.c_str());
  bool ok = WriteQueueBuffer(part.file.file, b);
  ByteBufferFree(b);
  return ok;
}

// Every part's file renamed into place, or none: a failure withdraws the
// parts already placed.
bool PublishAll(std::vector<QueuedPart>& parts) {
  for (size_t i = 0; i < parts.size(); ++i) {
    if (PublishQueueFile(parts[i].file)) continue;
    for (size_t k = 0; k < i; ++k) {
      RouteCacheRemovePath(parts[k].file.path.c_str());
      ::unlink(parts[k].file.path.c_str());
    }
    return false;
  }
  return true;
}

void Pace(UserState* state) {
  if (!state) return;
  // Held through the wait: the account's sessions pass one at a time, the
  // interval apart.
  CSLock g(state->smppLock);
  if (state->smppIntervalMs == 0) return;
  state->smppLastSubmitMs = WaitThrottleInterval(state->smppIntervalMs, state->smppLastSubmitMs);
}

unsigned SubmitMessage(const Submission& m, char* messageIdOut) {
  LogInbound(m);
  // The queue file leaves control characters out: a recipient of nothing
  // else would be queued as none.
  if (WithoutControlChars(m.recipient).empty()) {
    WriteDebugLog(kTag, "Message refused: no destination address");
    return kStatusBadRecipient;
  }
  SubmitOptions o = ReadOptions(m.extras);
  if (!o.route.empty() && !ValidateSMSCRoute(o.route.c_str())) return kStatusBadOption;
  if (!MayRouteToLocalUser(m, o.routeToLocalUser)) {
    WriteDebugLogF(kTag, "RouteToLocalUser=%s refused for account %s", o.routeToLocalUser.c_str(), m.account.c_str());
    return kStatusSubmitFailed;
  }
  std::vector<QueuedPart> parts;
  if (unsigned status = SplitSubmission(m, parts)) return status;
  int64_t charged = 0;
  if (unsigned status = Admit(m, o, static_cast<uint32_t>(parts.size()), charged)) return status;
  const std::string sender = ForcedSender(m);
  uint32_t groupRef = 0;
  for (QueuedPart& part : parts) {
    if (!CreatePartFile(m, o, part, groupRef)) {
      WriteDebugLog(kTag, "User outbound queue file cannot be created");
      Refund(m, charged, static_cast<uint32_t>(parts.size()));
      return kStatusSystemError;
    }
  }
  for (QueuedPart& part : parts) {
    if (!WritePart(m, o, sender, part)) {
      WriteDebugLog(kTag, "User outbound queue file cannot be written");
      Refund(m, charged, static_cast<uint32_t>(parts.size()));
      return kStatusSystemError;
    }
  }
  if (!PublishAll(parts)) {
    WriteDebugLog(kTag, "User outbound queue file cannot be created");
    Refund(m, charged, static_cast<uint32_t>(parts.size()));
    return kStatusSystemError;
  }
  const uint32_t n = static_cast<uint32_t>(parts.size());
  AddStatCounter(STAT_SMSSUBMIT, n);
  AddStatCounter(STAT_SMSQSIZE, n);
  if (messageIdOut && !messageIdOut[0])
    snprintf(messageIdOut, PLOMET_MESSAGE_ID_SIZE, "%s", MessageIdOf(parts[0].file.path).c_str());
  Pace(m.state);
  return kStatusOk;
}

}  // namespace

unsigned SMPPServerReceiveMessageCallback(const char* submitter, const char* account, const char* sender,
                                          const char* recipient, int pid, int dcs, const char* udhHex,
                                          const char* data, int flags, int binary, const char* receiptMessageId,
                                          char* messageIdOut, const char* extras) {
  // The account's folders are looked at once per submission, not again by
  // each of the quota, credit and queue-limit lookups.
  osf::LookupStampScope lookups;
  Submission m;
  m.submitter = Text(submitter);
  m.account = Text(account);
  m.sender = std::string(Text(sender)).substr(0, kSenderChars);
  m.recipient = Text(recipient);
  m.pid = pid & 0xFF;
  m.dcs = dcs & 0xFF;
  m.udh = ToUpperText(Text(udhHex));
  m.data = Text(data);
  m.flags = flags;
  m.binary = binary ? 1 : 0;
  m.receiptMessageId = Text(receiptMessageId);
  m.extras = Text(extras);
  if (!m.account.empty())
    m.state = IsUserStateOf(t_sessionState, m.account.c_str()) ? t_sessionState : FindUserState(m.account.c_str());
  return SubmitMessage(m, messageIdOut);
}

SubmitUserStateScope::SubmitUserStateScope(UserState* state) : previous_(t_sessionState) { t_sessionState = state; }

SubmitUserStateScope::~SubmitUserStateScope() { t_sessionState = previous_; }

int ValidateSMSCRoute(const char* route) {
  if (!route || !route[0]) return 0;
  if (IsConnectionOrRouteName(route)) return 1;
  WriteDebugLogF("ValidateSMSCRoute", "Unknown smscRoute=%s", route);
  return 0;
}

}  // namespace gw
