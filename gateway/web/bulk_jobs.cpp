// bulk_jobs: writing a bulk job folder for the bulk threads (see
// bulk_jobs.h).
#include "gateway/web/bulk_jobs.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/message_id.h"
#include "core/process_frame.h"
#include "core/queue_create.h"
#include "core/queue_paths.h"
#include "core/stat_counters.h"
#include "core/util/template.h"
#include "gateway/settings/settings.h"
#include "gateway/web/bulk_delay_threads.h"
#include "gateway/web/send_recipients.h"
#include "platform/base/osfile.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kCounterMark = "@@CTR@@";

// The queue file name of part k, made as the bulk thread will make it.
std::string PartFileName(const std::string& lineName, unsigned k) {
  char name[300];
  std::snprintf(name, sizeof name, "%s", lineName.c_str());
  ReplaceText(name, kCounterMark, std::to_string(k).c_str(), sizeof name);
  return name;
}

// The recipient as it may stand in a file name and before a block line's
// '=': no folder part, no line split.
std::string RecipientForName(const char* recipient) {
  std::string group(recipient, strnlen(recipient, 50));
  SanitizeSARName(group);
  for (char& c : group)
    if (c == '=' || c == ';' || static_cast<unsigned char>(c) < 0x20) c = '!';
  return group;
}

// One block file, written under a temporary name and renamed into place.
struct BlockWriter {
  osf::File file;
  std::string temp;
  std::string path;

  bool Open(const std::string& job, unsigned number) {
    char name[32];
    std::snprintf(name, sizeof name, "R%07u.BLK", number);
    path = job + name;
    temp = osf::TempNameIn(job);
    if (osf::OpenFile(temp, osf::kReadWrite, osf::kShareRead, osf::kCreateNew, false, file) == 0) return true;
    temp.clear();
    return false;
  }
  bool Write(const std::string& line) { return file.WriteAll(line); }
  void Close() {
    if (temp.empty()) return;
    file.Close();
    if (!osf::PublishFile(temp, path)) osf::RemoveFile(temp);
    temp.clear();
  }
  ~BlockWriter() { Close(); }
};

}  // namespace

bool WriteBulkJob(WebRequestContext& ctx, SendParameters& p, const PreparedMessage& msg) {
  char name[160];
  std::snprintf(name, sizeof name, "%s%08X", CurrentSettings()->MessageIDPrefix, GetNextUID());
  std::string job = GetBulkQueueDirectory() + SafeFolderName(name) + "/";
  if (!osf::IsDirectory(job)) osf::MakeDirs(job);

  // Held while the job is written; the bulk threads leave the folder alone
  // until it is gone.
  osf::File build;
  if (osf::OpenFile(job + "BUILD.LCK", osf::kReadWrite, osf::kShareRead, osf::kCreateAlways, true, build) != 0) {
    // An empty folder would never be taken up nor removed.
    ::rmdir(job.substr(0, job.size() - 1).c_str());
    return false;
  }

  if (!p.delayText.empty() && p.delayText.find_first_not_of("0123456789") == std::string::npos) {
    osf::File flag;
    osf::OpenFile(job + "QDelay-" + p.delayText + ".FLG", osf::kReadWrite, osf::kShareReadWrite, osf::kCreateAlways,
                  false, flag);
  }

  std::string extra;
  AppendExtraRequestParameters(extra, ctx.request.data);
  unsigned parts = static_cast<unsigned>(msg.parts.size());
  if (parts > kBulkJobMaxTemplates) parts = kBulkJobMaxTemplates;
  for (unsigned n = 1; n <= parts; ++n) {
    char tname[32];
    std::snprintf(tname, sizeof tname, "M%u.REQ", n);
    osf::WriteFileAtomic(job + tname, msg.parts[n - 1].body + extra);
  }

  uint32_t count = StringListCount(p.recipients);
  uint32_t perBlock = MaxQDirEntries();
  uint32_t accounted = 0;
  BlockWriter block;
  for (uint32_t i = 0; i < count && !ShutdownFlag; ++i) {
    if (i % perBlock == 0) {
      block.Close();
      if (!block.Open(job, i / perBlock + 1)) break;
    }
    const char* r = StringListGet(p.recipients, i);
    QueuedFile file;
    file.recipient = r ? r : "";
    file.recipientIndex = i;
    file.route = RecipientRoute(p, i);
    file.partCount = parts;
    std::string lineName;
    if (parts > 1) {
      file.reference = GetNextUID();
      char tail[48];
      std::snprintf(tail, sizeof tail, "-%x-%u-", file.reference, parts);
      lineName = std::string("SAR-") + CurrentSettings()->MessageIDPrefix + RecipientForName(file.recipient.c_str()) + tail +
                 kCounterMark + ".req";
    } else {
      lineName = QueueFileName("", GetNextUID(), "req");
    }
    for (unsigned k = 0; k < parts; ++k) {
      file.partNumber = k + 1;
      std::string id = PartFileName(lineName, k + 1);
      AccountQueuedMessage(ctx, p, msg.parts[k], file, id);
      ++accounted;
    }
    std::string line = lineName + "=" + file.recipient;
    if (!file.route.empty()) line += ";" + file.route;
    if (!block.Write(line + "\r\n")) break;
  }
  block.Close();
  // The bulk threads count each file they write into the queue.
  if (p.delayUntil.year == 0 && accounted) SubtractStatCounter(STAT_SMSQSIZE, accounted);
  build.Close();
  return true;
}

}  // namespace gw
