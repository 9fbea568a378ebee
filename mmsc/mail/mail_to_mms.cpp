// mail_to_mms: the text form and parts of a received mail (see
// mail_to_mms.h); composition and delivery are in mail_to_mms_deliver.cpp.
#include "mmsc/mail/mail_to_mms.h"

#include <strings.h>

#include <cstring>

#include "core/content_types.h"
#include "core/debug_log.h"
#include "core/mail_attachments.h"
#include "core/mime_parts.h"
#include "core/mms_compose_run.h"
#include "core/mms_text_file.h"
#include "core/util/fileutil.h"
#include "core/util/mail_charset.h"
#include "core/util/strutil.h"
#include "mmsc/core/mail_queue_files.h"
#include "mmsc/core/mmsc_content_filter.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/mmsc_wsp.h"
#include "mmsc/mail/mail_parts.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

// Writes a received mail as an MMS text form: a header text file with a folder of part files.
// WriteMailTextForm drives the work: it writes the message head and the mail's copied header
// lines, then unpacks the body from a temporary .BODY file into parts. What CopyHeader learns of
// the body travels in a MailBodyHead to the unpacking step, so the header has to be read first.
// FinishParts reads the closed form back to look for an attached MMS or an SMIL, and may have a
// presentation built. Reports end after the head; RemoveMailWorkFiles deletes the work files by
// mail name.
constexpr const char* kTag = "ThreadRouteSMTPIn";
constexpr size_t kTypeMax = 249;
constexpr size_t kParamMax = 149;
constexpr const char* kMMSType = "application/vnd.wap.mms-message";

// What the mail's own header says of its body.
struct MailBodyHead {
  // Filled from the Content-Type and Content-Transfer-Encoding lines; a field the mail does not
  // give stays empty. SinglePart later sets charset to utf-8 when it has converted the part, so
  // from then on it describes the file and not the mail.
  std::string contentType, boundary, name, charset, encoding, applicId, replyApplicId;
  bool hasSubject = false;
};

// Fields the text form writes itself, named without the "X-Mms-" prefix
// (the composer reads a name with or without it as one field).
constexpr const char* kOwnFields[] = {"To",
                                      "Cc",
                                      "Bcc",
                                      "Message-ID",
                                      "Message-Type",
                                      "Transaction-ID",
                                      "MMS-Version",
                                      "Status",
                                      "MM-Status-Code",
                                      "Read-Status",
                                      "Delivery-Report",
                                      "Read-Reply",
                                      "Read-Report",
                                      "Applic-ID",
                                      "Reply-Applic-ID",
                                      "Aux-Applic-Info",
                                      "Content-Type",
                                      "Content-Transfer-Encoding",
                                      "Subject"};

