// rejected_receipt: see rejected_receipt.h.
#include "gateway/delivery/rejected_receipt.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "gateway/core/accounting.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/util/fileutil.h"
#include "gateway/core/process_frame.h"
#include "gateway/core/queue_create.h"
#include "gateway/core/queue_file.h"
#include "gateway/core/queue_paths.h"
#include "gateway/core/settings.h"
#include "gateway/core/stat_counters.h"
#include "gateway/core/util/string_list.h"
#include "platform/base/sysclock.h"

namespace gw {

namespace {

// Composes a receipt text from the queue file's name, its creation time and the status, wraps it
// in an inbound message body with sender and recipient exchanged, and publishes that as a new
// file. The small helpers supply the dates and the excerpt of the message text. Only after the
// file is published are the counter raised, the inbound event set and the accounting call made, so
// a failed write leaves all three untouched.
constexpr const char* kTag = "WriteRejectedReceipt";
// Counts characters, not bytes: 20 characters of UTF-8 can take up to 80 bytes.
constexpr size_t kReceiptTextChars = 20;

// yyMMddhhmm as receipts write their dates.
std::string ReceiptDate(time_t when) {
  SystemTime t;
  ToLocalSystemTime(when, t);
  char text[16];
  // Two digits per field with leading zeros: the year 2031 is written 31 and minute 7 is written
  // 07.
  std::snprintf(text, sizeof text, "%02u%02u%02u%02u%02u", t.year % 100, t.month, t.day, t.hour, t.minute);
  return text;
}

time_t CreationTime(osf::File& file) {
  struct statx sx;
  // The empty path with AT_EMPTY_PATH asks about the open descriptor itself. The mask must be
  // tested as well, because statx succeeds even on a file system that keeps no creation time.
  if (file.IsOpen() && ::statx(file.Fd(), "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
    return static_cast<time_t>(sx.stx_btime.tv_sec);
  return WallClockSeconds();
}

// The first characters of the message text, never cut inside a UTF-8
// character.
std::string ReceiptTextPart(const char* data) {
  std::string text;
  size_t chars = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(data ? data : ""); *p; ++p) {
    // Only bytes that start a character are counted. The loop stops at the first byte of the 21st
    // character, so the trailing bytes of the 20th are still copied: 25 two-byte letters give 40
    // bytes.
    if ((*p & 0xC0) != 0x80 && ++chars > kReceiptTextChars) break;
    text += static_cast<char>(*p);
  }
  return text;
}

}  // namespace

bool WriteRejectedReceipt(osf::File& queueFile, const char* fileName, const char* connection, const char* submitUser,
                          const char* sender, const char* recipient, int32_t status, const char* data) {
  // The folder goes first, so that a dot in a folder name is not taken for the extension:
  // "out.d/M17.REQ" becomes "M17".
  std::string ownId = fileName ? fileName : "";
  size_t slash = ownId.find_last_of('/');
  if (slash != std::string::npos) ownId.erase(0, slash + 1);
  size_t dot = ownId.rfind('.');
  if (dot != std::string::npos) ownId.resize(dot);

  char text[400];
  // The mask keeps the low 12 bits of the status, so the error field has exactly three hex digits:
  // 0x1045 gives 045 and -1 gives FFF.
  std::snprintf(text, sizeof text,
                "id:%s sub:001 dlvrd:000 submit date:%s done date:%s stat:REJECTD err:%03X text:", ownId.c_str(),
                ReceiptDate(CreationTime(queueFile)).c_str(), ReceiptDate(WallClockSeconds()).c_str(),
                static_cast<unsigned>(status) & 0xFFFu);
  std::string receiptText = std::string(text) + ReceiptTextPart(data);

  ByteBuffer* body = nullptr;
  AppendQueueSection(body, "[SMS-IN]");
  AppendQueueValue(body, "ModemName", connection ? connection : "");
  if (submitUser && *submitUser) AppendQueueValue(body, "RouteToLocalUser", submitUser);
  AppendQueueValue(body, "Sender", recipient ? recipient : "");
  AppendQueueValue(body, "PhoneNumber", sender ? sender : "");
  AppendQueueData(body, receiptText.data(), receiptText.size());
  AppendQueueValue(body, "Binary", "0");
  AppendQueueValue(body, "ReceiptFailed", "Yes");
  AppendQueueValue(body, "ReceiptMessageId", ownId.c_str());

  NewQueueFile out;
  // The chain stops at the first step that fails, and publishing comes last. The body is freed
  // below on both outcomes.
  bool written =
      CreateMessageFile(out, GetSMSInDirectory(), "rec") && WriteQueueBuffer(out.file, body) && PublishQueueFile(out);
  ByteBufferFree(body);
  if (!written) {
    WriteDebugLogF(kTag, "Unable to write failure receipt for %s", ownId.c_str());
    return false;
  }
  AddStatCounter(STAT_SMSINQSIZE, 1);
  // Set after publishing, so that a woken inbound thread can already find the file.
  InboundSMSEvent.Set();

  if (CurrentSettings()->AccountingExtended) {
    AccountingMessage msg;
    msg.from = submitUser ? submitUser : "";
    msg.recipient = sender ? sender : "";
    msg.sender = recipient ? recipient : "";
    msg.data = receiptText;
    AccountingNotice notice;
    // This id names the new receipt file, while smscReceiptMsgId below names the message that was
    // refused.
    notice.messageId = GetFileNameFromPath(out.path);
    notice.smscName = connection ? connection : "";
    notice.smscReceiptMsgId = ownId;
    SMSAccountingCallbackIn(msg, notice, nullptr);
  }
  return true;
}

}  // namespace gw
