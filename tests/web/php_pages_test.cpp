// PHP pages served by Debian's php-cgi: through FastCGI workers and as CGI
// runs, the path confinement, the worker life cycle (reuse, replacement
// after a crash or hang, restart before the request limit, idle end,
// shutdown) and the in-memory reply of the HTTP client's short-cut.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "core/http_client.h"
#include "core/util/gwmem.h"
#include "gateway/web/php_pages.h"
#include "platform/base/sysclock.h"
#include "tests/web/web_fixture.h"

namespace {

bool HavePHP() { return system("command -v php-cgi >/dev/null 2>&1") == 0; }

// Signal 0 delivers nothing and merely tests whether the process exists. A dead child that has not
// been reaped still exists, so gone means reaped as well. Ids of 0 or less count as gone and must
// not reach kill, where they address groups of processes.
bool ProcessGone(int pid) { return pid <= 0 || (kill(pid, 0) != 0 && errno == ESRCH); }

// Returns the parent's id, or -1 if the process has no stat entry to read.
int ParentOf(int pid) {
  std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may itself hold spaces or parentheses, so the
  // fields are counted from the last one. From "812 (php-cgi) S 640" this reads the state S and
  // the parent 640.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  int ppid = -1;
  char state = 0;
  sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid);
  return ppid;
}

// Milliseconds added to the real time. It is a global because the clock override is a plain
// function that takes no argument.
int64_t g_clockShiftMs = 0;
int64_t ShiftedClock() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000 + g_clockShiftMs;
}

// Runs a web server over a folder of small PHP scripts, most of which report something about their
// own process or request. A test calls UsePHP with its settings first and then fetches pages.
class PHPPagesTest : public WebServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(WebServerTest::SetUp());
    // The skip leaves SetUp before any script is written or the server started, but TearDown still
    // runs.
    if (!HavePHP()) GTEST_SKIP() << "php-cgi is not installed (scripts/packages brings it)";
    php_ = home_ + "php/";
    std::filesystem::create_directories(php_ + "sub");
    // The process id in the reply is how the tests tell which worker answered.
    WriteText(php_ + "pid.php", "<?php echo getmypid();");
    WriteText(php_ + "env.php",
              "<?php foreach (['REQUEST_METHOD','QUERY_STRING','REMOTE_ADDR','SCRIPT_FILENAME','SCRIPT_NAME',"
              "'HTTP_USER_AGENT','HTTP_ACCEPT_LANGUAGE','HTTP_COOKIE','SERVER_NAME','SERVER_PORT','HTTP_PROXY',"
              "'CONTENT_TYPE','CONTENT_LENGTH','DOCUMENT_ROOT'] as $k) echo $k, '=', getenv($k), \"\\n\";"
              "echo 'x=', $_GET['x'] ?? '', \"\\n\";");
    WriteText(php_ + "post.php", "<?php echo 'a=', $_POST['a'] ?? '-', ' b=', $_POST['b'] ?? '-', ' n=', "
                                 "strlen(file_get_contents('php://input'));");
    WriteText(php_ + "redirect.php", "<?php header('Location: http://example.invalid/next'); echo 'moved';");
    WriteText(php_ + "sub/inner.php", "<?php echo 'inner';");
    // Appends a line each time it runs, then ends its own process.
    WriteText(php_ + "crash.php", "<?php file_put_contents('" + home_ +
                                      "runs.txt', \"run\\n\", FILE_APPEND); posix_kill(getmypid(), 9);");
    WriteText(php_ + "count.php", "<?php file_put_contents('" + home_ +
                                      "runs.txt', \"run\\n\", FILE_APPEND); echo getmypid();");
    // Sleeps longer than the server waits for a worker's next record, so the request fails before
    // the text is printed.
    WriteText(php_ + "slow.php", "<?php sleep(30); echo 'late';");
    WriteText(home_ + "outside.php", "<?php echo 'escaped: ' . getmypid();");
    // The link lies inside the folder but leads outside it, so a check of the path text alone
    // would let it through.
    std::filesystem::create_symlink(home_ + "outside.php", php_ + "link.php");
    StartServer();
  }
  void TearDown() override {
    // PHP state is reset before the server and its home folder are taken down, as workers run
    // scripts from that folder.
    gw::ResetPHPForTests();
    ClockSetWallOverride(nullptr);
    g_clockShiftMs = 0;
    WebServerTest::TearDown();
  }
  // Resets first, so that workers started under earlier settings do not serve the next request.
  void UsePHP(const std::string& extra = "") {
    gw::ResetPHPForTests();
    Configure("PHPEnable=Yes\r\nPHPDir=" + php_ + "\r\n" + extra);
  }
  // Returns the body alone, which may be an error page, so tests that care about the status call
  // Fetch directly. The last argument is the address the client connects from.
  std::string Get(const std::string& target, const std::string& headers = "", const char* from = "127.0.0.1") {
    return Fetch("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                     "\r\nConnection: close\r\n" + headers + "\r\n",
                 from)
        .body;
  }
  std::string Runs() { return ReadText(home_ + "runs.txt"); }

  std::string php_;
};

