// The MM1 route: the m-send-req it builds from a queued PDU (read back by
// tshark), the reading of the MMS centre's reply, and the send step over a
// real VASP queue: a direct post to a loopback HTTP peer, and the WAP
// gateway path with Gastrov's entry points replaced by recorders of the
// calls and their order.
#include "mmsc/vasp/mm1_route.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/util/gwmem.h"
#include "core/vasp_queue_file.h"
#include "mmsc/core/mmsc_logs.h"
#include "mmsc/vasp/mm1_route_send.h"
#include "mmsc/vasp/route_kinds.h"
#include "mmsc/vasp/route_threads.h"
#include "platform/gastrov/bind.h"
#include "platform/quillet/ini.h"
#include "platform/wsp/wsp_numbers.h"
#include "tests/mmsc_store/store_fixture.h"
#include "tests/mmsc_vasp/canned_http_peer.h"
#include "tests/mmsc_vasp/fake_route_clock.h"
#include "tests/mmsc_vasp/mm1_send_fixture.h"

namespace mmsc {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(uint8_t code, const std::string& text) {
  Bytes out{code};
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
  return out;
}

// An m-send-req with the fields given and a one-part multipart/mixed body
// holding "hello" as text/plain (or no Content-Type at all).
Bytes Pdu(const std::vector<Bytes>& fields, bool withBody = true) {
  Bytes p{0x8C, 0x80, 0x98, 'T', '1', 0, 0x8D, 0x93};
  for (const auto& f : fields) p.insert(p.end(), f.begin(), f.end());
  if (withBody) {
    const std::string data = "hello";
    Bytes body{0x84, 0xA3, 0x01, 0x01, static_cast<uint8_t>(data.size()), 0x83};
    p.insert(p.end(), body.begin(), body.end());
    p.insert(p.end(), data.begin(), data.end());
  }
  return p;
}

std::optional<Bytes> Field(const Bytes& pdu, uint8_t code) {
  return core::FindMMSHeaderField(pdu.data(), pdu.size(), code, pdu.size());
}

RouteRecipient Recip(const std::string& address, RouteRecipientField field) {
  RouteRecipient r;
  r.address = address;
  r.field = field;
  return r;
}

class MM1BuildTest : public storetest::StoreTest {
 protected:
  MM1PDU Build(const Bytes& pdu, std::vector<RouteRecipient> recipients, const std::string& version = "1.3",
               const std::string& sender = "+4790000001/TYPE=PLMN") {
    in_.settings = &s_;
    in_.mmsVersion = version;
    in_.pdu = pdu.data();
    in_.pduSize = pdu.size();
    in_.sender = sender;
    in_.recipients = std::move(recipients);
    in_.transactionId = 0x1234ABCD;
    return BuildRouteMMSPDU(in_);
  }
  // tshark -V of a PDU.
  std::string Shown(const Bytes& pdu) {
    WriteText(home_ + "out.bin", std::string(pdu.begin(), pdu.end()));
    int status = -1;
    std::string shown = RunCommand("python3 " + storetest::Source("tests/peers/mms_encoder.py") + " tshark " + home_ +
                                       "out.bin",
                                   &status);
    if (status == 77) return "SKIP";
    return shown;
  }
  VASPRouteSettings s_{};
  MM1PDUInput in_;
};

const Bytes kStart = {0x8C, 0x80, 0x98, '1', '2', '3', '4', 'A', 'B', 'C', 'D', 0, 0x8D};

// The posted PDU as tshark reads it: m-send-req 1.3, the Applic-ID copied,
// recipients by their role, the insert-address From under
// EmbedSenderAddress, an 8-bit subject as utf-8, and the body as queued.
TEST_F(MM1BuildTest, TsharkReadsTheSendReq) {
  s_.EmbedSenderAddress = 1;
  Bytes queued = Pdu({Text(0x97, "+4790000002/TYPE=PLMN"), Text(0x82, "+4790000003/TYPE=PLMN"),
                      {0x96, 0x06, 0xEA, 'c', 'a', 0xC3, 0xA9, 0}, Text(0xB7, "com.example.app"),
                      {0x86, 0x80}, {0xA2, 0x80}});
  MM1PDU out = Build(queued, {Recip("+4790000002", RouteRecipientField::To),
                              Recip("+4790000003", RouteRecipientField::Cc), Recip("ann@example.com", RouteRecipientField::Bcc)});
  ASSERT_TRUE(out.valid);
  EXPECT_TRUE(std::equal(kStart.begin(), kStart.end(), out.pdu.begin()));
  EXPECT_EQ(out.pdu[kStart.size()], 0x93);
  EXPECT_EQ(*Field(out.pdu, 0x89), (Bytes{0x89, 0x01, 0x81}));
  EXPECT_EQ(out.subject, "ca\xC3\xA9");
  EXPECT_EQ(*Field(out.pdu, 0x96), (Bytes{0x96, 0x06, 0xEA, 'c', 'a', 0xC3, 0xA9, 0}));
  EXPECT_EQ(out.applicId, "com.example.app");
  EXPECT_TRUE(out.deliveryReportRequested);
  // The body after the Content-Type field, as queued.
  const std::string tail = "\x84\xA3\x01\x01\x05\x83hello";
  EXPECT_EQ(std::string(out.pdu.end() - tail.size(), out.pdu.end()), tail);

  std::string shown = Shown(out.pdu);
  if (shown == "SKIP") {
    if (getenv("VANTREL_REQUIRE_TEST_PEERS")) FAIL() << "tshark is required";
    GTEST_SKIP() << "tshark or text2pcap missing";
  }
  for (const char* line : {"m-send-req", "1.3", "1234ABCD", "To: +4790000002/TYPE=PLMN", "Cc: +4790000003/TYPE=PLMN",
                           "Bcc: ann@example.com", "com.example.app", "From: <insert address>", "Subject: ca"})
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
}

// What each MMSVersion copies; the application ids go into the reports
// whatever the version.
TEST_F(MM1BuildTest, FieldsCopiedByVersion) {
  Bytes queued = Pdu({{0x8A, 0x80}, {0x8F, 0x82}, {0x9C, 0x80}, {0xA2, 0x80}, Text(0xB7, "app"),
                      Text(0xB8, "reply"), {0x90, 0x80}});
  struct Case {
    const char* version;
    uint8_t byte;
    bool charging, store, applic;
  };
  const Case cases[] = {
      {"1.0", 0x90, false, false, false}, {"1.1", 0x91, true, false, false}, {"1.2", 0x92, true, true, false},
      {"1.3", 0x93, true, true, true},    {"2.0", 0x90, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    MM1PDU out = Build(queued, {Recip("+4790000002", RouteRecipientField::Bcc)}, c.version);
    EXPECT_EQ(out.pdu[kStart.size()], c.byte);
    EXPECT_TRUE(Field(out.pdu, 0x8A));
    EXPECT_EQ(*Field(out.pdu, 0x8F), (Bytes{0x8F, 0x82}));
    EXPECT_EQ(Field(out.pdu, 0x9C).has_value(), c.charging);
    EXPECT_EQ(Field(out.pdu, 0xA2).has_value(), c.store);
    EXPECT_EQ(Field(out.pdu, 0xB7).has_value(), c.applic);
    EXPECT_EQ(Field(out.pdu, 0xB8).has_value(), c.applic);
    EXPECT_TRUE(Field(out.pdu, 0x90));
    EXPECT_EQ(out.applicId, "app");
    EXPECT_EQ(out.replyApplicId, "reply");
  }
  in_.enableReadReceipt = false;
  EXPECT_FALSE(Field(Build(queued, {}).pdu, 0x90));
}

TEST_F(MM1BuildTest, SenderRecipientsAndSubjectForms) {
  Bytes queued = Pdu({Text(0x96, "plain")});
  // The record's sender, with its value length.
  MM1PDU out = Build(queued, {Recip("+4790000002", RouteRecipientField::To)});
  const std::string sender = "+4790000001/TYPE=PLMN";
  Bytes from{0x89, static_cast<uint8_t>(sender.size() + 2), 0x80};
  from.insert(from.end(), sender.begin(), sender.end());
  from.push_back(0);
  EXPECT_EQ(*Field(out.pdu, 0x89), from);
  EXPECT_EQ(*Field(out.pdu, 0x97), Text(0x97, "+4790000002/TYPE=PLMN"));
  EXPECT_EQ(*Field(out.pdu, 0x96), Text(0x96, "plain"));

  // No sender: [VASP] SenderAddress with its type; a long one takes a
  // uintvar length.
  in_.senderAddress = "+4712345678901234567890123456789";
  out = Build(queued, {}, "1.3", "");
  auto f = Field(out.pdu, 0x89);
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)[1], 0x1F);
  EXPECT_EQ((*f)[2], in_.senderAddress.size() + 10 + 2);
  EXPECT_EQ(std::string(f->begin() + 4, f->end() - 1), in_.senderAddress + "/TYPE=PLMN");
  // Neither: the insert-address token.
  in_.senderAddress.clear();
  EXPECT_EQ(*Field(Build(queued, {}, "1.3", "").pdu, 0x89), (Bytes{0x89, 0x01, 0x81}));
  // ForceSenderAddress takes the setting over the record's.
  s_.ForceSenderAddress = 1;
  in_.senderAddress = "shop@example.com";
  EXPECT_EQ(*Field(Build(queued, {}).pdu, 0x89), (Bytes{0x89, 0x12, 0x80, 's', 'h', 'o', 'p', '@', 'e', 'x', 'a', 'm',
                                                         'p', 'l', 'e', '.', 'c', 'o', 'm', 0}));
  s_.ForceSenderAddress = 0;

