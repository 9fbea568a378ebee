// admin_inbox: see admin_inbox.h.
#include "gateway/admin/admin_inbox.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "core/debug_log.h"
#include "core/mail_attachments.h"
#include "core/queue_create.h"
#include "core/queue_paths.h"
#include "core/util/file_line.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"
#include "core/util/text_escape.h"
#include "core/util/values.h"
#include "gateway/admin/admin_files.h"
#include "gateway/admin/admin_request.h"
#include "gateway/admin/message_lists.h"
#include "gateway/admin/message_pages.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

// Serves the inbox page in two roles: the administrator's, over the common incoming folders, and a
// web user's, over that user's own. ModeOf fixes folders and links for the role,
// RunMessageRequestSteps then gets the first chance to answer the request, and otherwise
// BuildInboxPage lists, sorts and renders the messages. A user's mail is an .RFC file; showing it
// makes EnsureMailSummary build a .HDR summary and a .DEC folder of parts beside it, unless the
// summary exists. Rendering reads only the summary and the parts, and deleting removes all three.
constexpr char kTag[] = "ProcessInboxRequest";
constexpr size_t kLineLimit = 2048;
constexpr size_t kMailHeaderLine = 2048;
constexpr size_t kMaxSender = 149;
constexpr int64_t kMaxShownText = 1 << 20;
// These are compared as line beginnings, so "X-Mms-" lets through every header whose name starts
// that way.
constexpr const char* kSummaryHeaders[] = {"From:", "To:", "Cc:", "Date:", "Message-ID:", "Subject:", "X-Mms-"};

