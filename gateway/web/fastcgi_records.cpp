// FastCGI records and CGI script output; see fastcgi_records.h.
#include "gateway/web/fastcgi_records.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace gw {

// Builds the bytes of a FastCGI request, picks the script's output out of the records that come
// back, and splits that output into status, headers and body. FcgiRequestRecords lays out the
// whole request through FcgiRecord and FcgiAppendNameValue. FcgiReader::Feed is a state machine
// whose place lives in have_, so it can stop at any byte and go on with the next call.
// ParseScriptOutput returns headers and body as views into the text it was given, so that text
// must outlive the result.
const char* FcgiTypeName(uint8_t type) {
  for (const auto& t : kFcgiRecordTypes)
    if (static_cast<uint8_t>(t.type) == type) return t.name;
  return "unknown";
}

namespace {

// The header has room for 16 bits of contentLength, so the content must be cut to kFcgiMaxContent
// first, as FcgiRecord does. Request id 258 goes out as the bytes 1 and 2.
void AppendHeader(std::string& out, FcgiType type, uint16_t requestId, size_t contentLength) {
  const unsigned char h[kFcgiHeaderSize] = {kFcgiVersion,
                                            static_cast<unsigned char>(type),
                                            static_cast<unsigned char>(requestId >> 8),
                                            static_cast<unsigned char>(requestId & 0xFF),
                                            static_cast<unsigned char>(contentLength >> 8),
                                            static_cast<unsigned char>(contentLength & 0xFF),
                                            0,
                                            0};
  out.append(reinterpret_cast<const char*>(h), sizeof h);
}

void AppendLength(std::string& out, size_t n) {
  if (n < 128) {
    out.push_back(static_cast<char>(n));
    return;
  }
  // The top bit of the first byte marks the four-byte form, which leaves 31 bits for the length:
  // 300 becomes 80 00 01 2C in hexadecimal.
  out.push_back(static_cast<char>(((n >> 24) & 0x7F) | 0x80));
  out.push_back(static_cast<char>((n >> 16) & 0xFF));
  out.push_back(static_cast<char>((n >> 8) & 0xFF));
  out.push_back(static_cast<char>(n & 0xFF));
}

}  // namespace

std::string FcgiRecord(FcgiType type, uint16_t requestId, std::string_view content) {
  content = content.substr(0, kFcgiMaxContent);
  std::string out;
  out.reserve(kFcgiHeaderSize + content.size());
  AppendHeader(out, type, requestId, content.size());
  out.append(content);
  return out;
}

void FcgiAppendNameValue(std::string& out, std::string_view name, std::string_view value) {
  AppendLength(out, name.size());
  AppendLength(out, value.size());
  out.append(name);
  out.append(value);
}

FcgiRequest FcgiRequestRecords(uint16_t requestId, const CgiParams& params, std::string_view body) {
  FcgiRequest r;
  // The role takes two bytes, high byte first, then come the flags and five reserved zeros.
  const char begin[8] = {0, static_cast<char>(kFcgiResponderRole), static_cast<char>(kFcgiKeepConnection), 0, 0, 0, 0, 0};
  r.bytes = FcgiRecord(FcgiType::kBeginRequest, requestId, std::string_view(begin, sizeof begin));
  std::string pairs;
  for (const auto& [name, value] : params) {
    std::string one;
    FcgiAppendNameValue(one, name, value);
    // Pairs go in whole, and the first that does not fit ends the loop, so shorter ones after it
    // are lost too. Parameters a script cannot do without belong at the front.
    if (pairs.size() + one.size() > kFcgiMaxContent) break;
    pairs += one;
    ++r.paramsKept;
  }
  r.bytes += FcgiRecord(FcgiType::kParams, requestId, pairs);
  r.bytes += FcgiRecord(FcgiType::kParams, requestId, {});
  // A body of 3200 bytes gives records of 1500, 1500 and 200 bytes; an empty body gives none, and
  // the empty record below ends the stream by itself.
  for (size_t at = 0; at < body.size(); at += kFcgiStdinChunk)
    r.bytes += FcgiRecord(FcgiType::kStdin, requestId, body.substr(at, kFcgiStdinChunk));
  r.bytes += FcgiRecord(FcgiType::kStdin, requestId, {});
  return r;
}