  // ForceBCC puts every recipient in Bcc.
  s_.ForceBCC = 1;
  out = Build(queued, {Recip("+4790000002", RouteRecipientField::To), Recip("+4790000003", RouteRecipientField::Cc)});
  EXPECT_FALSE(Field(out.pdu, 0x97));
  EXPECT_FALSE(Field(out.pdu, 0x82));
  EXPECT_EQ(*Field(out.pdu, 0x81), Text(0x81, "+4790000002/TYPE=PLMN"));
  s_.ForceBCC = 0;

  // Without a subject: the default text. Without Content-Type: invalid.
  in_.defaultSubject = "Multimedia Message";
  EXPECT_EQ(*Field(Build(Pdu({}), {}).pdu, 0x96), Text(0x96, "Multimedia Message"));
  EXPECT_FALSE(Build(Pdu({Text(0x96, "x")}, false), {}).valid);
}

// Hostile queued values stay inside their fields, and no cut of a queued
// PDU makes the builder read past it (ASan).
TEST_F(MM1BuildTest, HostileValuesStayInTheirFields) {
  // A subject as an Encoded-string-value, whose length carries it past a
  // NUL and over CR LF; one too large to be read at all gives the default.
  auto subjectField = [](size_t size) {
    std::string subject(size, 'a');
    subject[5] = '\r';
    subject[6] = '\n';
    subject[100] = '\0';
    const size_t length = subject.size() + 2;
    Bytes field{0x96, 0x1F, static_cast<uint8_t>(0x80 | (length >> 7)), static_cast<uint8_t>(length & 0x7F), 0xEA};
    field.insert(field.end(), subject.begin(), subject.end());
    field.push_back(0);
    return field;
  };
  in_.defaultSubject = "Multimedia Message";
  EXPECT_EQ(*Field(Build(Pdu({subjectField(10000)}), {}).pdu, 0x96), Text(0x96, "Multimedia Message"));
  Bytes queued = Pdu({subjectField(3000)});
  std::string longAddress(999, '7');
  MM1PDU out = Build(queued, {Recip(longAddress, RouteRecipientField::To), Recip("+4790000002", RouteRecipientField::Cc)});
  ASSERT_TRUE(out.valid);
  auto s = Field(out.pdu, 0x96);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size(), 1 + 98 + 1);  // cut at the NUL, control bytes gone
  EXPECT_EQ(*Field(out.pdu, 0x97), Text(0x97, longAddress + "/TYPE=PLMN"));
  EXPECT_EQ(*Field(out.pdu, 0x82), Text(0x82, "+4790000002/TYPE=PLMN"));
  for (size_t n = 0; n < queued.size(); ++n) {
    Bytes cut(queued.begin(), queued.begin() + n);
    MM1PDU c = Build(cut, {Recip("+4790000002", RouteRecipientField::To)});
    if (c.valid) {
      EXPECT_GE(c.pdu.size(), 10u);
    }
  }
}

