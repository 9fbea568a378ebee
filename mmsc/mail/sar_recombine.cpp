// sar_recombine: see sar_recombine.h.
#include "mmsc/mail/sar_recombine.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "core/debug_log.h"
#include "core/message_id.h"
#include "core/process_frame.h"
#include "core/queue_create.h"
#include "core/queue_paths.h"
#include "core/util/strutil.h"
#include "core/util/user_data_header.h"
#include "mmsc/core/mmsc_wsp.h"
#include "mmsc/mail/sms_file.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"
#include "platform/wsp/wsp_int.h"

namespace mmsc {

namespace {

// Joins the segments of long SMS messages that wait as separate files in a queue folder. A pass
// over a folder first renames concatenated messages to SAR- names that carry sender, reference,
// count and sequence, then collects each group by those names, locks its files, joins them and
// writes one new file before deleting the parts. The write time of a flag file tells one pass what
// has changed since the last. ThreadRecombineSARMessages repeats this for the accounts, joining
// only MMS notifications, while other callers can ask for all messages.
constexpr const char* kTag = "RecombineSARMessages";
constexpr const char* kScanFlag = "SCAN.FLG";
// Half an hour, measured from the write time of the segment being examined. After that HoldGroup
// no longer waits for missing segments.
constexpr int64_t kWaitSeconds = 30 * 60;
constexpr uint16_t kMMSPort = 2948;
constexpr unsigned kPassPauseMs = 2000;
constexpr size_t kFileMax = 65536;  // a queued SMS file is far smaller

bool IsSegmentName(const std::string& name) { return strncasecmp(name.c_str(), "SAR-", 4) == 0; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An empty text passes, so JoinGroup treats a message without a header like one whose header is
// valid hex.
bool IsHexText(const std::string& s) {
  if (s.size() % 2) return false;
  for (char c : s)
    if (HexDigit(c) < 0) return false;
  return true;
}

// Stops at the first pair that is not hex and ignores an odd last digit: "06ABX1" gives the two
// octets 06 and AB.
std::vector<uint8_t> HexOctets(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    int a = HexDigit(hex[i]), b = HexDigit(hex[i + 1]);
    if (a < 0 || b < 0) break;
    out.push_back(static_cast<uint8_t>(a * 16 + b));
  }
  return out;
}

// A file of the pass, opened for reading and writing with others allowed
// to read only: held while the group is worked on.
struct HeldFile {
  std::string path;
  osf::File file;
  std::string text;
  bool present = false;
};

bool Hold(HeldFile& h) {
  if (osf::OpenFile(h.path, osf::kReadWrite | osf::kRegularOnly, osf::kShareRead, osf::kOpenExisting, false,
                    h.file) != 0)
    return false;
  std::string all;
  h.file.ReadAll(all);
  h.text = all.substr(0, kFileMax);
  h.present = true;
  return true;
}

// Writes text to a new random name in folder (".<ext>"), under a hidden
// temporary name first; the path, or empty.
std::string WriteNewFile(const std::string& folder, const char* ext, const std::string& text) {
  std::string temp = osf::TempNameIn(folder);
  if (!osf::WriteFileAtomic(temp, text)) return "";
  // The rename fails rather than replace a file that has the same name, and another random name is
  // tried. After 100 failures the temporary file is removed and the caller gets an empty path.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "%08X.%s", core::GetRandomID(), ext);
    if (core::RenameNoReplace(temp, folder + name)) return folder + name;
  }
  osf::RemoveFile(temp);
  return "";
}

// An existing flag is used however its name is spelled. Only when there is none does the default
// spelling apply.
std::string ScanFlagPath(const std::string& folder) {
  std::string found = osf::FindFileNoCase(folder, kScanFlag);
  return found.empty() ? folder + kScanFlag : found;
}

// Step 2: a new concatenated SMS becomes its segment file.
void MakeSegmentFile(const std::string& folder, const std::string& name) {
  core::WriteDebugLogF(kTag, "Processing %s", name.c_str());
  HeldFile in;
  in.path = folder + name;
  // The hold lasts until the function returns, so it covers the copy and the unlink. A file in use
  // elsewhere is left for a later pass.
  if (!Hold(in)) return;
  SMSFileRecord r = ReadSMSSection(in.text);
  if (r.sender.empty() || r.udh.empty()) return;
  core::UserDataHeader h = core::ParseUserDataHeader(r.udh.c_str());
  // Ordinary messages leave here unchanged, as do those whose segment number exceeds their count.
  if (!h.concatenated || h.number > h.count) return;
  core::WriteDebugLogF(kTag, "SAR Segment Reference = %X, Count = %u, Current = %u", h.fullReference, h.count,
                       h.number);
  std::string target = folder + SARSegmentName({r.sender, h.fullReference, h.count, h.number});
  std::string temp = osf::TempNameIn(folder);
  // Written under a temporary name and then moved, so the segment name never shows a half-written
  // file. The original goes only after the move has succeeded, and a failure leaves it in place.
  if (!osf::WriteFileAtomic(temp, in.text) || !osf::MoveFile(temp, target)) {
    osf::RemoveFile(temp);
    return;
  }
  if (::unlink(in.path.c_str()) != 0) core::WriteDebugLogF(kTag, "Delete failed:  %s", in.path.c_str());
}

// The sequence inside name is that of whichever file led to the group. The parts are found by
// putting in each sequence number in turn.
struct Group {
  SARName name;
  std::vector<HeldFile> parts;  // by sequence, index 0 = segment 1
};

// Step 4: every segment of the group held, missing ones past the waiting
// limit counted as empty. False: not complete (or a file is busy).
bool HoldGroup(const std::string& folder, Group& g, int64_t examinedTime, int64_t limit) {
  // One slot for each segment, so segment 3 is always index 2 and the later join needs no sorting.
  g.parts.resize(g.name.count);
  for (unsigned seq = 1; seq <= g.name.count; ++seq) {
    SARName n = g.name;
    n.sequence = seq;
    std::string name = SARSegmentName(n);
    std::string found = osf::FindFileNoCase(folder, name);
    HeldFile& h = g.parts[seq - 1];
    if (found.empty()) {
      // The limit is the start of the pass less 1800 seconds. If the examined segment was written
      // 1801 seconds before that start, missing ones are skipped; at exactly 1800 the group still
      // waits.
      if (examinedTime < limit) {
        core::WriteDebugLogF(kTag, "Stopped waiting for %s", name.c_str());
        continue;
      }
      core::WriteDebugLogF(kTag, "Waiting for %s", name.c_str());
      return false;
    }
    h.path = found;
    // One busy file stops the whole group. The files already held are released when the caller's
    // Group goes out of scope.
    if (!Hold(h)) return false;
  }
  return true;
}

// Builds a header with the two ports alone, high octet first, which drops the concatenation
// element that no longer applies. Ports 2948 and 9200 are 0B84 and 23F0 in hex and give
// "0605040B8423F0".
std::string PortOnlyUDH(const core::UserDataHeader& h) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "060504%02X%02X%02X%02X", h.destinationPort >> 8, h.destinationPort & 0xFF,
                h.sourcePort >> 8, h.sourcePort & 0xFF);
  return buf;
}

