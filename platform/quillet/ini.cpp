// ini: Windows profile (INI) files. See ini.h for the contract.
//
// The file is parsed into lines that keep their raw text, so a write can
// change one line and give every other line back byte for byte.
#include "platform/quillet/ini.h"

#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/base/osfile.h"

namespace ini {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// ASCII letters lower-cased, as EqualNoCase compares them.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

std::string StripCRLF(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

enum class Kind { kOther, kSection, kKey };

struct Line {
  Kind kind = Kind::kOther;
  std::string name;   // section name or key, trimmed
  std::string value;  // key value, trimmed
  std::string raw;    // the line without its line end
};

struct Document {
  bool bom = false;
  bool crlf = false;     // the file's line end, kept on rewrite
  bool finalEol = true;  // the last line had a line end
  std::vector<Line> lines;
};

const char kBom[] = "\xEF\xBB\xBF";

Line ParseLine(const std::string& raw) {
  Line line;
  line.raw = raw;
  std::string t = Trim(raw);
  if (t.empty() || t[0] == ';') return line;
  if (t[0] == '[') {
    size_t close = t.find(']');
    line.kind = Kind::kSection;
    line.name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return line;
  }
  size_t eq = t.find('=');
  if (eq == std::string::npos) return line;
  line.name = Trim(t.substr(0, eq));
  if (line.name.empty()) return line;
  line.kind = Kind::kKey;
  line.value = Trim(t.substr(eq + 1));
  return line;
}

Document Parse(const std::string& text) {
  Document doc;
  size_t pos = 0;
  if (text.compare(0, 3, kBom) == 0) {
    doc.bom = true;
    pos = 3;
  }
  bool sawLf = false;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string raw = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (nl != std::string::npos) {
      if (!sawLf) doc.crlf = !raw.empty() && raw.back() == '\r';
      sawLf = true;
    }
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    doc.lines.push_back(ParseLine(raw));
    if (nl == std::string::npos) {
      doc.finalEol = false;
      break;
    }
    pos = nl + 1;
  }
  return doc;
}

bool Load(const std::string& path, Document& doc) {
  std::string text;
  if (!osf::ReadWholeFile(path, text)) return false;
  doc = Parse(text);
  return true;
}

std::string Serialize(const Document& doc);

// ---- The parsed-file cache
//
// Each file is parsed once per change. An entry remembers the file's
// identity, write time and size as they were when it was read; a lookup
// trusts the entry for RecheckMs and then compares those with a stat (no
// open). Our own writes clear the trust at once. A file that cannot be
// read is remembered as missing, under the same rule.

struct Stamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t mtimeNs = 0;
  off_t size = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp StampOf(const struct stat& st) {
  Stamp s;
  s.exists = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.mtimeNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  s.size = st.st_size;
  return s;
}

struct CacheEntry {
  std::shared_ptr<const Document> doc;  // null while the file cannot be read
  Stamp stamp;
  int64_t checkedMs = 0;
  bool trusted = false;  // false: stat before the next use
  uint64_t generation = 0;
  uint64_t reads = 0;
};

// Readers of a trusted entry share the lock: every request thread reads
// settings, and an exclusive lock there made them queue behind each other.
std::shared_mutex gCacheLock;
std::unordered_map<std::string, CacheEntry>& Cache() {
  static auto* cache = new std::unordered_map<std::string, CacheEntry>;
  return *cache;
}
std::atomic<unsigned> gRecheckMs{1000};
// Moves (under the exclusive lock) whenever an entry loses its trust or
// is given another document, and when the interval changes: a thread's
// own copy of an entry (ThreadEntry below) is good only while it stands.
std::atomic<uint64_t> gEpoch{1};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Reads the file through one open, with the stamp of the descriptor the
// text was read from. An editor that saves in place truncates and then
// writes, so a read may race the save: the stamp is taken before and after
// the read and the read repeated while they differ. An empty text written
// within the last second is taken for a save in progress: the entry keeps
// what it had, unstamped, so that its next use reads the file again.
void ReadInto(const std::string& path, CacheEntry& e) {
  ++e.reads;
  osf::File f;
  if (osf::OpenFile(path, osf::kRead, osf::kShareReadWrite, osf::kOpenExisting, false, f) != 0) {
    e.doc.reset();
    e.stamp = Stamp{};
    return;
  }
  std::string text;
  Stamp stamp;
  for (int attempt = 0;; ++attempt) {
    struct stat before, after;
    text.clear();
    if (::fstat(f.Fd(), &before) != 0 || !f.Seek(0) || !f.ReadAll(text) || ::fstat(f.Fd(), &after) != 0) {
      e.doc.reset();
      e.stamp = Stamp{};
      return;
    }
    stamp = StampOf(before);
    if (stamp == StampOf(after)) break;
    if (attempt == 4) {
      // Still changing: keep what the entry had and read again next time.
      if (e.doc) {
        e.stamp = Stamp{};
        return;
      }
      stamp = Stamp{};
      break;
    }
    ::usleep(2000);
  }
  if (text.empty() && e.doc && !e.doc->lines.empty()) {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t ageNs = (int64_t{now.tv_sec} * 1000000000 + now.tv_nsec) - stamp.mtimeNs;
    if (ageNs < 1000000000) {
      e.stamp = Stamp{};
      return;
    }
  }
  e.stamp = stamp;
  e.doc = std::make_shared<const Document>(Parse(text));
}

// The entry of path brought up to date; called with gCacheLock held.
CacheEntry& FreshEntry(const std::string& path) {
  auto [it, fresh] = Cache().try_emplace(path);
  CacheEntry& e = it->second;
  const int64_t now = NowMs();
  if (!fresh && e.trusted && now - e.checkedMs < static_cast<int64_t>(gRecheckMs.load())) return e;
  const bool always = gRecheckMs.load() == 0;
  struct stat st;
  Stamp current = ::stat(path.c_str(), &st) == 0 ? StampOf(st) : Stamp{};
  if (fresh || always || !(current == e.stamp) || (current.exists && !e.doc)) {
    std::shared_ptr<const Document> before = e.doc;
    ReadInto(path, e);
    if (e.doc != before) gEpoch.fetch_add(1, std::memory_order_release);
    // A file rewritten with the same text (touched, or saved unchanged)
    // keeps its generation: nothing that depends on it has to look again.
    bool same = before && e.doc ? Serialize(*before) == Serialize(*e.doc) : (!before && !e.doc);
    if (fresh || !same) ++e.generation;
  }
  e.checkedMs = now;
  e.trusted = true;
  return e;
}

// A thread's own copy of a shared entry: every request thread reads
// settings, and the shared lock, the table lookup and the document's
// shared count, all touched by every thread, cost more than the lookup
// itself. The copy is used exactly as long as the shared entry would be
// trusted (the entry's own check time, and no change since: gEpoch), so a
// reader sees what it would have seen through the table. It also keeps
// the keys it looked up in that document.
struct ThreadEntry {
  std::string path;
  std::shared_ptr<const Document> doc;  // null while the file cannot be read
  int64_t checkedMs = 0;                // the shared entry's check time
  uint64_t epoch = 0;                   // 0: empty
  uint64_t serial = 0;                  // moves (never back) with doc: DocumentSerial
  // Lower-case "section\0key" -> the line index of its value, -1 when missing.
  std::unordered_map<std::string, long> keys;
};

constexpr size_t kThreadEntries = 4;
constexpr size_t kMaxKeptKeys = 1024;  // lookups by names from outside stay bounded

std::atomic<uint64_t> gSerial{0};

ThreadEntry& TakeThreadEntry(std::string_view path) {
  thread_local ThreadEntry entries[kThreadEntries];
  thread_local size_t next = 0;
  const uint64_t epoch = gEpoch.load(std::memory_order_acquire);
  const int64_t recheckMs = static_cast<int64_t>(gRecheckMs.load());
  const int64_t now = NowMs();
  ThreadEntry* slot = nullptr;
  for (ThreadEntry& t : entries) {
    if (t.epoch == 0 || t.path != path) continue;
    if (t.epoch == epoch && now - t.checkedMs < recheckMs) return t;
    slot = &t;
  }
  if (!slot) {
    slot = &entries[next++ % kThreadEntries];
    slot->path.assign(path);
    slot->epoch = 0;
    slot->serial = 0;
  }
  std::shared_ptr<const Document> doc;
  int64_t checkedMs;
  uint64_t seenEpoch;
  {
    std::shared_lock<std::shared_mutex> shared(gCacheLock);
    auto it = Cache().find(slot->path);
    if (it != Cache().end() && it->second.trusted && now - it->second.checkedMs < recheckMs) {
      doc = it->second.doc;
      checkedMs = it->second.checkedMs;
      seenEpoch = gEpoch.load(std::memory_order_acquire);
    } else {
      seenEpoch = 0;
    }
  }
  if (seenEpoch == 0) {
    std::lock_guard<std::shared_mutex> lock(gCacheLock);
    CacheEntry& e = FreshEntry(slot->path);
    doc = e.doc;
    checkedMs = e.checkedMs;
    seenEpoch = gEpoch.load(std::memory_order_acquire);
  }
  if (doc != slot->doc || slot->serial == 0) slot->serial = gSerial.fetch_add(1, std::memory_order_relaxed) + 1;
  if (doc != slot->doc || slot->keys.size() > kMaxKeptKeys) slot->keys.clear();
  slot->doc = std::move(doc);
  slot->checkedMs = checkedMs;
  // With no interval (tests) every lookup goes back to the table.
  slot->epoch = recheckMs > 0 ? seenEpoch : 0;
  return *slot;
}

// The parsed file, null when it cannot be read. The pointer is good until
// this thread's next lookup.
const Document* Cached(const std::string& path) { return TakeThreadEntry(path).doc.get(); }

void Distrust(const std::string& path) {
  std::lock_guard<std::shared_mutex> lock(gCacheLock);
  auto it = Cache().find(path);
  if (it != Cache().end()) it->second.trusted = false;
  gEpoch.fetch_add(1, std::memory_order_release);
}

// After our own write of an empty text: the entry holds the empty file at
// once. Read back, an empty file less than a second old would pass for an
// editor's save in progress and keep the old settings.
void RememberEmptied(const std::string& path) {
  struct stat st;
  std::lock_guard<std::shared_mutex> lock(gCacheLock);
  CacheEntry& e = Cache()[path];
  if (::stat(path.c_str(), &st) == 0 && st.st_size == 0) {
    e.doc = std::make_shared<const Document>();
    e.stamp = StampOf(st);
    ++e.generation;
  }
  e.trusted = false;
  gEpoch.fetch_add(1, std::memory_order_release);
}

std::string Serialize(const Document& doc) {
  const char* eol = doc.crlf ? "\r\n" : "\n";
  std::string out;
  if (doc.bom) out += kBom;
  for (size_t i = 0; i < doc.lines.size(); ++i) {
    out += doc.lines[i].raw;
    if (i + 1 < doc.lines.size() || doc.finalEol) out += eol;
  }
  return out;
}

// Index of the first line of the first matching section, or -1.
long FindSection(const Document& doc, std::string_view section) {
  for (size_t i = 0; i < doc.lines.size(); ++i)
    if (doc.lines[i].kind == Kind::kSection && EqualNoCase(doc.lines[i].name, section))
      return static_cast<long>(i);
  return -1;
}

// One past the last line of the section starting at index sec.
size_t SectionEnd(const Document& doc, long sec) {
  size_t i = static_cast<size_t>(sec) + 1;
  while (i < doc.lines.size() && doc.lines[i].kind != Kind::kSection) ++i;
  return i;
}

// Key/value pairs of the first matching section, in file order.
std::vector<std::pair<std::string, std::string>> SectionPairs(const Document& doc, std::string_view section) {
  std::vector<std::pair<std::string, std::string>> out;
  long sec = FindSection(doc, section);
  if (sec < 0) return out;
  size_t end = SectionEnd(doc, sec);
  for (size_t i = static_cast<size_t>(sec) + 1; i < end; ++i)
    if (doc.lines[i].kind == Kind::kKey) out.emplace_back(doc.lines[i].name, doc.lines[i].value);
  return out;
}

long FindKey(const Document& doc, long sec, std::string_view key) {
  size_t end = SectionEnd(doc, sec);
  for (size_t i = static_cast<size_t>(sec) + 1; i < end; ++i)
    if (doc.lines[i].kind == Kind::kKey && EqualNoCase(doc.lines[i].name, key)) return static_cast<long>(i);
  return -1;
}

// GetPrivateProfileString drops one pair of enclosing quotes.
std::string Unquote(const std::string& v) {
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) return v.substr(1, v.size() - 2);
  return v;
}

