// callout_pools: keep-alive pools and the call-out order (see
// callout_pools.h).
#include "mmsc/accounting/callout_pools.h"

#include "core/keepalive_pool.h"
#include "core/util/gwmem.h"
#include "mmsc/core/mmsc_state.h"

namespace mmsc {

// The slot is a reference because it carries the connection out, while the return value only says
// whether the pool had one.
int GetSmsAccountingKeepAlive(core::KeepAliveSlot& slot) {
  return core::GetKeepAlive(SmsAccountingKeepAlivePool(), slot, "GetSmsAccountingKeepAlive");
}
int GetMmsAccountingKeepAlive(core::KeepAliveSlot& slot) {
  return core::GetKeepAlive(MmsAccountingKeepAlivePool(), slot, "GetMmsAccountingKeepAlive");
}
int GetMmsRoutingKeepAlive(core::KeepAliveSlot& slot) {
  return core::GetKeepAlive(MmsRoutingKeepAlivePool(), slot, "GetMmsRoutingKeepAlive");
}
void SaveSmsAccountingKeepAlive(core::KeepAliveSlot& slot) { core::SaveKeepAlive(SmsAccountingKeepAlivePool(), slot); }
void SaveMmsAccountingKeepAlive(core::KeepAliveSlot& slot) { core::SaveKeepAlive(MmsAccountingKeepAlivePool(), slot); }
void SaveMmsRoutingKeepAlive(core::KeepAliveSlot& slot) { core::SaveKeepAlive(MmsRoutingKeepAlivePool(), slot); }

namespace {

// RunCallOut ignores the 0 or 1 returned here, as an empty pool is no error.
int GetFrom(CallOutPool pool, core::KeepAliveSlot& slot) {
  switch (pool) {
    case CallOutPool::kSmsAccounting: return GetSmsAccountingKeepAlive(slot);
    case CallOutPool::kMmsAccounting: return GetMmsAccountingKeepAlive(slot);
    case CallOutPool::kMmsRouting: return GetMmsRoutingKeepAlive(slot);
  }
  // Reached only by a value outside the enumerators; it answers as an empty pool would and leaves
  // the slot untouched.
  return 0;
}

void SaveTo(CallOutPool pool, core::KeepAliveSlot& slot) {
  switch (pool) {
    case CallOutPool::kSmsAccounting: SaveSmsAccountingKeepAlive(slot); return;
    case CallOutPool::kMmsAccounting: SaveMmsAccountingKeepAlive(slot); return;
    case CallOutPool::kMmsRouting: SaveMmsRoutingKeepAlive(slot); return;
  }
}

}  // namespace

CallOutResult RunCallOut(const std::string& url, CallOutPool pool, bool keepAlive, int timeoutSeconds) {
  core::KeepAliveSlot slot;
  // When the pool has nothing, the empty slot is still passed to RetrieveURL below.
  if (keepAlive) GetFrom(pool, slot);
  char* response = nullptr;
  size_t header = 0, body = 0;
  CallOutResult result;
  result.ok = core::RetrieveURL(url.c_str(), nullptr, &response, nullptr, &header, &body, 0, 0,
                                keepAlive ? &slot : nullptr, timeoutSeconds, &result.errorText) == 1;
  if (response) {
    // The length is given explicitly so that zero bytes in a binary body survive: a header of 120
    // and a body of 30 copy 150 bytes.
    if (result.ok) result.response.assign(response, header + body);
    // The buffer is freed after a failed request too; the caller then gets an empty response and
    // the error text.
    core::GWfree(response);
  }
  // A dead connection is closed by the Save operation itself.
  if (keepAlive && slot.sock >= 0) SaveTo(pool, slot);
  // SaveTo leaves the slot empty, so this close matters only for a slot that was not saved.
  core::CloseKeepAliveSlot(slot);
  return result;
}

}  // namespace mmsc
