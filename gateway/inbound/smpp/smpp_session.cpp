// smpp_session: one SMPP server connection (see smpp_session.h).
#include "gateway/inbound/smpp/smpp_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "core/account_cache.h"
#include "core/debug_log.h"
#include "core/http_client.h"
#include "core/http_io.h"
#include "core/ip_patterns.h"
#include "core/login_throttle.h"
#include "core/message_logs.h"
#include "core/passwords.h"
#include "core/process_frame.h"
#include "core/queue_file.h"
#include "core/queue_paths.h"
#include "core/queue_walk.h"
#include "core/retry.h"
#include "core/server_frame.h"
#include "core/user_state.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "gateway/delivery/send_gate.h"
#include "gateway/delivery/smpp/smpp_connect.h"
#include "gateway/delivery/socket_activity.h"
#include "gateway/inbound/receipt_thread.h"
#include "gateway/inbound/rejected_receipt.h"
#include "gateway/inbound/smpp/smpp_submit.h"
#include "gateway/inbound/smpp/throttle_speed.h"
#include "gateway/settings/settings.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/plomet/bind.h"
#include "platform/quillet/quillet.h"
#include "platform/sarvek/bind.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kTag = "ThreadProcessSMPPConnection";
constexpr unsigned kMaxFailureUnits = 100;
constexpr size_t kMaxTrackedAddresses = 4096;
constexpr int kMaxWindow = 1000;
constexpr uint64_t kIdlePassYieldMs = 200;
constexpr uint64_t kDrainLimitMs = 30000;
constexpr size_t kOptionsChars = 749;

// ---- failed logins, per client address and account name

// The SMPP server's own throttle table. Never destroyed: threads may
// outlive main.
LoginThrottle& FailedLogins() {
  static LoginThrottle* t = new LoginThrottle({.maxUnits = kMaxFailureUnits, .maxKeys = kMaxTrackedAddresses});
  return *t;
}

// ---- settings

int32_t KorvelValue(const char* key, int32_t def) {
  char buf[32];
  SMSIniGetProfileString("KORVEL", key, "", buf, sizeof buf);
  return buf[0] ? ParseIniNumber(buf) : def;
}

