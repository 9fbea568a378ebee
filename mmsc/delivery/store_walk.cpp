/*
 * Reads the message store on disk and turns its record files into plain structures, changing
 * nothing there. A caller lists the digit-named folders, takes one hour folder as a sorted listing
 * with a stem index, and then finds a message's files in that listing rather than on disk. Record
 * text is read whole under a size limit and parsed into sections that keep the first line of each
 * key. Folder paths are joined to file names by plain concatenation, so they must end in a slash.
 */
#include "mmsc/delivery/store_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "core/util/strutil.h"
#include "platform/quillet/ini.h"

namespace mmsc {

namespace {

// Lengths the tasks read record values with (buffer sizes less the NUL).
constexpr size_t kSenderChars = 149;
constexpr size_t kSubjectChars = 249;
constexpr size_t kMessageIdChars = 149;
constexpr size_t kApplicIdChars = 99;
constexpr size_t kSubmitUserChars = 149;

bool AllDigits(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

StoreEntryKind KindOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return StoreEntryKind::kOther;
  if (S_ISLNK(st.st_mode)) return StoreEntryKind::kLink;
  if (S_ISDIR(st.st_mode)) return StoreEntryKind::kFolder;
  if (S_ISREG(st.st_mode)) return StoreEntryKind::kFile;
  return StoreEntryKind::kOther;
}

template <typename Visit>
void ReadFolder(const std::string& dir, Visit visit) {
  // A folder that cannot be opened gives no visits, so callers see the same result as for an empty
  // one.
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (struct dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    StoreEntryKind kind;
    switch (e->d_type) {
      case DT_DIR: kind = StoreEntryKind::kFolder; break;
      case DT_REG: kind = StoreEntryKind::kFile; break;
      case DT_LNK: kind = StoreEntryKind::kLink; break;
      // Some file systems leave the type out of the directory entry; only then is an lstat spent
      // on the name.
      case DT_UNKNOWN: kind = KindOf(dir + e->d_name); break;
      default: kind = StoreEntryKind::kOther; break;
    }
    visit(std::string(e->d_name), kind);
  }
  ::closedir(d);
}

std::string Cut(const std::string& value, size_t chars) { return value.substr(0, chars); }

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The first value of key (any case) in lines, cut; empty when absent.
const std::string* FindLine(const MinuteRecordLines& lines, std::string_view key) {
  for (const auto& line : lines)
    if (core::EqualNoCase(line.first, key)) return &line.second;
  // Null tells an absent key apart from one that is present with an empty value; Value gives an
  // empty string for both.
  return nullptr;
}

std::string Value(const MinuteRecordLines& lines, std::string_view key, size_t chars) {
  const std::string* v = FindLine(lines, key);
  return v ? Cut(*v, chars) : std::string();
}

// Only values are cut, never keys. The default of npos leaves a value whole, because substr stops
// at the end of the string.
MinuteRecordSection Indexed(const MinuteRecordLines& lines, size_t chars = std::string::npos) {
  MinuteRecordSection out;
  for (const auto& [key, value] : lines) out.Add(key, Cut(value, chars));
  return out;
}

bool IsYes(const MinuteRecordLines& lines, std::string_view key) {
  const std::string* v = FindLine(lines, key);
  return v && ini::IsYesText(v->c_str());
}

int64_t Seconds(const struct statx_timestamp& t) { return t.tv_sec; }

// Birth time where the file system keeps one, else the last-write time; 0 when missing.
int64_t BirthTime(const std::string& path) {
  struct statx sx;
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) != 0) return 0;
  // The mask tells which times the file system filled in. A birth time of zero or less counts as
  // missing and falls through to the last-write time.
  if ((sx.stx_mask & STATX_BTIME) && sx.stx_btime.tv_sec > 0) return Seconds(sx.stx_btime);
  return (sx.stx_mask & STATX_MTIME) ? Seconds(sx.stx_mtime) : 0;
}

}  // namespace

