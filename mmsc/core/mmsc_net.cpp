// mmsc_net: see mmsc_net.h.
#include "mmsc/core/mmsc_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "core/debug_log.h"
#include "core/ip_patterns.h"
#include "core/process_frame.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"
#include "platform/sarvek/bind.h"

namespace mmsc {

namespace {

constexpr size_t kMinRequestLimit = 32u * 1024 * 1024;
constexpr size_t kRequestSlack = 64 * 1024;
constexpr uint64_t kMinBlockCap = 20971520;
constexpr size_t kBlockSlack = 16384;
constexpr int kWaitStepMs = 10000;

void Blank(char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] == '\0') p[i] = ' ';
}

// Reads what arrives on sock and hands it to feed until feed says done,
// the peer is silent for idleSeconds, the connection ends or the process
// stops. The name is the debug tag.
void ReadInto(int sock, SSLSession session, int idleSeconds, const char* tag,
              const std::function<bool(char*, size_t)>& feed) {
  uint64_t idleMs = static_cast<uint64_t>(idleSeconds > 0 ? idleSeconds : 1) * 1000;
  uint64_t last = MonotonicMs();
  char buf[65536];
  while (!core::ShutdownFlag) {
    uint64_t quiet = MonotonicMs() - last;
    if (quiet >= idleMs) {
      core::WriteDebugLog(tag, "WSAGetLastError reports timeout error");
      return;
    }
    bool buffered = session && Sarvek.sslDataPending && Sarvek.sslDataPending(session) > 0;
    if (!buffered) {
      struct pollfd p = {sock, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<uint64_t>(kWaitStepMs, idleMs - quiet)));
      if (r == 0 || (r < 0 && errno == EINTR)) continue;
      if (r < 0) {
        core::WriteDebugLogF(tag, "select failed, WSAGetLastError reports %lu", static_cast<unsigned long>(errno));
        return;
      }
    }
    long got;
    if (session) {
      got = Sarvek.sslRecv ? Sarvek.sslRecv(session, buf, static_cast<int>(sizeof buf)) : -1;
    } else {
      do got = ::recv(sock, buf, sizeof buf, 0);
      while (got < 0 && errno == EINTR);
    }
    if (got == 0) {
      core::WriteDebugLog(tag, "ioctlsocket reports no more data");
      return;
    }
    if (got < 0) {
      core::WriteDebugLogF(tag, "recv failed, WSAGetLastError reports %lu", static_cast<unsigned long>(errno));
      return;
    }
    last = MonotonicMs();
    if (feed(buf, static_cast<size_t>(got))) return;
  }
}

}  // namespace

std::string PeerAddress(int sock) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  char text[INET_ADDRSTRLEN] = "0.0.0.0";
  if (::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && addr.sin_family == AF_INET)
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  return text;
}

uint32_t GetListenIPAddress() {
  char configured[250] = {0};
  MMSCIniGetProfileString("MMSC", "IPAddress", "", configured, sizeof configured);
  return core::GetListenIPAddress(configured);
}

int BindSocketToLocalAddress(int sock, unsigned port) {
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = GetListenIPAddress();
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return ::bind(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr);
}

size_t RequestLimitOf(const MMSCSettings& settings) {
  size_t limit = settings.MMSMessageSizeLimit > 0 ? static_cast<size_t>(settings.MMSMessageSizeLimit) : 0;
  return std::max(limit, kMinRequestLimit) + kRequestSlack;
}

void ApplyRequestLimit(const MMSCSettings& settings) { core::MaxHTTPRequestSize = RequestLimitOf(settings); }

std::string CommandLogText(const char* text, bool credential) {
  std::string line = text ? text : "";
  if (credential) return "********";
  if (strncasecmp(line.c_str(), "PASS ", 5) == 0) return line.substr(0, 5) + "********";
  return line;
}

int SendCommand(int sock, SSLSession session, const char* text, bool credential) {
  core::WriteDebugLog("SendCommand", CommandLogText(text, credential).c_str());
  return core::SendCommand(sock, session, text);
}

bool POP3LineReader::Feed(const char* data, size_t length) {
  if (done) return true;
  size_t room = kPOP3LineMax > text.size() ? kPOP3LineMax - text.size() : 0;
  size_t start = text.size();
  text.append(data, std::min(length, room));
  Blank(text.data() + start, text.size() - start);
  done = text.find('\n', start) != std::string::npos || text.size() >= kPOP3LineMax;
  return done;
}

uint64_t POP3BlockCap(int64_t messageSizeLimit) {
  uint64_t limit = messageSizeLimit > 0 ? static_cast<uint64_t>(messageSizeLimit) : 0;
  return limit > kMinBlockCap ? limit : kMinBlockCap;
}

POP3BlockReader::POP3BlockReader(uint64_t sizeLimit) : keep(static_cast<size_t>(POP3BlockCap(static_cast<int64_t>(sizeLimit)) + kBlockSlack)) {}

