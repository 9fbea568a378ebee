/*
 * Turns a received MMS into a header text file and a folder of part files. ParseInboundMMS merges
 * the headers of the retrieved message and its notification into one block, claims a free name,
 * and then adds to one open header file in turn: the recipient, the decoded headers and the lines
 * for each saved part. Only the final rename makes the result visible, and the callback gets the
 * path after that. Nothing is kept in memory between calls; concurrent calls meet only in the
 * store folder, where making the part folder decides who owns a name.
 */
#include "gateway/inbound/mms_in_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/debug_log.h"
#include "core/message_id.h"
#include "core/mms_decode.h"
#include "core/mms_fields.h"
#include "core/mms_text_file.h"
#include "core/queue_create.h"
#include "core/queue_paths.h"
#include "core/receive_mms_callback.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"
#include "platform/wsp/wsp_numbers.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kTag = "ParseInboundMMS";
constexpr size_t kMaxHeaderBlock = 2048;

// A borrowed view: the caller's buffer must outlive it. Null data or a length of 0 stands for a
// PDU that was not supplied.
struct Pdu {
  const uint8_t* data;
  size_t length;
};

// Collects whole fields, code octet included, into a block held to kMaxHeaderBlock octets. The
// order of the calls is the order of the fields in the result.
class HeaderBlock {
 public:
  HeaderBlock(Pdu message, Pdu notification) : message_(message), notification_(notification) {}

  // The first field with code, from the message, else the notification.
  bool Take(uint8_t code) {
    for (const Pdu& pdu : {message_, notification_}) {
      if (!pdu.data || !pdu.length) continue;
      // The limit is the room still left: 48 once the block holds 2000 octets.
      std::optional<std::vector<uint8_t>> field =
          FindMMSHeaderField(pdu.data, pdu.length, code, kMaxHeaderBlock - block_.size());
      if (field) {
        block_.insert(block_.end(), field->begin(), field->end());
        return true;
      }
    }
    return false;
  }

  // Looks at the two PDUs and not at the block, and without a size limit, so a field that was left
  // out for lack of room still counts as present.
  bool Holds(uint8_t code) const {
    for (const Pdu& pdu : {message_, notification_}) {
      if (pdu.data && FindMMSHeaderField(pdu.data, pdu.length, code, SIZE_MAX)) return true;
    }
    return false;
  }

  // A field goes in whole or not at all, because a cut one would make the decoder misread what
  // follows.
  void Append(const std::vector<uint8_t>& field) {
    if (block_.size() + field.size() <= kMaxHeaderBlock) block_.insert(block_.end(), field.begin(), field.end());
  }

  const std::vector<uint8_t>& Bytes() const { return block_; }

 private:
  Pdu message_;
  Pdu notification_;
  std::vector<uint8_t> block_;
};

// The four leading fields are placed by hand, the rest follow by rising code, and Content-Type
// closes the block, as it ends the headers in an MMS PDU.
std::vector<uint8_t> RebuildHeaderBlock(const std::string& recipient, Pdu message, Pdu notification) {
  HeaderBlock b(message, notification);
  if (!b.Take(kMMSFieldMessageType)) b.Append({kMMSFieldMessageType, 0x84});
  for (uint8_t code : {kMMSFieldTransactionId, kMMSFieldVersion, kMMSFieldFrom}) b.Take(code);
  for (unsigned code = kMMSFieldBcc; code <= kMMSFieldLast; ++code) {
    // These codes are either placed outside the loop or, for Content-location, left out on
    // purpose; taking them here would store a field twice.
    switch (code) {
      case kMMSFieldContentLocation:
      case kMMSFieldContentType:
      case kMMSFieldMessageType:
      case kMMSFieldTransactionId:
      case kMMSFieldVersion:
      case kMMSFieldFrom:
        continue;
      default:
        b.Take(static_cast<uint8_t>(code));
    }
  }
  // Code octet, text, closing zero: the same shape a text field has in a PDU. An existing To, even
  // one too long for the block, is not replaced by the recipient.
  if (!b.Holds(kMMSFieldTo)) {
    std::vector<uint8_t> to{kMMSFieldTo};
    to.insert(to.end(), recipient.begin(), recipient.end());
    to.push_back(0);
    b.Append(to);
  }
  b.Take(kMMSFieldContentType);
  return b.Bytes();
}

