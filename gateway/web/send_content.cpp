// send_content: content loading, the MMS hand-over and the segment writing
// of the content kinds (see send_content.h).
#include "gateway/web/send_content.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/debug_log.h"
#include "core/http_client.h"
#include "core/request_params.h"
#include "core/util/fileutil.h"
#include "core/util/gwmem.h"
#include "core/util/strutil.h"
#include "core/util/text_escape.h"
#include "gateway/settings/settings.h"
#include "gateway/web/admission.h"
#include "gateway/web/send_recipients.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

// Turns the content parameters of a send request into bytes and passes the result on by one of two
// routes. Content comes from inline text, an uploaded file or a fetched URL, and is decoded from
// hexadecimal when it starts with a known signature. One route stages the bytes on disk, replaces
// the request held in ctx with an MMS request and runs the parser and kind selection again on it.
// The other takes finished segments through admission and the recipient loop. The small formatting
// helpers build the UDH and record text for those segments. Both routes share ctx, so anything
// needed from the original request has to be read before its text is replaced.
constexpr const char* kTag = "ThreadProcessConnection";
constexpr size_t kMaxFileName = 260;
constexpr int kFetchSeconds = 120;

std::string TempFolder() {
  char privateDir[MAX_PATH];
  GetPrivateDataDirectory(privateDir);
  return std::string(privateDir) + "TEMP/";
}

// The buffer has one byte more than size for the NUL, so up to size bytes of value fit. The result
// ends at the first NUL.
std::string Parameter(WebRequestContext& ctx, const char* name, size_t size) {
  std::vector<char> buf(size + 1, '\0');
  GetRequestParameter(ctx.request.data, name, buf.data(), buf.size());
  return buf.data();
}

bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name.find_first_of("/\\:") == std::string::npos && name.find("..") == std::string::npos;
}

// The file an upload of this request left in the staging area.
bool ReadUploadedFile(const SendParameters& p, const std::string& name, std::string& out) {
  if (!IsPlainFileName(name)) {
    WriteDebugLogF(kTag, "Content file name refused: %s", name.c_str());
    return false;
  }
  bool ours = false;
  // The whole name must match exactly, case included.
  for (const std::string& u : p.uploads) ours = ours || u == name;
  if (!ours) {
    WriteDebugLogF(kTag, "Content file %s was not uploaded with this request", name.c_str());
    return false;
  }
  const std::string path = TempFolder() + name;
  bool read = osf::ReadWholeFile(path, out);
  // Removal does not depend on the read succeeding, so an upload can be consumed only once; a
  // second call for the same name finds no file.
  osf::RemoveFile(path);
  return read;
}

bool IsHttpURL(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return true;  // fetched as http://<url>
  std::string name = url.substr(0, scheme);
  return EqualNoCase(name, "http") || EqualNoCase(name, "https");
}


std::string FileNameOfURL(const std::string& url) {
  std::string path = url.substr(0, url.find('?'));
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() > kMaxFileName) name.resize(kMaxFileName);
  return name;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


}  // namespace

// Replaces the request text by text (a GWmalloc block, as the reader made).
bool ReplaceRequest(WebRequestContext& ctx, const std::string& text) {
  // The new block is allocated and filled before the old request is touched, so a failed
  // allocation returns false with the request still intact.
  char* block = static_cast<char*>(GWmalloc(text.size() + 1));
  if (!block) return false;
  std::memcpy(block, text.data(), text.size());
  block[text.size()] = '\0';
  // Forgetting comes before the old text is freed, so that no parameter state tied to that text
  // outlives it.
  RequestParamScope::Forget();
  ctx.request.FreeData();
  ctx.request.data = block;
  ctx.request.length = text.size();
  return true;
}

std::string ForwardedSendArguments(WebRequestContext& ctx, const SendParameters& p) {
  std::string out;
  if (!p.sender.empty()) out += "&SENDER=" + UrlEncode(p.sender);
  if (!p.validity.empty()) out += "&VALIDITY=" + UrlEncode(p.validity);
  if (p.replyRequested) out += "&ReplyRequested=Yes";
  if (p.receiptRequested) out += "&ReceiptRequested=Yes";
  // ExtraHttpArgList is a run of NUL-terminated names closed by an empty one; each step skips a
  // name and its NUL. The values are read from the current request, so this must run before
  // ReplaceRequest.
  for (const char* name = RunState.ExtraHttpArgList; *name; name += std::strlen(name) + 1) {
    std::string value = Parameter(ctx, name, 8192);
    if (!value.empty()) out += std::string("&") + name + "=" + UrlEncode(value);
  }
  return out;
}

FetchPolicy SendAPIFetchPolicy() {
  char host[256] = "";
  MMSCIniGetProfileString("MMSC", "HostName", "", host, sizeof host);
  return FetchPolicyFor(host);
}