// The lock files this thread holds (WithWriteLock), so that a write made
// inside does not wait for its own lock.
thread_local std::vector<std::string> tHeldLocks;

// Exclusive lock on "<path>.LCK" for the life of the object, waiting for
// other writers. The file is opened for reading with full sharing, which
// takes no share-mode lock, so the blocking flock below is the only one.
// The lock file stays in place: unlinking it would let two writers lock
// different files. A path this thread already holds is taken as locked.
class WriteLock {
 public:
  explicit WriteLock(const std::string& path) {
    for (const std::string& held : tHeldLocks)
      if (held == path) {
        locked_ = true;
        return;
      }
    if (osf::OpenFile(path + ".LCK", osf::kRead, osf::kShareReadWrite, osf::kOpenAlways, false, file_) != 0)
      return;
    int rc;
    do rc = flock(file_.Fd(), LOCK_EX);
    while (rc != 0 && errno == EINTR);
    locked_ = owner_ = rc == 0;
  }
  ~WriteLock() {
    if (owner_) flock(file_.Fd(), LOCK_UN);
  }
  bool Locked() const { return locked_; }
  bool Owner() const { return owner_; }

 private:
  osf::File file_;
  bool locked_ = false;
  bool owner_ = false;
};

// Changes path's document with edit (false: leave the file) under the
// write lock, writing it back only when it changed.
bool RewriteWith(const std::string& path, const std::function<bool(Document&)>& edit) {
  WriteLock lock(path);
  if (!lock.Locked()) return false;
  Document doc;
  bool existed = Load(path, doc);
  if (!existed && osf::FileExists(path)) return false;  // present but unreadable
  std::string before = existed ? Serialize(doc) : std::string();
  if (!edit(doc)) return false;
  std::string after = Serialize(doc);
  // Nothing changed: keep the write time (and make no file for nothing).
  if (after == before) return true;
  bool written = osf::WriteFileAtomic(path, after);
  if (written && after.empty())
    RememberEmptied(path);
  else
    Distrust(path);
  return written;
}

