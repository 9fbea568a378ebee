// mm1_submit: see mm1_submit.h.
#include "mmsc/web/mm1_submit.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "core/debug_log.h"
#include "core/http_message.h"
#include "core/mms_fields.h"
#include "core/util/mail_charset.h"
#include "mmsc/accounting/accounting_callouts.h"
#include "mmsc/accounting/mmsc_quota.h"
#include "mmsc/core/mmsc_content_filter.h"
#include "mmsc/core/page_helpers.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/routing/address_forms.h"
#include "mmsc/store/store_id.h"
#include "mmsc/web/mm1_answer.h"
#include "platform/quillet/quillet.h"
#include "platform/wsp/wsp_numbers.h"

namespace mmsc {
namespace {

// Turns an identified request and its PDU into a delivery and answers the sender. SubmitMMSMessage
// fixes the order: size limit, recipients and sender, validation, routing, quota and content
// checks, delivery. The steps share MMSRequestState, whose recipients list holds entries such as
// "TO: +123" that validation edits in place. Header recipients must be read before the PDU is
// walked, because they turn its To and Cc into display-only entries. Each way out sends one
// answer, in EAIF or MMS form.
constexpr const char* kTag = "ThreadProcessConnection";
constexpr size_t kAddressCheckMax = 500;

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A Value-length at p: the length and the position after it.
bool ReadValueLength(const uint8_t*& p, const uint8_t* end, size_t& length) {
  // A first octet of 0 to 30 is the length itself, 31 announces a longer number, and anything
  // higher is no Value-length. The length is not compared with end, so callers clamp it.
  if (p >= end || *p > 31) return false;
  if (*p < 31) {
    length = *p++;
    return true;
  }
  ++p;
  length = 0;
  // Each octet gives seven bits and its high bit says that another follows: 0x81 0x00 is (1 << 7)
  // | 0 = 128. Five octets without an end make the value invalid.
  for (int i = 0; i < 5 && p < end; ++i) {
    uint8_t b = *p++;
    length = (length << 7) | (b & 0x7F);
    if (!(b & 0x80)) return true;
  }
  return false;
}

// A text without a NUL runs to end, so a cut-off value still gives what is there. p must not lie
// beyond end.
std::string TextUpTo(const uint8_t* p, const uint8_t* end) {
  if (p < end && *p == 0x7F) ++p;  // the quote before an 8-bit first octet
  const void* nul = std::memchr(p, 0, end - p);
  const uint8_t* stop = nul ? static_cast<const uint8_t*>(nul) : end;
  return std::string(reinterpret_cast<const char*>(p), stop - p);
}

void AddPieces(MMSRequestState& s, const std::string& text, const std::string& prefix) {
  size_t i = 0;
  while (true) {
    size_t sep = text.find_first_of(",;", i);
    size_t stop = sep == std::string::npos ? text.size() : sep;
    std::string entry = prefix + text.substr(i, stop - i);
    while (entry.size() > prefix.size() && IsBlank(static_cast<uint8_t>(entry.back()))) entry.pop_back();
    // Only mail addresses lose their suffix here. A phone number keeps it until
    // ValidateRecipients, which leaves it in place for the local system.
    if (entry.find('@') != std::string::npos) {
      size_t cut = SuffixPosNoCase(entry);
      if (cut != std::string::npos) entry.resize(cut);
    }
    if (core::DebugLogWanted()) core::WriteDebugLogF(kTag, "recipient: %s", entry.c_str());
    if (s.recipients.size() < kMMSRecipientsMax) s.recipients.push_back(std::move(entry));
    if (sep == std::string::npos) return;
    i = sep + 1;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size()) return;
  }
}

void ReadFrom(MMSRequestState& s, const uint8_t* p, const uint8_t* end) {
  size_t length = 0;
  if (!ReadValueLength(p, end, length)) return;
  // A length that claims more than the PDU holds is cut at its end.
  const uint8_t* valueEnd = length < static_cast<size_t>(end - p) ? p + length : end;
  if (p >= valueEnd || *p != 0x80) return;  // the insert-address token or another form
  ++p;
  // Only the local system or a service provider may name its sender in the PDU; for others
  // s.sender stays as it was. A sender taken from the X-Nokia-MMSC-From header wins over this
  // field.
  if (!(s.localSystem || s.vasp) || s.eaifSender) return;
  std::string text;
  unsigned charset = 0;
  if (!ReadAddressText(p, valueEnd, text, &charset)) return;
  // A charset is set only for the encoded form. The text is cut before the conversion to bound the
  // work and again below, since UTF-8 can be longer than its source.
  if (charset) {
    if (text.size() > kMMSSenderMax) text.resize(kMMSSenderMax);
    std::string name = core::CharsetNumberToName(charset);
    core::CharsetStringToUTF8(name, text);
  } else {
    text = ExtractEMailAddress(text);
  }
  if (text.size() > kMMSSenderMax) text.resize(kMMSSenderMax);
  s.sender = text;
}

// These entries are shown as To or Cc, while the real recipients came from the HTTP header.
bool IsDisplayOnly(const std::string& entry) {
  return strncasecmp(entry.c_str(), "D-TO:", 5) == 0 || strncasecmp(entry.c_str(), "D-CC:", 5) == 0;
}

// The address of an entry: after its prefix and blanks.
size_t AddressStart(const std::string& entry) {
  size_t colon = entry.find(':');
  size_t at = 0;
  // Each prefix holds a colon, so colon is a real position whenever one matches. "TO: +123" gives
  // 3, and the blank moves it to 4; without a known prefix the address starts at the first
  // non-blank.
  for (const char* prefix : {"TO:", "CC:", "BCC:", "D-TO:", "D-CC:"})
    if (strncasecmp(entry.c_str(), prefix, std::strlen(prefix)) == 0) at = colon + 1;
  while (at < entry.size() && entry[at] == ' ') ++at;
  return at;
}

bool ValidAddress(std::string_view address, const MMSCSettings& settings) {
  // Works on a view, so the cuts here serve the test only and leave the entry as it is.
  if (address.size() > kAddressCheckMax) address = address.substr(0, kAddressCheckMax);
  size_t cut = SuffixPosNoCase(address);
  if (cut != std::string_view::npos) address = address.substr(0, cut);
  size_t at = address.find('@');
  // For a mail address, exactly one '@' is the whole test; the phone number and length rules below
  // do not apply to it.
  if (at != std::string_view::npos) return address.find('@', at + 1) == std::string_view::npos;
  if (address.empty()) return false;
  if (!IsPhoneNumber(address) && !settings.AllowAlphaRecip) return false;
  // A limit of zero or less means no limit. With 15, a number of 16 digits fails, and so does an
  // alphanumeric name of that length.
  return settings.PhoneNumberMaxLength <= 0 || address.size() <= static_cast<size_t>(settings.PhoneNumberMaxLength);
}

void FixVASPSender(MMSRequestState& s, const MMSCSettings& settings) {
  // A sender that is neither a mail address nor a phone number is cleared first, so that the
  // default below can take its place.
  if (!s.sender.empty() && s.sender.find('@') == std::string::npos && !IsPhoneNumber(s.sender) &&
      !settings.AllowAlphaRecip)
    s.sender.clear();
  // A forced default replaces even a good sender. Without a default the sender may stay empty.
  if ((s.vaspForceSender || s.sender.empty()) && !s.vaspDefaultSender.empty()) s.sender = s.vaspDefaultSender;
}

// 8.1: [MMSC] AutoBCC.
void AddAutoBCC(MMSRequestState& s) {
  // Called after validation, so the configured address is not checked there and cannot rescue a
  // message that has no valid recipient of its own. The value is added as one entry and is not
  // split at commas.
  char value[501] = {};
  MMSCIniGetProfileString("MMSC", "AutoBCC", "", value, sizeof value);
  std::string bcc = value;
  while (!bcc.empty() && IsBlank(static_cast<uint8_t>(bcc.back()))) bcc.pop_back();
  if (!bcc.empty() && s.recipients.size() < kMMSRecipientsMax) s.recipients.push_back("BCC: " + bcc);
}

// 8.4-8.7: false when answered with a refusal.
bool PassesChecks(MMSRequestState& s, WebRequest& req, const uint8_t* pdu, size_t size,
                  const std::vector<uint8_t>& tid) {
  bool eaif = AnswersAsEAIF(s);
  // The local system skips quota and pre-authorisation but still passes through the content filter
  // below.
  if (!s.localSystem) {
    // Counts the whole list, display-only entries and the AutoBCC one included.
    Verdict quota = CheckMMSAccountQuota(s.account.c_str(), static_cast<uint32_t>(s.recipients.size()), true);
    if (!quota.allowed) {
      if (eaif) SendEAIFAnswer(req, EAIFAnswer::kQuotaExceeded);
      else AnswerMMSRequest(s, req, tid, mms_status::kServiceDenied, "Message rejected");
      return false;
    }
    // Only the header block is copied, which also gives the callout a NUL-terminated text without
    // the binary body.
    std::string head(req.text, req.headerLength);
    Verdict pre = PreAuthorizeMMSRecipients("MMSSend", s.account.c_str(), s.recipients,
                                            static_cast<unsigned>(s.recipients.size()), size, nullptr, head.c_str());
    if (!pre.allowed) {
      if (eaif) SendEAIFAnswer(req, EAIFAnswer::kMessageRejected);
      else AnswerMMSRequest(s, req, tid, mms_status::kServiceDenied,
                            pre.reason.empty() ? std::string("Message rejected") : pre.reason);
      return false;
    }
  }
  // Service providers and requests on the EAIF path are exempt from the filter.
  if (!s.vasp && s.path != MMSPathKind::kEAIF && CheckMMSBlockedContent(pdu, size)) {
    core::WriteDebugLog(kTag, "Message Content is not allowed");
    AnswerMMSRequest(s, req, tid, mms_status::kServiceDenied, "Message Content is not allowed");
    return false;
  }
  return true;
}

void Deliver(MMSRequestState& s, WebRequest& req, const uint8_t* pdu, size_t size, const std::vector<uint8_t>& tid) {
  MMSCMessageId id = NewMMSCMessageId();
  // The delivery borrows the recipients and the PDU by pointer, so both must outlive the
  // DeliverMMSMessage call.
  MMSDelivery d;
  d.recipients = &s.recipients;
  d.account = s.account;
  d.sender = s.sender;
  d.displayName = s.displayName;
  // The source is the peer's address unless the IMSI is known, and it is cut to 50 characters.
  d.source = s.imsi.empty() ? std::string(req.peer) : "IMSI=" + s.imsi;
  if (d.source.size() > 50) d.source.resize(50);
  d.submittedBy = s.description;
  d.messageNumber = id.number;
  d.localId = id.localId;
  std::string host = GetMMSCHostName();
  d.referencedId = id.localId + "@" + host;
  d.pdu = pdu;
  d.pduSize = size;
  // Options in the request target take effect only for the local system; those of other senders
  // are left out.
  if (s.localSystem) d.options = s.options;
  d.requestText.assign(req.text, req.headerLength);
  if (DeliverMMSMessage(d)) {
    // Eight hex digits and the NUL fit easily. Number 255 would read "000000FF", used only when
    // the delivery has no local id.
    char number[16];
    std::snprintf(number, sizeof number, "%08X", d.messageNumber);
    std::string answerId = (d.localId.empty() ? std::string(number) : d.localId) + "@" + host;
    if (AnswersAsEAIF(s)) {
      core::WriteDebugLogF(kTag, "EAIF message id %s", answerId.c_str());
      SendEAIFAnswer(req, EAIFAnswer::kAccepted, answerId);
    } else {
      AnswerMMSRequest(s, req, tid, mms_status::kOk, std::string(), answerId);
    }
    return;
  }
  // The text reaches the sender only in the MMS answer; the EAIF one carries just its code.
  std::string error = d.error.empty() ? std::string("Invalid message recipient") : d.error;
  core::WriteDebugLog(kTag, error.c_str());
  if (AnswersAsEAIF(s))
    SendEAIFAnswer(req, EAIFAnswer::kFormatCorrupt);
  else
    AnswerMMSRequest(s, req, tid,
                     s.version > 0x90 ? mms_status::kPermanentContentNotAccepted : mms_status::kFormatCorrupt10,
                     error);
}

}  // namespace