std::string SendConf(const Bytes& fields) {
  Bytes b{0x8C, 0x81};
  b.insert(b.end(), fields.begin(), fields.end());
  return std::string(b.begin(), b.end());
}

TEST(MM1Reply, RulesOfTheReply) {
  const std::string mms = "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.wap.mms-message\r\n\r\n";
  const Bytes tid = {0x98, 'T', 0, 0x8D, 0x90};
  auto conf = [&](Bytes extra) {
    Bytes f = tid;
    f.insert(f.end(), extra.begin(), extra.end());
    return mms + SendConf(f);
  };
  Bytes withId = Text(0x8B, "peer-1");
  withId.insert(withId.end(), {0x92, 0xE0});
  struct Case {
    const char* name;
    std::string reply;
    bool gateway;
    bool accepted;
    const char* id;
    const char* error;
  };
  const Case cases[] = {
      {"id", conf(Text(0x8B, "peer-1")), true, true, "peer-1", ""},
      {"id wins over a bad status", conf(withId), true, true, "peer-1", ""},
      {"no id, status ok", conf({0x92, 0x80}), true, true, "", ""},
      {"no id, no status", conf({}), false, true, "", ""},
      {"no id, status error", conf({0x92, 0xE0}), true, false, "", "MM1 - MMS Response Status indicates error"},
      {"no id, status 0xFF", conf({0x92, 0xFF}), false, false, "", "MM1 - MMS Response Status indicates error"},
      {"cut short", mms + std::string("\x8C\x81\x98T", 4), true, true, "", ""},
      {"id in a header", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Nokia-MMSC-Message-Id: n-1\r\n\r\nok",
       true, true, "n-1", ""},
      {"other type without id", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html>", false, false, "",
       "MM1 - invalid content type in response or no message-id"},
      {"no type, gateway", "HTTP/1.1 204 No Content\r\nX-Nokia-MMSC-Version: 1.1\r\n\r\n", true, false, "",
       "MM1 - missing content type in response"},
      {"no type, direct, version", "HTTP/1.1 204 No Content\r\nX-Nokia-MMSC-Version: 1.1\r\n\r\n", false, true, "",
       ""},
      {"no type, direct, id", "HTTP/1.1 200 OK\r\nX-Nokia-MMSC-Message-Id: n2\r\n\r\n", false, true, "n2", ""},
      {"no type, direct, nothing", "HTTP/1.1 204 No Content\r\n\r\n", false, false, "",
       "MM1 - missing content type in response"},
      {"no headers at all", "HTTP/1.1 204", false, false, "", "MM1 - missing content type in response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t head = c.reply.find("\r\n\r\n");
    head = head == std::string::npos ? c.reply.size() : head + 4;
    MM1ReplyJudgement j = JudgeMM1Reply(c.reply, head, c.gateway);
    EXPECT_EQ(j.accepted, c.accepted);
    EXPECT_EQ(j.remoteMessageId, c.id);
    EXPECT_EQ(j.errorText, c.error);
  }
  MM1ReplyJudgement j = JudgeMM1Reply(mms + SendConf({0x8D, 0x90}), mms.size(), true);
  EXPECT_EQ(j.notes, (std::vector<std::string>{"MM1 - no transaction id", "MM1 - no message id in response"}));
}

// ---- the send step over a real queue

std::vector<std::string> gCalls;
int gDialResult = 0;
std::string gGatewayReply;
std::string gGatewayRequest;
bool gModemWanted = false;
int gModemToken = 0;

extern "C" {
int FakeDial(const char* profile, const char*, const char*, const char*, const char*) {
  gCalls.push_back(std::string("WSPRasDial ") + profile);
  return gDialResult;
}
int FakeHangUp(const char* profile) {
  gCalls.push_back(std::string("WSPRasHangUp ") + profile);
  return 1;
}
int FakeConnect(int, const char* gateway, const char*, void*, const char*) {
  gCalls.push_back(std::string("WSPConnect ") + gateway);
  return 1;
}
int FakeDisconnect(int, const char*, void*, const char*) {
  gCalls.push_back("WSPDisconnect");
  return 1;
}
int FakeRequest(int, const char*, void*, const void* request, unsigned length, char** reply, unsigned* replyLength,
                const char*) {
  gCalls.push_back("WSPRequest");
  gGatewayRequest.assign(static_cast<const char*>(request), length);
  if (gGatewayReply.empty()) return 0;
  *reply = static_cast<char*>(core::GWmalloc(gGatewayReply.size() + 1));
  std::memcpy(*reply, gGatewayReply.data(), gGatewayReply.size());
  *replyLength = static_cast<unsigned>(gGatewayReply.size());
  return 1;
}
ModemHandle FakeAllocate(const char* name, int, const std::atomic<int>*) {
  gCalls.push_back(std::string("ModemAllocate ") + name);
  return &gModemToken;
}
int FakeRequested(ModemHandle) { return gModemWanted ? 1 : 0; }
void FakeRelease(ModemHandle) { gCalls.push_back("ModemRelease"); }
int FakeErrorString(int code, char* text, int size) {
  std::snprintf(text, static_cast<size_t>(size), "Fake text %d", code);
  return 0;
}
}

// The bound library's own RAS texts.
decltype(Gastrov.WSPRasGetErrorString) BoundErrorString = nullptr;

class MM1SendTest : public MM1RouteSendTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(MM1RouteSendTest::SetUp());
    gCalls.clear();
    gDialResult = 0;
    gGatewayReply.clear();
    gModemWanted = false;
  }
  // Gastrov's WSP and modem entry points replaced by the recorders above.
  void FakeGastrov() {
    ASSERT_NO_FATAL_FAILURE(BindGastrov());
    BoundErrorString = Gastrov.WSPRasGetErrorString;
    Gastrov.WSPRasDial = FakeDial;
    Gastrov.WSPRasHangUp = FakeHangUp;
    Gastrov.WSPConnect = FakeConnect;
    Gastrov.WSPDisconnect = FakeDisconnect;
    Gastrov.WSPRequest = FakeRequest;
    Gastrov.ModemAllocate = FakeAllocate;
    Gastrov.ModemRequested = FakeRequested;
    Gastrov.ModemRelease = FakeRelease;
    Gastrov.WSPRasGetErrorString = FakeErrorString;
  }
  Bytes Message() { return Pdu({Text(0x97, "+4790000002/TYPE=PLMN"), Text(0x96, "hi"), Text(0xB7, "app")}); }
};

