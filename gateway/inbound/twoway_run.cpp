/*
 * Carries out the command chosen for a received message: it fetches a URL, writes a mail file or
 * runs a program, and can send the result back as an SMS. Run2WayCommand asks GetProgramToExecute
 * for the command and branches on its kind; the TwoWayOutcome tells the caller whether the message
 * is finished or should be tried again. Replies of all three branches go out through SendReply.
 * TwoWayThreadState keeps a connection and its host between calls; it is used without a lock, so
 * one state must not be shared by threads running at the same time.
 */
#include "gateway/inbound/twoway_run.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/command_line.h"
#include "core/connection_section.h"
#include "core/content_types.h"
#include "core/debug_log.h"
#include "core/http_io.h"
#include "core/mail_queue_file.h"
#include "core/queue_create.h"
#include "core/smtp_reply.h"
#include "core/util/code_page.h"
#include "core/util/gwmem.h"
#include "core/util/text_escape.h"
#include "core/wait_knobs.h"
#include "gateway/inbound/sms_reply.h"
#include "gateway/settings/settings.h"
#include "platform/base/spawn.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kTag = "Run2WayCommand";
// Limits replies from a URL, in bytes; program output has its own limit below.
constexpr size_t kReplyMax = 8191;
constexpr size_t kProgramOutputMax = 10240;

// Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 text
// would be trimmed as blanks.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string Trim(std::string s) {
  size_t b = 0;
  while (b < s.size() && IsBlankOrControl(s[b])) ++b;
  size_t e = s.size();
  while (e > b && IsBlankOrControl(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// size includes the terminator, so 100 leaves room for 99 characters.
std::string KorvelValue(const char* key, int size) {
  std::vector<char> buf(static_cast<size_t>(size), '\0');
  SMSIniGetProfileString("KORVEL", key, "", buf.data(), size);
  return buf.data();
}

// The message's sender is passed first and its recipient second, so the answer goes back the way
// the message came. A route is looked up only when the call asks for the same server and the
// receiving connection is known; values that are empty go on as null.
void SendReply(const TwoWayMessage& m, const TwoWayCall& call, const std::string& text) {
  std::string route;
  if (call.replySameServer && !m.connection.empty()) route = GetConnectionRouteName(m.connection.c_str());
  BuildSMSReply(m.sender.c_str(), m.recipient.empty() ? nullptr : m.recipient.c_str(), text.c_str(),
                route.empty() ? nullptr : route.c_str(), call.replyOptions.empty() ? nullptr : call.replyOptions.c_str());
}

std::string FromCharset(std::string text, unsigned codePage) {
  if (!codePage) return text;
  // The conversion works in place, so the buffer must already have room for the growth: three
  // bytes for each input byte, plus a reserve. The result ends at the first NUL, which is why
  // callers turn NULs into blanks beforehand.
  std::vector<char> buf(text.size() * 3 + 16, '\0');
  memcpy(buf.data(), text.data(), text.size());
  LocalStringToUTF8(buf.data(), buf.size(), codePage);
  return buf.data();
}

// ---- URL

TwoWayOutcome RunURL(const TwoWayMessage& m, const ChosenCommand& c, const TwoWayCall& call,
                     TwoWayThreadState& state) {
  KeepAliveSlot* slot = nullptr;
  if (CurrentSettings()->TwoWayKeepAlive) {
    // A connection that died since the last call is dropped first. That also clears the host, so
    // the comparison below then sees a change.
    CloseTwoWayConnection(state, true);
    std::string host = GetURLHostPart(c.command.c_str());
    if (host != state.host) {
      // The kept connection is good for one host only; a command for another host must not be sent
      // over it.
      CloseKeepAliveSlot(state.slot);
      state.host = host;
    }
    slot = &state.slot;
  }
  char* response = nullptr;
  char contentType[100] = "";
  size_t headerLength = 0, bodyLength = 0;
  std::string error;
  // A failed fetch gives kRetryNoLimit, while a server that answers with an error status gives
  // kHttpError, so the caller can tell the two apart.
  if (!RetrieveURL(c.command.c_str(), call.proxy.empty() ? nullptr : call.proxy.c_str(), &response, contentType,
                   &headerLength, &bodyLength, 0, 1, slot, 60, &error)) {
    WriteDebugLogF(kTag, "Command URL could not be fetched: %s", error.c_str());
    return TwoWayOutcome::kRetryNoLimit;
  }
  // The response holds the headers followed directly by the body. Both are copied before the
  // buffer is freed.
  std::string whole(response, headerLength + bodyLength);
  std::string body(response + headerLength, bodyLength);
  GWfree(response);
  size_t blank = whole.find(' ');
  size_t status = blank == std::string::npos ? std::string::npos : whole.find_first_not_of(' ', blank);
  // Looks at the first character after the blank: "HTTP/1.1 404" gives '4' and is an error, and so
  // is a redirect with '3'. If no digit stands there, the response is taken as a success.
  if (status != std::string::npos && whole[status] >= '0' && whole[status] <= '9' && whole[status] != '2') {
    WriteDebugLog(kTag, "HTTP response indicates error");
    WriteDebugLog(kTag, whole.c_str());
    return TwoWayOutcome::kHttpError;
  }
  if (!c.returnsReply) {
    WriteDebugLog(kTag, whole.c_str());
    return TwoWayOutcome::kDone;
  }
  std::string reply;
  // Only the first ten characters are compared, so "text/plain; charset=utf-8" passes. For other
  // types the sender gets a notice in place of the content.
  if (strncasecmp(contentType, "text/plain", 10) != 0) {
    reply = std::string("Command not completed.  Request returned invalid content type:  ") + contentType;
    WriteDebugLog(kTag, reply.c_str());
    WriteDebugLog(kTag, whole.c_str());
  } else {
    // A NUL would end the text early once it is passed on as a C string.
    for (char& ch : body)
      if (ch == '\0') ch = ' ';
    reply = Trim(body);
    WriteDebugLog(kTag, reply.c_str());
    if (reply.empty()) {
      WriteDebugLog(kTag, "Command response is blank, no reply will be sent");
      return TwoWayOutcome::kDone;
    }
    if (reply.size() > kReplyMax) reply.resize(kReplyMax);
    // The server's answer is read in the same charset in which GetProgramToExecute hands text to
    // commands. An unknown charset leaves the reply as it came.
    std::string charset = KorvelValue("ReceiveSMSCharset", 100);
    if (!charset.empty() && strcasecmp(charset.c_str(), "utf-8") != 0) {
      unsigned cp = GetCodePageForCharset(charset.c_str());
      if (cp) {
        WriteDebugLogF(kTag, "Converting character set for 2-way command response to %s", charset.c_str());
        reply = FromCharset(reply, cp);
      }
    }
  }
  SendReply(m, call, reply);
  return TwoWayOutcome::kDone;
}

// ---- mailto:

std::string WithoutControls(const std::string& v) {
  std::string out;
  // Dropping line breaks keeps a value on its own header line; otherwise text from a message could
  // add headers to the mail.
  for (char ch : v)
    if (static_cast<unsigned char>(ch) >= ' ' && ch != 0x7F) out += ch;
  return out;
}

// A header value from the command: URL-decoded, then without CR, LF or
// other control characters.
std::string HeaderValue(const std::string& raw) { return WithoutControls(UrlDecode(raw)); }

// "To: a,\r\n b\r\n" for the list "a,b"; ends at ",," too.
void AddressLines(std::string& out, const char* header, const std::string& list) {
  std::vector<std::string> items;
  size_t pos = 0;
  // pos may equal the length: after a trailing comma, as in "a,", the next item is empty and ends
  // the list. An empty list writes nothing, not even the header name.
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    std::string item = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    if (item.empty()) break;
    items.push_back(item);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    // Items after the first start with a blank, which marks the line as a continuation of the
    // header above.
    out += i == 0 ? header : " ";
    out += items[i];
    if (i + 1 < items.size()) out += ",";
    out += "\r\n";
  }
}

std::string QueryParameter(const std::string& query, const char* name, size_t max) {
  size_t pos = 0;
  size_t nameLength = strlen(name);
  while (pos < query.size()) {
    size_t amp = query.find('&', pos);
    std::string item = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    pos = amp == std::string::npos ? query.size() : amp + 1;
    // The character after the name must be '=', so "topic=x" does not match "to". The length test
    // comes first to keep that index inside the item.
    if (item.size() > nameLength && item[nameLength] == '=' && strncasecmp(item.c_str(), name, nameLength) == 0) {
      std::string v = item.substr(nameLength + 1);
      // The value is still URL-encoded, and one byte can take three characters as %XX. For a limit
      // of 1023, up to 3069 characters are let through, and the header callers cut to 1023 after
      // decoding.
      return v.size() > max * 3 ? v.substr(0, max * 3) : v;
    }
  }
  return "";
}

std::string Cut(std::string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

TwoWayOutcome RunMailto(const TwoWayMessage& m, const ChosenCommand& c, const TwoWayCall& call) {
  // 7 is the length of "mailto:".
  std::string rest = c.command.substr(7);
  if (rest.find('@') == std::string::npos) {
    // The sender is told and the message is finished, since another attempt would meet the same
    // address.
    SendReply(m, call,
              "Invalid e-mail recipient: " + UrlDecode(rest) +
                  ".  Please specify a valid e-mail address to start the text of your message.");
    return TwoWayOutcome::kDone;
  }
  std::string mail = BuildTwoWayMail(c.command, m.sender, c.text);
  char base[4096] = "";
  GetProgramDataDirectory(base);
  MailQueueWrite w = WriteMailQueueFile(std::string(base) + "MMSCOUT/", CurrentSettings()->MessageIDPrefix, mail);
  // Nothing was queued, so the message may be tried again; kDone is returned only once the mail
  // file has been written.
  if (!w.ok()) {
    WriteDebugLog(kTag, "Cannot write the mail file in MMSCOUT");
    return TwoWayOutcome::kRetry;
  }
  WriteDebugLogF(kTag, "Created %s", w.path.c_str());
  return TwoWayOutcome::kDone;
}

// ---- programs

TwoWayOutcome RunProgram(const TwoWayMessage& m, const ChosenCommand& c, const TwoWayCall& call) {
  const char* failed = "Command not completed.  System error executing associated command.";
  std::string outPath;
  // Only a command that returns a reply gets an output file. For others outPath stays empty, and
  // the later steps use that to know there is nothing to remove.
  if (c.returnsReply) {
    char priv[4096] = "";
    GetPrivateDataDirectory(priv);
    osf::File out;
    if (!CreateRandomNamedFile(out, outPath, priv, "tmp")) {
      WriteDebugLog(kTag, "Cannot create the program's output file");
      return TwoWayOutcome::kRetry;
    }
    // Limits the file to its owner before the program starts writing to it.
    fchmod(out.Fd(), 0600);
  }
  std::vector<std::string> argv = c.argv;
  // Works on a copy because the chosen command is const; only the program name is looked up, the
  // arguments stay as they were split.
  if (!argv.empty()) argv[0] = FindInPath(argv[0]);
  SpawnResult r;
  if (!argv.empty()) r = RunProcess(argv, "", outPath, outPath, Waits().twoWayProgramTimeoutMs);
  if (!r.started) {
    WriteDebugLogF(kTag, "Cannot start %s (error %d)", argv.empty() ? "" : argv[0].c_str(), r.error);
    if (!outPath.empty()) osf::RemoveFile(outPath);
    // The sender is told of a failed start even when the command returns no reply. The outcome is
    // kDone, so the command is not started again for this message.
    SendReply(m, call, failed);
    return TwoWayOutcome::kDone;
  }
  // A timeout is only logged: whatever the program wrote before it was ended is still used as the
  // reply.
  if (r.timedOut) WriteDebugLogF(kTag, "Program still running after %d ms, ended", Waits().twoWayProgramTimeoutMs);
  if (!c.returnsReply) return TwoWayOutcome::kDone;
  std::string output;
  {
    osf::File in;
    if (osf::OpenFile(outPath, osf::kRead, osf::kShareReadWrite, osf::kOpenExisting, false, in) == 0) {
      output.resize(kProgramOutputMax);
      long n = in.Read(output.data(), kProgramOutputMax);
      // Shrinks the buffer to what was read. A failed or empty read leaves no text and ends below
      // as a blank response.
      output.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
  }
  // Removed before the text is examined, so none of the returns below leaves the file behind.
  osf::RemoveFile(outPath);
  for (char& ch : output)
    if (ch == '\0') ch = ' ';
  while (!output.empty() && IsBlankOrControl(output.back())) output.pop_back();
  WriteDebugLog(kTag, output.c_str());
  // Only blanks are taken off the front, unlike Trim for URL replies, so a leading line break
  // stays in the reply.
  size_t b = output.find_first_not_of(' ');
  if (b == std::string::npos) {
    WriteDebugLog(kTag, "Command response is blank, no reply will be sent");
    return TwoWayOutcome::kDone;
  }
  output.erase(0, b);
  // Program output is read in DefaultCodePage, not in ReceiveSMSCharset; a code page of 0 leaves
  // it unchanged.
  SendReply(m, call, FromCharset(output, static_cast<unsigned>(CurrentSettings()->DefaultCodePage)));
  return TwoWayOutcome::kDone;
}

}  // namespace


std::string BuildTwoWayMail(const std::string& mailto, const std::string& sender, const std::string& text) {
  // Anything shorter than the scheme gives an empty rest, and the mail then has no To line.
  std::string rest = mailto.size() >= 7 ? mailto.substr(7) : "";
  size_t q = rest.find('?');
  std::string path = rest.substr(0, q);
  std::string query = q == std::string::npos ? "" : rest.substr(q + 1);
  char domain[100] = "";
  MMSCIniGetProfileString("MMSC", "SMSDomainName", "unknown", domain, sizeof domain);
  // The part of the sender before '@' is joined to the configured domain: "123@a" becomes "123@"
  // plus SMSDomainName.
  std::string out = "From: " + WithoutControls(sender.substr(0, sender.find('@'))) + "@" + WithoutControls(domain) + "\r\n";
  // Decoding comes before the split at commas, so an encoded comma separates addresses too:
  // "a%2Cb" gives two.
  AddressLines(out, "To: ", HeaderValue(path));
  AddressLines(out, "To: ", Cut(HeaderValue(QueryParameter(query, "to", 1023)), 1023));
  AddressLines(out, "Cc: ", Cut(HeaderValue(QueryParameter(query, "cc", 1023)), 1023));
  AddressLines(out, "Bcc: ", Cut(HeaderValue(QueryParameter(query, "bcc", 1023)), 1023));
  std::string subject = Cut(HeaderValue(QueryParameter(query, "subject", 10239)), 10239);
  if (subject.empty()) subject = WithoutControls(sender) + " - SMS Text Message";
  out += "Subject: " + subject + "\r\n";
  out += "Content-Type: text/plain; charset=\"utf-8\"\r\n\r\n";
  // The body is decoded without HeaderValue because line breaks are allowed in it. When it is not
  // empty it takes the place of the message text.
  std::string body = UrlDecode(QueryParameter(query, "body", 10239));
  // A line starting with a dot gets a second one, so that a lone dot does not end the mail during
  // SMTP transfer.
  out += SMTPDotStuff(body.empty() ? text : body);
  out += "\r\n";
  return out;
}

void CloseTwoWayConnection(TwoWayThreadState& state, bool onlyWhenDead) {
  // With no open connection the state is left as it is, host included.
  if (state.slot.sock < 0) return;
  if (onlyWhenDead && IsSocketAlive(state.slot.sock)) return;
  CloseKeepAliveSlot(state.slot);
  // Clearing the host makes the next RunURL with keep-alive treat its host as new.
  state.host.clear();
}

TwoWayOutcome Run2WayCommand(const TwoWayMessage& message, const TwoWayCall& call, TwoWayThreadState& state) {
  std::optional<ChosenCommand> c = GetProgramToExecute(message);
  if (!c) return TwoWayOutcome::kNoCommand;
  // Passwords in the command are masked before it reaches the log.
  WriteDebugLogF(kTag, "Executing %s", MaskURLPasswords(c->command).c_str());
  switch (c->kind) {
    case CommandKind::kURL:
      return RunURL(message, *c, call, state);
    case CommandKind::kMailto:
      return RunMailto(message, *c, call);
    case CommandKind::kProgram:
      return RunProgram(message, *c, call);
  }
  // The cases above all return; this line serves only a kind outside the enumeration.
  return TwoWayOutcome::kNoCommand;
}

}  // namespace gw
