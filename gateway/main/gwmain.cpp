// The gateway's entry point: start-up in a fixed order, the one-second main
// loop that runs all periodic work, and the ordered shutdown.
#include "gateway/main/gwmain.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/alert_mail.h"
#include "core/credit.h"
#include "core/data_folder.h"
#include "core/debug_log.h"
#include "core/http_io.h"
#include "core/keepalive_pool.h"
#include "core/message_id.h"
#include "core/message_logs.h"
#include "core/process_frame.h"
#include "core/program_frame.h"
#include "core/queue_paths.h"
#include "core/quota.h"
#include "core/reload_lists.h"
#include "core/retention.h"
#include "core/shared_status.h"
#include "core/stat_counters.h"
#include "core/util/values.h"
#include "core/version.h"
#include "core/wait_knobs.h"
#include "core/wap/wbxml_tags.h"
#include "gateway/admin/admin_request.h"
#include "gateway/delivery/connection_check.h"
#include "gateway/delivery/libbind.h"
#include "gateway/delivery/qcache.h"
#include "gateway/delivery/route_decisions.h"
#include "gateway/delivery/segment_groups.h"
#include "gateway/delivery/sender_start.h"
#include "gateway/delivery/sender_thread.h"
#include "gateway/delivery/user_qlimits.h"
#include "gateway/inbound/inbound_queue.h"
#include "gateway/inbound/inbound_setup.h"
#include "gateway/inbound/ip_notify.h"
#include "gateway/inbound/mms_retrieve.h"
#include "gateway/inbound/smpp/smpp_listener.h"
#include "gateway/inbound/twoway_mms.h"
#include "gateway/main/scan_alerts.h"
#include "gateway/routing/route_cache.h"
#include "gateway/routing/routing_db.h"
#include "gateway/settings/account_store.h"
#include "gateway/settings/inbound_events.h"
#include "gateway/settings/settings.h"
#include "gateway/web/bulk_delay_threads.h"
#include "gateway/web/php_pages.h"
#include "gateway/web/web_threads.h"
#include "platform/base/eventlog.h"
#include "platform/base/osfile.h"
#include "platform/base/paths.h"
#include "platform/base/shmarea.h"
#include "platform/base/sysclock.h"
#include "platform/fennic/bind.h"
#include "platform/plomet/bind.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "platform/sarvek/bind.h"
#include "platform/tobrin/bind.h"
#include "platform/zorbel/bind.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kSharedAreaName = "/ORVO_KORVEL_ShMem";

std::string ReadRestartTrigger() {
  char buf[51];
  SMSIniGetProfileString("KORVEL", "ConfigurationUpdateTriggerRestart", "", buf, sizeof buf);
  return buf;
}

// Loads the settings and hands the modules below them what they take from
// the settings: the debug log's options, the WBXML compilers' options and
// the web server's request cap.
void LoadAndApplySettings() {
  std::shared_ptr<GatewaySettings> fresh = ReadGatewaySettings();
  SetDebugLogOptions(DebugLogOptionsOf(*fresh));
  WBXMLOptions wbxml;
  wbxml.provisioningLiteralsOff = fresh->OMAProvisioningContentDisableLiterals != 0;
  SetWBXMLOptions(wbxml);
  PublishGatewaySettings(std::move(fresh));
  LoadHttpRequestLimit();
}

// The minute's settings check: reloads lists and settings when KORVEL.INI
// changed since the last look (the remembered time starts at zero, so the
// first check after start always reloads).
void CheckSettingsReload(int64_t& rememberedTime) {
  int64_t t = osf::FileWriteTime(SMSIniGetFilename());
  if (t == 0 || t == rememberedTime) return;
  // The first check after start reloads too; start-up already told
  // about the connection lines then.
  const bool changedSinceStart = rememberedTime != 0;
  rememberedTime = t;
  // Give an outside editor time to finish writing.
  SleepWatchingShutdown(Waits().settingsReloadPauseMs);
  if (ShutdownFlag) return;
  LoadAllowedList();
  LoadBlockedList();
  // A rebuilt routing list resets the routing database at the next minute.
  const bool routesChanged = LoadPreferredRouteList();
  if (LoadPreferredSenderList() || routesChanged) RoutingDbResetFlag = 1;
  LoadAndApplySettings();
  if (changedSinceStart) ReportConnectionLineProblems(CheckConnectionLines(), true);
}

}  // namespace