// Accepts plain text, a lone NUL as empty text, or the encoded form of length, charset and text.
// The charset is written only for the encoded form, so a caller should set it to 0 beforehand to
// tell the two apart.
bool ReadAddressText(const uint8_t* p, const uint8_t* end, std::string& text, unsigned* charset) {
  if (p >= end) return false;
  if (*p >= 0x20 && *p < 0x80) {
    text = TextUpTo(p, end);
    return true;
  }
  if (*p == 0) {
    text.clear();
    return true;
  }
  size_t length = 0;
  if (!ReadValueLength(p, end, length)) return false;
  const uint8_t* valueEnd = length < static_cast<size_t>(end - p) ? p + length : end;
  if (p >= valueEnd) return false;
  unsigned number = 0;
  if (*p >= 0x80) {
    // A short integer: 0xEA & 0x7F = 106, the number of UTF-8.
    number = *p++ & 0x7F;
  } else if (*p <= 30) {
    // A long integer, most significant octet first: 02 03 E8 is 3 * 256 + 232 = 1000.
    size_t n = *p++;
    for (size_t i = 0; i < n && p < valueEnd; ++i) number = (number << 8) | *p++;
  } else {
    return false;
  }
  // An encoded text with charset 0 is reported as UTF-8, so a non-zero result always marks the
  // encoded form.
  if (charset) *charset = number ? number : 106;
  text = TextUpTo(p, valueEnd);
  return true;
}

