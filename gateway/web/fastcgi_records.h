// fastcgi_records: the FastCGI 1.0 records the gateway sends to its PHP
// workers and reads back from them, and the CGI script output's header
// part. Pure byte work: no sockets, no logs.
//
// Contract:
//  - Every record has the 8-byte header of kFcgiHeaderSize (version 1,
//    type, request id and content length big-endian, padding length, a
//    reserved byte). The record types are declared once, in
//    kFcgiRecordTypes.
//  - FcgiRequestRecords gives the whole request of one responder call:
//    begin request (keep the connection), all parameters in one record,
//    the empty parameters record, the body as stdin records of at most
//    kFcgiStdinChunk bytes and the empty stdin record. Name and value
//    lengths take one byte below 128, else four with the top bit set.
//    Parameters that do not fit one record (kFcgiMaxContent) are dropped
//    from the end; the result tells how many were kept.
//  - FcgiReader is fed the worker's bytes as they arrive, in pieces of any
//    size, and keeps its place between calls. It appends the stdout
//    content of its request id to `output`, drops every other record and
//    reports kEnd at the end-request record of its id (bytes after it stay
//    unused). A version other than 1, or content plus padding over
//    kFcgiMaxRecordBody, is an error and stays one.
//  - ParseScriptOutput splits a script's output into status, header block
//    and body: a first line "Status:" (any case) gives the status (cut at
//    250 characters or a control character), else "200 OK"; the header
//    block is there when the next line starts with a header name and a
//    colon, and runs to and includes its empty line. A block without an
//    empty line, or longer than kScriptHeaderMax, is refused.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gw {

enum class FcgiType : uint8_t {
  kBeginRequest = 1,
  kAbortRequest = 2,
  kEndRequest = 3,
  kParams = 4,
  kStdin = 5,
  kStdout = 6,
  kStderr = 7,
  kData = 8,
  kGetValues = 9,
  kGetValuesResult = 10,
  kUnknownType = 11,
};

struct FcgiRecordType {
  FcgiType type;
  const char* name;
  bool sentByGateway;  // false: the worker sends it
};
inline constexpr FcgiRecordType kFcgiRecordTypes[] = {
    {FcgiType::kBeginRequest, "FCGI_BEGIN_REQUEST", true},
    {FcgiType::kAbortRequest, "FCGI_ABORT_REQUEST", true},
    {FcgiType::kEndRequest, "FCGI_END_REQUEST", false},
    {FcgiType::kParams, "FCGI_PARAMS", true},
    {FcgiType::kStdin, "FCGI_STDIN", true},
    {FcgiType::kStdout, "FCGI_STDOUT", false},
    {FcgiType::kStderr, "FCGI_STDERR", false},
    {FcgiType::kData, "FCGI_DATA", true},
    {FcgiType::kGetValues, "FCGI_GET_VALUES", true},
    {FcgiType::kGetValuesResult, "FCGI_GET_VALUES_RESULT", false},
    {FcgiType::kUnknownType, "FCGI_UNKNOWN_TYPE", false},
};
// The record type's name, "unknown" for a type not in the table.
const char* FcgiTypeName(uint8_t type);

inline constexpr uint8_t kFcgiVersion = 1;
inline constexpr size_t kFcgiHeaderSize = 8;
inline constexpr uint16_t kFcgiResponderRole = 1;
inline constexpr uint8_t kFcgiKeepConnection = 1;
inline constexpr size_t kFcgiStdinChunk = 1500;
inline constexpr size_t kFcgiMaxContent = 65535;      // what a record's length field holds
inline constexpr size_t kFcgiMaxRecordBody = 61440;   // content + padding we accept
inline constexpr size_t kScriptHeaderMax = 4096;

using CgiParams = std::vector<std::pair<std::string, std::string>>;

// One record with no padding; content longer than kFcgiMaxContent is cut.
std::string FcgiRecord(FcgiType type, uint16_t requestId, std::string_view content);
void FcgiAppendNameValue(std::string& out, std::string_view name, std::string_view value);

struct FcgiRequest {
  std::string bytes;
  size_t paramsKept = 0;
};
FcgiRequest FcgiRequestRecords(uint16_t requestId, const CgiParams& params, std::string_view body);

class FcgiReader {
 public:
  enum class Status { kMore, kEnd, kBadVersion, kTooLarge };
  explicit FcgiReader(uint16_t requestId) : requestId_(requestId) {}
  // Takes bytes from data[0..n); *used tells how many were taken (fewer
  // than n only once the end or an error is reached).
  Status Feed(const char* data, size_t n, size_t* used);
  Status status() const { return status_; }
  // True while a record has been started but not finished.
  bool InRecord() const { return have_ > 0; }
  std::string output;   // stdout content of our request id
  size_t stderrBytes = 0;
  size_t recordsSeen = 0;

 private:
  uint16_t requestId_;
  Status status_ = Status::kMore;
  unsigned char header_[kFcgiHeaderSize] = {};
  size_t have_ = 0;  // bytes of the current record taken (header included)
  uint8_t type_ = 0;
  uint16_t id_ = 0;
  size_t content_ = 0;
  size_t padding_ = 0;
};

struct ScriptOutput {
  bool ok = false;           // false: header block without its end, or too long
  std::string status;        // "200 OK" when the output names none
  std::string_view headers;  // the script's header block with its empty line; empty when none
  std::string_view body;
};
ScriptOutput ParseScriptOutput(std::string_view output);

}  // namespace gw
