// php_pages: scripts of the PHP folder served under /PHP/ by Debian's
// php-cgi, through long-lived FastCGI workers or, as the fall-back, a
// plain CGI run.
//
// Contract:
//  - InitPHP finds php-cgi once per run (the PHPCGIPath setting, else the
//    PATH); its "-v" text must hold "fcgi" for FastCGI to be used.
//  - Up to 50 PHPWorkerSlots (PHPMaxThreads in use). A slot is a binary
//    flag any thread may release, so a restart thread can hand it back.
//    A worker is started by the request that finds its slot without one:
//    the gateway makes the listening socket on 127.0.0.1 and hands it to
//    php-cgi as its standard input, spawned with an explicit environment
//    (PHP_FCGI_MAX_REQUESTS, PHP_FCGI_CHILDREN=0 and the gateway's own
//    variables) and a parent-death signal; ended workers are reaped.
//  - A request is run at most once: the CGI fall-back is taken only when
//    nothing reached a worker (no slot in 5 s, no live worker). A worker
//    that fails after the request was sent (closes, hangs: 15 s without a
//    record, 5 s inside one; a bad record) gives a 502 page; it is ended
//    and started afresh by the next request on its slot.
//  - CGI runs are bounded apart from the workers: at most
//    PHPMaxCGIProcesses (default 10, at most 50; 0 none) at a time, so at
//    most PHPMaxThreads + PHPMaxCGIProcesses php-cgi processes run. A
//    request that would need one more CGI run is answered 503 at once; a
//    script whose program ends without any output gets 502.
//  - The script path is confined to the PHP folder by its resolved path:
//    "..", encoded "..", absolute paths and links leading out give 404.
//  - Only the fixed CGI variables carry request text, each cut to its width
//    and at the first control character; a client cannot add or replace a
//    variable.
//  - ProcessPHPRequest (web frame) sends the reply on the connection;
//    ServePHPRequest returns it in memory (the HTTP client's short-cut).
//  - CloseIdlePHPWorkers (main, once a minute) ends workers idle for
//    PHPProcessIdleTimeout minutes without waiting for busy slots;
//    TerminatePHPWorkers (shutdown) ends them all and leaves CGI in use.
//    The crash handler kills the workers through an async-signal-safe hook.
#pragma once
#include <cstddef>
#include <string>

#include "gateway/web/web_connection.h"

namespace gw {

using namespace core;

inline constexpr int kPHPWorkerSlots = 50;

struct PHPReply {
  std::string bytes;        // header block and body
  size_t headerLength = 0;
  std::string contentType;  // at most 100 characters
};

struct PHPRequestIn {
  const char* request = nullptr;  // whole request text, NUL-terminated
  size_t headerLength = 0;
  size_t requestLength = 0;
  const char* clientAddress = "127.0.0.1";
  bool http11 = true;
  bool keepAlive = false;
};

void InitPHP();
PHPReply ServePHPRequest(const PHPRequestIn& in);
void ProcessPHPRequest(WebRequestContext& ctx);
int AcquirePHPWorkerSlot();
void InitPHPWorker(int slot);
void ThreadInitPHPWorker(int slot);
void CloseIdlePHPWorkers();
void TerminatePHPWorkers();

// Installs ServePHPRequest as the HTTP client's local PHP handler and the
// crash-handler hook (main, at start).
void InstallPHPHandlers();

// What the tests look at: the pids of the running workers (-1 = none) and
// a new detection on the next request.
int PHPWorkerPid(int slot);
void ResetPHPForTests();

}  // namespace gw