// A direct post: the head the peer gets, the PDU in its body, and each
// reply's outcome in the record and the log.
TEST_F(MM1SendTest, DirectPostAndItsOutcomes) {
  const std::string conf = "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.wap.mms-message\r\nContent-Length: ";
  auto withBody = [&](const std::string& body) { return conf + std::to_string(body.size()) + "\r\n\r\n" + body; };
  CannedHTTPPeer peer({{withBody(SendConf({0x98, 'T', 0, 0x92, 0xE0})), true},
                       {withBody(SendConf({0x98, 'T', 0, 0x8B, 'p', '1', 0})), true},
                       {"HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n", true}});
  Route("Server=127.0.0.1:" + std::to_string(peer.port()) + "/mms\r\nUserName=u\r\nPassword=p\r\n"
        "ExtraHeader=X-Extra: 1\r\nMMSVersion=1.3\r\n");
  std::string refused = Queue(Message(), {{"R1", "+4790000002/TYPE=VASP:r1"}});
  Pass();
  ASSERT_EQ(peer.requests().size(), 1u);
  const std::string req = peer.requests()[0];
  for (const char* line : {"POST /mms HTTP/1.1\r\n", "Authorization: Basic dTpw\r\n", "Host: 127.0.0.1:",
                           "Content-Type: application/vnd.wap.mms-message\r\n",
                           "Accept: application/vnd.wap.mms-message\r\n", "User-Agent: ", "x-wap-profile: ",
                           "X-Extra: 1\r\n"})
    EXPECT_NE(req.find(line), std::string::npos) << line << "\n" << req;
  EXPECT_EQ(req.find("Connection:"), std::string::npos);
  Bytes body(req.begin() + static_cast<long>(req.find("\r\n\r\n") + 4), req.end());
  EXPECT_EQ(*Field(body, 0x97), Text(0x97, "+4790000002/TYPE=PLMN"));
  EXPECT_EQ(*Field(body, 0xB7), Text(0xB7, "app"));
  // 0xE0 without an id: rejected, the key gone.
  EXPECT_TRUE(ini::GetSection(refused.substr(0, refused.size() - 3) + "INI", "Recipients").empty());
  EXPECT_NE(Log().find("FAILED"), std::string::npos) << Log();

  std::string sent = Queue(Message(), {{"R1", "+4790000003/TYPE=VASP:r1"}});
  Pass();
  EXPECT_NE(Log().find("+4790000003,OK"), std::string::npos) << Log();

  std::string last = Queue(Message(), {{"R1", "+4790000004/TYPE=VASP:r1"}});
  Pass();
  EXPECT_EQ(thread_.failures.temporary, 1u);
  EXPECT_EQ(core::VASPQueueValue(ini::GetSection(last.substr(0, last.size() - 3) + "INI", "Routing"), "LastErrorInfo"),
            "MM1 - got unknown response - HTTP Status: HTTP/1.1 503 Busy");
}

