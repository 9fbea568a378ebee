// queue_scan: the sender's scan passes over the outbound queue (see
// queue_scan.h).
#include "gateway/delivery/queue_scan.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "core/alert_mail.h"
#include "core/debug_log.h"
#include "core/queue_handoff.h"
#include "core/queue_paths.h"
#include "core/queue_walk.h"
#include "core/retry.h"
#include "core/stat_counters.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"
#include "core/version.h"
#include "core/wait_knobs.h"
#include "gateway/delivery/qcache.h"
#include "gateway/delivery/queue_claim.h"
#include "gateway/delivery/queue_folders.h"
#include "gateway/delivery/queue_prefetch.h"
#include "gateway/delivery/route_decisions.h"
#include "gateway/delivery/segment_groups.h"
#include "gateway/delivery/send_outcome.h"
#include "gateway/delivery/skip_queue.h"
#include "gateway/settings/settings.h"
#include "platform/base/eventlog.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"

namespace gw {

using namespace core;

LocalDelivery (*DeliverToLocalUserHook)(SMSMessageRecord& record, const char* fileName) = nullptr;

namespace {

constexpr const char* kQueueFileMask = "*.REQ";
constexpr uint32_t kReloadEvery = 256;

// The folder a pass comes to next, searched before the current one is
// walked (see SearchNextFolder).
struct NextSearch {
  bool open = false;
  std::string name;
  QueueFind files;
  QueueFindData first;
  bool more = false;
  std::shared_ptr<const void> walk;  // what identifies its listing to the read-ahead
};

struct ScanPass {
  SenderState& state;
  std::string qdir;
  std::string folder;  // current folder relative to QDir, "" for QDir
  uint32_t ownerCount = 0;
  uint32_t passCount = 0;
  const QueueFind* folders = nullptr;  // the pass's folder search
  NextSearch next;
};

void YieldIfAsked() {
  if (CurrentSettings()->UseSleepAPI) SleepMs(0);
}

bool IsOwnName(const ConnectionNames& names, const char* route) {
  for (const char* name : names.name)
    if (name && *name && EqualNoCase(name, route)) return true;
  return false;
}

// A message that is not for this connection: remembered so that later
// passes (of this and of other threads) need not open it again.
void PassOver(ScanPass& pass, QueuedMessage& message) {
  CacheMessageRoutes(message.relativeName.c_str(), message.record);
  message.file.Close();
  if (CurrentSettings()->UseExperimentalLogic) SkipQAdd(pass.state.skipQ, message.relativeName.c_str());
  YieldIfAsked();
}

void RemoveFromQueue(QueuedMessage& message) {
  RemoveOpenQueueFile(message.file, message.path);
  message.file.Close();
  RouteCacheRemove(message.relativeName.c_str());
}

// A symbolic link or other non-file under a queue file's name is no
// message: its name goes (its target is never touched), with a warning.
void DropForeignEntry(SenderState& state, const QueuedMessage& message) {
  std::string text = message.relativeName + " in the queue is not a regular file (a link or a device): removed";
  WriteDebugLog(state.connectionName, text.c_str());
  ReportServiceEvent(kEventWarning, text.c_str());
  osf::RemoveFile(message.path);
  RouteCacheRemove(message.relativeName.c_str());
}

// The message after loading: local delivery, route decision and send.
// Returns true when it was sent.
bool HandleLoadedMessage(ScanPass& pass, QueuedMessage& message, int cacheHit) {
  SenderState& state = pass.state;
  SMSMessageRecord& r = message.record;
  ConnectionNames names = GetSenderNames(state);  // good until the send step
  std::string fault = QueuedMessageFault(r);
  if (!fault.empty()) {
    RecordUnsendable(state, message, fault);
    return false;
  }
  int invalid = 0;
  if (r.SMSCRoute[0] && !CheckInvalidRoute(r.SMSCRoute, &invalid) && !IsOwnName(names, r.SMSCRoute)) {
    PassOver(pass, message);
    return false;
  }
  if (r.RetryCount > 0 && !IsRetryDue(static_cast<uint32_t>(r.RetryCount), r.LastRetryTime, state.connectionName))
    return false;
  if (!invalid && DeliverToLocalUserHook) {
    LocalDelivery local = DeliverToLocalUserHook(r, message.fileName.c_str());
    if (local == LocalDelivery::Delivered) {
      if (!IsMMSQFolder(message.folder)) SubtractStatCounter(STAT_SMSQSIZE, 1);
      RemoveFromQueue(message);
      return false;
    }
    if (local == LocalDelivery::Failed) return false;
  }
  const char* decidingName = state.backupConnection.empty() ? state.connectionName : state.backupConnection.c_str();
  bool forThis = !invalid && (IsOwnName(names, r.SMSCRoute) || cacheHit ||
                              IsSupportedRoute(r.SubmitUser, r.Sender, r.PhoneNumber, r.Binary, r.ServiceType,
                                               decidingName, &invalid));
  if (forThis && state.kind->kind == ConnectionKind::SDKLink && !RunState.SDKLinkEnabled) forThis = false;
  if (forThis && state.kind->send) {
    std::string badRecipient = RecipientFault(r, CurrentSettings()->AllowAlphaRecip != 0);
    if (!badRecipient.empty()) {
      RecordUnsendable(state, message, badRecipient);
      return false;
    }
  }
  osf::File groupLock;
  if (forThis && state.kind->send &&
      LockLongMessageGroup(message.fileName.c_str(), message.folder.c_str(), state.connectionName, groupLock)) {
    SendResult result;
    state.kind->send(state, message, result);
    SendOutcome outcome = RecordSendResult(state, message, result);
    int kept = outcome == SendOutcome::kRetry || outcome == SendOutcome::kUnchanged || outcome == SendOutcome::kHanded;
    ReleaseLongMessageGroup(message.fileName.c_str(), message.folder.c_str(), state.connectionName, kept,
                            groupLock);
    // A message handed to the SMPP window counts for fairness and pacing
    // as one sent: its result is recorded when the SMSC answers.
    return outcome == SendOutcome::kSent || outcome == SendOutcome::kHanded;
  }
  if (DebugLogVerbose())
    WriteDebugLogF(state.connectionName, "%s not a supported route for %s", r.PhoneNumber, state.connectionName);
  if (invalid) {
    RecordNoRoute(state, message);
    return false;
  }
  PassOver(pass, message);
  return false;
}

// How a folder walk opens its files: through the folder the search kept
// open, and once by path when that finds a name missing.
struct FolderOpens {
  const osf::Folder* folder = nullptr;  // null: by path
  bool pathTried = false;
};

// The lock on the message: a second opener fails until this one closes.
// Through the open folder when at hand: the same open, lock and check that
// the name still names the locked file, without walking the path. The
// first name it lacks in a walk is looked for by path too: the folder may
// have been removed and made again since it was opened (the queue-cache
// search finds that out only at its next look at the folder). Found so,
// the rest of the walk opens by path; else the folder stands, and names it
// lacks are gone (sent, taken by another slot). 0 or an errno value.
int OpenListedFile(FolderOpens& opens, const std::string& fileName, QueuedMessage& message) {
  const unsigned access = osf::kReadWrite | osf::kRegularOnly;
  const bool byFolder = opens.folder && fileName.find('/') == std::string::npos;
  int err = byFolder ? osf::OpenFileAt(*opens.folder, fileName, message.path, access, osf::kShareRead,
                                       osf::kOpenExisting, false, message.file)
                     : ENOENT;
  if (!byFolder || (err == ENOENT && !opens.pathTried)) {
    err = osf::OpenFile(message.path, access, osf::kShareRead, osf::kOpenExisting, false, message.file);
    if (byFolder) {
      opens.pathTried = true;
      if (err != ENOENT) opens.folder = nullptr;
    }
  }
  return err;
}

// What became of one queue file a walk came to.
enum class FileScan {
  kSent,    // sent, or handed to a window
  kAbsent,  // not there, or in a window already
  kLeft,    // stays queued (not for this connection, locked, not due, failed)
};

// One queue file, at position in the walk; prefetch: the read-ahead, when
// it was asked for this position.
FileScan ScanFile(ScanPass& pass, const std::string& folderPath, FolderOpens& opens, const std::string& fileName,
                  bool continuation, QueuePrefetch* prefetch, size_t position) {
  SenderState& state = pass.state;
  QueuedMessage message;
  message.folder = pass.folder;
  message.fileName = fileName;
  message.relativeName = pass.folder.empty() ? fileName : pass.folder + "/" + fileName;
  message.path = folderPath + fileName;
  if (DebugLogVerbose()) WriteDebugLog(state.connectionName, fileName.c_str());
  if (SkipQFind(state.skipQ, message.relativeName.c_str())) {
    YieldIfAsked();
    return FileScan::kLeft;
  }
  int cacheHit = 0;
  if (!RouteCacheAllows(message.relativeName.c_str(), GetSenderNames(pass.state), &cacheHit)) {
    if (CurrentSettings()->UseExperimentalLogic) SkipQAdd(state.skipQ, message.relativeName.c_str());
    return FileScan::kLeft;
  }
  if (!continuation && !IsLongMessageSegmentDue(folderPath, fileName.c_str())) return FileScan::kLeft;
  // In a window already (ours or another slot's): an open would only be
  // refused by its lock.
  if (state.link && state.link->HoldsQueueFile(message.path)) return FileScan::kAbsent;
  // A file the read-ahead or the hand-off has open comes with its claim,
  // lock and text; any other is opened here.
  std::optional<PrefetchedFile> ahead = prefetch ? PrefetchTake(*prefetch, position, fileName) : std::nullopt;
  QueueFileClaim claim = ahead ? std::move(ahead->claim) : QueueFileClaim(message.path);
  if (!claim.Held()) return FileScan::kLeft;
  std::optional<OpenQueueFile> kept = ahead ? std::move(ahead->open) : TakeOpenQueueFile(message.path);
  if (kept) {
    message.file = std::move(kept->file);
  } else {
    int err = OpenListedFile(opens, fileName, message);
    if (err == ELOOP || err == EINVAL) {
      DropForeignEntry(state, message);
      return FileScan::kAbsent;
    }
    if (err == ENOENT) return FileScan::kAbsent;
    if (err != 0) return FileScan::kLeft;
  }
  QueueFileOpenedHook(message.file);
  if (kept) {
    LoadSMSMessageText(message.file, kept->text, message.record);
  } else {
    LoadSMSMessage(message.file, message.record);
  }
  if (state.kind->applyDefaults) state.kind->applyDefaults(state, message.record);
  return HandleLoadedMessage(pass, message, cacheHit) ? FileScan::kSent : FileScan::kLeft;
}

// Worth the read-ahead's open: what the scan of the name would open too,
// as far as it can tell before the name's turn.
bool WorthReadingAhead(SenderState& state, const std::string& folder, const std::string& folderPath,
                       const std::string& name) {
  if (StartsWithNoCase(name.c_str(), "SAR-")) return false;  // long messages go in their own order
  std::string relativeName = folder.empty() ? name : folder + "/" + name;
  if (SkipQFind(state.skipQ, relativeName.c_str())) return false;
  int hit = 0;
  if (!RouteCacheAllows(relativeName.c_str(), GetSenderNames(state), &hit)) return false;
  return !(state.link && state.link->HoldsQueueFile(folderPath + name));
}

// What is left of an account's share of this pass after ownerCount files
// (at least one): a walk will not come further in the account's folder.
size_t ShareLeft(uint32_t ownerCount) {
  return static_cast<size_t>(std::max<int64_t>(CurrentSettings()->UserQueueThreshold + 1 - ownerCount, 1));
}

// The names at positions [from, to) of names for the read-ahead: each one
// worth its open, "" for one it is to leave alone.
std::vector<std::string> NamesToReadAhead(SenderState& state, const std::string& folder,
                                          const std::string& folderPath, const std::vector<std::string>& names,
                                          size_t from, size_t to) {
  std::vector<std::string> ask;
  ask.reserve(to - from);
  for (size_t i = from; i < to; ++i)
    ask.push_back(WorthReadingAhead(state, folder, folderPath, names[i]) ? names[i] : std::string());
  return ask;
}

QueuePrefetch& PrefetchOf(SenderState& state) {
  if (!state.prefetch) state.prefetch = MakeQueuePrefetch();
  return *state.prefetch;
}

// Keeps the read-ahead asked for the kPrefetchAhead names after position,
// topped up a few at a time so that it seldom runs dry; askedTo: the
// positions below it are asked for. It opens through the folder the walk
// holds open, or by path where the walk does; not once the walk found the
// folder it holds made anew.
void AskAhead(ScanPass& pass, const std::string& folderPath, const QueueFind& files, const FolderOpens& opens,
              size_t position, bool keep, std::shared_ptr<const void>& walk, size_t& askedTo) {
  if (opens.folder != files.folder.get()) return;
  if (askedTo > position + kPrefetchAhead - kPrefetchTopUp) return;
  const std::vector<std::string>& names = QCacheFindNames(files);
  const size_t from = std::max(askedTo, position + 1);
  size_t to = std::min(names.size(), position + 1 + kPrefetchAhead);
  // An account's folder gives a pass no more than its share: what the walk
  // will not come to would be given back unread.
  // A kept listing, which the next pass goes on with, is read ahead one
  // share further where that paid lately (keep): the next pass then finds
  // its first files open.
  if (!pass.folder.empty())
    to = std::min(to, position + ShareLeft(pass.ownerCount) + (keep ? ShareLeft(0) : 0));
  if (to <= from) return;
  if (!walk) walk = std::make_shared<char>(0);  // a listing of this walk only
  PrefetchNames(PrefetchOf(pass.state), walk, files.folder, folderPath, from,
                NamesToReadAhead(pass.state, pass.folder, folderPath, names, from, to));
  askedTo = to;
}

// The folder searched ahead is not walked in this pass: its search stops
// where it began, and what was read ahead for it goes back.
void EndNextSearch(ScanPass& pass) {
  if (!pass.next.open) return;
  QCacheSuspendFile(pass.next.files, false, false);
  if (pass.state.prefetch) PrefetchDropNext(*pass.state.prefetch);
  pass.next = NextSearch{};
}

// At many accounts an account's folder holds a file or two when a pass
// comes to it: too few for a read-ahead within its walk to run ahead of
// the sender. So the folder the pass comes to next (another account's) is
// searched before this one is walked, and its first files (its share of
// the pass at most) are read ahead meanwhile.
void SearchNextFolder(ScanPass& pass) {
  if (!pass.folders) return;
  const std::vector<std::string>& folders = QCacheFindNames(*pass.folders);
  if (pass.folders->next >= folders.size()) return;
  const std::string& name = folders[pass.folders->next];
  SenderState& state = pass.state;
  // A bucket folder of the same account may find the account's share
  // taken by then.
  if (name == "." || name == ".." || !IsNewQueueOwner(pass.folder.c_str(), name.c_str()) ||
      IsOtherRouteQueue(name.c_str(), GetSenderNames(state)))
    return;
  EndNextSearch(pass);
  NextSearch& next = pass.next;
  const std::string folderPath = pass.qdir + name + "/";
  QueueFindData entry;
  entry.name = name;
  entry.isDirectory = true;
  next.more = QCacheResumeFirstFile(folderPath + kQueueFileMask, next.files, next.first, entry);
  next.open = true;
  next.name = name;
  next.walk = next.files.kept;
  if (!next.walk) next.walk = std::make_shared<char>(0);  // a listing of this walk only
  if (!next.more) return;
  const std::vector<std::string>& files = QCacheFindNames(next.files);
  const size_t from = next.files.next - 1;
  const size_t to = std::min({files.size(), from + kPrefetchAhead, from + ShareLeft(0)});
  std::vector<std::string> ask = NamesToReadAhead(state, name, folderPath, files, from, to);
  if (std::all_of(ask.begin(), ask.end(), [](const std::string& n) { return n.empty(); })) return;
  PrefetchNextNames(PrefetchOf(state), next.walk, next.files.folder, folderPath, from, std::move(ask));
}

bool MustLeave(const SenderState& state) { return SenderShouldStop(state) || !IsSenderLinkSound(state); }
// The pass also ends when the kind asks for a fresh one.
bool PassMustEnd(const SenderState& state) { return MustLeave(state) || state.restartPass; }

void ScanFolder(ScanPass& pass, const QueueFindData& folderEntry) {
  SenderState& state = pass.state;
  std::string folderPath = pass.folder.empty() ? pass.qdir : pass.qdir + pass.folder + "/";
  QueueFolderScanHook();
  QueueFind files;
  QueueFindData file;
  bool more = false;
  // What identifies the listing to the read-ahead: a kept listing, which a
  // later walk may go on with, is itself.
  std::shared_ptr<const void> walk;
  if (pass.next.open && pass.next.name == folderEntry.name) {
    files = std::move(pass.next.files);
    file = std::move(pass.next.first);
    more = pass.next.more;
    walk = std::move(pass.next.walk);
    pass.next = NextSearch{};
  } else {
    EndNextSearch(pass);
    more = QCacheResumeFirstFile(folderPath + kQueueFileMask, files, file, folderEntry);
    walk = files.kept;
  }
  std::string name;
  bool continuation = false;
  bool stoppedEarly = false;
  bool sent = false;
  bool leftSome = false;
  FolderOpens opens{files.folder.get()};
  size_t askedTo = state.prefetch ? PrefetchResume(*state.prefetch, walk) : 0;
  SearchNextFolder(pass);
  const bool keep = files.kept && (!state.prefetch || PrefetchMayKeep(*state.prefetch));
  bool hadShare = false;
  while (more) {
    if (!continuation) name = file.name;
    const size_t position = files.next - 1;
    if (!continuation) AskAhead(pass, folderPath, files, opens, position, keep, walk, askedTo);
    QueuePrefetch* prefetch = !continuation && askedTo > position ? state.prefetch.get() : nullptr;
    FileScan scanned = ScanFile(pass, folderPath, opens, name, continuation, prefetch, position);
    sent = scanned == FileScan::kSent;
    leftSome = leftSome || scanned == FileScan::kLeft;
    continuation = false;
    if (sent) {
      ++pass.ownerCount;
      ++pass.passCount;
      // The next segment of the same message goes next, by this connection.
      if (!PassMustEnd(state) && StartsWithNoCase(name.c_str(), "SAR-") &&
          CheckAdditionalLongMessageSegments(folderPath, name)) {
        continuation = true;
        continue;
      }
    }
    if (state.kind->checkLink && !state.kind->checkLink(state)) state.linkFailed = true;
    if (sent && pass.ownerCount % kReloadEvery == 0) RunSenderReloadChecks(state);
    hadShare = !pass.folder.empty() && static_cast<int64_t>(pass.ownerCount) > CurrentSettings()->UserQueueThreshold;
    if (hadShare || PassMustEnd(state)) {
      stoppedEarly = true;
      break;
    }
    more = QCacheFindNextFile(files, file);
  }
  // What the read-ahead holds beyond where the walk stopped goes back now,
  // unless the next pass goes on here with the same listing.
  if (askedTo > 0) {
    if (hadShare && sent && keep && !PassMustEnd(state)) {
      PrefetchKeep(*state.prefetch);
    } else {
      PrefetchDrop(*state.prefetch);
    }
  }
  // A folder left before the end of its listing still had files in it: it
  // is looked at for being idle when a pass walks a listing made now to the
  // end (one going on with handed-off files is no sign of an idle folder).
  bool listed = files.listed;
  const int64_t listedMtime = files.listedMtime;
  QCacheSuspendFile(files, stoppedEarly && sent, leftSome);
  // A folder written within the minute (as its listing found it, or since)
  // is kept anyway: no look at it.
  if (!pass.folder.empty() && !stoppedEarly && listed && listedMtime < WallClockSeconds() - 60 &&
      IsIdleDirectory(pass.qdir + pass.folder) && !FileExists(folderPath + kQueueFileMask))
    RemoveIdleDirectory(pass.qdir + pass.folder);
  RunSenderReloadChecks(state);
}

}  // namespace

ConnectionNames GetSenderNames(const SenderState& state) {
  ConnectionNames names;
  names.name[0] = state.routeName.c_str();
  names.name[1] = state.connectionName;
  names.name[2] = state.backupConnection.c_str();
  names.name[3] = state.backupRouteName.c_str();
  return names;
}

bool IsSenderLinkSound(const SenderState& state) { return !state.linkFailed && state.failureCount == 0; }

uint32_t RunScanPass(SenderState& state) {
  ScanPass pass{state, GetQueueBaseDirectory(), "", 0, 0, nullptr, {}};
  state.restartPass = false;
  SkipQClearMarks(state.skipQ);
  if (!state.receiveOnly) {
    QueueFind folders;
    QueueFindData entry;
    std::string previous;
    pass.folders = &folders;
    for (bool more = QCacheFindFirstFolder(pass.qdir + "*", folders, entry); more;
         more = QCacheFindNextFolder(folders, entry)) {
      if (!entry.isDirectory || entry.name == "..") continue;
      if (IsNewQueueOwner(previous.c_str(), entry.name.c_str())) pass.ownerCount = 0;
      previous = entry.name;
      pass.folder = entry.name == "." ? "" : entry.name;
      // An account that had its share of this pass waits for the next,
      // also in its bucket folders.
      bool hadItsShare = !pass.folder.empty() && static_cast<int64_t>(pass.ownerCount) > CurrentSettings()->UserQueueThreshold;
      if (!hadItsShare && !IsOtherRouteQueue(pass.folder.c_str(), GetSenderNames(state))) ScanFolder(pass, entry);
      if (PassMustEnd(state)) break;
    }
    EndNextSearch(pass);
    pass.folders = nullptr;
    QCacheFindCloseFolder(folders);
  }
  if (state.kind->endOfPass) {
    state.kind->endOfPass(state, pass.passCount);
  } else if (SenderWaitStep(state, Waits().senderStepMs)) {
    RunSenderReloadChecks(state);
  }
  if (IsSenderLinkSound(state)) SkipQClean(state.skipQ);
  SkipQSort(state.skipQ);
  return pass.passCount;
}

void RunScanPasses(SenderState& state) {
  while (!MustLeave(state)) {
    if (!state.kind || !state.kind->send) {
      // A kind that sends nothing stays connected and idle.
      if (SenderWaitStep(state, Waits().senderStepMs)) RunSenderReloadChecks(state);
      continue;
    }
    RunScanPass(state);
  }
  // Nothing stays locked by a sender that left sending.
  if (state.prefetch) {
    PrefetchDrop(*state.prefetch);
    PrefetchDropNext(*state.prefetch);
  }
}

}  // namespace gw
