// server_frame: the one listener frame of both programs' TCP servers (the
// gateway's web, HTTPS and SMPP listeners and the receive port of a UCP or
// CIMD connection; mmsc's servers are configured the same way). A server
// hands in a ListenerSpec: how to read its port and bind address, which
// status bytes and texts are its own, who may connect, and what to do with
// an accepted socket. The frame reads no program's settings.
//
// Contract:
//  - RunListener(spec) is a listener thread's body; it returns when
//    ShutdownFlag is set (or its socket was shut by ShutListener and the
//    flag is set), or when stopRequested (when given) answers true: it is
//    asked after every wait and every pause slice (100 ms at most), so the
//    listener ends within waitMs of its owner's request. Every debug line
//    carries spec.tag.
//  - Opening, each pass while no socket is open: readPort() (stored in
//    *currentPort when given); 0 means no
//    listener for now: sleep retryPauseMs and read again (no event, no
//    status byte). Else OpenListeningSocket on bindAddress() (read at every
//    bind) and the port. Success: the socket goes into *spec.socket, status
//    byte listeningByte (when not 0) is set to 1, onListening(port) runs.
//    Failure: byte unavailableByte is set to 1, onUnavailable(port, errno,
//    step) runs (step: the socket, its bind or
//    its listen), the error event failureText (banner, port) is raised (at
//    most once a day under the marker file eventMarker in the private data
//    folder; with no marker, on this run's first failure only; no event
//    when failureText is empty), and the port is tried again after
//    retryPauseMs, or, with endWhenUnavailable, the listener ends.
//  - A socket already in *spec.socket when RunListener starts is served
//    as bound to readPort(); with endWhenClosed the listener ends once that
//    socket closes (a failed wait) instead of opening another.
//  - Serving, each pass: wait up to waitMs for a connection. A failed wait
//    closes the socket (back to opening). A pending connection is accepted
//    (close-on-exec; "Before accept" / "After accept" when logAccept) and
//    handed to onAccepted, which owns it from then on; a failed accept is
//    ignored. With admitPeer given, a socket whose peer (its IPv4 address
//    as text, "" when unknown) is not admitted is closed at once with the
//    debug line peerRefusedText (address), before the room or onAccepted
//    sees it. After every wait the port is read again; a different port is
//    logged with changeText (old, new) and the socket closed so that the
//    opening phase binds the new one. While acceptReady (when given)
//    answers false, the listener does not accept (nor watch a room): it
//    pauses acceptPauseMs instead, and new connections wait in the
//    socket's backlog.
//  - Unbound connections (a ListenerSpec with a room): an accepted socket first
//    waits in the listener's room, watched by the listener's own poll, with
//    no thread of its own, until firstRequest says its first request is
//    all in; then it goes to onReady(sock, deadlineMs) (deadlineMs: the
//    accept plus roomWaitMs(), the time its login must be done by), which
//    owns it from then on when it answers true. false (no thread for it
//    now) leaves it waiting, offered again every kReadyRetryMs. A socket
//    whose peer closes, or that is still waiting at its deadline, is
//    closed (the latter with the debug line roomTimeoutText). The room holds at most roomLimit() sockets (read at
//    each accept): a new one past it closes the oldest waiting one with
//    roomFullText, so idle connections never shut a new client out; so
//    does an accept refused for want of descriptors. When the listening
//    socket closes (port change, error, shutdown) its waiting sockets are
//    closed too. The room is the listener thread's alone.
//  - *spec.socket is written by the listener and by ShutListener under
//    one frame lock, so main's shutdown never touches a closed descriptor.
//    ShutListener (any thread, after ShutdownFlag) shuts the socket down,
//    which ends the wait; the listener then closes it itself.
//  - BoundedThreads: connection threads of one server, at most `limit` at
//    once. ServeOnBoundedThread starts a thread running serve(sock); past
//    the limit the socket waits in the backlog for the next thread that
//    finishes (queuePastLimit) or is closed with the debug line refusedText
//    (its "%s", if any, is the peer's address; the address is looked up
//    only for a refusal).
//    A thread that cannot be started: "Error starting thread", the socket
//    closed gracefully. Every socket being served is known to the pool, so
//    ShutServedSockets (shutdown) ends every client's wait; the serving
//    thread still closes its own socket. The lock guards the counts, the
//    backlog and the socket set; a server with more state under the same
//    lock (the gateway's idle web threads) may take it itself and use the
//    ...Locked calls.
//  - AcceptTLSSession (on the connection's own thread): the server TLS
//    handshake, bounded by the TLS library's handshake time-out
//    (sslSetHandshakeTimeout). On failure the reason (or "TLS library not
//    available") is debug-logged under tag, the socket closed and null
//    returned; the listener is never held up by a handshake.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "core/listen_socket.h"
#include "platform/base/events.h"
#include "platform/sarvek/sarvek.h"

