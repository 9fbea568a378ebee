/*
 * Lists the files of a queue folder, reads one into key=value fields while it stays open, and then
 * lets its caller rewrite the retry lines in place or move the file to ERROR/. OpenPushQueueFile
 * has to come first: the rewrite works through the handle it leaves in PushQueueFile and takes
 * over the first attempt's time it parsed. Reader and rewrite both find a line's key with LineKey,
 * so a change there alters what is read and where the file is cut.
 */
#include "mmsc/delivery/push_queue.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "core/daily_event.h"
#include "core/debug_log.h"
#include "core/queue_create.h"
#include "core/util/datetime_util.h"
#include "core/util/strutil.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// The key of a "key=value" line as the reader takes it: blanks before it
// and after it left out.
std::string_view LineKey(std::string_view line) {
  line = TrimLeft(line);
  size_t eq = line.find('=');
  // A line without '=' has an empty key, which equals none of kRetryKeys, so the rewrite keeps
  // such a line.
  if (eq == std::string_view::npos) return {};
  std::string_view key = line.substr(0, eq);
  while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
  return key;
}

constexpr std::string_view kRetryKeys[] = {"RetryCount", "LastRetryTime", "FirstAttemptTime"};

// A line the reader would take for one of the retry lines: the rewrite
// cuts there, so that no older value hides the new ones.
bool IsRetryLine(std::string_view line) {
  std::string_view key = LineKey(line);
  for (std::string_view k : kRetryKeys)
    if (core::EqualNoCase(key, k)) return true;
  return false;
}

}  // namespace

std::string PushQueueFile::Get(std::string_view key) const {
  for (const auto& [k, v] : fields)
    if (core::EqualNoCase(k, key)) return v;
  return {};
}

// Tells a key with an empty value from a missing one; Get returns an empty string for both.
bool PushQueueFile::Has(std::string_view key) const {
  for (const auto& [k, v] : fields)
    if (core::EqualNoCase(k, key)) return true;
  return false;
}

std::vector<std::string> ListPushQueue(const std::string& folder, const char* extension) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  // A folder that cannot be opened looks the same to the caller as an empty one.
  if (!dir) return names;
  std::string tail = std::string(".") + extension;
  while (dirent* e = readdir(dir)) {
    std::string_view name = e->d_name;
    // The length check also keeps the subtraction in the next line from wrapping below zero.
    if (name.empty() || name.front() == '.' || name.size() <= tail.size()) continue;
    if (!core::EqualNoCase(name.substr(name.size() - tail.size()), tail)) continue;
    names.emplace_back(name);
  }
  closedir(dir);
  // readdir promises no order, so the sort is what makes the result the same from pass to pass.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<int64_t> ParseRetryTimestamp(std::string_view text) { return core::QueueTimestampToTime(TrimLeft(text)); }

std::string FormatTimestamp(int64_t seconds) {
  SystemTime t{};
  ToLocalSystemTime(static_cast<time_t>(seconds), t);
  char text[32];
  // The remainders bound the width of each number, so the result is 14 digits and fits the buffer:
  // 5 March 2024, 07:08:09 gives "20240305070809".
  std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u", t.year % 10000, t.month % 100, t.day % 100,
                t.hour % 100, t.minute % 100, t.second % 100);
  return text;
}

bool OpenPushQueueFile(const std::string& path, PushQueueFile& out) {
  out = PushQueueFile{};
  out.path = path;
  if (osf::OpenFile(path, osf::kReadWrite | osf::kRegularOnly, osf::kShareRead, osf::kOpenExisting, false,
                    out.file) != 0)
    return false;
  // One octet more than the limit is asked for: a file of exactly kMaxPushQueueFile octets passes,
  // and a longer one shows itself by filling the extra octet.
  std::string text(kMaxPushQueueFile + 1, '\0');
  long n = out.file.Read(text.data(), text.size());
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  if (text.size() > kMaxPushQueueFile) {
    out.tooLong = true;
    text.resize(kMaxPushQueueFile);
  }
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    // CR LF counts as one line end. In "a=1\r\nb=2" end is 3 and the next line starts at 5; a step
    // of 1 would leave an empty line at 4, and reading would stop before "b".
    at = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
    if (line.size() > kMaxPushQueueLine) {
      out.tooLong = true;
      // Reading goes on behind an overlong line, so the later fields are still filled in although
      // the file is marked.
      continue;
    }
    line = TrimLeft(line);
    if (line.empty()) break;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // The split is at the first '=', so a value may hold more of them: "Data=a=b" gives "a=b".
    // Blanks at the end of a value stay.
    out.fields.emplace_back(std::string(LineKey(line)), std::string(TrimLeft(line.substr(eq + 1))));
  }
  std::string count = out.Get("RetryCount");
  // A missing count, or one that does not begin with a number, gives 0, as for a file never tried.
  out.retryCount = static_cast<unsigned>(std::strtoul(count.c_str(), nullptr, 10));
  if (out.Has("LastRetryTime")) out.lastRetry = ParseRetryTimestamp(out.Get("LastRetryTime"));
  if (out.Has("FirstAttemptTime")) out.firstAttempt = ParseRetryTimestamp(out.Get("FirstAttemptTime"));
  return true;
}