int CompareWordSort(const std::string& a, const std::string& b) {
  auto primary = [](const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '-' || c == '\'') continue;
      out += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return out;
  };
  int r = primary(a).compare(primary(b));
  if (r != 0) return r;
  // Equal but for hyphens and apostrophes: the text carrying more of them
  // sorts after, as in the platform's word sort ("coop" < "co-op").
  auto marks = [](const std::string& s) {
    return static_cast<int>(std::count_if(s.begin(), s.end(), [](char c) { return c == '-' || c == '\''; }));
  };
  if (marks(a) != marks(b)) return marks(a) < marks(b) ? -1 : 1;
  return strcasecmp(a.c_str(), b.c_str());
}

bool ReadIPNotifySection() {
  const char* path = MMSCIniGetFilename();
  if (!path || !*path) return false;
  auto entries = ini::GetSection(path, "IPNotify");
  size_t bytes = 0;
  for (const auto& kv : entries) {
    bytes += kv.first.size() + kv.second.size() + 2;
    if (bytes > 16384) break;
    if (!kv.first.empty()) return true;
  }
  return false;
}

bool RunMainLoopPass(MainLoopState& state, const SystemTime& now) {
  if (static_cast<int>(now.hour) != state.lastHour) {
    state.lastHour = static_cast<int>(now.hour);
    ApplyLogRetention();
    ApplyDataRetention();
  }
  if (static_cast<int>(now.minute) != state.lastMinute) {
    state.lastMinute = static_cast<int>(now.minute);
    StartConnectionThreads(0);
    CloseIdlePHPWorkers();
    CheckSettingsReload(state.iniWriteTime);
    if (RoutingDbResetFlag) {
      WriteDebugLog("main", "RoutingDbReset");
      RoutingDbResetFlag = 0;
      RoutingDbReset();
      WriteDebugLog("main", "RoutingDbReset2");
    }
  }
  FlushStatCounters();
  CleanupSARLockFiles(0);
  std::string trigger = ReadRestartTrigger();
  if (CompareWordSort(trigger, state.restartTrigger) > 0) {
    ShutdownFlag = 1;
    SetSharedStatusByte(0, 1);
    WriteDebugLog("main", "Restarting for configuration update");
    return false;
  }
  return true;
}

int ReconcileRecvFlags() {
  SMSUserHandle store = nullptr;
  if (!SMSOpenUserFile(&store, GENERIC_READ)) {
    WriteDebugLog("main", "Unable to open the SMS user store; RECV.FLG files left as they are");
    return -1;
  }
  int index = 0;
  SMSAccountRecord rec;
  while (SMSGetUserRecord(store, index, &rec)) {
    ++index;
    rec.userName[sizeof rec.userName - 1] = '\0';
    if (!rec.userName[0]) continue;
    SetReceiveFlagFile(rec.userName, rec.receiveFlag != 0);
  }
  SMSCloseUserFile(store);
  return index;
}

