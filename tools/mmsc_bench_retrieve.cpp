// mmsc-bench retrieve: phones fetching their messages from the MMS service
// centre, end to end, after a submission run.
//
//   mmsc-bench retrieve [--messages N] [--clients 1,32] [--reports]
//                       [--recipients N] [--bin DIR] [--dir DIR] [--keep]
//
// First runs "mmsc-bench submit" (this program) with 32 clients for N
// messages (20000) into a kept data folder (--reports: every message asks
// for a delivery report). Then starts mmsc again on that folder and
// fetches each stored message once by the URL of its notification (the
// long form with "id=", read from the gateway's queue), over one HTTP/1.1
// keep-alive connection per client: for each client count first with
// ConvertImages off, then on with a handset profile that needs no change
// (every type accepted, no size or resolution limit, found through
// UAPROF/UAMAP.INI by the User-Agent). The messages are shared out between
// the phases, each fetched once. For each phase it prints retrievals/s, p50
// and p99 latency and mmsc's CPU time per retrieval, then checks: every
// answer is 200 with the stored PDU in the recipient's version (the
// recipients are provisioned at 1.2, at or above the stored version, so
// only the version octet may differ), every recipient is marked
// Delivrd in its record, and with --reports exactly one report mail per
// message lies in MMSCIN/. Exit 1 when a check fails. Loopback only; every
// wait is bounded.
#include "tools/mmsc_bench_retrieve.h"

#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/bench_common.h"

namespace retrievebench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kUserAgent = "BenchPhone/1.0";
constexpr const char* kMMSTypeLine = "Content-Type: application/vnd.wap.mms-message";
constexpr int kSettleSeconds = 30;

struct Options {
  std::vector<int> clients = {1, 32};
  size_t messages = 20000;
  size_t recipients = 1000;
  bool reports = false;
  bool keep = false;
  std::string bin = bench::ExeDir();
  std::string dir = "/var/tmp";
};

// One message to fetch: the request target of its notification URL, its
// store name and its recipient.
struct Fetch {
  std::string target;
  std::string localId;
  std::string recipient;
};

// What a client saw for one fetch.
struct Answer {
  int status = 0;
  bool mmsType = false;
  size_t size = 0;
  uint64_t hash = 0;
};

uint64_t Hash(const char* data, size_t size, uint64_t h = 1469598103934665603ull) {
  for (size_t i = 0; i < size; ++i) h = (h ^ uint8_t(data[i])) * 1099511628211ull;
  return h;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  return out;
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += char(strtoul(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The fetches of every notification: its URL's path and query.
std::vector<Fetch> Fetches(const std::string& home) {
  std::vector<Fetch> out;
  for (auto& [group, data] : NotificationData(home)) {
    size_t url = data.find("http://");
    size_t at = data.find(".MMS?id=");
    if (url == std::string::npos || at == std::string::npos || at < 20) continue;
    size_t path = data.find('/', url + 7);
    size_t end = data.find('\0', at);
    Fetch f;
    f.target = data.substr(path, end == std::string::npos ? std::string::npos : end - path);
    f.localId = data.substr(at - 20, 20);
    f.recipient = Unescape(data.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8));
    out.push_back(f);
  }
  return out;
}

// ---- the submission run and mmsc ---------------------------------------------

// Runs "mmsc-bench submit" into a kept data folder; its output is shown
// indented. The data folder (ending in '/'), or empty on failure.
std::string RunSubmission(const Options& o) {
  std::vector<std::string> args = {"/proc/self/exe", "submit", "--clients", "32", "--messages",
                                   std::to_string(o.messages), "--recipients", std::to_string(o.recipients),
                                   "--bin", o.bin, "--dir", o.dir, "--keep"};
  args[0] = fs::read_symlink("/proc/self/exe").string();
  if (o.reports) args.push_back("--delivery-report");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  int p[2];
  if (pipe(p) != 0) return {};
  pid_t pid = bench::Spawn(args, env, -1, p[1], -1);
  close(p[1]);
  std::string home, line;
  FILE* in = fdopen(p[0], "r");
  char buf[1024];
  while (in && fgets(buf, sizeof buf, in)) {
    line = buf;
    printf("  | %s", line.c_str());
    size_t at = line.find("data folder ");
    if (at != std::string::npos) {
      home = line.substr(at + 12, line.find_first_of("\r\n") - at - 12);
      if (!home.empty() && home.back() != '/') home += '/';
    }
  }
  if (in) fclose(in);
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "the submission run failed\n");
    if (!home.empty() && fs::exists(home)) fs::remove_all(home);
    return {};
  }
  return home;
}