bool Edit(Document& doc, const std::string& section, const std::string* key, const char* value) {
  long sec = FindSection(doc, section);
  if (key == nullptr) {  // delete the whole section
    if (sec < 0) return true;
    doc.lines.erase(doc.lines.begin() + sec, doc.lines.begin() + static_cast<long>(SectionEnd(doc, sec)));
  } else if (value == nullptr) {  // delete the key
    if (sec < 0) return true;
    long k = FindKey(doc, sec, *key);
    if (k < 0) return true;
    doc.lines.erase(doc.lines.begin() + k);
  } else {
    Line line = ParseLine(*key + "=" + value);
    if (line.kind != Kind::kKey) return false;  // empty key
    if (sec < 0) {
      doc.lines.push_back(ParseLine("[" + section + "]"));
      doc.lines.push_back(line);
      doc.finalEol = true;
    } else {
      long k = FindKey(doc, sec, *key);
      if (k >= 0) {
        doc.lines[static_cast<size_t>(k)] = line;
      } else {
        // After the section's last non-blank line, so blank separators stay below.
        size_t at = SectionEnd(doc, sec);
        while (at > static_cast<size_t>(sec) + 1 && Trim(doc.lines[at - 1].raw).empty()) --at;
        doc.lines.insert(doc.lines.begin() + static_cast<long>(at), line);
        if (at == doc.lines.size() - 1) doc.finalEol = true;
      }
    }
  }
  return true;
}

