// rejected_receipt: see rejected_receipt.h.
#include "gateway/inbound/rejected_receipt.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include "core/accounting.h"
#include "core/debug_log.h"
#include "core/message_logs.h"
#include "core/queue_create.h"
#include "core/queue_paths.h"
#include "core/stat_counters.h"
#include "core/util/fileutil.h"
#include "gateway/inbound/inbound_file.h"
#include "gateway/inbound/local_delivery.h"
#include "gateway/settings/settings.h"
#include "platform/base/sysclock.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kTag = "WriteRejectedReceipt";
constexpr size_t kTextChars = 19;

// yyMMddhhmm in local time.
std::string ReceiptDate(time_t when) {
  SystemTime t;
  ToLocalSystemTime(when, t);
  char text[16];
  // Each field is taken modulo 100, so it prints as exactly two digits and the ten characters fit
  // the buffer: 7 March 2031, 09:05 gives 3103070905.
  std::snprintf(text, sizeof text, "%02u%02u%02u%02u%02u", t.year % 100u, t.month % 100u, t.day % 100u,
                t.hour % 100u, t.minute % 100u);
  return text;
}

// Asks the open descriptor itself (an empty path with AT_EMPTY_PATH), so the file's name plays no
// part. The mask tells which times were supplied: the birth time is preferred, then the last
// modification, then the current time.
time_t CreationTime(osf::File& file) {
  struct statx sx;
  if (file.IsOpen() && ::statx(file.Fd(), "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME, &sx) == 0) {
    if (sx.stx_mask & STATX_BTIME) return static_cast<time_t>(sx.stx_btime.tv_sec);
    if (sx.stx_mask & STATX_MTIME) return static_cast<time_t>(sx.stx_mtime.tv_sec);
  }
  return WallClockSeconds();
}

// The first characters of a text, never cut inside a UTF-8 character.
std::string FirstCharacters(const char* text, size_t chars) {
  std::string out;
  size_t n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) {
    // Octets of the form 10xxxxxx continue a character and are copied uncounted, so the loop
    // breaks only at a character's first octet. With a limit of 2, "aéb" copies a and both octets
    // of é, then stops at b.
    if ((*p & 0xC0) != 0x80 && ++n > chars) break;
    out += static_cast<char>(*p);
  }
  return out;
}

// The first copy makes the "SMSIN" accounting call once its file exists;
// the call may fill the service type, validity and SMPP options.
void AccountReceipt(InboundRecord& r, const std::string& account, const std::string& messageId) {
  if (!CurrentSettings()->AccountingExtended) return;
  AccountingMessage msg;
  msg.from = account;
  // The receipt travels back from the failed message's recipient, so the two numbers are swapped
  // here to give accounting the original direction.
  msg.recipient = r.sender;
  msg.sender = r.phoneNumber;
  msg.data = r.data;
  AccountingNotice notice;
  notice.messageId = messageId;
  notice.smscReceiptMsgId = messageId;
  notice.smscReceiptMsgIdOrig = messageId;
  notice.smscName = r.modemName;
  SMSAccountingCallbackIn(msg, notice, nullptr);
  // Kept in the record, so the second copy carries the same values without another accounting
  // call.
  r.serviceType = msg.serviceType;
  r.validity = msg.validity;
  r.smppOptions = msg.smppOptions;
}

bool WriteReceiptFile(InboundRecord& r, bool first, const std::string& messageId) {
  NewQueueFile out;
  if (!CreateMessageFile(out, GetSMSInBucketDirectory(InboundQueueSize()), "REC")) return false;
  // Must stand between creating and building: a failed creation makes no accounting call, and the
  // values the call returns are in the record before it becomes text.
  if (first) AccountReceipt(r, r.routeToLocalUser, messageId);
  std::string text = BuildInboundRecord(InboundWriter::kRejectedReceipt, r);
  size_t written = 0;
  // A short write counts as a failure too, and the queue counter rises only after the file is
  // published.
  if (!WriteFileWithRetry(out.file, text.data(), text.size(), &written) || written != text.size() ||
      !PublishQueueFile(out))
    return false;
  AddStatCounter(STAT_SMSINQSIZE, 1);
  return true;
}

}  // namespace

std::string RejectedReceiptText(const std::string& messageId, time_t submitted, time_t done, int32_t errorCode,
                                const char* text) {
  char head[400];
  // Only the low twelve bits of the code are printed: 0x64 gives 064, 0x1045 gives 045.
  std::snprintf(head, sizeof head,
                "id:%s sub:001 dlvrd:000 submit date:%s done date:%s stat:REJECTD err:%03X text:", messageId.c_str(),
                ReceiptDate(submitted).c_str(), ReceiptDate(done).c_str(), static_cast<unsigned>(errorCode) & 0xFFFu);
  return head + FirstCharacters(text, kTextChars);
}

void WriteRejectedReceipt(osf::File& queueFile, const char* path, const char* connection, std::string& account,
                          const char* recipient, const char* sender, int32_t errorCode, const char* text) {
  std::string messageId = MessageIdOfPath(path ? path : "");
  InboundRecord r;
  r.modemName = connection ? connection : "";
  r.routeToLocalUser = account;
  r.sender = sender ? sender : "";
  r.phoneNumber = recipient ? recipient : "";
  r.data = RejectedReceiptText(messageId, CreationTime(queueFile), WallClockSeconds(), errorCode, text);
  r.binary = false;
  r.flags = kFlagReceipt | kFlagReceiptFailed;
  r.receiptMessageId = messageId;

  if (!WriteReceiptFile(r, true, messageId)) {
    WriteDebugLogF(kTag, "Unable to write the failure receipt of %s", messageId.c_str());
    return;
  }
  // The record holds its own copy of the account, so the caller's string and the record's route
  // are emptied separately. With an empty account there is no second copy.
  if (!account.empty() && DuplicateFor2Way(true)) {
    account.clear();
    r.routeToLocalUser.clear();
    r.duplicateFor2Way = true;
    if (!WriteReceiptFile(r, false, messageId))
      WriteDebugLogF(kTag, "Unable to write the 2-way copy of the receipt of %s", messageId.c_str());
  }
  // Written once for both copies, and also when only the second one failed.
  WriteSMSInLog(r.sender.c_str(), r.modemName.c_str(), r.phoneNumber.c_str(), 0, 0, 0, "", r.data.c_str(),
                messageId.c_str(), messageId.c_str());
}

}  // namespace gw
