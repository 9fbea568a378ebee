/*
 * Gives the inbound workers their shared per-file steps: opening and deleting a queue file under
 * one lock, noting a failed attempt, keeping a copy and running the 2-way command. A worker opens
 * the file, loads its record, takes date and time from the open handle and passes these to
 * RunTwoWayStep, which builds the reply options and the message text before the command runs. The
 * handle stays open through these steps because the retry note and the copy both work on it.
 * DeleteInboundFile has to come last, since it closes the handle.
 */
#include "gateway/inbound/inbound_pass.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/queue_paths.h"
#include "core/retry.h"
#include "core/util/text_convert.h"
#include "core/util/values.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

// The mutex is allocated once and not freed, so a worker still running while static objects are
// destroyed at exit can go on locking it.
std::mutex& InboundFileLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

bool OpenInboundFile(const std::string& path, osf::File& file) {
  std::lock_guard<std::mutex> hold(InboundFileLock());
  return osf::OpenFile(path, osf::kReadWrite | osf::kRegularOnly, osf::kShareRead, osf::kOpenExisting, false, file) ==
         0;
}

void DeleteInboundFile(osf::File& file, const std::string& path) {
  std::lock_guard<std::mutex> hold(InboundFileLock());
  // Closing gives up the open that kept other workers out, so the removal must follow before the
  // lock is released.
  file.Close();
  osf::RemoveFile(path);
}

namespace {

// The value of item name (e.g. "SMPPOption_source_subaddress=") in a
// ";"-separated option text, and the whole item.
bool FindOption(const std::string& options, const std::string& name, std::string& value, std::string& item) {
  size_t pos = 0;
  while (pos < options.size()) {
    size_t end = options.find(';', pos);
    if (end == std::string::npos) end = options.size();
    std::string it = options.substr(pos, end - pos);
    pos = end + 1;
    size_t b = it.find_first_not_of(' ');
    if (b == std::string::npos) continue;
    it.erase(0, b);
    // The name includes its "=", so an option whose name merely starts the same does not match.
    // Case is ignored and the first match wins.
    if (it.size() >= name.size() && strncasecmp(it.c_str(), name.c_str(), name.size()) == 0) {
      value = it.substr(name.size());
      item = it;
      return true;
    }
  }
  return false;
}

void Join(std::string& out, const std::string& item) {
  if (!out.empty()) out += ";";
  out += item;
}

}  // namespace

std::string ReplySMPPOptions(const char* smppOptions) {
  std::string options = smppOptions ? smppOptions : "";
  std::string out;
  if (options.empty()) return out;
  std::string value, item;
  // The reply travels the other way: "SMPPOption_source_subaddress=A1" in the message gives
  // "SMPPOption_dest_subaddress=A1" in the reply. An empty sub-address is left out.
  if (FindOption(options, "SMPPOption_source_subaddress=", value, item) && !value.empty())
    Join(out, "SMPPOption_dest_subaddress=" + value);
  if (FindOption(options, "SMPPOption_dest_subaddress=", value, item) && !value.empty())
    Join(out, "SMPPOption_source_subaddress=" + value);
  char names[1024] = "";
  SMSIniGetProfileString("KORVEL", "2WayReplyCopySMPPOptions", "", names, sizeof names);
  std::string list = names;
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find_first_of(",;", pos);
    if (end == std::string::npos) end = list.size();
    std::string name = list.substr(pos, end - pos);
    pos = end + 1;
    size_t b = name.find_first_not_of(' ');
    size_t e = name.find_last_not_of(' ');
    if (b == std::string::npos) continue;
    name = name.substr(b, e - b + 1);
    // The whole item is copied as received, even with an empty value. With "a, b" in the setting,
    // the items SMPPOption_a and SMPPOption_b are looked up, in the setting's order.
    if (FindOption(options, "SMPPOption_" + name + "=", value, item)) Join(out, item);
  }
  return out;
}

