// mmscmain: the MMS service centre's entry: start-up in a fixed order, the
// one-second loop of timed work, and the ordered shutdown.
#include "mmsc/main/mmscmain.h"

#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>

#include "core/data_folder.h"
#include "core/debug_log.h"
#include "core/http_client.h"
#include "core/process_frame.h"
#include "core/program_frame.h"
#include "core/shared_status.h"
#include "core/stat_counters.h"
#include "core/util/fileutil.h"
#include "core/version.h"
#include "core/wait_knobs.h"
#include "core/wap/wap_push.h"
#include "mmsc/core/mmsc_alerts.h"
#include "mmsc/core/mmsc_counters.h"
#include "mmsc/core/mmsc_logs.h"
#include "mmsc/core/mmsc_net.h"
#include "mmsc/core/mmsc_paths.h"
#include "mmsc/core/mmsc_retention.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/core/mmsc_state.h"
#include "mmsc/core/vasp_route_rules.h"
#include "mmsc/delivery/ip_notify.h"
#include "mmsc/delivery/minute_tasks.h"
#include "mmsc/delivery/pap_push.h"
#include "mmsc/mail/mail_listeners.h"
#include "mmsc/mail/mail_route_in.h"
#include "mmsc/mail/sar_recombine.h"
#include "mmsc/mail/smtp_out.h"
#include "mmsc/vasp/mm7_server.h"
#include "mmsc/vasp/route_threads.h"
#include "mmsc/web/mm1_route.h"
#include "mmsc/web/page_handlers.h"
#include "mmsc/web/retrieval.h"
#include "mmsc/web/web_listeners.h"
#include "platform/base/osfile.h"
#include "platform/base/shmarea.h"
#include "platform/dravon/dravon.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "platform/sarvek/bind.h"
#include "platform/tobrin/bind.h"

