// queue-fs-bench: the file system's own cost of the gateway's queue
// layout, without the gateway.
//
// Per message, as the send API does it: a file without a name made in Q/
// (osf::OpenUnnamedFile; --made-in own: in Q/<account>/), ~105 bytes
// written, locked, linked as a new Q/<account>/XXXXXXXX.req and closed; then one ~108-byte line appended
// to USERS/<account>/SMS-yyyymmdd.LOG (opened, written, closed again when
// the thread's previous line went to another account, as the gateway's
// one cached user log does). One consumer thread picks up each published
// file at once, as the sender does: opens it (lock held), reads it,
// unlinks it and closes it. Accounts are taken in turn over --folders N.
// Their folders and log files are made before the clock starts, or with
// --cold on first use, as at an account's first request.
//
// --aged S: the n files are written (no consumer), left S seconds, written
// out to the disk (syncfs), and then only their unlinks are timed, for
// each thread count of --unlink-threads. --aged 0 unlinks them at once,
// without the syncfs (a fresh backlog).
//
// Everything lives in a folder of its own made inside --dir (default
// $TMPDIR, else /tmp) and removed at the end; --dir itself is never
// changed. Every loop is bounded by its count.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/util/fileutil.h"
#include "platform/base/osfile.h"
#include "tools/bench_common.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kUsageText[] =
    "Usage: queue-fs-bench [--n N] [--producers T] [--folders N] [--cold] [--aged S]\n"
    "                      [--unlink-threads 1,4,16] [--made-in base|own] [--dir DIR] [--keep]\n"
    "The file system's own cost of the gateway's queue layout, without the gateway.\n"
    "T producer threads (default 32) write N messages (default 200000) the way the\n"
    "send API does: a queue file without a name made in Q/ (--made-in own: in\n"
    "Q/<account>/), written (~105 bytes), locked, linked as\n"
    "Q/<account>/XXXXXXXX.req and closed, and one line (~108 bytes)\n"
    "appended to USERS/<account>/SMS-yyyymmdd.LOG. One consumer opens, locks, reads\n"
    "and unlinks each file as soon as it is published, as the sender does. Accounts\n"
    "are taken in turn over --folders N (default 1); their folders and log files\n"
    "are made before the clock starts, or with --cold on first use. Prints files/s\n"
    "published (producers done), files/s end to end (last unlink) and the CPU time\n"
    "of this process per file.\n"
    "--aged S: writes the N files without a consumer, waits S seconds, writes them\n"
    "out to the disk (syncfs) and times only their unlinks, once per thread count of\n"
    "--unlink-threads (each with N new files). --aged 0: unlinked at once, no syncfs.\n"
    "Works in a folder of its own made inside DIR (default $TMPDIR, else /tmp) and\n"
    "removed at the end (--keep leaves it).\n"
    "Operator's guide: docs/guide.md (queue folders and the file system).\n";