// GET and POST pages, query and headers passed, redirects; the same through
// a FastCGI worker and as a CGI run.
TEST_F(PHPPagesTest, PagesThroughFastCGIAndCGI) {
  for (const char* fastcgi : {"Yes", "No"}) {
    SCOPED_TRACE(fastcgi);
    UsePHP(std::string("PHPFastCGIEnable=") + fastcgi + "\r\n");
    // The last three headers carry names close to those of server variables and must not replace
    // them. HTTP_PROXY matters because many HTTP libraries read it as their own proxy setting.
    std::string env = Get("/PHP/env.php?x=42&y=%41",
                          "User-Agent: probe/1.0\r\nAccept-Language: de\r\nCookie: c=1\r\nProxy: http://evil\r\n"
                          "Script-Filename: /etc/passwd\r\nScript_Name: evil\r\n");
    // The line end in the wanted texts makes sure the value stops there. For example, x=42 with a
    // line end cannot match the query string, which goes on with another parameter, so it proves
    // that PHP parsed the query. The %41 has to arrive undecoded.
    for (const std::string& want : std::vector<std::string>{"REQUEST_METHOD=GET\n", "QUERY_STRING=x=42&y=%41\n", "REMOTE_ADDR=127.0.0.1\n",
                             "SCRIPT_FILENAME=" + php_ + "env.php\n", "SCRIPT_NAME=env.php\n",
                             "HTTP_USER_AGENT=probe/1.0\n", "HTTP_ACCEPT_LANGUAGE=de\n", "HTTP_COOKIE=c=1\n",
                             "SERVER_NAME=127.0.0.1\n", "SERVER_PORT=" + std::to_string(port_) + "\n",
                             "HTTP_PROXY=\n", "DOCUMENT_ROOT=" + php_.substr(0, php_.size() - 1) + "\n", "x=42\n"})
      EXPECT_NE(env.find(want), std::string::npos) << want << " in\n" << env;

    std::string form = "a=1&b=2";
    HttpReply post = Fetch("POST /PHP/post.php HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\n" + form);
    EXPECT_EQ(post.statusLine, "HTTP/1.1 200 OK");
    // PHP parsed both fields and also saw the 7 raw bytes of the form.
    EXPECT_EQ(post.body, "a=1 b=2 n=7");
    // A body over several stdin records.
    std::string big = "a=" + std::string(5000, 'q') + "&b=z";
    post = Fetch("POST /PHP/post.php HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                 "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                 std::to_string(big.size()) + "\r\n\r\n" + big);
    // The form is 2 + 5000 + 4 = 5006 bytes. With stdin records of at most 1500 bytes that makes
    // three full ones and one of 506 for a FastCGI worker.
    EXPECT_EQ(post.body, "a=" + std::string(5000, 'q') + " b=z n=" + std::to_string(big.size()));

    HttpReply moved = Fetch("GET /PHP/redirect.php HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // The script sets nothing but a Location header; PHP adds the status, which must become the
    // status line of the reply.
    EXPECT_EQ(moved.statusLine, "HTTP/1.1 302 Found");
    EXPECT_EQ(moved.Header("Location"), "http://example.invalid/next");
    EXPECT_EQ(moved.body, "moved");
    EXPECT_EQ(moved.Header("Content-Length"), "5");
    EXPECT_EQ(Get("/PHP/sub/inner.php"), "inner");
  }
}

TEST_F(PHPPagesTest, WorkerIsReusedAndIsTheGatewaysChild) {
  UsePHP();
  std::string first = Get("/PHP/pid.php");
  std::string second = Get("/PHP/pid.php");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, second);
  // The test server runs inside this process, so a worker it starts has the test as its parent.
  EXPECT_EQ(ParentOf(std::atoi(first.c_str())), getpid());
  EXPECT_EQ(CountOf(DebugLog(), "PHP FastCGI Support initialised on 127.0.0.1:"), 1u) << DebugLog();
  // Ended at shutdown: nothing is left running.
  gw::TerminatePHPWorkers();
  // Checked without waiting, so TerminatePHPWorkers has to end and reap the worker before it
  // returns.
  EXPECT_TRUE(ProcessGone(std::atoi(first.c_str())));
  // Afterwards the pages still work, as CGI runs.
  std::string cgi = Get("/PHP/pid.php");
  EXPECT_NE(cgi, first);
  // A CGI process ends with its request, but it may be reaped a moment after the reply has
  // arrived, hence the wait.
  EXPECT_TRUE(WaitUntil([&] { return ProcessGone(std::atoi(cgi.c_str())); }));
}