namespace mmsc {

namespace {

constexpr const char* kSharedAreaName = "/ORVO_MMSC_ShMem";

// A worker thread of the program, in start-up order. The servers, routes
// and queues of the service centre come with their own modules; until then
// their entry has no procedure and nothing is started in its place.
struct WorkerEntry {
  const char* name;
  void (*procedure)();
};

// Started before the service is announced (their ports are in the start
// message).
const WorkerEntry kListenerThreads[] = {
    {"ThreadListenForConnections", ThreadListenForConnections},
    {"ThreadListenForSSLConnections", ThreadListenForSSLConnections},
    {"ThreadListenSMTPIn", ThreadListenSMTPIn},
};

// Started after the announcement. ThreadProcessPPGQ runs only with a
// [WAPPPG] URL; ThreadRouteSMTPOut twice (queues MMSCOUT and MMSCACK).
const WorkerEntry kServiceThreads[] = {
    {"ThreadListenPOP3In", ThreadListenPOP3In},
    {"ThreadRouteSMTPOut", [] { ThreadRouteSMTPOut(0); }},
    {"ThreadRouteSMTPOut", [] { ThreadRouteSMTPOut(1); }},
    {"ThreadRouteSMTPIn", ThreadRouteSMTPIn},
    {"ThreadProcessPPGQ", ThreadProcessPPGQ},
    {"ThreadStartVASPQ", ThreadStartVASPQ},
    {"ThreadProcessIPNotifyQ", ThreadProcessIPNotifyQ},
    {"ThreadRecombineSARMessages", ThreadRecombineSARMessages},
};

// The minute tasks of the message store: ExpireDynamicLinks,
// RetryMMSNotifications, ConvertUndeliveredMessagesToSMS and
// SendNonDeliveryNotifications, in that order, share one walk of the store.
const WorkerEntry kMinuteTasks[] = {
    {"StoreMinuteTasks", [] { RunStoreMinuteTasks(); }},
};

void StartThreads(const WorkerEntry* entries, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const WorkerEntry& e = entries[i];
    if (!e.procedure) continue;
    if (std::strcmp(e.name, "ThreadProcessPPGQ") == 0 && core::GetWAPPPGURL().empty()) continue;
    if (!core::StartWorkerThread(e.name, e.procedure)) core::WriteDebugLogF("main", "Error starting %s", e.name);
  }
}

std::string ReadRestartTrigger() {
  char buf[50];
  SMSIniGetProfileString("KORVEL", "ConfigurationUpdateTriggerRestart", "", buf, sizeof buf);
  return buf;
}

// Loads the settings and hands the modules below them what they take.
void LoadAndApplySettings() {
  std::shared_ptr<MMSCSettings> fresh = ReadMMSCSettings();
  ApplyMMSCDebugLogOptions(*fresh);
  ApplyRequestLimit(*fresh);
  PublishMMSCSettings(std::move(fresh));
}

void DeleteDynamicPortKey() {
  char value[16] = {0};
  MMSCIniGetProfileString("MMSC", "WebPortDynamic", "", value, sizeof value);
  if (value[0]) MMSCIniWriteProfileString("MMSC", "WebPortDynamic", nullptr);
}

unsigned LocalPort(int sock) {
  struct sockaddr_in addr = {};
  socklen_t len = sizeof addr;
  if (sock < 0 || ::getsockname(sock, reinterpret_cast<struct sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

std::string StartMessage() {
  std::string text = std::string(core::kMMSCVersionBanner) + " service started.";
  const char* const kPortTexts[] = {"  Using web port %u.", "  Using SSL web port %u.", "  Using SMTP port %u."};
  for (int slot = kWebSlot; slot <= kSMTPSlot; ++slot) {
    int sock = ListenSocketSlots[slot].load();
    if (sock < 0) continue;
    char part[64];
    std::snprintf(part, sizeof part, kPortTexts[slot], LocalPort(sock));
    text += part;
  }
  return text;
}

void CheckSettingsReload(int64_t& remembered) {
  int64_t t = osf::FileWriteTime(MMSCIniGetFilename());
  if (t == 0 || t == remembered) return;
  remembered = t;
  // Give an outside editor time to finish writing.
  core::SleepWatchingShutdown(core::Waits().settingsReloadPauseMs);
  if (core::ShutdownFlag) return;
  LoadAndApplySettings();
  core::WriteDebugLog("main", "Settings reloaded");
}

void EmptyPool(core::KeepAlivePool& pool) { core::CloseKeepAlivePool(pool); }

}  // namespace

bool RunMainLoopPass(MainLoopState& state, const SystemTime& now) {
  if (static_cast<int>(now.hour) != state.lastHour) {
    state.lastHour = static_cast<int>(now.hour);
    DeleteOldMMSCData();
    DeleteOldMMSCLogs();
    DeleteOldMMSSMSData();
    DeleteOrphanVASPQRecords();
    if (LoadTobrinDLL() && Tobrin.sqlShortURLCleanUp) Tobrin.sqlShortURLCleanUp();
  }
  if (static_cast<int>(now.minute) != state.lastMinute) {
    state.lastMinute = static_cast<int>(now.minute);
    CheckSettingsReload(state.iniWriteTime);
    LoadPreferredSenderList();
    for (const WorkerEntry& task : kMinuteTasks)
      if (task.procedure) task.procedure();
    MMSCUserCount = MMSCGetUserCount();
  }
  std::string trigger = ReadRestartTrigger();
  if (strcasecmp(trigger.c_str(), state.restartTrigger.c_str()) > 0) {
    core::ShutdownFlag = 1;
    core::SetSharedStatusByte(0, 1);
    core::WriteDebugLog("main", "Restarting for configuration update");
    return false;
  }
  core::FlushStatCounters();
  return true;
}

namespace {

const core::ProgramIdentity kMMSC = {core::kMMSCVersionBanner, kSharedAreaName, "Shutdown complete!\n"};

// 0-5. The banner, the data folder, the two shared INI files, the
// handlers, the debug log's echo, the counters and the single instance.
// False: the program ends with -1.
bool StartProgramFrame() {
  core::SetProgramBanner(core::kMMSCVersionBanner);
  core::SetHttpClientDebugTexts({.lookupFailed = "Lookup failed for %s",
                                 .connectFailed = "Connect failed for %s",
                                 .unknownResponse = "got unknown response",
                                 .noResponse = "timeout waiting for response"});
  if (std::string problem = core::DataFolderProblem(core::kMMSCVersionBanner); !problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return false;
  }
  core::RegisterIniFile("MMSC.INI", MMSCIniSetFilename);
  core::RegisterIniFile("KORVEL.INI", SMSIniSetFilename);
  // Console handler and exception filter: one debug line, no exception
  // log, exit 45233.
  core::ProcessHandlerOptions handlers;
  handlers.debugLogName = "MMSCDEBUG.LOG";
  handlers.exceptionLog = false;
  core::InstallProgramHandlers(handlers);
  // The debug log's echo holds from the first line on, before the settings.
  core::DebugLogOptions early;
  early.fileName = "MMSCDEBUG.LOG";
  early.echoAlways = true;
  core::SetDebugLogOptions(early);
  // Statistics counters (each module makes its own lock).
  UseMMSCStatCounters();
  core::InitStatCounters();
  // The locks the route threads share.
  InitVASPRouteStateList();
  return core::ClaimSingleInstance(kMMSC);
}

// 6-12. (Sockets need no start-up.) Settings and the preferred senders,
// TLS, a leftover VASP error queue, the MMSC user store (a probe, the
// old-layout user files, the store's own migration, the account count)
// and a stale dynamic web port.
void PrepareService() {
  LoadAndApplySettings();
  LoadPreferredSenderList();
  if (InitSarvekTLS() && Sarvek.sslServerCertExists()) SSLServerCertReady = 1;
  std::string errors = GetVASPQDirectory() + "ERROR";
  if (osf::IsDirectory(errors)) core::DeleteDirectoryTree(errors);
  MMSCUserRecord probe;
  MMSCFindUserRecord("TestEntry", &probe);
  core::StartWorkerThread("MoveMMSCUsersFiles", MoveMMSCUsersFiles);
  core::StartWorkerThread("MMSCMigrateUserDBThread", MMSCMigrateUserDBThread);
  MMSCUserCount = MMSCGetUserCount();
  DeleteDynamicPortKey();
}

// 13-16. Listeners; once they have had time to bind, the service
// announced; the service threads; today's activity log, echoed to the
// console.
void StartServing() {
  InstallPageHandlers();
  InstallWebHandler(WebRoute::kRetrieval, ServeRetrieval);
  InstallWebHandler(WebRoute::kMMSPdu, ProcessMMSPduRequest);
  InstallWebHandler(WebRoute::kMM7, ProcessMM7Request);
  StartThreads(kListenerThreads, std::size(kListenerThreads));
  core::SleepWatchingShutdown(2000);
  std::string text = StartMessage();
  core::WriteDebugLog("main", text.c_str());
  ReportServiceEvent(kEventInformation, text.c_str());
  StartThreads(kServiceThreads, std::size(kServiceThreads));
  OpenMMSCLog(true);
}

// Shutdown, in order: listeners, the threads' end, the logs and pools
// closed, the shared area given up.
void ShutDown() {
  core::ShutdownFlag = 1;
  ShutWebListeners();
  ShutMailListeners();
  core::WaitForWorkerThreads(1000);
  core::AnnounceProgramStop(kMMSC);
  CloseMMSCLog();
  core::CloseDebugLog();
  EmptyPool(SmsAccountingKeepAlivePool());
  EmptyPool(MmsAccountingKeepAlivePool());
  EmptyPool(MmsRoutingKeepAlivePool());
  DeleteDynamicPortKey();
  // Before the area goes: a copy started then finds no counter file held.
  core::CloseStatCounters();
  core::EndProgramFrame(kMMSC);
}

}  // namespace

int MMSCMain() {
  if (!StartProgramFrame()) return -1;
  PrepareService();
  StartServing();
  // 17. The restart trigger as it stands now.
  MainLoopState loop;
  loop.restartTrigger = ReadRestartTrigger();
  core::RunProgramLoop([&loop](const SystemTime& now) { return RunMainLoopPass(loop, now); });
  ShutDown();
  return 0;
}

}  // namespace mmsc
