/*
 * Stores the pieces of long messages as files and later joins each group into one inbound message.
 * The file names carry sender, reference, count and number and are the only record of a group, so
 * writing, counting, joining and deleting all build them through SARFileName. RecombineSARMessages
 * lists the folder, parses each name and hands it to JoinGroup, which opens the whole group and
 * deletes the pieces only once the joined message is published. A failure before that leaves them
 * for the next pass.
 */
#include "gateway/inbound/sar_recombine.h"

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/debug_log.h"
#include "core/process_frame.h"
#include "core/queue_create.h"
#include "core/queue_file.h"
#include "core/queue_paths.h"
#include "core/stat_counters.h"
#include "core/util/text_convert.h"
#include "core/util/user_data_header.h"
#include "gateway/inbound/inbound_file.h"
#include "gateway/inbound/local_delivery.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kTag = "RecombineSARMessages";
constexpr unsigned kMaxSegments = 255;

bool ParseNumber(const std::string& s, int base, uint32_t& out) {
  // Eight characters keep either base within 32 bits: ffffffff and 99999999 both fit.
  if (s.empty() || s.size() > 8) return false;
  char* end = nullptr;
  unsigned long v = strtoul(s.c_str(), &end, base);
  if (*end != '\0') return false;
  // strtoul alone would also take a sign, leading blanks or a "0x" prefix; checking each character
  // refuses them.
  for (char c : s)
    if (!(base == 16 ? isxdigit(static_cast<unsigned char>(c)) : isdigit(static_cast<unsigned char>(c)))) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

bool EndsWithNoCase(const std::string& s, const char* suffix) {
  size_t n = strlen(suffix);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// A UDH that ParseUserDataHeader can read: hexadecimal octets, the length
// octet within the text.
bool IsReadableUDH(const std::string& udh) {
  if (udh.size() < 2 || udh.size() % 2) return false;
  for (char c : udh)
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
  unsigned length = static_cast<unsigned>(strtoul(udh.substr(0, 2).c_str(), nullptr, 16));
  // For 050003A10201 the length octet is 5, so 2 + 10 = 12 characters are needed, and 12 are
  // there.
  return udh.size() >= 2 + 2 * length;
}

std::string SegmentData(const SMSMessageRecord& r) {
  // Where 7-bit text starts depends on the length of the header before it, so each piece is
  // decoded with its own UDH before the pieces are joined.
  if (r.Binary && r.UDH[0] && IsGSM7BitDCS(r.dcs)) {
    std::vector<char> out(sizeof r.Data, '\0');
    GSM7ToUTF8String(r.UDH, r.Data, out.data(), static_cast<int>(out.size()));
    return out.data();
  }
  return r.Data;
}

// Joins the group of the scanned segment file name when it is complete or
// has waited long enough. True when a message was written.
bool JoinGroup(const std::string& dir, const SARName& n, int64_t scannedWriteTime, int64_t now) {
  // The comparison is strict: a piece written at 1000 still waits at 1300 and is given up at 1301,
  // or at 1061 for the USA reference.
  bool waitedLong = scannedWriteTime < now - 300 ||
                    (n.reference == kUSASegmentReference && scannedWriteTime < now - 60);
  std::vector<osf::File> segments(n.count);
  for (unsigned i = 1; i <= n.count; ++i) {
    std::string path = dir + SARFileName(n.sender, n.reference, n.count, i);
    if (osf::OpenFile(path, osf::kReadWrite | osf::kRegularOnly, osf::kShareRead, osf::kOpenExisting, false,
                      segments[i - 1]) == 0)
      continue;
    // Once the wait is over, a missing piece is created as an empty file, which the joining loop
    // skips by its size. Before that, one missing piece ends the attempt.
    if (!waitedLong ||
        osf::OpenFile(path, osf::kReadWrite | osf::kRegularOnly, osf::kShareRead, osf::kOpenAlways, false,
                      segments[i - 1]) != 0)
      return false;
    WriteDebugLogF(kTag, "Stopped waiting for %s", path.c_str());
  }
  NewQueueFile joined;
  if (!CreateMessageFile(joined, GetSMSInBucketDirectory(InboundQueueSize()), "in")) return false;
  WriteDebugLogF(kTag, "Created %s", joined.path.c_str());

  auto record = std::make_unique<SMSMessageRecord>();
  InboundRecord out;
  bool haveHeader = false;
  std::string data;
  for (unsigned i = 0; i < n.count; ++i) {
    if (segments[i].Size() <= 0) continue;
    segments[i].Seek(0);
    LoadSMSMessage(segments[i], *record);
    if (!haveHeader) {
      haveHeader = true;
      WriteDebugLogF(kTag, "First valid segment is %u", i + 1);
      out = InboundRecordFromMessage(*record);
      out.section = "[SMS-IN]";
      std::string udh = record->UDH;
      if (IsReadableUDH(udh)) {
        UserDataHeader h = ParseUserDataHeader(udh.c_str());
        if (h.destinationPort || h.sourcePort) {
          char text[32];
          // Rebuilds a header that holds only the ports, since the joined message is no longer one
          // part of several. Destination 2948 and source 9200 give 0605040B8423F0.
          snprintf(text, sizeof text, "060504%02X%02X%02X%02X", h.destinationPort >> 8, h.destinationPort & 0xFF,
                   h.sourcePort >> 8, h.sourcePort & 0xFF);
          out.udh = text;
        } else {
          out.udh.clear();
          if (IsGSM7BitDCS(static_cast<int>(out.dcs))) out.binary = false;
        }
      }
    }
    data += SegmentData(*record);
  }
  out.sender = n.sender;
  out.data = data;
  out.duplicateFor2Way = false;
  out.routeToLocalUser.clear();
  std::string text = BuildInboundRecord(InboundWriter::kRecombined, out);
  if (!joined.file.WriteAll(text) || !PublishQueueFile(joined)) return false;
  // ParseSARName does not hold the number to the count, so the scanned file itself may lie beyond
  // the group; going up to the larger of the two removes it as well.
  unsigned last = std::max(n.count, n.number);
  for (unsigned i = 1; i <= last; ++i) {
    if (i <= n.count) segments[i - 1].Close();
    osf::RemoveFile(dir + SARFileName(n.sender, n.reference, n.count, i));
  }
  AddStatCounter(STAT_SMSINQSIZE, 1);
  return true;
}

}  // namespace

// "-" separates the fields of the name, so it must not survive in the sender: AB-12 becomes AB_12.
// The cut at 499 matches the longest sender ParseSARName accepts, and a leading dot is replaced
// because the scan passes over names that begin with one.
std::string SARSenderPart(const char* sender) {
  std::string s = sender ? sender : "";
  if (s.size() > 499) s.resize(499);
  std::replace(s.begin(), s.end(), '-', '_');
  SanitizeSARName(s);
  for (char& c : s)
    if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) c = '!';
  for (size_t p = s.find(".."); p != std::string::npos; p = s.find("..", p)) s.replace(p, 2, "!!");
  if (!s.empty() && s[0] == '.') s[0] = '!';
  return s;
}