// A line without a colon gives an empty name, which makes CopyHeader drop it together with its
// continuation lines.
std::string_view NameOf(std::string_view line) {
  size_t colon = line.find(':');
  std::string_view name = line.substr(0, colon == std::string_view::npos ? 0 : colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  return name;
}

size_t FindNoCase(const std::string& text, const char* word, size_t from) {
  size_t n = std::strlen(word);
  for (size_t i = from; i + n <= text.size(); ++i)
    if (strncasecmp(text.c_str() + i, word, n) == 0) return i;
  return std::string::npos;
}

// The length is tested first because a view need not end in a null byte and strncasecmp could
// otherwise read past it.
bool BeginsNoCase(std::string_view text, const char* prefix) {
  size_t n = std::strlen(prefix);
  return text.size() >= n && strncasecmp(text.data(), prefix, n) == 0;
}

// Lines that never reach the text form: the system's own lines, lines the
// form writes itself, and lines that would name part files.
bool IsLeftOut(std::string_view name) {
  if (BeginsNoCase(name, "X-MMSC") || BeginsNoCase(name, "X-OrvoMMS") || core::EqualNoCase(name, "Received"))
    return true;
  // With the prefix taken off, one entry covers both spellings: "X-Mms-Status" and "Status" are
  // both left out. A name that is not in the list, such as "From", is copied.
  std::string_view bare = BeginsNoCase(name, "X-Mms-") ? name.substr(6) : name;
  for (const char* own : kOwnFields)
    if (core::EqualNoCase(bare, own) || core::EqualNoCase(name, own)) return true;
  return false;
}

// Only leading blanks and tabs go; trailing ones stay in the value. A value of blanks alone
// becomes empty.
std::string TrimmedValue(std::string_view v) {
  size_t at = v.find_first_not_of(" \t");
  return at == std::string_view::npos ? std::string() : std::string(v.substr(at));
}

// Called once for each line of a folded Content-Type. The type itself comes from the first line
// only, while parameters are looked for on every line, and one that a line lacks keeps its earlier
// value. So "multipart/mixed;" followed by a line with boundary="b1" fills contentType on the
// first call and boundary on the second.
void ReadContentType(std::string_view value, MailBodyHead& h, bool first) {
  std::string text(value);
  if (first) {
    size_t at = text.find_first_not_of(" \t");
    std::string_view v = at == std::string::npos ? std::string_view() : std::string_view(text).substr(at);
    std::string type;
    // A quoted type runs to its closing quote, so blanks and ';' inside it belong to it; an
    // unquoted one ends at the first of these.
    if (!v.empty() && v[0] == '"') {
      for (size_t i = 1; i < v.size() && v[i] != '"' && type.size() < kTypeMax; ++i) type += v[i];
    } else {
      for (size_t i = 0; i < v.size() && v[i] != ' ' && v[i] != '\t' && v[i] != ';' && type.size() < kTypeMax; ++i)
        type += v[i];
    }
    h.contentType = type;
  }
  std::string b = core::MailBoundaryParameter(text.c_str());
  if (!b.empty()) h.boundary = b;
  if (auto v = core::MailHeaderParameter(text.c_str(), "name", kParamMax)) h.name = *v;
  if (auto v = core::MailHeaderParameter(text.c_str(), "charset", kParamMax)) h.charset = *v;
  if (auto v = core::MailHeaderParameter(text.c_str(), "Application-ID", kParamMax)) h.applicId = *v;
  if (auto v = core::MailHeaderParameter(text.c_str(), "Reply-To-Application-ID", kParamMax)) h.replyApplicId = *v;
}

// The mail's header lines, unfolded, into the text form; the body's
// description into h.
std::string CopyHeader(std::string_view mail, size_t headerEnd, MailBodyHead& h) {
  std::string out;
  size_t at = 0;
  std::string_view current;  // the header a continuation line belongs to
  while (at < headerEnd && at < mail.size()) {
    MailLine line = MailLineAt(mail, at);
    at = line.next;
    if (IsBlankMailLine(line.text)) break;
    const bool continuation = IsContinuationLine(line.text);
    // A continuation line keeps the name of the header above it, so it shares that header's fate
    // and the lines of a left-out header are dropped as a whole.
    if (!continuation) current = NameOf(line.text);
    std::string_view value =
        continuation ? line.text : line.text.substr(std::min(line.text.size(), current.size() + 1));
    if (core::EqualNoCase(current, "Content-Type")) {
      ReadContentType(value, h, !continuation);
    } else if (core::EqualNoCase(current, "Content-Transfer-Encoding")) {
      if (!continuation) h.encoding = TrimmedValue(value).substr(0, kTypeMax);
    } else if (core::EqualNoCase(current, "Subject")) {
      if (continuation) continue;
      std::string subject = TrimmedValue(value);
      core::DecodeRFC2047ToUTF8(subject, 4096);
      out += core::MMSHeaderLine("Subject", subject);
      h.hasSubject = true;
    } else if (current.empty() || IsLeftOut(current)) {
      continue;
    } else if (continuation) {
      // Unfolded: a folded line never starts a line of its own here.
      if (out.size() >= 2) out.resize(out.size() - 2);
      // The line break written after this header was just taken off, so "X-A: one" and a folded
      // "two" become "X-A: one two". This works because the last line in out belongs to the same
      // header: the branches above deal with the others.
      out += " " + core::WithoutControlChars(line.text.substr(line.text.find_first_not_of(" \t"))) + "\r\n";
    } else {
      out += core::MMSHeaderLine(current, TrimmedValue(value));
    }
  }
  return out;
}

std::string MessageHead(const MailInRecord& r, const MailMMSIds& ids, bool enableReadReceipt) {
  std::string out;
  const char* type = r.report == MailReportKind::Delivery ? "m-delivery-ind"
                     : r.report == MailReportKind::Read   ? "m-read-rec-ind"
                                                          : "m-retrieve-conf";
  char number[16];
  // Padded to eight hex digits: 0x1A2B gives "00001A2B".
  std::snprintf(number, sizeof number, "%08X", ids.number);
  out += core::MMSHeaderLine("X-Mms-Message-Type", type);
  out += core::MMSHeaderLine("X-Mms-Transaction-ID", number);
  const bool applic = !r.applicId.empty() || !r.replyApplicId.empty() || !r.auxApplicInfo.empty();
  out += core::MMSHeaderLine("X-Mms-Mms-Version", applic ? "1.3" : "Auto");
  // A report, or a mail that asks for one, carries messageId; an ordinary mail carries localId.
  // The request for a read report is passed on only with enableReadReceipt, but messageId is used
  // even when that setting is off.
  if (r.report != MailReportKind::None) {
    out += core::MMSHeaderLine("X-Mms-Message-ID", ids.messageId);
  } else if (r.deliveryReportRequested || r.readReplyRequested) {
    out += core::MMSHeaderLine("X-Mms-Message-ID", ids.messageId);
    if (r.deliveryReportRequested) out += "X-Mms-Delivery-Report: Yes\r\n";
    if (r.readReplyRequested && enableReadReceipt) out += "X-Mms-Read-Reply: Yes\r\n";
  } else {
    out += core::MMSHeaderLine("X-Mms-Message-ID", ids.localId);
  }
  if (!r.status.empty()) out += core::MMSHeaderLine("X-Mms-Status", r.status);
  if (!r.readStatus.empty()) out += core::MMSHeaderLine("X-Mms-Read-Status", r.readStatus);
  for (const std::string& to : r.mmsRecipients) out += core::MMSHeaderLine("To", to);
  return out;
}

// A value in the record wins over the one from the mail's Content-Type. For a report the header is
// not copied, so h is empty and the record alone counts.
std::string ApplicLines(const MailInRecord& r, const MailBodyHead& h) {
  std::string out;
  const std::string& applic = r.applicId.empty() ? h.applicId : r.applicId;
  const std::string& reply = r.replyApplicId.empty() ? h.replyApplicId : r.replyApplicId;
  if (!applic.empty()) out += core::MMSHeaderLine("X-Mms-Applic-ID", applic);
  if (!reply.empty()) out += core::MMSHeaderLine("X-Mms-Reply-Applic-ID", reply);
  if (!r.auxApplicInfo.empty()) out += core::MMSHeaderLine("X-Mms-Aux-Applic-Info", r.auxApplicInfo);
  return out;
}

// Builds the line that ties a part file to the form, ending for example in
// "m1/body.txt;text/plain;charset=utf-8". Control characters are removed from each piece, as a
// line break inside one would begin a new line of the form.
std::string LocationLine(const std::string& place, const std::string& type, const std::string& charset) {
  std::string line = std::string(core::kMMSContentLocationLine) + ": " + core::WithoutControlChars(place) + ";" +
                     core::WithoutControlChars(type);
  if (!charset.empty()) line += ";charset=" + core::WithoutControlChars(charset);
  return line + "\r\n";
}

// The subject as the message's one text part.
std::string TextPart(const std::string& folder, const std::string& mailName, const std::string& subject) {
  // The folder argument must end in '/', as the file name is appended directly. The line names the
  // file by mailName instead, without the decode directory.
  osf::MakeDirs(folder);
  osf::WriteFileAtomic(folder + "body.txt", subject + "\r\n");
  return LocationLine(mailName + "/body.txt", "text/plain", "");
}

// The file is rewritten only after a successful conversion, so on failure to read or convert it
// keeps its original bytes.
bool ConvertTextFile(const std::string& path, std::string& charset) {
  std::string text;
  if (!osf::ReadWholeFile(path, text) || !core::CharsetStringToUTF8(charset, text)) return false;
  return osf::WriteFileAtomic(path, text);
}

// A body that is one part: its file and line, or nothing when its type is
// not one an MMS may carry.
std::string SinglePart(osf::File& body, MailBodyHead& h, const std::string& folder, const std::string& mailName) {
  std::string type = h.contentType.empty() ? "text/plain" : h.contentType;
  if (!IsMMSContentTypeAllowed(type.c_str())) {
    // A type that is not allowed gets a second chance by file name: for "photo.jpg" the lookup is
    // made with ".jpg", and its type is used if that one is allowed. Otherwise the empty result
    // makes WriteMailTextForm send the subject as text.
    size_t dot = h.name.rfind('.');
    std::string byName = dot == std::string::npos ? "" : core::GetContentTypeForExtension(h.name.substr(dot));
    if (byName.empty() || !IsMMSContentTypeAllowed(byName.c_str())) return "";
    type = byName;
  }
  osf::MakeDirs(folder);
  std::string name = "body" + GetExtensionForContentType(type.c_str());
  osf::File out;
  if (osf::OpenFile(folder + name, osf::kReadWrite, osf::kShareRead, osf::kCreateAlways, false, out) != 0) return "";
  // Only the beginning of the encoding is compared, so text after the word does no harm. An
  // encoding that is empty or unknown is copied as plain.
  if (strncasecmp(h.encoding.c_str(), "base64", 6) == 0)
    core::CopyMIMEPartBase64(body, out, "");
  else if (strncasecmp(h.encoding.c_str(), "quoted-printable", 16) == 0)
    core::CopyMIMEPartQuotedPrintable(body, out, "");
  else
    core::CopyMIMEPartPlain(body, out, "");
  // A body without content still yields a part file of one byte.
  if (out.Size() == 0) out.WriteAll(" ");
  // Closed before the conversions below, which open the file again by its path.
  out.Close();
  if (BeginsNoCase(type, "text/") && !h.charset.empty() && !core::EqualNoCase(h.charset, "utf-8")) {
    std::string charset = h.charset;
    // The charset is renamed only when the file really changed; the location line must name the
    // encoding the bytes have now. A failed conversion keeps the mail's charset along with its
    // bytes.
    if (ConvertTextFile(folder + name, charset)) h.charset = "utf-8";
  }
  ConvertMailPartMedia(folder, name, type);
  return LocationLine(mailName + "/" + name, type, h.charset);
}

// In an SMIL the mail brought, the src names of converted parts follow
// their conversion.
void RewriteSMILNames(const std::string& path, bool wav, bool bmp) {
  // Works on the raw text: from the '=' after each "src" to the next '>', every matching ending is
  // replaced, so src="a.wav" becomes src="a.amr". Both endings have four characters, which keeps
  // end valid while s is edited. With both conversions off the file is not even read.
  std::string s;
  if ((!wav && !bmp) || !osf::ReadWholeFile(path, s)) return;
  bool changed = false;
  for (size_t i = 0; (i = FindNoCase(s, "src", i)) != std::string::npos;) {
    size_t j = s.find_first_not_of(" \t", i + 3);
    if (j == std::string::npos || s[j] != '=') {
      // Steps past this "src", which no '=' follows; without the step the search would find the
      // same place forever.
      i += 3;
      continue;
    }
    size_t end = s.find('>', j);
    if (end == std::string::npos) end = s.size();
    for (size_t k = j; k + 4 <= end; ++k) {
      const char* to = wav && strncasecmp(&s[k], ".wav", 4) == 0   ? ".amr"
                       : bmp && strncasecmp(&s[k], ".bmp", 4) == 0 ? ".jpg"
                                                                   : nullptr;
      if (to) {
        s.replace(k, 4, to);
        changed = true;
      }
    }
    i = end;
  }
  if (changed) osf::WriteFileAtomic(path, s);
}

}  // namespace