void InboundFileDateTime(const osf::File& file, std::string& date, std::string& time) {
  struct stat st {};
  // If the file's time cannot be read, the current time stands in, so both texts are filled in
  // either way.
  time_t t = ::fstat(file.Fd(), &st) == 0 ? st.st_mtime : ::time(nullptr);
  struct tm tmv {};
  localtime_r(&t, &tmv);
  char d[64], h[64];
  snprintf(d, sizeof d, "%04d%02d%02d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday);
  snprintf(h, sizeof h, "%02d%02d%02d", tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  date = d;
  time = h;
}

TwoWayMessage TwoWayMessageOf(const SMSMessageRecord& r, const std::string& fileName, const std::string& date,
                              const std::string& time) {
  TwoWayMessage m;
  m.sender = r.Sender;
  m.recipient = r.PhoneNumber;
  m.text = r.Data;
  m.udh = r.UDH;
  m.dcs = r.dcs;
  m.pid = r.pid;
  m.binary = r.Binary != 0;
  // Both decoders clear the binary flag along with setting the text, because the flag tells a
  // reader which form the text has; dcs stays as received. Binary data of another dcs passes
  // through unchanged.
  if (m.binary && IsGSM7BitDCS(static_cast<int>(r.dcs))) {
    std::vector<char> out(sizeof r.Data, '\0');
    GSM7ToUTF8String(r.UDH, r.Data, out.data(), static_cast<int>(out.size()));
    m.text = out.data();
    m.binary = false;
  } else if (m.binary && IsUnicodeDCS(static_cast<int>(r.dcs))) {
    m.text = HexUCS2ToUTF8(r.Data);
    m.binary = false;
  }
  m.messageId = fileName;
  m.smppOptions = r.SMPPOptions;
  m.serviceType = r.ServiceType;
  m.receivedSMSC = r.ReceivedSMSC;
  m.connection = r.ModemName;
  m.receiptMessageId = r.ReceiptMessageId;
  m.date = date;
  m.time = time;
  return m;
}

bool WriteInboundRetry(osf::File& file, uint32_t count) {
  // RecordFailedAttempt writes its argument + 1; unsigned arithmetic makes
  // count 0 come out as 0.
  return RecordFailedAttempt(file, count - 1u, nullptr, nullptr);
}

bool KeepProcessedCopy(osf::File& file, const std::string& path, const char* ext) {
  std::string text;
  // Loading the record has moved the read position, so the copy starts by going back to the
  // beginning.
  if (!file.Seek(0) || !file.ReadAll(text)) return false;
  std::string name = path.substr(path.find_last_of('/') + 1);
  size_t dot = name.find_last_of('.');
  // The old extension is replaced, not extended: "12AB.IN" kept with ".BAD" becomes "12AB.BAD".
  if (dot != std::string::npos) name.resize(dot);
  std::string folder = GetSMSInDailyDirectory();
  osf::MakeDirs(folder);
  std::string target = folder + name + ext;
  if (!osf::WriteFileAtomic(target, text)) return false;
  struct stat st {};
  if (::fstat(file.Fd(), &st) == 0) {
    // The times come from the open handle. Setting them is a best effort: the copy counts as kept
    // even if this fails.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, target.c_str(), times, 0);
  }
  return true;
}

TwoWayOutcome RunTwoWayStep(const SMSMessageRecord& r, const std::string& fileName, const std::string& date,
                            const std::string& time, TwoWayThreadState& state) {
  TwoWayCall call;
  char buf[500] = "";
  SMSIniGetProfileString("KORVEL", "2WayProxy", "", buf, sizeof buf);
  // The value is copied out here because the next read reuses the same buffer.
  call.proxy = buf;
  SMSIniGetProfileString("KORVEL", "2WayReplySameServer", "", buf, sizeof buf);
  call.replySameServer = IsTrueValue(buf) != 0;
  call.replyOptions = ReplySMPPOptions(r.SMPPOptions);
  return Run2WayCommand(TwoWayMessageOf(r, fileName, date, time), call, state);
}

}  // namespace gw
