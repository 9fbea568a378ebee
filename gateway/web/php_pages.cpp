// PHP pages through FastCGI workers and CGI runs; see php_pages.h.
#include "gateway/web/php_pages.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/debug_log.h"
#include "core/http_client.h"
#include "core/http_io.h"
#include "core/http_message.h"
#include "core/ip_patterns.h"
#include "core/process_frame.h"
#include "core/queue_paths.h"
#include "core/util/gwmem.h"
#include "core/util/values.h"
#include "core/version.h"
#include "gateway/web/fastcgi_records.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

// Runs a PHP script for a web request and turns its output into a complete HTTP reply.
// ServePHPRequest checks the client and the path, then sends the request to a pooled php-cgi
// worker over a loopback FastCGI connection; when nothing of it could be sent, it runs the script
// in a CGI process of its own. A worker slot belongs to whoever set its taken flag, and its socket
// and request id are touched only by that holder. InitPHP must come before any worker is started,
// because it finds the program and decides whether FastCGI is used.
extern char** environ;

namespace gw {

using namespace core;

namespace {

constexpr const char* kTag = "ProcessPHPRequest";
constexpr const char* kWorkerTag = "InitPHPWorker";
constexpr const char* kInitTag = "InitPHP";
constexpr int kSlotWaitMs = 5000;
constexpr int kConnectWaitMs = 5000;
constexpr int kRecordWaitMs = 15000;
constexpr int kInRecordWaitMs = 5000;
constexpr int kCgiWaitMs = 60000;
constexpr size_t kCgiOutputMax = 262144;
constexpr size_t kEnvBlockMax = 65536;
constexpr unsigned kDefaultMaxRequests = 50000;
constexpr unsigned kLeastMaxRequests = 500;
// Request ids count up from 1 per worker and 0 is reserved: a worker is
// restarted before its id could wrap.
constexpr unsigned kMostMaxRequests = 65000;
constexpr unsigned kRestartMargin = 5;
constexpr unsigned kDefaultCgiRuns = 10;
constexpr unsigned kMostCgiRuns = 50;

// One place in the worker pool. taken works as its lock: sock, requestId and maxRequests are plain
// fields because only the holder uses them. pid and lastUse are atomic because the crash hook,
// TerminatePHPWorkers and the idle sweep read them without holding the slot.
struct PHPWorkerSlot {
  std::atomic<bool> taken{false};
  int sock = -1;                 // owned by whoever holds the slot
  std::atomic<pid_t> pid{-1};    // whoever swaps it to -1 ends and reaps it
  uint16_t requestId = 0;
  unsigned maxRequests = kDefaultMaxRequests;
  std::atomic<uint32_t> served{0};
  std::atomic<int64_t> lastUse{0};  // seconds; 0 = no worker to time out
};

PHPWorkerSlot g_slots[kPHPWorkerSlots];
std::mutex g_phpLock;  // InitPHP and TerminatePHPWorkers
std::string g_phpPath;
std::string g_setprivPath;
std::atomic<bool> g_fastcgi{false};
std::atomic<bool> g_debug{false};
bool g_initialised = false;
// The number of slots the latest AcquirePHPWorkerSlot could choose from; CloseIdlePHPWorkers looks
// no further than this.
std::atomic<int> g_slotsInUse{0};
std::atomic<unsigned> g_cgiRuns{0};  // CGI runs under way

std::string Korvel(const char* key, const char* def) {
  char buf[1024];
  SMSIniGetProfileString("KORVEL", key, def, buf, sizeof buf);
  return buf;
}

bool KorvelSwitch(const char* key, const char* def) { return IsTrueValue(Korvel(key, def).c_str()) != 0; }

// An empty value gives the default, but text that does not start with a number gives 0, so callers
// have to cope with 0. A number too large for unsigned becomes UINT_MAX.
unsigned KorvelValue(const char* key, unsigned def) {
  std::string v = Korvel(key, std::to_string(def).c_str());
  if (v.empty()) return def;
  char* end = nullptr;
  unsigned long n = std::strtoul(v.c_str(), &end, 10);
  return n > UINT_MAX ? UINT_MAX : static_cast<unsigned>(n);
}

bool IsExecutableFile(const std::string& path) {
  struct stat st{};
  // The regular-file test is needed because a folder with search permission passes the X_OK check
  // as well.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string FindOnPath(const char* name) {
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t at = 0;
  while (at <= all.size()) {
    size_t colon = all.find(':', at);
    // The last entry has no colon after it; ending it at the text's size moves at past the end,
    // which stops the loop after that entry was tried.
    if (colon == std::string::npos) colon = all.size();
    std::string dir = all.substr(at, colon - at);
    if (!dir.empty()) {
      std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    at = colon + 1;
  }
  return "";
}

// ---- process spawning

// Workers are spawned from one thread that lives as long as the process:
// the parent-death signal follows the thread that started a child, and a
// connection thread may end while its worker should live on.
struct SpawnJob {
  // The job lives on the stack of the caller waiting in SpawnOnKeeper, so fn may capture that
  // caller's locals by reference.
  std::function<pid_t()> fn;
  pid_t result = -1;
  bool done = false;
};
// Never destroyed: the keeper still waits on it while the process exits.
struct SpawnQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<SpawnJob*> jobs;
};
SpawnQueue& Spawns() {
  static SpawnQueue* q = new SpawnQueue;
  return *q;
}

void SpawnKeeper() {
  SpawnQueue& q = Spawns();
  std::unique_lock<std::mutex> lock(q.mu);
  for (;;) {
    q.cv.wait(lock, [&] { return !q.jobs.empty(); });
    SpawnJob* job = q.jobs.front();
    q.jobs.pop_front();
    // The lock is open while the child is started, so other threads can queue jobs meanwhile; the
    // jobs themselves run one after another.
    lock.unlock();
    pid_t pid = job->fn();
    lock.lock();
    job->result = pid;
    // This is the last touch of the job. Once done is set and the lock is free, the waiting caller
    // may return, and the job on its stack is gone.
    job->done = true;
    // The keeper and the waiting callers share one condition variable, so waking a single thread
    // could pick one whose condition is still false and leave the right one asleep.
    q.cv.notify_all();
  }
}

pid_t SpawnOnKeeper(std::function<pid_t()> fn) {
  static std::once_flag started;
  std::call_once(started, [] { std::thread(SpawnKeeper).detach(); });
  SpawnQueue& q = Spawns();
  SpawnJob job;
  job.fn = std::move(fn);
  std::unique_lock<std::mutex> lock(q.mu);
  q.jobs.push_back(&job);
  q.cv.notify_all();
  q.cv.wait(lock, [&] { return job.done; });
  return job.result;
}

// Starts php-cgi (under setpriv's parent-death signal when there is one)
// with fd 0 from stdinFd, fds 1 and 2 from outFd (-1: /dev/null), no other
// descriptors, the given environment and folder.
pid_t SpawnPHP(const std::vector<std::string>& args, const std::vector<std::string>& env, int stdinFd, int outFd,
               const std::string& dir) {
  return SpawnOnKeeper([&]() -> pid_t {
    std::vector<std::string> argvText;
    // setpriv sets the death signal and then replaces itself with php-cgi, so the pid stays the
    // same and a kill reaches the PHP program itself.
    if (!g_setprivPath.empty()) argvText = {g_setprivPath, "--pdeathsig", "KILL", "--", g_phpPath};
    else argvText = {g_phpPath};
    argvText.insert(argvText.end(), args.begin(), args.end());
    // Both arrays point into the strings of argvText and env, so neither may be changed between
    // here and the spawn.
    std::vector<char*> argv, envp;
    for (auto& a : argvText) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&fa, stdinFd, 0);
    else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0) {
      posix_spawn_file_actions_adddup2(&fa, outFd, 1);
      posix_spawn_file_actions_adddup2(&fa, outFd, 2);
    } else {
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    }
    // The actions run in the order they were added. The copies at 0 to 2 must exist before
    // everything from 3 up is closed, since that closes the originals too.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    pid_t pid = -1;
    // posix_spawn returns its error instead of setting errno. With setpriv in front, success only
    // means that setpriv started; a php-cgi that cannot run shows up later as a child that ended
    // without output.
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
  });
}