struct Joined {
  SMSFileRecord head;  // the first valid segment's values
  std::string udh;
  bool binary = false;
  std::string data;    // raw (CR and LF as they are)
  uint16_t port = 0;
};

Joined JoinGroup(const Group& g) {
  Joined j;
  const HeldFile* first = nullptr;
  // The first segment that has text supplies sender, coding and receipt fields for the whole
  // message. This need not be segment 1 if that one was given up.
  for (const HeldFile& h : g.parts) {
    if (h.present && !h.text.empty()) {
      first = &h;
      break;
    }
  }
  if (!first) return j;
  j.head = ReadSMSSection(first->text);
  j.binary = j.head.binary.size() && (j.head.binary[0] == '1' || j.head.binary[0] == 'y' || j.head.binary[0] == 'Y');
  unsigned dcs = HexValue(j.head.dcs);
  bool textual = false;
  // Three outcomes: a hex header with ports shrinks to the ports, a hex header without ports is
  // dropped, and a header that is not hex is kept as it stands. Only the second case can turn
  // binary GSM 7-bit data into text.
  if (IsHexText(j.head.udh)) {
    core::UserDataHeader h = core::ParseUserDataHeader(j.head.udh.c_str());
    if (h.destinationPort || h.sourcePort) {
      j.udh = PortOnlyUDH(h);
      j.port = h.destinationPort;
    } else if (IsGSM7Coding(dcs)) {
      textual = j.binary;
      // The parts are converted to UTF-8 below, so the combined file must no longer be labelled
      // binary.
      j.binary = false;
    }
  } else {
    j.udh = j.head.udh;
  }
  for (const HeldFile& h : g.parts) {
    if (!h.present || h.text.empty()) continue;
    SMSFileRecord r = ReadSMSSection(h.text);
    if (textual && !r.udh.empty()) {
      // A full segment of 140 octets is 280 hex digits, which makes 624 bytes of room. Its 160
      // characters need at most 480 bytes at three UTF-8 bytes each.
      std::string out(r.data.size() * 2 + 64, '\0');
      // Each segment passes its own header, because 7-bit text is packed to start on a septet
      // boundary behind it.
      int n = GSM7ToUTF8String(r.udh.c_str(), r.data.c_str(), out.data(), static_cast<int>(out.size()));
      out.resize(n > 0 ? static_cast<size_t>(n) : 0);
      j.data += out;
    } else {
      // Escapes are undone for each part and applied once to the joined text in CombinedLines, so
      // none is escaped twice.
      j.data += UnescapeSMSData(r.data);
    }
  }
  return j;
}