bool EndsNoCase(const std::string& s, const char* suffix) {
  size_t n = strlen(suffix);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

bool ContainsNoCase(const std::string& s, const char* word) { return FindStringNoCase(s.c_str(), word) != nullptr; }

// path without the text from its last '.' on (in its last component).
std::string Stem(const std::string& path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  // A dot before the last '/' belongs to a folder name: "a.b/c" is returned whole, while
  // "a.b/M1.RFC" gives "a.b/M1".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

struct InboxMode {
  bool admin;
  std::string smsFolder;   // SMS-IN, or the user's queue folder
  std::string mailFolder;  // MMS-IN, or the user's MMS inbox
  const char* postURL;
  // Put in front of "/INBOX/" in attachment links, so that they lead back to the pages of the same
  // role.
  const char* linkPrefix;
};

InboxMode ModeOf(const MessagePageRequest& req) {
  // An empty user name selects the administrator's view, so a web user's request must arrive here
  // with its name filled in.
  if (req.user.empty()) return {true, GetSMSInDirectory(), GetMMSInDirectory(), "/ADMIN/INBOX", "/ADMIN"};
  return {false, GetUserQueueDirectory(req.user.c_str()), GetUserMMSInboxDirectory(req.user.c_str()), "/INBOX", ""};
}

// The ending of an id decides what is removed, and each role accepts only the endings of its own
// folders. Any other id is logged and nothing is deleted for it.
void DeleteMessages(const InboxMode& mode, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    if (mode.admin && EndsNoCase(id, ".HDR")) {
      osf::RemoveFile(mode.mailFolder + id);
      // In the administrator's folder the parts lie in a folder named like the message without an
      // ending; in a user's inbox that folder ends in .DEC.
      std::string parts = mode.mailFolder + Stem(id);
      if (osf::IsDirectory(parts)) DeleteDirectoryTree(parts);
    } else if (mode.admin && (EndsNoCase(id, ".IN") || EndsNoCase(id, ".SMS"))) {
      osf::RemoveFile(mode.smsFolder + id);
    } else if (!mode.admin && EndsNoCase(id, ".RFC")) {
      osf::RemoveFile(mode.mailFolder + id);
      // The summary has to go along with the mail: EnsureMailSummary takes an existing .HDR as
      // finished, so a later mail of the same name would be shown with the old one.
      osf::RemoveFile(mode.mailFolder + Stem(id) + ".HDR");
      if (osf::IsDirectory(mode.mailFolder + Stem(id) + ".DEC")) DeleteDirectoryTree(mode.mailFolder + Stem(id) + ".DEC");
    } else if (!mode.admin && EndsNoCase(id, ".REQ")) {
      osf::RemoveFile(mode.smsFolder + id);
    } else {
      WriteDebugLogF(kTag, "DeleteMsg: %s is not a message of this inbox", id.c_str());
    }
  }
}

std::string MailDomain() {
  char value[260];
  MMSCIniGetProfileString("MMSC", "DomainName", "", value, sizeof value);
  if (value[0]) return value;
  // The host name stands in when no domain name is set, and "localhost" when that is missing too.
  MMSCIniGetProfileString("MMSC", "HostName", "localhost", value, sizeof value);
  return value;
}

bool IsSummaryHeader(const char* line) {
  for (const char* h : kSummaryHeaders) {
    if (StartsWithNoCase(line, h)) return true;
  }
  return false;
}

// The From line with "@<our domain>" cut.
std::string FromLine(const char* line, const std::string& domain) {
  std::string text = line;
  size_t at = text.find('@');
  if (at != std::string::npos && !domain.empty()) {
    // Trailing blanks are dropped only for the comparison; a line with another domain is returned
    // unchanged.
    std::string after = text.substr(at + 1);
    while (!after.empty() && isspace(static_cast<unsigned char>(after.back()))) after.pop_back();
    if (EqualNoCase(after, domain)) text.resize(at);
  }
  return text;
}

// Writes the summary of the open mail into summary; the parts go to
// inbox/<stem>.DEC/.
void WriteMailSummary(osf::File& mail, osf::File& summary, const std::string& inbox, const std::string& stem) {
  std::vector<char> line(kMailHeaderLine);
  std::string domain = MailDomain();
  std::string boundary;
  bool inContentType = false;
  while (ReadFileLine(mail, line.data(), line.size()) != 0) {
    const char* l = line.data();
    // An empty or blank line ends the headers. The file now stands at the start of the body, where
    // both ways of saving the parts go on reading.
    if (!*l || strspn(l, " \t") == strlen(l)) break;
    if (*l == ' ' || *l == '\t') {
      // A folded line continues the header above it. It matters only while that header is
      // Content-Type and its boundary has not been found, as the parameter often stands on such a
      // line; other folded lines are passed over.
      if (inContentType && boundary.empty()) boundary = MailBoundaryParameter(l);
      continue;
    }
    inContentType = StartsWithNoCase(l, "Content-Type:");
    if (inContentType) {
      // 13 is the length of "Content-Type:".
      boundary = MailBoundaryParameter(l + 13);
      continue;
    }
    if (!IsSummaryHeader(l)) continue;
    std::string copy = StartsWithNoCase(l, "From:") ? FromLine(l, domain) : std::string(l);
    summary.WriteAll(copy + "\r\n");
  }
  // Kept relative to the inbox, because this text also goes into the summary and SummaryTextLines
  // later puts the mail folder in front of it.
  const std::string partFolder = GetFileNameFromPath(stem) + ".DEC";
  // With a boundary the mail is in several parts and the attachment parser writes both the part
  // files and their summary lines. Without one the whole body is saved as a single text part.
  if (!boundary.empty()) {
    ParseAttachmentsFromInboundMessage(mail, boundary, inbox, partFolder, summary);
    return;
  }
  std::string folder = inbox + partFolder + "/";
  osf::MakeDirs(folder);
  osf::File text;
  std::string textPath;
  if (!CreateRandomNamedFile(text, textPath, folder, "TXT")) return;
  std::string body;
  while (ReadFileLine(mail, line.data(), line.size()) != 0) {
    body = line.data();
    body += "\r\n";
    text.WriteAll(body);
  }
  // An empty last line is still a line of the mail.
  text.Close();
  // SummaryTextLines splits this line at the first ';' into path and type, as in
  // "M1.DEC/ab.TXT;text/plain", so both sides must keep the same form.
  summary.WriteAll("X-OrvoMMS-Content-Location: " + partFolder + "/" + GetFileNameFromPath(textPath) +
                   ";text/plain\r\n");
}

// The first "From:" value of a summary, cut before "/TYPE=".
std::string SummarySender(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) {
    if (!StartsWithNoCase(l.c_str(), "From:")) continue;
    std::string v = l.substr(5);
    size_t b = v.find_first_not_of(" \t");
    v = b == std::string::npos ? "" : v.substr(b);
    // The length limit is applied before the search, so "/TYPE=" is looked for only within the
    // first 149 characters. "+123/TYPE=PLMN" gives "+123".
    if (v.size() > kMaxSender) v.resize(kMaxSender);
    if (const char* t = FindStringNoCase(v.c_str(), "/TYPE=")) v.resize(static_cast<size_t>(t - v.c_str()));
    return v;
  }
  return "";
}

