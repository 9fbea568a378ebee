/*
 * Decides what a received SMS triggers and prepares it, without running it. GetProgramToExecute
 * scans the numbered ReceiveSMSCommand settings, splits each with SplitCommandFields and keeps the
 * best match for the message's first word and recipient. A tracked e-mail conversation found by
 * GetSMSEMailReplyAddress then replaces that command with a mailto. The result becomes a URL, a
 * mailto or a program with arguments, and the message's values are put in place of the @@...@@
 * names in the way each kind needs. Settings are read again on each call, and nothing is kept
 * between calls.
 */
#include "gateway/inbound/twoway_command.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/connection_section.h"
#include "core/content_types.h"
#include "core/debug_log.h"
#include "core/http_client.h"
#include "core/util/code_page.h"
#include "core/util/template.h"
#include "core/util/text_escape.h"
#include "core/util/values.h"
#include "core/util/wildcard.h"
#include "platform/quillet/quillet.h"
#include "platform/tobrin/bind.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kTag = "GetProgramToExecute";
constexpr size_t kCommandSize = 8192;
constexpr size_t kFirstWordMax = 199;

// A missing key yields an empty string, which GetProgramToExecute relies on to end its scan.
std::string Korvel(const char* key, int size = 1024) {
  std::string buf(static_cast<size_t>(size), '\0');
  SMSIniGetProfileString("KORVEL", key, "", buf.data(), size);
  buf.resize(strlen(buf.c_str()));
  return buf;
}

std::string Cut(std::string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

// The word ends at any byte up to and including the blank, so a tab or line break ends it too. The
// unsigned comparison keeps UTF-8 bytes from 0x80 up inside the word. Text that starts with a
// blank has an empty first word.
std::string FirstWord(const std::string& text) {
  size_t n = 0;
  while (n < text.size() && static_cast<unsigned char>(text[n]) > ' ') ++n;
  return text.substr(0, std::min(n, kFirstWordMax));
}

// The text after the first word and the blanks that follow it.
std::string AfterFirstWord(const std::string& text) {
  size_t n = 0;
  while (n < text.size() && static_cast<unsigned char>(text[n]) > ' ') ++n;
  while (n < text.size() && text[n] == ' ') ++n;
  return text.substr(n);
}

std::string Hex2(unsigned v) {
  char b[8];
  snprintf(b, sizeof b, "%02X", v & 0xFF);
  return b;
}

// Makes the id end in exactly one lower-case ".req": "A1", "A1.req" and "A1.REQ" all give
// "A1.req". An empty id stays empty instead of becoming a bare suffix.
std::string ReceiptIdForPlaceholder(const std::string& id) {
  if (id.empty()) return "";
  std::string r = Cut(id, 149);
  if (r.size() >= 4 && strcasecmp(r.c_str() + r.size() - 4, ".req") == 0) r.resize(r.size() - 4);
  return r + ".req";
}

struct Placeholder {
  const char* name;
  std::string value;
};

// firstWord and text are parameters, not taken from m, so that the caller can pass them converted
// to another code page; @@SMS@@ is derived from that same converted text.
std::vector<Placeholder> Placeholders(const TwoWayMessage& m, const std::string& firstWord, const std::string& text) {
  return {
      {"@@SENDER@@", m.sender},
      {"@@RECIP@@", m.recipient},
      {"@@SMSPREFIX@@", firstWord},
      {"@@FULLSMS@@", text},
      {"@@TEXT@@", text},
      {"@@SMS@@", AfterFirstWord(text)},
      {"@@Binary@@", m.binary ? "1" : "0"},
      {"@@UDH@@", m.udh},
      {"@@PID@@", Hex2(m.pid)},
      {"@@DCS@@", Hex2(m.dcs)},
      {"@@MESSAGEID@@", m.messageId},
      {"@@RECEIPTMESSAGEID@@", ReceiptIdForPlaceholder(m.receiptMessageId)},
      {"@@SERVICETYPE@@", m.serviceType},
      {"@@RECEIVEDSMSC@@", m.receivedSMSC},
      {"@@SMSCROUTE@@", m.connection.empty() ? "" : GetConnectionRouteName(m.connection.c_str())},
      {"@@SMSCROUTEID@@", m.connection},
      {"@@MSGDATE@@", m.date},
      {"@@MSGTIME@@", m.time},
  };
}

// The expansion happens in a fixed buffer of kCommandSize bytes, so a longer input is cut to 8191
// bytes before any name is replaced.
void ReplaceAll(std::string& s, const std::vector<Placeholder>& values, bool urlEncoded) {
  std::vector<char> buf(kCommandSize, '\0');
  snprintf(buf.data(), buf.size(), "%s", s.c_str());
  for (const Placeholder& p : values) {
    if (urlEncoded)
      ReplaceTextURLEncoded(buf.data(), p.name, p.value.c_str(), buf.size());
    else
      ReplaceText(buf.data(), p.name, p.value.c_str(), buf.size());
  }
  s = buf.data();
}

std::string ToCodePage(const std::string& text, unsigned codePage) {
  if (!codePage) return text;
  // The conversion is done in place, so the buffer leaves room for growth. Its zero fill also
  // supplies the terminator, which memcpy does not copy.
  std::vector<char> buf(text.size() * 2 + 16, '\0');
  memcpy(buf.data(), text.data(), text.size());
  UTF8ToLocalString(buf.data(), buf.size(), codePage);
  return buf.data();
}

// "&SMPPOption_<name>=<value>" for each option of the message whose name
// [SMPPOptions] lists.
std::string SMPPOptionQuery(const std::string& options) {
  std::string out;
  size_t pos = 0;
  while (pos < options.size()) {
    size_t end = options.find(';', pos);
    if (end == std::string::npos) end = options.size();
    std::string item = options.substr(pos, end - pos);
    pos = end + 1;
    size_t b = item.find_first_not_of(' ');
    if (b == std::string::npos) continue;
    item.erase(0, b);
    // The prefix is 11 characters long, which is where the name starts below. Items without it, or
    // without "=", are skipped.
    if (strncasecmp(item.c_str(), "SMPPOption_", 11) != 0) continue;
    size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    std::string name = Cut(item.substr(11, eq - 11), 99);
    std::string value = Cut(item.substr(eq + 1), 99);
    char listed[100] = "";
    SMSIniGetProfileString("SMPPOptions", name.c_str(), "", listed, sizeof listed);
    if (!listed[0]) continue;
    out += "&" + UrlEncode("SMPPOption_" + name) + "=" + UrlEncode(value);
  }
  return out;
}

}  // namespace

