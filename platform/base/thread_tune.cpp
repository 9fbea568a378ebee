// thread_tune: thread name and priority of the calling thread (see
// thread_tune.h).
#include "platform/base/thread_tune.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace osf {

void SetThisThreadName(const char* name) {
  if (!name) return;
  if (std::strncmp(name, "Thread", 6) == 0 && name[6]) name += 6;
  char cut[16] = {};
  std::strncpy(cut, name, sizeof cut - 1);
  if (cut[0]) pthread_setname_np(pthread_self(), cut);
}

bool LowerThisThreadPriority(int steps) {
  if (steps <= 0) return true;
  // On Linux a nice level belongs to one thread when set by its thread id.
  const id_t tid = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  int now = ::getpriority(PRIO_PROCESS, tid);
  if (now == -1 && errno != 0) return false;
  int wanted = now + steps > 19 ? 19 : now + steps;
  return ::setpriority(PRIO_PROCESS, tid, wanted) == 0;
}

}  // namespace osf