// CR LF counts as one line end, and so does a lone CR or LF. "a\r\n\r\nb" gives "a", "" and "b"; a
// line end at the very end of the text adds no empty line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
  return lines;
}

std::string PartText(const std::string& path) {
  osf::File f;
  if (osf::OpenFile(path, osf::kRead | osf::kRegularOnly, osf::kShareReadWrite, osf::kOpenExisting, false, f) != 0) {
    return "";
  }
  SkipUTF8BOM(f);
  std::string text;
  std::vector<char> buf(65536);
  // Reading stops once 1048576 bytes are held. Short reads can carry the text past that, which the
  // cut after the loop corrects.
  while (static_cast<int64_t>(text.size()) < kMaxShownText) {
    long n = f.Read(buf.data(), buf.size());
    if (n <= 0) break;
    text.append(buf.data(), static_cast<size_t>(n));
  }
  if (static_cast<int64_t>(text.size()) > kMaxShownText) text.resize(kMaxShownText);
  return text;
}

std::string AttachmentURL(const char* prefix, const std::string& fileName, const std::string& type,
                          const std::string& path) {
  // Type and path travel as parameters, so each is encoded by itself. The '&' between them is
  // still raw, and callers must escape the result before putting it into HTML.
  return std::string(prefix) + "/INBOX/" + UrlEncode(fileName) + "?MMSContentType=" + UrlEncode(type) +
         "&MMSAttachment=" + UrlEncode(path);
}

// The text lines (escaped HTML) a summary gives for MSGTEXT.
std::vector<std::string> SummaryTextLines(const std::vector<std::string>& lines, const InboxMode& mode) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (StartsWithNoCase(l.c_str(), "Subject:")) {
      std::string subject = l.substr(8);
      size_t b = subject.find_first_not_of(" \t");
      subject = b == std::string::npos ? "" : subject.substr(b);
      // Subjects that only say there is none, or that carry a standard title, would add a
      // meaningless line to the message.
      if (subject.empty() || EqualNoCase(subject, "no subject") || EqualNoCase(subject, "(no subject)") ||
          EqualNoCase(subject, "Multimedia Message")) {
        continue;
      }
      out.push_back(HtmlEscape(subject) + "<br/>");
      continue;
    }
    if (!StartsWithNoCase(l.c_str(), "X-OrvoMMS-Content-Location:")) continue;
    std::string rest = l.substr(strlen("X-OrvoMMS-Content-Location:"));
    size_t semi = rest.find(';');
    if (semi == std::string::npos) continue;
    std::string path = rest.substr(0, semi);
    size_t b = path.find_first_not_of(" \t");
    path = b == std::string::npos ? "" : path.substr(b);
    std::string type = rest.substr(semi + 1);
    b = type.find_first_not_of(" \t");
    type = b == std::string::npos ? "" : type.substr(b);
    for (char& c : path) {
      // Must come before IsSafeMessagePath, so that the check sees the same separators as the path
      // that is opened afterwards.
      if (c == '\\') c = '/';
    }
    if (!IsSafeMessagePath(path)) continue;
    size_t slash = path.find('/');
    // The name shown is what follows the first '/', so "M1.DEC/ab.jpg" appears as "ab.jpg".
    std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
    // Text is put into the page itself, SMIL parts are left out, images are shown and linked, and
    // anything else becomes a plain link. The comparison takes only the beginning of the type, so
    // parameters such as a charset do no harm.
    if (StartsWithNoCase(type.c_str(), "text/")) {
      out.push_back(HtmlEscape(PartText(mode.mailFolder + path)) + "<br/>");
    } else if (StartsWithNoCase(type.c_str(), "application/smil")) {
      continue;
    } else if (StartsWithNoCase(type.c_str(), "image/")) {
      // Escaped on top of the URL encoding because the address is placed in a quoted HTML
      // attribute.
      std::string url = HtmlEscape(AttachmentURL(mode.linkPrefix, fileName, type, path));
      out.push_back("<a href='" + url + "'><img src='" + url + "' class='imgStyle' alt='" + HtmlEscape(fileName) +
                    "'></a><br/>");
    } else {
      std::string url = HtmlEscape(AttachmentURL(mode.linkPrefix, fileName, type, path));
      out.push_back("<a href='" + url + "'>" + HtmlEscape(fileName) + "</a><br/>");
    }
  }
  return out;
}