bool Rewrite(const std::string& path, const std::string& section, const std::string* key, const char* value) {
  return RewriteWith(path, [&](Document& doc) { return Edit(doc, section, key, value); });
}

}  // namespace

bool GetString(const std::string& path, std::string_view section, std::string_view key, std::string& value) {
  ThreadEntry& t = TakeThreadEntry(path);
  if (!t.doc) return false;
  const Document& doc = *t.doc;
  thread_local std::string name;  // kept: no allocation per lookup
  name.clear();
  for (char c : section) name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  name += '\0';
  for (char c : key) name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  auto it = t.keys.find(name);
  if (it == t.keys.end()) {
    long sec = FindSection(doc, section);
    it = t.keys.emplace(name, sec < 0 ? -1 : FindKey(doc, sec, key)).first;
  }
  if (it->second < 0) return false;
  value = Unquote(doc.lines[static_cast<size_t>(it->second)].value);
  return true;
}

std::string GetStringDefault(const std::string& path, const std::string& section, const std::string& key,
                             const std::string& def) {
  std::string value;
  if (GetString(path, section, key, value)) return value;
  return def;
}

std::vector<std::pair<std::string, std::string>> GetSection(const std::string& path,
                                                            const std::string& section) {
  const Document* cached = Cached(path);
  if (!cached) return {};
  return SectionPairs(*cached, section);
}