// The inbound mail router would turn the report mails into MMS at once; a
// file where its work folder belongs makes it keep every mail queued, so
// the reports can be counted as the fetches wrote them (and the router's
// work stays out of the retrieval figures).
void HoldReportMails(const std::string& home) {
  fs::create_directories(home + "MMSCIN");
  bench::WriteFile(home + "MMSCIN/DECODE", "held by mmsc-bench retrieve\n");
}

// A profile that asks for no change: every type, colour, no limits.
void WriteProfile(const std::string& home) {
  fs::create_directories(home + "UAPROF");
  bench::WriteFile(home + "UAPROF/UAMAP.INI", "[UAMap]\r\nBenchPhone=bench.xml\r\n");
  bench::WriteFile(home + "UAPROF/bench.xml",
                   "<?xml version=\"1.0\"?>\r\n<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
                   "xmlns:prf=\"http://www.wapforum.org/profiles/UAPROF/ccppschema-20010430#\">\r\n"
                   "<rdf:Description rdf:ID=\"Profile\"><prf:ColorCapable>Yes</prf:ColorCapable>\r\n"
                   "<prf:MmsCcppAccept><rdf:Bag><rdf:li>*/*</rdf:li></rdf:Bag></prf:MmsCcppAccept>\r\n"
                   "</rdf:Description></rdf:RDF>\r\n");
}

pid_t StartMMSC(const Options& o, const std::string& home, unsigned port, bool convert) {
  bench::WriteFile(home + "MMSC.INI", "[MMSC]\r\nDebug=No\r\nWebPort=" + std::to_string(port) +
                                          "\r\nHostName=mmsc.bench\r\nConvertImages=" + (convert ? "Yes" : "No") +
                                          "\r\nEnableDeliveryNotification=Yes\r\n");
  int devnull = open("/dev/null", O_WRONLY);
  pid_t pid = bench::Spawn({o.bin + "/mmsc"}, bench::ProgramEnv(home, o.bin, "mmscbench"), -1, devnull, devnull);
  close(devnull);
  for (int i = 0; pid > 0 && i < 300; ++i) {
    if (bench::PortAccepts(port)) {
      usleep(2500000);  // the service threads start after the listeners
      return pid;
    }
    usleep(100000);
  }
  if (pid > 0) kill(pid, SIGKILL);
  return -1;
}

void StopMMSC(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(100000);
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
}

// ---- clients -------------------------------------------------------------------

// One answer from buffer (reading more from fd as needed): status, type
// and the body's size and hash.
bool ReadAnswer(int fd, std::string& buffer, Answer& a) {
  size_t headEnd;
  char chunk[65536];
  while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, size_t(n));
  }
  std::string head = buffer.substr(0, headEnd + 2);
  a.status = head.size() > 12 ? atoi(head.c_str() + 9) : 0;
  size_t length = 0;
  for (size_t p = 0; p < head.size();) {
    size_t nl = head.find("\r\n", p);
    if (strncasecmp(head.c_str() + p, "Content-Length:", 15) == 0) length = strtoul(head.c_str() + p + 15, nullptr, 10);
    if (head.compare(p, nl - p, kMMSTypeLine) == 0) a.mmsType = true;
    p = nl + 2;
  }
  while (buffer.size() < headEnd + 4 + length) {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, size_t(n));
  }
  a.size = length;
  a.hash = Hash(buffer.data() + headEnd + 4, length);
  buffer.erase(0, headEnd + 4 + length);
  return true;
}

void RunClient(unsigned port, const std::vector<Fetch>& fetches, size_t first, size_t count,
               std::vector<Answer>& answers, std::vector<double>& latenciesMs) {
  int fd = -1;
  std::string buffer;
  for (size_t i = first; i < first + count; ++i) {
    if (fd < 0) fd = bench::ConnectLoopback(port, 60);
    std::string request = "GET " + fetches[i].target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: " + kUserAgent +
                          "\r\nAccept: application/vnd.wap.mms-message\r\n\r\n";
    auto t0 = Clock::now();
    bool ok = fd >= 0 && send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size()) &&
              ReadAnswer(fd, buffer, answers[i]);
    latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!ok) {
      if (fd >= 0) close(fd);
      fd = -1;
      buffer.clear();
    }
  }
  if (fd >= 0) close(fd);
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// ---- checks ---------------------------------------------------------------------