// One message's row; false when its file has gone.
bool RenderMessage(const InboxMode& mode, const MessageListEntry& entry, PageRow& row, std::vector<PageList>& lists) {
  const std::string& id = entry.path;
  std::string sender;
  std::vector<std::string> text;
  bool mail = ContainsNoCase(id, ".RFC") || ContainsNoCase(id, ".HDR");
  if (!mail) {
    osf::File f;
    if (osf::OpenFile(mode.smsFolder + id, osf::kRead | osf::kRegularOnly, osf::kShareReadWrite, osf::kOpenExisting,
                      false, f) != 0) {
      return false;
    }
    auto record = std::make_unique<SMSMessageRecord>();
    LoadSMSMessage(f, *record);
    sender = record->Sender;
    SMSText t = SMSDisplayText(*record);
    if (!t.udhLine.empty()) text.push_back(HtmlEscape(t.udhLine) + "<br/>");
    text.push_back(HtmlEscape(t.text));
  } else {
    // The administrator's id names the summary itself; a user's id names the .RFC file, and the
    // summary is derived from it.
    std::string summaryPath = mode.admin ? mode.mailFolder + id : mode.mailFolder + Stem(id) + ".HDR";
    if (!mode.admin) {
      if (!osf::FileExists(mode.mailFolder + id)) return false;
      // The result is not needed here: if no summary can be built, the read below fails and the
      // row is shown without sender and text.
      EnsureMailSummary(mode.mailFolder + id);
    }
    std::string summary;
    if (!osf::ReadWholeFile(summaryPath, summary)) {
      // For the administrator the summary is the message, so a failed read means that it has gone.
      // A user's mail was just seen to exist and keeps its row.
      if (mode.admin) return false;
    }
    std::vector<std::string> lines = SplitLines(summary);
    sender = SummarySender(lines);
    text = SummaryTextLines(lines, mode);
  }
  row.push_back({"SENDER", sender, false, {}});
  row.push_back({"MESSAGEIDURL", UrlEncode(id), false, {}});
  lists.push_back({"MSGTEXT", std::move(text), -1, false, true});
  return true;
}

void BuildInboxPage(MessagePageRequest& req, const InboxMode& mode, size_t topMsg) {
  TemplateRef tpl = mode.admin ? LoadPageTemplate("INBOX", kAdminTemplateFolder) : LoadPageTemplate("INBOX", "HTML");
  if (!tpl) return SendMessagePageReply(req, kFileNotFound);
  MessageList list;
  if (mode.admin) {
    ListSMSInMessages(list);
    ListMMSInMessages(list);
  } else {
    ListUserQueueMessages(req.user, list);
    ListUserMMSInboxMessages(req.user, list);
  }
  // The two lists were filled one after the other; sorting merges SMS and mail into one order
  // before the page is cut out at topMsg.
  SortMessageList(list, true);
  PageValues pv;
  pv.Set("PostURL", mode.postURL);
  pv.Set("QuitURL", mode.admin ? "/ADMIN" : "/");
  SendMessageListPage(req, *tpl, pv, list, topMsg, kLineLimit,
                      [&mode](const MessageListEntry& e, PageRow& row, std::vector<PageList>& lists) {
                        return RenderMessage(mode, e, row, lists);
                      });
}

// The web user's session key: never the same as an administrator's.
std::string InboxSessionUser(const char* user) { return std::string("inbox:") + user; }

}  // namespace

