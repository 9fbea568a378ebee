// sar_reassembly: see sar_reassembly.h.
#include "gateway/delivery/sar_reassembly.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/debug_log.h"
#include "core/queue_file.h"
#include "core/util/gsm_text.h"
#include "core/util/strutil.h"
#include "core/util/text_convert.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

// Joins the queued segment files of one long message into a single UDH and one data value.
// ReassembleLongMessage takes count and number from the selected file's name, opens the sibling
// segments in the same folder, then reads the files in number order and settles the text or binary
// form last. No state is kept between calls: the opened files live in the caller's vector and hold
// their locks until it is cleared.
constexpr const char* kTag = "ReassembleLongMessage";
constexpr unsigned kMaxSegments = 256;  // the selected one and up to 255 others
constexpr int kSegmentTextSize = 4096;

// Reads an unsigned number in the base from p; false without digits.
bool ReadNumber(const char*& p, int base, unsigned& value) {
  char* end = nullptr;
  unsigned long v = std::strtoul(p, &end, base);
  // strtoul accepts a sign and would wrap "-1" to a huge value, so a leading sign is refused. The
  // range test matters where unsigned long has 64 bits. p moves only on success.
  if (end == p || *p == '-' || *p == '+' || v > 0xFFFFFFFFul) return false;
  value = static_cast<unsigned>(v);
  p = end;
  return true;
}

// Data= and UDH= of the "[SMS]" section of a queue file's text.
void ReadSegmentValues(const std::string& text, std::string& data, std::string& udh) {
  data.clear();
  udh.clear();
  bool inSection = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = pos;
    while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x20) ++end;
    if (inSection && StartsWithNoCase(SkipBlanks(text.c_str() + pos), "Data="))  // on to the line end
      end = static_cast<size_t>(QueueDataValueEnd(text.data() + end, text.data() + text.size()) - text.data());
    std::string line = text.substr(pos, end - pos);
    // Steps over one control byte; the LF of a CR LF pair then gives an empty line, which matches
    // no key.
    pos = end + 1;
    const char* start = SkipBlanks(line.c_str());
    if (!inSection) {
      inSection = StartsWithNoCase(start, "[SMS]");
      continue;
    }
    if (*start == '[') break;
    if (StartsWithNoCase(start, "Data=")) {
      // The copy is writable and keeps the closing NUL, because UnescapeQueueData gets a bare char
      // pointer without a length.
      std::vector<char> value(start + 5, start + std::strlen(start) + 1);
      data = UnescapeQueueData(value.data());
    } else if (StartsWithNoCase(start, "UDH=")) {
      udh = start + 4;
    }
  }
}

bool ReadWholeOpenFile(osf::File& file, std::string& text) { return file.Seek(0) && file.ReadAll(text); }

}  // namespace

// "SAR-4477-1f-3-2.req" gives name part "SAR-4477", reference 31, count 3 and number 2. Text after
// the number is not checked, and a failure may leave the earlier outputs filled.
bool ParseSegmentFileName(const char* fileName, std::string& namePart, unsigned& reference, unsigned& count,
                          unsigned& number) {
  reference = count = number = 0;
  if (!fileName || !StartsWithNoCase(fileName, "SAR-")) return false;
  const char* dash = std::strchr(fileName + 4, '-');
  if (!dash) return false;
  namePart.assign(fileName, static_cast<size_t>(dash - fileName));
  const char* p = dash + 1;
  if (!ReadNumber(p, 16, reference) || *p++ != '-') return false;
  if (!ReadNumber(p, 10, count) || *p++ != '-') return false;
  return ReadNumber(p, 10, number);
}

// "0B05040B8423F000032A0301" declares 11 bytes: element 05 with 4 data bytes stays, element 00
// with 3 goes, and the new length byte gives "0605040B8423F0".
std::string RemoveConcatenationElements(const char* udhHex) {
  const char* p = udhHex ? udhHex : "";
  if (std::strlen(p) < 2) return "";
  size_t length = ReadHexByte(p);
  if (length > kMaxReassembledUDHBytes) length = kMaxReassembledUDHBytes;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < length && p[0] && p[1]; ++i) bytes.push_back(ReadHexByte(p));
  std::vector<uint8_t> kept;
  size_t i = 0;
  while (i + 2 <= bytes.size()) {
    uint8_t id = bytes[i];
    size_t elementLength = bytes[i + 1];
    if (i + 2 + elementLength > bytes.size()) break;
    if (id != 0x00 && id != 0x08) kept.insert(kept.end(), bytes.begin() + i, bytes.begin() + i + 2 + elementLength);
    i += 2 + elementLength;
  }
  if (kept.empty()) return "";
  std::string out;
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(kept.size()));
  out += hex;
  for (uint8_t b : kept) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    out += hex;
  }
  return out;
}

