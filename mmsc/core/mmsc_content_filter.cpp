// mmsc_content_filter: see mmsc_content_filter.h.
#include "mmsc/core/mmsc_content_filter.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "core/content_types.h"
#include "core/debug_log.h"
#include "core/mms_decode.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "mmsc/core/mmsc_wsp.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

namespace mmsc {
namespace {

// Decides whether a media type, or any part of an encoded message, is on the operator's block
// list. The checks take a shared snapshot from CurrentBlockList, which refreshes it under the
// state's lock, and then work on it without the lock. CheckMMSBlockedContent tests the message's
// own type before MultipartBlocked walks the body, and IsMMSContentTypeAllowed tests for blocking
// before it consults what is allowed.
constexpr const char* kTag = "CheckMMSBlockedContent";
constexpr int64_t kLookIntervalSeconds = 15;
constexpr size_t kMaxEntry = 1023;
constexpr size_t kMaxFileBytes = 1 << 20;
constexpr size_t kMaxParts = 1001;
constexpr int kMaxDepth = 10;

constexpr const char* kAlwaysAllowed[] = {"image/jpeg", "image/gif", "image/vnd.wap.wbmp", "text/plain",
                                          "application/smil"};

struct BlockList {
  std::unordered_set<std::string> entries;  // lower case
  int64_t writeTime = 0;
};

// The lock guards the other three fields; looked marks that a first look took place, whatever
// lastLook holds.
struct BlockListState {
  std::mutex lock;
  std::shared_ptr<const BlockList> list;
  int64_t lastLook = 0;
  bool looked = false;
};

BlockListState& State() {
  static BlockListState state;
  return state;
}

// Returns null when the file cannot be opened or read, and the caller then keeps its old list. The
// write time was taken before the read, so a later change of the file still shows as a different
// time.
std::shared_ptr<const BlockList> ReadBlockList(const std::string& path, int64_t writeTime) {
  auto list = std::make_shared<BlockList>();
  list->writeTime = writeTime;
  osf::File file;
  if (osf::OpenFile(path, osf::kRead | osf::kRegularOnly, osf::kShareReadWrite, osf::kOpenExisting, false, file) != 0)
    return nullptr;
  std::string text(kMaxFileBytes, '\0');
  long n = file.Read(text.data(), text.size());
  if (n < 0) return nullptr;
  text.resize(static_cast<size_t>(n));
  for (size_t i = 0; i < text.size();) {
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x21) ++i;
    size_t start = i;
    while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x21) ++i;
    if (i > start) list->entries.insert(core::ToLowerText(text.substr(start, std::min(i - start, kMaxEntry))));
  }
  return list;
}

// The list in force, read again when 15 seconds have passed and the file
// changed.
std::shared_ptr<const BlockList> CurrentBlockList() {
  BlockListState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  const int64_t now = WallClockSeconds();
  // A clock set back would otherwise hold off the next look until it caught up with lastLook.
  if (!s.looked || now - s.lastLook > kLookIntervalSeconds || now < s.lastLook) {
    s.looked = true;
    // Set before the file is tried, so a failed read also waits out the interval.
    s.lastLook = now;
    char data[MAX_PATH];
    GetProgramDataDirectory(data);
    std::string path = osf::FindFileNoCase(data, "MMSBLOCK.TXT");
    int64_t writeTime = path.empty() ? 0 : osf::FileWriteTime(path);
    // A write time of 0 stands for no file and leaves the list as it is.
    if (writeTime && (!s.list || s.list->writeTime != writeTime)) {
      std::shared_ptr<const BlockList> fresh = ReadBlockList(path, writeTime);
      if (fresh) s.list = std::move(fresh);
    }
  }
  return s.list;
}

// " Image/PNG ; name=a" becomes "image/png", the lower-case form in which the entries are stored.
std::string MediaType(const char* contentType) {
  std::string type = contentType ? contentType : "";
  type = type.substr(0, type.find(';'));
  core::TrimTrailingWhitespace(type);
  return core::ToLowerText(core::SkipWhitespace(type.c_str()));
}

bool Blocked(const BlockList& list, const std::string& type) {
  return !list.entries.empty() && list.entries.count(MediaType(type.c_str())) > 0;
}

bool IsMultipart(const std::string& type) {
  return core::StartsWithNoCase(type.c_str(), "application/vnd.wap.multipart.") ||
         core::StartsWithNoCase(type.c_str(), "multipart/");
}

core::MMSDecodeProfile FilterProfile() {
  core::MMSDecodeProfile p = MMSCDecodeProfile();
  p.walkTag = kTag;
  p.maxParts = kMaxParts;
  return p;
}

// True when a part of the multipart body in pdu[begin, end) is blocked or
// the body cannot be walked whole.
bool MultipartBlocked(const BlockList& list, const uint8_t* pdu, size_t begin, size_t end, int depth) {
  // The outermost body is depth 1, so ten levels are walked and an eleventh counts as blocked.
  if (depth > kMaxDepth) return true;
  static const core::MMSDecodeProfile profile = FilterProfile();
  core::MMSMultipartWalk walk = core::WalkMMSMultipart(pdu, begin, end, profile);
  for (const core::MMSBodyPart& part : walk.parts) {
    if (Blocked(list, part.contentType)) return true;
    // Part offsets count from the start of pdu, so the nested walk gets the same buffer with
    // narrower bounds.
    if (IsMultipart(part.contentType) && part.dataLength > 0 &&
        MultipartBlocked(list, pdu, part.dataOffset, part.dataOffset + part.dataLength, depth + 1))
      return true;
  }
  // Reached when no part that was read is blocked; an incomplete walk may have left parts unseen.
  return !walk.complete;
}

}  // namespace

bool IsBlockedContentType(const char* contentType) {
  std::shared_ptr<const BlockList> list = CurrentBlockList();
  return list && Blocked(*list, contentType ? contentType : "");
}

bool CheckMMSBlockedContent(const uint8_t* pdu, size_t length) {
  std::shared_ptr<const BlockList> list = CurrentBlockList();
  // Without entries the body is never walked, so a malformed one is not reported as blocked.
  if (!list || list->entries.empty() || !pdu) return false;
  std::optional<size_t> body = core::FindMMSBodyOffset(pdu, length);
  if (!body) return false;
  std::optional<std::vector<uint8_t>> field = FindMMSHeaderField(pdu, length, 0x84, length);
  std::string type;
  // The field's first byte is stepped over, so a field of one byte has no value and type stays
  // empty.
  if (field && field->size() > 1) {
    const uint8_t* p = field->data() + 1;
    type = core::DecodeMMSContentType(p, field->data() + field->size(), MMSCDecodeProfile());
  }
  if (Blocked(*list, type)) return true;
  if (!type.empty() && !IsMultipart(type)) return false;  // an unreadable type is walked all the same
  return *body < length && MultipartBlocked(*list, pdu, *body, length, 1);
}

bool IsMMSContentTypeAllowed(const char* contentType) {
  if (!contentType || !*contentType || IsBlockedContentType(contentType)) return false;
  for (const char* type : kAlwaysAllowed)
    if (core::EqualNoCase(contentType, type)) return true;
  if (!core::ReadMMSCTypeValue(kMMSContentTypesSection, contentType, 1023).empty()) return true;
  char value[64];
  MMSCIniGetProfileString("MMSC", "SMTPAllowAllContentTypes", "No", value, sizeof value);
  return core::IsTrueValue(value) != 0;
}

void ResetMMSBlockListForTests() {
  BlockListState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // The list must go too: with an unchanged write time a kept list would not be read again.
  s.list.reset();
  s.looked = false;
}

}  // namespace mmsc