std::vector<std::string> ListStoreFolders(const std::string& dir, size_t digits) {
  std::vector<std::string> out;
  ReadFolder(dir, [&](std::string name, StoreEntryKind kind) {
    if (kind == StoreEntryKind::kFolder && name.size() == digits && AllDigits(name)) out.push_back(std::move(name));
  });
  // All names have the same number of digits, so sorting them as text also sorts them as numbers:
  // "02" comes before "10".
  std::sort(out.begin(), out.end());
  return out;
}

HourFolderListing ListHourFolder(const std::string& dir) {
  HourFolderListing out;
  ReadFolder(dir, [&](std::string name, StoreEntryKind kind) { out.entries.push_back({std::move(name), kind}); });
  // Sort before the index is built: byStem holds positions in entries, and a later sort would
  // leave them pointing at other files.
  std::sort(out.entries.begin(), out.entries.end(),
            [](const StoreFolderEntry& a, const StoreFolderEntry& b) { return a.name < b.name; });
  for (size_t i = 0; i < out.entries.size(); ++i) {
    const std::string& name = out.entries[i].name;
    out.byStem[Lower(std::string_view(name).substr(0, name.find('.')))].push_back(i);
  }
  return out;
}

bool IsRecordName(const StoreFolderEntry& entry) {
  const std::string& n = entry.name;
  // The length test comes first because substr would throw if size() - 4 wrapped around on a
  // shorter name.
  return entry.kind == StoreEntryKind::kFile && n.size() > 4 && core::EqualNoCase(n.substr(n.size() - 4), ".INI");
}

// Cuts at the last '.', while the listing's index cuts at the first: "A.B.INI" gives the stem
// "A.B", which FilesOfMessage looks up in the group "a".
std::string StemOf(std::string_view name) {
  size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

std::vector<StoreFolderEntry> FilesOfMessage(const HourFolderListing& listing, std::string_view stem) {
  std::vector<StoreFolderEntry> out;
  auto group = listing.byStem.find(Lower(stem.substr(0, stem.find('.'))));
  if (group == listing.byStem.end()) return out;
  for (size_t i : group->second) {
    const StoreFolderEntry& e = listing.entries[i];
    std::string_view n = e.name;
    // A group may hold more than one message. For the stem "A.B" this drops "A.INI", and the next
    // test drops "A.BC", whose character after the stem is not '.'.
    if (n.size() < stem.size() || !core::EqualNoCase(n.substr(0, stem.size()), stem)) continue;
    if (n.size() == stem.size() || n[stem.size()] == '.') out.push_back(e);
  }
  return out;
}

std::string MessageFileName(const HourFolderListing& listing, std::string_view stem, std::string_view ext) {
  for (const StoreFolderEntry& e : FilesOfMessage(listing, stem)) {
    std::string_view n = e.name;
    // The exact length keeps "A.x.MMS" from being taken for stem "A" with extension "MMS".
    if (n.size() == stem.size() + 1 + ext.size() && core::EqualNoCase(n.substr(stem.size() + 1), ext)) return e.name;
  }
  return {};
}

std::optional<std::string> ReadStoreFile(const std::string& path, size_t maxBytes) {
  // O_NOFOLLOW makes the open fail on a symbolic link. O_NONBLOCK keeps it from waiting on a pipe
  // without a writer before fstat can turn the pipe away.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st;
  // Type and size come from the open descriptor, so they describe the file being read even if the
  // path is replaced meanwhile.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= maxBytes) {
    // Read straight into the text; a file that grew meanwhile is read on
    // in steps, up to the limit.
    std::string text(static_cast<size_t>(st.st_size) + 1, '\0');
    size_t got = 0;
    ssize_t n;
    // The buffer has one byte more than the file, so the end shows as a read of 0 bytes into free
    // room. With a full buffer the request itself would be 0 bytes long and look like the end.
    while ((n = ::read(fd, text.data() + got, text.size() - got)) > 0) {
      got += static_cast<size_t>(n);
      if (got > maxBytes) break;
      // With a limit of 100 and a file of 60 bytes the buffer starts at 61. If the file has grown
      // it goes to min(122, 101) = 101, and filling that last byte makes got 101, which ends the
      // loop as too large.
      if (got == text.size()) text.resize(std::min(text.size() * 2, maxBytes + 1));
    }
    // Only a clean end of file within the limit gives a result; a read error or an oversized file
    // leaves nullopt, never part of the text.
    if (n == 0 && got <= maxBytes) {
      text.resize(got);
      out = std::move(text);
    }
  }
  ::close(fd);
  return out;
}

