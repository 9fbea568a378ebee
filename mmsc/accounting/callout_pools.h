// callout_pools: the MMS service centre's three keep-alive pools (SMS
// accounting, MMS accounting, MMS routing) and the one calling order every
// accounting and routing call-out follows.
//
// Contract:
//  - Get…KeepAlive(slot): empties the slot, then fills it with the oldest
//    live connection of the pool (dead ones are closed and skipped, with
//    "Closing keep-alive socket" under the operation's tag); 1 with a
//    connection, 0 when the pool ran empty.
//  - Save…KeepAlive(slot): takes the slot's connection (the slot is left
//    empty); a live one is appended to the pool, a dead one closed.
//  - A pooled connection remembers the scheme, host, port and proxy it
//    leads to; RetrieveURL reuses it only for that target, so after a URL
//    setting changes no call-out rides on a connection to the old host
//    (the stale one is closed when it is taken).
//  - RunCallOut(url, pool, keepAlive, seconds): one GET through RetrieveURL
//    (no proxy, depth 0, errors not accepted). With keepAlive a connection
//    is taken from the pool first and given back afterwards when alive;
//    without it the request carries "Connection: close" and nothing is
//    pooled. The result holds the whole response of a 2xx answer, or
//    ok=false and the client's error text.
//  - main empties the three pools at shutdown (mmsc_state.h).
//  - Any thread may call; the pools' locks are never held across I/O.
#pragma once
#include <string>

#include "core/http_client.h"

namespace mmsc {

int GetSmsAccountingKeepAlive(core::KeepAliveSlot& slot);
int GetMmsAccountingKeepAlive(core::KeepAliveSlot& slot);
int GetMmsRoutingKeepAlive(core::KeepAliveSlot& slot);
void SaveSmsAccountingKeepAlive(core::KeepAliveSlot& slot);
void SaveMmsAccountingKeepAlive(core::KeepAliveSlot& slot);
void SaveMmsRoutingKeepAlive(core::KeepAliveSlot& slot);

enum class CallOutPool { kSmsAccounting, kMmsAccounting, kMmsRouting };

inline constexpr int kCallOutSeconds = 20;

struct CallOutResult {
  bool ok = false;
  std::string response;  // status line, headers and body
  std::string errorText;
};

CallOutResult RunCallOut(const std::string& url, CallOutPool pool, bool keepAlive,
                         int timeoutSeconds = kCallOutSeconds);

}  // namespace mmsc
