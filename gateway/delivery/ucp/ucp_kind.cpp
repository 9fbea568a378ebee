// ucp_kind: the UCP kind through Fennic (see ucp_kind.h).
#include "gateway/delivery/ucp/ucp_kind.h"

#include "gateway/delivery/received_message.h"
#include "platform/fennic/bind.h"

namespace gw {

using namespace core;

namespace {

// Adapts the Fennic library's UCP calls to the TextLinkProtocol table, so that the cycle shared
// with CIMD can drive a UCP link without knowing the library. The functions of the unnamed
// namespace are reached from outside only through the pointers in kUcpProtocol, and work through
// the global Fennic table rather than state of their own. Incoming messages go the other way:
// RegisterCallbacks gives Fennic UCPReceiveMessageCallback, which packs its arguments into a
// ReceivedMessage and hands that to the inbound side.
bool Loaded() { return FennicModule() != nullptr; }

void RegisterCallbacks() { Fennic.UCPSetReceiveMessageCallback(UCPReceiveMessageCallback); }

int Connect(int sock, const char* connection, const char* host, unsigned port) {
  return Fennic.UCPConnect(sock, connection, host, port);
}

int Login(int sock, const char* connection, const UcpSet& set) {
  return Fennic.UCPBind(sock, connection, &set, set.Password);
}

int Submit(int sock, const char* connection, const TextLinkSubmission& s) {
  return Fennic.UCPSubmitMessage(sock, connection, s.sender.c_str(), "", s.recipient.c_str(), s.pid, s.dcs,
                                 s.udh.c_str(), s.data.c_str(), s.flags, s.binary, s.options.c_str());
}

int LinkSound(int sock, const char* connection) { return Fennic.UCPCheckLinkStatus(sock, connection); }

int Enquire(int sock, const char* connection, const UcpSet& set) {
  return Fennic.UCPEnquireLink(sock, connection, &set);
}

void Yield(int sock, const char* connection, int waitMs) { Fennic.UCPYield(sock, connection, waitMs); }

const char* ErrorText(int code) { return Fennic.UCPErrorText(code); }

bool Accept(int sock, const char* connection, const UcpSet& set) {
  return !Fennic.UCPAcceptLink || Fennic.UCPAcceptLink(sock, connection, set.UserName, set.Password) == 0;
}

}  // namespace

// The entries are matched by position, so their order must be that of the members of
// TextLinkProtocol. Login and Enquire have the same signature: with the two swapped this would
// still compile, and an enquiry would be sent in place of the login.
const TextLinkProtocol kUcpProtocol = {
    "UCP", "UCP Failure -- Support DLL Fennic.DLL did not initialize", "ThreadProcessUCPReceive",
    "ThreadProcessUCPReceiveConnection", Loaded, RegisterCallbacks, Connect, Login, Submit, LinkSound, Enquire,
    Yield, ErrorText, Accept,
};

bool UcpSetUp(SenderState& state) { return TextLinkSetUp(state, kUcpProtocol); }

int UCPReceiveMessageCallback(const char* connection, const char* sender, const char* recipient, int pid, int dcs,
                              const char* udh, const char* text, int flags, int binary, const char* messageId,
                              const char* extras) {
  ReceivedMessage m =
      MakeReceivedMessage(connection, sender, recipient, pid, dcs, udh, text, flags, binary, messageId, extras);
  return HandReceivedMessage("UCPReceiveMessageCallback", m);
}

}  // namespace gw