bool EnsureMailSummary(const std::string& rfcPath) {
  const std::string stem = Stem(rfcPath);
  const std::string summaryPath = stem + ".HDR";
  // The summary gets its final name only when it is complete, so its mere existence proves that
  // the parts are written too, and no lock is needed for this test.
  if (osf::FileExists(summaryPath)) return true;
  std::string dir = rfcPath.substr(0, rfcPath.rfind('/') + 1);
  osf::File lock;
  // One lock file per message, ".~M1.LCK" for M1.RFC, so that builds of different mails do not
  // hold each other up. The lock lasts until the function returns.
  std::string lockPath = dir + ".~" + GetFileNameFromPath(stem) + ".LCK";
  if (osf::OpenFile(lockPath, osf::kReadWrite, osf::kShareNone, osf::kOpenAlways, true, lock) != 0) return false;
  // Without this second test a request that had to wait would go on to delete the parts that the
  // finished summary refers to.
  if (osf::FileExists(summaryPath)) return true;  // built while we waited
  osf::File mail;
  if (osf::OpenFile(rfcPath, osf::kRead | osf::kRegularOnly, osf::kShareReadWrite, osf::kOpenExisting, false, mail) !=
      0) {
    return false;
  }
  // Parts a broken earlier build left behind would stand beside the new.
  if (osf::IsDirectory(stem + ".DEC")) DeleteDirectoryTree(stem + ".DEC");
  osf::File summary;
  // An unnamed file has no folder entry until it is linked, so an interrupted build leaves no
  // partial summary behind. Where it cannot be had, a temporary name in the same folder takes its
  // place and is published at the end.
  bool unnamed = osf::OpenUnnamedFile(dir, summary) == 0;
  std::string tempPath;
  if (!unnamed) {
    tempPath = osf::TempNameIn(dir);
    if (osf::OpenFile(tempPath, osf::kReadWrite, osf::kShareRead, osf::kCreateNew, false, summary) != 0) return false;
  }
  WriteMailSummary(mail, summary, dir, stem);
  // A failed link still counts as success when a summary stands there by then.
  if (unnamed) return osf::LinkUnnamedFile(summary, summaryPath) == 0 || osf::FileExists(summaryPath);
  summary.Close();
  return osf::PublishFile(tempPath, summaryPath);
}

void ProcessInboxRequest(MessagePageRequest& req) {
  InboxMode mode = ModeOf(req);
  size_t topMsg = 0;
  // The callback carries the mode, so ids are judged by the rules of the role that sent the
  // request.
  auto remove = [&mode](const std::vector<std::string>& ids) { DeleteMessages(mode, ids); };
  // True means that the request has been answered, so no page may follow. Otherwise topMsg now
  // says where the list is to start.
  if (RunMessageRequestSteps(req, remove, mode.mailFolder, topMsg)) return;
  BuildInboxPage(req, mode, topMsg);
}

void ProcessAdminRequestInbox(AdminRequest& req) {
  // The empty user name is what makes this the administrator's inbox. The session was already
  // opened by the caller and is only passed on.
  MessagePageRequest page{req.ctx, "", &req.session, AdminReplyExtraHeaders(req)};
  ProcessInboxRequest(page);
}

void ProcessUserInboxRequest(WebRequestContext& ctx) {
  char* request = ctx.request.data;
  // Tested before a session is opened or a message deleted, so a refused request changes nothing.
  if (IsCrossSiteRequest(request)) {
    static const char refused[] =
        "HTTP/1.0 403 Forbidden\r\nContent-Type: text/plain\r\n\r\nRequests from other sites are refused.\r\n";
    // The size of the array counts the terminating NUL, which must not be sent.
    SendData(ctx.socket, ctx.session, refused, sizeof refused - 1);
    return;
  }
  AdminSession session = OpenAdminSession(request, InboxSessionUser(ctx.userName));
  std::string extra;
  // The cookie line is sent only for a session that was just created, and its path limits it to
  // the inbox pages.
  if (session.fresh) extra = AdminSessionCookieLine(session, ctx.session != nullptr, "/INBOX");
  // Keeps other pages from framing the inbox and browsers from guessing a content type other than
  // the one declared.
  extra += "X-Frame-Options: DENY\r\nX-Content-Type-Options: nosniff\r\n";
  // The request holds a pointer to the local session, so it must not be kept beyond this call.
  MessagePageRequest page{ctx, ctx.userName, &session, extra};
  ProcessInboxRequest(page);
}

}  // namespace gw