size_t ReportMails(const std::string& home) {
  size_t n = 0;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(home + "MMSCIN", ec)) {
    std::string name = e.path().filename().string();
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".RFC") == 0 &&
        ReadFile(e.path().string()).find("MM4_delivery_report.REQ") != std::string::npos)
      ++n;
  }
  return n;
}

// The stored PDU as its recipient gets it: the MMS-Version octet (after the
// message type and the transaction id) set to the recipient's version from
// the record. Empty when the recipient's version is below the stored one:
// then fields are stripped, which this check leaves to the unit tests.
std::string Expected(const std::string& stored, const std::string& record, const std::string& recipient) {
  size_t tidEnd = stored.size() > 3 && uint8_t(stored[2]) == 0x98 ? stored.find('\0', 3) : std::string::npos;
  if (tidEnd == std::string::npos || tidEnd + 2 >= stored.size() || uint8_t(stored[tidEnd + 1]) != 0x8D) return stored;
  size_t at = record.find("[Recipient MMS Version]");
  at = at == std::string::npos ? at : record.find("\n" + recipient + "=1.", at);
  uint8_t version = at == std::string::npos ? 0x90 : uint8_t(0x90 + (record[at + recipient.size() + 4] - '0'));
  if (version < uint8_t(stored[tidEnd + 2])) return {};
  std::string expected = stored;
  expected[tidEnd + 2] = char(version);
  return expected;
}

bool MarkedDelivered(const std::string& home, const Fetch& f) {
  std::string record = ReadFile(home + "MMSCDATA/" + f.localId + ".INI");
  return record.find("\n" + f.recipient + "=Delivrd\r") != std::string::npos;
}

// The answers of fetches [first, first + count) against the store. Records
// are written after the answer has gone out: they get a while to settle.
size_t CheckPhase(const std::string& home, const std::vector<Fetch>& fetches, const std::vector<Answer>& answers,
                  size_t first, size_t count) {
  size_t problems = 0;
  auto report = [&problems](const std::string& what) {
    if (problems++ < 5) printf("  %s\n", what.c_str());
  };
  for (size_t i = first; i < first + count; ++i) {
    const Answer& a = answers[i];
    const std::string stem = home + "MMSCDATA/" + fetches[i].localId;
    std::string expected = Expected(ReadFile(stem + ".MMS"), ReadFile(stem + ".INI"), fetches[i].recipient);
    if (a.status != 200 || !a.mmsType)
      report(fetches[i].target + ": HTTP " + std::to_string(a.status) + (a.mmsType ? "" : " not an MMS"));
    else if (!expected.empty() && (a.size != expected.size() || a.hash != Hash(expected.data(), expected.size())))
      report(fetches[i].target + ": " + std::to_string(a.size) + " octets, not the stored PDU in the recipient's"
             " version");
  }
  auto until = Clock::now() + std::chrono::seconds(kSettleSeconds);
  size_t unmarked = 0;
  for (size_t i = first; i < first + count; ++i) {
    while (!MarkedDelivered(home, fetches[i]) && Clock::now() < until) usleep(20000);
    if (!MarkedDelivered(home, fetches[i]) && unmarked++ < 5) report(fetches[i].localId + ": not marked Delivrd");
  }
  return problems;
}

bool RunPhase(const std::string& home, unsigned port, pid_t pid, const std::vector<Fetch>& fetches,
              std::vector<Answer>& answers, int clients, size_t first, size_t count, const char* mode) {
  std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  double cpu0 = bench::ProcessCpuSeconds(pid);
  auto t0 = Clock::now();
  size_t per = count / size_t(clients);
  for (int c = 0; c < clients; ++c) {
    size_t n = c + 1 == clients ? count - per * size_t(clients - 1) : per;
    threads.emplace_back(RunClient, port, std::cref(fetches), first + per * size_t(c), n, std::ref(answers),
                         std::ref(latencies[size_t(c)]));
  }
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  double cpu = bench::ProcessCpuSeconds(pid) - cpu0;
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  printf("%-15s clients %3d  retrievals %7zu  %8.0f retrievals/s  p50 %6.2f ms  p99 %7.2f ms  mmsc CPU %6.1f us/retrieval\n",
         mode, clients, count, double(count) / seconds, Percentile(all, 0.5), Percentile(all, 0.99),
         1e6 * cpu / double(std::max<size_t>(1, count)));
  fflush(stdout);
  size_t problems = CheckPhase(home, fetches, answers, first, count);
  printf("  check: %s\n", problems ? "FAILED" : "each answer the stored PDU, each recipient marked Delivrd");
  return problems == 0;
}