void KillAndReap(pid_t pid) {
  // An empty slot holds -1, and kill with -1 would signal every process the gateway has permission
  // for.
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The worker's connection and process go; the slot's holder calls it.
void EndWorker(PHPWorkerSlot& s) {
  if (s.sock >= 0) ::close(s.sock);
  s.sock = -1;
  // The exchange gives the pid to exactly one thread. If TerminatePHPWorkers took it first, this
  // call gets -1 and does nothing, so no pid is killed after it was reaped and perhaps given to
  // another process.
  KillAndReap(s.pid.exchange(-1));
}

// Async-signal-safe: the crash handler's hook.
void KillWorkersOnCrash() {
  // Just atomic loads and kill: no lock is taken, since the crashed thread might hold it, and
  // nothing is reaped.
  for (auto& s : g_slots) {
    pid_t pid = s.pid.load();
    if (pid > 0) ::kill(pid, SIGKILL);
  }
}

// ---- output texts

std::string HtmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

PHPReply ErrorPage(const PHPRequestIn& in, const char* status, const char* title, const std::string& lines) {
  std::string body = std::string("<HTML><HEAD><TITLE>\r\n") + title + "</TITLE></HEAD><BODY>\r\n" + lines + "</BODY></HTML>\r\n";
  PHPReply r;
  r.bytes = std::string(in.http11 ? "HTTP/1.1" : "HTTP/1.0") + " " + status + "\r\n" +
            (in.keepAlive ? "Connection: Keep-Alive\r\n" : "Connection: close\r\n") + "Content-Type: text/html\r\n" +
            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  // Taken before the body is added, so it marks where the body begins.
  r.headerLength = r.bytes.size();
  r.bytes += body;
  r.contentType = "text/html";
  return r;
}

PHPReply FailedPage(const PHPRequestIn& in) {
  return ErrorPage(in, "502 Bad Gateway", "PHP Request Failed\r\n", "ERROR:  PHP FastCGI request failed\r\n");
}

// Header lines of the script that would make the reply's framing ambiguous.
bool IsFramingHeader(std::string_view line) {
  return strncasecmp(line.data(), "Content-Length:", 15) == 0 || strncasecmp(line.data(), "Transfer-Encoding:", 18) == 0;
}

PHPReply ReplyFromOutput(const PHPRequestIn& in, const std::string& output) {
  ScriptOutput so = ParseScriptOutput(output);
  if (!so.ok) {
    WriteDebugLog(kTag, "PHP script header block too long or unfinished");
    return ErrorPage(in, "500 Internal Error", "Internal Error\r\n", "ERROR:  Invalid PHP script headers\r\n");
  }
  std::string headers;
  std::string contentType = "text/html";
  size_t at = 0;
  while (at < so.headers.size()) {
    size_t lf = so.headers.find('\n', at);
    size_t next = lf == std::string_view::npos ? so.headers.size() : lf + 1;
    std::string_view line = so.headers.substr(at, next - at);
    // The value runs from the first non-blank to the first control character: "Content-Type:
    // text/plain" followed by CR LF gives "text/plain", cut at 100 characters. It is copied for
    // the caller; the line itself still goes out with the other headers.
    if (line.size() > 13 && strncasecmp(line.data(), "Content-Type:", 13) == 0) {
      size_t v = 13;
      while (v < line.size() && line[v] == ' ') ++v;
      size_t e = v;
      while (e < line.size() && static_cast<unsigned char>(line[e]) >= 0x20) ++e;
      contentType.assign(line.substr(v, std::min<size_t>(e - v, 100)));
    }
    // The reply carries a Content-Length computed here from the body at hand, so a length or
    // transfer coding from the script would contradict it.
    if (!IsFramingHeader(line)) headers.append(line);
    at = next;
  }
  PHPReply r;
  // The script's block already ends with its empty line, so the closing CR LF is added only when
  // there is no block. Adding it in both cases would put two stray bytes before the body and make
  // the length wrong.
  r.bytes = std::string(in.http11 ? "HTTP/1.1 " : "HTTP/1.0 ") + so.status + "\r\n" +
            (in.keepAlive ? "Connection: Keep-Alive\r\n" : "Connection: close\r\n") +
            "Content-Length: " + std::to_string(so.body.size()) + "\r\n" + (so.headers.empty() ? "\r\n" : headers);
  r.headerLength = r.bytes.size();
  r.bytes.append(so.body);
  r.contentType = contentType;
  if (DebugLogOn()) {
    WriteDebugLog(kTag, r.bytes.substr(0, r.headerLength).c_str());
    WriteDebugLog(kTag, std::string(so.body.substr(0, 4096)).c_str());
  }
  return r;
}

// php-cgi always writes a header block: no output at all means the program
// ended (or was ended) before it ran the script.
PHPReply ReplyFromScript(const PHPRequestIn& in, const std::string& output) {
  if (!output.empty()) return ReplyFromOutput(in, output);
  WriteDebugLog(kTag, "PHP program ended without output");
  return ErrorPage(in, "502 Bad Gateway", "PHP Request Failed\r\n", "ERROR:  PHP program ended without output\r\n");
}

// ---- request parts

std::string HeaderText(const char* request, const char* name, size_t width) {
  // The buffer has to stay larger than the greatest width asked for, which is 1024 for Host and
  // Cookie.
  char value[1100];
  GetHeaderValue(request, name, value, sizeof value);
  std::string v = value;
  if (v.size() > width) v.resize(width);
  return v;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A percent sign without two hexadecimal digits after it stays as it is, so "100%" is
    // unchanged. The text is decoded once: "%2541" gives "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The script's path relative to the PHP folder, or empty when it would
// lead out of it (absolute, a ".." step, a NUL).
std::string ConfinedScriptPath(const std::string& decoded) {
  // This has to see the decoded text: "%2e%2e/" or "%00" in the target shows its meaning only
  // after PercentDecode.
  if (decoded.empty() || decoded[0] == '/' || decoded.find('\0') != std::string::npos) return "";
  std::string path = decoded;
  for (char& c : path)
    if (c == '\\') c = '/';
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    // Whole steps are compared, so "a/../b" is refused while "a..b/c" passes. Backslashes were
    // turned into slashes above, so "..\x" counts as a step up as well.
    if (path.compare(at, slash - at, "..") == 0 && slash - at == 2) return "";
    at = slash + 1;
  }
  return path;
}

// True when the resolved file lies inside the resolved folder.
bool ResolvesInside(const std::string& file, const std::string& folder) {
  char realFile[PATH_MAX], realDir[PATH_MAX];
  // realpath follows symbolic links, so a link inside the folder that points out of it is refused.
  // It also fails for a file that does not exist, which makes this the existence check too.
  if (!::realpath(file.c_str(), realFile) || !::realpath(folder.c_str(), realDir)) return false;
  std::string dir = realDir;
  // Without the closing slash, a folder "/srv/php" would also match a file in "/srv/php2".
  if (dir.back() != '/') dir += '/';
  struct stat st{};
  return std::strncmp(realFile, dir.c_str(), dir.size()) == 0 && ::stat(realFile, &st) == 0 && S_ISREG(st.st_mode);
}

// The CGI variables the request decides; then the gateway's own ones.
CgiParams BuildCgiParams(const PHPRequestIn& in, const std::string& method, const std::string& scriptPath,
                         const std::string& fullPath, const std::string& query, bool hasQuery,
                         const std::string& phpDir) {
  CgiParams p;
  const char* req = in.request;
  p.emplace_back("GATEWAY_INTERFACE", "CGI/1.1");
  // With its force-redirect setting on, which is the default, php-cgi refuses to run a script
  // unless this variable is set.
  p.emplace_back("REDIRECT_STATUS", "200");
  p.emplace_back("REQUEST_METHOD", method);
  if (method == "POST") {
    p.emplace_back("CONTENT_TYPE", HeaderText(req, "Content-Type:", 250));
    // The length is that of the bytes actually held after the headers, the same range RunFastCGI
    // and RunCGI pass on, and not the number the client claimed.
    p.emplace_back("CONTENT_LENGTH", std::to_string(in.requestLength - in.headerLength));
  }
  p.emplace_back("SERVER_PROTOCOL", "HTTP/1.1");
  p.emplace_back("SERVER_SOFTWARE", kVersionBanner);
  p.emplace_back("REMOTE_ADDR", in.clientAddress);
  p.emplace_back("SCRIPT_FILENAME", fullPath);
  p.emplace_back("SCRIPT_NAME", scriptPath);
  p.emplace_back("PATH_TRANSLATED", fullPath);
  p.emplace_back("REQUEST_FILENAME", fullPath);
  if (hasQuery) p.emplace_back("QUERY_STRING", query);
  std::string host = HeaderText(req, "Host:", 1024);
  size_t colon = host.find(':');
  // "example.org:8080" gives the name "example.org" and the port "8080". Without a colon, substr
  // up to npos takes the whole text and the port becomes 80.
  std::string serverName = host.substr(0, colon);
  if (serverName.size() > 500) serverName.resize(500);
  p.emplace_back("SERVER_NAME", serverName);
  p.emplace_back("SERVER_PORT", colon == std::string::npos ? "80" : host.substr(colon + 1, 10));
  static constexpr struct {
    const char* header;
    const char* variable;
    size_t width;
  } kPassed[] = {{"Accept:", "HTTP_ACCEPT", 250},         {"Accept-Charset:", "HTTP_ACCEPT_CHARSET", 250},
                 {"Accept-Language:", "HTTP_ACCEPT_LANGUAGE", 250}, {"Cookie:", "HTTP_COOKIE", 1024},
                 {"User-Agent:", "HTTP_USER_AGENT", 250}};
  char probe[2];
  // A header the client did not send gets no variable at all, rather than an empty one.
  for (const auto& h : kPassed)
    if (GetHeaderValue(req, h.header, probe, sizeof probe)) p.emplace_back(h.variable, HeaderText(req, h.header, h.width));
  std::string root = phpDir;
  if (root.size() > 1 && root.back() == '/') root.pop_back();
  p.emplace_back("DOCUMENT_ROOT", root);
  // Names the gateway's environment may not supply, compared without regard to case. The list also
  // holds names this request leaves unset: a CONTENT_LENGTH in the gateway's own environment must
  // not reach the script of a GET.
  static constexpr const char* kOwnNames[] = {
      "GATEWAY_INTERFACE", "REDIRECT_STATUS", "REQUEST_METHOD", "CONTENT_TYPE",   "CONTENT_LENGTH",
      "SERVER_PROTOCOL",   "SERVER_SOFTWARE", "REMOTE_ADDR",    "SCRIPT_FILENAME", "SCRIPT_NAME",
      "PATH_TRANSLATED",   "REQUEST_FILENAME", "QUERY_STRING",  "SERVER_NAME",    "SERVER_PORT",
      "HTTP_ACCEPT",       "HTTP_ACCEPT_CHARSET", "HTTP_ACCEPT_LANGUAGE", "HTTP_COOKIE", "HTTP_USER_AGENT",
      "DOCUMENT_ROOT"};
  size_t bytes = 0;
  // The two extra bytes stand for the equals sign and the closing NUL of an environment entry. The
  // request's variables are counted first, so when kEnvBlockMax is reached it is the rest of the
  // gateway's environment that is left out.
  for (const auto& [n, v] : p) bytes += n.size() + v.size() + 2;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (!eq) continue;
    std::string name(*e, static_cast<size_t>(eq - *e));
    bool own = false;
    for (const char* n : kOwnNames) own = own || strcasecmp(n, name.c_str()) == 0;
    if (own) continue;
    bytes += std::strlen(*e) + 1;
    if (bytes > kEnvBlockMax) break;
    p.emplace_back(name, eq + 1);
  }
  return p;
}

