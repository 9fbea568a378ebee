// mail_route_in: the header scan and the steps after it (see
// mail_route_in.h); the copies, acknowledgements and the thread loop are in
// mail_route_in_queue.cpp.
#include "mmsc/mail/mail_route_in.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "core/debug_log.h"
#include "core/util/mail_charset.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "mmsc/core/mail_queue_files.h"
#include "mmsc/core/mm7_ids.h"
#include "mmsc/routing/address_forms.h"
#include "mmsc/store/store_id.h"
#include "platform/base/osfile.h"
#include "platform/quillet/ini.h"

namespace mmsc {

namespace {

// Turns the header block of a queued mail into a MailInRecord, in two steps. ScanMailInHeader
// looks each line up in a table and sends its value either to the recipient functions or to
// ApplyTextLine, which hands message types and yes/no lines further on. The order of lines in the
// mail matters: the system user flag, the response flags and the login set by earlier lines decide
// how later recipient lines are treated. FinishMailInRecord then needs the complete record,
// because it combines fields that may have arrived in any order.
constexpr const char* kTag = "ThreadRouteSMTPIn";
// Counts bytes of the decoded UTF-8 subject, not characters.
constexpr size_t kSubjectMax = 49;
constexpr size_t kMaxLoggedLines = 1000;  // recognised header lines written to the debug log per mail

// What a header line sets; one row per recognised name.
enum class Field {
  kRcptTo,
  kTo,
  kFrom,
  kSender,
  kEnvFrom,
  kSubject,
  kAuthUser,
  kReceivedFrom,
  kMessageId,
  kTransactionId,
  kReferences,
  kStatus,
  kReadStatus,
  kRequestStatus,
  kOriginator,
  kSenderOverride,
  kApplicId,
  kReplyApplicId,
  kAuxApplicInfo,
  kMessageType,
  kAckRequest,
  kReceiptTo,
  kDeliveryReport,
  kReadReply,
  kContentType
};

struct HeaderRow {
  const char* name;
  Field field;
};

// FindRow takes the first row that matches, and several spellings may share one Field. A new Field
// also needs a case in ApplyTextLine or ApplyFlagLine; without one its lines are recognised and
// logged but set nothing.
constexpr HeaderRow kHeaderRows[] = {
    {"X-MMSC-RCPT-TO:", Field::kRcptTo},
    {"To:", Field::kTo},
    {"Cc:", Field::kTo},
    {"Bcc:", Field::kTo},
    {"From:", Field::kFrom},
    {"Sender:", Field::kSender},
    {"X-MMSC-ENV-MAIL-FROM:", Field::kEnvFrom},
    {"Subject:", Field::kSubject},
    {"X-MMSC-Auth-User:", Field::kAuthUser},
    {"X-MMSC-Received-From:", Field::kReceivedFrom},
    {"X-Mms-Message-ID:", Field::kMessageId},
    {"X-Mms-Transaction-ID:", Field::kTransactionId},
    {"References:", Field::kReferences},
    {"X-Mms-Status:", Field::kStatus},
    {"X-Mms-MM-Status-Code:", Field::kStatus},
    {"X-Mms-Read-Status:", Field::kReadStatus},
    {"X-Mms-Request-Status-Code:", Field::kRequestStatus},
    {"X-Mms-Originator-System:", Field::kOriginator},
    {"X-MMSC-Sender-Override:", Field::kSenderOverride},
    {"X-Mms-Applic-ID:", Field::kApplicId},
    {"X-Mms-Reply-Applic-ID:", Field::kReplyApplicId},
    {"X-Mms-Aux-Applic-Info:", Field::kAuxApplicInfo},
    {"X-Mms-Message-Type:", Field::kMessageType},
    {"X-Mms-Ack-Request:", Field::kAckRequest},
    {"X-Mms-Acq-Request:", Field::kAckRequest},
    {"Return-Receipt-To:", Field::kReceiptTo},
    {"Disposition-Notification-To:", Field::kReceiptTo},
    {"X-Mms-Delivery-Report:", Field::kDeliveryReport},
    {"Delivery-Report:", Field::kDeliveryReport},
    {"X-Mms-Read-Reply:", Field::kReadReply},
    {"Content-type:", Field::kContentType},
};

std::string Cut(std::string text, size_t max) {
  if (text.size() > max) text.resize(max);
  return text;
}

std::string Stripped(const std::string& value, size_t max) {
  std::string v = Cut(value, max);
  core::StripQuotes(v.data());
  // StripQuotes works on the character buffer, so the string still has its old length afterwards.
  // Measuring up to the terminator brings the size back in line.
  v.resize(std::strlen(v.c_str()));
  return v;
}

std::string TrimRight(std::string_view v) {
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return std::string(v);
}

bool BeginsNoCase(std::string_view text, std::string_view prefix) {
  // The size test comes first because a string_view need not end in a terminator; the compare then
  // stays inside the text.
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

size_t FindNoCase(std::string_view text, std::string_view word) {
  // Written as a sum, because text.size() - word.size() would wrap round to a huge number when the
  // word is longer than the text.
  for (size_t i = 0; i + word.size() <= text.size(); ++i)
    if (strncasecmp(text.data() + i, word.data(), word.size()) == 0) return i;
  return std::string_view::npos;
}

// The addresses of one header value: ',' outside quotes, comments and
// angle brackets separates them.
std::vector<std::string_view> SplitAddresses(std::string_view value) {
  // For example, "Doe, J" in quotes followed by <a@x>, b@y gives two pieces: the comma inside the
  // quotes is passed over and the one after the bracket splits. The pieces are views into value
  // and live only as long as its text does.
  std::vector<std::string_view> out;
  int angle = 0, comment = 0;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i <= value.size(); ++i) {
    // The extra round past the end acts as a closing comma, so the last address needs no code of
    // its own.
    char c = i < value.size() ? value[i] : ',';
    if (quoted) {
      if (c == '"') quoted = false;
      continue;
    }
    if (c == '"')
      quoted = true;
    else if (c == '<')
      ++angle;
    else if (c == '>' && angle > 0)
      --angle;
    else if (c == '(')
      ++comment;
    else if (c == ')' && comment > 0)
      --comment;
    else if (c == ',' && angle == 0 && comment == 0) {
      std::string_view part = value.substr(start, i - start);
      // Drops the empty pieces that doubled or trailing commas leave.
      if (part.find_first_not_of(" \t") != std::string_view::npos) out.push_back(part);
      start = i + 1;
    }
  }
  return out;
}

// Empty values and those beyond the limit are dropped without a word; duplicates are kept.
void Add(std::vector<std::string>& table, std::string value) {
  if (!value.empty() && table.size() < kMaxMailRecipients) table.push_back(std::move(value));
}

// Tries the whole address first and then the part before '@', so "system-user@host" counts as well
// as the bare name. The callback is optional.
bool IsSystemUser(const MailInScanRules& rules, std::string_view a) {
  if (core::EqualNoCase(a, "system-user")) return true;
  if (rules.isSystemUser && rules.isSystemUser(a)) return true;
  size_t at = a.find('@');
  if (at == std::string_view::npos) return false;
  std::string_view local = a.substr(0, at);
  return core::EqualNoCase(local, "system-user") || (rules.isSystemUser && rules.isSystemUser(local));
}

// One recipient of an X-MMSC-RCPT-TO line (the SMTP server's own forms).
void AddControlRecipient(MailInRecord& r, const MailInScanRules& rules, std::string_view value) {
  std::string a = ExtractEMailAddress(value);
  struct Form {
    const char* prefix;
    int table;  // 0 SMS, 1 local, 2 remote, 3 MMS with the suffix below
    const char* suffix;
  };
  static constexpr Form kForms[] = {{"SMS:", 0, ""},
                                    {"LOCALEMAIL:", 1, ""},
                                    {"REMOTEEMAIL:", 2, ""},
                                    {"WAPP:", 3, "/TYPE=WAPP"},
                                    {"SMSP:", 3, "/TYPE=SMSP"}};
  // The first matching prefix settles the value: "WAPP:+1555" goes to the MMS table as
  // "+1555/TYPE=WAPP" and skips the checks below, including the one for responses.
  for (const Form& f : kForms) {
    if (!BeginsNoCase(a, f.prefix)) continue;
    std::string rest = a.substr(std::strlen(f.prefix));
    if (f.table == 0) Add(r.smsRecipients, rest);
    if (f.table == 1) Add(r.localUsers, rest);
    if (f.table == 2) Add(r.remoteAddresses, rest);
    // A bare prefix must stay empty so that Add drops it; with the suffix appended it would become
    // a recipient without an address.
    if (f.table == 3) Add(r.mmsRecipients, rest.empty() ? rest : rest + f.suffix);
    return;
  }
  // Cutting at "/TYPE=" also drops a host behind it: "+1555/TYPE=PLMN@host" becomes "+1555", which
  // the system user test can compare and which gets the default type again below.
  if (FindNoCase(a, "/TYPE=VASP:") == std::string::npos) {
    size_t type = FindNoCase(a, "/TYPE=");
    if (type != std::string::npos) a.resize(type);
  }
  if (IsSystemUser(rules, a)) {
    // The system user is not listed as a recipient. From here on the To, Cc and Bcc lines supply
    // the recipients, so this line has to stand before them in the mail.
    r.systemUserAddressed = true;
    return;
  }
  // Works only for recipients after the message type line. Those listed earlier are cleared by
  // FinishMailInRecord.
  if (r.forwardResponse || r.otherResponse) return;
  if (FindNoCase(a, "/TYPE=") == std::string::npos && !a.empty()) a += "/TYPE=PLMN";
  Add(r.mmsRecipients, a);
}

// A recipient named by a To, Cc or Bcc line of a mail to the system user:
// only phone numbers and MMSC users, without any routing suffix of the
// sender's choosing.
void AddHeaderRecipient(MailInRecord& r, const MailInScanRules& rules, std::string_view value, size_t& taken) {
  std::string a = ExtractEMailAddress(value);
  size_t type = FindNoCase(a, "/TYPE=");
  if (type != std::string::npos) a.resize(type);
  // Comes after the suffix is cut, so a typed form of the system user is recognised too and the
  // mail is not addressed back to it.
  if (IsSystemUser(rules, a) || r.forwardResponse || r.otherResponse || a.empty()) return;
  size_t at = a.find('@');
  // A number at the centre's own domain is reduced to the bare number, which IsPhoneNumber can
  // then judge.
  if (at != std::string::npos && core::EqualNoCase(std::string_view(a).substr(at + 1), rules.domainName)) a.resize(at);
  if (!IsPhoneNumber(a) && !(rules.isMMSCUser && rules.isMMSCUser(a))) {
    core::WriteDebugLogF(kTag, "Header recipient %s is no phone number or MMSC user; not taken",
                         core::WithoutControlChars(a).c_str());
    return;
  }
  if (taken >= kMaxHeaderRecipients) {
    // The counter goes on rising past the limit, so it equals the limit just once and the message
    // is logged once per mail, however many recipients follow.
    if (taken++ == kMaxHeaderRecipients)
      core::WriteDebugLogF(kTag, "More than %zu header recipients; the rest are not taken", kMaxHeaderRecipients);
    return;
  }
  ++taken;
  Add(r.mmsRecipients, a + "/TYPE=PLMN");
}

void LearnName(MailInRecord& r, const MailInScanRules& rules, std::string_view value) {
  // Names are learned for the logged-in user, so only address lines after the X-MMSC-Auth-User
  // line can teach any.
  if (!rules.learnNames || r.authUser.empty()) return;
  std::string address = ExtractEMailAddress(value);
  std::string name = ExtractEMailDisplayName(value);
  size_t at = address.find('@');
  // A name that merely repeats the address or its local part tells nothing new.
  if (name.empty() || at == std::string::npos || core::EqualNoCase(name, address) ||
      core::EqualNoCase(name, std::string_view(address).substr(0, at)))
    return;
  if (r.names.size() < kMaxHeaderRecipients) r.names.emplace_back(address, name);
}

// Sorts the type into a report, a response to a forward or another MM4 response; other types leave
// the flags alone. "MM4_forward.RES" has to be tested before the general ".RES" ending, since it
// would match that as well and FinishMailInRecord treats the two differently.
void SetMessageType(MailInRecord& r, const std::string& type) {
  r.messageType = Cut(type, 149);
  const char* t = r.messageType.c_str();
  if (strcasecmp(t, "MM4_delivery_report.REQ") == 0 || strcasecmp(t, "m-delivery-ind") == 0) {
    r.report = MailReportKind::Delivery;
    core::WriteDebugLog(kTag, "X-Mms-Message-Type: m-delivery-ind");
  } else if (strcasecmp(t, "MM4_read_reply_report.REQ") == 0 || strcasecmp(t, "m-read-orig-ind") == 0 ||
             strcasecmp(t, "m-read-rec-ind") == 0) {
    r.report = MailReportKind::Read;
    core::WriteDebugLog(kTag, "X-Mms-Message-Type: m-read-orig-ind");
  } else if (strcasecmp(t, "MM4_forward.RES") == 0) {
    r.forwardResponse = true;
  } else if (BeginsNoCase(r.messageType, "MM4_") && r.messageType.size() >= 4 &&
             strcasecmp(t + r.messageType.size() - 4, ".RES") == 0) {
    r.otherResponse = true;
  }
}

std::string FromAddress(const MailInScanRules& rules, std::string_view value) {
  std::string a = ExtractEMailAddress(value);
  size_t at = a.find('@');
  if (at != std::string::npos && core::EqualNoCase(std::string_view(a).substr(at + 1), rules.domainName) &&
      IsPhoneNumber(std::string_view(a).substr(0, at)))
    a.resize(at);
  return a;
}

void ApplyFlagLine(MailInRecord& r, Field field, const std::string& v) {
  bool yes = core::IsTrueValue(v.c_str()) != 0;
  switch (field) {
    case Field::kAckRequest:
      // Joined with the earlier value, so a repeated header can add a request but not withdraw
      // one.
      r.ackRequested = r.ackRequested || yes;
      break;
    case Field::kReceiptTo:
      // The value here is an address, not a yes or no, so the presence of the line is the request.
      r.deliveryReportRequested = true;
      break;
    case Field::kDeliveryReport:
      r.deliveryReportRequested = r.deliveryReportRequested || yes;
      break;
    case Field::kReadReply:
      r.readReplyRequested = r.readReplyRequested || yes;
      break;
    case Field::kContentType:
      // Compares the beginning only, because parameters such as a boundary usually follow the
      // type.
      if (BeginsNoCase(v, "multipart/report") || BeginsNoCase(v, "message/disposition-notification"))
        r.reportContent = true;
      break;
    default:
      break;
  }
}

void ApplyTextLine(MailInRecord& r, Field field, const std::string& v) {
  switch (field) {
    case Field::kSender:
      r.sender = ExtractEMailAddress(v);
      break;
    case Field::kEnvFrom:
      r.envelopeFrom = ExtractEMailAddress(v);
      break;
    case Field::kSubject: {
      std::string s = v;
      core::DecodeRFC2047ToUTF8(s, 1024);
      // Control characters are removed after decoding, because the encoded form can hide line
      // breaks. The cut comes last so that it measures the decoded text.
      r.subject = core::WithoutControlChars(s).substr(0, kSubjectMax);
      break;
    }
    case Field::kAuthUser:
      if (BeginsNoCase(v, "VASP:")) {
        // Keeps the "VASP:" prefix, whose five characters ApplyMailInSenders and AckTarget skip.
        // Clearing authUser keeps a provider from being treated as a gateway user.
        r.serviceProvider = Cut(v, 199);
        r.authUser.clear();
      } else {
        r.authUser = Cut(v, 499);
      }
      break;
    case Field::kReceivedFrom:
      r.sourceAddress = Cut(v, 49);
      break;
    case Field::kMessageId:
      // The raw form is kept so that an acknowledgement can repeat the id just as the peer wrote
      // it; the stripped form is the one FinishMailInRecord works with.
      r.rawMessageId = Cut(v, 249);
      r.messageId = Stripped(v, 249);
      break;
    case Field::kTransactionId:
      r.rawTransactionId = Cut(v, 249);
      r.transactionId = Stripped(v, 249);
      break;
    case Field::kReferences:
      r.references = Stripped(v, 249);
      break;
    case Field::kStatus:
      r.status = Cut(v, 49);
      break;
    case Field::kReadStatus:
      r.readStatus = Cut(v, 49);
      break;
    case Field::kRequestStatus:
      r.requestStatus = Cut(v, 49);
      break;
    case Field::kOriginator:
      r.originatorSystem = Cut(v, 249);
      break;
    case Field::kSenderOverride:
      r.senderOverride = Cut(v, 49);
      break;
    case Field::kApplicId:
      r.applicId = Cut(v, 99);
      break;
    case Field::kReplyApplicId:
      r.replyApplicId = Cut(v, 99);
      break;
    case Field::kAuxApplicInfo:
      r.auxApplicInfo = Cut(v, 99);
      break;
    case Field::kMessageType:
      SetMessageType(r, v);
      break;
    default:
      ApplyFlagLine(r, field, v);
      break;
  }
}

const HeaderRow* FindRow(std::string_view line) {
  for (const HeaderRow& row : kHeaderRows)
    if (HeaderIs(line, row.name)) return &row;
  return nullptr;
}

}  // namespace

MailInRecord ScanMailInHeader(std::string_view mail, const MailInScanRules& rules) {
  MailInRecord r;
  size_t at = 0;
  // Lives across all lines of the mail, so the limit on header recipients holds for To, Cc and Bcc
  // together.
  size_t headerTaken = 0;
  size_t logged = 0;
  Field continued = Field::kSubject;
  bool continues = false;
  while (at < mail.size()) {
    MailLine line = MailLineAt(mail, at);
    // Moves on before the blank-line test, so headerEnd lies behind the blank line. Without a
    // blank line it is the end of the mail.
    at = line.next;
    if (IsBlankMailLine(line.text)) break;
    Field field;
    std::string value;
    if (IsContinuationLine(line.text)) {
      // Only address lists are followed onto further lines; the folded rest of other headers is
      // skipped.
      if (!continues) continue;
      field = continued;
      value = TrimRight(line.text.substr(line.text.find_first_not_of(" \t")));
    } else {
      // Reset before the lookup, so that a line led by blanks after an unknown header is not added
      // to an earlier address list.
      continues = false;
      const HeaderRow* row = FindRow(line.text);
      if (!row) continue;
      field = row->field;
      value = TrimRight(HeaderValueAfter(line.text, std::strlen(row->name)));
      // Limits the log only; lines beyond the count are still applied.
      if (++logged <= kMaxLoggedLines)
        core::WriteDebugLogF(kTag, "%s", core::WithoutControlChars(line.text.substr(0, 300)).c_str());
    }
    if (field == Field::kRcptTo || field == Field::kTo) {
      // A list goes on only after a trailing comma: "To: a@x," followed by " b@y" gives both
      // addresses. A continuation line passes here too and can extend the list again.
      continues = !value.empty() && value.back() == ',';
      continued = field;
      // AddControlRecipient takes the value as a single address, so the comma must not stay on it.
      if (continues) value.pop_back();
      if (field == Field::kRcptTo) {
        AddControlRecipient(r, rules, value);
      } else {
        for (std::string_view a : SplitAddresses(value)) {
          if (r.systemUserAddressed)
            AddHeaderRecipient(r, rules, a, headerTaken);
          else
            LearnName(r, rules, a);
        }
      }
    } else if (field == Field::kFrom) {
      r.from = Cut(FromAddress(rules, value), 250);
    } else {
      ApplyTextLine(r, field, value);
    }
  }
  r.headerEnd = at;
  return r;
}

void FinishMailInRecord(MailInRecord& r, const std::string& hostName) {
  // A report that names the original message only in References is taken as a read report, with
  // the reference standing in for the message id.
  if (r.reportContent && r.messageId.empty() && !r.references.empty()) {
    r.report = MailReportKind::Read;
    r.messageId = r.references;
  }
  const bool response = r.forwardResponse || r.otherResponse || r.report != MailReportKind::None;
  if (response) {
    // Ids with a '/' are left as they are. A mail that is neither response nor report skips this
    // whole block and keeps its sender's ids.
    if (!r.messageId.empty() && r.messageId.find('/') == std::string::npos)
      r.messageId = ConvertMessageIDToLocalForm(r.messageId);
    if (!r.transactionId.empty() && r.transactionId.find('/') == std::string::npos)
      r.transactionId = ConvertMessageIDToLocalForm(r.transactionId);
    size_t at = r.messageId.find('@');
    if (at != std::string::npos && !hostName.empty()) {
      std::string_view domain = std::string_view(r.messageId).substr(at + 1);
      if (BeginsNoCase(domain, hostName) && domain.size() > hostName.size() + 2 &&
          BeginsNoCase(domain.substr(hostName.size()), ".x") &&
          std::isdigit(static_cast<unsigned char>(domain[hostName.size() + 2])))
        r.messageId.resize(at + 1 + hostName.size());
    }
  }
  if (r.otherResponse) {
    r.mmsRecipients.clear();
    r.smsRecipients.clear();
  }
  if (!r.forwardResponse) return;
  // A forward response is no message to deliver; only the stored sender added at the end can
  // become a recipient. Local and remote e-mail recipients stay.
  r.mmsRecipients.clear();
  r.smsRecipients.clear();
  // With an accepted forward or a missing id the lists stay empty, and no report is made.
  if (r.transactionId.empty() || r.messageId.empty() || r.requestStatus.empty() || BeginsNoCase(r.requestStatus, "OK"))
    return;
  r.report = MailReportKind::Delivery;
  r.status = "Rejected";
  // The text after the last '-' names who reports: "AB12-p1555" gives "p1555" and then "+1555".
  // Without a dash the reporter, and so the report's From, is empty.
  size_t dash = r.transactionId.rfind('-');
  std::string reporter = dash == std::string::npos ? std::string() : r.transactionId.substr(dash + 1);
  if (!reporter.empty() && reporter[0] == 'p') reporter[0] = '+';
  // The stored message's record names whom to tell; only an id of the
  // store's own form may name a file.
  std::string id = r.messageId.substr(0, r.messageId.rfind('@'));
  // The host is already gone, so only a dot in the id itself counts: "1A2B.03@mmsc" gives
  // "1A2B.03" and then "1A2B".
  if (id.rfind('.') != std::string::npos) id.resize(id.rfind('.'));
  if (!IsLocalMessageIdForm(id)) {
    core::WriteDebugLogF(kTag, "Forward response for %s names no stored message",
                         core::WithoutControlChars(id).c_str());
    return;
  }
  std::string storedSender = ini::GetStringDefault(StoreRecordPath(id), "Message", "Sender", "");
  // If the record names no sender, the list stays empty and there is nobody to tell.
  if (!storedSender.empty()) r.mmsRecipients.push_back(storedSender);
  r.from = reporter;
}

}  // namespace mmsc