// Through the WAP gateway over a dial-up profile on a borrowed modem: the
// calls and their order; the modem kept for the next batch and given back,
// hang-up first, when another user asks in an idle scan.
TEST_F(MM1SendTest, GatewayCallsComeInOrder) {
  ASSERT_NO_FATAL_FAILURE(FakeGastrov());
  Route("Server=mms.peer.test/mms\r\nWAPGatewayIP=10.0.0.1\r\nDialUpProfile=gprs\r\nUseModem=Modem1\r\n");
  gGatewayReply = "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.wap.mms-message\r\n\r\n" +
                  SendConf({0x98, 'T', 0, 0x8B, 'g', '1', 0});
  Queue(Message(), {{"R1", "+4790000002/TYPE=VASP:r1"}});
  Pass();
  EXPECT_EQ(gCalls, (std::vector<std::string>{"ModemAllocate Modem1", "WSPRasDial gprs", "WSPConnect 10.0.0.1",
                                              "WSPRequest", "WSPDisconnect"}));
  EXPECT_EQ(gGatewayRequest.rfind("POST http://mms.peer.test/mms HTTP/1.1\r\n", 0), 0u) << gGatewayRequest;
  EXPECT_NE(gGatewayRequest.find("Host: mms.peer.test\r\nUser-Agent: "), std::string::npos);
  EXPECT_NE(Log().find("+4790000002,OK"), std::string::npos) << Log();

  // The next batch dials again on the modem still held.
  gCalls.clear();
  Queue(Message(), {{"R1", "+4790000003/TYPE=VASP:r1"}});
  Pass();
  EXPECT_EQ(gCalls.front(), "WSPRasDial gprs");

  // Idle, and another user waits for the modem.
  gCalls.clear();
  gModemWanted = true;
  thread_.batchesHandled = 0;
  RouteSenderPause(thread_);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"WSPRasHangUp gprs", "ModemRelease"}));
  EXPECT_EQ(ThisThreadMM1ModemHold().modem, nullptr);
}