// The request for the debug log: Authorization values and secret
// parameter values masked.
std::string LoggedRequest(const PHPRequestIn& in) {
  // Just the header part is taken, so a posted body does not reach this log entry.
  std::string head(in.request, in.headerLength);
  std::string out;
  size_t at = 0;
  bool first = true;
  while (at < head.size()) {
    size_t lf = head.find('\n', at);
    size_t next = lf == std::string::npos ? head.size() : lf + 1;
    std::string line = head.substr(at, next - at);
    if (first) {
      // The target sits between the first two spaces; method and version around it stay readable.
      // A first line with fewer than two spaces is logged unchanged.
      size_t sp = line.find(' ');
      size_t sp2 = sp == std::string::npos ? sp : line.find(' ', sp + 1);
      if (sp2 != std::string::npos)
        line = line.substr(0, sp + 1) + MaskRequestTarget(line.substr(sp + 1, sp2 - sp - 1).c_str()) + line.substr(sp2);
    } else if (strncasecmp(line.c_str(), "Authorization:", 14) == 0) {
      line = "Authorization: ****\r\n";
    }
    out += line;
    first = false;
    at = next;
  }
  return out;
}

// ---- FastCGI exchange

enum class Exchange { kDone, kNotSent, kFailed };

// sent is kept up to date on failure too, because RunFastCGI decides by it whether the request may
// still be run another way.
bool SendAll(int sock, const std::string& bytes, size_t* sent) {
  *sent = 0;
  while (*sent < bytes.size()) {
    pollfd p{sock, POLLOUT, 0};
    if (::poll(&p, 1, kRecordWaitMs) <= 0) return false;
    // Without MSG_NOSIGNAL, writing to a worker that has closed its end would raise SIGPIPE, which
    // by default ends the process. send may take fewer bytes than offered, so the loop goes on
    // from *sent.
    ssize_t n = ::send(sock, bytes.data() + *sent, bytes.size() - *sent, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return false;
    }
    *sent += static_cast<size_t>(n);
  }
  return true;
}