struct Options {
  size_t n = 200000;
  int producers = 32;
  size_t folders = 1;
  bool cold = false;
  bool madeInOwn = false;  // files without a name made in their account's folder
  int aged = -1;
  std::vector<int> unlinkThreads = {1, 4, 16};
  std::string dir;
  bool keep = false;
};

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double CpuSeconds() {
  rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string AccountName(size_t i) { return "acct" + std::to_string(i); }

// The queue file's text: a request of the usual size.
std::string QueueText(const std::string& account) {
  std::string s = "[SMS]\r\nSubmitUser=" + account + "\r\nPhoneNumber=+4917012345678\r\nData=queue-fs-bench\r\n";
  s.resize(105, ' ');
  s.replace(s.size() - 2, 2, "\r\n");
  return s;
}

// The user log line: a sent message of the usual size.
std::string LogLine(const std::string& account) {
  std::string s = "2026-01-01 00:00:00," + account + ",SMSSubmit,+4917012345678,0,OK,queue-fs-bench";
  s.resize(108, ' ');
  s.replace(s.size() - 2, 2, "\r\n");
  return s;
}

std::string LogName() {
  time_t now = time(nullptr);
  tm t {};
  localtime_r(&now, &t);
  char name[48];
  snprintf(name, sizeof name, "SMS-%04d%02d%02d.LOG", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return name;
}

// The published files, handed from the producers to the consumer.
struct Handoff {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<std::string> paths;
  bool done = false;
};

struct Run {
  explicit Run(const Options& o) : opt(o) {}
  const Options& opt;
  std::string root;     // ends in '/'
  std::string logName;  // SMS-yyyymmdd.LOG
  std::atomic<size_t> next{0};
  std::atomic<uint32_t> number{0};
  std::atomic<size_t> failures{0};
  std::atomic<int> lastError{0};  // errno value of a failed message
  Handoff* handoff = nullptr;          // null: no consumer
  std::vector<std::string>* written = nullptr;  // with --aged: every published path
  std::mutex writtenLock;
};

std::string QueueFolder(const Run& r, size_t account) { return r.root + "Q/" + AccountName(account) + "/"; }
std::string UserLog(const Run& r, size_t account) {
  return r.root + "USERS/" + AccountName(account) + "/" + r.logName;
}

// The account's folders and its log file, made now.
void MakeAccount(const Run& r, size_t account) {
  core::CreatePathDirectories(QueueFolder(r, account));
  osf::File log;
  core::CreatePathDirectories(UserLog(r, account));
  osf::OpenFile(UserLog(r, account), osf::kReadWrite, osf::kShareReadWrite, osf::kOpenAlways, false, log);
}

// One message: the queue file published, then the user log line. The
// published path, or empty on failure. log is the thread's open user log
// (logAccount its account), kept while the next line goes to the same one.
std::string WriteMessage(Run& r, size_t account, osf::File& log, size_t& logAccount) {
  const std::string accountName = AccountName(account);
  const std::string folder = QueueFolder(r, account);
  osf::File f;
  int rc = osf::OpenUnnamedFile(r.opt.madeInOwn ? folder : r.root + "Q/", f);
  if (rc == ENOENT && r.opt.cold && r.opt.madeInOwn) {  // an account's first request makes its folder
    core::CreatePathDirectories(folder);
    rc = osf::OpenUnnamedFile(folder, f);
  }
  auto failed = [&r](int error) {
    r.lastError = error;
    return std::string();
  };
  if (rc != 0) return failed(rc);
  if (!f.WriteAll(QueueText(accountName))) return failed(errno);
  if ((rc = osf::LockUnnamedFile(f)) != 0) return failed(rc);
  std::string path;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char name[16];
    snprintf(name, sizeof name, "%08X.req", r.number.fetch_add(1));
    path = folder + name;
    rc = osf::LinkUnnamedFile(f, path);
    if (rc == ENOENT && r.opt.cold && !r.opt.madeInOwn) {  // made at the link, as by the gateway
      core::CreatePathDirectories(path);
      rc = osf::LinkUnnamedFile(f, path);
    }
    if (rc != EEXIST) break;
  }
  if (rc != 0) return failed(rc);
  f.Close();

  if (!log.IsOpen() || logAccount != account) {
    log.Close();
    const std::string logPath = UserLog(r, account);
    osf::Disposition disp = r.opt.cold ? osf::kOpenAlways : osf::kOpenExisting;
    rc = osf::OpenFile(logPath, osf::kReadWrite, osf::kShareReadWrite, disp, false, log);
    if (rc == ENOENT && r.opt.cold) {
      core::CreatePathDirectories(logPath);
      rc = osf::OpenFile(logPath, osf::kReadWrite, osf::kShareReadWrite, disp, false, log);
    }
    if (rc != 0) return failed(rc);
    ::fcntl(log.Fd(), F_SETFL, ::fcntl(log.Fd(), F_GETFL) | O_APPEND);
    logAccount = account;
  }
  if (!log.WriteAll(LogLine(accountName))) return failed(errno);
  return path;
}

void Producer(Run& r) {
  osf::File log;
  size_t logAccount = 0;
  std::vector<std::string> mine;
  for (size_t k = r.next.fetch_add(1); k < r.opt.n; k = r.next.fetch_add(1)) {
    std::string path = WriteMessage(r, k % r.opt.folders, log, logAccount);
    if (path.empty()) {
      r.failures.fetch_add(1);
      continue;
    }
    if (r.handoff) {
      std::lock_guard<std::mutex> g(r.handoff->lock);
      r.handoff->paths.push_back(std::move(path));
      r.handoff->ready.notify_one();
    } else if (r.written) {
      mine.push_back(std::move(path));
    }
  }
  if (r.written) {
    std::lock_guard<std::mutex> g(r.writtenLock);
    r.written->insert(r.written->end(), mine.begin(), mine.end());
  }
}

// Picks up each published file as the sender does; returns how many.
size_t Consumer(Handoff& h) {
  size_t count = 0;
  std::deque<std::string> batch;
  char buffer[4096];
  for (;;) {
    {
      std::unique_lock<std::mutex> g(h.lock);
      h.ready.wait(g, [&] { return !h.paths.empty() || h.done; });
      if (h.paths.empty()) return count;
      batch.swap(h.paths);
    }
    for (const std::string& path : batch) {
      osf::File f;
      if (osf::OpenFile(path, osf::kReadWrite | osf::kRegularOnly, osf::kShareNone, osf::kOpenExisting, false, f) != 0)
        continue;
      f.Read(buffer, sizeof buffer);
      if (::unlink(path.c_str()) == 0) ++count;
    }
    batch.clear();
  }
}

// The producers over the accounts; with a handoff, the consumer too.
// Returns the seconds until the producers were done and (with a consumer)
// until the last unlink.
struct Timing {
  double produced = 0, consumed = 0, cpu = 0;
  size_t unlinked = 0;
};

Timing Produce(Run& r) {
  Timing t;
  std::thread consumer;
  std::atomic<size_t> unlinked{0};
  double cpu0 = CpuSeconds();
  auto start = Clock::now();
  if (r.handoff) consumer = std::thread([&] { unlinked = Consumer(*r.handoff); });
  std::vector<std::thread> producers;
  for (int i = 0; i < r.opt.producers; ++i) producers.emplace_back([&] { Producer(r); });
  for (auto& p : producers) p.join();
  t.produced = Seconds(start, Clock::now());
  if (r.handoff) {
    {
      std::lock_guard<std::mutex> g(r.handoff->lock);
      r.handoff->done = true;
    }
    r.handoff->ready.notify_all();
    consumer.join();
    t.consumed = Seconds(start, Clock::now());
    t.unlinked = unlinked;
  }
  t.cpu = CpuSeconds() - cpu0;
  return t;
}

// Unlinks paths with k threads; returns the seconds and how many went.
std::pair<double, size_t> UnlinkAll(const std::vector<std::string>& paths, int k) {
  std::atomic<size_t> next{0}, gone{0};
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < k; ++i)
    threads.emplace_back([&] {
      for (size_t j = next.fetch_add(1); j < paths.size(); j = next.fetch_add(1))
        if (::unlink(paths[j].c_str()) == 0) gone.fetch_add(1);
    });
  for (auto& t : threads) t.join();
  return {Seconds(start, Clock::now()), gone.load()};
}

