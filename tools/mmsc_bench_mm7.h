// mmsc_bench_mm7: the "mm7" mode of mmsc-bench, a service provider (VASP)
// client of the MM7 server.
//
//   mmsc-bench mm7 [--n N] [--clients 1,32] [--bin DIR] [--dir DIR] [--keep]
//
// Starts mmsc (from the program folder) on a temporary data folder made
// inside --dir (/tmp by default; Debug off, no accounting URL, store and
// gateway queue on that folder's disk) with the account acme, then posts N SubmitReqs (REL-5-MM7-1-2, HTTP Basic,
// one PLMN recipient, the SOAP part and one 30 KB JPEG) over each count of
// kept-alive connections (one thread per connection). For each count it
// prints submissions/s, p50/p99 latency and mmsc's CPU per submission
// (/proc/<pid>/stat), with the machine's cores and load. Afterwards every
// StatusCode 1000 must be exactly one stored .MMS/.INI pair and one
// notification in the gateway's queue (Q/MMSQ__, the first segment of
// each): none lost or doubled, else the exit code is 1.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/util/base64.h"
#include "tests/common/net_util.h"
#include "tools/bench_common.h"

// Benchmarks an mmsc process over its MM7 port and then compares what it answered with what it
// left on disk. Main parses the options and hands over to RunMM7, which prepares a data folder,
// adds the account, starts the server and runs one phase per client count. In a phase the Client
// threads share one request template and merge their results into a PhaseResult under a mutex. The
// accepted ids of all phases are gathered, and Count reads the folder only after the server has
// exited, so the comparison sees files that no longer change.
extern char** environ;

namespace mm7bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
inline constexpr const char* kAccount = "acme";
inline constexpr const char* kPassword = "Bench-pw-1";
// Clients test this limit only before they start a request, so an exchange already under way may
// finish after it.
inline constexpr int kPhaseLimitSeconds = 900;

inline double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

using bench::ExeDir;
using bench::ProcessCpuSeconds;
using bench::WriteFile;

// Standard output and error both to outFd.
inline pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int stdinFd, int outFd) {
  return bench::Spawn(args, env, stdinFd, outFd, outFd);
}

inline std::vector<std::string> ProgramEnv(const std::string& home, const std::string& bin) {
  return bench::ProgramEnv(home, bin, "mmscbench");
}