namespace {

const ProgramIdentity kGateway = {kVersionBanner, kSharedAreaName, "Shutdown complete!\n"};

// 0-4. The data folder (before anything is written into it), the two
// shared INI files, the handlers and the single instance. False: the
// program ends with -1.
bool StartProgramFrame() {
  if (std::string problem = DataFolderProblem(kVersionBanner); !problem.empty()) {
    fprintf(stderr, "%s\n", problem.c_str());
    return false;
  }
  RegisterIniFile("KORVEL.INI", SMSIniSetFilename);
  RegisterIniFile("MMSC.INI", MMSCIniSetFilename);
  // Console handler, exception filter, registry, events (each module makes
  // its own lock on first use).
  InstallProgramHandlers({});
  InstallPHPHandlers();
  return ClaimSingleInstance(kGateway);
}

// 5-8. (Sockets need no start-up here.) Settings, counters, the phones
// notified over IP. Returns the restart trigger, remembered with the
// settings: a trigger written while the rest of start-up runs (the service
// is already announced before the last threads start) must still restart
// the program, or that configuration update is lost.
std::string LoadStartSettings() {
  LoadAndApplySettings();
  std::string trigger = ReadRestartTrigger();
  // Connection lines the senders cannot use as meant, named for the
  // operator (the gateway starts all the same).
  ReportConnectionLineProblems(CheckConnectionLines(), true);
  WriteDebugLog("main", "Before InitStatCounters");
  InitStatCounters();
  WriteDebugLog("main", "After InitStatCounters");
  RunState.IPNotifyUsers = ReadIPNotifySection() ? 1 : 0;
  return trigger;
}

// 9-13. The run-time libraries, the accounts' RECV.FLG files, today's
// outbound log and the SQL stores.
void BindLibraries() {
  // TLS, when its library is present.
  if (InitSarvekTLS() && Sarvek.sslServerCertExists()) RunState.SSLServerCert = 1;
  // The SMPP, UCP and CIMD engines, when present, with the gateway's
  // services.
  if (LoadPlometDLL()) SetUpPlomet();
  if (LoadFennicDLL()) SetUpFennic();
  if (LoadZorbelDLL()) SetUpZorbel();
  // Accounts that receive into their own queue carry RECV.FLG.
  ReconcileRecvFlags();
  OpenSMSOutLog();
  LoadTobrinDLL();
}

// 14-17. The routing database and the hooks, today's message-id
// databases, the lists and the request parameters copied into queue files.
void SetUpRouting() {
  RoutingDbInit();
  SetMessageRouteLister(GetMessageRoutes);
  InstallInboundHooks();
  InstallAdminHandlers();
  // Today's message-id databases, before anything writes to them.
  WriteDebugLog("main", "Before CheckDatabaseIntegrity");
  CheckDatabaseIntegrity(true);
  WriteDebugLog("main", "After CheckDatabaseIntegrity");
  LoadAllowedList();
  LoadBlockedList();
  LoadPreferredRouteList();
  LoadPreferredSenderList();
  RoutingDbResetFlag = 0;
  char text[1025];
  SMSIniGetProfileString("KORVEL", "ExtraHttpArgList", "", text, sizeof text);
  BuildExtraHttpArgList(text, RunState.ExtraHttpArgList, sizeof RunState.ExtraHttpArgList);
}

// A web port that cannot be had at start ends the program: running on
// without the HTTP interface would only hide the fault.
void EndWithoutWebListener() {
  int error = WebListenerError();
  std::string text = std::string(kVersionBanner) + " service not started: web port " +
                     std::to_string(CurrentWebPort.load()) + " could not be opened" +
                     (error ? std::string(" (") + std::strerror(error) + ")" : std::string()) +
                     ". Set WebPort in [KORVEL] of " + SMSIniGetFilename() +
                     " to a free port, or stop the program that holds this one.";
  fprintf(stderr, "%s\n", text.c_str());
  ReportServiceEvent(kEventError, text.c_str());
  WriteDebugLog("main", "Web listener not started");
  ShutdownFlag = 1;
  CloseWebListeners();
  WaitForWorkerThreads(100);
  CloseSMSOutLog();
  CloseDebugLog();
  CloseTobrinMessageIdStores();
  CloseStatCounters();
  RoutingDbFree();
  ReleaseSingleInstance(kGateway);
}

// 18-21. The first group of threads, then, once the listeners have had
// time to bind, the service announced. False when the gateway cannot serve
// (no web listener; everything is ended then).
bool StartServing() {
  if (!StartWorkerThread(kWebListenerThreadName, ThreadListenForConnections)) {
    WriteDebugLog("main", "Error starting thread");
    return false;
  }
  if (!WaitForWebListener() && !ShutdownFlag) {
    EndWithoutWebListener();
    return false;
  }
  if (RunState.SSLServerCert) StartWorkerThread(kSSLWebListenerThreadName, ThreadListenForSSLConnections);
  // The SMPP server, when the engine is bound.
  StartSMPPServer();
  StartWorkerThread("ThreadFlushCounters", ThreadFlushCounters);
  // The senders list the queue through the cache: wait for its first view.
  if (CurrentSettings()->UseQCache && StartWorkerThread("ThreadProcessQCache", ThreadProcessQCache)) {
    while (!IsQCacheReady() && !ShutdownFlag) SleepMs(100);
  }
  SleepWatchingShutdown(2000);
  std::string ports = LogWebListenerPorts() + LogSMPPListenerPorts();
  std::string text = std::string(kVersionBanner) + " service started." + ports;
  ReportServiceEvent(kEventInformation, text.c_str());
  return true;
}

// 23. MMS notifications over IP; the switch is read at start only. The
// socket, or -1.
int StartIPNotifyListener() {
  IPNotifySettings notify = ReadIPNotifySettings();
  if (!notify.ListenMMSNotificationIP) return -1;
  int notifySocket = OpenIPNotifySocket(kIPNotifyPort);
  if (notifySocket < 0) {
    WriteDebugLogF("main", "Error %lu binding to UDP Server socket 2948 to listen for MMS Notifications over IP",
                   static_cast<unsigned long>(errno));
    return -1;
  }
  std::string allowed = notify.MMSNotificationIPAllowed;
  StartWorkerThread("ThreadReceiveWAPPushUDP",
                    [notifySocket, allowed] { ThreadReceiveWAPPushUDP(notifySocket, allowed); });
  WriteDebugLog("main", "Listen for MMS Notifications over IP active");
  return notifySocket;
}

// 22-28. The local-routing sender, the IP notification listener, the
// inbound, watcher, bulk and scheduled-message threads and one sender
// thread per connection slot. Returns the notification socket, or -1.
int StartWorkers() {
  // SDKLink switch, read once.
  char buf[16];
  SMSIniGetProfileString("KORVEL", "SDKLinkEnabled", "", buf, sizeof buf);
  RunState.SDKLinkEnabled = IsTrueValue(buf) ? 1 : 0;
  SMSIniGetProfileString("KORVEL", "EnableLocalRoutingThread", "", buf, sizeof buf);
  if (IsTrueValue(buf) || RunState.SDKLinkEnabled) StartSenderThread(nullptr);
  int notifySocket = StartIPNotifyListener();
  // Inbound threads: received messages, "rec" and "rct" receipts.
  StartInboundThreads();
  // The 2-way MMS thread idles until ReceiveMMS and 2WayMMSPostURL are set.
  StartWorkerThread("ThreadProcess2WayMMS", ThreadProcess2WayMMS);
  // Announced MMS messages of the general queue folder; each receiving
  // connection's folder gets its thread when a notification arrives.
  StartInboundMMSThread("");
  // The queue watcher; bulk job and scheduled-message threads; per-account
  // queue counts for the queue limit.
  StartWorkerThread("ThreadScanAlerts", ThreadScanAlerts);
  for (int i = 0; i < 3; ++i) StartWorkerThread("ThreadProcessBulkQ", ThreadProcessBulkQ);
  StartWorkerThread("ThreadProcessDelayQ", ThreadProcessDelayQ);
  StartWorkerThread("ThreadProcessUserQLimits", ThreadProcessUserQLimits);
  StartConnectionThreads(1);
  return notifySocket;
}

// Shutdown, in order: listeners, the threads' end, the files written back,
// the logs and stores closed, the shared area given up.
void ShutDown(int notifySocket) {
  ShutdownFlag = 1;
  CloseWebListeners();
  CloseSMPPListeners();
  // The receiver ends on the shutdown flag; its socket is closed once no
  // thread can use it any more.
  if (notifySocket >= 0) ::shutdown(notifySocket, SHUT_RDWR);
  InboundSMSEvent.Set();
  InboundReceiptEvent.Set();
  WaitForWorkerThreads(1000);
  if (notifySocket >= 0) ::close(notifySocket);
  CleanupSARLockFiles(1);
  FlushUserQuotaFiles();
  FlushUserCreditFiles();
  FlushStatCounters();
  SaveUID();
  FreeReloadableLists();
  AnnounceProgramStop(kGateway);
  CloseSMSOutLog();
  CloseSMSInLog();
  CloseSMSWebLog();
  CloseUserSMSLog();
  CloseDebugLog();
  CloseAccountingKeepAlivePool();
  CloseTobrinMessageIdStores();
  TerminatePHPWorkers();
  CloseStatCounters();
  if (DebugLogOn()) WriteDebugLogF("main", "Routing DB Count = %u", static_cast<unsigned>(RoutingDbCount()));
  RoutingDbFree();
  EndProgramFrame(kGateway);
}

}  // namespace

int GatewayMain() {
  if (!StartProgramFrame()) return -1;
  std::string rememberedTrigger = LoadStartSettings();
  BindLibraries();
  SetUpRouting();
  if (!StartServing()) return -1;
  int notifySocket = StartWorkers();
  // 29. The restart trigger read with the settings above.
  snprintf(RunState.RestartTrigger, sizeof RunState.RestartTrigger, "%s", rememberedTrigger.c_str());
  MainLoopState loop;
  loop.restartTrigger = rememberedTrigger;
  RunProgramLoop([&loop](const SystemTime& now) { return RunMainLoopPass(loop, now); });
  ShutDown(notifySocket);
  return 0;
}

}  // namespace gw
