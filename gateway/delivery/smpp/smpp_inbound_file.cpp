// smpp_inbound_file: the inbound queue file of a received message (see
// smpp_inbound_file.h).
#include "gateway/delivery/smpp/smpp_inbound_file.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "gateway/core/address_util.h"
#include "gateway/core/connection_section.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/process_frame.h"
#include "gateway/core/queue_create.h"
#include "gateway/core/queue_file.h"
#include "gateway/core/queue_paths.h"
#include "gateway/core/stat_counters.h"
#include "gateway/core/util/string_list.h"
#include "gateway/core/util/strutil.h"
#include "gateway/core/util/values.h"

namespace gw {

namespace {

// Turns one received message or receipt into an inbound queue file. HandInboundSMS settles the
// values, builds the whole body in memory, writes and publishes the file, and only then counts it
// and sets an event, so that a thread woken by the event finds the file in place. The path of the
// latest file is shared between threads under its own lock.
constexpr const char* kTag = "ProcessInboundSMS";
constexpr size_t kMaxDataBytes = 1023;
constexpr size_t kMaxExtraChars = 99;
constexpr size_t kMaxOptionsChars = 499;

std::mutex g_lastPathLock;
std::string g_lastPath;

// Lets the callers pass null for a missing text, which std::string could not be built from.
const char* Text(const char* s) { return s ? s : ""; }

// The first bytes of a text, backing off to the start of a UTF-8 character.
std::string CutData(const char* text, bool binary) {
  std::string data = Text(text);
  if (data.size() <= kMaxDataBytes) return data;
  // data[n] is the first byte dropped. If it is a continuation byte (10xxxxxx), its character
  // began earlier, so n moves back to the lead byte. A three-byte character at 1022 to 1024 makes
  // n 1022 and is dropped whole. Binary data is cut at exactly 1023.
  size_t n = kMaxDataBytes;
  if (!binary)
    while (n > 0 && (static_cast<unsigned char>(data[n]) & 0xC0) == 0x80) --n;
  data.resize(n);
  return data;
}

std::string ConvertedNumber(const char* number, const char* connection, const char* key) {
  std::string out = Text(number);
  // Without a connection, or with no rules set for it, the number is passed on as received.
  if (connection && *connection) {
    std::string rules = GetConnectionSetting(connection, key, "");
    if (!rules.empty()) ApplyPrefixConversion(out, rules.c_str());
  }
  return out;
}

// body is a reference to the pointer because it starts out null and the appends set it.
void AppendIf(ByteBuffer*& body, const char* key, const std::string& value) {
  if (!value.empty()) AppendQueueValue(body, key, value.c_str());
}

}  // namespace

std::string GetExtraParameter(const char* extras, const char* key, size_t maxChars) {
  // The first match wins. With the key "ServiceType=", the extras "ServiceType=
  // WAP;ReceivedSMSC=1" give "WAP": the blank before the value is skipped and the semicolon ends
  // it. Blanks after a value are kept.
  const char* at = FindAfterStringNoCase(Text(extras), key);
  if (!at) return "";
  at = SkipBlanks(at);
  size_t n = strcspn(at, ";");
  if (n > maxChars) n = maxChars;
  return std::string(at, n);
}

void HandInboundSMS(const char* connection, const char* sender, const char* recipient, const char* udh,
                    const char* text, int pid, int dcs, uint32_t flags, int binary, const char* receiptMessageId,
                    const char* extras, const char* smppOptions, const char* serviceType) {
  std::string service = serviceType && *serviceType ? std::string(serviceType)
                                                     : GetExtraParameter(extras, "ServiceType=", kMaxExtraChars);
  std::string options = Text(smppOptions);
  if (options.size() > kMaxOptionsChars) options.resize(kMaxOptionsChars);
  std::string receivedSMSC = GetExtraParameter(extras, "ReceivedSMSC=", kMaxExtraChars);
  bool resolve = IsTrueValue(GetExtraParameter(extras, "ResolveReceiptID=", kMaxExtraChars).c_str()) != 0;
  std::string from = ConvertedNumber(sender, connection, "InSenderPrefixConvert");
  std::string to = ConvertedNumber(recipient, connection, "InRecipPrefixConvert");
  std::string receiptId = Text(receiptMessageId);
  bool receipt = (flags & kFlagReceipt) != 0;
  // ResolveReceiptID outranks the receipt test, and a receipt without a message id is filed as
  // "in" like an ordinary message.
  const char* extension = resolve ? "rct" : receipt && !receiptId.empty() ? "rec" : "in";

  ByteBuffer* body = nullptr;
  AppendQueueSection(body, "[SMS-IN]");
  AppendIf(body, "ModemName", Text(connection));
  // Sender is written even when empty, unlike the optional keys around it.
  AppendQueueValue(body, "Sender", from.c_str());
  AppendIf(body, "PhoneNumber", to);
  AppendIf(body, "UDH", Text(udh));
  char number[16];
  // Only the low 8 bits count: 0x100 writes no key, and 0xF5 is written as F5, without a 0x
  // prefix.
  if ((pid & 0xFF) != 0) {
    snprintf(number, sizeof number, "%X", pid & 0xFF);
    AppendQueueValue(body, "pid", number);
  }
  if ((dcs & 0xFF) != 0) {
    snprintf(number, sizeof number, "%X", dcs & 0xFF);
    AppendQueueValue(body, "dcs", number);
  }
  std::string data = CutData(text, binary != 0);
  AppendQueueData(body, data.data(), data.size());
  if (binary) AppendQueueValue(body, "Binary", "1");
  if (flags & kFlagReceiptRequested) AppendQueueValue(body, "ReceiptRequested", "Yes");
  if (flags & kFlagNonDelReceiptRequested) AppendQueueValue(body, "NonDelReceiptRequested", "Yes");
  if (receipt) {
    // At most one state is written, even when several flags are set.
    if (flags & kFlagReceiptIntransit)
      AppendQueueValue(body, "ReceiptIntransit", "Yes");
    else if (flags & kFlagReceiptFailed)
      AppendQueueValue(body, "ReceiptFailed", "Yes");
    else if (flags & kFlagReceiptDelivered)
      AppendQueueValue(body, "ReceiptDelivered", "Yes");
    AppendIf(body, "ReceiptMessageId", receiptId);
  }
  AppendIf(body, "ServiceType", service);
  AppendIf(body, "SMPPOptions", options);
  AppendIf(body, "ReceivedSMSC", receivedSMSC);

  // Both queue counts together choose the folder. The first is widened so that the sum is made in
  // 64 bits and cannot wrap at 32.
  uint64_t queued = uint64_t{GetStatCounter(STAT_SMSINQSIZE)} + GetStatCounter(STAT_SMSRCPTQSIZE);
  NewQueueFile out;
  // Each step runs only if the one before succeeded, so a file whose body was not fully written is
  // never published.
  bool written = CreateMessageFile(out, GetSMSInBucketDirectory(queued), extension) &&
                 WriteQueueBuffer(out.file, body) && PublishQueueFile(out);
  // Freed before the result is tested, so that the failure return does not leak the body.
  ByteBufferFree(body);
  if (!written) {
    WriteDebugLogF(kTag, "Unable to write the inbound file of a message from %s", from.c_str());
    return;
  }
  {
    // The block ends the lock before the counters and events are touched.
    std::lock_guard<std::mutex> hold(g_lastPathLock);
    g_lastPath = out.path;
  }
  // Only "rct" files count as receipts here; a "rec" file counts in SMSINQSIZE.
  AddStatCounter(resolve ? STAT_SMSRCPTQSIZE : STAT_SMSINQSIZE, 1);
  AddStatCounter(STAT_SMSRECEIVED, 1);
  if (connection && *connection) AddNamedCounter(connection, NAMED_RECEIVED, 1);
  // The event follows the receipt flag and id rather than the extension, so an "rct" file without
  // an id sets InboundSMSEvent.
  if (receipt && !receiptId.empty())
    InboundReceiptEvent.Set();
  else
    InboundSMSEvent.Set();
}

std::string LastInboundFilePath() {
  std::lock_guard<std::mutex> hold(g_lastPathLock);
  // The copy is made while the lock is still held.
  return g_lastPath;
}

}  // namespace gw