bool FetchContentURL(const std::string& url, std::string& out) {
  if (!IsHttpURL(url)) {
    WriteDebugLogF(kTag, "Content URL refused (only http and https): %s", MaskURLPasswords(url).c_str());
    return false;
  }
  char* response = nullptr;
  size_t headerLength = 0;
  size_t bodyLength = 0;
  std::string error;
  const FetchPolicy policy = SendAPIFetchPolicy();
  if (!RetrieveURL(url.c_str(), nullptr, &response, nullptr, &headerLength, &bodyLength, 0, 0, nullptr, kFetchSeconds,
                   &error, &policy)) {
    WriteDebugLogF(kTag, "Content URL %s: %s", MaskURLPasswords(url).c_str(), error.c_str());
    return false;
  }
  // The response block holds headers and body together. The body is copied by length, not as a C
  // string, so binary content with NUL bytes survives.
  out.assign(response + headerLength, bodyLength);
  GWfree(response);
  return true;
}

bool DecodeSignedHexContent(std::string& data, const std::vector<const char*>& signatures) {
  bool signed_ = false;
  // The test runs on the raw text, so separators inside the signature itself prevent a match; they
  // are skipped only further on.
  for (const char* s : signatures) signed_ = signed_ || StartsWithNoCase(data.c_str(), s);
  if (!signed_) return false;
  std::string bytes;
  // high holds the first digit of a pair, or -1 when none is waiting. "4D 54 6" gives the bytes 4D
  // and 54, and the lone 6 is never written.
  int high = -1;
  for (char c : data) {
    int v = HexValue(c);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      bytes.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  data = std::move(bytes);
  return true;
}

ContentData LoadRequestContentData(WebRequestContext& ctx, const SendParameters& p, const ContentSource& source) {
  ContentData out;
  // Percent-decoding only shortens a value, so a buffer as long as the request holds even one that
  // fills it.
  const size_t textSize = std::max<size_t>(ctx.request.length, 8192) + 16;
  std::string text = Parameter(ctx, source.textParameter, textSize);
  if (!text.empty()) {
    out.bytes = std::move(text);
    out.loaded = true;
  }
  if (!out.loaded) {
    std::string file = Parameter(ctx, source.fileParameter, kMaxFileName);
    // A file that was read but is empty still counts as loaded, so the URL is not tried. A refused
    // or unreadable one falls through to the URL.
    if (!file.empty() && ReadUploadedFile(p, file, out.bytes)) {
      out.fileName = file;
      out.loaded = true;
    }
  }
  if (!out.loaded) {
    std::string url = Parameter(ctx, source.urlParameter, 8192);
    TrimTrailingWhitespace(url);
    if (!url.empty() && FetchContentURL(url, out.bytes)) {
      out.fileName = FileNameOfURL(url);
      out.loaded = true;
    }
  }
  if (out.loaded && !out.bytes.empty()) DecodeSignedHexContent(out.bytes, source.hexSignatures);
  return out;
}

StagingFolder::StagingFolder() {
  const std::string temp = TempFolder();
  osf::MakeDirs(temp);
  std::string pattern = temp + "content-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // mkdtemp replaces the X characters in buf with a unique suffix, which is why a writable copy of
  // the pattern is needed. On failure path_ stays empty, which makes ok() false and the destructor
  // do nothing.
  if (mkdtemp(buf.data())) {
    path_ = std::string(buf.data()) + "/";
    name_ = GetFileNameFromPath(buf.data());
  } else {
    WriteDebugLogF(kTag, "Unable to create a staging folder in %s", temp.c_str());
  }
}

StagingFolder::~StagingFolder() {
  if (!path_.empty()) DeleteDirectoryTree(path_.substr(0, path_.size() - 1));
}

void BuildMMSDeliveryRequest(WebRequestContext& ctx, SendParameters& p, const std::string& fileName,
                             const std::string& content, const char* subjectBlock, bool withText) {
  std::string request = "GET /?PhoneNumber=";
  const uint32_t count = StringListCount(p.recipients);
  for (uint32_t i = 0; i < count; ++i) {
    if (i) request += ",";
    const char* r = StringListGet(p.recipients, i);
    request += UrlEncode(r ? r : "");
  }
  if (withText) {
    // Only tests that a Text parameter is present, hence the tiny size; the full value comes from
    // p.text, which can also hold Data.
    std::string text = Parameter(ctx, "Text", 8);
    if (!text.empty() && !p.binary && !p.text.empty()) request += "&MMSTEXT=" + UrlEncode(p.text);
  }
  // Appended without encoding, so the caller supplies it ready for a URL, with its leading "&".
  request += subjectBlock;
  // Declared at function level because its destructor deletes the folder: the staged file has to
  // exist until SelectSendKind below has returned.
  StagingFolder staging;
  if (staging.ok()) {
    osf::File f;
    if (osf::OpenFile(staging.path() + fileName, osf::kReadWrite, osf::kShareRead | osf::kShareWrite,
                      osf::kCreateAlways, false, f) == 0) {
      if (!f.WriteAll(content)) WriteDebugLogF(kTag, "Unable to write %s", fileName.c_str());
    }
  }
  request += "&MMSFILE=" + UrlEncode(staging.name() + "/" + fileName);
  request += ForwardedSendArguments(ctx, p) + " HTTP/1.0\r\n\r\n";
  if (!ReplaceRequest(ctx, request)) {
    SendContentErrorPage(ctx, "Internal Error", "Error:  Internal Error", "The request could not be completed.");
    return;
  }
  ctx.keepAlive = 0;
  WriteDebugLog(kTag, MaskRequestTarget(ctx.request.data).c_str());
  // The rewritten request is parsed into a fresh object, so its recipients, totals and error state
  // start clean instead of mixing with those of p.
  auto mms = std::make_unique<SendParameters>();
  ParseSendParameters(ctx, *mms);
  if (ctx.handled || !mms->valid) return;
  // The staged file is this request's own upload to the MMS kind.
  if (staging.ok()) mms->uploads.push_back(staging.name() + "/" + fileName);
  SelectSendKind(ctx, *mms);
}

void SubmitContentSegments(WebRequestContext& ctx, SendParameters& p, std::vector<PreparedPart> parts,
                           const ContentKind& kind, uint32_t reference) {
  const uint32_t count = static_cast<uint32_t>(parts.size());
  // count is the number of segments per recipient: 3 recipients and 2 segments are passed as 3 and
  // 2, not as 6.
  if (!p.local && !CheckSubmissionAdmission(ctx, p, StringListCount(p.recipients), count, kind.preBinary, kind.prePid,
                                            kind.preDcs, kind.preUdh, kind.preData)) {
    return;
  }
  PreparedMessage msg;
  for (PreparedPart& part : parts) {
    part.logType = kind.logType;
    part.userLogType = kind.userLogType;
  }
  msg.parts = std::move(parts);
  msg.admissionParts = count;
  msg.allowBulk = false;
  msg.independentParts = kind.independentParts;
  // Zero leaves the reference to the recipient loop; a single part needs no shared segment name.
  msg.segmentReference = count > 1 ? reference : 0;
  SubmitToRecipients(ctx, p, msg);
}

ContentLimits CurrentContentLimits(uint8_t reference) {
  const auto settings = CurrentSettings();
  ContentLimits limits;
  limits.ref16 = settings->ConcatRef16Bit != 0;
  // Zero and negative settings both fall back to 6.
  limits.maxSegments = settings->MaxRingToneFragmentCount > 0 ? static_cast<unsigned>(settings->MaxRingToneFragmentCount) : 6;
  limits.reference = reference;
  return limits;
}

// With reference 2A hexadecimal, segment 1 of 3 gives "00032A0301", or "0804002A0301" in the
// 16-bit form. The reference is a single byte, so the upper half of the 16-bit field is 00. Count
// and number are masked to a byte, which keeps the element at a fixed length within buf.
std::string ConcatElement(const ContentLimits& limits, unsigned count, unsigned number) {
  char buf[16];
  if (limits.ref16) {
    std::snprintf(buf, sizeof buf, "0804%04X%02X%02X", limits.reference, count & 0xFF, number & 0xFF);
  } else {
    std::snprintf(buf, sizeof buf, "0003%02X%02X%02X", limits.reference, count & 0xFF, number & 0xFF);
  }
  return buf;
}

// key carries its own "=", since nothing is put between key and value.
std::string ContentLine(const char* key, const std::string& value) {
  return std::string(key) + EscapeQueueData(value) + "\r\n";
}

std::string HexByteLine(const char* key, unsigned value) { return key + HexByte(value) + "\r\n"; }

void SendContentErrorPage(WebRequestContext& ctx, const char* title, const std::string& heading,
                          const std::string& text) {
  WriteDebugLogF(kTag, "%s: %s", title, heading.c_str());
  SendWebErrorPage(ctx, "400 Bad Request", PageBody(title, heading, text));
}

std::string HexByte(unsigned value) {
  char buf[4];
  // The mask keeps the result at two digits: 300 (12C hexadecimal) gives "2C".
  std::snprintf(buf, sizeof buf, "%02X", value & 0xFF);
  return buf;
}

std::string HexOf(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type matters: a negative char would index outside digits for bytes from 80
  // hexadecimal up.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace gw