void DumpRecords(const char* what, const std::string& bytes) {
  if (!g_debug.load() || !DebugLogOn()) return;
  WriteDebugLog(kTag, what);
  DebugLogHexDump(kTag, bytes.data(), bytes.size());
}

// True only when the end record of this request arrived and nothing followed it. After false, the
// connection cannot be used again and the caller ends the worker.
bool ReadReply(PHPWorkerSlot& s, FcgiReader& reader) {
  char buf[16384];
  for (;;) {
    pollfd p{s.sock, POLLIN, 0};
    // These limits hold for one wait, not for the whole reply: a script may be silent for 15
    // seconds between records, but a record once begun must go on within 5. A script that keeps
    // sending is not cut off here.
    int wait = reader.InRecord() ? kInRecordWaitMs : kRecordWaitMs;
    int r = ::poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      WriteDebugLogF(kTag, "FASTCGI Debug:  select failed, WSAGetLastError reports %lu", static_cast<unsigned long>(errno));
      return false;
    }
    if (r == 0) {
      WriteDebugLog(kTag, reader.InRecord() ? "FASTCGI Debug:  timeout receiving data" : "FASTCGI Debug:  ioctlsocket failed, no data");
      return false;
    }
    ssize_t n = ::recv(s.sock, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) WriteDebugLogF(kTag, "FASTCGI Debug:  recv failed, WSAGetLastError reports %lu", static_cast<unsigned long>(errno));
      else WriteDebugLog(kTag, reader.InRecord() ? "FASTCGI Debug:  recv failed, not enough data"
                                                 : "FASTCGI Debug:  recv failed, connection closed");
      return false;
    }
    if (g_debug.load() && DebugLogOn()) DebugLogHexDump(kTag, buf, static_cast<size_t>(n));
    size_t used = 0;
    switch (reader.Feed(buf, static_cast<size_t>(n), &used)) {
      case FcgiReader::Status::kMore: break;
      case FcgiReader::Status::kEnd:
        WriteDebugLog(kTag, "Got FCGI_END_REQUEST");
        return used == static_cast<size_t>(n);  // bytes past the end: the stream is out of step
      case FcgiReader::Status::kTooLarge:
        WriteDebugLog(kTag, "FASTCGI Debug:  recv failed, packet size exceeds max length");
        return false;
      case FcgiReader::Status::kBadVersion:
        WriteDebugLog(kTag, "FASTCGI Debug:  recv failed, bad record version");
        return false;
    }
  }
}

