// sms_reply: BuildSMSReply (see sms_reply.h).
#include "gateway/inbound/sms_reply.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/accounting.h"
#include "core/debug_log.h"
#include "core/message_id.h"
#include "core/queue_create.h"
#include "core/queue_paths.h"
#include "core/stat_counters.h"
#include "core/util/fileutil.h"
#include "core/util/gsm_text.h"
#include "core/util/strutil.h"
#include "gateway/inbound/local_delivery.h"
#include "gateway/settings/core_options.h"
#include "gateway/settings/settings.h"
#include "gateway/web/send_text.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kTag = "BuildSMSReply";
constexpr size_t kMaxTextBytes = 8191;
// A configured segment length below this is replaced by the full SMS size, not raised to the
// minimum: 39 septets become 160, while 40 stays 40.
constexpr unsigned kMinSegmentLength = 40;

// Spreads replies over the numbered overflow folders of the queue.
std::atomic<uint32_t> g_replyCount{0};

// One queue file of the reply. The list must keep its order, because position i gives the part
// number of a segment and also selects the record written to its file.
struct ReplyFile {
  std::string data;  // the Data value (hexadecimal, or the text of a single GSM file)
  std::string udh;
  NewQueueFile file;
};

unsigned TextSeptets(const GatewaySettings& s) {
  return s.MaxSMSSegmentLengthText < kMinSegmentLength ? 160u : s.MaxSMSSegmentLengthText;
}
unsigned BinaryOctets(const GatewaySettings& s) {
  return s.MaxSMSSegmentLengthBinary < kMinSegmentLength ? 140u : s.MaxSMSSegmentLengthBinary;
}

// The UCS-2 text of one file: at most maxChars code units, a surrogate
// pair never cut.
std::string OneUnicodePart(const std::string& text, size_t maxChars) {
  std::string hex = UTF8ToUCS2Hex(text.c_str());
  size_t units = hex.size() / 4;
  if (units <= maxChars) return hex;
  size_t keep = maxChars;
  // Each code unit is four hex digits. With 70 allowed, the 70th is examined, and a high surrogate
  // there (D800 to DBFF) is dropped, leaving 69, because its other half would be cut off. This
  // needs maxChars of at least 1; BuildSMSReply passes 20 or more.
  uint32_t last = HexToInt(hex.substr((keep - 1) * 4, 4).c_str());
  if (keep > 1 && last >= 0xD800 && last <= 0xDBFF) --keep;
  WriteDebugLogF(kTag, "Unicode reply of %zu characters cut to %zu (SendLongMessagesAsIs)", units, keep);
  return hex.substr(0, keep * 4);
}

// Control characters are removed so that a value cannot end its line early and start another key.
// Data is written with EscapeQueueData instead.
void Line(std::string& out, const char* key, const std::string& value) {
  out += key;
  out += '=';
  out += WithoutControlChars(value);
  out += "\r\n";
}

}  // namespace