void CollectPDURecipients(MMSRequestState& s, const uint8_t* pdu, size_t size) {
  const uint8_t* p = pdu;
  const uint8_t* end = pdu + size;
  while (p < end) {
    uint8_t code = *p;
    // Content-Type is the last header field. What follows is message content and must not be read
    // as fields.
    if (code == core::kMMSFieldContentType) return;
    if (code < 0x80) {  // an application header: name and value texts
      const void* nul = std::memchr(p, 0, end - p);
      if (!nul) return;
      p = core::SkipWSPValue(static_cast<const uint8_t*>(nul) + 1, end);
      continue;
    }
    const uint8_t* value = p + 1;
    // When the recipients came from the HTTP header, To and Cc are kept for display and Bcc is
    // ignored. A field without a prefix is only skipped.
    const char* prefix = nullptr;
    if (code == core::kMMSFieldTo)
      prefix = s.eaifRecipients ? "D-TO: " : "TO: ";
    else if (code == core::kMMSFieldCc)
      prefix = s.eaifRecipients ? "D-CC: " : "CC: ";
    else if (code == core::kMMSFieldBcc && !s.eaifRecipients)
      prefix = "BCC: ";
    std::string text;
    if (prefix && ReadAddressText(value, end, text)) AddPieces(s, text, prefix);
    if (code == core::kMMSFieldFrom) ReadFrom(s, value, end);
    p = core::SkipWSPValue(value, end);
  }
}

