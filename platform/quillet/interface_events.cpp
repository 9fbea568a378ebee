// interface_events: named per-connection events (see interface_events.h).
#include "platform/quillet/interface_events.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/base/events.h"

namespace {

// Keeps one counted event per pair of names in a process-wide table, so separate callers can
// signal each other by name. Opening returns the table entry itself as the handle, and the last
// close removes it. Lookups and counting run under one lock, while setting or waiting through a
// handle goes straight to the event.
struct NamedEvent {
  std::string key;
  AutoResetEvent event;
  int handles = 0;
};

std::mutex g_lock;
std::unordered_map<std::string, NamedEvent*>& Registry() {
  // Never destroyed, so threads still running at process exit can use it.
  static auto* registry = new std::unordered_map<std::string, NamedEvent*>();
  return *registry;
}

std::string Key(const char* eventName, const char* instance) {
  std::string key = eventName ? eventName : "";
  // Without a separator, "ab" + "c" and "a" + "bc" would share one event.
  key += '\x1f';  // cannot occur in either part's usual text
  key += instance ? instance : "";
  return key;
}

InterfaceEventHandle OpenOrCreate(const char* eventName, const char* instance, bool create) {
  std::string key = Key(eventName, instance);
  std::lock_guard<std::mutex> hold(g_lock);
  auto& registry = Registry();
  auto it = registry.find(key);
  NamedEvent* ev = nullptr;
  if (it != registry.end()) {
    ev = it->second;
  } else {
    if (!create) return nullptr;
    ev = new NamedEvent;
    ev->key = key;
    registry.emplace(key, ev);
  }
  ++ev->handles;
  return ev;
}

}  // namespace

InterfaceEventHandle CreateEventForInterface(const char* eventName, const char* instance) {
  return OpenOrCreate(eventName, instance, true);
}

InterfaceEventHandle OpenEventForInterface(const char* eventName, const char* instance) {
  return OpenOrCreate(eventName, instance, false);
}

int SetEventForInterface(const char* eventName, const char* instance) {
  std::string key = Key(eventName, instance);
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = Registry().find(key);
  if (it == Registry().end()) return 0;
  // Set under the lock, so a concurrent last close cannot delete the event first.
  it->second->event.Set();
  return 1;
}

void SetInterfaceEvent(InterfaceEventHandle handle) {
  if (handle) static_cast<NamedEvent*>(handle)->event.Set();
}

int WaitForInterfaceEvent(InterfaceEventHandle handle, int timeoutMs) {
  if (!handle) return 0;
  // Waits without the lock, so setters can get in; the handle must stay open throughout.
  return static_cast<NamedEvent*>(handle)->event.Wait(timeoutMs) ? 1 : 0;
}

void CloseEventForInterface(InterfaceEventHandle handle) {
  if (!handle) return;
  auto* ev = static_cast<NamedEvent*>(handle);
  std::lock_guard<std::mutex> hold(g_lock);
  // After two opens, the first close leaves 1 and the second frees the entry.
  if (--ev->handles > 0) return;
  Registry().erase(ev->key);
  delete ev;
}
