/*
 * Fits a stored MMS message to a handset's version while it is sent. SendMMSFileSetVersion reads
 * the first block, has EditFirstBlock cut unfit header fields and rewrite the version octet in
 * memory, and only then builds Content-Length, because a cut shortens the body. Later blocks go
 * out as read, so header fields beyond the first block stay as stored. VersionedFileSize runs the
 * same edit on a scratch block to arrive at the same length without sending.
 */
#include "mmsc/web/version_strip.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/debug_log.h"
#include "core/http_io.h"
#include "mmsc/store/store_record.h"
#include "platform/wsp/wsp_numbers.h"

namespace mmsc {
using core::WriteDebugLog;
using core::WriteDebugLogF;
namespace {

constexpr const char* kTag = "SendMMSFileSetVersion";
constexpr uint8_t kContentType = 0x84;
constexpr uint8_t kMMSVersion = 0x8D;

// The fields an m-retrieve-conf may carry.
constexpr uint8_t kKept[] = {0x82, 0x84, 0x85, 0x86, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8F, 0x90,
                             0x96, 0x97, 0x98, 0x99, 0x9A, 0x9C, 0x9D, 0x9E, 0x9F, 0xA0, 0xA1,
                             0xA3, 0xA4, 0xB1, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBD};

// The last field code each version knows.
uint8_t LastCodeOf(uint8_t version) {
  switch (version) {
    case 0x90: return 0x98;
    case 0x91: return 0xA1;
    case 0x92: return 0xB3;
    default: return 0xBF;
  }
}

// The version's limit is tested before the list, so a listed code can still go: for version 0x90,
// code 0x99 is in kKept but lies above 0x98 and is removed. 0x8D passes both tests for every
// version, so the version field is still there for SetVersionField.
bool Removed(uint8_t code, uint8_t version) {
  if (code < 0x80) return false;  // a field named by text
  if (code > LastCodeOf(version)) return true;
  for (uint8_t k : kKept)
    if (k == code) return false;
  return true;
}

void SetVersionField(uint8_t* block, size_t length, uint8_t version) {
  const uint8_t* end = block + length;
  uint8_t* p = block;
  while (p < end && *p != kContentType) {
    uint8_t* value = const_cast<uint8_t*>(core::SkipWSPValue(p, end));
    if (*p == kMMSVersion) {
      // Only a one-octet short integer, marked by its high bit, can be overwritten in place
      // without moving the octets after it.
      if (value < end && (*value & 0x80) && (version & 0x80)) {
        WriteDebugLogF(kTag, "%s", MMSVersionText(version));
        *value = version;
      }
      return;
    }
    uint8_t* next = const_cast<uint8_t*>(core::SkipWSPValue(value, end));
    if (next <= p) return;
    p = next;
  }
}

}  // namespace

size_t EditFirstBlock(uint8_t* block, size_t& length, uint64_t fileSize, uint8_t version) {
  if (version == 0 || !block) return 0;
  size_t removed = 0;
  // Must be taken before the loop: each cut shrinks length, and a file held whole would then look
  // longer than its block.
  const bool wholeFile = fileSize <= length;
  size_t pos = 0;
  while (pos < length && block[pos] != kContentType) {
    const uint8_t* end = block + length;
    const uint8_t* value = core::SkipWSPValue(block + pos, end);
    const uint8_t* next = core::SkipWSPValue(value, end);
    size_t fieldEnd = static_cast<size_t>(next - block);
    // A field that does not advance ends the walk, which would otherwise never finish.
    if (fieldEnd <= pos) break;
    // A field that runs to the block's end may go on in the next block:
    // only a field wholly inside the block is cut out.
    if (fieldEnd >= length && !wholeFile) break;
    if (Removed(block[pos], version)) {
      size_t cut = fieldEnd - pos;
      // With a field from 40 to 45 in a block of 100, the 55 octets behind it move down to 40 and
      // length becomes 95. pos stays, as the next field now starts there.
      std::memmove(block + pos, block + fieldEnd, length - fieldEnd);
      length -= cut;
      removed += cut;
      continue;
    }
    pos = fieldEnd;
  }
  if (removed) WriteDebugLogF(kTag, "Stripped unsupported header for MMS Version %s", MMSVersionText(version));
  SetVersionField(block, length, version);
  return removed;
}

uint64_t VersionedFileSize(osf::File& file, uint8_t version) {
  int64_t size = file.Size();
  if (size <= 0 || !file.Seek(0)) return size > 0 ? static_cast<uint64_t>(size) : 0;
  std::vector<uint8_t> block(kVersionBlockSize);
  long got = file.Read(block.data(), block.size());
  size_t length = got > 0 ? static_cast<size_t>(got) : 0;
  size_t removed = EditFirstBlock(block.data(), length, static_cast<uint64_t>(size), version);
  file.Seek(0);
  return static_cast<uint64_t>(size) - removed;
}

bool SendMMSFileSetVersion(int sock, SSLSession session, osf::File& file, const std::string& header,
                           uint8_t version) {
  if (!file.Seek(0)) return false;
  int64_t size = file.Size();
  uint64_t left = size > 0 ? static_cast<uint64_t>(size) : 0;
  // Each thread keeps its buffers: fresh ones per answer would make the
  // heap grow and shrink (page faults) at every retrieval.
  thread_local std::vector<uint8_t> block;
  thread_local std::string first;
  block.resize(kVersionBlockSize);
  long got = left ? file.Read(block.data(), static_cast<size_t>(std::min<uint64_t>(left, block.size()))) : 0;
  size_t length = got > 0 ? static_cast<size_t>(got) : 0;
  left -= length;
  // For a file of 40000 octets the first read leaves 23616. If the edit removes 12, the announced
  // total is 39988, which is the 16372 octets left in the block plus the 23616 still to stream.
  uint64_t total = length + left;
  total -= EditFirstBlock(block.data(), length, length + left, version);
  first.assign(header).append("Content-Length: ").append(std::to_string(total)).append("\r\n\r\n");
  WriteDebugLogF(kTag, "Content-Length: %llu", static_cast<unsigned long long>(total));
  // The edited octets are copied behind the header lines, which frees block for the reads below.
  first.append(reinterpret_cast<const char*>(block.data()), length);
  auto send = [&](const void* data, size_t n) {
    if (core::SendData(sock, session, data, n)) return true;
    WriteDebugLogF("SendAFile", "Error %08X (%u) sending response", static_cast<unsigned>(errno),
                   static_cast<unsigned>(errno));
    return false;
  };
  if (!send(first.data(), first.size())) return false;
  while (left > 0) {
    got = file.Read(block.data(), static_cast<size_t>(std::min<uint64_t>(left, block.size())));
    if (got <= 0) break;  // the end of the file, or a read error, ends the transfer
    left -= static_cast<uint64_t>(got);
    if (!send(block.data(), static_cast<size_t>(got))) return false;
  }
  return true;
}

}  // namespace mmsc