Exchange RunFastCGI(const PHPRequestIn& in, const CgiParams& params, std::string& output) {
  int slot = AcquirePHPWorkerSlot();
  if (slot < 0) {
    WriteDebugLog(kTag, "No free PHP FastCGI worker");
    return Exchange::kNotSent;
  }
  PHPWorkerSlot& s = g_slots[slot];
  // A worker may have ended since its last request. Finding that out before the first byte is sent
  // lets this request go to a fresh worker instead of failing.
  if (s.sock >= 0 && !IsSocketAlive(s.sock)) {
    WriteDebugLog(kTag, "FastCGI Connection Reset");
    EndWorker(s);
  }
  if (s.sock < 0) {
    InitPHPWorker(slot);
    // AcquirePHPWorkerSlot had already counted this request, but InitPHPWorker set the count back
    // to 0.
    s.served.store(1);  // this request is the new worker's first
  }
  if (s.sock < 0) {
    WriteDebugLog(kTag, "FastCGI Connection Failed");
    s.taken.store(false);
    return Exchange::kNotSent;
  }
  // A new worker starts from 0, so its first request gets id 1. Ids differ between requests on one
  // connection, so the reader can drop records that belong to another one.
  if (++s.requestId == 0) s.requestId = 1;
  std::string_view body(in.request + in.headerLength, in.requestLength - in.headerLength);
  FcgiRequest req = FcgiRequestRecords(s.requestId, params, body);
  DumpRecords("FastCGI request records", req.bytes);
  size_t sent = 0;
  FcgiReader reader(s.requestId);
  bool ok = SendAll(s.sock, req.bytes, &sent) && ReadReply(s, reader);
  if (!ok) {
    WriteDebugLogF(kTag, "FastCGI Request Failed (worker %d, %zu of %zu request bytes sent)", slot, sent, req.bytes.size());
    EndWorker(s);  // the next request on this slot starts a fresh worker
    s.taken.store(false);
    // Once a byte has gone out the script may have run, and running it again as CGI could repeat
    // its effects, such as a stored order. Only a request of which nothing was sent is reported as
    // kNotSent.
    return sent == 0 ? Exchange::kNotSent : Exchange::kFailed;
  }
  output = std::move(reader.output);
  // With a limit of 500, the slot is freed after request 494 (494 + 5 < 500), while request 495
  // leads to a new worker. That way the gateway replaces the worker before php-cgi reaches the
  // limit and exits by itself. In the second case the slot stays taken until the restart is done.
  if (s.served.load() + kRestartMargin < s.maxRequests) s.taken.store(false);
  else ThreadInitPHPWorker(slot);
  return Exchange::kDone;
}

// ---- CGI run

// A place among the CGI runs ([KORVEL] PHPMaxCGIProcesses, default 10, at
// most 50): the fall-back of a flood of hung requests starts no more
// php-cgi processes than that. held is false when none was free.
class CgiRunPlace {
 public:
  CgiRunPlace() {
    unsigned cap = std::min(KorvelValue("PHPMaxCGIProcesses", kDefaultCgiRuns), kMostCgiRuns);
    unsigned n = g_cgiRuns.load();
    // A failed exchange loads the current count into n, so the cap is tested again with a fresh
    // value. On success n keeps the old count, which is below cap, and so held comes out true. A
    // cap of 0 admits no run at all.
    while (n < cap && !g_cgiRuns.compare_exchange_weak(n, n + 1)) {
    }
    held = n < cap;
  }
  ~CgiRunPlace() {
    if (held) g_cgiRuns.fetch_sub(1);
  }
  // A copy would give the same place back twice.
  CgiRunPlace(const CgiRunPlace&) = delete;
  CgiRunPlace& operator=(const CgiRunPlace&) = delete;
  bool held = false;
};

bool RunCGI(const PHPRequestIn& in, const CgiParams& params, const std::string& phpDir, std::string& output) {
  int inFd = -1;
  size_t bodyLength = in.requestLength - in.headerLength;
  if (bodyLength > 0) {
    // The whole body is in a memory file before the child starts, so the gateway need not feed
    // stdin while it drains the output, where both sides could block on full pipes. The child
    // shares the file offset, so without the rewind after the loop it would read end of file at
    // once.
    inFd = memfd_create("php-stdin", MFD_CLOEXEC);
    if (inFd < 0) return false;
    const char* body = in.request + in.headerLength;
    size_t done = 0;
    while (done < bodyLength) {
      ssize_t n = ::write(inFd, body + done, bodyLength - done);
      if (n <= 0) {
        ::close(inFd);
        return false;
      }
      done += static_cast<size_t>(n);
    }
    ::lseek(inFd, 0, SEEK_SET);
  }
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    if (inFd >= 0) ::close(inFd);
    return false;
  }
  std::vector<std::string> env;
  for (const auto& [n, v] : params) env.push_back(n + "=" + v);
  std::string dir = phpDir;
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  WriteDebugLog(kTag, "Before CreateProcess");
  // The gateway's copy of the write end must be closed right after this. While it is open, the
  // read below cannot report end of file when the script ends.
  pid_t pid = SpawnPHP({}, env, inFd, pipeFds[1], dir);
  ::close(pipeFds[1]);
  if (inFd >= 0) ::close(inFd);
  if (pid < 0) {
    ::close(pipeFds[0]);
    return false;
  }
  // One deadline for the whole run, however steadily the script writes, unlike the waits in
  // ReadReply.
  uint64_t deadline = MonotonicMs() + kCgiWaitMs;
  char buf[16384];
  for (;;) {
    uint64_t now = MonotonicMs();
    if (now >= deadline) {
      WriteDebugLog(kTag, "PHP CGI process still running after 60 seconds: ended");
      break;
    }
    pollfd p{pipeFds[0], POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(deadline - now));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // This cannot go below zero, because the loop ends as soon as the output reaches
    // kCgiOutputMax; the caller has to pass in an empty string.
    size_t room = kCgiOutputMax - output.size();
    output.append(buf, std::min(room, static_cast<size_t>(n)));
    if (output.size() >= kCgiOutputMax) break;
  }
  ::close(pipeFds[0]);
  // Needed on every way out of the loop: the script may have passed the time or size limit, or
  // have closed its output and still be running. For one that has ended, it collects the exit
  // status so that no zombie stays.
  KillAndReap(pid);
  // Also true after a timeout or a cut output: what was collected is served, and ReplyFromScript
  // deals with an empty result.
  return true;
}

}  // namespace