POP3BlockState POP3BlockReader::Feed(const char* data, size_t length) {
  if (state != POP3BlockState::Reading || length == 0) return state;
  // The terminator may straddle two pieces: look again from a few bytes
  // before the new ones.
  size_t from = text.size() > 4 ? text.size() - 4 : 0;
  size_t start = text.size();
  text.append(data, length);
  Blank(text.data() + start, length);
  size_t end = std::string::npos;
  if (text.compare(0, 3, ".\r\n") == 0 || text.compare(0, 2, ".\n") == 0) end = 0;
  for (size_t i = from; end == std::string::npos && i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    if (text.compare(i + 1, 3, ".\r\n") == 0 || text.compare(i + 1, 2, ".\n") == 0)
      end = (i > 0 && text[i - 1] == '\r') ? i - 1 : i;
  }
  if (end != std::string::npos) {
    text.resize(end);
    if (text.size() > keep) {
      overflow = true;
      text.resize(keep);
    }
    state = overflow ? POP3BlockState::TooLarge : POP3BlockState::Complete;
    return state;
  }
  if (errorReplies && text[0] == '-' && text.find('\n') != std::string::npos) {
    state = POP3BlockState::ErrorReply;
    return state;
  }
  if (text.size() > keep) {
    // Past the cap only the tail is kept, so the terminator can still be
    // seen while the block stops growing.
    overflow = true;
    constexpr size_t kTail = 517;
    size_t cut = keep - kTail;
    text.erase(cut, text.size() - kTail - cut);
  }
  return state;
}

bool WaitForResponsePOP3(int sock, std::string& out, int idleSeconds) {
  POP3LineReader reader;
  ReadInto(sock, nullptr, idleSeconds, "WaitForResponsePOP3", [&](char* p, size_t n) { return reader.Feed(p, n); });
  out = std::move(reader.text);
  return reader.done && out.find('\n') != std::string::npos;
}

POP3BlockState WaitForResponseMultiLinePOP3(int sock, std::string& out, int idleSeconds) {
  POP3BlockReader reader(static_cast<uint64_t>(std::max<int64_t>(0, CurrentMMSCSettings()->MMSMessageSizeLimit)));
  ReadInto(sock, nullptr, idleSeconds, "WaitForResponseMultiLinePOP3",
           [&](char* p, size_t n) { return reader.Feed(p, n) != POP3BlockState::Reading; });
  out = std::move(reader.text);
  if (reader.state == POP3BlockState::TooLarge)
    core::WriteDebugLogF("WaitForResponseMultiLinePOP3", "Data block larger than %llu bytes",
                         static_cast<unsigned long long>(reader.keep));
  return reader.state;
}

namespace {

// Feeds text up to and including each line end, one line at a time, so
// that nothing after the piece that finished the reader is consumed; what
// is left goes back to pending. True when feed said done.
bool FeedLines(std::string& pending, std::string_view data, const std::function<bool(const char*, size_t)>& feed) {
  size_t at = 0;
  while (at < data.size()) {
    size_t nl = data.find('\n', at);
    size_t end = nl == std::string_view::npos ? data.size() : nl + 1;
    if (feed(data.data() + at, end - at)) {
      pending.assign(data.substr(end));
      return true;
    }
    at = end;
  }
  pending.clear();
  return false;
}

// Reads from the stream (pending first) into feed until it is done.
void ReadStream(ServerStream& s, int idleSeconds, const char* tag,
                const std::function<bool(const char*, size_t)>& feed) {
  if (!s.pending.empty()) {
    std::string held;
    held.swap(s.pending);
    if (FeedLines(s.pending, held, feed)) return;
  }
  ReadInto(s.sock, s.session, idleSeconds, tag,
           [&](char* p, size_t n) { return FeedLines(s.pending, std::string_view(p, n), feed); });
}

}  // namespace

bool WaitForResponsePOP3(ServerStream& stream, std::string& out, int idleSeconds) {
  POP3LineReader reader;
  bool overlong = false;  // past the cap: the rest of the line is dropped
  ReadStream(stream, idleSeconds, "WaitForResponsePOP3", [&](const char* p, size_t n) {
    if (!overlong) {
      reader.Feed(p, n);
      if (!reader.done) return false;
      if (reader.text.find('\n') != std::string::npos) return true;
      overlong = true;
    }
    return n > 0 && p[n - 1] == '\n';
  });
  out = std::move(reader.text);
  return reader.done && (overlong || out.find('\n') != std::string::npos);
}

POP3BlockState WaitForResponseMultiLinePOP3(ServerStream& stream, std::string& out, uint64_t sizeLimit,
                                            int idleSeconds) {
  POP3BlockReader reader(sizeLimit);
  reader.errorReplies = false;
  ReadStream(stream, idleSeconds, "WaitForResponseMultiLinePOP3",
             [&](const char* p, size_t n) { return reader.Feed(p, n) != POP3BlockState::Reading; });
  out = std::move(reader.text);
  if (reader.state == POP3BlockState::TooLarge)
    core::WriteDebugLogF("WaitForResponseMultiLinePOP3", "Data block larger than %llu bytes",
                         static_cast<unsigned long long>(reader.keep));
  return reader.state;
}

}  // namespace mmsc