// The selected file stays open on every return, though its read position moves. Use out only after
// kRebuilt, since a failure can leave it partly filled.
ReassemblyResult ReassembleLongMessage(QueuedMessage& message, ReassemblyKind kind, std::vector<HeldSegment>& segments,
                                       ReassembledMessage& out) {
  segments.clear();
  out = ReassembledMessage{};
  std::string namePart;
  unsigned reference = 0, count = 0, number = 0;
  // A number outside 1 to count would never match k below, so the selected file's own data would
  // be left out.
  if (!ParseSegmentFileName(message.fileName.c_str(), namePart, reference, count, number) || count == 0 ||
      number == 0 || count > kMaxSegments || number > count)
    return ReassemblyResult::kNotSegment;

  // Relies on path ending in fileName; what remains keeps its trailing separator.
  std::string folderPath = message.path.substr(0, message.path.size() - message.fileName.size());
  std::string relativeFolder = message.folder.empty() ? "" : message.folder + "/";
  // The other segments, opened with the same lock as the selected file.
  for (unsigned k = 1; k <= count; ++k) {
    if (k == number) continue;
    char name[400];
    std::snprintf(name, sizeof name, "%s-%x-%u-%u.req", namePart.c_str(), reference, count, k);
    std::string path = osf::FindFileNoCase(folderPath, name);
    HeldSegment segment;
    if (path.empty() ||
        osf::OpenFile(path, osf::kReadWrite | osf::kRegularOnly, osf::kShareRead, osf::kOpenExisting, false,
                      segment.file) != 0) {
      WriteDebugLogF(kTag, "Segment %s is not available", name);
      segments.clear();  // closes every segment opened so far
      return ReassemblyResult::kIncomplete;
    }
    segment.path = path;
    segment.fileName = path.substr(folderPath.size());
    segment.relativeName = relativeFolder + segment.fileName;
    segments.push_back(std::move(segment));
  }

  const int dcs = message.record.dcs;
  const bool gsm7 = IsGSM7BitDCS(dcs);
  out.udh = RemoveConcatenationElements(message.record.UDH);
  const bool decodeText = gsm7 && (kind == ReassemblyKind::Smpp || out.udh.empty());
  size_t held = 0;
  for (unsigned k = 1; k <= count; ++k) {
    // The others were stored in ascending order without the selected one, so held follows k: for
    // segment 2 of 3, k=1 reads segments[0], k=2 the selected file and k=3 segments[1].
    osf::File& file = k == number ? message.file : segments[held++].file;
    std::string text, data, udh;
    if (!ReadWholeOpenFile(file, text)) {
      segments.clear();
      return ReassemblyResult::kIncomplete;
    }
    ReadSegmentValues(text, data, udh);
    if (decodeText) {
      std::vector<char> utf8(kSegmentTextSize);
      // Decoded before joining and with the segment's own UDH, whose length decides at which bit
      // the first septet starts.
      GSM7ToUTF8String(udh.c_str(), data.c_str(), utf8.data(), kSegmentTextSize);
      data = utf8.data();
    }
    // Tested before appending, so exactly kMaxReassembledData characters still pass.
    if (out.data.size() + data.size() > kMaxReassembledData) {
      WriteDebugLogF(kTag, "Long message %s is longer than %zu characters", message.fileName.c_str(),
                     kMaxReassembledData);
      segments.clear();
      return ReassemblyResult::kTooLong;
    }
    out.data += data;
  }
  out.count = count;
  out.binary = true;
  if (gsm7 && out.udh.empty()) {
    out.binary = false;
  } else if (gsm7 && kind == ReassemblyKind::Smpp) {
    std::vector<uint8_t> codes(kMaxGSMSeptets);
    size_t n = UTF8ToGSMSeptets(out.data.c_str(), codes.data(), 0);
    std::string packed;
    // Two hex digits make one byte, so "0605040B8423F0" passes 7 as the UDH length, its length
    // byte included.
    PackSeptetsToHex(codes.data(), n, packed, out.udh.size() / 2);
    out.data = packed;
  }
  return ReassemblyResult::kRebuilt;
}

}  // namespace gw