// ---- public interface

void InitPHP() {
  // Called for each request that passed the path check, but the work is done once. Requests that
  // arrive during the first call wait here until it has finished, so they see the settled path and
  // mode.
  std::lock_guard<std::mutex> lock(g_phpLock);
  if (g_initialised) return;
  g_phpPath.clear();
  g_fastcgi.store(false);
  std::string configured = Korvel("PHPCGIPath", "");
  // A configured path that is not an executable file leaves PHP off; PATH is searched only when
  // nothing is configured.
  g_phpPath = configured.empty() ? FindOnPath("php-cgi") : (IsExecutableFile(configured) ? configured : "");
  g_setprivPath = FindOnPath("setpriv");
  if (g_phpPath.empty()) {
    WriteDebugLog(kInitTag, "PHP support not loaded, php-cgi was not found");
    // Not finding the program is remembered too, so a php-cgi installed later is not noticed while
    // this flag stays set.
    g_initialised = true;
    return;
  }
  WriteDebugLogF(kInitTag, "PHP support is loaded: %s", g_phpPath.c_str());
  if (KorvelSwitch("PHPFastCGIEnable", "Yes")) {
    std::string version;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) == 0) {
      std::vector<std::string> env;
      for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
      pid_t pid = SpawnPHP({"-v"}, env, -1, pipeFds[1], "");
      ::close(pipeFds[1]);
      uint64_t deadline = MonotonicMs() + kCgiWaitMs;
      char buf[2048];
      // Ends at end of file, when 2048 bytes are read, or at the deadline; after a failed spawn it
      // does not run at all and version stays empty.
      while (pid > 0 && version.size() < sizeof buf && MonotonicMs() < deadline) {
        pollfd p{pipeFds[0], POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        ssize_t n = ::read(pipeFds[0], buf, sizeof buf - version.size());
        if (n <= 0) break;
        version.append(buf, static_cast<size_t>(n));
      }
      ::close(pipeFds[0]);
      KillAndReap(pid);
    }
    // php-cgi names its interface as "cgi-fcgi" in its version line. Without that text FastCGI
    // stays off and requests run as CGI.
    if (version.find("fcgi") != std::string::npos) {
      WriteDebugLog(kInitTag, "PHP module supports FastCGI");
      g_fastcgi.store(true);
      g_debug.store(KorvelSwitch("PHPFastCGIDebug", "No"));
    }
  }
  g_initialised = true;
}

// Returns a slot that the caller now holds and must free through taken, or -1 after about 5
// seconds without a free one or at shutdown. The slot may have no live worker yet; RunFastCGI
// checks that. A PHPMaxThreads of 0 leaves no slot to try, so the wait ends in -1.
int AcquirePHPWorkerSlot() {
  int n = static_cast<int>(std::min(KorvelValue("PHPMaxThreads", 10), static_cast<unsigned>(kPHPWorkerSlots)));
  g_slotsInUse.store(n);
  uint64_t deadline = MonotonicMs() + kSlotWaitMs;
  for (;;) {
    for (int i = 0; i < n; ++i) {
      bool expected = false;
      // The search starts at slot 0 each time, so light traffic stays on the low slots and the
      // higher ones grow idle enough for CloseIdlePHPWorkers.
      if (g_slots[i].taken.compare_exchange_strong(expected, true)) {
        g_slots[i].served.fetch_add(1);
        g_slots[i].lastUse.store(WallClockSeconds());
        return i;
      }
    }
    if (MonotonicMs() >= deadline || ShutdownFlag.load()) return -1;
    SleepMs(1);
  }
}

