// Gateway-side stand-ins for the SMPP engine tests: callbacks that record
// what the engine hands over, a server session and a client link driven the
// way the gateway drives them, and small waiting helpers.
#pragma once
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "platform/plomet/engine/api.h"
#include "platform/plomet/engine/pdu_codec.h"
#include "tests/plomet/smpp_test_util.h"

namespace smpptest {

// What the callbacks saw.
struct Seen {
  std::mutex mu;
  std::vector<std::vector<std::string>> received;   // client receive callback
  std::vector<std::vector<std::string>> submitted;  // server receive callback
  std::vector<std::vector<std::string>> stored;     // message-id store
  std::vector<std::pair<std::string, std::string>> events;
  // For each event, what doneCount (when a test sets it) counted then.
  std::function<size_t()> doneCount;
  std::vector<size_t> doneAtEvent;
  std::vector<std::pair<int, int>> activity;
  unsigned serverStatus = 0;
  int serverCount = 0;
};
inline Seen gSeen;

inline int OnClientReceive(const char* conn, const char* sender, const char* recip, int pid, int dcs,
                    const char* udh, const char* text, int flags, int binary, const char* msgId,
                    const char* extras) {
  std::lock_guard<std::mutex> g(gSeen.mu);
  gSeen.received.push_back({conn, sender, recip, std::to_string(pid), std::to_string(dcs), udh, text,
                            std::to_string(flags), std::to_string(binary), msgId, extras});
  return 1;
}

inline unsigned OnServerReceive(const char* submitter, const char* account, const char* sender,
                         const char* recip, int pid, int dcs, const char* udh, const char* data,
                         int flags, int binary, const char* receiptId, char* msgIdOut,
                         const char* extras) {
  std::lock_guard<std::mutex> g(gSeen.mu);
  gSeen.submitted.push_back({submitter, account, sender, recip, std::to_string(pid),
                             std::to_string(dcs), udh, data, std::to_string(flags),
                             std::to_string(binary), receiptId, extras, msgIdOut});
  snprintf(msgIdOut, PLOMET_MESSAGE_ID_SIZE, "Q%04d", ++gSeen.serverCount);
  return gSeen.serverStatus;
}

inline int OnStore(const char* conn, const char* id, const char* own, const char* account,
            const char* sender, const char* recip) {
  std::lock_guard<std::mutex> g(gSeen.mu);
  gSeen.stored.push_back({conn, id, own, account, sender, recip});
  return 1;
}

inline void OnEvent(const char* name, const char* instance) {
  std::lock_guard<std::mutex> g(gSeen.mu);
  gSeen.events.emplace_back(name, instance);
  gSeen.doneAtEvent.push_back(gSeen.doneCount ? gSeen.doneCount() : 0);
}

inline void OnActivity(int sock, int closing) {
  std::lock_guard<std::mutex> g(gSeen.mu);
  gSeen.activity.emplace_back(sock, closing);
}

inline const char kConn[] = "SMPP - 127.0.0.1:test";

// The gateway's server session in miniature: login check, then yield until
// told to stop or the library says the session is over.
struct ServerSide {
  int port = 0;
  int listenFd = ListenLoopback(port);
  std::thread th;
  std::atomic<int> sock{-1};
  std::atomic<bool> quit{false}, accepted{false}, ended{false}, stopFlag{false};
  std::string password = "secret";
  std::string account, givenPassword;
  unsigned bindType = 0;
  unsigned char version = 0;
  int loginResult = -1;

  void Start() {
    th = std::thread([this] { Run(); });
  }
  // TLS: the handshake function of Sarvek (sslAcceptSession), when set.
  void* (*tlsAccept)(int, char*) = nullptr;
  void* tls = nullptr;

  void Run() {
    int fd = AcceptWithin(listenFd, 5000);
    sock = fd;
    if (fd < 0) {
      ended = true;
      return;
    }
    if (tlsAccept) {
      char err[2048] = "";
      tls = tlsAccept(fd, err);
      if (!tls) {
        ended = true;
        return;
      }
    }
    char acc[500] = "", pw[500] = "";
    unsigned loginValue = 0;
    loginResult = plomet::SMPPServerWaitForLogin(fd, tls, 5, acc, pw, &loginValue, &bindType,
                                                 &version);
    account = acc;
    givenPassword = pw;
    if (loginResult) {
      if (givenPassword == password) {
        plomet::SMPPServerAcceptLogin(fd, tls, loginValue, bindType, version);
        accepted = true;
        int stop = 0;
        while (!quit && !stop) plomet::SMPPServerYield(fd, tls, 5, acc, &stop);
        stopFlag = stop != 0;
      } else {
        plomet::SMPPServerRejectLogin(fd, tls, loginValue, bindType);
      }
    }
    ended = true;
  }
  bool WaitEnded(int ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!ended && Clock::now() < deadline) usleep(2000);
    return ended;
  }
  ~ServerSide() {
    quit = true;
    if (th.joinable()) th.join();
    if (sock >= 0) close(sock);
    close(listenFd);
  }
};