// The names of one stored message. The part folder is made first: making
// it is what claims the random name, so the header file can be written
// under a hidden name and appear whole, when its parts are in place.
struct StoreNames {
  std::string headerPath;  // <store>XXXXXXXX.hdr
  std::string tempPath;    // <store>.~XXXXXXXX.hdr
  std::string folder;      // <store>XXXXXXXX/
};

std::optional<StoreNames> ReserveStoreNames(const std::string& store) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char id[16];
    std::snprintf(id, sizeof id, "%08X", GetRandomID());
    StoreNames n{store + id + ".hdr", store + ".~" + id + ".hdr", store + id + "/"};
    // Catches a header file whose folder is gone; mkdir alone would accept that id, and the final
    // rename would then fail.
    if (FileExists(n.headerPath)) continue;
    if (::mkdir(n.folder.c_str(), 0770) == 0) return n;
    // ENOENT means the store itself is missing. It is created on the first attempt only, so a
    // store that cannot be made ends with the error below on the next attempt instead of after
    // 1000.
    if (errno == ENOENT && attempt == 0) {
      CreatePathDirectories(n.folder);
      continue;
    }
    if (errno != EEXIST) {
      WriteDebugLogF(kTag, "Cannot create %s (error %d)", n.folder.c_str(), errno);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void SaveParts(const uint8_t* message, size_t length, const std::string& folderPath, osf::File& header) {
  // The closing slash is cut off first, so "<store>0A1B2C3D/" yields "0A1B2C3D" and not an empty
  // name.
  std::string folderName = GetFileNameFromPath(folderPath.substr(0, folderPath.size() - 1));
  std::vector<MMSBodyPart> parts = WalkMMSBodyParts(message, length);
  unsigned number = 0;
  for (const MMSBodyPart& part : parts) {
    // Counts parts that cannot be created too, so the number handed to ChooseMMSPartName is the
    // part's place in the message.
    ++number;
    std::string name = ChooseMMSPartName(part, number);
    osf::File file;
    if (!CreateMMSPartFile(folderPath, name, file)) continue;
    size_t written = 0;
    WriteFileWithRetry(file, message + part.dataOffset, part.dataLength, &written);
    file.Close();
    // Built after the file exists, so the header file never points to a part that was skipped.
    std::string lines = MMSPartLocationLine(folderName, name, part.contentType, part.charset);
    // A content id equal to the file name, in any case, adds nothing and gets no line.
    if (!part.contentId.empty() && !EqualNoCase(part.contentId, name))
      lines += MMSHeaderLine(kMMSContentIdLine, part.contentId);
    for (const std::string& h : part.headers) lines += MMSHeaderLine(kMMSContentHeaderLine, h);
    header.WriteAll(lines);
  }
}

}  // namespace

std::optional<std::string> ParseInboundMMS(const std::string& recipient, const uint8_t* notification,
                                           size_t notificationLength, const uint8_t* message,
                                           size_t messageLength) {
  // The length is forced to 0 for a null pointer, whatever the caller passed.
  Pdu m{message, message ? messageLength : 0};
  Pdu n{notification, notification ? notificationLength : 0};
  std::vector<uint8_t> block = RebuildHeaderBlock(recipient, m, n);
  std::optional<StoreNames> names = ReserveStoreNames(GetMMSInDirectory());
  if (!names) return std::nullopt;
  osf::File header;
  if (osf::OpenFile(names->tempPath, osf::kReadWrite, osf::kShareRead, osf::kCreateNew, false, header) != 0) {
    osf::RemoveFile(names->folder);
    return std::nullopt;
  }
  header.WriteAll(MMSHeaderLine(kMMSRecipientLine, recipient));
  DecodeMMSHeadersToFile(block.data(), block.size(), header);
  if (message) SaveParts(message, messageLength, names->folder, header);
  header.Close();
  // The rename refuses to replace an existing header. On failure the hidden file and the folder
  // with any saved parts are removed, so nothing of the message stays behind under this id.
  if (!RenameNoReplace(names->tempPath, names->headerPath)) {
    WriteDebugLogF(kTag, "Cannot name %s", names->headerPath.c_str());
    osf::RemoveFile(names->tempPath);
    DeleteDirectoryTree(names->folder);
    return std::nullopt;
  }
  ExecReceiveMMSCallback(names->headerPath);
  return names->headerPath;
}

}  // namespace gw