// The caller must hold the slot. There is no return value: success shows as s.sock being 0 or
// more, and after any failure past EndWorker it is -1.
void InitPHPWorker(int slot) {
  if (slot < 0 || slot >= kPHPWorkerSlots || g_phpPath.empty() || !g_fastcgi.load()) return;
  PHPWorkerSlot& s = g_slots[slot];
  EndWorker(s);
  s.requestId = 0;
  s.lastUse.store(WallClockSeconds());
  unsigned maxRequests = KorvelValue("PHPMaxRequests", kDefaultMaxRequests);
  if (maxRequests == 0) maxRequests = kDefaultMaxRequests;
  // A setting of 100 becomes 500 and one of 100000 becomes 65000, while 0 was turned into the
  // default above.
  maxRequests = std::clamp(maxRequests, kLeastMaxRequests, kMostMaxRequests);
  s.maxRequests = maxRequests;
  s.served.store(0);

  int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (lfd < 0) {
    WriteDebugLog(kWorkerTag, "Cannot open dynamic port");
    return;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The port is left at 0, so the system picks a free one and getsockname below writes it into a.
  // Bound to loopback, the worker cannot be reached from other machines.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t alen = sizeof a;
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    WriteDebugLog(kWorkerTag, "Cannot bind to dynamic port");
    ::close(lfd);
    return;
  }
  if (::listen(lfd, 100) != 0 || ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &alen) != 0) {
    WriteDebugLog(kWorkerTag, "Cannot listen to dynamic port");
    ::close(lfd);
    return;
  }
  unsigned port = ntohs(a.sin_port);
  WriteDebugLogF(kWorkerTag, "PHP FastCGI Support will attempt to use 127.0.0.1:%u", port);
  // With no children, the started process serves the requests itself, so killing its one pid ends
  // the whole worker. The gateway's own values for these two names are skipped below, so they do
  // not appear twice.
  std::vector<std::string> env = {"PHP_FCGI_MAX_REQUESTS=" + std::to_string(maxRequests), "PHP_FCGI_CHILDREN=0"};
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "PHP_FCGI_MAX_REQUESTS=", 22) != 0 && std::strncmp(*e, "PHP_FCGI_CHILDREN=", 18) != 0)
      env.emplace_back(*e);
  // The listening socket becomes the child's fd 0, which is how php-cgi recognises that it should
  // run as a FastCGI server.
  pid_t pid = SpawnPHP({}, env, lfd, -1, "");
  if (pid < 0) {
    ::close(lfd);
    // This turns FastCGI off for the whole gateway, not just for this slot; requests then run as
    // CGI until InitPHP decides anew.
    g_fastcgi.store(false);
    WriteDebugLog(kWorkerTag, "Error starting PHP FastCGI Server");
    return;
  }
  // Stored before the connection is tried, so that EndWorker on the failure paths below finds the
  // process and reaps it.
  s.pid.store(pid);
  // The queue is ours: the connection is taken before php-cgi accepts it.
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    ::close(lfd);
    WriteDebugLog(kWorkerTag, "Socket error connecting to PHP FastCGI Server");
    EndWorker(s);
    return;
  }
  bool connected = false;
  uint64_t deadline = MonotonicMs() + kConnectWaitMs;
  do {
    connected = ::connect(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (!connected) SleepMs(10);
  } while (!connected && MonotonicMs() < deadline);
  ::close(lfd);
  if (!connected) {
    ::close(sock);
    WriteDebugLog(kWorkerTag, "Error connecting to PHP FastCGI Server");
    EndWorker(s);
    return;
  }
  // Set last, because a valid socket is what tells RunFastCGI that the worker is ready.
  s.sock = sock;
  WriteDebugLogF(kWorkerTag, "PHP FastCGI Support initialised on 127.0.0.1:%u", port);
}

// The caller hands over a slot it holds. The slot stays taken during the restart, so no request
// can get a half-made worker, and it is freed on both paths below.
void ThreadInitPHPWorker(int slot) {
  bool started = StartWorkerThread("ThreadInitPHPWorker", [slot] {
    InitPHPWorker(slot);
    g_slots[slot].taken.store(false);
  });
  // Without a thread the restart runs here, and the reply of the calling request waits for it.
  if (!started) {
    InitPHPWorker(slot);
    g_slots[slot].taken.store(false);
  }
}

void CloseIdlePHPWorkers() {
  if (!g_fastcgi.load()) return;
  unsigned timeout = KorvelValue("PHPProcessIdleTimeout", 120);
  if (timeout == 0) return;
  // The setting is in minutes: the default of 120 gives 7200 seconds. A setting of 0 turned the
  // sweep off above.
  const int64_t limit = static_cast<int64_t>(timeout) * 60;
  for (int i = 0; i < g_slotsInUse.load(); ++i) {
    PHPWorkerSlot& s = g_slots[i];
    int64_t last = s.lastUse.load();
    if (last == 0 || WallClockSeconds() - last <= limit) continue;
    bool expected = false;
    // A taken slot is in use or being restarted, so it is passed over until the next sweep.
    if (!s.taken.compare_exchange_strong(expected, true)) continue;
    // Read again now that the slot is held: a request may have used the worker between the first
    // look and the exchange.
    last = s.lastUse.load();
    if (last != 0 && WallClockSeconds() - last > limit) {
      WriteDebugLogF("CloseIdlePHPWorkers", "Ending idle PHP worker %d", i);
      EndWorker(s);
      s.lastUse.store(0);
    }
    s.taken.store(false);
  }
}

void TerminatePHPWorkers() {
  std::lock_guard<std::mutex> lock(g_phpLock);
  // Cleared first, so InitPHPWorker calls that begin after this return without starting a process.
  // g_initialised stays set, so later requests run as CGI.
  g_fastcgi.store(false);
  for (auto& s : g_slots) {
    KillAndReap(s.pid.exchange(-1));  // a request still on it fails and closes its socket
    bool expected = false;
    // Only a free slot is cleaned up here. The socket of a taken one is in use by its holder,
    // whose read or write fails once the process is gone and who then closes it in EndWorker.
    if (s.taken.compare_exchange_strong(expected, true)) {
      if (s.sock >= 0) ::close(s.sock);
      s.sock = -1;
      s.lastUse.store(0);
      s.taken.store(false);
    }
  }
}