// The encoding settles the file list first, then each step runs over the whole list before the
// next begins: create, account and build the record, write, publish. A failure before publishing
// returns 0 with nothing queued.
size_t BuildSMSReply(const char* recipientText, const char* senderText, const char* text, const char* routeText,
                     const char* smppOptions) {
  const auto settings = CurrentSettings();
  std::string recipient = recipientText ? recipientText : "";
  std::string sender = senderText ? senderText : "";
  std::string route = routeText ? routeText : "";
  std::string folder = GetOutboundQueueDirectory(nullptr, nullptr, g_replyCount.fetch_add(1), nullptr);

  std::string reply = text ? text : "";
  // The size includes the terminating zero, and the length is taken anew afterwards because the
  // replacement can shorten the text. This must precede the alphabet test, so that look-alikes
  // alone do not force Unicode.
  ReplaceGreekLookalikes(reply.data(), reply.size() + 1);
  reply.resize(std::strlen(reply.c_str()));

  std::vector<ReplyFile> files;
  unsigned dcs = 0;
  bool binary = true;
  const bool asIs = settings->SendLongMessagesAsIs != 0;
  if (UTF8StringRequiresUnicodeEncoding(reply.c_str())) {
    WriteDebugLog(kTag, "SMS message must be submitted with Unicode");
    WriteDebugLog(kTag, reply.c_str());
    dcs = 8;
    // A UTF-16 code unit takes two octets, so 140 octets hold 70 units; a character outside the
    // basic plane uses two of them.
    size_t onePart = BinaryOctets(*settings) / 2;
    std::string hex = UTF8ToUCS2Hex(reply.c_str());
    if (asIs || hex.size() / 4 <= onePart) {
      files.push_back(ReplyFile{OneUnicodePart(reply, onePart), "", {}});
    } else {
      for (Segment& s : SplitUnicodeText(reply.c_str(), SegmentRulesOf(*settings), GetNextReferenceNumber()))
        files.push_back(ReplyFile{std::move(s.data), std::move(s.udh), {}});
    }
  } else if (asIs || CountGSMSeptets(reply.c_str()) <= TextSeptets(*settings)) {
    if (reply.size() > kMaxTextBytes) reply.resize(Utf8CutLength(reply, kMaxTextBytes));
    files.push_back(ReplyFile{reply, "", {}});
    binary = false;
  } else {
    // The mask keeps the value within the two hex digits that dcsText has room for. binary stays
    // true because the packed segments are stored as hexadecimal.
    dcs = settings->LongTextDCS & 0xFF;
    for (Segment& s : SplitGSMText(reply.c_str(), SegmentRulesOf(*settings), GetNextReferenceNumber()))
      files.push_back(ReplyFile{std::move(s.data), std::move(s.udh), {}});
  }

  // Every file exists before any is written, so a reply is sent whole or
  // not at all.
  if (files.size() == 1) {
    if (!CreateMessageFile(files[0].file, folder, "req")) {
      WriteDebugLogF(kTag, "Unable to create the reply to %s", recipient.c_str());
      return 0;
    }
  } else {
    // This number is for the file names; the reference inside the segment headers was drawn
    // separately when the text was split.
    uint32_t reference = GetNextUID();
    for (size_t i = 0; i < files.size(); ++i) {
      if (!CreateSARSegmentFile(files[i].file, folder, recipient.c_str(), reference,
                                static_cast<unsigned>(files.size()), static_cast<unsigned>(i + 1), "req")) {
        WriteDebugLogF(kTag, "Unable to create segment %zu of %zu of the reply to %s; no part of it is sent", i + 1,
                       files.size(), recipient.c_str());
        return 0;  // the created files are discarded with the list
      }
    }
  }

  // The records are held in memory until all are built, because each file's accounting call can
  // change the route and SMPP options that its record carries.
  std::vector<std::string> records;
  for (ReplyFile& f : files) {
    std::string messageId = MessageIdOfPath(f.file.path);
    AccountingMessage msg;
    msg.from = kTwoWayAccount;
    msg.recipient = recipient;
    msg.sender = sender;
    msg.binary = binary;
    msg.udh = f.udh;
    msg.data = f.data;
    msg.route = route;
    msg.smppOptions = smppOptions ? smppOptions : "";
    AccountingNotice notice;
    notice.messageId = messageId;
    std::string chosen;
    SMSAccountingCallback("SMSSend", msg, notice, &chosen);

    std::string r = "[SMS]\r\n";
    Line(r, "SubmittedBy", "Auto-response to " + recipient);
    Line(r, "SubmitUser", kTwoWayAccount);
    if (!sender.empty()) Line(r, "Sender", sender);
    Line(r, "PhoneNumber", recipient);
    r += "Data=" + EscapeQueueData(f.data) + "\r\n";
    if (!f.udh.empty()) Line(r, "UDH", f.udh);
    Line(r, "pid", "00");
    char dcsText[4];
    std::snprintf(dcsText, sizeof dcsText, "%02X", dcs);
    Line(r, "dcs", dcsText);
    if (binary) Line(r, "Binary", "1");
    const std::string& smscRoute = chosen.empty() ? route : chosen;
    if (!smscRoute.empty()) Line(r, "SMSCRoute", smscRoute);
    if (!msg.smppOptions.empty()) Line(r, "SMPPOptions", msg.smppOptions);
    records.push_back(std::move(r));
  }
  // A short write counts as a failure, and no file is published until all are complete.
  for (size_t i = 0; i < files.size(); ++i) {
    size_t written = 0;
    if (!WriteFileWithRetry(files[i].file.file, records[i].data(), records[i].size(), &written) ||
        written != records[i].size()) {
      WriteDebugLogF(kTag, "Unable to write the reply to %s; no part of it is sent", recipient.c_str());
      return 0;
    }
  }
  size_t queued = 0;
  for (ReplyFile& f : files) {
    if (!PublishQueueFile(f.file)) {
      WriteDebugLogF(kTag, "Unable to queue %s of the reply to %s", f.file.path.c_str(), recipient.c_str());
      continue;
    }
    AddStatCounter(STAT_SMSQSIZE, 1);
    ++queued;
  }
  return queued;
}

}  // namespace gw