size_t ValidateRecipients(MMSRequestState& s, const MMSCSettings& settings) {
  // Compacts the list in place: of three entries with a bad second one, the third moves to index 1
  // and the list shrinks to 2. Order is kept.
  size_t kept = 0;
  for (size_t i = 0; i < s.recipients.size(); ++i) {
    std::string& entry = s.recipients[i];
    if (!s.localSystem) {
      size_t cut = SuffixPosNoCase(entry);
      if (cut != std::string::npos) entry.resize(cut);
    }
    // Display-only entries are kept without an address check.
    if (!IsDisplayOnly(entry)) {
      std::string_view address = std::string_view(entry).substr(AddressStart(entry));
      if (!ValidAddress(address, settings)) {
        core::WriteDebugLogF(kTag, "invalid recipient removed: %s", entry.c_str());
        continue;
      }
    }
    // The test avoids moving an entry onto itself, which could leave it empty.
    if (kept != i) s.recipients[kept] = std::move(entry);
    ++kept;
  }
  s.recipients.resize(kept);
  return kept;
}

void AnswerMMSRequest(const MMSRequestState& s, const WebRequest& req, const std::vector<uint8_t>& tid,
                      uint8_t status, const std::string& text, const std::string& messageId) {
  MMSAnswer a;
  // A forward request is confirmed with m-forward-conf and a submission with m-send-conf.
  a.type = s.forward ? 0x8A : 0x81;
  a.transactionId = tid;
  a.version = s.version;
  a.status = status;
  a.text = text;
  a.messageId = messageId;
  SendMMSAnswer(req, BuildMMSAnswerPDU(a));
}

