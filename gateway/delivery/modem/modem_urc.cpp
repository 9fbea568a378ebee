// modem_urc: unsolicited messages inside answers (see modem_urc.h).
#include "gateway/delivery/modem/modem_urc.h"

#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>

#include "core/accounting.h"
#include "core/connection_section.h"
#include "core/debug_log.h"
#include "core/message_logs.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "gateway/delivery/inbound_hooks.h"
#include "gateway/delivery/modem/modem_msgid.h"
#include "gateway/delivery/modem/modem_session.h"
#include "gateway/delivery/modem/sms_pdu.h"
#include "gateway/delivery/received_message.h"
#include "gateway/settings/settings.h"

namespace gw {

using namespace core;

namespace {

// Marks "no such position" for the searches below; zero can't serve, as it is a valid offset.
constexpr size_t kNone = static_cast<size_t>(-1);
// Upper bound for the length a +CMT header announces. It is checked after each digit, so a long
// run of digits can't overflow the sum.
constexpr unsigned kMaxTpduLength = 255;
// Room for what the inbound side may write into the extras.
constexpr size_t kExtrasRoom = 200;

// Atomic because it may be set while sender threads are reading it.
std::atomic<ModemTextMessageSink> g_textSink{nullptr};

bool IsHexDigit(char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

size_t LineEndFrom(const char* text, size_t avail, size_t from) {
  for (size_t i = from; i < avail; ++i)
    if (IsLineEnd(text[i])) return i;
  return kNone;
}

// Past one or two line-end characters at i.
size_t SkipLineEnd(const char* text, size_t avail, size_t i) {
  // At most two characters are taken, enough for "\r\n"; a further line end stays in the buffer as
  // part of what follows.
  size_t start = i;
  while (i < avail && i < start + 2 && IsLineEnd(text[i])) ++i;
  return i;
}

UrcEnd Incomplete() { return UrcEnd{}; }

// The length covers the header line and its line end but not the line after it. The filter
// therefore removes just the header, and the rest stays in the buffer as ordinary answer text.
UrcEnd Malformed(size_t headerEnd, const char* text, size_t avail) {
  UrcEnd end;
  end.status = UrcEnd::Malformed;
  end.length = SkipLineEnd(text, avail, headerEnd);
  return end;
}

// The message ends after the line starting at bodyBegin.
UrcEnd EndsAfterLine(const char* text, size_t avail, size_t bodyBegin, bool pduForm) {
  size_t e = LineEndFrom(text, avail, bodyBegin);
  // Without a line end the body may still be growing, so nothing is decided until more bytes
  // arrive.
  if (e == kNone) return Incomplete();
  UrcEnd end;
  end.status = UrcEnd::Complete;
  end.pduForm = pduForm;
  end.bodyBegin = bodyBegin;
  end.bodyEnd = e;
  end.length = SkipLineEnd(text, avail, e);
  return end;
}

// Tells the two report forms apart by what follows the first number. "+CDS: 25" and a line end
// announces a PDU on the next line; "+CDS: 6,..." is a text-mode report that fits on one line.
// Running out of data before that point is incomplete, not malformed.
UrcEnd FindCDSEnd(const char* text, size_t avail) {
  size_t i = 5;
  while (i < avail && text[i] == ' ') ++i;
  while (i < avail && isdigit(static_cast<unsigned char>(text[i]))) ++i;
  while (i < avail && text[i] == ' ') ++i;
  if (i >= avail) return Incomplete();
  if (IsLineEnd(text[i])) {
    size_t j = SkipLineEnd(text, avail, i);
    if (j >= avail) return Incomplete();
    // The next line has to start with a hex digit; if it doesn't, only the header is given up and
    // that line is kept.
    if (!IsHexDigit(text[j])) return Malformed(i, text, avail);
    return EndsAfterLine(text, avail, j, true);
  }
  if (text[i] == ',') {
    // The whole line counts as the body, starting at 0, since a text-mode report has no second
    // line.
    UrcEnd end = EndsAfterLine(text, avail, 0, false);
    end.bodyBegin = 0;
    return end;
  }
  size_t h = LineEndFrom(text, avail, 0);
  return h == kNone ? Incomplete() : Malformed(h, text, avail);
}

// Finds the end of a +CMT in either form. A text body is one line; a PDU body is measured by the
// length in the header, so it is complete with its last digit even if the line end hasn't come
// yet.
UrcEnd FindCMTEnd(const char* text, size_t avail) {
  size_t h = LineEndFrom(text, avail, 0);
  if (h == kNone) return Incomplete();
  size_t commas = 0;
  size_t firstComma = kNone;
  for (size_t i = 0; i < h; ++i) {
    if (text[i] == ',') {
      if (firstComma == kNone) firstComma = i;
      ++commas;
    }
  }
  size_t body = SkipLineEnd(text, avail, h);
  if (body >= avail) return Incomplete();
  // Commas inside quotes count too. A text-mode header such as "+49123",,"24/03/05,07:09:00+04"
  // has three, while the PDU form ,24 has one.
  if (commas >= 3) return EndsAfterLine(text, avail, body, false);

  unsigned long n = 0;
  if (firstComma != kNone) {
    size_t i = firstComma + 1;
    while (i < h && text[i] == ' ') ++i;
    for (; i < h && isdigit(static_cast<unsigned char>(text[i])); ++i) {
      n = n * 10 + static_cast<unsigned long>(text[i] - '0');
      if (n > kMaxTpduLength) return Malformed(h, text, avail);
    }
  }
  if (!IsHexDigit(text[body])) return Malformed(h, text, avail);
  // With no usable length in the header, the PDU is taken to run to its line end.
  if (n == 0) return EndsAfterLine(text, avail, body, true);

  // The line holds the SMSC length octet, s SMSC octets and n TPDU octets.
  if (body + 2 > avail) return Incomplete();
  if (!IsHexDigit(text[body + 1])) return Malformed(h, text, avail);
  char pair[3] = {text[body], text[body + 1], 0};
  size_t s = strtoul(pair, nullptr, 16);
  // The header's length leaves out the SMSC part, so that is added from the first octet. With "07"
  // and a header length of 24 this is 2 * (1 + 7 + 24) = 64 digits.
  size_t digits = 2 * (1 + s + n);
  // Data that ends early means waiting for more, but a character that isn't a hex digit, such as
  // an early line end, makes the message malformed.
  for (size_t k = 0; k < digits; ++k) {
    if (body + k >= avail) return Incomplete();
    if (!IsHexDigit(text[body + k])) return Malformed(h, text, avail);
  }
  UrcEnd end;
  end.status = UrcEnd::Complete;
  end.pduForm = true;
  end.bodyBegin = body;
  end.bodyEnd = body + digits;
  // Takes the line-end characters that have already arrived; any that come later are left to the
  // next read.
  end.length = SkipLineEnd(text, avail, body + digits);
  return end;
}

// Call it only once the message is dealt with, as it tells the network not to send it again. With
// ackPending the caller takes over sending the command; without it AT+CNMA goes out here. Links
// that don't ask for acknowledgements skip both.
void Acknowledge(ModemDevice* device, int* ackPending, const ModemLink& link) {
  if (!link.acknowledge) return;
  if (ackPending) {
    *ackPending = 1;
    return;
  }
  if (device) SendModemCommand(*device, "AT+CNMA\r");
  WriteDebugLog("FilterCMTandCDS", "OUT: AT+CNMA");
}

// A text-mode +CMT: sender from the header, text from the body line.
// True when the message was stored (or refused on purpose).
bool HandTextMessage(const char* message, const UrcEnd& end, const ModemLink& link) {
  // Reads the sender up to its closing quote, a comma or the line end, with or without an opening
  // quote, and at most 49 characters. The colon is there because the caller has matched "+CMT:".
  const char* p = strchr(message, ':') + 1;
  while (*p == ' ') ++p;
  if (*p == '"') ++p;
  std::string sender;
  while (*p && *p != ',' && *p != '"' && !IsLineEnd(*p) && sender.size() < 49) sender += *p++;
  std::string text;
  for (size_t i = end.bodyBegin; i < end.bodyEnd && text.size() < 499; ++i) {
    // Codes below 0x20 are characters in the GSM set; only a line end ends
    // the text.
    if (IsLineEnd(message[i]) || (!link.charset && static_cast<unsigned char>(message[i]) < 0x20)) break;
    text += message[i];
  }
  if (link.charset && *link.charset) {
    text = FromModemCharset(link.charset, text);
    // The sender is converted for UCS2 only; with the other sets it stays as read.
    if (strcasecmp(link.charset, "UCS2") == 0) sender = FromModemCharset(link.charset, sender);
  }
  // A sink that is set takes the message in place of accounting and the inbound hook, and the
  // message counts as stored.
  if (ModemTextMessageSink sink = g_textSink.load()) {
    sink(sender.c_str(), text.c_str(), link);
    return true;
  }
  if (CurrentSettings()->AccountingExtended) {
    AccountingMessage msg;
    msg.recipient = link.ownNumber;
    msg.sender = sender;
    msg.data = text;
    AccountingNotice notice;
    notice.smscName = link.connectionName;
    SMSAccountingCallbackIn(msg, notice, nullptr);
  }
  std::string recipient = link.ownNumber;
  char extras[kExtrasRoom] = {};
  // Starts as not written, so with no hook installed the message stays unacknowledged instead of
  // being lost.
  InboundStatus status = InboundStatus::kNotWritten;
  if (ProcessInboundSMSHook)
    status = ProcessInboundSMSHook(link.connectionName, sender, recipient, "", text.c_str(), 0, 0, 0, 0, "",
                                   std::span<char>(extras, sizeof extras), "", "");
  if (status == InboundStatus::kNotWritten) {
    WriteDebugLogF("FilterCMTandCDS", "Message from %s not stored; not acknowledged, so it is sent again",
                   sender.c_str());
    return false;
  }
  return true;
}

// Stores one received message or receipt; true once it is stored (or
// refused on purpose), then logged and charged as received.
bool HandOver(const ModemLink& link, const std::string& sender, const std::string& recipient,
              const std::string& udh, const std::string& text, int pid, int dcs, int flags, bool binary,
              const std::string& messageId, const std::string& extras) {
  ReceivedMessage m = MakeReceivedMessage(link.connectionName, sender.c_str(), recipient.c_str(), pid, dcs,
                                          udh.c_str(), text.c_str(), flags, binary ? 1 : 0, messageId.c_str(),
                                          extras.c_str());
  // False travels back through DecodeReceivedPDU to the filter, which then leaves out the
  // acknowledgement.
  if (!HandReceivedMessage("ModemReceiveMessages", m)) {
    WriteDebugLogF("ModemReceiveMessages", "Message from %s not stored; not acknowledged, so it is sent again",
                   sender.c_str());
    return false;
  }
  if (link.lastReceived) *link.lastReceived = time(nullptr);
  return true;
}

void AppendTime(std::string& out, const char* label, const TimeStamp& t) {
  char text[80];
  // The offset counts quarter hours. The sign is split off first because dividing would lose it
  // for small values: -2 must give "-0030", and 22 gives "+0530".
  int q = t.zoneQuarters < 0 ? -t.zoneQuarters : t.zoneQuarters;
  snprintf(text, sizeof text, " %s: %04d-%02d-%02d %02d:%02d:%02d %s%02d%02d", label, t.year, t.month, t.day, t.hour,
           t.minute, t.second, t.zoneQuarters < 0 ? "-" : "+", q / 4, (q % 4) * 15);
  out += text;
}

// The receipt text of a status report.
std::string ReceiptText(const ReceivedPDU& pdu, const std::string& messageId, bool oldFormat, unsigned maxLength) {
  // The newer form writes times as year, month, day, hour and minute with two digits each, so
  // 2024-03-05 07:09 becomes 2403050709, and the status as three hex digits. Anything not
  // delivered reads REJECTD; temporary errors never get here, as DecodeReceivedPDU returns before
  // building a text.
  if (!oldFormat) {
    const TimeStamp& s = pdu.submitted;
    const TimeStamp& d = pdu.discharged;
    bool delivered = StatusReportClass(pdu.status) == ReportClass::kDelivered;
    char text[600];
    snprintf(text, sizeof text,
             "id:%s sub:001 dlvrd:%03d submit date:%02d%02d%02d%02d%02d done date:%02d%02d%02d%02d%02d stat:%s "
             "err:%03X",
             messageId.empty() ? "unknown" : messageId.c_str(), delivered ? 1 : 0, s.year % 100, s.month, s.day, s.hour, s.minute, d.year % 100, d.month,
             d.day, d.hour, d.minute, delivered ? "DELIVRD" : "REJECTD", static_cast<unsigned>(pdu.status));
    return text;
  }
  std::string out = "Report: " + pdu.recipient + " SMSC: " + pdu.smsc;
  AppendTime(out, "Submitted", pdu.submitted);
  AppendTime(out, "Reported", pdu.discharged);
  char status[16];
  snprintf(status, sizeof status, " Status: %02X ", static_cast<unsigned>(pdu.status));
  out += status;
  out += StatusReportText(pdu.status);
  // Applies to the old form only, and 0 means no limit. The closing bracket replaces the last kept
  // character, so the text is exactly maxLength long.
  if (maxLength > 0 && out.size() > maxLength) {
    out.resize(maxLength);
    out.back() = ')';
  }
  return out;
}

// Lock and list are allocated once and never destroyed, so a thread still decoding while the
// process exits doesn't meet a destroyed object.
std::mutex& PduLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::vector<std::string>& PduList() {
  static auto* list = new std::vector<std::string>;
  return *list;
}

}  // namespace

// Storing a null sink brings back the normal path through accounting and the inbound hook.
void SetModemTextMessageSink(ModemTextMessageSink sink) { g_textSink.store(sink); }

// Text must begin with the message itself. Fewer than five bytes, or any other start, is reported
// as incomplete.
UrcEnd FindUnsolicitedMessageEnd(const char* text, size_t avail) {
  if (avail >= 5 && strncasecmp(text, "+CDS:", 5) == 0) return FindCDSEnd(text, avail);
  if (avail >= 5 && strncasecmp(text, "+CMT:", 5) == 0) return FindCMTEnd(text, avail);
  return Incomplete();
}

// Takes the messages out of the buffer in order of arrival, handing over each one, and leaves the
// plain answer. The buffer must be terminated at len and hold no earlier zero byte, since the
// search works on text. True means none is left; false means the first remaining one is incomplete
// and the caller should read on and call again.
bool FilterCMTandCDS(ModemDevice* device, char* buffer, size_t& len, int* ackPending, const ModemLink& link) {
  for (;;) {
    const char* cmt = FindStringNoCase(buffer, "+CMT:");
    const char* cds = FindStringNoCase(buffer, "+CDS:");
    // The earlier of the two is handled first; an incomplete one also holds back those behind it.
    const char* hit = !cmt ? cds : !cds ? cmt : (cmt < cds ? cmt : cds);
    if (!hit) return true;
    char* message = buffer + (hit - buffer);
    size_t offset = static_cast<size_t>(message - buffer);
    size_t avail = len - offset;
    WriteDebugLogF("ReceiveModemCommand", "Processing +CMT: Message %s", message);
    UrcEnd end = FindUnsolicitedMessageEnd(message, avail);
    if (end.status == UrcEnd::Incomplete) {
      WriteDebugLog("FilterCMT", "Incomplete +CMT: or +CDS: Message");
      return false;
    }
    // A malformed message is dropped without an acknowledgement.
    if (end.status == UrcEnd::Malformed) {
      std::string header(message, end.length);
      WriteDebugLogF("FilterCMT", "Dropping malformed unsolicited message: %s", header.c_str());
    } else if (end.pduForm) {
      std::string pdu(message + end.bodyBegin, end.bodyEnd - end.bodyBegin);
      // Without the acknowledgement the message is still removed below; it comes back only because
      // the network sends it again.
      if (DecodeReceivedPDU(pdu.c_str(), link)) Acknowledge(device, ackPending, link);
    } else if (strncasecmp(message, "+CMT:", 5) != 0 || HandTextMessage(message, end, link)) {
      // A message is acknowledged once stored; a text-mode report only
      // needs the acknowledgement.
      Acknowledge(device, ackPending, link);
    }
    // Moves the rest of the answer, terminator included, over the message. The search then starts
    // again from the beginning, as all offsets have changed.
    memmove(message, message + end.length, avail - end.length + 1);
    len -= end.length;
  }
}

bool IsAlphaSenderAddressBug(const char* connection) {
  return IsTrueValue(GetConnectionKey(connection, "AlphaSenderAddressBug").c_str()) != 0;
}

// The result answers whether the message may be acknowledged, not whether it was useful. Truncated
// PDUs, other types and temporary reports return true, because a repeat would end the same way;
// false comes only from a hand-over that failed.
bool DecodeReceivedPDU(const char* hexPdu, const ModemLink& link) {
  static const char* const kTag = "ModemReceiveMessages";
  {
    std::lock_guard<std::mutex> hold(PduLock());
    // Keeps up to 100 raw PDUs for TakeReceivedPDUs. Once it is full, further ones are still
    // decoded and handed over but not listed.
    if (PduList().size() < 100) PduList().push_back(hexPdu);
  }
  WriteDebugLog(kTag, hexPdu);
  auto settings = CurrentSettings();
  ReceivedPDU pdu = ParseReceivedPDU(hexPdu, IsAlphaSenderAddressBug(link.connectionName), settings->DisableInvalidStatusReportCheck != 0);
  if (pdu.smscMissingInReport) WriteDebugLog(kTag, "SMSC address missing/invalid in SMS-STATUS-REPORT PDU");
  WriteDebugLogF(kTag, "SMSC Address = %s", pdu.smsc.c_str());
  std::string extras;
  if (!pdu.smsc.empty()) extras = "ReceivedSMSC=" + pdu.smsc.substr(0, 49);
  switch (pdu.kind) {
    case ReceivedPDU::kTruncated:
      // Kept as it came, for whoever looks into it.
      WriteDebugLogF(kTag, "PDU shorter than the fields it announces, logged unchanged: %s", hexPdu);
      WriteSMSInLog("", link.connectionName, link.ownNumber, 1, 0, 4, "", hexPdu, "", "");
      return true;
    case ReceivedPDU::kOtherType:
      WriteDebugLogF(kTag, "SMS Message type = %02X", static_cast<unsigned>(pdu.messageType));
      return true;
    case ReceivedPDU::kDeliver: {
      WriteDebugLog(kTag, "SMS Message Type = SMS-DELIVER");
      WriteDebugLogF(kTag, "Sender Address = %s", pdu.sender.c_str());
      // Both formats take the same two arguments; the binary one puts a blank between header and
      // data.
      WriteDebugLogF(kTag, pdu.binary ? "Binary message = %s %s" : "Message = %s%s", pdu.udh.c_str(),
                     pdu.text.c_str());
      return HandOver(link, pdu.sender, link.ownNumber, pdu.udh, pdu.text, pdu.pid, pdu.dcs, 0, pdu.binary, "",
                      extras);
    }
    case ReceivedPDU::kStatusReport:
      break;
  }
  WriteDebugLog(kTag, "SMS Message Type = SMS-STATUS-REPORT");
  WriteDebugLogF(kTag, "Receipient Address = %s", pdu.recipient.c_str());
  ReportClass cls = StatusReportClass(pdu.status);
  if (cls == ReportClass::kTemporary) {
    WriteDebugLog(kTag, "Delivery report indicates temporary delivery error.  Delivery report suppressed.");
    return true;
  }
  bool delivered = cls == ReportClass::kDelivered;
  std::string messageId, account;
  // Looks up the sent message by connection, reference and recipient, as a report carries only the
  // modem's reference. If messageId stays empty, the newer receipt form shows "unknown".
  ModemMessageIdGet(link.connectionName, "", static_cast<unsigned>(pdu.reference), pdu.recipient.c_str(), messageId,
                    account);
  std::string text = ReceiptText(pdu, messageId, settings->OldModemReceiptFormat != 0,
                                 settings->MaxSMSSegmentLengthText);
  WriteDebugLogF(kTag, "Message = %s", text.c_str());
  // The account goes in front, giving for example "RouteToLocalUser=abc; ReceivedSMSC=+491"; the
  // separator is added only when an SMSC entry exists.
  if (!account.empty()) extras = "RouteToLocalUser=" + account + (extras.empty() ? "" : "; " + extras);
  // The receipt appears to come from the number the original message went to, and is addressed to
  // the modem's own number.
  return HandOver(link, pdu.recipient, link.ownNumber, "", text, 0, 0, delivered ? 0x0C : 0x24, false, messageId,
                  extras);
}

std::vector<std::string> TakeReceivedPDUs() {
  std::lock_guard<std::mutex> hold(PduLock());
  std::vector<std::string> out;
  // Swapping under the lock hands over the whole list and leaves an empty one, so each PDU is
  // returned once and there is room for 100 again.
  out.swap(PduList());
  return out;
}

}  // namespace gw