// The combined file's lines after "[SMS]".
std::string CombinedLines(const Joined& j) {
  const SMSFileRecord& r = j.head;
  // Control characters are taken out of the values because a line break inside one would start a
  // new line in the file and could pass for another key.
  std::string t = "Sender=" + core::WithoutControlChars(r.sender) + "\r\n";
  if (!r.phoneNumber.empty()) t += "PhoneNumber=" + core::WithoutControlChars(r.phoneNumber) + "\r\n";
  if (!r.modemName.empty()) t += "ModemName=" + core::WithoutControlChars(r.modemName) + "\r\n";
  if (!j.udh.empty()) t += "UDH=" + core::WithoutControlChars(j.udh) + "\r\n";
  char num[32];
  // Zero is the same as leaving the line out, so only other values are written, in hex as they
  // were read.
  if (unsigned pid = HexValue(r.pid)) {
    std::snprintf(num, sizeof num, "pid=%X\r\n", pid);
    t += num;
  }
  if (unsigned dcs = HexValue(r.dcs)) {
    std::snprintf(num, sizeof num, "dcs=%X\r\n", dcs);
    t += num;
  }
  t += j.binary ? "Binary=1\r\n" : "Binary=0\r\n";
  auto yes = [](const std::string& v) { return !v.empty() && (v[0] == 'y' || v[0] == 'Y' || v[0] == '1'); };
  if (yes(r.receiptRequested)) t += "ReceiptRequested=Yes\r\n";
  if (yes(r.nonDelReceiptRequested)) t += "NonDelReceiptRequested=Yes\r\n";
  // At most one receipt state is written, with in transit before failed before delivered. The
  // message id follows only if there is one.
  bool receipt = true;
  if (yes(r.receiptIntransit)) t += "ReceiptIntransit=Yes\r\n";
  else if (yes(r.receiptFailed)) t += "ReceiptFailed=Yes\r\n";
  else if (yes(r.receiptDelivered)) t += "ReceiptDelivered=Yes\r\n";
  else receipt = false;
  if (receipt && !r.receiptMessageId.empty())
    t += "ReceiptMessageId=" + core::WithoutControlChars(r.receiptMessageId) + "\r\n";
  t += "Data=" + EscapeSMSData(j.data) + "\r\n";
  return t;
}

// Steps 5 to 11 for one complete group.
void FinishGroup(const std::string& folder, Group& g, bool all) {
  Joined j = JoinGroup(g);
  // All three are needed: the port, binary data and a push whose content type is an MMS message.
  // The push test expects hex digits, which is what binary data holds.
  bool notification = j.port == kMMSPort && j.binary && IsMMSNotificationPush(j.data);
  if (!all && !notification) {
    if (j.port != kMMSPort)
      core::WriteDebugLogF(kTag, "Destination port = %u", j.port);
    else
      core::WriteDebugLog(kTag, "Missing WAP Push PDU header");
    // Nothing has been written or deleted yet, so the segments stay as they are for a caller that
    // joins every message.
    return;
  }
  std::string lines = CombinedLines(j);
  std::string written;
  // A notification that names a modem goes to the SMS-in folder under another section heading.
  // Everything else returns to the folder its segments came from.
  if (notification && !j.head.modemName.empty()) {
    core::WriteDebugLog(kTag, "WAP Push Message check");
    std::string in = core::GetSMSInDirectory();
    osf::MakeDirs(in);
    written = WriteNewFile(in, "in", "[SMS-IN]\r\n" + lines);
  } else {
    written = WriteNewFile(folder, "req", "[SMS]\r\n" + lines);
  }
  // The segments are deleted only once the combined file exists. If writing failed they remain,
  // and the message is not lost.
  if (written.empty()) return;
  core::WriteDebugLogF(kTag, "Created %s", written.c_str());
  for (HeldFile& h : g.parts) {
    if (!h.present) continue;
    core::WriteDebugLogF(kTag, "Deleting %s", h.path.c_str());
    if (::unlink(h.path.c_str()) != 0) core::WriteDebugLogF(kTag, "Delete failed:  %s", h.path.c_str());
  }
}

