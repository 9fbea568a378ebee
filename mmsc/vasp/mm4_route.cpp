// mm4_route: the MM4 (or generic) mail of one route batch.
#include "mmsc/vasp/mm4_route.h"

#include <optional>

#include "core/mime_parts.h"
#include "core/mms_fields.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "mmsc/core/mm7_ids.h"
#include "mmsc/core/mmsc_wsp_mime.h"
#include "mmsc/core/vasp_route_message.h"
#include "mmsc/routing/address_forms.h"
#include "mmsc/vasp/mm7_client.h"
#include "mmsc/vasp/route_thread.h"

namespace mmsc {

namespace {


// Turns one route batch into the mail text and SMTP envelope that the send step transmits.
// BuildMM4Mail resolves the shared values (domain, version, ack word, originator) into a Mail
// helper, then lets it write either a report or a forwarded message. Both append header lines to
// one string in sending order, then the empty line and the body, and fill the envelope last. The
// address functions at the end serve header lines and envelope alike, so both follow the same
// Domain rules. A status other than Ready leaves the text and the envelope empty.
constexpr size_t kApplicIdMax = 99;
// Recipients of a message from which the To line names the sender only.
constexpr size_t kToListMax = 11;

bool HasAt(std::string_view text) { return text.find('@') != std::string_view::npos; }
bool HasType(std::string_view text) { return SuffixPosNoCase(text) != std::string_view::npos; }
// Without a suffix the position is npos and substr keeps the whole address; "123/TYPE=PLMN" gives
// "123".
std::string_view CutAtType(std::string_view address) { return address.substr(0, SuffixPosNoCase(address)); }

// A header value on one line.
std::string Line(std::string_view text) {
  std::string out = core::WithoutControlChars(text);
  // DEL lies outside the 0x00-0x1F control range, so it is erased by itself.
  std::erase(out, '\x7F');
  return out;
}
// A quoted-string's content on one line.
std::string Quoted(std::string_view text) {
  std::string out = Line(text);
  // A quote would end the quoted-string early, and a trailing backslash would escape the closing
  // quote that the caller adds.
  std::erase(out, '"');
  std::erase(out, '\\');
  return out;
}
// An address inside an SMTP command's angle brackets.
std::string Envelope(std::string_view text) {
  std::string out = Line(text);
  // A '>' inside the address would end the path in MAIL FROM or RCPT TO too soon.
  std::erase(out, '<');
  std::erase(out, '>');
  return out;
}

// An empty value still writes the line, so callers that want the line left out must test first.
// Only the value is filtered; the name must be a plain literal.
void Header(std::string& out, const char* name, std::string_view value) {
  out += name;
  out += ": ";
  out += Line(value);
  out += "\r\n";
}

// [VASP] ExtraHeader with its \r \n escapes undone: each non-empty line.
void ExtraHeader(std::string& out, const char* stored) {
  if (!stored[0]) return;
  std::string text = stored;
  // UnescapeCRLF works in place on a C string, so the terminator is made part of the text while it
  // runs; the resize below then cuts the string to its unescaped length.
  text.push_back('\0');
  core::UnescapeCRLF(text.data());
  text.resize(std::char_traits<char>::length(text.c_str()));
  size_t at = 0;
  // With "A: 1\r\nB: 2" the pieces are "A: 1", an empty one between \r and \n, and "B: 2". At the
  // end of the text substr gives an empty piece, which is dropped too.
  while (at <= text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    std::string line = Line(std::string_view(text).substr(at, end - at));
    // An empty line here would end the header block and push the remaining headers into the body.
    if (!line.empty()) out += line + "\r\n";
    at = end + 1;
  }
}

// Holds references to the caller's input and settings, so it must not outlive the BuildMM4Mail
// call. That function initializes it by position: reordering the members means changing the
// initializer there as well. Version, ack and originator are filled in afterwards, before Report
// or Forward runs.
struct Mail {
  const MM4MailInput& in;
  const VASPRouteSettings& s;
  bool generic;
  std::string domain;  // [VASP] Domain
  std::string version;
  std::string ack;
  std::string originator;  // O