std::string FieldText(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

struct Session {
  int sock = -1;
  void* tls = nullptr;
  std::string address;
  unsigned port = 0;
  std::string account;
  std::string password;
  unsigned bindType = 0;
  unsigned loginValue = 0;        // the engine's, from the bind wait to its answer
  unsigned char byteValue = 0;
  UserState* state = nullptr;
  bool registered = false;
  int stop = 0;
  // Settings read at the start (the inactivity limit again at every
  // re-validation).
  int32_t enquireLinkS = 120;
  uint32_t maxPerUser = 4;
  uint64_t validateMs = 60000;
  int window = 0;
  uint64_t lastValidationMs = 0;
  bool refused = false;          // the bind was refused: closed without waiting
  bool credentialsGood = false;  // the refusal was not the credentials' fault
};

void ReadSessionSettings(Session& s) {
  s.enquireLinkS = KorvelValue("SMPPServerEnquireLink", 120);
  int32_t n = KorvelValue("SMPPServerMaxConnectionsPerUser", 4);
  s.maxPerUser = n > 0 ? static_cast<uint32_t>(n) : 4;
  int32_t v = KorvelValue("SMPPServerValidateUserInterval", 60);
  s.validateMs = static_cast<uint64_t>(v > 0 ? v : 60) * 1000u;
  int32_t w = KorvelValue("SMPPServerAsyncWindowSize", 0);
  s.window = w < 0 ? 0 : w > kMaxWindow ? kMaxWindow : w;
}

// ---- login

// The reason a login is refused, or empty. Takes the account's UserState
// reference when the credentials are good.
std::string CheckLogin(Session& s) {
  SMSAccountRecord rec{};
  if (!FindAccountRecord(s.account.c_str(), rec).found) return "unknown account";
  if (!rec.smppLoginEnabled) return "SMPP access is not enabled for the account";
  if (!PasswordEquals(s.password, FieldText(rec.password, sizeof rec.password))) return "wrong password";
  std::string why;
  std::string restrict = FieldText(rec.restrictIP, sizeof rec.restrictIP);
  if (!restrict.empty() && !IsIPAddressInList(s.address.c_str(), restrict.c_str()))
    why = "client address not allowed for the account";
  // The runtime record is brought up to date even for a refused address.
  s.state = AcquireUserState(s.account.c_str());
  if (!s.state) {
    s.credentialsGood = why.empty();
    return why;
  }
  ThrottleSpeed t = ParseThrottleSpeed(rec.throttleSpeed, strnlen(rec.throttleSpeed, sizeof rec.throttleSpeed));
  uint32_t limit = t.connections ? t.connections : s.maxPerUser;
  {
    CSLock g(s.state->smppLock);
    // Taken as they stand now, so that clearing either takes effect.
    std::string forced = FieldText(rec.forcedSender, sizeof rec.forcedSender);
    snprintf(s.state->smppForcedSender, sizeof s.state->smppForcedSender, "%s", forced.c_str());
    s.state->smppIntervalMs = t.intervalMs;
  }
  if (!why.empty()) return why;
  s.credentialsGood = true;
  if (static_cast<uint32_t>(s.state->users.load()) > limit) {
    WriteDebugLogF(kTag, "SMPP Connection rejected, connection count for user %s exceeds maximum of %u",
                   s.account.c_str(), limit);
    return "too many connections";
  }
  return std::string();
}

// The re-validation's reason to end the session, or empty.
const char* Revalidate(const Session& s) {
  SMSAccountRecord rec{};
  if (!FindAccountRecord(s.state, s.account.c_str(), rec).found) return "Connection terminated - user account deleted";
  if (!rec.smppLoginEnabled) return "Connection terminated - SMPP access is not enabled for account";
  if (!PasswordEquals(s.password, FieldText(rec.password, sizeof rec.password)))
    return "Connection terminated - account password is no longer valid";
  std::string restrict = FieldText(rec.restrictIP, sizeof rec.restrictIP);
  if (!restrict.empty() && !IsIPAddressInList(s.address.c_str(), restrict.c_str()))
    return "Connection terminated - IP address restrictions have changed";
  return nullptr;
}

// Inactivity and re-validation; false when the session must end.
bool StillWanted(Session& s) {
  uint64_t now = TickCountMs();
  uint64_t last = GetSocketLastActivity(s.sock);
  if (s.enquireLinkS > 0 && now > last && now - last > static_cast<uint64_t>(s.enquireLinkS) * 1000u) {
    WriteDebugLog(kTag, "Closing inactive connection");
    return false;
  }
  if (now - s.lastValidationMs > s.validateMs) {
    s.enquireLinkS = KorvelValue("SMPPServerEnquireLink", 120);
    if (const char* why = Revalidate(s)) {
      WriteDebugLog(kTag, why);
      return false;
    }
    s.lastValidationMs = now;
  }
  return true;
}

bool Ending(const Session& s) { return ShutdownFlag || s.stop || IsSocketClosing(s.sock); }

// Whether the client is still there. The engine knows without a look of
// its own when it has just read from the socket, as it has after a yield.
bool LinkUp(const Session& s) { return Plomet.SMPPCheckLinkStatus(s.sock, s.tls, s.account.c_str()) != 0; }

// ---- the active-user flag file

char BindLetter(unsigned bindType) { return bindType == 1 ? 'R' : bindType == 2 ? 'S' : 'T'; }

struct FlagFile {
  osf::File file;
  std::string path;
  ~FlagFile() {
    // Only the holder deletes it, while it still holds the lock.
    if (file.IsOpen()) osf::RemoveFile(path);
  }
};

void CreateFlagFile(const Session& s, FlagFile& flag) {
  char name[700];
  snprintf(name, sizeof name, "%s-%u-%c-%s.FLG", s.address.c_str(), s.port, BindLetter(s.bindType),
           SafeFolderName(s.account).c_str());
  flag.path = GetSMPPActiveUsersDirectory(true) + name;
  if (osf::OpenFile(flag.path, osf::kReadWrite, osf::kShareRead, osf::kOpenAlways, false, flag.file) != 0)
    WriteDebugLogF(kTag, "Cannot create %s", flag.path.c_str());
}

// ---- delivering the account's queued messages

// The code a give-up after the retry limit reports: the client kept
// answering "try again later" (ESME_RX_T_APPN).
constexpr unsigned kRetryLimitStatus = 0x64;

bool IsTemporary(unsigned status) { return status >= 0xFFFF0000u || status == 0x58 || status == 0x14; }

// What a finished delivery needs of its message.
struct Delivery {
  osf::File file;
  std::string path;
  uint32_t retryCount = 0;
  std::unique_ptr<SMSMessageRecord> record;
};

// The engine's view of an asynchronous delivery: a 305-byte block whose
// done flag, cancel flag and status lie at fixed offsets.
struct AsyncEntry {
  uint8_t block[PLOMET_SENTRY_SIZE] = {};
  Delivery delivery;
  int32_t Field(size_t offset) const {
    int32_t v;
    memcpy(&v, block + offset, sizeof v);
    return v;
  }
};

void DeleteMessage(Delivery& d) {
  EmptyFile(d.file);
  osf::RemoveFile(d.path);
  d.file.Close();
}

// A message the client will never take: logged, a failure receipt when
// one was asked for, deleted.
void GiveUp(const Session& s, Delivery& d, unsigned status, const char* why) {
  const SMSMessageRecord& r = *d.record;
  std::string id = osf::WithSlash(d.path.substr(0, d.path.rfind('/')));
  id = d.path.substr(id.size());
  id = id.substr(0, id.rfind('.'));
  char text[200];
  snprintf(text, sizeof text, "ERROR: %s (status 0x%X) -- SMPP client %s", why, status, s.account.c_str());
  WriteDebugLogF(kTag, "Message %s given up: %s", d.path.c_str(), text);
  WriteSMSOutLog(id.c_str(), r.SubmittedBy, r.PhoneNumber, text, r.Binary, r.pid, r.dcs, r.UDH, r.Data, r.SubmitUser,
                 "", r.Sender, s.account.c_str());
  if ((r.Flags & (kFlagReceiptRequested | kFlagNonDelReceiptRequested)) && !(r.Flags & kFlagReceipt)) {
    std::string submitter = r.SubmitUser;
    WriteRejectedReceipt(d.file, d.path.c_str(), s.account.c_str(), submitter, r.Sender, r.PhoneNumber,
                         static_cast<int32_t>(status), r.Data);
  }
  DeleteMessage(d);
}

// A finished delivery's answer applied to its file; false when the session
// should stop offering (the link is gone).
bool Settle(Session& s, Delivery& d, unsigned status) {
  if (status == 0) {
    TouchSocketActivity(s.sock);
    if (s.state) s.state->smppDelivered.fetch_add(1);
    DeleteMessage(d);
    return true;
  }
  if (IsTemporary(status)) {
    RecordFailedAttempt(d.file, d.retryCount, nullptr, nullptr);
    d.file.Close();
    return IsSocketAlive(s.sock) != 0;
  }
  GiveUp(s, d, status, "message rejected by the client");
  return true;
}

// Whether an options item names receipted_message_id (tag 0x001E): an
// upstream receipt keeps the upstream SMSC's id there, which the client
// never saw.
bool NamesReceiptedId(std::string_view item) {
  constexpr std::string_view kPrefix = "SMPPOption_";
  size_t start = item.find_first_not_of(' ');
  if (start == std::string_view::npos) return false;
  item.remove_prefix(start);
  if (item.size() <= kPrefix.size() || !EqualNoCase(item.substr(0, kPrefix.size()), kPrefix)) return false;
  std::string_view name = item.substr(kPrefix.size(), item.find('=') - kPrefix.size());
  return EqualNoCase(name, "001E") || EqualNoCase(name, "receipted_message_id");
}

// The record's options without the receipted id of a receipt: the engine
// sets the id the client was given (ReceiptMessageId) in its place.
std::string KeptOptions(const SMSMessageRecord& r) {
  if (!(r.Flags & kFlagReceipt)) return r.SMPPOptions;
  std::string kept;
  std::string_view all = r.SMPPOptions;
  while (!all.empty()) {
    size_t end = all.find(';');
    std::string_view item = all.substr(0, end);
    if (!NamesReceiptedId(item)) {
      size_t start = item.find_first_not_of(' ');
      if (start != std::string_view::npos)
        kept += (kept.empty() ? "" : "; ") + std::string(item.substr(start));
    }
    if (end == std::string_view::npos) break;
    all.remove_prefix(end + 1);
  }
  return kept;
}

std::string DeliveryOptions(const SMSMessageRecord& r) {
  std::string o = KeptOptions(r);
  if (r.ServiceType[0]) o += (o.empty() ? "" : "; ") + std::string("ServiceType=") + r.ServiceType;
  if (r.RouteName[0]) o += (o.empty() ? "" : "; ") + std::string("SMSCRouteInfo=") + r.RouteName;
  if (o.size() > kOptionsChars) o.resize(kOptionsChars);
  return o;
}

class Receiver {
 public:
  explicit Receiver(Session& s) : s_(s) {}
  ~Receiver() { Drain(); }

  // One walk over the user queue; true when something was offered.
  bool Pass() {
    bool offered = false;
    std::string base = GetUserQueueDirectory(s_.account.c_str());
    QueueWalk walk;
    for (int more = FindFirstQueueFile(walk, base.c_str(), 1, "*.REQ"); more && !ShutdownFlag && !s_.stop;
         more = FindNextQueueFile(walk)) {
      if (Offer(base + walk.result)) offered = true;
      if (s_.window) Collect(4);
    }
    if (s_.window) Collect(3);
    return offered;
  }

  void Collect(unsigned most) {
    for (unsigned n = 0; n < most; ++n) {
      auto it = queue_.begin();
      while (it != queue_.end() && !(*it)->Field(PLOMET_SENTRY_DONE)) ++it;
      if (it == queue_.end()) return;
      std::unique_ptr<AsyncEntry> e = std::move(*it);
      queue_.erase(it);
      LogDepth();
      unsigned status = static_cast<unsigned>(e->Field(PLOMET_SENTRY_STATUS));
      if (!Settle(s_, e->delivery, status)) s_.stop = 1;
    }
  }

 private:
  bool Offer(const std::string& path) {
    Delivery d;
    d.path = path;
    if (osf::OpenFile(path, osf::kReadWrite | osf::kRegularOnly, osf::kShareRead, osf::kOpenExisting, false, d.file))
      return false;  // another session has it
    d.record = std::make_unique<SMSMessageRecord>();
    SMSMessageRecord& r = *d.record;
    LoadSMSMessage(d.file, r);
    if (r.Sender[0] && !r.PhoneNumber[0]) snprintf(r.PhoneNumber, sizeof r.PhoneNumber, "1");
    d.retryCount = r.RetryCount > 0 ? static_cast<uint32_t>(r.RetryCount) : 0;
    if (d.retryCount > GetRetryMaxAttempts("")) {
      GiveUp(s_, d, kRetryLimitStatus, "retry limit reached");
      return false;
    }
    if (d.retryCount && !IsRetryDue(d.retryCount, r.LastRetryTime, "")) return false;
    if (!r.PhoneNumber[0]) {
      DeleteMessage(d);
      return false;
    }
    // A relayed receipt names the id the client's submit_sm_resp gave it.
    if ((r.Flags & kFlagReceipt) && !r.Binary && r.ReceiptMessageId[0])
      snprintf(r.Data, sizeof r.Data, "%s", ReceiptTextWithId(r.Data, r.ReceiptMessageId).c_str());
    std::string options = DeliveryOptions(r);
    if (s_.window) {
      while (!ShutdownFlag && !s_.stop && queue_.size() >= static_cast<size_t>(s_.window)) {
        Plomet.SMPPServerYield(s_.sock, s_.tls, 0, s_.account.c_str(), &s_.stop);
        Collect(2);
        if (!LinkUp(s_)) s_.stop = 1;
      }
      auto e = std::make_unique<AsyncEntry>();
      int32_t sock = s_.sock;
      memcpy(e->block, &sock, sizeof sock);
      unsigned status = s_.stop ? 0x58u
                                : Plomet.SMPPServerSubmitMessageNew(
                                      s_.sock, s_.tls, s_.account.c_str(), r.Sender, r.PhoneNumber, r.pid, r.dcs,
                                      r.UDH, r.Data, static_cast<int>(r.Flags), r.Binary, r.ReceiptMessageId, 0,
                                      options.c_str(), e->block);
      if (status == 0) {
        e->delivery = std::move(d);
        queue_.push_back(std::move(e));
        LogDepth();
        return true;
      }
      if (!Settle(s_, d, 0x58)) s_.stop = 1;
      return true;
    }
    unsigned status = Plomet.SMPPServerSubmitMessage(s_.sock, s_.tls, s_.account.c_str(), r.Sender, r.PhoneNumber,
                                                     r.pid, r.dcs, r.UDH, r.Data, static_cast<int>(r.Flags),
                                                     r.Binary, r.ReceiptMessageId, 0, options.c_str());
    if (!Settle(s_, d, status)) s_.stop = 1;
    return true;
  }

  void LogDepth() {
    if (DebugLogOn()) WriteDebugLogF("SMPPServerAsyncQ", "Depth %u", static_cast<unsigned>(queue_.size()));
  }

  // Cancels what is outstanding and collects it, for a bounded time;
  // entries still open then are written back as retries and left to the
  // engine, which may still complete them.
  void Drain() {
    if (queue_.empty()) return;
    for (auto& e : queue_) {
      int32_t one = 1;
      memcpy(e->block + PLOMET_SENTRY_CANCEL, &one, sizeof one);
    }
    uint64_t start = TickCountMs();
    while (!queue_.empty() && TickCountMs() - start < kDrainLimitMs) {
      int stop = 0;
      Plomet.SMPPServerYield(s_.sock, s_.tls, 1, s_.account.c_str(), &stop);
      Collect(10001);
      if (!queue_.empty()) SleepMs(100);
    }
    for (auto& e : queue_) {
      RecordFailedAttempt(e->delivery.file, e->delivery.retryCount, nullptr, nullptr);
      e->delivery.file.Close();
      e.release();  // the engine may still write into the block
    }
    queue_.clear();
  }

  Session& s_;
  std::deque<std::unique_ptr<AsyncEntry>> queue_;
};

void TransmitterLoop(Session& s) {
  while (!Ending(s)) {
    Plomet.SMPPServerYield(s.sock, s.tls, 5, s.account.c_str(), &s.stop);
    if (!LinkUp(s) || !StillWanted(s)) return;
  }
}

void ReceiverLoop(Session& s) {
  Receiver receiver(s);
  while (!Ending(s)) {
    bool offered = receiver.Pass();
    if (s.stop) return;
    // Nothing to offer: wait longer before walking the queue again.
    uint64_t until = TickCountMs() + (offered ? 1 : kIdlePassYieldMs);
    do {
      Plomet.SMPPServerYield(s.sock, s.tls, offered ? 1 : 50, s.account.c_str(), &s.stop);
      if (s.window) receiver.Collect(11);
    } while (!Ending(s) && TickCountMs() < until);
    if (s.stop || !LinkUp(s) || !StillWanted(s)) return;
  }
}

void PeerOf(int sock, std::string& address, unsigned& port) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  char ip[INET_ADDRSTRLEN] = "";
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_family == AF_INET) {
    inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
    port = ntohs(peer.sin_port);
  }
  address = ip;
}