std::optional<std::string> ReadRecordText(const std::string& path) { return ReadStoreFile(path, kMaxRecordBytes); }

const std::string* MinuteRecordSection::Find(std::string_view key) const {
  auto it = index.find(Lower(key));
  return it == index.end() ? nullptr : &lines[it->second].second;
}

void MinuteRecordSection::Add(std::string key, std::string value) {
  // The place stored is where the next line will go, so index and lines stay in step. Lines
  // appended in any other way would not be seen by Find.
  if (!index.emplace(Lower(key), lines.size()).second) return;
  lines.emplace_back(std::move(key), std::move(value));
}

MinuteRecord ParseMinuteRecord(const std::string& text) {
  MinuteRecord r;
  // Each section as the profile reader finds it: the first of its name.
  std::vector<ini::TextSection> sections = ini::GetSectionsOfText(text);
  // Returns a reference into sections, which must stay alive and unchanged while it is used. A
  // missing section gives a shared empty list, so the reads below need no check of their own.
  auto section = [&sections](std::string_view name) -> const MinuteRecordLines& {
    static const MinuteRecordLines kNone;
    for (const ini::TextSection& s : sections)
      if (core::EqualNoCase(s.first, name)) return s.second;
    return kNone;
  };
  const MinuteRecordLines& message = section("Message");
  r.sender = Value(message, "Sender", kSenderChars);
  r.subject = Value(message, "Subject", kSubjectChars);
  r.originalMessageId = Value(message, "OriginalMessageID", kMessageIdChars);
  r.senderApplicId = Value(message, "SenderApplicID", kApplicIdChars);
  r.recipApplicId = Value(message, "RecipApplicID", kApplicIdChars);
  r.statuses = Indexed(section("Recipient Status"));
  r.notifyIds = Indexed(section("NotifyID"));
  r.notifyPdus = Indexed(section("NotifyPDU"));
  r.notifySubmitUsers = Indexed(section("NotifySubmitUser"), kSubmitUserChars);
  const MinuteRecordLines& retry = section("Retry");
  r.lastRetry = Value(retry, "LastRetry", 32);
  std::string count = Value(retry, "RetryCount", 32);
  // Text without a leading number gives 0 and "12x" gives 12. A number too big for the type comes
  // back as the largest value and is then held at 1000000.
  unsigned long n = std::strtoul(count.c_str(), nullptr, 10);
  r.retryCount = n > 1000000 ? 1000000u : static_cast<unsigned>(n);
  r.undeliveredScanned = IsYes(section("UndeliveredScan"), "Scanned");
  r.nonDeliveryScanned = IsYes(section("NonDeliveryNotification"), "Scanned");
  r.converted = Indexed(section("UndeliveredConverted"));
  r.reported = Indexed(section("NonDeliveryReported"));
  return r;
}

bool HasFetched(std::string_view status) {
  return core::EqualNoCase(status, "Delivered") || core::EqualNoCase(status, "Delivrd");
}

bool AllFetched(const MinuteRecord& record) {
  return std::all_of(record.statuses.lines.begin(), record.statuses.lines.end(),
                     [](const auto& line) { return HasFetched(line.second); });
}

MessageTimes ReadMessageTimes(const std::string& folder, const std::string& recordName,
                              const std::string& messageName) {
  MessageTimes t;
  struct stat st;
  if (::lstat((folder + recordName).c_str(), &st) == 0) t.changed = st.st_mtim.tv_sec;
  if (!messageName.empty()) t.created = BirthTime(folder + messageName);
  // Also reached when the message file has gone since the folder was listed, as BirthTime gives 0
  // for it.
  if (t.created == 0) t.created = BirthTime(folder + recordName);
  return t;
}

}  // namespace mmsc
