// mmsc-bench: MM1 submission into the MMS service centre, end to end.
//
//   mmsc-bench submit [--clients 1,32] [--messages 20000,100000] [--bin DIR]
//                     [--dir DIR] [--recipients N] [--delivery-report] [--keep]
//   mmsc-bench retrieve ... (mmsc_bench_retrieve.cpp: phones fetching what
//                     a submit run stored)
//   mmsc-bench mm7 ...  (tools/mmsc_bench_mm7.h: MM7 SubmitReq from a provider)
//   mmsc-bench smtp ... (mmsc_bench_smtp.h: mail into a running mmsc)
//
// Starts mmsc (from the program folder) on a temporary data folder on local
// disk (Debug off, no accounting or routing URL, no MSISDN header,
// ConvertImages off), with the sender and N recipients provisioned as MMSC
// users, so every recipient is stored and notified by SMS files in the
// gateway's queue. One m-send-req (with Delivery-Report: Yes under
// --delivery-report) of about 30 KB (a text and a JPEG, one
// recipient) is built once; each client posts it over one HTTP/1.1
// keep-alive connection with Basic credentials (the recipient changed in
// place per message). For each client count and message count it prints
// submissions/s, p50 and p99 latency and mmsc's CPU time per message
// (utime + stime from /proc/<pid>/stat), then checks the store: every Ok
// m-send-conf has exactly one .MMS/.INI pair and one notification, no store
// file lacks an answer, nothing is stored twice. Exit 1 when a check fails.
// Loopback only; every wait is bounded.
#include <arpa/inet.h>
#include <dirent.h>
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

#include "platform/dravon/dravon.h"
#include "tools/bench_common.h"
#include "tools/mmsc_bench_mm7.h"
#include "tools/mmsc_bench_retrieve.h"
#include "tools/mmsc_bench_smtp.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kSender = "+4791000000";
constexpr const char* kPassword = "bench-pw";
constexpr const char* kHost = "mmsc.bench";

std::string g_bin;
std::string g_home;
size_t g_recipients = 1000;
bool g_deliveryReport = false;

std::string Recipient(size_t i) {
  char buf[32];
  snprintf(buf, sizeof buf, "+47920%05zu", i % g_recipients);
  return buf;
}

// ---- the PDU, built once ---------------------------------------------------

void Text(std::string& out, const std::string& s) {
  out += s;
  out += '\0';
}

void Uintvar(std::string& out, uint32_t n) {
  char tmp[5];
  int k = 0;
  tmp[k++] = char(n & 0x7F);
  while (n >>= 7) tmp[k++] = char(0x80 | (n & 0x7F));
  while (k) out += tmp[--k];
}

void Part(std::string& out, uint8_t type, const std::string& name, const std::string& data) {
  std::string heads;
  heads += char(0x80 | type);
  heads += char(0x8E);  // Content-Location
  Text(heads, name);
  Uintvar(out, uint32_t(heads.size()));
  Uintvar(out, uint32_t(data.size()));
  out += heads + data;
}

// The PDU and where its recipient's digits lie (overwritten per message).
struct BenchPDU {
  std::string pdu;
  size_t recipientAt = 0;
};

BenchPDU BuildPDU() {
  BenchPDU b;
  std::string& p = b.pdu;
  p += "\x8C\x80";
  p += char(0x98);
  Text(p, "BENCH-0001");
  p += "\x8D\x92";
  p += "\x89\x01\x81";
  if (g_deliveryReport) p += "\x86\x80";  // Delivery-Report: Yes
  p += char(0x97);
  b.recipientAt = p.size();
  Text(p, Recipient(0));
  p += char(0x96);
  Text(p, "Benchmark");
  p += "\x84\xA3";  // multipart.mixed
  Uintvar(p, 2);
  std::string text(200, 't');
  std::string jpeg = "\xFF\xD8\xFF\xE0";
  for (size_t i = 0; jpeg.size() < 30 * 1024 - 2; ++i) jpeg += char((i * 37 + 11) & 0xFF);
  jpeg += "\xFF\xD9";
  Part(p, 0x03, "text.txt", text);
  Part(p, 0x1E, "pic.jpg", jpeg);
  return b;
}

// ---- set-up ----------------------------------------------------------------

using bench::WriteFile;