  uint8_t Token(uint8_t code) const { return RoutePDUToken(in.pdu, in.pduSize, code); }
  std::optional<std::string> Text(uint8_t code) const { return RoutePDUText(in.pdu, in.pduSize, code); }

  std::string RecipientAddress(std::string_view r) const {
    return generic ? MM4MailAddress(r, domain, in.mappedDomain) : MM4Address(r, domain);
  }

  // The sender as a mail address: "/TYPE=" cut, "@" and the mapped domain
  // added when it has no '@'.
  std::string SenderMailAddress(std::string_view sender) const {
    // An empty sender stays empty instead of becoming a bare "@" and domain.
    if (sender.empty() || HasAt(sender)) return std::string(sender);
    return std::string(CutAtType(sender)) + "@" + in.mappedDomain;
  }

  // Both mail kinds write this block first, and only when the route is not generic. The two ids
  // stand in quotes and therefore pass through Quoted rather than Header.
  void MM4Head(std::string& out, const char* type, const std::string& transactionId, const std::string& messageId) {
    Header(out, "X-Mms-3GPP-MMS-Version", version);
    Header(out, "X-Mms-Message-Type", type);
    out += "X-Mms-Transaction-ID: \"" + Quoted(transactionId) + "\"\r\n";
    out += "X-Mms-Message-ID: \"" + Quoted(messageId) + "\"\r\n";
    Header(out, "X-Mms-Ack-Request", ack);
  }

  // An absent field writes no line. The full text goes out here; the 99-character limit applies
  // only to the copies kept in MM4Mail.
  void ApplicFields(std::string& out) const {
    for (auto [code, name] : {std::pair{core::kMMSFieldApplicId, "X-Mms-Applic-ID"},
                              std::pair{core::kMMSFieldReplyApplicId, "X-Mms-Reply-Applic-ID"},
                              std::pair{core::kMMSFieldAuxApplicInfo, "X-Mms-Aux-Applic-Info"}})
      if (auto t = Text(code)) Header(out, name, *t);
  }

  // A report concerns one recipient: only the first of the batch is used, and the envelope gets
  // exactly one RCPT address.
  void Report(MM4Mail& m) {
    const bool delivery = m.kind == MM4MailKind::DeliveryReport;
    const std::string recipient = in.recipients.empty() ? std::string() : in.recipients.front();
    std::string word;
    if (delivery) {
      static constexpr const char* kWords[] = {"Expired", "Retrieved", "Rejected"};
      uint8_t st = Token(core::kMMSFieldStatus);
      // The token is range-checked before it becomes an index: 0x81 - 0x80 = 1 gives "Retrieved",
      // while 0x83 gives "Indeterminate".
      word = st >= 0x80 && st <= 0x82 ? kWords[st - 0x80] : "Indeterminate";
    } else {
      word = Token(core::kMMSFieldReadStatus) == 0x81 ? "Deleted without being read" : "Read";
    }
    std::string& t = m.text;
    if (!generic)
      MM4Head(t, delivery ? "MM4_delivery_report.REQ" : "MM4_read_reply_report.REQ", in.reportId, in.messageId);
    t += "Message-ID: <" + Line(in.reportId) + ">\r\n";
    Header(t, "Date", in.date);
    if (generic) {
      Header(t, "From", SenderMailAddress(in.sender));
    } else {
      Header(t, "Sender", originator);
      Header(t, "From", in.sender);
    }
    Header(t, "To", RecipientAddress(recipient));
    if (!generic) {
      if (delivery) {
        Header(t, "X-Mms-MM-Status-Code", word);
        Header(t, "X-Mms-Status-text", word);
      } else {
        Header(t, "X-Mms-Read-Status", word);
      }
      ApplicFields(t);
    }
    // A subject of one byte or less is treated as absent.
    if (auto v = RoutePDUText(in.pdu, in.pduSize, core::kMMSFieldSubject); v && v->size() > 1)
      Header(t, "Subject", MM4SubjectValue(*v));
    ExtraHeader(t, in.request.ExtraHeader);
    t += "\r\n";
    // Only "Retrieved" counts as success; the other three words all produce the FAILED text.
    if (delivery)
      t += "MMS message delivery to " + Line(recipient) + (word == "Retrieved" ? " was successful" : " FAILED");
    else
      t += "MMS message was " + word + " by recipient";
    t += "\r\n";
    // The envelope sender is the originator system in both formats, although From names the
    // message's sender.
    m.mailFrom = Envelope(originator);
    m.rcpts.push_back(Envelope(MM4RcptAddress(recipient, domain, in.mappedDomain, generic)));
  }