void SyncFs(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  syncfs(fd);
  close(fd);
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool more = i + 1 < argc;
    if (a == "--n" && more) o.n = strtoul(argv[++i], nullptr, 10);
    else if (a == "--producers" && more) o.producers = atoi(argv[++i]);
    else if (a == "--folders" && more) o.folders = strtoul(argv[++i], nullptr, 10);
    else if (a == "--cold") o.cold = true;
    else if (a == "--made-in" && more && (std::string(argv[i + 1]) == "base" || std::string(argv[i + 1]) == "own"))
      o.madeInOwn = std::string(argv[++i]) == "own";
    else if (a == "--aged" && more) o.aged = atoi(argv[++i]);
    else if (a == "--unlink-threads" && more) o.unlinkThreads = bench::ParseNumberList(argv[++i]);
    else if (a == "--dir" && more) o.dir = argv[++i];
    else if (a == "--keep") o.keep = true;
    else return false;
  }
  return o.n > 0 && o.producers > 0 && o.folders > 0 && !o.unlinkThreads.empty();
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      fputs(kUsageText, stdout);
      return 0;
    }
  Options opt;
  if (!ParseOptions(argc, argv, opt)) {
    fputs(kUsageText, stderr);
    return 2;
  }
  if (opt.dir.empty()) opt.dir = getenv("TMPDIR") && *getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
  std::string tmpl = opt.dir + "/queue-fs-bench-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    fprintf(stderr, "cannot make a folder in %s: %s\n", opt.dir.c_str(), strerror(errno));
    return 1;
  }
  // The umask the service unit gives the gateway (deploy/systemd, UMask=).
  umask(0007);

  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  printf("queue-fs-bench: %ld cores, load %.2f %.2f %.2f, %s on %s (%s)\n", sysconf(_SC_NPROCESSORS_ONLN), load[0],
         load[1], load[2], tmpl.c_str(), bench::FileSystemName(tmpl).c_str(), bench::MountOptions(tmpl).c_str());
  printf("n=%zu, %d producers, %zu folder%s made %s, files made in %s\n", opt.n, opt.producers, opt.folders,
         opt.folders == 1 ? "" : "s", opt.cold ? "on first use" : "up front",
         opt.madeInOwn ? "Q/<account>/" : "Q/");
  fflush(stdout);

  int rc = 0;
  const int rounds = opt.aged < 0 ? 1 : int(opt.unlinkThreads.size());
  for (int round = 0; round < rounds; ++round) {
    Run r(opt);
    r.root = tmpl + "/run" + std::to_string(round) + "/";
    r.logName = LogName();
    r.number = uint32_t(time(nullptr)) << 8;
    core::CreatePathDirectories(r.root + "Q/x");  // the queue base is there before any account
    if (!opt.cold) {
      auto start = Clock::now();
      for (size_t a = 0; a < opt.folders; ++a) MakeAccount(r, a);
      printf("folders made in %.2f s\n", Seconds(start, Clock::now()));
    }
    Handoff handoff;
    std::vector<std::string> written;
    if (opt.aged < 0) r.handoff = &handoff;
    else r.written = &written;

    Timing t = Produce(r);
    const size_t published = opt.n - r.failures.load();
    printf("published %zu files in %.2f s: %.0f files/s", published, t.produced, double(published) / t.produced);
    if (opt.aged < 0)
      printf(", end to end %.0f files/s (%zu unlinked)", double(t.unlinked) / t.consumed, t.unlinked);
    printf(", cpu %.4f ms/file\n", t.cpu * 1000 / double(opt.n));
    if (r.failures || (opt.aged < 0 && t.unlinked != opt.n)) {
      fprintf(stderr, "%zu of %zu files failed (last error: %s)\n", r.failures.load(), opt.n,
              strerror(r.lastError.load()));
      rc = 1;
    }
    fflush(stdout);
    if (opt.aged < 0) continue;

    if (opt.aged > 0) {
      std::this_thread::sleep_for(std::chrono::seconds(opt.aged));
      // As the kernel's writeback would have done with files this old.
      SyncFs(r.root);
    }
    auto [seconds, gone] = UnlinkAll(written, opt.unlinkThreads[size_t(round)]);
    printf("aged %d s: %zu files unlinked by %d thread%s in %.2f s: %.0f files/s\n", opt.aged, gone,
           opt.unlinkThreads[size_t(round)], opt.unlinkThreads[size_t(round)] == 1 ? "" : "s", seconds,
           double(gone) / seconds);
    fflush(stdout);
    if (gone != written.size()) rc = 1;
  }

  if (opt.keep) {
    printf("folder kept: %s\n", tmpl.c_str());
  } else {
    std::vector<std::string> env;
    pid_t p = bench::Spawn({"rm", "-rf", tmpl}, env, -1, -1, -1);
    if (p > 0) waitpid(p, nullptr, 0);
  }
  return rc;
}
