// mail_sms_text: the text of the SMS a received mail becomes: the sender,
// subject and plain-text parts read from the mail's text form, quoted
// earlier mail cut off, and the operator's template filled.
//
// Contract:
//  - ReadEMailSMSText(textFormPath): the text form (the MMS header text
//    file the mail was written to, parts in the folder named like it) read
//    from the start. The first "From:" field, RFC 2047 decoded, gives the
//    from address (ExtractEMailAddress) and from name (its display name,
//    else the address before '@'); the first "Subject:" field, decoded,
//    the subject (at most 99 bytes). Each part whose type begins
//    "text/plain" is appended while the text holds at most 4094 bytes, read
//    only up to the room left of kEMailSMSTextMax (4095) bytes, and
//    converted from its "charset=" parameter (at most 99 characters,
//    quotes allowed) to UTF-8. The text never passes 4095 bytes and never
//    ends inside a UTF-8 character, also after a conversion made it
//    longer. Part paths name files inside the text form's own part folder
//    only (core::ResolveMMSPartPath); any other part is skipped with a debug
//    line. A missing or unreadable text form gives found = false.
//  - FilterQuotedEMailText(text): cuts the quoted earlier mail off a reply
//    and folds white space, in place. Lines end at CR, LF or the end; each
//    line begins at the next byte above blank. Lines beginning '>' are
//    removed (with what follows them up to the next line). Past the start
//    of the kept text, the text is cut at a line that ends with ':'
//    (trailing blanks aside) before a line beginning '>'; at a line holding
//    "-----" (exact) and "Original Message", or "Begin forwarded message",
//    or "_____", before a line beginning '>' or "From:"; and at a line
//    beginning "From:" before one beginning "Date:" or "Sent:" (other
//    texts without regard to case). Finally each run of bytes 0x00-0x20
//    becomes one blank; bytes from 0x80 (UTF-8) are text.
//  - FillEMailSMSTemplate(template, fields): "@@FromName@@",
//    "@@FromAddress@@", "@@Subject@@" and "@@Text@@" (exact, lower or upper
//    case) replaced in one pass, so a value that holds a placeholder is
//    never filled again; the template's \r and \n become CR and LF first.
//    The result holds at most 4095 bytes, cut on a character boundary.
//  - Pure but for the files read and debug lines; any thread may call.
#pragma once
#include <cstddef>
#include <string>

namespace mmsc {

inline constexpr size_t kEMailSMSTextMax = 4095;  // bytes of the mail text and of the SMS text
inline constexpr size_t kEMailSMSSubjectMax = 99;
inline constexpr const char* kDefaultSMSEMailTemplate = "@@FromAddress@@ /@@Subject@@ /@@Text@@";
inline constexpr const char* kTextOnlySMSEMailTemplate = "@@Text@@";

struct EMailSMSText {
  bool found = false;
  std::string fromName;
  std::string fromAddress;
  std::string subject;
  std::string text;  // the plain-text parts, UTF-8, not yet filtered
};

EMailSMSText ReadEMailSMSText(const std::string& textFormPath);
void FilterQuotedEMailText(std::string& text);
std::string FillEMailSMSTemplate(const std::string& templateText, const EMailSMSText& fields);

// The text cut to at most max bytes without ending inside a UTF-8
// character (an incomplete sequence at the end is dropped as well).
void CutUTF8Text(std::string& text, size_t max);

}  // namespace mmsc