// The encoded sender contains no hyphen, so two different groups cannot yield the same key.
std::string GroupKey(const SARName& n) {
  return EncodeSARSender(n.sender) + "-" + std::to_string(n.reference) + "-" + std::to_string(n.count);
}

}  // namespace

std::string EncodeSARSender(const std::string& sender) {
  std::string out;
  for (size_t i = 0; i < sender.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(sender[i]);
    // Hyphens are escaped because they separate the fields of the name, slashes so that the name
    // stays inside its folder, and the percent sign so that decoding is unambiguous. "a-b" becomes
    // "a%2Db".
    if (c < 32 || c == 127 || c == '-' || c == '/' || c == '\\' || c == ':' || c == '%' || (i == 0 && c == '.')) {
      char esc[4];
      std::snprintf(esc, sizeof esc, "%%%02X", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The reference is in hex, count and sequence in decimal: sender 12345, reference 0xAB, segment 2
// of 3 gives "SAR-12345-AB-3-2.REQ". ParseSARSegmentName reads the same form back.
std::string SARSegmentName(const SARName& n) {
  char tail[48];
  std::snprintf(tail, sizeof tail, "-%X-%u-%u.REQ", n.reference, n.count, n.sequence);
  return "SAR-" + EncodeSARSender(n.sender) + tail;
}

std::optional<SARName> ParseSARSegmentName(const std::string& fileName) {
  if (fileName.size() < 12 || !IsSegmentName(fileName) ||
      strcasecmp(fileName.c_str() + fileName.size() - 4, ".REQ") != 0)
    return std::nullopt;
  std::string body = fileName.substr(4, fileName.size() - 8);
  // The fields are taken from the right, so hyphens left unescaped in a sender do no harm:
  // "SAR-a-b-1F-3-2.REQ" has the sender "a-b".
  size_t c = body.rfind('-');
  if (c == std::string::npos) return std::nullopt;
  size_t b = body.rfind('-', c - (c > 0 ? 1 : 0));
  if (c == 0 || b == std::string::npos) return std::nullopt;
  size_t a = b > 0 ? body.rfind('-', b - 1) : std::string::npos;
  if (a == std::string::npos) return std::nullopt;
  auto number = [](const std::string& s, int base, uint32_t max) -> std::optional<uint32_t> {
    // Eight digits fit into 32 bits even in hex, so the value cannot wrap before it is compared
    // with the maximum.
    if (s.empty() || s.size() > 8) return std::nullopt;
    uint32_t v = 0;
    for (char ch : s) {
      int d = base == 16 ? HexDigit(ch) : (ch >= '0' && ch <= '9' ? ch - '0' : -1);
      if (d < 0) return std::nullopt;
      v = v * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
    }
    if (v > max) return std::nullopt;
    return v;
  };
  auto ref = number(body.substr(a + 1, b - a - 1), 16, 0xFFFF);
  auto count = number(body.substr(b + 1, c - b - 1), 10, 255);
  auto seq = number(body.substr(c + 1), 10, 255);
  // HoldGroup sizes its list by count, so a count of 0 or a sequence beyond the count must not get
  // through.
  if (!ref || !count || !seq || *count == 0 || *seq == 0 || *seq > *count) return std::nullopt;
  SARName n;
  n.reference = *ref;
  n.count = *count;
  n.sequence = *seq;
  std::string enc = body.substr(0, a);
  for (size_t i = 0; i < enc.size(); ++i) {
    // A percent sign without two hex digits behind it is kept as an ordinary character.
    if (enc[i] == '%' && i + 2 < enc.size() + 0 && HexDigit(enc[i + 1]) >= 0 && HexDigit(enc[i + 2]) >= 0) {
      n.sender += static_cast<char>(HexDigit(enc[i + 1]) * 16 + HexDigit(enc[i + 2]));
      i += 2;
    } else {
      n.sender += enc[i];
    }
  }
  return n;
}

bool IsMMSNotificationPush(const std::string& hexData) {
  std::vector<uint8_t> o = HexOctets(hexData);
  // In a WSP push the second octet is the PDU type and the third the length of the headers, so the
  // content type begins at the fourth.
  if (o.size() < 4 || o[1] != 0x06) return false;
  const uint8_t* p = o.data() + 3;
  const uint8_t* end = o.data() + o.size();
  // A value up to 30 is itself a length, while 31 announces a longer length that follows as a
  // uintvar. Either is stepped over to reach the media type.
  if (*p < 0x80 && *p <= 31) {
    if (*p == 31) {
      ++p;
      if (!core::DecodeWSPUintvar(p, end)) return false;
    } else {
      ++p;
    }
    if (p >= end) return false;
  }
  std::string type;
  // A set high bit marks a registered number in the lower seven bits: BE is looked up as 3E.
  // Otherwise the type is text up to a zero octet or the end of the data.
  if (*p >= 0x80) {
    const char* name = WSPContentTypeToName(*p & 0x7F);
    type = name ? name : "";
  } else {
    while (p < end && *p) type += static_cast<char>(*p++);
  }
  return strcasecmp(type.c_str(), "application/vnd.wap.mms-message") == 0;
}

void RecombineSARMessages(const std::string& folder, bool all) {
  int64_t limit = static_cast<int64_t>(WallClockSeconds()) - kWaitSeconds;
  std::vector<std::string> reqs = osf::ListFolderNoCase(folder, "*.REQ");
  std::string flag = ScanFlagPath(folder);
  if (reqs.empty()) {
    // With no message files left there is nothing to compare against, so the next pass starts
    // afresh.
    osf::RemoveFile(flag);
    return;
  }
  // Has to be read before the flag is rewritten below, since the rest of the pass compares files
  // with the earlier time.
  int64_t previous = osf::FileWriteTime(flag);
  bool changed = false;
  // Equal times count as changed, so a file written in the same second as the flag is not
  // overlooked.
  for (const std::string& name : reqs) changed = changed || osf::FileWriteTime(folder + name) >= previous;
  if (changed) {
    // The flag is renewed before any file is converted, so a message arriving during the work is
    // not older than the flag.
    osf::WriteFileAtomic(flag, "");
    for (const std::string& name : reqs)
      if (!IsSegmentName(name) && osf::FileWriteTime(folder + name) >= previous) MakeSegmentFile(folder, name);
  }
  std::set<std::string> done;
  // Listed anew, because the step above may just have created segment files that the first list
  // lacks.
  for (const std::string& name : osf::ListFolderNoCase(folder, "SAR-*.REQ")) {
    int64_t written = osf::FileWriteTime(folder + name);
    if (written == 0 || (!all && written < previous)) continue;
    core::WriteDebugLogF(kTag, "Processing %s", name.c_str());
    std::optional<SARName> n = ParseSARSegmentName(name);
    // The set lets each group be tried once in a pass, however many of its segments are listed.
    if (!n || !done.insert(GroupKey(*n)).second) continue;
    Group g{*n, {}};
    if (HoldGroup(folder, g, written, limit)) FinishGroup(folder, g, all);
  }
}

void RecombineSARMessagesInTree(const std::string& folder, bool all) {
  if (!osf::IsDirectory(folder)) return;
  RecombineSARMessages(folder, all);
  // The slash is added here because the functions called append file names directly to the folder.
  for (const std::string& sub : osf::ListFolderNoCase(folder, "*", true))
    RecombineSARMessagesInTree(folder + sub + "/", all);
}

void ThreadRecombineSARMessages() {
  core::WriteDebugLog("ThreadRecombineSARMessages", "Thread started");
  while (!core::ShutdownFlag) {
    SMSUserHandle h = nullptr;
    if (SMSOpenUserFile(&h, GENERIC_READ)) {
      SMSAccountRecord rec{};
      for (int i = 0; !core::ShutdownFlag && SMSGetUserRecord(h, i, &rec); ++i) {
        if (!rec.smtpLoginEnabled) continue;
        // The length is bounded by the field, so a name that fills it without a closing zero is
        // still read correctly.
        std::string name(rec.userName, strnlen(rec.userName, sizeof rec.userName));
        // Passing false joins only MMS notifications. Other long messages stay in segments until
        // someone asks for all, as the POP3 login does.
        RecombineSARMessagesInTree(core::GetUserQueueDirectory(name.c_str()), false);
      }
      std::memset(&rec, 0, sizeof rec);
      SMSCloseUserFile(h);
    }
    core::SleepWatchingShutdown(kPassPauseMs);
  }
  core::WriteDebugLog("ThreadRecombineSARMessages", "Thread exited");
}

}  // namespace mmsc