TEST_F(PHPPagesTest, ScriptPathStaysInsideTheFolder) {
  UsePHP();
  // The targets try parent folders in plain and encoded form, with slashes and backslashes, then a
  // link, absolute paths, a folder, a name cut by a zero byte and a file that does not exist.
  for (const char* target : {"/PHP/../KORVEL.INI", "/PHP/%2e%2e/KORVEL.INI", "/PHP/%2E%2E%2FKORVEL.INI",
                             "/PHP/sub/../../outside.php", "/PHP/sub/..%5c..%5coutside.php", "/PHP/link.php",
                             "/PHP//etc/passwd", "/PHP/%2fetc/passwd", "/PHP/sub", "/PHP/pid.php%00.txt",
                             "/PHP/missing.php"}) {
    HttpReply r = Fetch(std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(r.statusLine, "HTTP/1.1 404 Not Found") << target;
    EXPECT_NE(r.body.find("ERROR:  File not found"), std::string::npos) << target;
    // The script outside prints this text when it runs, so its absence shows that it was not
    // executed.
    EXPECT_EQ(r.body.find("escaped: "), std::string::npos) << target;
  }
  // The error page names the full path that was looked for.
  EXPECT_NE(Get("/PHP/missing.php").find(php_ + "missing.php"), std::string::npos);
}

TEST_F(PHPPagesTest, AccessAndMissingPHP) {
  UsePHP();
  HttpReply remote = Fetch("GET /PHP/pid.php HTTP/1.0\r\n\r\n", "127.0.0.2");
  EXPECT_EQ(remote.statusLine, "HTTP/1.0 403 Forbidden");
  EXPECT_NE(remote.body.find("ERROR:  PHP not enabled for remote requests"), std::string::npos);
  UsePHP("PHPAllowRemote=Yes\r\n");
  EXPECT_NE(Get("/PHP/env.php", "", "127.0.0.2").find("REMOTE_ADDR=127.0.0.2\n"), std::string::npos);

  UsePHP("PHPCGIPath=" + home_ + "no-such-php-cgi\r\n");
  HttpReply missing = Fetch("GET /PHP/pid.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(missing.statusLine, "HTTP/1.1 404 Not Found");
  // A missing interpreter gives a 404 too, so the title is what tells it from a missing script.
  EXPECT_NE(missing.body.find("<TITLE>\r\nPHP Not Found\r\n</TITLE>"), std::string::npos) << missing.body;
}

// A worker that dies or hangs under a request: a clear 502, the request is
// not run a second time, and the next request gets a new worker.
TEST_F(PHPPagesTest, FailingWorkersAreReplacedAndRequestsRunOnce) {
  // With a single worker slot, a changed process id can only mean that the worker was replaced.
  UsePHP("PHPMaxThreads=1\r\n");
  std::string before = Get("/PHP/pid.php");
  HttpReply crashed = Fetch("GET /PHP/crash.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(crashed.statusLine, "HTTP/1.1 502 Bad Gateway");
  // One line in the file proves that the request was not sent again after its worker died; a
  // repeat would run the script's side effects twice.
  EXPECT_EQ(Runs(), "run\n");
  EXPECT_TRUE(ProcessGone(std::atoi(before.c_str())));
  std::string after = Get("/PHP/pid.php");
  EXPECT_FALSE(after.empty());
  EXPECT_NE(after, before);

  // Killed from outside between requests: found dead, replaced, run once.
  kill(std::atoi(after.c_str()), SIGKILL);
  // A killed worker stays as a zombie until the gateway reaps it, so either state Z or no entry at
  // all counts as dead. Without this wait the next request could still meet a living worker.
  WaitUntil([&] { return ParentOf(std::atoi(after.c_str())) == -1 || ReadText("/proc/" + after + "/stat").find(" Z ") != std::string::npos; });
  std::string counted = Get("/PHP/count.php");
  EXPECT_FALSE(counted.empty());
  EXPECT_NE(counted, after);
  // One line comes from the crash and one from this page. A worker that died while idle had not
  // begun the request, so it can go to a new worker.
  EXPECT_EQ(Runs(), "run\nrun\n");
  EXPECT_NE(DebugLog().find("FastCGI Connection Reset"), std::string::npos);

  // Hangs: the web thread gets its 502 after the wait for a record.
  std::string worker = Get("/PHP/pid.php");
  // The client waits up to 60 seconds, twice the script's sleep, so the 502 comes from the server
  // and is not a timeout of the client.
  HttpReply slow = Client(port_).Get("GET /PHP/slow.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 60000);
  EXPECT_EQ(slow.statusLine, "HTTP/1.1 502 Bad Gateway");
  // The hung worker must have been ended, or it would hold the single slot until its sleep is
  // over.
  EXPECT_TRUE(ProcessGone(std::atoi(worker.c_str())));
  EXPECT_NE(Get("/PHP/pid.php"), worker);
}

TEST_F(PHPPagesTest, WorkersRestartBeforeTheirLimitAndEndWhenIdle) {
  // One slot makes the order of process ids readable: a new id marks the moment of replacement.
  UsePHP("PHPMaxRequests=600\r\nPHPMaxThreads=1\r\nPHPProcessIdleTimeout=1\r\n");
  std::vector<std::string> pids;
  for (int i = 0; i < 700; ++i) {
    std::string pid = Get("/PHP/pid.php");
    ASSERT_FALSE(pid.empty()) << "request " << i + 1;
    pids.push_back(pid);
  }
  // 700 requests use two workers, so a replacement happens once and no request in between comes
  // back empty.
  EXPECT_EQ(std::set<std::string>(pids.begin(), pids.end()).size(), 2u);
  // Index 594 is the 595th request and still goes to the first worker, while the 596th gets a new
  // one. The change thus comes five requests before the configured 600, not at the moment the
  // limit is reached.
  EXPECT_EQ(pids[594], pids[0]);
  EXPECT_NE(pids[595], pids[0]);
  EXPECT_TRUE(ProcessGone(std::atoi(pids[0].c_str())));

  // The id is read from slot 0 directly, because asking through a page would count as use of the
  // worker.
  int live = gw::PHPWorkerPid(0);
  ASSERT_GT(live, 0);
  gw::CloseIdlePHPWorkers();  // not idle yet
  EXPECT_EQ(gw::PHPWorkerPid(0), live);
  // Moves the clock two minutes ahead instead of waiting. The shift is set before the override is
  // installed, so the first reading already includes it.
  g_clockShiftMs = 2 * 60 * 1000;
  ClockSetWallOverride(ShiftedClock);
  gw::CloseIdlePHPWorkers();
  // -1 stands for a slot without a worker.
  EXPECT_EQ(gw::PHPWorkerPid(0), -1);
  EXPECT_TRUE(ProcessGone(live));
  // Closing idle workers does not turn PHP off; the next request is served again.
  EXPECT_FALSE(Get("/PHP/pid.php").empty());
}

TEST_F(PHPPagesTest, NoWorkerSlotsRunsAsCGI) {
  // Without slots FastCGI has nowhere to put the request, and it falls back to a CGI run instead
  // of failing.
  UsePHP("PHPMaxThreads=0\r\n");
  HttpReply r = Fetch("GET /PHP/pid.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(r.statusLine, "HTTP/1.1 200 OK");
  EXPECT_FALSE(r.body.empty());
  EXPECT_EQ(gw::PHPWorkerPid(0), -1);
  EXPECT_NE(DebugLog().find("No free PHP FastCGI worker"), std::string::npos);
}

// php-cgi processes run by this process now.
int PHPChildren() {
  int n = 0;
  // Counts from the process table and not from the gateway's own bookkeeping, so a process it lost
  // track of would still be seen.
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    // Entries whose names are not pure digits are not processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    int pid = std::atoi(name.c_str());
    // The parent check leaves out php-cgi processes started by other programs. A process that ends
    // during the scan gives -1 as parent and is skipped.
    if (ParentOf(pid) == getpid() && ReadText("/proc/" + name + "/comm").rfind("php-cgi", 0) == 0) ++n;
  }
  return n;
}

// A flood of hung requests runs no more CGI processes than the cap: the
// others are answered 503 at once; a program that ends without output is a
// 502, not an empty 200.
TEST_F(PHPPagesTest, CGIRunsAreBoundedAndSilentProgramsFail) {
  // Sleeps 4 seconds, longer than the 3 seconds of sampling below, so the accepted runs are still
  // alive while they are counted.
  WriteText(php_ + "hang.php", "<?php sleep(4); echo 'late';");
  UsePHP("PHPFastCGIEnable=No\r\nPHPMaxCGIProcesses=2\r\n");
  const int requests = 8;
  std::vector<std::string> status(requests);
  std::vector<std::thread> clients;
  for (int i = 0; i < requests; ++i) {
    // The index is captured by value because the loop changes it. Each thread writes its own
    // element of the vector, so no lock is needed.
    clients.emplace_back([&, i] {
      status[i] = Client(port_).Get("GET /PHP/hang.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 60000)
                      .statusLine;
    });
  }
  int peak = 0;
  // 30 samples, 100 milliseconds apart. The highest count is kept, since a single look could miss
  // a short excess.
  for (int k = 0; k < 30; ++k) {
    peak = std::max(peak, PHPChildren());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(std::count(status.begin(), status.end(), "HTTP/1.1 200 OK"), 2);
  // With a cap of 2, two of the eight requests are served and six refused. A refused one is not
  // queued, or it would end with a 200 later.
  EXPECT_EQ(std::count(status.begin(), status.end(), "HTTP/1.1 503 Service Unavailable"), requests - 2);
  EXPECT_LE(peak, 2);
  // After the replies no child may remain, not even an unreaped one.
  EXPECT_EQ(PHPChildren(), 0);

  // The script kills its own process before printing anything, which here ends a CGI run and not a
  // worker.
  HttpReply crashed = Fetch("GET /PHP/crash.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(crashed.statusLine, "HTTP/1.1 502 Bad Gateway");
  EXPECT_NE(crashed.body.find("PHP program ended without output"), std::string::npos) << crashed.body;
  EXPECT_EQ(Runs(), "run\n");
  // No CGI run at all: every request that falls back is refused.
  UsePHP("PHPFastCGIEnable=No\r\nPHPMaxCGIProcesses=0\r\n");
  EXPECT_EQ(Fetch("GET /PHP/pid.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").statusLine,
            "HTTP/1.1 503 Service Unavailable");
}

// The HTTP client's short-cut: the page is answered in memory (nothing
// listens on the web port) and sees the client the fetch is made for.
TEST_F(PHPPagesTest, LocalURLsAreAnsweredInMemory) {
  UsePHP("WebPort=1\r\n");
  // Registers the handler through which RetrieveURL answers local PHP pages, so it has to come
  // before the fetches.
  gw::InstallPHPHandlers();
  // An empty client address stands for a fetch made on the gateway's own behalf and is treated as
  // 127.0.0.1.
  for (const char* client : {"", "127.0.0.1", "192.0.2.9"}) {
    std::strcpy(core::RequestClientAddress, client);
    char* resp = nullptr;
    char contentType[101] = {0};
    size_t headerLength = 0, bodyLength = 0;
    std::string error;
    int rc = core::RetrieveURL("http://127.0.0.1:1/PHP/env.php?x=7", nullptr, &resp, contentType, &headerLength,
                               &bodyLength, 0, 1, nullptr, 10, &error);
    // The address is shared state, so it is cleared right after the call and before any check can
    // leave the loop.
    core::RequestClientAddress[0] = '\0';
    // Headers and body share one buffer, and the body begins right after the headers. A null reply
    // becomes an empty text.
    std::string body = resp ? std::string(resp + headerLength, bodyLength) : "";
    if (resp) core::GWfree(resp);
    if (std::string(client) == "192.0.2.9") {
      // A remote caller is refused even though the fetch is local.
      EXPECT_NE(body.find("PHP not enabled for remote requests"), std::string::npos) << body << error;
      continue;
    }
    EXPECT_EQ(rc, 1) << error;
    EXPECT_NE(body.find("REMOTE_ADDR=127.0.0.1\n"), std::string::npos) << body;
    EXPECT_NE(body.find("x=7\n"), std::string::npos) << body;
    EXPECT_STREQ(contentType, "text/html; charset=UTF-8");
  }
  // The handler is shared by the whole process; clearing it keeps later tests from getting PHP
  // answers in memory.
  core::LocalPHPRequestHandler.store(nullptr);
}

}  // namespace