PHPReply ServePHPRequest(const PHPRequestIn& in) {
  if (DebugLogOn()) WriteDebugLog(kTag, LoggedRequest(in).c_str());
  // Local clients are served whatever the setting says; others need PHPAllowRemote. The test comes
  // before the path is looked at, so a refused client does not learn which scripts exist.
  if (!IsLocalIPAddress(in.clientAddress) && !KorvelSwitch("PHPAllowRemote", "No"))
    return ErrorPage(in, "403 Forbidden", "Connection not allowed\r\n", "ERROR:  PHP not enabled for remote requests\r\n");

  // Method and target from the request line.
  const char* p = in.request;
  const char* e = p;
  while (*e && *e != ' ' && static_cast<unsigned char>(*e) > 0x20) ++e;
  std::string method(p, static_cast<size_t>(std::min<ptrdiff_t>(e - p, 49)));
  // "get" becomes "GET", and a method outside these three is run as GET by the line below.
  for (const char* m : {"GET", "HEAD", "POST"})
    if (strcasecmp(method.c_str(), m) == 0) method = m;
  if (method != "GET" && method != "HEAD" && method != "POST") method = "GET";
  while (*e == ' ') ++e;
  const char* t = e;
  while (static_cast<unsigned char>(*t) > 0x20) ++t;
  std::string target(e, static_cast<size_t>(t - e));
  // "/PHP/sub/a.php?x=1" gives the script "sub/a.php" and the query "x=1".
  if (strncasecmp(target.c_str(), "/PHP/", 5) == 0) target.erase(0, 5);
  size_t q = target.find('?');
  bool hasQuery = q != std::string::npos;
  std::string query = hasQuery ? target.substr(q + 1) : "";
  // The query is split off before decoding, so an encoded question mark, "%3F", stays part of the
  // file name. The query itself is passed on undecoded.
  std::string requested = PercentDecode(target.substr(0, q));
  const std::string phpDir = GetPHPDirectory();
  std::string scriptPath = ConfinedScriptPath(requested);
  // Folder and path are joined without a separator, so the folder has to end in a slash. With an
  // empty scriptPath the result serves just the error text.
  std::string fullPath = phpDir + (scriptPath.empty() ? requested : scriptPath);
  if (scriptPath.empty() || !ResolvesInside(fullPath, phpDir)) {
    WriteDebugLogF(kTag, "Script not found or outside the PHP folder: %s", fullPath.c_str());
    return ErrorPage(in, "404 Not Found", "File Not Found\r\n",
                     "ERROR:  File not found\r\n" + HtmlEscape(fullPath) + "\r\n");
  }

  InitPHP();
  if (g_phpPath.empty())
    return ErrorPage(in, "404 Not Found", "PHP Not Found\r\n",
                     "ERROR:  php-cgi could not be located in PATH.  Please install PHP with generic CGI support.\r\n");
  CgiParams params = BuildCgiParams(in, method, scriptPath, fullPath, query, hasQuery, phpDir);

  std::string output;
  if (g_fastcgi.load()) {
    // Only kNotSent leaves this switch without a reply and goes on to the CGI run below.
    switch (RunFastCGI(in, params, output)) {
      case Exchange::kDone: return ReplyFromScript(in, output);
      case Exchange::kFailed: return FailedPage(in);
      case Exchange::kNotSent: WriteDebugLog(kTag, "FastCGI Request Failed, running the script as CGI"); break;
    }
  }
  output.clear();
  // The place is held until this function returns, on the error paths too, since the destructor
  // gives it back.
  CgiRunPlace place;
  if (!place.held) {
    WriteDebugLog(kTag, "No free PHP CGI process");
    return ErrorPage(in, "503 Service Unavailable", "PHP Busy\r\n", "ERROR:  All PHP processes are busy\r\n");
  }
  if (!RunCGI(in, params, phpDir, output))
    return ErrorPage(in, "500 Internal Error", "Internal Error\r\n", "ERROR spawning PHP process\r\n");
  return ReplyFromScript(in, output);
}

void ProcessPHPRequest(WebRequestContext& ctx) {
  PHPRequestIn in;
  in.request = ctx.request.data;
  in.requestLength = ctx.request.length;
  size_t header = GetHeaderEndOffset(ctx.request.data);
  // Without an end of headers, the whole request counts as header and the body is empty.
  // headerLength then equals requestLength, so the differences taken later cannot go below zero.
  in.headerLength = header ? header : ctx.request.length;
  in.clientAddress = ctx.clientAddress[0] ? ctx.clientAddress : "127.0.0.1";
  in.http11 = ctx.http11 != 0;
  in.keepAlive = ctx.keepAlive != 0;
  PHPReply r = ServePHPRequest(in);
  SendData(ctx.socket, ctx.session, r.bytes.data(), r.bytes.size());
  ctx.handled = 1;
}

namespace {

// The request is NUL-terminated text, so a body ends at its first NUL byte. The reply goes into a
// GWmalloc block that nothing here frees: it passes to the caller. length leaves out the NUL added
// at the end.
int LocalPHPHandler(const char* request, const char* clientAddress, char** response, size_t* length) {
  *response = nullptr;
  *length = 0;
  PHPRequestIn in;
  in.request = request;
  in.requestLength = std::strlen(request);
  size_t header = GetHeaderEndOffset(request);
  in.headerLength = header ? header : in.requestLength;
  in.clientAddress = clientAddress && *clientAddress ? clientAddress : "127.0.0.1";
  in.keepAlive = false;
  PHPReply r = ServePHPRequest(in);
  char* block = static_cast<char*>(GWmalloc(r.bytes.size() + 1));
  std::memcpy(block, r.bytes.data(), r.bytes.size());
  block[r.bytes.size()] = '\0';
  *response = block;
  *length = r.bytes.size();
  return 1;
}

}  // namespace

// May be called again: a list that already holds the hook is left as it is. Otherwise the first
// empty place is used, and when there is none the crash hook is not installed.
void InstallPHPHandlers() {
  LocalPHPRequestHandler.store(LocalPHPHandler);
  for (auto& hook : ExceptionCleanupHooks) {
    if (hook == KillWorkersOnCrash) return;
    if (!hook) {
      hook = KillWorkersOnCrash;
      return;
    }
  }
}

// Gives -1 for a slot out of range as well as for one without a worker.
int PHPWorkerPid(int slot) { return slot >= 0 && slot < kPHPWorkerSlots ? g_slots[slot].pid.load() : -1; }

void ResetPHPForTests() {
  // Has to run before the lock is taken here, since it locks g_phpLock itself and a std::mutex
  // cannot be locked twice by one thread. With the flag cleared, the next InitPHP searches for the
  // program and tests FastCGI again.
  TerminatePHPWorkers();
  std::lock_guard<std::mutex> lock(g_phpLock);
  g_initialised = false;
}

}  // namespace gw
