// vasp_accounts: the service-provider accounts in VASPIN/<account>/VASP.INI
// (see dravon.h).
#include <sys/file.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/base/osfile.h"
#include "platform/dravon/dravon.h"
#include "platform/dravon/vasp_root.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/ini_password.h"

namespace {

const char kSection[] = "VASP";
const char kFileName[] = "VASP.INI";

// The account's keys, declared once for the reader and the writer.
enum class Kind { Text, Flag, Limit };
struct AccountKey {
  const char* key;
  Kind kind;
  size_t offset;
  size_t width;
};
const AccountKey kAccountKeys[] = {
    {"AllowMM7", Kind::Flag, offsetof(VASPUserRecord, allowMM7), 1},
    {"AllowSMTP", Kind::Flag, offsetof(VASPUserRecord, allowSMTP), 1},
    {"AllowHTTPPost", Kind::Flag, offsetof(VASPUserRecord, allowHTTPPost), 1},
    {"MessageLimitDay", Kind::Limit, offsetof(VASPUserRecord, messageLimitDay), 4},
    {"MessageLimitMonth", Kind::Limit, offsetof(VASPUserRecord, messageLimitMonth), 4},
    {"ForceSenderAddress", Kind::Flag, offsetof(VASPUserRecord, forceSender), 1},
    {"DefaultSenderAddress", Kind::Text, offsetof(VASPUserRecord, defaultSender),
     sizeof(VASPUserRecord::defaultSender)},
    {"AllowedIPAddresses", Kind::Text, offsetof(VASPUserRecord, allowedAddresses),
     sizeof(VASPUserRecord::allowedAddresses)},
};
constexpr const char* kPasswordKey = "Password";

// A name of at most 50 characters that is a folder name of its own.
bool IsUsableName(const char* name, size_t& length) {
  length = name ? strnlen(name, sizeof(VASPUserRecord::name)) : 0;
  return length < sizeof(VASPUserRecord::name) && osf::IsAccountFolderName(std::string_view(name ? name : "", length));
}

// VASPIN/ under the root, found without regard to case.
std::string AccountsFolder() {
  std::string root = VASPConfigRoot();
  std::string dir = osf::FindFileNoCaseCached(root, "VASPIN");
  return (dir.empty() ? root + "VASPIN" : dir) + "/";
}

// "<folder>/" of an existing account folder (any case), else empty.
std::string FindAccountFolder(const std::string& name) {
  std::string dir = osf::FindFileNoCaseCached(AccountsFolder(), name);
  return !dir.empty() && osf::IsDirectory(dir) ? dir + "/" : "";
}

// A decimal 32-bit count; anything else is 0 (no limit).
uint32_t ParseLimit(const std::string& text) {
  if (text.empty() || text.size() > 10) return 0;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(v);
}

void PutText(uint8_t* field, size_t width, const std::string& text) {
  memcpy(field, text.data(), text.size() < width ? text.size() : width - 1);
}

std::string FieldText(const uint8_t* field, size_t width) {
  const char* p = reinterpret_cast<const char*>(field);
  return std::string(p, strnlen(p, width - 1));
}

bool FillRecord(const std::string& path, VASPUserRecord& rec) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&rec);
  std::string stored;
  ini::GetString(path, kSection, kPasswordKey, stored);
  std::string password = core::UnscrambleINIPassword(core::kINIPasswordKey, stored);
  if (password.size() >= sizeof rec.password) return false;
  PutText(bytes + offsetof(VASPUserRecord, password), sizeof rec.password, password);
  std::fill(password.begin(), password.end(), '\0');
  for (const AccountKey& k : kAccountKeys) {
    std::string value;
    ini::GetString(path, kSection, k.key, value);
    if (k.kind == Kind::Flag) {
      bytes[k.offset] = ini::IsYesText(value.c_str()) ? 1 : 0;
    } else if (k.kind == Kind::Limit) {
      uint32_t n = ParseLimit(value);
      memcpy(bytes + k.offset, &n, sizeof n);  // the record is little-endian, as the host
    } else {
      PutText(bytes + k.offset, k.width, value);
    }
  }
  return true;
}

}  // namespace