std::string SARFileName(const std::string& senderPart, uint32_t reference, unsigned count, unsigned number) {
  char tail[64];
  snprintf(tail, sizeof tail, "-%x-%u-%u.SAR", reference, count, number);
  return senderPart + tail;
}

// The first three "-" split the name: AB_12-a3-3-2.SAR gives reference 0xa3, count 3, number 2. A
// further "-" ends up in the last field and fails as a number. The result is filled only on
// success.
bool ParseSARName(const std::string& name, SARName& out) {
  std::string base = name;
  if (EndsWithNoCase(base, ".SAR")) base.resize(base.size() - 4);
  size_t a = base.find('-');
  if (a == std::string::npos || a > 499) return false;
  size_t b = base.find('-', a + 1);
  if (b == std::string::npos) return false;
  size_t c = base.find('-', b + 1);
  if (c == std::string::npos) return false;
  uint32_t ref = 0, count = 0, number = 0;
  if (!ParseNumber(base.substr(a + 1, b - a - 1), 16, ref) || !ParseNumber(base.substr(b + 1, c - b - 1), 10, count) ||
      !ParseNumber(base.substr(c + 1), 10, number))
    return false;
  if (count == 0 || number == 0 || count > kMaxSegments) return false;
  out.sender = base.substr(0, a);
  out.reference = ref;
  out.count = count;
  out.number = number;
  return true;
}

bool WriteSegmentFile(osf::File& inbound, const std::string& senderPart, uint32_t reference, unsigned count,
                      unsigned number) {
  std::string text;
  if (!inbound.Seek(0) || !inbound.ReadAll(text)) return false;
  return osf::WriteFileAtomic(GetSMSInDirectory() + SARFileName(senderPart, reference, count, number), text);
}

unsigned USASegmentNumber(const std::string& senderPart) {
  std::string dir = GetSMSInDirectory();
  unsigned m = 0;
  // Stops at the first gap: with pieces 1 and 2 present the result is 3, with 1 and 3 it is 2, and
  // with all 20 it is 21.
  while (m < kUSASegmentCount &&
         osf::FileExists(dir + SARFileName(senderPart, kUSASegmentReference, kUSASegmentCount, m + 1)))
    ++m;
  return m + 1;
}

unsigned RecombineSARMessages() {
  std::string dir = GetSMSInDirectory();
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    // Names are gathered before any work, because joining deletes files from the folder being
    // read.
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name[0] != '.' && EndsWithNoCase(name, ".SAR")) names.push_back(name);
    }
    closedir(d);
  }
  // Directory order is unspecified; sorting makes the pass repeatable. Each name of a waiting
  // group gets its own try with its own write time, so one old enough piece releases the group.
  std::sort(names.begin(), names.end());
  int64_t now = WallClockSeconds();
  unsigned joined = 0;
  for (const std::string& name : names) {
    if (ShutdownFlag) break;
    std::string path = dir + name;
    if (osf::IsDirectory(path)) {
      std::string folder = GetSMSInDailyDirectory();
      osf::MakeDirs(folder);
      osf::MoveFile(path, folder + name.substr(0, name.size() - 4) + ".SMS");
      continue;
    }
    SARName n;
    if (!ParseSARName(name, n)) continue;
    int64_t written = osf::FileWriteTime(path);
    if (written == 0) continue;  // joined with an earlier name of its group
    if (JoinGroup(dir, n, written, now)) ++joined;
  }
  return joined;
}

}  // namespace gw
