// eventlog: the product's event store (see eventlog.h).
#include "platform/base/eventlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/base/osfile.h"
#include "platform/base/paths.h"
#include "platform/base/sysclock.h"

namespace {

// Keeps events as tab-separated lines in one text file and mirrors each to syslog. ReportEvent
// cleans the fields and appends a line, ReadEvents loads the whole file and parses it from the end
// through ParseLine, and ClearEvents cuts it to zero length. All three hold this mutex around
// their file access, which orders the threads of one process only.
std::mutex g_eventLogLock;

// Indexed by EventType and also the words written to and matched in the file, so order and
// spelling must stay in step with the enum and with existing logs.
const char* const kTypeNames[] = {"Information", "Warning", "Error"};

std::string EventLogPath() { return DataHome() + "LOGS/EVENTLOG.TXT"; }

// One field of a line: CR and LF (and, in the fields before the text,
// TAB) become blanks, so no value can start a line or shift a field.
std::string Clean(const char* s, bool keepTabs) {
  std::string out = s ? s : "";
  for (char& c : out)
    if (c == '\r' || c == '\n' || (!keepTabs && c == '\t')) c = ' ';
  return out;
}

// Only the first three tabs separate fields, so tabs in the text survive; a line with fewer is
// rejected.
bool ParseLine(const std::string& line, EventEntry& e) {
  size_t t1 = line.find('\t');
  if (t1 == std::string::npos) return false;
  size_t t2 = line.find('\t', t1 + 1);
  if (t2 == std::string::npos) return false;
  size_t t3 = line.find('\t', t2 + 1);
  if (t3 == std::string::npos) return false;
  e.time = line.substr(0, t1);
  std::string type = line.substr(t1 + 1, t2 - t1 - 1);
  // An unknown type word leaves the entry as Information instead of dropping it.
  e.type = kEventInformation;
  for (int i = 0; i < 3; ++i)
    if (type == kTypeNames[i]) e.type = static_cast<EventType>(i);
  e.source = line.substr(t2 + 1, t3 - t2 - 1);
  e.text = line.substr(t3 + 1);
  return true;
}

}  // namespace

const char* EventTypeName(EventType type) {
  int i = static_cast<int>(type);
  return (i >= 0 && i < 3) ? kTypeNames[i] : kTypeNames[0];
}

void ReportEvent(EventType type, const char* source, const char* text) {
  SystemTime st;
  ToLocalSystemTime(WallClockSeconds(), st);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u", st.year, st.month, st.day,
                st.hour, st.minute, st.second);
  std::string src = Clean(source, false);
  std::string txt = Clean(text, true);
  std::string line = std::string(stamp) + '\t' + EventTypeName(type) + '\t' + src + '\t' + txt + '\n';

  int prio = type == kEventError ? LOG_ERR : type == kEventWarning ? LOG_WARNING : LOG_INFO;
  // Sent before the file is tried, so the event still goes to syslog when the open below fails.
  syslog(LOG_DAEMON | prio, "%s: %s", src.c_str(), txt.c_str());

  std::lock_guard<std::mutex> lk(g_eventLogLock);
  std::string dir = DataHome() + "LOGS/";
  if (!osf::IsDirectory(dir)) osf::MakeDirs(dir);
  int fd = ::open(EventLogPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0) return;
  struct stat fst;
  // The umask may have narrowed the mode given to open, so an empty file, new or just cleared, has
  // it set outright.
  if (::fstat(fd, &fst) == 0 && fst.st_size == 0) ::fchmod(fd, 0660);
  // One write per line: O_APPEND keeps lines of both programs whole.
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}

std::vector<EventEntry> ReadEvents(size_t maxEntries) {
  std::vector<EventEntry> out;
  std::string data;
  {
    std::lock_guard<std::mutex> lk(g_eventLogLock);
    if (!osf::ReadWholeFile(EventLogPath(), data)) return out;
  }
  size_t end = data.size();
  // Walk the lines from the end: newest first.
  while (end > 0) {
    if (data[end - 1] == '\n') --end;
    size_t start = data.rfind('\n', end ? end - 1 : 0);
    // With "a\nb\n", end drops from 4 to 3, rfind finds 1 and start becomes 2, giving "b"; the
    // next pass gives "a".
    start = (start == std::string::npos || end == 0) ? 0 : start + 1;
    if (end > start) {
      EventEntry e;
      if (ParseLine(data.substr(start, end - start), e)) {
        out.push_back(std::move(e));
        // Only lines that parsed count towards the limit, and 0 means no limit.
        if (maxEntries && out.size() >= maxEntries) break;
      }
    }
    end = start;
  }
  return out;
}

bool ClearEvents() {
  std::lock_guard<std::mutex> lk(g_eventLogLock);
  std::string path = EventLogPath();
  if (!osf::FileExists(path)) return true;
  return ::truncate(path.c_str(), 0) == 0;
}