  // The configured address replaces the message's own when forced or when there is none, and gets
  // "/TYPE=PLMN" if bare. For a generic route SenderMailAddress then cuts that suffix again: "123"
  // becomes "123/TYPE=PLMN" and finally "123@" plus the mapped domain.
  std::string MessageSender() const {
    std::string sender = in.sender;
    if (s.ForceSenderAddress || sender.empty()) {
      sender = in.request.SenderAddress;
      if (!sender.empty() && !HasType(sender) && !HasAt(sender)) sender += "/TYPE=PLMN";
    }
    if (generic && !sender.empty() && !HasAt(sender)) sender = SenderMailAddress(sender);
    return sender;
  }

  void AddressList(std::string& out, const char* name, const std::vector<std::string>& addresses) const {
    if (addresses.empty()) return;
    out += name;
    out += ": ";
    for (size_t i = 0; i < addresses.size(); ++i) {
      // The blank after the line break marks a continuation, so a long list remains one header
      // line.
      if (i) out += ",\r\n ";
      out += Line(addresses[i]);
    }
    out += "\r\n";
  }

  // Frames and converts the body first, so that a message that cannot be sent returns before any
  // header is written.
  void Forward(MM4Mail& m) {
    std::vector<uint8_t> entry = FrameMMSBodyAsEntry(in.pdu, in.pduSize);
    if (entry.empty()) {
      m.status = MM4Mail::Status::InvalidMessage;
      return;
    }
    std::optional<MIMEConversion> mime = ConvertWSPPartToMIME(entry.data(), entry.size(), std::string(), true);
    if (!mime) {
      m.status = MM4Mail::Status::DecodeError;
      return;
    }
    const std::string dotted = ConvertMessageIDToDottedForm(in.messageId);
    std::string M = dotted;
    // Batches of one message need distinct ids: the batch starting at recipient 0 keeps the plain
    // id, the one starting at 20 gets ".x20".
    if (in.batchStart != 0) M += ".x" + std::to_string(in.batchStart);
    const std::string T = ConvertMessageIDToDottedForm(std::string_view(in.messageId).substr(0, in.messageId.find('@')));
    const std::string S = MessageSender();

    std::string& t = m.text;
    if (!generic) {
      std::string tid = T;
      // With one recipient per mail the transaction id names that recipient, its leading '+'
      // written as 'p': "+123" adds "-p123". Otherwise only later batches get a suffix, their
      // start index.
      if (s.MaxRecips == 1 && !in.recipients.empty()) {
        std::string r = in.recipients.front();
        if (!r.empty() && r.front() == '+') r.front() = 'p';
        tid += "-" + r;
      } else if (in.batchStart != 0) {
        tid += "-" + std::to_string(in.batchStart);
      }
      MM4Head(t, "MM4_forward.REQ", tid, M);
      Header(t, "X-Mms-Originator-System", originator);
    }
    t += "Message-ID: <" + Line(M) + ">\r\n";
    Header(t, "Date", in.date);
    if (!S.empty()) {
      if (!generic) Header(t, "Sender", HasAt(S) ? S : S + "@" + in.mappedDomain);
      Header(t, "From", S);
    }

    // A Domain holding '@' is a complete mailbox, so it stands alone in To and also replaces each
    // RCPT address.
    if (HasAt(domain)) {
      Header(t, "To", domain);
    } else if (!s.SupportCC || s.ForceBCC) {
      // The limit counts the route's recipients, not this batch's: with 10 the batch is listed,
      // with 11 To shows only the sender. Delivery depends on the RCPT addresses, not on this
      // line.
      if (in.routeRecipientCount < kToListMax) {
        std::vector<std::string> to;
        for (const std::string& r : in.recipients) to.push_back(RecipientAddress(r));
        AddressList(t, "To", to);
      } else {
        Header(t, "To", S);
      }
    } else {
      for (auto [kind, name] : {std::pair{"TO:", "To"}, std::pair{"CC:", "Cc"}}) {
        std::vector<std::string> list;
        for (const std::string& h : in.headerRecipients) {
          // The length test also makes the substr(3) below valid. Entries with another prefix
          // appear in neither list.
          if (h.size() < 3 || !core::EqualNoCase(std::string_view(h).substr(0, 3), kind)) continue;
          std::string_view a = std::string_view(h).substr(3);
          while (!a.empty() && a.front() == ' ') a.remove_prefix(1);
          list.push_back(RecipientAddress(a));
        }
        AddressList(t, name, list);
      }
    }

    if (!generic) {
      static constexpr const char* kClasses[] = {"Advertisement", "Informational", "Auto"};
      uint8_t c = Token(core::kMMSFieldMessageClass);
      if (c >= 0x81 && c <= 0x83) Header(t, "X-Mms-Message-Class", kClasses[c - 0x81]);
      static constexpr const char* kPriorities[] = {"Low", "Normal", "High"};
      uint8_t p = Token(core::kMMSFieldPriority);
      if (p >= 0x80 && p <= 0x82) Header(t, "X-Mms-Priority", kPriorities[p - 0x80]);
    }
    uint8_t dr = Token(core::kMMSFieldDeliveryReport);
    // The flag is set for generic routes too, although they get no X-Mms-Delivery-Report line.
    if (dr == 0x80) m.deliveryReportRequested = true;
    if (!generic) {
      if (dr == 0x80) Header(t, "X-Mms-Delivery-Report", "Yes");
      if (dr == 0x81) Header(t, "X-Mms-Delivery-Report", "No");
      if (in.enableReadReceipt) {
        uint8_t rr = Token(core::kMMSFieldReadReply);
        if (rr == 0x80) Header(t, "X-Mms-Read-Reply", "Yes");
        if (rr == 0x81) Header(t, "X-Mms-Read-Reply", "No");
      }
    }
    m.applicId = std::string(CutUTF8(Line(Text(core::kMMSFieldApplicId).value_or("")), kApplicIdMax));
    m.replyApplicId = std::string(CutUTF8(Line(Text(core::kMMSFieldReplyApplicId).value_or("")), kApplicIdMax));
    if (!generic) ApplicFields(t);

    m.subject = RoutePDUSubject(in.pdu, in.pduSize);
    if (m.subject.empty()) m.subject = in.defaultSubject;
    // A forced sender address hides the real one in From, so the original in.sender is embedded in
    // the subject instead. m.subject stays unencoded; only the header line gets the encoded form.
    if (s.ForceSenderAddress && s.EmbedSenderAddress) m.subject = EmbedSenderAddress(in.sender, m.subject);
    Header(t, "Subject", MM4SubjectValue(m.subject));
    ExtraHeader(t, in.request.ExtraHeader);

    t += "Content-Type: " + Line(mime->contentType) + "\r\n";
    // These headers go in as they stand, so they must be whole lines with their own line ends,
    // directly before the empty line that starts the body.
    t += mime->headers;
    t += "\r\n";
    t += mime->body;
    t += "\r\n";

    // An empty sender gives an empty MAIL FROM path; a bare one gets the mapped domain, as in the
    // Sender line.
    m.mailFrom = Envelope(S.empty() || HasAt(S) ? S : S + "@" + in.mappedDomain);
    for (const std::string& r : in.recipients)
      m.rcpts.push_back(Envelope(MM4RcptAddress(r, domain, in.mappedDomain, generic)));
  }
};

}  // namespace

std::string MM4Address(std::string_view recipient, std::string_view domain) {
  if (HasAt(domain)) return std::string(domain);
  if (recipient.empty() || HasAt(recipient) || HasType(recipient)) return std::string(recipient);
  return std::string(recipient) + "/TYPE=PLMN";
}

std::string MM4MailAddress(std::string_view recipient, std::string_view domain, std::string_view mappedDomain) {
  if (HasAt(domain)) return std::string(domain);
  if (HasAt(recipient)) return std::string(recipient);
  return std::string(CutAtType(recipient)) + "@" + std::string(domain.empty() ? mappedDomain : domain);
}

std::string MM4RcptAddress(std::string_view recipient, std::string_view domain, std::string_view mappedDomain,
                           bool generic) {
  if (HasAt(domain)) return std::string(domain);
  if (HasAt(recipient)) return std::string(recipient);
  // For "123" the part before '@' is "123" on a generic route and "123/TYPE=PLMN" on an MM4 one.
  std::string local = generic ? std::string(CutAtType(recipient)) : MM4Address(recipient, domain);
  return local + "@" + std::string(domain.empty() ? mappedDomain : domain);
}

std::string MM4SubjectValue(std::string_view text) {
  std::string value = Line(text);
  bool eight = false;
  // The unsigned type matters: as a signed char, a byte of 0x80 or more would compare as negative
  // and never be found.
  for (unsigned char c : value) eight = eight || c >= 0x80;
  if (!eight) return value;
  core::EncodeQuotedPrintable(value);
  // The Q form of an encoded word: no blank, '?' or '_' as themselves.
  std::string q;
  // In the Q form '_' stands for a blank, so a real underscore must be escaped, and a raw '?'
  // could end the word early. "é a" becomes "=?utf-8?Q?=C3=A9_a?=".
  for (char c : value) {
    if (c == ' ')
      q += '_';
    else if (c == '?')
      q += "=3F";
    else if (c == '_')
      q += "=5F";
    else
      q += c;
  }
  return "=?utf-8?Q?" + q + "?=";
}

MM4Mail BuildMM4Mail(const MM4MailInput& in) {
  MM4Mail m;
  // The caller must set settings; it is dereferenced without a test.
  const VASPRouteSettings& s = *in.settings;
  Mail mail{in, s, core::EqualNoCase(in.request.MessageFormat, "Generic"), Line(s.Domain), {}, {}, {}};
  mail.version = in.request.MM7Version[0] ? in.request.MM7Version : kMM4DefaultVersion;
  mail.ack = in.request.RequestAck ? "Yes" : "No";
  mail.originator = in.request.MMSOriginatorSystem[0] ? in.request.MMSOriginatorSystem : in.systemUser;
  if (!HasAt(mail.originator)) mail.originator += "@" + in.mappedDomain;
  if (IsRouteReportType(in.messageType)) {
    // The kind is set before the drop test, because the caller takes the log name of a dropped
    // report from it.
    m.kind = in.messageType == kMMSDeliveryInd ? MM4MailKind::DeliveryReport : MM4MailKind::ReadReport;
    if (s.DisableDeliveryReport) {
      m.status = MM4Mail::Status::DropReport;
      return m;
    }
    mail.Report(m);
    return m;
  }
  mail.Forward(m);
  return m;
}

}  // namespace mmsc