namespace core {

// Whether an unbound socket's first request is all in (firstRequest).
enum class FirstRequest { kIncomplete, kComplete, kClosed };

// A socket waiting in a listener's room for its first request.
struct WaitingSocket {
  int sock = -1;
  uint64_t deadlineMs = 0;  // monotonic
  bool ready = false;       // its first request is in; onReady had no thread for it
};

inline constexpr int kReadyRetryMs = 20;

// The sockets of one listener's room; touched by its listener thread only.
struct WaitingRoom {
  std::deque<WaitingSocket> sockets;  // in the order of their accepts
};

struct ListenerSpec {
  const char* tag = "";                    // thread name, tag of every debug line
  const char* openFailure = "";            // debug line when no socket can be made
  std::function<uint16_t()> readPort;      // 0: no listener for now
  std::function<uint32_t()> bindAddress;   // IPv4, network order; 0 = any
  std::atomic<int>* socket = nullptr;      // the listening socket, -1 while closed
  std::atomic<uint16_t>* currentPort = nullptr;  // when given: the port of each opening pass
  int listeningByte = 0;                   // status byte set when listening (0: none)
  int unavailableByte = 0;                 // status byte set when the port cannot be had
  const char* banner = "";                 // first argument of failureText
  const char* failureText = "";            // "%s ... %u": banner, port
  const char* eventMarker = "";            // once-a-day marker in the private data folder; "": once per run
  bool endWhenClosed = false;              // serve the socket handed in, then end
  const char* changeText = "";             // "... %u ... %u": old, new port
  bool logAccept = false;                  // "Before accept" / "After accept"
  std::function<void(uint16_t port)> onListening;
  std::function<void(uint16_t port, int error, OpenStep step)> onUnavailable;
  bool endWhenUnavailable = false;                            // a failed open ends the listener instead of a retry
  std::function<bool()> stopRequested;                        // besides ShutdownFlag: true ends the listener
  std::function<bool(const std::string& address)> admitPeer;  // null: every peer
  const char* peerRefusedText = "";                           // "... %s": the refused peer's address
  std::function<void(int sock)> onAccepted;  // required without a room; owns the socket
  // Unbound connections (optional; all four given, or room null).
  WaitingRoom* room = nullptr;
  std::function<unsigned()> roomLimit;       // most sockets waiting at once
  std::function<unsigned()> roomWaitMs;      // how long one may wait, from its accept
  std::function<FirstRequest(int sock)> firstRequest;  // null: any byte is the request
  std::function<bool(int sock, uint64_t deadlineMs)> onReady;  // true: owns the socket
  const char* roomTimeoutText = "";          // "... %s": the peer's address
  const char* roomFullText = "";             // "... %s": the peer's address
  std::function<bool()> acceptReady;         // false: leave connections in the backlog for now
  unsigned acceptPauseMs = 50;
  unsigned retryPauseMs = 5000;
  int waitMs = 15000;
};

void RunListener(const ListenerSpec& spec);
// A listener thread's body: RunListener between "Thread started" and
// "Thread ended" debug lines under tag.
void RunListenerThread(const char* tag, const ListenerSpec& spec);
void ShutListener(const ListenerSpec& spec);

enum class ThreadStart { kStarted, kAtLimit, kFailed };

struct BoundedThreads {
  CriticalSection lock;
  std::atomic<unsigned> limit{0};
  unsigned live = 0;          // threads counted against the limit
  std::deque<int> backlog;    // sockets waiting for a thread
  std::multiset<int> serving; // sockets of ServeOnBoundedThread
};

// Caller holds pool.lock: one more counted thread running body, unless the
// pool is at its limit or the thread cannot be started.
ThreadStart StartBoundedThreadLocked(BoundedThreads& pool, const char* name, std::function<void()> body);
// Caller holds pool.lock: the oldest waiting socket, or -1.
int TakeBacklogLocked(BoundedThreads& pool);

// One more counted thread serving sock, without queueing: kAtLimit and
// kFailed leave the socket to the caller.
ThreadStart TryServeOnBoundedThread(BoundedThreads& pool, const char* threadName, int sock,
                                    std::function<void(int sock)> serve);
// kStarted also when the socket was queued (queuePastLimit).
ThreadStart ServeOnBoundedThread(BoundedThreads& pool, const char* tag, const char* threadName, int sock,
                                 bool queuePastLimit, const char* refusedText, std::function<void(int sock)> serve);
void ShutServedSockets(BoundedThreads& pool);

// A listener's login threads: they run the login step of its ready
// connections (handshake, first request, password check), at most limit at
// once, each taking one socket after another and waiting up to idleMs for
// the next before it ends, so a flood of logins reuses a few threads
// instead of starting one per attempt.
struct LoginWorkers {
  unsigned limit = 16;
  unsigned idleMs = 5000;
  const char* threadName = "";
  std::function<void(int sock, uint64_t deadlineMs)> work;  // owns the socket
  std::mutex lock;
  std::condition_variable wake;
  unsigned live = 0;
  unsigned idle = 0;
  std::deque<WaitingSocket> handed;  // given to idle workers, not yet taken
  std::multiset<int> serving;
};

// Hands sock to an idle login thread or a new one: true (the workers own
// it; a thread that cannot be started closes it with "Error starting
// thread" under tag). false when all limit threads are busy: the caller
// keeps it. Any thread.
bool OfferToLoginWorkers(LoginWorkers& w, const char* tag, int sock, uint64_t deadlineMs);
// Shuts every socket a login thread serves (shutdown).
void ShutLoginSockets(LoginWorkers& w);

SSLSession AcceptTLSSession(int sock, const char* tag);

// A refused client's socket, closed without waiting for the peer: the
// sending side is shut (the refusal already written goes out in order),
// what the peer has sent so far is dropped, so the close is an orderly one
// and the kernel still delivers the refusal, then the socket is closed.
// (Bytes the peer sends after that are answered with a reset; the
// refusal it was sent before stays readable there.)
void CloseRefusedSocket(int sock);

// The peer's IPv4 address as text; "" when it is not known.
std::string PeerText(int sock);

}  // namespace core