// Refuses the bind at once: nothing sleeps, and the connection's slot and
// account reference are given back as soon as the answer is out.
void RefuseBind(Session& s, const char* why) {
  WriteDebugLogF(kTag, "SMPP login refused for %s from %s: %s", s.account.c_str(), s.address.c_str(), why);
  Plomet.SMPPServerRejectLogin(s.sock, s.tls, s.loginValue, s.bindType);
  s.refused = true;
}

// Whole seconds left for the bind (at least 1).
int BindWaitSeconds(uint64_t bindDeadlineMs) {
  uint64_t now = MonotonicMs();
  uint64_t left = bindDeadlineMs > now ? bindDeadlineMs - now : 0;
  return static_cast<int>(std::max<uint64_t>(1, (left + 999) / 1000));
}

// The bind and its checks; true when the bind may be accepted (not yet
// answered), false when it was refused or never came.
bool CheckBind(Session& s, uint64_t bindDeadlineMs) {
  char account[500] = "";
  char password[500] = "";
  if (!Plomet.SMPPServerWaitForLogin(s.sock, s.tls, BindWaitSeconds(bindDeadlineMs), account, password, &s.loginValue,
                                     &s.bindType, &s.byteValue))
    return false;
  s.account = account;
  s.password = password;
  memset(password, 0, sizeof password);
  std::string name = LoginThrottleName(account);
  LoginTicket ticket;
  if (uint64_t at = AdmitLoginCheck(FailedLogins(), s.address, name, ticket)) {
    char why[80];
    snprintf(why, sizeof why, "failed logins, no check for %u s", SecondsUntil(at));
    RefuseBind(s, why);
    return false;
  }
  std::string why = CheckLogin(s);
  if (!why.empty()) {
    // A refusal that is not the credentials' fault (too many connections)
    // counts no failure.
    if (s.credentialsGood) {
      RecordLoginSuccess(FailedLogins(), s.address, name, ticket);
    } else {
      RecordLoginFailure(FailedLogins(), s.address, name);
    }
    RefuseBind(s, why.c_str());
    return false;
  }
  RecordLoginSuccess(FailedLogins(), s.address, name, ticket);
  return true;
}

