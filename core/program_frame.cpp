// program_frame: the frame both mains run in (see program_frame.h).
#include "core/program_frame.h"

#include <cstdio>
#include <string>

#include "core/alert_mail.h"
#include "core/debug_log.h"
#include "core/shared_status.h"
#include "platform/base/shmarea.h"

namespace core {

// Brackets a program's run with one named shared memory area. The claim, the loop and the release
// all reach it through ProgramSharedArea(), so the claim must succeed before the loop reads its
// bytes. Failure is only returned; ending the process is left to main.
void InstallProgramHandlers(const ProcessHandlerOptions& handlers) {
  InstallProcessHandlers(handlers);
  ClearThreadRegistry();
}

bool ClaimSingleInstance(const ProgramIdentity& program) {
  SharedArea& shm = ProgramSharedArea();
  int rc = SharedAreaCreate(program.sharedAreaName, shm);
  if (rc == kShmAlreadyExists) {
    fprintf(stderr, "%s is already active on this workstation.\n", program.banner);
    return false;
  }
  if (rc != 0) {
    fprintf(stderr,
            shm.mapFailed ? "Error %lu opening shared memory area!\n" : "Error %lu creating shared memory area!\n",
            static_cast<unsigned long>(rc));
    return false;
  }
  // A byte 0 that is not zero would end the loop before its first pass.
  for (size_t i = 0; i < kSharedAreaSize; ++i) shm.bytes[i] = 0;
  return true;
}

void RunProgramLoop(const std::function<bool(const SystemTime& now)>& pass) {
  const SharedArea& shm = ProgramSharedArea();
  while (!ShutdownFlag && shm.bytes[0] == 0) {
    SystemTime now;
    GetLocalSystemTime(now);
    if (!pass(now)) break;
    // Comes on top of the time pass takes. The shutdown flag cuts it short; byte 0 is seen only
    // after it.
    SleepWatchingShutdown(1000);
  }
}

// Has no time limit, so ShutdownFlag must be set before this: workers poll that flag, not byte 0
// of the area.
void WaitForWorkerThreads(unsigned stepMs) {
  while (ActiveThreadCount > 0) SleepMs(stepMs);
}

void AnnounceProgramStop(const ProgramIdentity& program) {
  ReportServiceEvent(kEventInformation, (std::string(program.banner) + " service stopped.").c_str());
  WriteDebugLog("main", "Shutdown:  Closing log files");
}

void ReleaseSingleInstance(const ProgramIdentity& program) {
  SharedAreaRemove(program.sharedAreaName);
  SharedAreaClose(ProgramSharedArea());
}

void EndProgramFrame(const ProgramIdentity& program) {
  ReleaseSingleInstance(program);
  fputs(program.closingLine, stderr);
}

}  // namespace core