// A client link of the engine towards a port.
struct ClientSide {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  unsigned Bind(unsigned port, int bindType, const char* password = "secret", int version = 0x34) {
    if (plomet::SMPPConnect(fd, kConn, "127.0.0.1", port) != 0) return PLOMET_ERR_CONNECT;
    return plomet::SMPPBind(fd, nullptr, kConn, version, bindType, "user", password, "VMA");
  }
  void Yield(int ms) {
    int fail = 0;
    plomet::SMPPYield(fd, nullptr, kConn, 0x34, ms, &fail);
  }
  ~ClientSide() { close(fd); }
};

// Keeps yielding on a client link from a second thread.
struct Pumper {
  std::atomic<bool> quit{false};
  std::thread th;
  explicit Pumper(ClientSide& c) : th([this, &c] {
    while (!quit) c.Yield(5);
  }) {}
  ~Pumper() {
    quit = true;
    th.join();
  }
};

template <class Pred>
bool Eventually(Pred pred, int ms = 5000) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < deadline) {
    if (pred()) return true;
    usleep(2000);
  }
  return pred();
}

// Sends one raw PDU on a socket.
inline void SendRaw(int fd, const plomet::Pdu& pdu) {
  std::string b = plomet::Encode(pdu);
  ASSERT_EQ(send(fd, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size()));
}

// A raw client that connects to the port and sends a bind for "user" /
// "secret" (interface version left out when 0); returns its socket.
inline int ConnectAndBind(int port, uint32_t bindCommand, uint32_t version) {
  int fd = ConnectLoopback(port);
  plomet::Pdu bind;
  bind.commandId = bindCommand;
  bind.seq = 1;
  bind.str[plomet::F_SYSTEM_ID] = "user";
  bind.str[plomet::F_PASSWORD] = "secret";
  if (version) bind.num[plomet::F_INTERFACE_VERSION] = version;
  SendRaw(fd, bind);
  return fd;
}

// Reads one PDU (or nothing within ms). false on close / time-out.
inline bool ReadRaw(int fd, plomet::Pdu& pdu, int ms) {
  std::string buf;
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (buf.size() < 4 || buf.size() < plomet::FrameLength(reinterpret_cast<const uint8_t*>(buf.data()), buf.size())) {
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) != 1) return false;
    char c;
    if (recv(fd, &c, 1, 0) != 1) return false;
    buf.push_back(c);
    if (buf.size() == 4 && plomet::FrameLength(reinterpret_cast<const uint8_t*>(buf.data()), 4) < 16) break;
  }
  plomet::Decode(reinterpret_cast<const uint8_t*>(buf.data()), buf.size(), pdu);
  return true;
}

// An SMSC that accepts the bind and then says nothing more.
struct SilentSmsc {
  int port = 0;
  int listenFd = ListenLoopback(port);
  int fd = -1;
  std::thread th;
  SilentSmsc() {
    th = std::thread([this] {
      fd = AcceptWithin(listenFd, 5000);
      plomet::Pdu bind;
      if (fd >= 0 && ReadRaw(fd, bind, 5000)) {
        plomet::Pdu resp;
        resp.commandId = bind.commandId | plomet::kRespBit;
        resp.seq = bind.seq;
        resp.str[plomet::F_SYSTEM_ID] = "SILENT";
        SendRaw(fd, resp);
      }
    });
  }
  void Ready() {
    if (th.joinable()) th.join();
  }
  ~SilentSmsc() {
    Ready();
    if (fd >= 0) close(fd);
    close(listenFd);
  }
};

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> g(gSeen.mu);
      gSeen.received.clear();
      gSeen.submitted.clear();
      gSeen.stored.clear();
      gSeen.events.clear();
      gSeen.doneCount = nullptr;
      gSeen.doneAtEvent.clear();
      gSeen.activity.clear();
      gSeen.serverStatus = 0;
      gSeen.serverCount = 0;
    }
    plomet::SMPPSetReceiveMessageCallback(OnClientReceive);
    plomet::SMPPServerSetReceiveMessageCallback(OnServerReceive);
    plomet::SMPPSetMessageIdStore(OnStore);
    plomet::SMPPSetInterfaceEventFunction(OnEvent);
    plomet::SMPPServerSetActivityCallback(OnActivity);
    plomet::SMPPSetResponseTimeout(3000);
    plomet::SMPPSetAsyncReceive(kConn, 0);
    while (plomet::SMPPReceiveFromAsyncQ(kConn) > 0) {
    }
  }
};

}  // namespace smpptest
