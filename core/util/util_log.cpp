// util_log: the helpers' log seam (see util_log.h).
#include "core/util/util_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace core {
namespace {
std::atomic<UtilLogSink> g_sink{nullptr};
std::atomic<UtilLogWanted> g_verboseWanted{nullptr};

void Emit(int level, const char* tag, const char* fmt, va_list args) {
  // Loaded once, so the test and the call use the same pointer even when another thread clears the
  // sink in between.
  UtilLogSink sink = g_sink.load(std::memory_order_acquire);
  if (!sink) return;
  char text[1024];
  // Cuts the line to 1023 characters and the NUL; the end of a longer one is lost.
  vsnprintf(text, sizeof text, fmt, args);
  sink(level, tag, text);
}
}  // namespace

void SetUtilLogSink(UtilLogSink sink) { g_sink.store(sink, std::memory_order_release); }

void SetUtilLogVerboseWanted(UtilLogWanted wanted) { g_verboseWanted.store(wanted, std::memory_order_release); }

void UtilLog(const char* tag, const char* text) {
  UtilLogSink sink = g_sink.load(std::memory_order_acquire);
  // The text is handed on unformatted: a '%' in it stays as it is and the 1024-byte buffer does
  // not limit it.
  if (sink) sink(1, tag, text);
}

void UtilLogF(const char* tag, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  Emit(1, tag, fmt, args);
  va_end(args);
}

void UtilLogVerboseF(const char* tag, const char* fmt, ...) {
  // Heap wrappers trace every block: not formatted while nobody wants it.
  UtilLogWanted wanted = g_verboseWanted.load(std::memory_order_acquire);
  // Without an installed check the line is formatted and the sink decides.
  if (wanted && !wanted()) return;
  va_list args;
  va_start(args, fmt);
  Emit(2, tag, fmt, args);
  va_end(args);
}

}  // namespace core
