// route_threads: the outbound routes' threads. One starter keeps a sender
// thread alive per route folder under VASPOUT and per index below its
// ThreadCount; each sender scans the shared VASP queue for the recipients
// of its route, sends them in batches through its kind's send step
// (route_kinds.h) and keeps the retry keys, failure counters, error file
// and route events. A route of the SMS kind sends nothing: its thread
// keeps the retrieval web server's socket instead.
//
// Contract:
//  - ThreadStartVASPQ: until ShutdownFlag, every 1.5 s, starts
//    ThreadProcessVASPQ for each (route, index) whose lock nobody holds
//    (tested by trying the lock, never by deleting it). ThreadCount is read
//    from the route's VASP.INI (missing or 0: 1) and held at
//    kMaxRouteThreads.
//  - ThreadProcessVASPQ(argument): "<route>" or "<route>,<index>". Holds the
//    route's lock file for its life (a second thread for the same route and
//    index ends at once), and the route's shared VASPRouteState.
//  - A queued message is <name>.MMS (any case) with its record beside it,
//    the text after the last '.' replaced by "INI" and found without
//    regard to case. A message is worked on by one thread at a time: the
//    .MMS is held open, write access shared for reading only.
//  - [Recipients] keys leave the record through the locked INI writer, a
//    batch's keys in one rewrite. The [Routing] retry keys are RetryCount,
//    LastRetryTime, FirstAttemptTime and LastErrorInfo.
//  - A batch for a kind without a send step fails as an invalid route.
//  - Debug lines carry the tags "ThreadStartVASPQ" and "ThreadProcessVASPQ".
//  - The pieces below the thread procedures are for the tests: one sender
//    pass (RunRouteSenderPass) works exactly as one loop of the thread.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/skip_list.h"
#include "mmsc/vasp/route_thread.h"

namespace mmsc {

// Most sender threads per route, whatever ThreadCount says.
inline constexpr uint32_t kMaxRouteThreads = 32;

void ThreadStartVASPQ();
void ThreadProcessVASPQ(const std::string& argument);

struct RouteThreadArgument {
  std::string route;
  uint32_t index = 0;
};
RouteThreadArgument SplitRouteThreadArgument(std::string_view argument);
std::string RouteThreadArgumentText(const std::string& route, uint32_t index);

// ThreadCount of a route's VASP.INI as the starter and the senders take it:
// missing, not a number or 0 counts as 1; at most kMaxRouteThreads.
uint32_t RouteThreadCount(int64_t threadCount);

// One starter pass: start(argument) for every (route, index) without a live
// thread; the arguments it was called with.
std::vector<std::string> StartMissingRouteThreads(const std::function<bool(const std::string&)>& start);

// [MMSC] RetryMaxAttempts, else [MMSC] VASPQRetryMaxAttempts, else the
// gateway's [KORVEL] RetryMaxAttempts, else 20 (0 counting as missing).
uint32_t VASPQRetryMaxAttempts();

// Whether a [Recipients] value belongs to route: by its "/TYPE=VASP:" list
// (':'-separated route names, any case, whole names) when it has one, else
// by the outbound routing of the sender. address is set to the value cut
// at "/TYPE=".
bool RecipientBelongsToRoute(std::string_view value, const std::string& route, const std::string& routingSender,
                             std::string& address);

// A sender thread's loop state besides RouteThreadState.
struct RouteSenderLoop {
  core::SkipQ skipQ;
  uint32_t maxAttempts = 20;
  RouteSenderLoop();
  ~RouteSenderLoop();
  RouteSenderLoop(const RouteSenderLoop&) = delete;
  RouteSenderLoop& operator=(const RouteSenderLoop&) = delete;
};

// Settings reload (the route kind chosen anew); false when the thread's
// index is no longer below the route's ThreadCount, or the route's kind
// now serves instead of sending (the thread ends; the starter starts the
// route again as it is now).
bool RefreshRouteSender(RouteThreadState& thread);
// One scan of the VASP queue and the bookkeeping after it, without the
// pause that follows (RouteSenderPause gives it, in ms).
void ScanVASPQueueForRoute(RouteThreadState& thread, RouteSenderLoop& loop);
// One queue file, relative to the queue folder.
void ProcessVASPQueueFile(RouteThreadState& thread, RouteSenderLoop& loop, const std::string& queueFolder,
                          const std::string& relativeName);
// After a scan: the idle keep-alive rule; the pause before the next scan.
uint32_t RouteSenderPause(RouteThreadState& thread);
// The whole pass of the sender loop: max attempts, reload, scan, idle rule
// (without sleeping); false when the thread is to end.
bool RunRouteSenderPass(RouteThreadState& thread, RouteSenderLoop& loop);

}  // namespace mmsc