// Runs the account tool with the password on its standard input, so it does not show in the
// argument list. True only if the line was written and the tool exited normally with 0. Must run
// before the phases, because the clients log in with this account.
inline bool AddAccount(const std::string& bin, const std::vector<std::string>& env) {
  int p[2];
  if (pipe(p) != 0) return false;
  int devnull = open("/dev/null", O_WRONLY);
  pid_t pid = Spawn({bin + "/vantrel-accounts", "vasp-add", kAccount, "--mm7"}, env, p[0], devnull);
  // The parent drops its copy of the read end. While it held one, a write after the child's death
  // would not fail.
  close(p[0]);
  close(devnull);
  std::string line = std::string(kPassword) + "\n";
  ssize_t w = write(p[1], line.data(), line.size());
  close(p[1]);
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return false;
  return w > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline int Connect(unsigned port) { return bench::ConnectLoopback(port, 60); }
// The SubmitReq with its 30 KB JPEG, the same bytes each time but for the
// transaction id that the %08u stands for.
inline std::string SubmitBody(std::string& contentType) {
  // The image is only a start marker, filler and an end marker: 4 + 30720 + 2 = 30726 bytes. The
  // filler is computed from the index (11, 48, 85 and so on, modulo 256), so each run sends the
  // same bytes.
  std::string jpeg = "\xFF\xD8\xFF\xE0";
  for (int i = 0; i < 30 * 1024; ++i) jpeg.push_back(char((i * 37 + 11) & 0xFF));
  jpeg += "\xFF\xD9";
  std::string b64 = core::Base64Encode(jpeg.data(), jpeg.size()), lines;
  // MIME allows at most 76 characters on a base64 line. 30726 bytes encode to 40968 characters,
  // which make 539 full lines and one of 4. The line break after the last one is also the break
  // that the closing boundary needs before it.
  for (size_t i = 0; i < b64.size(); i += 76) lines += b64.substr(i, 76) + "\r\n";
  const char* ns = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-2";
  // The %08u in the header is plain text here, not a printf format. Client searches for it and
  // replaces it, so it must stay in the template and be the first such text in it.
  std::string soap = std::string("<?xml version=\"1.0\"?>\r\n<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n") +
                     "<env:Header><mm7:TransactionID xmlns:mm7=\"" + ns + "\" env:mustUnderstand=\"1\">%08u</mm7:TransactionID></env:Header>\r\n" +
                     "<env:Body><mm7:SubmitReq xmlns:mm7=\"" + ns + "\">\r\n<mm7:MM7Version>5.3.0</mm7:MM7Version>\r\n" +
                     "<mm7:SenderIdentification><mm7:VASPID>bench</mm7:VASPID><mm7:SenderAddress><mm7:Number>+4790000001"
                     "</mm7:Number></mm7:SenderAddress></mm7:SenderIdentification>\r\n" +
                     "<mm7:Recipients><mm7:To><mm7:Number>+4790000002</mm7:Number></mm7:To></mm7:Recipients>\r\n" +
                     "<mm7:Subject>bench</mm7:Subject><mm7:Content href=\"cid:img\"/>\r\n</mm7:SubmitReq></env:Body></env:Envelope>";
  // The boundary and the start id must match the strings in the body below, just as cid:img in the
  // SOAP part must match the image's Content-ID.
  contentType = "multipart/related; type=\"text/xml\"; start=\"<soap>\"; boundary=\"=_bench_=\"";
  return "--=_bench_=\r\nContent-Type: text/xml; charset=utf-8\r\nContent-ID: <soap>\r\n\r\n" + soap +
         "\r\n--=_bench_=\r\nContent-Type: image/jpeg\r\nContent-ID: <img>\r\nContent-Location: photo.jpg\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" + lines + "--=_bench_=--\r\n";
}

// Totals of one phase, shared by its clients. A latency is kept for each request that was sent
// whole, even if its answer was a refusal or was cut off, so there can be more latencies than ids.
struct PhaseResult {
  std::vector<double> latencies;  // ms
  std::vector<std::string> ids;   // local ids of StatusCode 1000
  size_t failures = 0;
  std::string firstFailure;
};

// One kept-alive connection posting its share of requests in turn.
inline void Client(unsigned port, int count, unsigned first, const std::string& bodyTemplate, const std::string& contentType,
            Clock::time_point deadline, PhaseResult& out, std::mutex& lock) {
  // The length is added up from the two parts and the colon, 4 + 1 + 10 = 15. The temporary string
  // lives until the end of the whole expression, so its data stays valid during the call.
  std::string auth =
      core::Base64Encode((std::string(kAccount) + ":" + kPassword).data(), strlen(kAccount) + 1 + strlen(kPassword));
  int fd = Connect(port);
  // Results are collected locally and merged once at the end, which keeps the threads from waiting
  // for the lock while they are being timed.
  std::vector<double> lat;
  std::vector<std::string> ids;
  size_t failures = 0;
  std::string firstFailure;
  std::string buf;
  for (int i = 0; i < count && Clock::now() < deadline; ++i) {
    char tid[16];
    snprintf(tid, sizeof tid, "%08u", first + unsigned(i));
    std::string body = bodyTemplate;
    // Four characters become eight digits, so the body grows by 4. Content-Length must therefore
    // be taken from the body after this step.
    body.replace(body.find("%08u"), 4, tid);
    std::string req = "POST /mm7 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " + auth +
                      "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n\r\n" + body;
    auto t0 = Clock::now();
    // After a partial send the server could not tell where the next request begins, so the
    // connection is replaced. The submission counts as failed and is not repeated, and no latency
    // is recorded for it.
    if (fd < 0 || send(fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size())) {
      ++failures;
      if (fd >= 0) close(fd);
      fd = Connect(port);
      continue;
    }
    buf.clear();
    // Zero means that the end of the head has not arrived. After that it is the full size of the
    // answer: a head ending at offset 120 with Content-Length 500 gives 120 + 4 + 500 = 624. The
    // added 4 keeps it from being zero again.
    size_t need = 0;
    char chunk[16384];
    while (true) {
      size_t head = buf.find("\r\n\r\n");
      if (head != std::string::npos && !need) {
        size_t cl = buf.find("Content-Length: ");
        need = head + 4 + (cl != std::string::npos && cl < head ? strtoul(buf.c_str() + cl + 16, nullptr, 10) : 0);
      }
      if (need && buf.size() >= need) break;
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buf.append(chunk, size_t(n));
    }
    lat.push_back(Seconds(t0, Clock::now()) * 1000);
    size_t at = buf.find("<MessageID>");
    if (buf.find("<StatusCode>1000</StatusCode>") != std::string::npos && at != std::string::npos) {
      // Skips the 11 characters of the tag and takes the 20 that follow as the local id. RunMM7
      // looks this up among the file names from Count, so both must have the same form.
      ids.push_back(buf.substr(at + 11, 20));
    } else {
      if (!failures) firstFailure = buf.substr(0, 600);
      ++failures;
    }
    // A new connection is needed when the server announces a close, or when the answer ended
    // before its head or body was complete.
    if (buf.find("Connection: close") != std::string::npos || !need || buf.size() < need) {
      close(fd);
      fd = Connect(port);
    }
  }
  if (fd >= 0) close(fd);
  std::lock_guard<std::mutex> g(lock);
  out.latencies.insert(out.latencies.end(), lat.begin(), lat.end());
  out.ids.insert(out.ids.end(), ids.begin(), ids.end());
  // Must be tested before the sum below is updated, so that the text kept is from the earliest
  // merged client that had failures.
  if (!out.failures && failures) out.firstFailure = firstFailure;
  out.failures += failures;
}

// Takes the vector by value because it sorts it. With 10 values and p = 0.5 the index is 5, the
// sixth smallest; the minimum keeps p = 1 inside the vector.
inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Stored messages and first notification segments now in the data folder.
struct Files {
  std::set<std::string> mms, ini;
  size_t notifications = 0;
};

inline Files Count(const std::string& home) {
  Files f;
  // With an error code a folder that does not exist gives an empty count instead of an exception.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(home + "MMSCDATA", ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Cuts off the home folder and the 9 characters of "MMSCDATA/", then the extension below, so a
    // .MMS and its .INI give the same id.
    std::string p = it->path().string().substr(home.size() + 9);
    if (p.size() < 4) continue;
    std::string ext = p.substr(p.size() - 4), id = p.substr(0, p.size() - 4);
    if (ext == ".MMS") f.mms.insert(id);
    if (ext == ".INI") f.ini.insert(id);
  }
  for (auto it = fs::recursive_directory_iterator(home + "Q/MMSQ__", ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    // SAR-12-7-3-1.req is counted, while SAR-12-7-3-2.req and SAR-12-7-11-11.req are not. A name
    // that starts with SAR- and ends in .req has at least 8 characters, so the subtraction of 6
    // cannot wrap around.
    if (name.size() < 4 || name.substr(name.size() - 4) != ".req") continue;
    // Segments of one notification are SAR-<number>-<ref>-<total>-<seq>.req.
    if (name.rfind("SAR-", 0) != 0 || name.substr(name.size() - 6) == "-1.req") ++f.notifications;
  }
  return f;
}

inline int RunMM7(int n, const std::vector<int>& clientCounts, const std::string& bin, std::string dir, bool keep) {
  // A folder of its own inside --dir: only that one is removed at the end.
  std::string tmpl = (dir.empty() ? std::string("/tmp") : dir) + "/mmsc-bench-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    perror("mkdtemp");
    return 1;
  }
  // From here on dir is the new folder. Without this the removal at the end would delete the
  // folder given by the user.
  dir = tmpl;
  std::string home = dir + "/";
  int port = ReserveLoopbackPort();
  if (port <= 0) return 1;
  WriteFile(home + "MMSC.INI", "[MMSC]\r\nDebug=No\r\nWebPort=" + std::to_string(port) +
                                   "\r\nHostName=mmsc.example\r\nMMSNotificationNoSubject=Yes\r\n"
                                   "MMSNotificationNoSender=Yes\r\nMaxWebThreads=500\r\n");
  WriteFile(home + "KORVEL.INI", "[KORVEL]\r\n");
  std::vector<std::string> env = ProgramEnv(home, bin);
  if (!AddAccount(bin, env)) {
    fprintf(stderr, "vantrel-accounts vasp-add failed\n");
    return 1;
  }
  // The server's output goes into the data folder, so it can be read afterwards only if that
  // folder is kept.
  int log = open((home + "mmsc.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = Spawn({bin + "/mmsc"}, env, -1, log);
  close(log);
  auto until = Clock::now() + std::chrono::seconds(60);
  int probe = -1;
  while (Clock::now() < until && (probe = Connect(unsigned(port))) < 0) usleep(100000);
  if (probe < 0) {
    fprintf(stderr, "mmsc did not listen on %d\n", port);
    kill(pid, SIGTERM);
    return 1;
  }
  close(probe);
  std::string contentType, body = SubmitBody(contentType);
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  printf("mmsc-bench mm7: %d submissions per phase, %ld cores, request %zu bytes\n", n, cores, body.size());
  bool ok = true;
  // Transaction ids run on across clients and phases, so no two requests of a run share a number:
  // with n = 20000 the second phase starts at 20000.
  unsigned next = 0;
  size_t accepted = 0;
  std::set<std::string> all;
  for (int clients : clientCounts) {
    PhaseResult r;
    std::mutex lock;
    std::vector<std::thread> threads;
    double cpu0 = ProcessCpuSeconds(pid);
    auto t0 = Clock::now();
    auto deadline = t0 + std::chrono::seconds(kPhaseLimitSeconds);
    for (int c = 0; c < clients; ++c) {
      // The remainder goes to the first clients, one each: 10 submissions over 4 clients give 3,
      // 3, 2 and 2, starting at ids 0, 3, 6 and 8.
      int share = n / clients + (c < n % clients ? 1 : 0);
      threads.emplace_back(Client, unsigned(port), share, next, std::cref(body), std::cref(contentType), deadline,
                           std::ref(r), std::ref(lock));
      next += unsigned(share);
    }
    // The threads hold references to r and lock, so they must be joined before these are read
    // without locking or go out of scope.
    for (auto& t : threads) t.join();
    double secs = Seconds(t0, Clock::now());
    double cpu = ProcessCpuSeconds(pid) - cpu0;
    double load[3] = {};
    getloadavg(load, 3);
    size_t done = r.ids.size();
    printf("  %2d connection(s): %zu accepted, %zu failed in %.1f s: %.0f submissions/s, p50 %.1f ms, p99 %.1f ms, "
           "mmsc CPU %.2f ms/submission, load %.2f %.2f %.2f\n",
           clients, done, r.failures, secs, double(done) / secs, Percentile(r.latencies, 0.5),
           Percentile(r.latencies, 0.99), done ? cpu * 1000 / double(done) : 0, load[0], load[1], load[2]);
    if (r.failures) {
      printf("  first failure: %s\n", r.firstFailure.c_str());
      ok = false;
    }
    for (const std::string& id : r.ids)
      if (!all.insert(id).second) {
        printf("  message id %s answered twice\n", id.c_str());
        ok = false;
      }
    accepted += done;
  }
  // The server must have exited before the files are counted, or it could still be writing some of
  // them.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  Files f = Count(home);
  size_t missing = 0;
  for (const std::string& id : all)
    if (!f.mms.count(id) || !f.ini.count(id)) ++missing;
  printf("check: %zu accepted, %zu .MMS, %zu .INI, %zu notifications, %zu accepted without their pair\n", accepted,
         f.mms.size(), f.ini.size(), f.notifications, missing);
  // Equal totals alone would miss one lost message offset by one stray file, which the missing
  // count catches. The totals in turn reveal files without an accepted answer and surplus
  // notifications, which are counted but not matched to ids.
  if (missing || f.mms.size() != accepted || f.ini.size() != accepted || f.notifications != accepted) ok = false;
  printf("%s\n", ok ? "OK: every accepted submission stored and notified once" : "FAILED");
  if (!keep) fs::remove_all(dir);
  else printf("data folder kept: %s\n", dir.c_str());
  return ok ? 0 : 1;
}

inline int Main(int argc, char** argv) {
  if (argc < 2 || strcmp(argv[1], "mm7") != 0) {
    fprintf(stderr, "usage: mmsc-bench mm7 [--n N] [--clients 1,32] [--bin DIR] [--dir DIR] [--keep]\n");
    return 2;
  }
  int n = 20000;
  std::vector<int> clients = {1, 32};
  std::string bin = ExeDir(), dir;
  bool keep = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--n" && i + 1 < argc) n = atoi(argv[++i]);
    else if (a == "--clients" && i + 1 < argc) clients = bench::ParseNumberList(argv[++i]);
    else if (a == "--bin" && i + 1 < argc) bin = argv[++i];
    else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
    else if (a == "--keep") keep = true;
  }
  if (n < 1 || clients.empty()) return 2;
  // Client's send suppresses the signal by a flag, but the pipe write in AddAccount has none.
  // Ignored here, a tool that exits early makes that write fail instead of ending the benchmark.
  signal(SIGPIPE, SIG_IGN);
  return RunMM7(n, clients, bin, dir, keep);
}

}  // namespace mm7bench
