// wsp_pdu: the connection-mode PDUs of the wireless session protocol (WSP)
// that a client sends and reads: Connect, Get and Post built from an
// HTTP-style request text, Disconnect; ConnectReply and Reply read, and a
// Reply turned back into an HTTP-style reply text.
//
// Contract:
//  - ParseHTTPRequestText reads "METHOD URI VERSION", header lines and,
//    after the empty line, the body (cut to Content-Length when that is
//    shorter). Nothing when the request line is incomplete or the head has
//    no end. Content-Type goes to contentType; Host, Content-Length,
//    Connection, Keep-Alive, Proxy-Connection and Transfer-Encoding are
//    left out (the gateway writes its own).
//  - Request headers are written with text names and text values (the
//    application-header form every WSP server reads); a line whose name is
//    not a token is left out. Content types take their well-known code
//    when they have one.
//  - BuildWSPMethod: Get, Options, Head, Delete (no body) and Post, Put;
//    nothing for any other method.
//  - DecodeWSPConnectReply gives the server's session id; DecodeWSPReply
//    the status as an HTTP code, the content type, the header lines it can
//    name and the body. Both give nothing for a PDU of another type, a
//    length that runs past the end or a malformed value; they never read
//    past size. Header fields of forms they do not know are left out.
//  - BuildHTTPReplyText: "HTTP/1.1 <code> <reason>", Content-Type, the
//    headers (CR, LF and NUL removed from names and values), Content-Length
//    of the body, an empty line and the body.
//  - Pure functions; any thread may call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core {

inline constexpr uint8_t kWSPConnectPdu = 0x01;
inline constexpr uint8_t kWSPConnectReplyPdu = 0x02;
inline constexpr uint8_t kWSPRedirectPdu = 0x03;
inline constexpr uint8_t kWSPReplyPdu = 0x04;
inline constexpr uint8_t kWSPDisconnectPdu = 0x05;

using WSPHeaderList = std::vector<std::pair<std::string, std::string>>;

struct HTTPRequestText {
  std::string method;
  std::string uri;
  std::string contentType;
  WSPHeaderList headers;
  std::vector<uint8_t> body;
};

struct WSPReply {
  unsigned status = 0;  // HTTP status code
  std::string contentType;
  WSPHeaderList headers;
  std::vector<uint8_t> body;
};

std::optional<HTTPRequestText> ParseHTTPRequestText(const uint8_t* p, size_t size);
// The header lines text ("Name: value" lines) as WSP headers.
std::vector<uint8_t> EncodeWSPTextHeaders(std::string_view lines);
std::vector<uint8_t> BuildWSPConnect(std::string_view headerLines, uint32_t clientSduSize);
std::optional<std::vector<uint8_t>> BuildWSPMethod(const HTTPRequestText& request);
std::vector<uint8_t> BuildWSPDisconnect(uint32_t sessionId);

std::optional<uint32_t> DecodeWSPConnectReply(const uint8_t* p, size_t size);
std::optional<WSPReply> DecodeWSPReply(const uint8_t* p, size_t size);
std::string BuildHTTPReplyText(const WSPReply& reply);

// The HTTP status of a WSP status octet (0 when it maps to none), and back.
unsigned WSPStatusToHTTP(uint8_t code);
uint8_t HTTPStatusToWSP(unsigned status);

}  // namespace core
