// cimd_kind: the CIMD kind through Zorbel (see cimd_kind.h). Zorbel's calls
// take the connection name before the socket.
#include "gateway/delivery/cimd/cimd_kind.h"

#include "gateway/delivery/received_message.h"
#include "platform/zorbel/bind.h"

namespace gw {

using namespace core;

namespace {

// Adapts Zorbel's CIMD calls to the function table that the shared sender cycle works through.
// CimdSetUp passes kCimdProtocol to TextLinkSetUp, and the small wrappers reorder the arguments,
// unpack the settings or the submission, and return Zorbel's own codes unchanged. Incoming traffic
// takes the other direction: Zorbel calls one of the two receive callbacks, which builds a
// ReceivedMessage and returns what HandReceivedMessage answers. The wrappers call through Zorbel
// without testing that the module is loaded, so Loaded has to hold before they are used.
bool Loaded() { return ZorbelModule() != nullptr; }

void RegisterCallbacks() {
  // This entry is optional in the library, so it is tested first; the plain callback below is
  // registered in either case.
  if (Zorbel.CIMDSetReceiveMessageCallbackEx) Zorbel.CIMDSetReceiveMessageCallbackEx(CIMDReceiveMessageCallbackEx);
  Zorbel.CIMDSetReceiveMessageCallback(CIMDReceiveMessageCallback);
}

int Connect(int sock, const char* connection, const char* host, unsigned port) {
  return Zorbel.CIMDConnect(connection, sock, host, port);
}

int Login(int sock, const char* connection, const UcpSet& set) {
  return Zorbel.CIMDBind(connection, sock, &set, set.Password);
}

int Submit(int sock, const char* connection, const TextLinkSubmission& s) {
  return Zorbel.CIMDSubmitMessage(connection, sock, s.sender.c_str(), s.options.c_str(), s.recipient.c_str(), s.pid,
                                  s.dcs, s.udh.c_str(), s.data.c_str(), s.flags, s.binary);
}

int LinkSound(int sock, const char* connection) { return Zorbel.CIMDCheckLinkStatus(connection, sock); }

int Enquire(int sock, const char* connection, const UcpSet& set) {
  return Zorbel.CIMDEnquireLink(connection, sock, &set);
}

void Yield(int sock, const char* connection, int waitMs) { Zorbel.CIMDYield(connection, sock, waitMs); }

const char* ErrorText(int code) { return Zorbel.CIMDErrorText(code); }

bool Accept(int sock, const char* connection, const UcpSet& set) {
  // A library without this call accepts the link. Where the call exists, only a result of 0
  // accepts, so Zorbel's code is turned into a bool here.
  return !Zorbel.CIMDAcceptLink || Zorbel.CIMDAcceptLink(connection, sock, set.UserName, set.Password) == 0;
}

}  // namespace

// The initializers are positional: a changed order or a new member in TextLinkProtocol must be
// followed here.
const TextLinkProtocol kCimdProtocol = {
    "CIMD", "CIMD Failure -- Support DLL Zorbel.DLL did not initialize", "ThreadProcessCIMDReceive",
    "ThreadProcessCIMDReceiveConnection", Loaded, RegisterCallbacks, Connect, Login, Submit, LinkSound, Enquire,
    Yield, ErrorText, Accept,
};

bool CimdSetUp(SenderState& state) { return TextLinkSetUp(state, kCimdProtocol); }

int CIMDReceiveMessageCallbackEx(const char* connection, const char* sender, const char* recipient, int pid,
                                 int dcs, const char* udh, const char* text, int flags, int binary,
                                 const char* messageId, const char* extras) {
  ReceivedMessage m =
      MakeReceivedMessage(connection, sender, recipient, pid, dcs, udh, text, flags, binary, messageId, extras);
  return HandReceivedMessage("CIMDReceiveMessageCallbackEx", m);
}

int CIMDReceiveMessageCallback(const char* connection, const char* sender, const char* recipient, int pid, int dcs,
                               const char* udh, const char* text, int binary) {
  // The plain form carries no flags, id or extras, so 0 and empty strings fill those places of the
  // record.
  ReceivedMessage m = MakeReceivedMessage(connection, sender, recipient, pid, dcs, udh, text, 0, binary, "", "");
  return HandReceivedMessage("CIMDReceiveMessageCallback", m, true);
}

}  // namespace gw