void AnswerRefusedRequest(const MMSRequestState& s, const WebRequest& req, const std::vector<uint8_t>& tid) {
  // An unidentified sender gets the MMS form even on the EAIF path.
  if (s.identified && AnswersAsEAIF(s)) {
    SendEAIFAnswer(req, EAIFAnswer::kRejected);
    return;
  }
  // For an unidentified sender any status set earlier, such as a missing Content-Type, gives way
  // to the unresolved-address one.
  uint8_t status = s.status;
  if (!s.identified)
    status = s.version > 0x90 ? mms_status::kTransientAddressUnresolved : mms_status::kAddressUnresolved10;
  AnswerMMSRequest(s, req, tid, status, std::string());
}

void SubmitMMSMessage(MMSRequestState& s, WebRequest& req, const uint8_t* pdu, size_t size,
                      const std::vector<uint8_t>& tid) {
  std::shared_ptr<const MMSCSettings> settings = CurrentMMSCSettings();
  // The size first, on the body length, so nothing is walked or kept for
  // a message that is refused anyway.
  if (settings->MMSMessageSizeLimit > 0 && static_cast<int64_t>(size) > settings->MMSMessageSizeLimit) {
    char text[100];
    std::snprintf(text, sizeof text, "Message Size Limit Exceeded:  %zu > %lld", size,
                  static_cast<long long>(settings->MMSMessageSizeLimit));
    core::WriteDebugLog(kTag, text);
    if (AnswersAsEAIF(s)) SendEAIFAnswer(req, EAIFAnswer::kSizeLimitExceeded);
    else AnswerMMSRequest(s, req, tid, mms_status::kServiceDenied, text);
    return;
  }
  if (s.vasp) {
    // These become the real recipients, entered as "BCC: " so that they are not shown. The flag
    // must be set before CollectPDURecipients runs, as it decides the prefixes there.
    if (ParseHeaderValueToArray(req.text, req.headerLength, "X-Nokia-MMSC-To:", "BCC: ", s.recipients,
                                kMMSRecipientsMax))
      s.eaifRecipients = true;
    char from[1024] = {};
    if (core::GetHeaderValue(req.text, "X-Nokia-MMSC-From:", from, sizeof from) && from[0]) {
      s.sender.assign(from, strnlen(from, kMMSSenderMax));
      // Keeps ReadFrom from replacing this sender with the PDU's own From.
      s.eaifSender = true;
    }
  }
  CollectPDURecipients(s, pdu, size);
  if (ValidateRecipients(s, *settings) == 0) {
    core::WriteDebugLog(kTag, "No valid recipients!");
    if (AnswersAsEAIF(s)) SendEAIFAnswer(req, EAIFAnswer::kNoValidRecipients);
    else AnswerMMSRequest(s, req, tid, FormatCorrupt(s.version), "No valid recipients for message");
    return;
  }
  AddAutoBCC(s);
  if (s.vasp) FixVASPSender(s, *settings);
  // Runs before the checks, so quota and pre-authorisation see the recipient list as routing
  // leaves it.
  ApplyRecipientRouting(*settings, s.account, s.recipients, s.vasp ? s.sender : std::string(), std::string(),
                        static_cast<uint32_t>(size));
  // On false the refusal has already been sent, so nothing more may be answered here.
  if (!PassesChecks(s, req, pdu, size, tid)) return;
  Deliver(s, req, pdu, size, tid);
}

}  // namespace mmsc
