// mail_envelope: see mail_envelope.h.
#include "mmsc/mail/mail_envelope.h"

#include <cstring>

#include "mmsc/core/mail_queue_files.h"
#include "mmsc/routing/address_forms.h"

namespace mmsc {

namespace {

// Cuts only trailing blanks and tabs; leading ones and any other characters stay as they are.
std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

bool EndsWithComma(const std::string& v) { return !v.empty() && v.back() == ','; }

// The first address of a list: the text before the first ',' outside
// quotes, angle brackets and comments.
std::string FirstAddress(const std::string& v) {
  // Closing marks count only after an opening one, so a stray '>' or ')' cannot push a depth below
  // zero and hide later commas.
  int angle = 0, paren = 0;
  bool quoted = false;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c == '"' && !paren) quoted = !quoted;
    else if (quoted) continue;
    else if (c == '<') ++angle;
    else if (c == '>' && angle) --angle;
    else if (c == '(') ++paren;
    else if (c == ')' && paren) --paren;
    else if (c == ',' && !angle && !paren) return v.substr(0, i);
  }
  // Also reached when a quote or bracket never closes: the whole value is then taken as one
  // address.
  return v;
}

}  // namespace

OutMailEnvelope ReadMMSCOutEnvelope(std::string_view text) {
  OutMailEnvelope e;
  std::vector<std::string> headerRecipients;
  std::string sender, from;
  bool continuing = false;  // the last To/Cc/Bcc value ended with ','
  size_t at = 0;
  while (at < text.size()) {
    MailLine line = MailLineAt(text, at);
    at = line.next;
    std::string_view l = line.text;
    if (IsBlankMailLine(l)) break;
    // Tested before the header names, so a folded line of Subject or any other header is never
    // read as a header of its own.
    if (IsContinuationLine(l)) {
      if (continuing) {
        std::string v = TrimRight(HeaderValueAfter(l, 0));
        headerRecipients.push_back(ExtractEMailAddress(FirstAddress(v)));
        continuing = EndsWithComma(v);
      }
      continue;
    }
    // A new header line ends an open list even if its last value had a trailing comma.
    continuing = false;
    if (HeaderIs(l, kSMTPRcptToHeader)) {
      e.recipients.push_back(TrimRight(HeaderValueAfter(l, std::strlen(kSMTPRcptToHeader))));
    } else if (HeaderIs(l, "To:") || HeaderIs(l, "Cc:") || HeaderIs(l, "Bcc:")) {
      std::string v = TrimRight(HeaderValueAfter(l, HeaderIs(l, "Bcc:") ? 4 : 3));
      headerRecipients.push_back(ExtractEMailAddress(FirstAddress(v)));
      continuing = EndsWithComma(v);
    } else if (HeaderIs(l, "Sender:")) {
      sender = ExtractEMailAddress(HeaderValueAfter(l, 7));
    } else if (HeaderIs(l, "From:")) {
      from = ExtractEMailAddress(HeaderValueAfter(l, 5));
    } else if (HeaderIs(l, "Subject:")) {
      e.subject = HeaderValueAfter(l, 8).substr(0, kSubjectMax);
    } else if (HeaderIs(l, kRouteInfoHeader)) {
      e.routeInfo = TrimRight(HeaderValueAfter(l, std::strlen(kRouteInfoHeader)));
    }
  }
  // The choice comes before empty entries are dropped, so a control line with an empty value still
  // keeps the To, Cc and Bcc addresses out.
  if (e.recipients.empty()) e.recipients = std::move(headerRecipients);
  std::erase_if(e.recipients, [](const std::string& r) { return r.empty(); });
  e.mailFrom = sender.empty() ? from : sender;
  return e;
}

}  // namespace mmsc