std::vector<std::pair<std::string, std::string>> GetSectionOfText(const std::string& text,
                                                                   std::string_view section) {
  return SectionPairs(Parse(text), section);
}

std::vector<TextSection> GetSectionsOfText(const std::string& text) {
  std::vector<TextSection> out;
  for (const Line& l : Parse(text).lines) {
    if (l.kind == Kind::kSection)
      out.emplace_back(l.name, std::vector<std::pair<std::string, std::string>>{});
    else if (l.kind == Kind::kKey && !out.empty())
      out.back().second.emplace_back(l.name, l.value);
  }
  return out;
}

bool SectionExists(const std::string& path, const std::string& section) {
  const Document* cached = Cached(path);
  return cached && FindSection(*cached, section) >= 0;
}

std::vector<std::string> GetSectionNames(const std::string& path) {
  std::vector<std::string> out;
  const Document* cached = Cached(path);
  if (!cached) return out;
  for (const Line& l : cached->lines)
    if (l.kind == Kind::kSection) out.push_back(l.name);
  return out;
}

std::vector<std::string> GetKeyNames(const std::string& path, const std::string& section) {
  std::vector<std::string> out;
  for (auto& kv : GetSection(path, section)) out.push_back(kv.first);
  return out;
}

bool WriteString(const std::string& path, const std::string& section, const std::string& key,
                 const char* value) {
  std::string k = StripCRLF(key);
  if (value == nullptr) return Rewrite(path, StripCRLF(section), &k, nullptr);
  std::string v = StripCRLF(value);
  return Rewrite(path, StripCRLF(section), &k, v.c_str());
}

bool WriteStrings(const std::string& path, const std::string& section,
                  const std::vector<std::pair<std::string, std::string>>& values) {
  std::string sectionName = StripCRLF(section);
  return RewriteWith(path, [&](Document& doc) {
    bool ok = true;
    for (const auto& [key, value] : values) {
      std::string k = StripCRLF(key);
      std::string v = StripCRLF(value);
      ok = Edit(doc, sectionName, &k, v.c_str()) && ok;
    }
    return ok;
  });
}

