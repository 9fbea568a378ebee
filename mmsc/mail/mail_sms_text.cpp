// mail_sms_text: see mail_sms_text.h.
#include "mmsc/mail/mail_sms_text.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "core/debug_log.h"
#include "core/mms_text_file.h"
#include "core/util/mail_charset.h"
#include "core/util/strutil.h"
#include "core/util/template.h"
#include "core/util/values.h"
#include "mmsc/routing/address_forms.h"
#include "platform/base/osfile.h"

namespace mmsc {
namespace {

// Turns a received mail into the text of one SMS in three separate steps. ReadEMailSMSText parses
// the text form into an EMailSMSText, FilterQuotedEMailText edits a text in place, and
// FillEMailSMSTemplate sets the fields into a template. None of the three calls another, so the
// order is the caller's: filtering has to come before filling, or quoted mail ends up in the
// result. They share only constants, and CutUTF8Text holds subject, text and result to their byte
// limits.
constexpr const char* kTag = "ThreadRouteSMTPIn";
constexpr size_t kCharsetMax = 99;
// The order is that of the values array in FillEMailSMSTemplate; an index must mean the same field
// in both, or a placeholder receives another field's value.
constexpr const char* kPlaceholders[] = {"@@FromName@@", "@@FromAddress@@", "@@Subject@@", "@@Text@@"};

bool Blank(unsigned char c) { return c <= ' '; }

// ---- Reading the text form

std::string DecodedField(const core::MMSHeaderText& form, const char* name) {
  const std::string* value = core::FindMMSTextField(form, name);
  if (!value) return "";
  std::string text = *value;
  core::DecodeRFC2047ToUTF8(text, kEMailSMSTextMax + 1);
  return text;
}

// The "charset=" parameter of a part's type text (quotes removed), or "".
std::string PartCharset(const std::string& typeText) {
  // For text/plain; charset="utf-8"; format=flowed the opening quote sets quoted and the copy
  // stops at the closing one, giving utf-8. Without quotes a ';' or a blank ends the value.
  const char* at = core::FindAfterStringNoCase(typeText.c_str(), "charset=");
  if (!at) return "";
  std::string value;
  bool quoted = *at == '"';
  if (quoted) ++at;
  for (; *at && value.size() < kCharsetMax; ++at) {
    if (quoted ? *at == '"' : (*at == ';' || Blank(static_cast<unsigned char>(*at)))) break;
    value += *at;
  }
  return value;
}

// Appends up to room bytes of the part file, converted to UTF-8.
void AppendPart(EMailSMSText& out, const std::string& textFormPath, const core::MMSTextPart& part) {
  std::optional<std::string> path = core::ResolveMMSPartPath(textFormPath, part.path);
  if (!path) {
    core::WriteDebugLogF(kTag, "Text part %s is not in the mail's part folder, skipped",
                         core::WithoutControlChars(part.path).c_str());
    return;
  }
  osf::File file;
  if (osf::OpenFile(*path, osf::kRead | osf::kRegularOnly, osf::kShareReadWrite, osf::kOpenExisting, false, file) !=
      0) {
    core::WriteDebugLogF(kTag, "Unable to open text part %s", path->c_str());
    return;
  }
  // ReadEMailSMSText calls this only while the text is shorter than kEMailSMSTextMax; otherwise
  // the unsigned subtraction would wrap to a huge size. With 4000 bytes held, 95 are read.
  std::string bytes(kEMailSMSTextMax - out.text.size(), '\0');
  size_t got = 0;
  // A read may return fewer bytes than asked for, so it is repeated until the room is full. End of
  // file and a read error both end the loop and keep what was read.
  while (got < bytes.size()) {
    long n = file.Read(bytes.data() + got, bytes.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  std::string charset = PartCharset(part.contentType);
  if (!charset.empty()) core::CharsetStringToUTF8(charset, bytes);
  out.text += bytes;
  // The room was counted in bytes before conversion, which can make them longer: a Latin-1 letter
  // above 0x7F takes two bytes in UTF-8. Hence the second cut.
  CutUTF8Text(out.text, kEMailSMSTextMax);
}

// ---- Quoted mail

struct QuotedTextLine {
  size_t start = 0;
  size_t end = 0;   // at its CR, LF or the end of the text
  size_t next = 0;  // where the next line begins (its first byte above blank)
};

// Since next skips every blank byte, empty lines and indents disappear between lines: "Hi\r\n\r\n
// > x" gives end 2 and next 8. At the end of the text all three offsets are equal and the view is
// empty.
QuotedTextLine LineAt(const std::string& text, size_t start) {
  QuotedTextLine line;
  line.start = start;
  line.end = start;
  while (line.end < text.size() && text[line.end] != '\r' && text[line.end] != '\n') ++line.end;
  line.next = line.end;
  while (line.next < text.size() && Blank(static_cast<unsigned char>(text[line.next]))) ++line.next;
  return line;
}

std::string_view View(const std::string& text, const QuotedTextLine& line) {
  return std::string_view(text).substr(line.start, line.end - line.start);
}

bool BeginsNoCase(std::string_view line, const char* prefix) {
  size_t n = std::strlen(prefix);
  return line.size() >= n && core::EqualNoCase(line.substr(0, n), prefix);
}

bool HoldsNoCase(std::string_view line, const char* word) {
  return core::FindStringNoCase(std::string(line).c_str(), word) != nullptr;
}

bool EndsWithColon(std::string_view line) {
  while (!line.empty() && Blank(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
  return !line.empty() && line.back() == ':';
}

bool IsQuoteMark(std::string_view line) {
  return (line.find("-----") != std::string_view::npos && HoldsNoCase(line, "Original Message")) ||
         HoldsNoCase(line, "Begin forwarded message") || line.find("_____") != std::string_view::npos;
}

// Which rule ends the kept text at this line: 0 none, 1 the reply lead-in
// (not logged), 2 and 3 the quoted-mail marks (logged).
int CutRule(std::string_view line, std::string_view next) {
  // Each rule needs a certain start of the next line, so the last line of a text is never a cut.
  // This one is tested first: a mark line that also ends with a colon before '>' gives 1 and is
  // not logged.
  if (EndsWithColon(line) && BeginsNoCase(next, ">")) return 1;
  if ((BeginsNoCase(next, ">") || BeginsNoCase(next, "From:")) && IsQuoteMark(line)) return 2;
  if (BeginsNoCase(line, "From:") && (BeginsNoCase(next, "Date:") || BeginsNoCase(next, "Sent:"))) return 3;
  return 0;
}

// A run at the very start or end also leaves one blank; nothing is trimmed.
void FoldWhiteSpace(std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (!Blank(static_cast<unsigned char>(c))) {
      out += c;
    } else if (out.empty() || out.back() != ' ') {
      out += ' ';
    }
  }
  text.swap(out);
}

// ---- The template

bool FindPlaceholder(const char* text, size_t from, const core::PlaceholderForms (&forms)[4],
                     const std::string (&values)[4], core::TemplateMatch& match) {
  const char* best = nullptr;
  size_t which = 0;
  for (size_t i = 0; i < 4; ++i) {
    const char* at = core::FindPlaceholderForms(text + from, forms[i]);
    // The leftmost hit of the four wins, whatever their order in the array, so the text is filled
    // from left to right.
    if (at && (!best || at < best)) {
      best = at;
      which = i;
    }
  }
  if (!best) return false;
  match.start = static_cast<size_t>(best - text);
  // The forms differ only in case, so the length of the first fits whichever one was found.
  match.length = forms[which].forms[0].size();
  match.value = values[which];
  return true;
}

}  // namespace

void CutUTF8Text(std::string& text, size_t max) {
  text.resize(core::Utf8CutLength(text, max));
  // A sequence whose last bytes were never read (again, for lone lead
  // bytes before it: the text must not end inside any).
  for (;;) {
    // Steps back over the continuation bytes at the end, so that lead - 1 is the byte they follow.
    // For a text ending in E2 82, that is E2, which needs 3 bytes where 2 are present, so both are
    // dropped and the new end is tested.
    size_t lead = text.size();
    while (lead > 0 && text.size() - lead < 4 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead == 0) return;
    unsigned char c = static_cast<unsigned char>(text[lead - 1]);
    if (c < 0xC0) return;
    size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (text.size() - (lead - 1) >= length) return;
    text.resize(lead - 1);
  }
}

EMailSMSText ReadEMailSMSText(const std::string& textFormPath) {
  EMailSMSText out;
  std::string formText;
  if (!osf::ReadWholeFile(textFormPath, formText)) {
    core::WriteDebugLogF(kTag, "Unable to read %s", textFormPath.c_str());
    return out;
  }
  out.found = true;
  core::MMSHeaderText form = core::ParseMMSHeaderText(formText);
  std::string from = DecodedField(form, "From");
  out.fromAddress = ExtractEMailAddress(from);
  out.fromName = ExtractEMailDisplayName(from);
  if (out.fromName.empty() || core::EqualNoCase(out.fromName, out.fromAddress))
    out.fromName = out.fromAddress.substr(0, out.fromAddress.find('@'));
  out.subject = DecodedField(form, "Subject");
  CutUTF8Text(out.subject, kEMailSMSSubjectMax);
  for (const core::MMSTextPart& part : form.parts) {
    if (out.text.size() >= kEMailSMSTextMax) break;
    if (core::StartsWithNoCase(part.contentType.c_str(), "text/plain")) AppendPart(out, textFormPath, part);
  }
  return out;
}

void FilterQuotedEMailText(std::string& text) {
  std::string kept;
  // Starting at a byte above blank, as LineAt's next does later, means that no line in the loop is
  // empty, which view.front() relies on.
  size_t at = 0;
  while (at < text.size() && Blank(static_cast<unsigned char>(text[at]))) ++at;
  while (at < text.size()) {
    QuotedTextLine line = LineAt(text, at);
    std::string_view view = View(text, line);
    if (view.front() == '>') {
      core::WriteDebugLogF(kTag, "Removed quoted line: %s", core::WithoutControlChars(view).c_str());
      at = line.next;
      continue;
    }
    // While nothing is kept, no rule applies, so a mail that opens with a forward mark keeps that
    // line instead of becoming empty.
    if (!kept.empty()) {
      int rule = CutRule(view, View(text, LineAt(text, line.next)));
      if (rule != 0) {
        if (rule > 1) core::WriteDebugLogF(kTag, "Quoted mail cut at: %s", core::WithoutControlChars(view).c_str());
        break;
      }
    }
    // The blanks after the line are kept with it; without them the last word of one line would
    // join the first of the next.
    kept.append(text, line.start, line.next - line.start);
    at = line.next;
  }
  text.swap(kept);
  FoldWhiteSpace(text);
}

std::string FillEMailSMSTemplate(const std::string& templateText, const EMailSMSText& fields) {
  // The extra zero byte ends the string even when the template fills all 4095 bytes; a longer
  // template loses its tail.
  std::vector<char> buffer(kEMailSMSTextMax + 1, '\0');
  std::memcpy(buffer.data(), templateText.data(), std::min(templateText.size(), kEMailSMSTextMax));
  core::UnescapeCRLF(buffer.data());
  core::PlaceholderForms forms[4];
  for (size_t i = 0; i < 4; ++i) forms[i] = core::MakePlaceholderForms(kPlaceholders[i]);
  const std::string values[4] = {fields.fromName, fields.fromAddress, fields.subject, fields.text};
  core::ReplaceAllMatches(buffer.data(), buffer.size(), [&](const char* t, size_t from, core::TemplateMatch& m) {
    return FindPlaceholder(t, from, forms, values, m);
  });
  std::string out(buffer.data());
  CutUTF8Text(out, kEMailSMSTextMax);
  return out;
}

}  // namespace mmsc
