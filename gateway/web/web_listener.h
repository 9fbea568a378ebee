// web_listener: the web server's listeners, its connection threads and the
// pool of idle plain connection threads.
//
// Contract:
//  - The listener thread procedures are declared in gateway/web/
//    web_threads.h; both run the shared listener frame (core/
//    server_frame.h) with the web's port readers, texts and status
//    bytes. The plain listener binds [KORVEL] WebPort (0, empty or
//    not a port: 8800), the TLS listener WebPortSSL (0: none, it only
//    re-reads the setting every 5 s), both on GetListenIPAddress() with a
//    backlog of 100. A port that cannot be had sets status byte 2, raises
//    the once-a-day error event (ReportEventOncePerDay, marker SOCKET.ERR
//    / SSLSOCKET.ERR in the private data folder) and is tried again every
//    5 s; a listening socket sets status byte 1. A changed port setting is
//    followed within one 15 s wait.
//  - Every accepted socket gets TCP_NODELAY. An accepted plain socket goes
//    to the connection watcher (web_watcher.h) and costs no thread until
//    its request is in; then the longest-waiting idle thread
//    (EnableThreadPool), or a new ThreadProcessConnection, serves it until
//    it has to wait again. Connection threads, plain and TLS together, are
//    bounded by WebConnectionThreadLimit ([KORVEL] MaxWebThreads, default
//    128, read when the plain listener starts): past it, ready plain
//    connections wait in the frame's BoundedThreads backlog for the next
//    free thread, and a new TLS connection is closed (debug line "Connection refused: all connection
//    threads busy"). A TLS socket is served on its own thread, which serves
//    it only when the handshake finishes (Sarvek's handshake time-out bounds
//    it).
//  - IdleConnectionQueue: FIFO of idle threads, at most 401 entries
//    (abandoned ones count until removed), guarded by
//    the pool's own lock. An entry with no wake event is abandoned: its
//    thread has gone, and whoever takes it off the queue frees it. A socket
//    of -1 in an entry means none (0 is a valid descriptor here).
//  - A pooled thread waits Waits().idleConnectionWaitMs (30 s) for the next socket;
//    a socket found in its entry after the wait is served even when the
//    wait timed out, so a hand-off is never lost and never served twice.
//    At shutdown every waiting thread is woken and ends.
//  - ThreadProcessConnection(sock) serves a socket that did not come from
//    the watcher on the calling thread to its end, then takes more work
//    like any connection thread (it is not counted against the bound).
#pragma once
#include <cstdint>
#include <memory>

#include "platform/base/events.h"

namespace gw {

struct IdleConnectionEntry {
  std::unique_ptr<AutoResetEvent> wake;  // null: abandoned
  int socket = -1;                       // handed-over socket, -1 = none
  IdleConnectionEntry* next = nullptr;
};

struct IdleConnectionQueue {
  IdleConnectionEntry* head = nullptr;
  IdleConnectionEntry* tail = nullptr;
  uint32_t count = 0;
};

extern IdleConnectionQueue WebIdleConnections;
// Most connection threads at once (plain and TLS).
extern unsigned WebConnectionThreadLimit;

int QueueIdleConnectionThread(IdleConnectionQueue& queue, IdleConnectionEntry* entry);
int HandSocketToIdleThread(IdleConnectionQueue& queue, int sock);
void DropAbandonedIdleEntries(IdleConnectionQueue& queue);
// Wakes every waiting thread of the queue (shutdown).
void WakeIdleConnectionThreads(IdleConnectionQueue& queue);

// Connection thread bodies (argument: the accepted socket).
void ThreadProcessConnection(int sock);
void ThreadProcessSSLConnection(int sock);

}  // namespace gw