bool DeleteKeys(const std::string& path, const std::string& section, const std::vector<std::string>& keys) {
  std::unordered_set<std::string> wanted;
  // Keys as the readers give them (GetSection): a key holding a CR must
  // still find its line.
  for (const std::string& k : keys) wanted.insert(Lower(Trim(k)));
  std::string sectionName = StripCRLF(section);
  return RewriteWith(path, [&](Document& doc) {
    long sec = FindSection(doc, sectionName);
    if (sec < 0) return true;
    size_t end = SectionEnd(doc, sec);
    std::vector<Line> kept(doc.lines.begin(), doc.lines.begin() + sec + 1);
    kept.reserve(doc.lines.size());
    for (size_t i = static_cast<size_t>(sec) + 1; i < end; ++i) {
      Line& line = doc.lines[i];
      // The first entry of a key is the one readers see; only it goes.
      if (line.kind == Kind::kKey && wanted.erase(Lower(line.name)) != 0) continue;
      kept.push_back(std::move(line));
    }
    for (size_t i = end; i < doc.lines.size(); ++i) kept.push_back(std::move(doc.lines[i]));
    doc.lines.swap(kept);
    return true;
  });
}

bool DeleteSection(const std::string& path, const std::string& section) {
  return Rewrite(path, StripCRLF(section), nullptr, nullptr);
}

bool WithWriteLock(const std::string& path, const std::function<bool()>& work) {
  WriteLock lock(path);
  if (!lock.Locked()) return false;
  if (!lock.Owner()) return work();
  tHeldLocks.push_back(path);
  bool done = work();
  tHeldLocks.pop_back();
  return done;
}

uint64_t DocumentSerial(std::string_view path) { return TakeThreadEntry(path).serial; }

void SetRecheckIntervalMs(unsigned ms) {
  gRecheckMs = ms;
  gEpoch.fetch_add(1, std::memory_order_release);
}

uint64_t Generation(const std::string& path) {
  std::lock_guard<std::shared_mutex> lock(gCacheLock);
  return FreshEntry(path).generation;
}

uint64_t ReadCount(const std::string& path) {
  std::lock_guard<std::shared_mutex> lock(gCacheLock);
  auto it = Cache().find(path);
  return it == Cache().end() ? 0 : it->second.reads;
}

void Forget(const std::string& path) { Distrust(path); }

int CopyCut(const std::string& text, char* buf, int size) {
  if (buf == nullptr || size <= 0) return 0;
  size_t n = text.size() < static_cast<size_t>(size) ? text.size() : static_cast<size_t>(size) - 1;
  memcpy(buf, text.data(), n);
  buf[n] = '\0';
  return static_cast<int>(n);
}

int CopyList(const std::vector<std::string>& items, char* buf, int size) {
  if (buf == nullptr || size <= 0) return 0;
  std::string packed;
  for (const std::string& item : items) {
    packed += item;
    packed += '\0';
  }
  if (packed.size() + 1 <= static_cast<size_t>(size)) {
    memcpy(buf, packed.data(), packed.size());
    buf[packed.size()] = '\0';
    if (packed.empty() && size >= 2) buf[1] = '\0';
    return static_cast<int>(packed.size());
  }
  // Too long: cut, end with two NULs and report size - 2, as Windows does.
  if (size < 2) {
    buf[0] = '\0';
    return 0;
  }
  memcpy(buf, packed.data(), static_cast<size_t>(size) - 2);
  buf[size - 2] = '\0';
  buf[size - 1] = '\0';
  return size - 2;
}

bool IsYesText(const char* text) {
  if (!text) return false;
  if (text[0] == 'Y' || text[0] == 'y' || text[0] == '1') return true;
  return strcasecmp(text, "TRUE") == 0 || strcasecmp(text, "On") == 0;
}

}  // namespace ini