bool Provision() {
  setenv("VANTREL_HOME", g_home.c_str(), 1);
  fs::create_directories(g_home + "PRIVATE");
  if (!MMSCMigrateUserDB()) return false;
  auto add = [](const std::string& number, const char* password) {
    MMSCUserRecord rec{};
    strncpy(rec.phoneNumber, number.c_str(), sizeof rec.phoneNumber - 1);
    strncpy(rec.password, password, sizeof rec.password - 1);
    rec.versionMarker = kMMSVersionMarker;
    rec.mmsVersion = 0x92;
    return MMSCAddUser(&rec) != 0;
  };
  if (!add(kSender, kPassword)) return false;
  for (size_t i = 0; i < g_recipients; ++i)
    if (!add(Recipient(i), "x-unused-password")) return false;
  return true;
}

pid_t StartMMSC(unsigned port) {
  int devnull = open("/dev/null", O_WRONLY);
  pid_t pid = bench::Spawn({g_bin + "/mmsc"}, bench::ProgramEnv(g_home, g_bin, "mmscbench"), -1, devnull, devnull);
  close(devnull);
  for (int i = 0; pid > 0 && i < 300; ++i) {
    if (bench::PortAccepts(port)) return pid;
    usleep(100000);
  }
  return -1;
}
using bench::ProcessCpuSeconds;

// ---- clients ---------------------------------------------------------------

struct Outcome {
  std::vector<double> latenciesMs;
  std::vector<std::string> okIds;
  size_t failures = 0;
  std::string firstFailure;
};

int Connect(unsigned port) { return bench::ConnectLoopback(port, 60); }
// One answer: the status line through the body; the id of an Ok m-send-conf.
bool ReadAnswer(int fd, std::string& buffer, std::string& id, std::string& why) {
  size_t headEnd;
  while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
    char chunk[4096];
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      why = "connection closed";
      return false;
    }
    buffer.append(chunk, size_t(n));
  }
  size_t cl = buffer.find("Content-Length: ");
  size_t length = cl < headEnd ? strtoul(buffer.c_str() + cl + 16, nullptr, 10) : 0;
  while (buffer.size() < headEnd + 4 + length) {
    char chunk[4096];
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      why = "connection closed in body";
      return false;
    }
    buffer.append(chunk, size_t(n));
  }
  std::string body = buffer.substr(headEnd + 4, length);
  std::string head = buffer.substr(0, headEnd);
  buffer.erase(0, headEnd + 4 + length);
  if (head.compare(0, 15, "HTTP/1.1 200 OK") != 0) {
    why = head.substr(0, head.find('\r'));
    return false;
  }
  // 0x8C 0x81, the transaction id to its NUL, 0x8D version, 0x92 status.
  size_t tidEnd = body.find('\0');
  if (body.size() < 4 || uint8_t(body[1]) != 0x81 || tidEnd == std::string::npos || tidEnd + 5 > body.size() ||
      uint8_t(body[tidEnd + 3]) != 0x92 || uint8_t(body[tidEnd + 4]) != 0x80 || tidEnd + 5 >= body.size() ||
      uint8_t(body[tidEnd + 5]) != 0x8B) {
    why = "m-send-conf not Ok";
    return false;
  }
  size_t mid = tidEnd + 5;
  id = body.substr(mid + 1, body.find('\0', mid + 1) - mid - 1);
  return true;
}

void RunClient(unsigned port, const BenchPDU& base, size_t first, size_t count, Outcome& out) {
  std::string auth;
  {
    static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string in = std::string(kSender) + ":" + kPassword;
    for (size_t i = 0; i < in.size(); i += 3) {
      uint32_t v = uint8_t(in[i]) << 16 | (i + 1 < in.size() ? uint8_t(in[i + 1]) << 8 : 0) |
                   (i + 2 < in.size() ? uint8_t(in[i + 2]) : 0);
      auth += b64[v >> 18];
      auth += b64[(v >> 12) & 63];
      auth += i + 1 < in.size() ? b64[(v >> 6) & 63] : '=';
      auth += i + 2 < in.size() ? b64[v & 63] : '=';
    }
  }
  std::string request = "POST /mm1/ HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " + auth +
                        "\r\nContent-Type: application/vnd.wap.mms-message\r\nContent-Length: " +
                        std::to_string(base.pdu.size()) + "\r\n\r\n";
  size_t pduAt = request.size();
  request += base.pdu;
  int fd = Connect(port);
  std::string buffer;
  for (size_t i = first; i < first + count; ++i) {
    std::string r = Recipient(i);
    memcpy(&request[pduAt + base.recipientAt], r.data(), r.size());
    if (fd < 0) fd = Connect(port);
    auto t0 = Clock::now();
    std::string id, why;
    bool ok = fd >= 0 && send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size()) &&
              ReadAnswer(fd, buffer, id, why);
    out.latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (ok) {
      out.okIds.push_back(id.substr(0, id.find('@')));
    } else {
      if (!out.failures++) out.firstFailure = fd < 0 ? "connect failed" : why;
      if (fd >= 0) close(fd);
      fd = -1;
      buffer.clear();
    }
  }
  if (fd >= 0) close(fd);
}