// Dial-up failures are connection failures with their texts; RAS errors
// carry Gastrov's text, and the connection failure gives the modem back.
TEST_F(MM1SendTest, DialUpFailures) {
  ASSERT_NO_FATAL_FAILURE(FakeGastrov());
  Route("Server=mms.peer.test/mms\r\nWAPGatewayIP=10.0.0.1\r\nDialUpProfile=gprs\r\nUseModem=Modem1\r\n");
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {{691, "Network connection failed -- RAS Error 691 -- Fake text 691"},
                        {1, "Unable to connect to WAP Gateway"},
                        {5, "Network connection failed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    gDialResult = c.code;
    gCalls.clear();
    Queue(Message(), {{"R1", "+4790000002/TYPE=VASP:r1"}});
    thread_.failures = {};
    Pass();
    EXPECT_EQ(thread_.errorText, c.text);
    EXPECT_GE(thread_.failures.connection, 1u);
    // The modem goes back after the failure; nothing was connected.
    EXPECT_EQ(gCalls.back(), "ModemRelease");
    EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), "WSPConnect 10.0.0.1"), 0);
    std::filesystem::remove_all(home_ + "VASPQ");
  }
  // Gastrov's own answer here: dial-up is not available. Its text, and a
  // warning event once a day pointing at a direct post.
  gDialResult = kGastrovNotAvailable;
  Gastrov.WSPRasGetErrorString = BoundErrorString;
  Queue(Message(), {{"R1", "+4790000002/TYPE=VASP:r1"}});
  Pass();
  EXPECT_EQ(thread_.errorText.rfind("Network connection failed -- RAS Error 797 -- ", 0), 0u) << thread_.errorText;
  EXPECT_GT(thread_.errorText.size(), std::string("Network connection failed -- RAS Error 797 -- ").size());
  EXPECT_TRUE(Exists(home_ + "PRIVATE/MM1WSPDIALUP.FLG"));
}

}  // namespace
}  // namespace mmsc