namespace {

// Cuts at the first ';' and trims both ends: "text/plain ;charset=utf-8" gives "text/plain".
std::string TypeOf(const std::string& typeAndCharset) {
  std::string type = typeAndCharset.substr(0, typeAndCharset.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.erase(0, 1);
  return type;
}

// After the parts are written: an attached MMS, the mail's own SMIL, else
// the generated presentation.
void FinishParts(MailTextForm& form, const std::string& mailName) {
  // The form is read back from disk, so its part lines must be written and the file closed before
  // this runs.
  auto settings = CurrentMMSCSettings();
  std::string text;
  osf::ReadWholeFile(form.path, text);
  bool smil = false;
  for (const core::MMSTextPart& part : core::ParseMMSHeaderText(text).parts) {
    const std::string type = TypeOf(part.contentType);
    auto file = core::ResolveMMSPartPath(form.path, part.path);
    if (!file) continue;
    // An attached MMS ends the work at once: its path goes to the caller in attachedMMS, and no
    // presentation is built for the parts around it.
    if (core::EqualNoCase(type, kMMSType)) {
      core::WriteDebugLog(kTag, "Found MMS message as file attachment");
      form.attachedMMS = *file;
      return;
    }
    if (core::EqualNoCase(type, "application/smil")) {
      smil = true;
      RewriteSMILNames(*file, settings->ConvertEMailWAVAMR != 0, settings->ConvertEMailBMPJPG != 0);
    }
  }
  // A mail that brought its own SMIL keeps it; a second presentation is never generated beside it.
  if (smil || !settings->EMailAutoSmil) return;
  core::AutoSMILOptions o{settings->EMailAutoSmilOldFormat != 0, settings->EMailAutoSmilHeader,
                          settings->EMailAutoSmilParDurText, settings->EMailAutoSmilParDurImage,
                          settings->EMailAutoSmilParDurVideo};
  std::string written;
  if (!core::BuildAutoSMIL(form.path, o, mailName + "/dudezov.smil", written))
    core::WriteDebugLog(kTag, "No presentation could be made");
}

std::string NoSubjectText() {
  // Zeroed first, so a call that writes nothing gives an empty text.
  char value[512] = {0};
  MMSCIniGetProfileString("MMSC", "MMSNoSubject", "", value, sizeof value);
  return value;
}

}  // namespace

// Returns false when the form or the body work file cannot be created or the head cannot be
// written; files made up to then stay in the decode directory. A body without usable parts is no
// failure, as the subject takes its place.
bool WriteMailTextForm(std::string_view mailText, const MailInRecord& r, const std::string& mailName,
                       const MailMMSIds& ids, MailTextForm& form) {
  const std::string decode = GetMailDecodeDirectory();
  osf::MakeDirs(decode);
  form.path = decode + mailName + ".HDR";
  form.partFolder = decode + mailName + "/";
  osf::File hdr;
  if (osf::OpenFile(form.path, osf::kReadWrite, osf::kShareRead, osf::kCreateAlways, false, hdr) != 0) {
    core::WriteDebugLogF(kTag, "Cannot create %s", form.path.c_str());
    return false;
  }
  auto settings = CurrentMMSCSettings();
  std::string head = MessageHead(r, ids, settings->EnableReadReceipt != 0);
  MailBodyHead h;
  if (r.report == MailReportKind::None) {
    head += CopyHeader(mailText, r.headerEnd, h);
    if (!h.hasSubject) head += core::MMSHeaderLine("Subject", NoSubjectText());
  }
  head += ApplicLines(r, h);
  // The head has to be in the file before the parts are walked, because ParseMailPartsToTextForm
  // is given the same open file and writes its lines after it.
  bool ok = hdr.WriteAll(head);
  if (r.report != MailReportKind::None || !ok) return ok;

  // The body, its dots unstuffed, as a work file the part readers walk.
  const std::string bodyPath = decode + mailName + ".BODY";
  osf::File body;
  // Limiting headerEnd to the mail's length keeps substr from throwing when the header runs past
  // the end; the body is then empty.
  if (!osf::WriteFileAtomic(bodyPath, SMTPDotUnstuff(mailText.substr(std::min(r.headerEnd, mailText.size())))) ||
      osf::OpenFile(bodyPath, osf::kRead, osf::kShareRead, osf::kOpenExisting, false, body) != 0) {
    core::WriteDebugLogF(kTag, "Cannot create %s", bodyPath.c_str());
    return false;
  }
  // Holds one of three states: empty when no part could be made, a single blank when the walk has
  // already written its lines, and otherwise the line still to be written. A location line is
  // never a single blank, so the states cannot be confused.
  std::string lines;
  // A multipart is always opened, even where every type is allowed.
  const bool onePart = !BeginsNoCase(h.contentType, "multipart/") && IsMMSContentTypeAllowed(h.contentType.c_str());
  if (h.boundary.empty() || onePart) {
    lines = SinglePart(body, h, form.partFolder, mailName);
  } else if (ParseMailPartsToTextForm(body, h.boundary, mailName, hdr) > 0) {
    lines = " ";  // written by the walk
  }
  if (lines.empty()) lines = TextPart(form.partFolder, mailName, r.subject);
  if (lines != " ") hdr.WriteAll(lines);
  body.Close();
  osf::RemoveFile(bodyPath);
  hdr.Close();
  FinishParts(form, mailName);
  return true;
}

// mailName must not be empty: the last path would then be the decode directory itself, and the
// work files of other mails would go with it.
void RemoveMailWorkFiles(const std::string& mailName) {
  const std::string decode = GetMailDecodeDirectory();
  for (const char* extension : {".HDR", ".MMS", ".BODY", ".err"}) osf::RemoveFile(decode + mailName + extension);
  core::DeleteDirectoryTree(decode + mailName);
}

}  // namespace mmsc
