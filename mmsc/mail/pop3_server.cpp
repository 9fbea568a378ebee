// pop3_server: see pop3_server.h.
#include "mmsc/mail/pop3_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/debug_log.h"
#include "core/http_io.h"
#include "core/message_id.h"
#include "core/queue_paths.h"
#include "core/queue_walk.h"
#include "core/server_frame.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "mmsc/core/mail_queue_files.h"
#include "mmsc/core/mmsc_id_index.h"
#include "mmsc/core/mmsc_net.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/mmsc_state.h"
#include "mmsc/core/page_helpers.h"
#include "mmsc/mail/mail_login.h"
#include "mmsc/mail/sar_recombine.h"
#include "mmsc/mail/sms_file.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"
#include "platform/sarvek/bind.h"

namespace mmsc {

namespace {

// Runs one POP3 connection from greeting to close, all on the calling thread. ServePOP3Connection
// reads a line at a time and Dispatch passes it to a handler, with everything shared kept in one
// POP3Session. A login fills the mailbox once, and later commands address that fixed list by
// number. DELE only sets marks, and files are removed in OnQuit. Any handler or failed send ends
// the connection by setting ended, which the read loop checks before the next line.
constexpr const char* kTag = "ThreadProcessConnectionPOP3";
constexpr int kIdleSeconds = 120;
constexpr size_t kUserMax = 249;
constexpr size_t kQueueFileMax = 65536;  // a queued SMS file is far smaller
constexpr const char* kInvalidCommand = "-ERR Invalid Command";
constexpr const char* kInvalidNumber = "-ERR Invalid Message Number";
constexpr const char* kNoFile = "-ERR Unable to locate message file";
constexpr const char* kNeedsTLS = "-ERR Encryption required for requested authentication mechanism";

// The id is what UIDL shows and the path is what gets opened. queueFile tells OnRetr whether the
// file must be rendered as a mail first or is one already.
struct Message {
  std::string id;    // relative path (queue) or file name (mail folder)
  std::string path;  // full path
  bool queueFile = false;
};

// box and marked run in parallel: entry i of one belongs to entry i of the other, and message
// number n is index n - 1. A non-empty login is what makes the session count as logged in.
struct POP3Session {
  ServerStream stream;
  std::string client;
  std::string timestamp;
  bool tls = false;
  std::string user;
  std::string login;  // the account, once logged in
  std::vector<Message> box;
  std::vector<bool> marked;
  uint64_t total = 0;
  bool ended = false;
};

// Nothing is sent once ended is set, so a handler that wants a last word must reply first and set
// ended afterwards, as Refuse does.
void Reply(POP3Session& s, const std::string& text) {
  if (!s.ended && SendCommand(s.stream.sock, s.stream.session, text.c_str()) != 1) s.ended = true;
}

bool PlainLoginAllowed(const POP3Session& s) {
  if (s.tls) return true;
  char v[16] = {0};
  // The default "No" means that a missing setting refuses a password in the clear.
  MMSCIniGetProfileString("MMSC", "AllowPlainTextLogin", "No", v, sizeof v);
  return core::IsTrueValue(v) != 0;
}

// Both CAPA and STLS ask here, so what is listed and what is accepted agree. TLS cannot be started
// twice, nor after a login.
bool TLSOffered(const POP3Session& s) { return !s.tls && s.login.empty() && SSLServerCertReady.load() && SarvekTLSReady(); }

// The cast to unsigned char keeps bytes from 128 up, which a signed char would make negative and
// so end the text. "  LIST 1\r\n" gives "LIST 1", and a tab inside the line also ends it.
std::string CommandText(const std::string& line) {
  size_t b = line.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = b;
  while (e < line.size() && static_cast<unsigned char>(line[e]) >= 32 && line[e] != 127) ++e;
  return line.substr(b, e - b);
}

// The argument starts after the fourth character, whatever stands there. Only blanks in front of
// it are dropped, so "PASS  a b" gives "a b" and a password may contain blanks.
std::string Argument(const std::string& command) {
  if (command.size() <= 4) return "";
  size_t b = command.find_first_not_of(' ', 4);
  return b == std::string::npos ? "" : command.substr(b);
}

// 1..count, else 0 (missing, 0, no number, too large).
size_t MessageNumber(const POP3Session& s, const std::string& arg) {
  // Nine digits at most keep the sum below 1,000,000,000, so it cannot overflow. Reading stops at
  // a blank: "3 7" is message 3.
  if (arg.empty() || arg.size() > 9) return 0;
  size_t n = 0;
  for (char c : arg) {
    if (c == ' ') break;
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  return n >= 1 && n <= s.box.size() ? n : 0;
}

// A missing file or a failed query counts as 0, so a negative result never turns into a huge
// unsigned size.
uint64_t FileSize(const std::string& path) {
  int64_t n = osf::FileSize(path);
  return n > 0 ? static_cast<uint64_t>(n) : 0;
}

void BuildMailbox(POP3Session& s) {
  std::string queue = core::GetUserQueueDirectory(s.login.c_str());
  // Must run before the walk below, so that messages joined now are listed as ordinary .REQ files.
  // Paths are made by plain concatenation, so the folder texts have to end in a slash.
  RecombineSARMessagesInTree(queue, true);
  core::QueueWalk walk;
  for (int more = core::FindFirstQueueFile(walk, queue.c_str(), 1, "*.REQ"); more;
       more = core::FindNextQueueFile(walk)) {
    std::string rel = walk.result;
    size_t slash = rel.rfind('/');
    std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    // What still carries this prefix belongs to a long message that has not been joined. It stays
    // in the folder, unseen by the client.
    if (strncasecmp(name.c_str(), "SAR-", 4) == 0) continue;
    s.box.push_back({rel, queue + rel, true});
  }
  std::string mail = core::GetUserMMSInboxDirectory(s.login.c_str());
  for (const std::string& name : ListMailQueueFiles(mail)) s.box.push_back({name, mail + name, false});
  // Sized only after the last entry is in, since every later use of marked relies on the two
  // lengths being equal.
  s.marked.assign(s.box.size(), false);
  for (const Message& m : s.box) s.total += FileSize(m.path);
}

std::string DomainOfMail() {
  std::string d = GetMMSCDomainName();
  if (d.empty()) d = GetMMSCHostName();
  return d.empty() ? kDefaultMMSCHostName : d;
}

void LoggedIn(POP3Session& s, const std::string& account) {
  // Set before BuildMailbox, which derives both folders from it. The reply goes out before the
  // mailbox is built, and the next command is read only after that.
  s.login = account;
  Reply(s, "+OK");
  BuildMailbox(s);
}

// A refused login, held by the login throttle or not, is answered at
// once; the client reconnects to try again.
void Refuse(POP3Session& s) {
  Reply(s, "-ERR");
  s.ended = true;
}

void OnUser(POP3Session& s, const std::string& arg) {
  if (!PlainLoginAllowed(s)) return Reply(s, kNeedsTLS);
  s.user = arg.substr(0, kUserMax);
  // The answer is the same for every name. The name is first checked together with the password in
  // OnPass.
  Reply(s, "+OK Password Required");
}

void OnPass(POP3Session& s, const std::string& arg) {
  if (!PlainLoginAllowed(s)) return Reply(s, kNeedsTLS);
  if (s.user.empty()) return Refuse(s);
  MailLogin r = CheckGatewayUserPassword(s.user, arg, s.client);
  if (!r.ok) return Refuse(s);
  LoggedIn(s, r.account);
}

void OnApop(POP3Session& s, const std::string& arg) {
  size_t blank = arg.find(' ');
  // Without a blank, find gives npos and the minimum is the length limit, so the whole argument is
  // taken as the name. The digest then stays empty and the login is refused.
  std::string name = arg.substr(0, std::min(blank, kUserMax + 1));
  std::string digest;
  if (blank != std::string::npos) {
    size_t b = arg.find_first_not_of(' ', blank);
    if (b != std::string::npos) digest = arg.substr(b);
  }
  if (name.empty() || digest.empty()) return Refuse(s);
  MailLogin r = CheckGatewayUserAPOP(name, s.timestamp, digest, s.client);
  if (!r.ok) return Refuse(s);
  LoggedIn(s, r.account);
}

void OnCapa(POP3Session& s) {
  std::string lines = "+OK Capability list follows\r\n";
  if (TLSOffered(s)) lines += "STLS\r\n";
  if (s.login.empty() && PlainLoginAllowed(s)) lines += "USER\r\n";
  // The reply ends in a line with a single dot, the mark that closes a multi-line POP3 answer.
  lines += "UIDL\r\n.";
  Reply(s, lines);
}

void OnStls(POP3Session& s) {
  if (!TLSOffered(s)) return Reply(s, "-ERR STLS not available");
  Reply(s, "+OK Begin TLS negotiation");
  if (s.ended) return;
  // Drops whatever arrived before the handshake, so that no command sent in the clear is carried
  // out as if it had come through TLS.
  s.stream.ClearPending();
  SSLSession session = core::AcceptTLSSession(s.stream.sock, kTag);
  if (!session) {
    // With the socket set to -1, ServePOP3Connection leaves it alone when it cleans up.
    s.stream.sock = -1;
    s.ended = true;
    return;
  }
  s.stream.session = session;
  s.tls = true;
  // A name given before the handshake is forgotten, so the client has to send USER again under
  // TLS.
  s.user.clear();
}

void OnList(POP3Session& s, const std::string& arg, bool uidl) {
  // Serves LIST and UIDL, for one message or for all. It takes the number as the client knows it,
  // starting at 1.
  auto line = [&](size_t n) {
    const Message& m = s.box[n - 1];
    return std::to_string(n) + " " + (uidl ? m.id : std::to_string(FileSize(m.path)));
  };
  if (!arg.empty()) {
    size_t n = MessageNumber(s, arg);
    return Reply(s, n ? "+OK " + line(n) : std::string(kInvalidNumber));
  }
  std::string text = "+OK";
  for (size_t n = 1; n <= s.box.size(); ++n) text += "\r\n" + line(n);
  Reply(s, text + "\r\n.");
}

void OnRetr(POP3Session& s, const std::string& arg) {
  size_t n = MessageNumber(s, arg);
  if (!n) return Reply(s, kInvalidNumber);
  const Message& m = s.box[n - 1];
  std::string text;
  if (!osf::ReadWholeFile(m.path, text)) return Reply(s, kNoFile);
  if (m.queueFile) {
    // RenderQueuedSMS returns text that is already dot-stuffed, so it must not be stuffed again
    // here. An empty result means the file has no SMS section.
    text = RenderQueuedSMS(text.substr(0, kQueueFileMax), s.login);
    if (text.empty()) return Reply(s, kNoFile);
  }
  std::string head = "+OK " + std::to_string(text.size()) + " octets";
  std::string out = GuardLoneDots(text);
  // The closing dot must stand on a line of its own: "abc" goes out as "abc", a line break and the
  // dot.
  if (!out.empty() && out.back() != '\n') out += "\r\n";
  out += ".";
  core::WriteDebugLog(kTag, head.c_str());
  if (core::SendCommand(s.stream.sock, s.stream.session, head.c_str()) != 1 ||
      core::SendCommand(s.stream.sock, s.stream.session, out.c_str()) != 1)
    s.ended = true;
}

// Deletes one marked file, only while holding its lock.
void DeleteLocked(const std::string& path) {
  // The lock lasts as long as this object, so it has to stay in scope until after the unlink.
  osf::File f;
  int e = osf::OpenFile(path, osf::kReadWrite | osf::kRegularOnly, osf::kShareNone, osf::kOpenExisting, false, f);
  if (e != 0) {
    core::WriteDebugLogF(kTag, "Not deleted (in use or gone): %s", path.c_str());
    return;
  }
  if (::unlink(path.c_str()) != 0) core::WriteDebugLogF(kTag, "Delete failed:  %s", path.c_str());
}

// The only place that deletes files at the client's wish. A connection that breaks off leaves the
// read loop without coming here, and its marks are lost with the session.
void OnQuit(POP3Session& s) {
  for (size_t i = 0; i < s.box.size(); ++i)
    if (s.marked[i]) DeleteLocked(s.box[i].path);
  Reply(s, "+OK");
  s.ended = true;
}

void Dispatch(POP3Session& s, const std::string& command) {
  std::string verb = command.substr(0, 4);
  std::string arg = Argument(command);
  auto is = [&](const char* v) { return strcasecmp(verb.c_str(), v) == 0; };
  // Decides which set of commands applies: login commands are unknown after a login, and mailbox
  // commands are unknown before it.
  bool in = !s.login.empty();
  if (is("NOOP")) return Reply(s, "+OK");
  if (is("CAPA")) return OnCapa(s);
  if (!in) {
    if (is("USER")) return OnUser(s, arg);
    if (is("PASS")) return OnPass(s, arg);
    if (is("APOP")) return OnApop(s, arg);
    if (is("STLS")) return OnStls(s);
    return Reply(s, kInvalidCommand);
  }
  if (is("STAT")) return Reply(s, "+OK " + std::to_string(s.box.size()) + " " + std::to_string(s.total));
  if (is("LIST")) return OnList(s, arg, false);
  if (is("UIDL")) return OnList(s, arg, true);
  if (is("RETR")) return OnRetr(s, arg);
  if (is("DELE")) {
    size_t n = MessageNumber(s, arg);
    if (!n) return Reply(s, kInvalidNumber);
    s.marked[n - 1] = true;
    return Reply(s, "+OK");
  }
  if (is("RSET")) {
    std::fill(s.marked.begin(), s.marked.end(), false);
    return Reply(s, "+OK");
  }
  if (is("QUIT")) return OnQuit(s);
  Reply(s, kInvalidCommand);
}

}  // namespace

std::string RenderQueuedSMS(const std::string& fileText, const std::string& login) {
  SMSFileRecord r = ReadSMSSection(fileText);
  if (!r.found) return "";
  std::string domain = DomainOfMail();
  std::string name;
  if (!CurrentMMSCSettings()->DisableEmailFullNameLookup) {
    std::string address = r.sender + ".sms@" + domain;
    if (auto found = FindEMailDisplayName(login, address)) name = *found;
  }
  return SMTPDotStuff(RenderSMSAsMail(r, login, domain, name));
}

void ServePOP3Connection(int sock, const std::string& client) {
  core::WriteDebugLogF(kTag, "Processing POP3 connection from %s...", client.c_str());
  POP3Session s;
  s.stream.sock = sock;
  s.client = client;
  char stamp[200];
  std::snprintf(stamp, sizeof stamp, "<%08X.%08X@%s>", core::GetSecureRandomID(),
                static_cast<unsigned>(std::time(nullptr)), GetMMSCHostName().c_str());
  // The very text of the greeting is kept, because the client computes its APOP digest over it and
  // OnApop must check against the same characters.
  s.timestamp = stamp;
  Reply(s, "+OK POP3 Server Ready " + s.timestamp);
  while (!s.ended) {
    std::string line;
    if (!WaitForResponsePOP3(s.stream, line, kIdleSeconds)) break;
    std::string command = CommandText(line);
    // Compares the same four characters as Dispatch, so whatever is handled as PASS is also masked
    // in the log.
    bool secret = strncasecmp(command.c_str(), "PASS", 4) == 0;
    core::WriteDebugLog(
        kTag, secret ? "PASS ********" : core::WithoutControlChars(std::string_view(command).substr(0, 1000)).c_str());
    Dispatch(s, command);
  }
  // The TLS session goes before the socket it runs on. Connections that never began TLS have none
  // to free.
  if (s.stream.session && Sarvek.sslFreeSession) Sarvek.sslFreeSession(s.stream.session);
  if (s.stream.sock >= 0) core::CloseSocketGracefully(s.stream.sock);
  core::WriteDebugLog(kTag, "Closing POP3 Connection");
}

void ThreadProcessConnectionPOP3(int sock) {
  core::WriteDebugLog(kTag, "Thread started");
  ServePOP3Connection(sock, PeerAddress(sock));
  core::WriteDebugLog(kTag, "Thread ended");
}

}  // namespace mmsc