void Usage() {
  fprintf(stderr,
          "usage: mmsc-bench retrieve [--messages N] [--clients 1,32] [--reports] [--recipients N]\n"
          "                           [--bin DIR] [--dir DIR] [--keep]\n");
}

bool ReadOptions(int argc, char** argv, Options& o) {
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--keep") o.keep = true;
    else if (a == "--reports") o.reports = true;
    else if (i + 1 >= argc) return false;
    else if (a == "--clients") o.clients = bench::ParseNumberList(argv[++i]);
    else if (a == "--messages") o.messages = size_t(std::max(1, atoi(argv[++i])));
    else if (a == "--recipients") o.recipients = size_t(std::max(1, atoi(argv[++i])));
    else if (a == "--bin") o.bin = argv[++i];
    else if (a == "--dir") o.dir = argv[++i];
    else return false;
  }
  return !o.clients.empty();
}

// The phases over the fetches: client counts with ConvertImages off, then
// the same with it on; false when a check failed or mmsc did not start.
bool RunPhases(const Options& o, const std::string& home, const std::vector<Fetch>& fetches) {
  std::vector<Answer> answers(fetches.size());
  size_t phases = 2 * o.clients.size(), slice = fetches.size() / phases, first = 0;
  bool ok = true;
  WriteProfile(home);
  HoldReportMails(home);
  for (bool convert : {false, true}) {
    unsigned port = 0;
    close(bench::ListenLoopback(&port));
    pid_t pid = StartMMSC(o, home, port, convert);
    if (pid <= 0) {
      fprintf(stderr, "mmsc did not start from %s\n", o.bin.c_str());
      return false;
    }
    for (int c : o.clients) {
      ok = RunPhase(home, port, pid, fetches, answers, c, first, slice,
                    convert ? "ConvertImages on" : "ConvertImages off") && ok;
      first += slice;
    }
    StopMMSC(pid);
  }
  if (o.reports) {
    size_t mails = ReportMails(home);
    printf("  check: %zu report mails for %zu retrievals%s\n", mails, first, mails == first ? "" : " FAILED");
    ok = ok && mails == first;
  }
  return ok;
}

}  // namespace

std::map<std::string, std::string> NotificationData(const std::string& home) {
  std::map<std::string, std::map<std::string, std::string>> groups;  // group -> segment name -> data
  std::string root = home + "Q/";
  std::error_code ec;
  if (fs::exists(root, ec)) {
    for (auto& e : fs::recursive_directory_iterator(root, ec)) {
      if (!e.is_regular_file()) continue;
      std::string name = e.path().filename().string();
      std::string group = e.path().parent_path().string() + "/" + name;
      if (name.rfind("SAR-", 0) == 0) group = group.substr(0, group.rfind('-'));
      std::string text = ReadFile(e.path().string());
      size_t d = text.find("\r\nData=");
      if (d != std::string::npos) groups[group][name] = Unhex(text.substr(d + 7, text.find("\r\n", d + 7) - d - 7));
    }
  }
  std::map<std::string, std::string> out;
  for (auto& [group, segments] : groups)
    for (auto& [name, part] : segments) out[group] += part;  // "-1.req" before "-2.req"
  return out;
}

int Main(int argc, char** argv) {
  Options o;
  if (!ReadOptions(argc, argv, o)) {
    Usage();
    return 2;
  }
  printf("mmsc-bench retrieve: %u cores, load %s", unsigned(std::thread::hardware_concurrency()),
         ReadFile("/proc/loadavg").c_str());
  printf("submission run (32 clients, %zu messages%s):\n", o.messages, o.reports ? ", Delivery-Report" : "");
  fflush(stdout);
  std::string home = RunSubmission(o);
  if (home.empty()) return 1;
  std::vector<Fetch> fetches = Fetches(home);
  printf("%zu notifications to fetch, data folder %s\n", fetches.size(), home.c_str());
  bool ok = fetches.size() >= 2 * o.clients.size() && RunPhases(o, home, fetches);
  if (!o.keep) fs::remove_all(home);
  return ok ? 0 : 1;
}

}  // namespace retrievebench
