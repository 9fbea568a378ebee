// mm1_answer: see mm1_answer.h.
#include "mmsc/web/mm1_answer.h"

#include "core/debug_log.h"
#include "core/http_io.h"
#include "core/http_serve.h"

namespace mmsc {
namespace {

// Builds and sends the replies to posted MMS PDUs: a binary answer PDU inside an HTTP 200, an EAIF
// status line without a body, or an empty 200. BuildMMSAnswerPDU makes the bytes that
// SendMMSAnswer wraps in headers, and EAIFAnswerText makes the text that SendEAIFAnswer sends.
// Nothing is kept between calls; each reply is put together whole and leaves in one send.
constexpr const char* kTag = "ThreadProcessConnection";

struct EAIFLine {
  EAIFAnswer kind;
  const char* status;
};
// Some entries share a number and differ in the reason text alone, so the text matters as much as
// the code.
constexpr EAIFLine kEAIFLines[] = {
    {EAIFAnswer::kAccepted, "204 No Content"},
    {EAIFAnswer::kNoValidRecipients, "400 No Valid Message Recipients"},
    {EAIFAnswer::kQuotaExceeded, "599 Message Quota Exceeded"},
    {EAIFAnswer::kMessageRejected, "499 Message Rejected"},
    {EAIFAnswer::kSizeLimitExceeded, "599 Message Size Limit Exceeded"},
    {EAIFAnswer::kFormatCorrupt, "400 Message Format Corrupt"},
    {EAIFAnswer::kRejected, "499 Rejected"},
};

// NUL octets inside the text are dropped, because the first NUL ends the field for the reader.
// Example: code 0x93 with a text of C3 A9 gives 93 7F C3 A9 00.
void AppendText(std::vector<uint8_t>& out, uint8_t code, const std::string& text) {
  out.push_back(code);
  if (!text.empty() && static_cast<uint8_t>(text[0]) >= 0x80) out.push_back(0x7F);
  for (char c : text)
    if (c) out.push_back(static_cast<uint8_t>(c));
  out.push_back(0);
}

}  // namespace

std::vector<uint8_t> BuildMMSAnswerPDU(const MMSAnswer& a) {
  // Room for the whole PDU first: growing a two-byte vector by a range is
  // also what GCC's -O2 bounds check misreads.
  std::vector<uint8_t> out;
  out.reserve(8 + a.transactionId.size() + a.messageId.size() + a.text.size());
  out.push_back(0x8C);
  out.push_back(a.type);
  out.insert(out.end(), a.transactionId.begin(), a.transactionId.end());
  out.insert(out.end(), {0x8D, a.version, 0x92, a.status});
  if (!a.messageId.empty())
    AppendText(out, 0x8B, a.messageId);
  else if (!a.text.empty())
    AppendText(out, 0x93, a.text);
  return out;
}

void SendMMSAnswer(const WebRequest& req, const std::vector<uint8_t>& pdu) {
  std::string reply =
      std::string(core::HTTPVersionText(req.http11)) + " 200 OK\r\n" + core::ConnectionHeaderLine(req.keepAlive) +
      "Content-Type: application/vnd.wap.mms-message\r\nContent-Length: " + std::to_string(pdu.size()) + "\r\n\r\n";
  // Logged before the PDU is appended: the log call takes a C string, which a zero octet in the
  // PDU would cut short, so the binary part is dumped separately.
  if (core::DebugLogWanted()) {
    core::WriteDebugLog(kTag, reply.c_str());
    core::DebugLogHexDump(kTag, pdu.data(), pdu.size());
  }
  reply.append(pdu.begin(), pdu.end());
  core::SendData(req.socket, req.session, reply.data(), reply.size());
}

std::string EAIFAnswerText(bool http11, bool keepAlive, EAIFAnswer kind, const std::string& messageId) {
  // Stays in force for a kind without a table entry, so the status line is never left without a
  // status.
  const char* status = "499 Rejected";
  for (const EAIFLine& line : kEAIFLines)
    if (line.kind == kind) status = line.status;
  std::string out = std::string(core::HTTPVersionText(http11)) + " " + status + "\r\n" +
                    core::ConnectionHeaderLine(keepAlive) + "Content-Length: 0\r\n";
  if (kind == EAIFAnswer::kAccepted) out += "X-Nokia-MMSC-Message-Id: " + messageId + "\r\n";
  // The blank line that ends the headers is added here, so further headers must go in before this.
  return out + "X-Nokia-MMSC-Version: 2.0\r\n\r\n";
}

void SendEAIFAnswer(const WebRequest& req, EAIFAnswer kind, const std::string& messageId) {
  std::string reply = EAIFAnswerText(req.http11, req.keepAlive, kind, messageId);
  if (core::DebugLogWanted()) core::WriteDebugLog(kTag, reply.c_str());
  core::SendData(req.socket, req.session, reply.data(), reply.size());
}

void SendEmptyMMSReply(const WebRequest& req) {
  std::string reply = std::string(core::HTTPVersionText(req.http11)) + " 200 OK\r\n" +
                      (req.keepAlive ? "Connection: Keep-Alive\r\n" : "Connection: Close\r\n") +
                      "Content-Type: application/vnd.wap.mms-message\r\nContent-Length: 0\r\n\r\n";
  if (core::DebugLogWanted()) core::WriteDebugLog(kTag, reply.c_str());
  core::SendData(req.socket, req.session, reply.data(), reply.size());
}

}  // namespace mmsc
