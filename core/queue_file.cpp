// queue_file: the queued message file's loader and writers (see
// queue_file.h).
#include "core/queue_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/address_util.h"
#include "core/connection_section.h"
#include "core/debug_log.h"
#include "core/util/datetime_util.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "platform/quillet/quillet.h"

namespace core {

namespace {

constexpr size_t kFixedBuffer = 8192;

enum class KeyKind : uint8_t {
  Text,            // copied, cut to the field
  Data,            // copied, cut, then unescaped
  Hex8,            // leading hexadecimal digits, low 8 bits
  FlagBits,        // true adds bits to Flags
  Switch,          // int32 1 or 0
  LocalUserRoute,  // "SMSCRoute=localuser:" the rest to RouteToLocalUser
  Modem,           // text, and RouteName from the connection's section
};

struct QueueKey {
  const char* key;  // as matched, "=" included
  KeyKind kind;
  size_t offset;
  size_t size;
  uint32_t bits;
  bool whole = true;  // a cut value would change the message sent
};

#define FIELD(f) offsetof(SMSMessageRecord, f), sizeof(SMSMessageRecord::f)
#define NO_FIELD 0, 0
constexpr bool kNote = false;  // a text for the logs only: cut freely

// The loader's keys; a line is taken by the first that begins it. Keys
// that begin with the same letter are in the order they are tried.
const QueueKey kQueueKeys[] = {
    {"AcctInfo=", KeyKind::Text, FIELD(AcctInfo), 0, kNote},
    {"BillingInfo=", KeyKind::Text, FIELD(BillingInfo), 0},
    {"Binary=", KeyKind::Switch, FIELD(Binary), 0},
    {"Data=", KeyKind::Data, FIELD(Data), 0},
    {"dcs=", KeyKind::Hex8, FIELD(dcs), 0},
    {"DuplicateMessageFor2Way=", KeyKind::Switch, FIELD(DuplicateMessageFor2Way), 0},
    {"ModemName=", KeyKind::Modem, FIELD(ModemName), 0, kNote},
    {"NonDelReceiptRequested=", KeyKind::FlagBits, NO_FIELD, kFlagNonDelReceiptRequested},
    {"PhoneNumber=", KeyKind::Text, FIELD(PhoneNumber), 0},
    {"pid=", KeyKind::Hex8, FIELD(pid), 0},
    {"RouteToLocalUser=", KeyKind::Text, FIELD(RouteToLocalUser), 0},
    {"ReceivedSMSC=", KeyKind::Text, FIELD(ReceivedSMSC), 0, kNote},
    {"ReplyRequested=", KeyKind::FlagBits, NO_FIELD, kFlagReplyRequested},
    {"ReceiptRequested=", KeyKind::FlagBits, NO_FIELD, kFlagReceiptRequested},
    {"ReceiptFailed=", KeyKind::FlagBits, NO_FIELD, kFlagReceipt | kFlagReceiptFailed},
    {"ReceiptDelivered=", KeyKind::FlagBits, NO_FIELD, kFlagReceipt | kFlagReceiptDelivered},
    {"ReceiptIntransit=", KeyKind::FlagBits, NO_FIELD, kFlagReceipt | kFlagReceiptIntransit},
    {"ReceiptMessageId=", KeyKind::Text, FIELD(ReceiptMessageId), 0},
    {"RecombineFlag=", KeyKind::Switch, FIELD(RecombineFlag), 0},
    {"Sender=", KeyKind::Text, FIELD(Sender), 0},
    {"SubmittedBy=", KeyKind::Text, FIELD(SubmittedBy), 0, kNote},
    {"SubmitUser=", KeyKind::Text, FIELD(SubmitUser), 0},
    {"ServiceType=", KeyKind::Text, FIELD(ServiceType), 0},
    {"SMSCRoute=localuser:", KeyKind::LocalUserRoute, FIELD(RouteToLocalUser), 0},
    {"SMSCRoute=", KeyKind::Text, FIELD(SMSCRoute), 0},
    {"SMPPOptions=", KeyKind::Text, FIELD(SMPPOptions), 0},
    {"UDH=", KeyKind::Text, FIELD(UDH), 0},
    {"Validity=", KeyKind::Text, FIELD(Validity), 0},
};

#undef FIELD
#undef NO_FIELD

// One line of the text: from the first byte above 0x20 (line ends, blanks
// and empty lines skipped) to the next control character.
bool NextLine(const char*& p, const char* end, const char*& line, const char*& lineEnd) {
  while (p < end && static_cast<unsigned char>(*p) <= 0x20) ++p;
  if (p >= end) return false;
  line = p;
  while (p < end && static_cast<unsigned char>(*p) >= 0x20) ++p;
  lineEnd = p;
  return true;
}

bool LineBegins(const char* line, const char* lineEnd, const char* prefix) {
  size_t n = std::strlen(prefix);
  return static_cast<size_t>(lineEnd - line) >= n && EqualNoCase(std::string_view(line, n), prefix);
}

bool IsSectionLine(const char* line, const char* lineEnd) {
  return LineBegins(line, lineEnd, "[SMS]") || LineBegins(line, lineEnd, "[SMS-IN]");
}

// Copies [from, to) into a field of size bytes, cut and NUL-terminated.
void CopyCut(char* field, size_t size, const char* from, const char* to) {
  size_t n = static_cast<size_t>(to - from);
  if (n > size - 1) n = size - 1;
  std::memcpy(field, from, n);
  field[n] = '\0';
}


uint8_t LeadingHex8(const char* from, const char* to) {
  uint32_t v = 0;
  for (; from < to && IsHexDigit(*from); ++from) v = v * 16 + static_cast<uint32_t>(HexDigitValue(*from));
  return static_cast<uint8_t>(v & 0xFF);
}

bool IsTrueText(const char* from, const char* to) {
  char text[16];  // longer than any true value, so a longer text stays false
  CopyCut(text, sizeof text, from, to);
  return IsTrueValue(text) != 0;
}

void ApplyKey(SMSMessageRecord& rec, const QueueKey& k, const char* value, const char* valueEnd) {
  char* base = reinterpret_cast<char*>(&rec);
  switch (k.kind) {
    case KeyKind::Text:
    case KeyKind::LocalUserRoute:
      CopyCut(base + k.offset, k.size, value, valueEnd);
      break;
    case KeyKind::Data:
      CopyCut(base + k.offset, k.size, value, valueEnd);
      UnescapeQueueData(base + k.offset);
      break;
    case KeyKind::Hex8:
      *reinterpret_cast<uint8_t*>(base + k.offset) = LeadingHex8(value, valueEnd);
      break;
    case KeyKind::FlagBits:
      if (IsTrueText(value, valueEnd)) rec.Flags |= k.bits;
      break;
    case KeyKind::Switch:
      *reinterpret_cast<int32_t*>(base + k.offset) = IsTrueText(value, valueEnd) ? 1 : 0;
      break;
    case KeyKind::Modem:
      CopyCut(base + k.offset, k.size, value, valueEnd);
      if (rec.ModemName[0]) {
        std::string name = GetConnectionRouteName(rec.ModemName);
        CopyCut(rec.RouteName, sizeof rec.RouteName, name.data(), name.data() + name.size());
      }
      break;
  }
}

void SetLoadError(SMSMessageRecord& rec, const char* format, ...) __attribute__((format(printf, 2, 3)));
void SetLoadError(SMSMessageRecord& rec, const char* format, ...) {
  if (rec.LoadError[0]) return;  // the first fault is the one reported
  va_list args;
  va_start(args, format);
  std::vsnprintf(rec.LoadError, sizeof rec.LoadError, format, args);
  va_end(args);
}

// A line of the message section: as NextLine, but a Data line runs on
// over TAB and the other control characters to the line end.
bool NextMessageLine(const char*& p, const char* end, const char*& line, const char*& lineEnd) {
  if (!NextLine(p, end, line, lineEnd)) return false;
  if (LineBegins(line, lineEnd, "Data=")) p = lineEnd = QueueDataValueEnd(lineEnd, end);
  return true;
}

// True when the control characters after a value hold a line end (or the
// text ends there): the value was not cut by a CR, TAB or NUL inside it.
bool EndsAtLineEnd(const char* valueEnd, const char* end) {
  const char* q = valueEnd;
  for (; q < end && static_cast<unsigned char>(*q) < 0x20; ++q)
    if (*q == '\n') return true;
  return q == end;
}

void ParseMessageText(const char* text, size_t length, SMSMessageRecord& rec) {
  const char* p = text;
  const char* end = text + length;
  while (p < end && static_cast<unsigned char>(*p) <= 0x20 && *p != 0x1A) ++p;
  if (p >= end) {
    SetLoadError(rec, "empty file");
    return;
  }
  if (*p == 0x1A) {  // an end-of-file mark: nothing here
    SetLoadError(rec, "not a message file (end-of-file mark first)");
    return;
  }

  const char *line = nullptr, *lineEnd = nullptr;
  bool found = false;
  while (!found && NextLine(p, end, line, lineEnd)) found = IsSectionLine(line, lineEnd);
  if (!found) {
    SetLoadError(rec, "not a message file (no [SMS] or [SMS-IN] section)");
    return;
  }

  bool more = NextMessageLine(p, end, line, lineEnd);
  for (; more && *line != '['; more = NextMessageLine(p, end, line, lineEnd)) {
    const char first = ToLowerChar(*line);
    for (const QueueKey& k : kQueueKeys) {
      // The first letter rules out nearly every key before a whole compare.
      if (ToLowerChar(k.key[0]) != first || !LineBegins(line, lineEnd, k.key)) continue;
      const char* value = line + std::strlen(k.key);
      if (k.offset == offsetof(SMSMessageRecord, PhoneNumber) && k.kind == KeyKind::Text &&
          !EndsAtLineEnd(lineEnd, end))
        SetLoadError(rec, "PhoneNumber holds a control character");
      bool text = k.kind == KeyKind::Text || k.kind == KeyKind::Data || k.kind == KeyKind::LocalUserRoute;
      if (text && k.whole && static_cast<size_t>(lineEnd - value) > k.size - 1)
        SetLoadError(rec, "%.*s longer than %zu characters", static_cast<int>(std::strcspn(k.key, "=")), k.key,
                     k.size - 1);
      ApplyKey(rec, k, value, lineEnd);
      break;
    }
  }

  for (; more; more = NextLine(p, end, line, lineEnd))
    if (LineBegins(line, lineEnd, "[ErrorDetail]")) break;
  if (!more) return;
  while (NextLine(p, end, line, lineEnd) && *line != '[') {
    std::string l(line, lineEnd);
    if (LineBegins(line, lineEnd, "RetryCount=")) {
      rec.RetryCount = ParseIniNumber(l.c_str() + 11);
    } else if (LineBegins(line, lineEnd, "LastRetryTime=")) {
      ParseQueueTimestamp(l.c_str() + 14, rec.LastRetryTime);
    } else if (LineBegins(line, lineEnd, "FirstAttemptTime=")) {
      ParseQueueTimestamp(l.c_str() + 17, rec.FirstAttemptTime);
    }
  }
}

void SetReadError(SMSMessageRecord& rec) {
  std::memset(&rec, 0, sizeof rec);
  std::strcpy(rec.PhoneNumber, "ERROR");
  std::strcpy(rec.SMSCRoute, "ErrorLoadMessage");
}

// An even number of hexadecimal digits (none at all included).
bool IsHexOctets(const char* text) {
  size_t n = 0;
  for (; text[n]; ++n)
    if (!IsHexDigit(text[n])) return false;
  return n % 2 == 0;
}

void AppendClean(ByteBuffer*& buffer, const char* text) {
  std::string clean = WithoutControlChars(text ? text : "");
  ByteBufferAppend(buffer, clean.data(), clean.size());
}

// The file's size as it was opened (or as it is now), -1 when unknown.
int64_t QueueFileSize(osf::File& file) {
  int64_t size = file.SizeAtOpen() >= 0 ? file.SizeAtOpen() : file.Size();
  if (size < 0) WriteDebugLogF("LoadSMSMessage", "Error %u from GetFileSize", static_cast<unsigned>(errno));
  return size;
}

// Reads up to want bytes from the start (less when the file shrank
// meanwhile); nullopt on a read error.
std::optional<size_t> ReadQueueFileInto(osf::File& file, char* buffer, size_t want) {
  size_t total = 0;
  while (total < want) {
    size_t got = 0;
    if (!ReadFileWithRetry(file, buffer + total, want - total, &got)) {
      WriteDebugLogF("LoadSMSMessage", "Error %u from ReadFile", static_cast<unsigned>(errno));
      return std::nullopt;
    }
    if (got == 0) break;
    total += got;
  }
  return total;
}

}  // namespace

void LoadSMSMessage(osf::File& file, SMSMessageRecord& record) {
  std::memset(&record, 0, sizeof record);
  if (QueueFileReadHook(file) != 0) return;
  int64_t size = QueueFileSize(file);
  if (size < 0) {
    SetReadError(record);
    return;
  }
  // Small files, nearly all of them, need no heap block.
  char fixed[kFixedBuffer];
  std::vector<char> heap;
  char* buffer = fixed;
  if (static_cast<uint64_t>(size) >= kFixedBuffer) {
    heap.resize(static_cast<size_t>(size) + 1);
    buffer = heap.data();
  }
  std::optional<size_t> total = ReadQueueFileInto(file, buffer, static_cast<size_t>(size));
  if (!total) {
    SetReadError(record);
    return;
  }
  buffer[*total] = '\0';
  ParseMessageText(buffer, *total, record);
}

bool ReadQueueFileText(osf::File& file, std::string& text) {
  int64_t size = QueueFileSize(file);
  if (size < 0) return false;
  text.resize(static_cast<size_t>(size));
  std::optional<size_t> total = ReadQueueFileInto(file, text.data(), text.size());
  if (!total) return false;
  text.resize(*total);
  return true;
}

void LoadSMSMessageText(osf::File& file, const std::string& text, SMSMessageRecord& record) {
  std::memset(&record, 0, sizeof record);
  if (QueueFileReadHook(file) != 0) return;
  ParseMessageText(text.c_str(), text.size(), record);
}

const char* QueueDataValueEnd(const char* from, const char* end) {
  while (from < end && *from != '\r' && *from != '\n' && *from != '\0') ++from;
  return from;
}

std::string QueuedMessageFault(const SMSMessageRecord& r) {
  if (r.LoadError[0]) return r.LoadError;
  if (!r.PhoneNumber[0]) return "no recipient (PhoneNumber)";
  if (!IsHexOctets(r.UDH)) return "UDH is not hexadecimal octets";
  if (r.Binary && !IsHexOctets(r.Data)) return "binary Data is not hexadecimal octets";
  return "";
}

std::string RecipientFault(const SMSMessageRecord& r, bool allowAlpha) {
  std::string recipient = r.PhoneNumber;
  CleanPhoneNumber(recipient, nullptr, allowAlpha);
  if (recipient.empty() || recipient == "+")
    return std::string("invalid recipient address \"") + r.PhoneNumber + "\"";
  return "";
}

long FindErrorDetailSection(const char* text, size_t length) {
  const char* p = text;
  const char* end = text + length;
  const char *line = nullptr, *lineEnd = nullptr;
  bool inMessage = false;
  while (inMessage ? NextMessageLine(p, end, line, lineEnd) : NextLine(p, end, line, lineEnd)) {
    if (!inMessage) {
      inMessage = IsSectionLine(line, lineEnd);
    } else if (LineBegins(line, lineEnd, "[ErrorDetail]")) {
      return static_cast<long>(line - text);
    }
  }
  return -1;
}

char* TerminateLineAtControl(char* text, char& saved) {
  while (static_cast<unsigned char>(*text) >= 0x20) ++text;
  saved = *text;
  *text = '\0';
  return text;
}

char* TerminateLineAtCRLF(char* text, char& saved) {
  while (*text && *text != '\r' && *text != '\n') ++text;
  saved = *text;
  *text = '\0';
  return text;
}

void AppendQueueSection(ByteBuffer*& buffer, const char* sectionLine) {
  AppendClean(buffer, sectionLine);
  if (buffer) ByteBufferAppendString(buffer, "\r\n");
}

void AppendQueueValue(ByteBuffer*& buffer, const char* key, const char* value) {
  AppendClean(buffer, key);
  if (buffer) ByteBufferAppendString(buffer, "=");
  if (buffer) AppendClean(buffer, value);
  if (buffer) ByteBufferAppendString(buffer, "\r\n");
}

void AppendQueueData(ByteBuffer*& buffer, const char* data, size_t length) {
  std::string_view text(data ? data : "", data ? length : 0);
  if (QueueDataDropsBytes(text)) WriteDebugLog("AppendQueueData", "NUL characters left out of the message text");
  std::string line = "Data=" + EscapeQueueData(text) + "\r\n";
  ByteBufferAppend(buffer, line.data(), line.size());
}

bool WriteQueueBuffer(osf::File& file, const ByteBuffer* buffer) {
  if (!buffer) return false;
  size_t written = 0;
  return WriteFileWithRetry(file, buffer->Data(), buffer->length, &written) && written == buffer->length;
}

}  // namespace core