static_assert(std::endian::native == std::endian::little, "VASPUserRecord limits are little-endian");

int VASPFindUserRecord(const char* name, VASPUserRecord* record) {
  size_t length;
  if (!record || !IsUsableName(name, length)) return 0;
  std::string dir = FindAccountFolder(std::string(name, length));
  if (dir.empty()) return 0;
  std::string path = osf::FindFileNoCaseCached(dir, kFileName);
  if (path.empty()) return 0;
  VASPUserRecord rec;
  memset(&rec, 0, sizeof rec);
  // The folder's own spelling: the last part of dir, which ends in '/'.
  size_t start = dir.rfind('/', dir.size() - 2) + 1;
  std::string folderName = dir.substr(start, dir.size() - 1 - start);
  memcpy(rec.name, folderName.data(), folderName.size() < sizeof rec.name ? folderName.size() : 0);
  if (!FillRecord(path, rec)) return 0;
  *record = rec;
  memset(&rec, 0, sizeof rec);
  return 1;
}

namespace {

// Writes rec's keys into the file at path (made when missing).
bool WriteKeys(const std::string& path, const VASPUserRecord& rec) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&rec);
  std::string plain = FieldText(bytes + offsetof(VASPUserRecord, password), sizeof rec.password);
  std::string stored = core::ScrambleINIPassword(core::kINIPasswordKey, plain);
  std::fill(plain.begin(), plain.end(), '\0');
  if (!ini::WriteString(path, kSection, kPasswordKey, stored.c_str())) return false;
  for (const AccountKey& k : kAccountKeys) {
    std::string value;
    if (k.kind == Kind::Flag) {
      value = bytes[k.offset] ? "Yes" : "No";
    } else if (k.kind == Kind::Limit) {
      uint32_t n;
      memcpy(&n, bytes + k.offset, sizeof n);
      value = std::to_string(n);
    } else {
      value = FieldText(bytes + k.offset, k.width);
    }
    if (!ini::WriteString(path, kSection, k.key, value.c_str())) return false;
  }
  return true;
}

}  // namespace

int VASPWriteUserRecord(const VASPUserRecord* record) {
  size_t length;
  if (!record || !IsUsableName(record->name, length)) return 0;
  std::string name(record->name, length);
  std::string dir = FindAccountFolder(name);
  if (dir.empty()) {
    dir = AccountsFolder() + name + "/";
    if (!osf::MakeDirs(dir)) return 0;
  }
  std::string path = osf::FindFileNoCase(dir, kFileName);
  if (path.empty()) path = dir + kFileName;
  // The keys go into a copy that replaces the file in one rename, so a
  // reader never sees a new password with the old address list (or a new
  // account before its limits), under the INI writers' lock of the file.
  osf::File lock;
  if (osf::OpenFile(path + ".LCK", osf::kRead, osf::kShareReadWrite, osf::kOpenAlways, false, lock) != 0) return 0;
  int rc;
  do rc = flock(lock.Fd(), LOCK_EX);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return 0;
  std::string temp = dir + ".~" + kFileName;
  osf::RemoveFile(temp);
  bool ok = (!osf::FileExists(path) || osf::CopyFile(path, temp)) && WriteKeys(temp, *record) &&
            osf::MoveFile(temp, path);
  osf::RemoveFile(temp);
  osf::RemoveFile(temp + ".LCK");
  ini::Forget(temp);
  ini::Forget(path);
  return ok ? 1 : 0;
}

int VASPDeleteUser(const char* name) {
  size_t length;
  if (!IsUsableName(name, length)) return 0;
  std::string dir = FindAccountFolder(std::string(name, length));
  if (dir.empty()) return 0;
  std::string path = osf::FindFileNoCase(dir, kFileName);
  if (path.empty() || !osf::RemoveFile(path)) return 0;
  ini::Forget(path);
  return 1;
}