// ---- checks ----------------------------------------------------------------

// Local ids of the store: .MMS and .INI files counted separately.
void WalkStore(std::map<std::string, int>& mms, std::map<std::string, int>& ini) {
  std::string root = g_home + "MMSCDATA/";
  if (!fs::exists(root)) return;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), root).string();
    std::string ext = rel.size() > 4 ? rel.substr(rel.size() - 4) : "";
    if (ext == ".MMS") ++mms[rel.substr(0, rel.size() - 4)];
    if (ext == ".INI") ++ini[rel.substr(0, rel.size() - 4)];
  }
}

// Notifications by local id: the retrieval URL's id found in their data.
std::map<std::string, int> Notifications() {
  std::map<std::string, int> out;
  for (auto& [group, data] : retrievebench::NotificationData(g_home)) {
    size_t at = data.find(".MMS?");
    if (at != std::string::npos && at >= 20) ++out[data.substr(at - 20, 20)];
  }
  return out;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

bool RunPhase(unsigned port, pid_t pid, const BenchPDU& pdu, int clients, size_t messages, size_t& offset) {
  std::map<std::string, int> mmsBefore, iniBefore;
  WalkStore(mmsBefore, iniBefore);
  std::map<std::string, int> notifiedBefore = Notifications();
  std::vector<Outcome> outcomes(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  double cpu0 = ProcessCpuSeconds(pid);
  auto t0 = Clock::now();
  size_t per = messages / size_t(clients);
  for (int c = 0; c < clients; ++c) {
    size_t count = c + 1 == clients ? messages - per * size_t(clients - 1) : per;
    threads.emplace_back(RunClient, port, std::cref(pdu), offset + per * size_t(c), count, std::ref(outcomes[size_t(c)]));
  }
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  double cpu = ProcessCpuSeconds(pid) - cpu0;
  offset += messages;
  std::vector<double> lat;
  std::vector<std::string> ok;
  size_t failures = 0;
  std::string firstFailure;
  for (auto& o : outcomes) {
    lat.insert(lat.end(), o.latenciesMs.begin(), o.latenciesMs.end());
    ok.insert(ok.end(), o.okIds.begin(), o.okIds.end());
    if (o.failures && firstFailure.empty()) firstFailure = o.firstFailure;
    failures += o.failures;
  }
  printf("clients %3d  messages %7zu  %8.0f submissions/s  p50 %6.2f ms  p99 %7.2f ms  mmsc CPU %6.1f us/message"
         "  failed %zu%s%s\n",
         clients, messages, double(ok.size()) / seconds, Percentile(lat, 0.5), Percentile(lat, 0.99),
         1e6 * cpu / double(std::max<size_t>(1, ok.size())), failures, firstFailure.empty() ? "" : " first: ",
         firstFailure.c_str());
  fflush(stdout);
  // The checks: each Ok id stored once with its record and notified once;
  // nothing new in the store without an answer.
  std::map<std::string, int> mms, ini;
  WalkStore(mms, ini);
  std::map<std::string, int> notified = Notifications();
  std::set<std::string> okSet(ok.begin(), ok.end());
  size_t problems = 0;
  if (okSet.size() != ok.size()) {
    printf("  an id was answered twice\n");
    ++problems;
  }
  for (const std::string& id : ok) {
    if (mms[id] - mmsBefore[id] != 1 || ini[id] - iniBefore[id] != 1 || notified[id] - notifiedBefore[id] != 1) {
      if (problems++ < 5)
        printf("  id %s: %d .MMS, %d .INI, %d notifications\n", id.c_str(), mms[id] - mmsBefore[id],
               ini[id] - iniBefore[id], notified[id] - notifiedBefore[id]);
    }
  }
  for (auto& [id, n] : mms)
    if (n - mmsBefore[id] > 0 && !okSet.count(id) && problems++ < 10) printf("  stored without an answer: %s\n", id.c_str());
  printf("  check: %zu Ok answers, %s\n", ok.size(), problems ? "FAILED" : "each stored once and notified once");
  return problems == 0 && failures == 0;
}

void Usage() {
  fprintf(stderr,
          "usage: mmsc-bench submit [--clients 1,32] [--messages 20000,100000] [--bin DIR] [--dir DIR]\n"
          "                         [--recipients N] [--delivery-report] [--keep]\n"
          "       mmsc-bench retrieve [--messages N] [--clients 1,32] [--reports] [--bin DIR] [--dir DIR] [--keep]\n"
          "       mmsc-bench mm7 [--n N] [--clients 1,32] [--bin DIR] [--dir DIR] [--keep]\n"
          "       mmsc-bench smtp --port P [--host H] [--to ADDRESS] [--mails N] [--connections 1,32]"
          " [--check FOLDER]\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && strcmp(argv[1], "mm7") == 0) return mm7bench::Main(argc, argv);
  if (argc >= 2 && strcmp(argv[1], "retrieve") == 0) return retrievebench::Main(argc, argv);
  if (argc >= 2 && strcmp(argv[1], "smtp") == 0) return smtp_bench::Main(argc, argv);
  if (argc < 2 || strcmp(argv[1], "submit") != 0) {
    Usage();
    return 2;
  }
  std::vector<int> clients = {1, 32};
  std::vector<int> messages = {20000, 100000};
  std::string dir = "/var/tmp";
  bool keep = false;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  g_bin = n > 0 ? fs::path(std::string(self, size_t(n))).parent_path().string() : ".";
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--keep") keep = true;
    else if (a == "--delivery-report") g_deliveryReport = true;
    else if (i + 1 >= argc) return Usage(), 2;
    else if (a == "--clients") clients = bench::ParseNumberList(argv[++i]);
    else if (a == "--messages") messages = bench::ParseNumberList(argv[++i]);
    else if (a == "--bin") g_bin = argv[++i];
    else if (a == "--dir") dir = argv[++i];
    else if (a == "--recipients") g_recipients = std::max(1, atoi(argv[++i]));
    else return Usage(), 2;
  }
  char tmpl[4096];
  snprintf(tmpl, sizeof tmpl, "%s/mmsc-bench-XXXXXX", dir.c_str());
  if (!mkdtemp(tmpl)) {
    perror("mkdtemp");
    return 1;
  }
  g_home = std::string(tmpl) + "/";
  unsigned port = 0;
  int probe = bench::ListenLoopback(&port);
  close(probe);
  WriteFile(g_home + "MMSC.INI", "[MMSC]\r\nDebug=No\r\nWebPort=" + std::to_string(port) + "\r\nHostName=" + kHost +
                                     "\r\nConvertImages=No\r\n");
  WriteFile(g_home + "KORVEL.INI", "[KORVEL]\r\n");
  if (!Provision()) {
    fprintf(stderr, "cannot provision the MMSC users\n");
    return 1;
  }
  pid_t pid = StartMMSC(port);
  if (pid <= 0) {
    fprintf(stderr, "mmsc did not start from %s\n", g_bin.c_str());
    return 1;
  }
  usleep(2500000);  // the service threads start after the listeners
  printf("mmsc-bench submit: %u cores, load %s", unsigned(std::thread::hardware_concurrency()), [] {
    std::ifstream f("/proc/loadavg");
    std::string s;
    std::getline(f, s);
    return s + "\n";
  }().c_str());
  BenchPDU pdu = BuildPDU();
  printf("PDU %zu octets, %zu recipients provisioned, data folder %s\n", pdu.pdu.size(), g_recipients,
         g_home.c_str());
  bool ok = true;
  size_t offset = 0;
  for (int m : messages)
    for (int c : clients) ok = RunPhase(port, pid, pdu, c, size_t(m), offset) && ok;
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(100000);
  if (!keep) fs::remove_all(tmpl);
  return ok ? 0 : 1;
}