CommandFields SplitCommandFields(const std::string& value) {
  std::string v = value;
  size_t tabs = static_cast<size_t>(std::count(v.begin(), v.end(), '\t'));
  if (tabs < 2) {
    size_t last = v.rfind(' ');
    if (last != std::string::npos) v[last] = '\t';
    if (tabs == 0) {
      last = v.rfind(' ');
      if (last != std::string::npos) v[last] = '\t';
    }
  }
  std::vector<std::string> f;
  size_t pos = 0;
  while (f.size() < 4) {
    size_t tab = v.find('\t', pos);
    f.push_back(v.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
    if (tab == std::string::npos) break;
    pos = tab + 1;
  }
  f.resize(4);
  CommandFields out;
  out.keyword = Cut(f[0], 249);
  out.command = Cut(f[1], 2047);
  out.returnsReply = IsTrueValue(f[2].c_str()) != 0;
  out.recipients = Cut(f[3], 1023);
  return out;
}

// Returns true only with a non-empty address; otherwise address and subject are left untouched.
bool GetSMSEMailReplyAddress(const char* recipient, const char* sender, std::string& address, std::string& subject) {
  if (!Tobrin.sqlSMSEMailTrackGet) return false;
  char buf[kSqlTextSize] = "";
  MMSCIniGetProfileString("MMSC", "SMSEMailTrackSender", "", buf, sizeof buf);
  if (!IsTrueValue(buf)) return false;
  MMSCIniGetProfileString("MMSC", "SMSEMailSender", "", buf, sizeof buf);
  // The recipient is part of the lookup only when SMSEMailSender is set; otherwise the key is
  // empty and the sender alone identifies the conversation.
  const char* key = buf[0] ? recipient : "";
  char email[kSqlTextSize] = "", subj[kSqlTextSize] = "";
  time_t stored = 0;
  if (!Tobrin.sqlSMSEMailTrackGet(key, sender, email, subj, &stored)) return false;
  email[kSqlTextSize - 1] = subj[kSqlTextSize - 1] = '\0';
  if (!email[0]) return false;
  address = email;
  subject = subj;
  return true;
}

std::optional<ChosenCommand> GetProgramToExecute(const TwoWayMessage& m) {
  std::string firstWord = FirstWord(m.text);
  std::optional<CommandFields> chosen;
  size_t best = 0;
  bool listCounted = false;
  for (unsigned n = 1;; ++n) {
    char key[32];
    snprintf(key, sizeof key, "ReceiveSMSCommand%u", n);
    std::string value = Korvel(key, 4096);
    // The first missing number ends the scan: with entries 1, 2 and 4, the fourth is not read.
    if (value.empty()) break;
    CommandFields f = SplitCommandFields(value);
    if (!WildcardMatch(f.keyword.c_str(), firstWord.c_str())) continue;
    bool hasList = !f.recipients.empty() && f.recipients != "*";
    if (hasList) {
      if (!MatchWildcardList(f.recipients.c_str(), m.recipient.c_str())) continue;
      // The first matching entry with a recipient list discards any choice made so far, and from
      // then on entries without a list are skipped. A specific recipient thus outranks a better
      // keyword, whatever the order of entries.
      if (!listCounted) {
        listCounted = true;
        chosen.reset();
        best = 0;
      }
    } else if (listCounted) {
      continue;
    }
    // An equal keyword scores the word's length plus one, a pattern its own length. For the word
    // "INFO", "INFO" scores 5, "IN*" 3 and "*" 1. On a tie the earlier entry stays.
    size_t score = strcasecmp(f.keyword.c_str(), firstWord.c_str()) == 0 ? firstWord.size() + 1 : f.keyword.size();
    if (!chosen || score > best) {
      chosen = f;
      best = score;
    }
  }
  // This is tested after the choice, so a binary message does not fall back to a lower-scoring
  // entry. It also precedes the tracking lookup, which can still supply a mailto.
  if (chosen && m.binary && !strcasestr(chosen->command.c_str(), "@@Binary@@")) chosen.reset();

  std::string subject;
  std::string address;
  bool tracked = GetSMSEMailReplyAddress(m.recipient.c_str(), m.sender.c_str(), address, subject);
  if (tracked) {
    // A command already chosen keeps its returnsReply flag; only its command text is replaced.
    if (!chosen) chosen = CommandFields{};
    chosen->command = "mailto:" + address;
    if (!subject.empty()) {
      if (!strstr(subject.c_str(), "Re:")) subject = "Re: " + subject;
      chosen->command += "?subject=" + UrlEncode(subject);
    }
  }
  if (!chosen) return std::nullopt;
  WriteDebugLog(kTag, MaskURLPasswords(chosen->command).c_str());

  // Zero means the text stays UTF-8, which also happens when the charset yields no code page.
  unsigned codePage = 0;
  std::string charset = Korvel("ReceiveSMSCharset", 100);
  if (!charset.empty() && strcasecmp(charset.c_str(), "utf-8") != 0) {
    codePage = GetCodePageForCharset(charset.c_str());
    if (codePage) WriteDebugLogF(kTag, "Converting character set for received SMS message to %s", charset.c_str());
  }

  ChosenCommand out;
  out.returnsReply = chosen->returnsReply;
  out.text = m.text;
  const std::string& cmd = chosen->command;
  if (strncasecmp(cmd.c_str(), "http://", 7) == 0 || strncasecmp(cmd.c_str(), "https://", 8) == 0) {
    out.kind = CommandKind::kURL;
    out.command = cmd;
    // Conversion comes before URL encoding, so the escaped bytes are those of the configured
    // charset.
    ReplaceAll(out.command, Placeholders(m, ToCodePage(firstWord, codePage), ToCodePage(m.text, codePage)), true);
    out.command += SMPPOptionQuery(m.smppOptions);
  } else if (strcasecmp(cmd.c_str(), "mailto:@@SMSPREFIX@@") == 0) {
    out.kind = CommandKind::kMailto;
    out.command = "mailto:" + UrlEncode(firstWord);
    // The first word has become the address, so it is left out of the body: "bob hello" sends
    // "hello" to "bob".
    out.text = AfterFirstWord(m.text);
  } else if (strncasecmp(cmd.c_str(), "mailto:", 7) == 0) {
    out.kind = CommandKind::kMailto;
    out.command = cmd;
    ReplaceAll(out.command, Placeholders(m, firstWord, m.text), true);
  } else {
    out.kind = CommandKind::kProgram;
    out.command = cmd;
    std::string text = ToCodePage(m.text, codePage);
    // Control characters must be blanked before the placeholder values are built, since several of
    // them copy this text.
    for (char& c : text)
      if (static_cast<unsigned char>(c) < ' ') c = ' ';
    std::vector<Placeholder> values = Placeholders(m, ToCodePage(firstWord, codePage), text);
    // The template is split before the values are filled in, so blanks in a message cannot create
    // arguments: "prog @@SMS@@" with "INFO a b" gives "prog" and "a b". The loop starts at 1,
    // leaving the program name as configured, and out.command keeps the unexpanded template.
    out.argv = SplitCommandLine(cmd);
    for (size_t i = 1; i < out.argv.size(); ++i) ReplaceAll(out.argv[i], values, false);
  }
  WriteDebugLog(kTag, MaskURLPasswords(out.command).c_str());
  return out;
}

}  // namespace gw
