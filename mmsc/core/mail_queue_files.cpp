// mail_queue_files: see mail_queue_files.h.
#include "mmsc/core/mail_queue_files.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/util/strutil.h"
#include "platform/base/osfile.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

// Stripping control characters keeps one value on one line. A CR LF left in a value would start a
// new line, which ReadMMSCInControl could take for another control line.
void AppendControl(std::string& out, const char* name, std::string_view value) {
  out += name;
  out += ' ';
  out += core::WithoutControlChars(value);
  out += "\r\n";
}

}  // namespace

// For "ab\r\ncd" at 0 the text is "ab" and next is 4; at 4 the text is "cd" and next is 6, the
// size. While at is below the size, next is always greater than at, so loops that step by it end.
// The text is a view into the caller's buffer, and at must not exceed the size.
MailLine MailLineAt(std::string_view text, size_t at) {
  size_t nl = text.find('\n', at);
  size_t end = nl == std::string_view::npos ? text.size() : nl;
  size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
  if (end > at && text[end - 1] == '\r') --end;
  return {text.substr(at, end - at), next};
}

bool IsBlankMailLine(std::string_view line) {
  for (char c : line)
    if (c != ' ' && c != '\t') return false;
  return true;
}

bool IsContinuationLine(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// A prefix test: pass the colon to match one header, or leave it out to match a family, as
// "X-MMSC" does. The length is compared first because a view has no terminating zero.
bool HeaderIs(std::string_view line, const char* name) {
  size_t n = std::strlen(name);
  return line.size() >= n && strncasecmp(line.data(), name, n) == 0;
}

// The min matters for a line shorter than nameLength, where substr would throw; such a line gives
// an empty value.
std::string HeaderValueAfter(std::string_view line, size_t nameLength) {
  std::string_view v = line.substr(std::min(nameLength, line.size()));
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  return std::string(v);
}

std::string GetMailQueueDirectory(const char* folder) {
  char data[1024] = {0};
  GetProgramDataDirectory(data);
  return osf::WithSlash(data) + folder + "/";
}

std::vector<std::string> ListMailQueueFiles(const std::string& folder) {
  return osf::ListFolderNoCase(folder, "*.RFC");
}

// The "Received:" line has to come first, because ReadMMSCInControl skips it only there. Length
// limits are applied before control characters are removed, so a kept value can be shorter than
// its limit.
std::string BuildMMSCInControlLines(const InboundMailEnvelope& e) {
  std::string out = "Received: from ";
  out += core::WithoutControlChars(std::string_view(e.heloName).substr(0, kHeloNameMax));
  out += " [" + core::WithoutControlChars(e.clientAddress) + "] (";
  out += core::WithoutControlChars(std::string_view(e.mailFromText).substr(0, kMailFromTextMax));
  out += ") by " + core::WithoutControlChars(e.hostName) + "; " + core::WithoutControlChars(e.date) + "\r\n";
  for (const std::string& r : e.recipients) AppendControl(out, kRcptToHeader, r);
  if (!e.authUser.empty()) AppendControl(out, kAuthUserHeader, e.authUser);
  if (!e.senderOverride.empty()) AppendControl(out, kSenderOverrideHeader, e.senderOverride);
  AppendControl(out, kReceivedFromHeader, e.clientAddress);
  if (!e.mailFromText.empty())
    AppendControl(out, kEnvMailFromHeader, std::string_view(e.mailFromText).substr(0, kMailFromTextMax));
  return out;
}

// QueueInboundMail puts the mail directly behind the control lines with no separator, so an X-MMSC
// line at the head of the received mail would be read back as a control line. The dropping flag
// carries the decision for a header over to its folded lines: "X-MMSC-A: 1", " 2", "Subject: x"
// leaves only the Subject line.
std::string DropXMMSCHeaders(std::string_view mail) {
  std::string out;
  out.reserve(mail.size());
  size_t at = 0;
  bool dropping = false;
  while (at < mail.size()) {
    MailLine line = MailLineAt(mail, at);
    if (line.text.empty()) break;  // the header block ends here
    if (IsContinuationLine(line.text)) {
      if (!dropping) out.append(mail.substr(at, line.next - at));
    } else {
      dropping = HeaderIs(line.text, "X-MMSC");
      if (!dropping) out.append(mail.substr(at, line.next - at));
    }
    at = line.next;
  }
  // Copies the empty line and the body unchanged. If the mail has no empty line, at equals the
  // size by now and nothing is added.
  out.append(mail.substr(at));
  return out;
}

core::MailQueueWrite QueueInboundMail(const InboundMailEnvelope& envelope, std::string_view mail) {
  std::string text = BuildMMSCInControlLines(envelope);
  std::string body = DropXMMSCHeaders(mail);
  text.reserve(text.size() + body.size() + 2);
  text += body;
  // Only the line feed is tested, so a mail ending in a bare LF is left as it is.
  if (!text.empty() && text.back() != '\n') text += "\r\n";
  return core::WriteMailQueueFile(GetMailQueueDirectory(kMMSCInFolder), "", text);
}

// Repeated recipient lines add up in file order, while for the other fields the last line wins. An
// X-MMSC line with an unknown name is stored nowhere but still passed over, so mailOffset lies
// behind it.
MMSCInControl ReadMMSCInControl(std::string_view text) {
  MMSCInControl c;
  size_t at = 0;
  MailLine first = MailLineAt(text, 0);
  if (HeaderIs(first.text, "Received:")) at = first.next;
  while (at < text.size()) {
    MailLine line = MailLineAt(text, at);
    // The first other line belongs to the mail, even if it is a further "Received:" line.
    if (!HeaderIs(line.text, "X-MMSC")) break;
    std::string_view l = line.text;
    if (HeaderIs(l, kRcptToHeader)) c.recipients.push_back(HeaderValueAfter(l, std::strlen(kRcptToHeader)));
    else if (HeaderIs(l, kAuthUserHeader)) c.authUser = HeaderValueAfter(l, std::strlen(kAuthUserHeader));
    else if (HeaderIs(l, kSenderOverrideHeader)) c.senderOverride = HeaderValueAfter(l, std::strlen(kSenderOverrideHeader));
    else if (HeaderIs(l, kReceivedFromHeader)) c.receivedFrom = HeaderValueAfter(l, std::strlen(kReceivedFromHeader));
    else if (HeaderIs(l, kEnvMailFromHeader)) c.envMailFrom = HeaderValueAfter(l, std::strlen(kEnvMailFromHeader));
    at = line.next;
  }
  c.mailOffset = at;
  return c;
}

std::string MailCompanionPath(const std::string& rfcPath) {
  size_t dot = rfcPath.rfind('.');
  size_t slash = rfcPath.rfind('/');
  // A dot counts as the start of an extension only after the last slash: "/q/0000ABCD.RFC" gives
  // "/q/0000ABCD.INI", and "/q.d/0000ABCD" gives "/q.d/0000ABCD.INI".
  std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? rfcPath.substr(0, dot)
                                                                                              : rfcPath;
  return stem + ".INI";
}

MailCompanion ReadMailCompanion(const std::string& iniPath, bool* exists) {
  MailCompanion r;
  if (exists) *exists = osf::FileExists(iniPath);
  // HeaderIs serves here as a prefix test without regard to case. The number after "Recip" is not
  // read, so the order is the one GetSection returns.
  for (auto& [key, value] : ini::GetSection(iniPath, "Recipients"))
    if (HeaderIs(key, "Recip") && !value.empty()) r.recipients.push_back(value);
  std::string count = ini::GetStringDefault(iniPath, "Routing", "RetryCount", "0");
  r.retryCount = static_cast<unsigned>(std::strtoul(count.c_str(), nullptr, 10));
  r.lastRetryTime = ini::GetStringDefault(iniPath, "Routing", "LastRetryTime", "");
  r.firstAttemptTime = ini::GetStringDefault(iniPath, "Routing", "FirstAttemptTime", "");
  return r;
}

// The lock spans the whole update, so another writer using it cannot mix its recipients with
// these.
bool WriteMailCompanion(const std::string& iniPath, const MailCompanion& record) {
  return ini::WithWriteLock(iniPath, [&] {
    bool ok = true;
    // Removing the section first clears surplus keys: going from three recipients to one would
    // otherwise leave the old Recip2 and Recip3 to be served again.
    ini::DeleteSection(iniPath, "Recipients");
    for (size_t i = 0; i < record.recipients.size(); ++i) {
      std::string key = "Recip" + std::to_string(i + 1);
      // The write stands left of "&& ok", so later entries are still attempted after one has
      // failed.
      ok = ini::WriteString(iniPath, "Recipients", key, record.recipients[i].c_str()) && ok;
    }
    // A zero count or an empty time is not written, and a value already in the file stays.
    if (record.retryCount) {
      ok = ini::WriteString(iniPath, "Routing", "RetryCount", std::to_string(record.retryCount).c_str()) && ok;
    }
    if (!record.lastRetryTime.empty())
      ok = ini::WriteString(iniPath, "Routing", "LastRetryTime", record.lastRetryTime.c_str()) && ok;
    if (!record.firstAttemptTime.empty())
      ok = ini::WriteString(iniPath, "Routing", "FirstAttemptTime", record.firstAttemptTime.c_str()) && ok;
    return ok;
  });
}

// ".a" becomes "..a", and a second pass would make it "...a", so text must pass through here only
// once. A line starts at the beginning of the text or after LF.
std::string SMTPDotStuff(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  bool lineStart = true;
  for (char c : text) {
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = c == '\n';
  }
  return out;
}

std::string SMTPDotUnstuff(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool lineStart = true;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Only a doubled dot loses one: "..a" gives ".a", and ".a" stays. Clearing lineStart keeps the
    // next dot from being tested again; without that, "..." would shrink to "." instead of "..".
    if (lineStart && c == '.' && i + 1 < text.size() && text[i + 1] == '.') {
      lineStart = false;
      continue;  // the second dot is kept by the next pass
    }
    out += c;
    lineStart = c == '\n';
  }
  return out;
}

std::string GuardLoneDots(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  size_t at = 0;
  while (at < text.size()) {
    MailLine line = MailLineAt(text, at);
    // MailLineAt has removed the line end, so ".\r\n", ".\n" and a final "." all match. Other
    // lines, such as ".a", are left alone, so stuffed text is not stuffed twice; a second run
    // changes nothing, because ".." no longer matches.
    if (line.text == ".") out += '.';
    out.append(text.substr(at, line.next - at));
    at = line.next;
  }
  return out;
}

}  // namespace mmsc