// Works on the open handle, so the file keeps its name and stays held. What stands behind the cut
// is dropped, ordinary fields included. The members of f change only after the whole write
// succeeded.
bool RewriteRetryLines(PushQueueFile& f, unsigned count, int64_t now) {
  std::string text;
  if (!f.file.Seek(0) || !f.file.ReadAll(text)) return false;
  // Lines as the reader takes them: the retry lines go where it will
  // find them again.
  size_t cut = text.size();
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find_first_of("\r\n", at);
    std::string_view line = std::string_view(text).substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (TrimLeft(line).empty() || IsRetryLine(line)) {
      cut = at;
      break;
    }
    if (end == std::string::npos) break;
    at = end + 1;
    // Without this step the LF of a CR LF would look like an empty line, and the cut would fall
    // there.
    if (at < text.size() && text[at - 1] == '\r' && text[at] == '\n') ++at;
  }
  text.resize(cut);
  // A last line without an end would run together with "RetryCount=". An empty text gets no line
  // end, since an empty first line would stop the reader before the retry lines.
  if (!text.empty() && text.back() == '\r')
    text += '\n';
  else if (!text.empty() && text.back() != '\n')
    text += "\r\n";
  int64_t first = f.firstAttempt ? *f.firstAttempt : now;
  text += "RetryCount=" + std::to_string(count) + "\r\n";
  text += "LastRetryTime=" + FormatTimestamp(now) + "\r\n";
  text += "FirstAttemptTime=" + FormatTimestamp(first) + "\r\n";
  // The new text can be shorter than the old one, so the truncation has to follow the write;
  // otherwise the old tail would remain behind the new retry lines.
  if (!f.file.Seek(0) || !f.file.WriteAll(text) || !f.file.Truncate(static_cast<int64_t>(text.size()))) return false;
  f.retryCount = count;
  f.lastRetry = now;
  f.firstAttempt = first;
  return true;
}

bool MoveToErrorFolder(PushQueueFile& f, const std::string& folder, const char* queueName, const char* reason) {
  std::string errors = folder + "ERROR/";
  osf::MakeDirs(errors);
  size_t slash = f.path.rfind('/');
  std::string name = f.path.substr(slash == std::string::npos ? 0 : slash + 1);
  std::string target = errors + name;
  bool moved = false;
  // Tries "x.req", then "1-x.req" up to "99-x.req". A rename that fails for another reason than a
  // taken name uses up the tries in the same way, and the result is false.
  for (int i = 0; i < 100 && !moved; ++i) {
    moved = core::RenameNoReplace(f.path, target);
    if (!moved) target = errors + std::to_string(i + 1) + "-" + name;
  }
  // Closed only after the renames, so the file is still held while it changes folders.
  f.file.Close();
  core::WriteDebugLogF(queueName, "%s moved to %s: %s", f.path.c_str(), errors.c_str(), reason);
  char privateData[4096] = "";
  GetPrivateDataDirectory(privateData);
  std::string text = std::string("Queue files of ") + queueName + " cannot be sent and were moved to " + errors +
                     " (" + reason + ")";
  core::ReportEventOncePerDay(std::string(privateData) + queueName + ".ERR", kEventWarning, text.c_str());
  return moved;
}

std::vector<uint8_t> DecodeHexText(std::string_view hex, bool loneDigit, size_t maxOctets) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < hex.size() && out.size() < maxOctets && core::IsHexDigit(static_cast<unsigned char>(hex[i]))) {
    if (i + 1 < hex.size() && core::IsHexDigit(static_cast<unsigned char>(hex[i + 1]))) {
      out.push_back(static_cast<uint8_t>(core::HexDigitValue(hex[i]) << 4 | core::HexDigitValue(hex[i + 1])));
      i += 2;
    } else {
      // "4D5" gives 4D and 05 with loneDigit, only 4D without. A digit followed by some other
      // character is a lone one too.
      if (loneDigit) out.push_back(static_cast<uint8_t>(core::HexDigitValue(hex[i])));
      break;
    }
  }
  return out;
}

}  // namespace mmsc