FcgiReader::Status FcgiReader::Feed(const char* data, size_t n, size_t* used) {
  size_t at = 0;
  while (status_ == Status::kMore && at < n) {
    if (have_ < kFcgiHeaderSize) {
      size_t take = std::min(kFcgiHeaderSize - have_, n - at);
      std::memcpy(header_ + have_, data + at, take);
      have_ += take;
      at += take;
      if (have_ < kFcgiHeaderSize) break;
      if (header_[0] != kFcgiVersion) {
        status_ = Status::kBadVersion;
        break;
      }
      type_ = header_[1];
      id_ = static_cast<uint16_t>((header_[2] << 8) | header_[3]);
      content_ = static_cast<size_t>((header_[4] << 8) | header_[5]);
      padding_ = header_[6];
      if (content_ + padding_ > kFcgiMaxRecordBody) {
        status_ = Status::kTooLarge;
        break;
      }
    }
    const size_t total = kFcgiHeaderSize + content_ + padding_;
    const size_t done = have_ - kFcgiHeaderSize;  // body bytes already taken
    size_t take = std::min(total - have_, n - at);
    // One piece can run from the content into the padding, so what is kept is capped at the
    // content left. With content 5, padding 3, 2 bytes done and 6 at hand, 3 are appended and 3
    // skipped.
    if (type_ == static_cast<uint8_t>(FcgiType::kStdout) && id_ == requestId_ && done < content_) {
      output.append(data + at, std::min(take, content_ - done));
    } else if (type_ == static_cast<uint8_t>(FcgiType::kStderr) && done < content_) {
      stderrBytes += std::min(take, content_ - done);
    }
    have_ += take;
    at += take;
    // A record with neither content nor padding completes here in the same pass as its header, so
    // it needs no further input.
    if (have_ == total) {
      ++recordsSeen;
      have_ = 0;
      if (type_ == static_cast<uint8_t>(FcgiType::kEndRequest) && id_ == requestId_) status_ = Status::kEnd;
    }
  }
  if (used) *used = at;
  return status_;
}

namespace {

// Offset just past the first line of text (its LF), or npos.
size_t LineEnd(std::string_view text, size_t from) {
  size_t lf = text.find('\n', from);
  return lf == std::string_view::npos ? lf : lf + 1;
}

bool StartsWithHeaderName(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '-' || text[i] == '_')) ++i;
  return i > 0 && i < text.size() && text[i] == ':';
}

// A line holding nothing but blanks and CRs.
bool IsEmptyLine(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\r' || c == '\n'; });
}

}  // namespace

ScriptOutput ParseScriptOutput(std::string_view output) {
  ScriptOutput r;
  r.status = "200 OK";
  size_t at = 0;
  if (output.size() >= 7 && strncasecmp(output.data(), "Status:", 7) == 0) {
    size_t v = 7;
    while (v < output.size() && (output[v] == ' ' || output[v] == '\t')) ++v;
    size_t e = v;
    while (e < output.size() && e - v < 250 && static_cast<unsigned char>(output[e]) >= 0x20 && output[e] != 0x7F) ++e;
    r.status.assign(output.substr(v, e - v));
    if (r.status.empty()) r.status = "200 OK";
    at = LineEnd(output, 0);
    // A status line without a LF is the whole output, which leaves the body empty.
    if (at == std::string_view::npos) at = output.size();
  }
  std::string_view rest = output.substr(at);
  if (!StartsWithHeaderName(rest)) {
    r.ok = true;
    r.body = rest;
    return r;
  }
  size_t line = 0;
  while (line < rest.size()) {
    size_t next = LineEnd(rest, line);
    if (next == std::string_view::npos) break;  // no empty line: an unfinished header block
    // next counts the bytes from the block's start to this line's end, so a block of exactly
    // kScriptHeaderMax bytes still passes.
    if (next > kScriptHeaderMax) break;
    if (IsEmptyLine(rest.substr(line, next - line))) {
      r.ok = true;
      r.headers = rest.substr(0, next);
      r.body = rest.substr(next);
      return r;
    }
    line = next;
  }
  return r;
}

}  // namespace gw