void Serve(Session& s) {
  char window[32];
  SMSIniGetProfileString("SMPPServerAsyncWindowSize", s.account.c_str(), "", window, sizeof window);
  if (window[0]) {
    int32_t w = ParseIniNumber(window);
    s.window = w < 0 ? 0 : w > kMaxWindow ? kMaxWindow : w;
  }
  if (!Plomet.SMPPServerSubmitMessageNew) s.window = 0;
  s.lastValidationMs = TickCountMs();
  if (Plomet.SMPPServerAcceptLogin(s.sock, s.tls, s.loginValue, s.bindType, s.byteValue) != 0) return;
  s.registered = RegisterSocketActivity(s.sock);
  SetSMPPSocketOptions(s.sock);
  FlagFile flag;
  CreateFlagFile(s, flag);
  // The submissions of this session use the account record it holds.
  SubmitUserStateScope submissions(s.state);
  if (s.bindType == PLOMET_BIND_TRANSMITTER) {
    TransmitterLoop(s);
  } else {
    ReceiverLoop(s);
  }
}

// The end of every connection: what it holds is given back, the socket
// closed (a refused one without waiting for the client).
void EndConnection(Session& s) {
  if (s.registered) UnregisterSocketActivity(s.sock);
  if (s.state) ReleaseUserState(s.state);
  s.state = nullptr;
  WriteDebugLogF(kTag, "Releasing SMPP connection from %s", s.address.c_str());
  if (s.tls && Sarvek.sslFreeSession) Sarvek.sslFreeSession(s.tls);
  if (s.refused) {
    CloseRefusedSocket(s.sock);
  } else {
    CloseSocketGracefully(s.sock);
  }
}

}  // namespace

struct SMPPSession : Session {};

std::shared_ptr<SMPPSession> BindSMPPConnection(int sock, void* tls, uint64_t bindDeadlineMs) {
  auto s = std::make_shared<SMPPSession>();
  s->sock = sock;
  s->tls = tls;
  PeerOf(sock, s->address, s->port);
  WriteDebugLogF(kTag, "Processing SMPP connection from %s...", s->address.c_str());
  ReadSessionSettings(*s);
  if (Plomet.SMPPServerWaitForLogin && CheckBind(*s, bindDeadlineMs)) return s;
  EndConnection(*s);
  return nullptr;
}

void ServeSMPPSession(const std::shared_ptr<SMPPSession>& s) {
  Serve(*s);
  EndConnection(*s);
}

void RefuseSMPPSession(const std::shared_ptr<SMPPSession>& s, const char* why) {
  RefuseBind(*s, why);
  EndConnection(*s);
}

void ClearSMPPFailedLoginsForTests() { ClearLoginThrottle(FailedLogins()); }

}  // namespace gw
