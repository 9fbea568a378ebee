// DeliverMMSMessage to phones without MMS, into a temporary data folder:
// the code views of an SMS route (xmllint, Python's configparser, a
// Python http.server standing in for the gateway), the codes running out,
// the SMS push's queue files and, behind a running gateway, the segments an
// npm "smpp" SMSC receives.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "mmsc/core/mmsc_state.h"
#include "mmsc/delivery/deliver.h"
#include "mmsc/delivery/pap_push.h"
#include "mmsc/store/store_id.h"
#include "tests/common/net_util.h"
#include "tests/mmsc_store/store_fixture.h"
#include "tests/mmsc_views/views_fixture.h"
#include "tests/plomet/smpp_test_util.h"

namespace {

using namespace storetest;
namespace fs = std::filesystem;

class DeliverViewsTest : public ViewsTest {};

TEST_F(DeliverViewsTest, SMSRouteRecipientGetsCodeViewsARecordAndTheRoutesText) {
  Route("smsroute", "[VASP]\r\nProtocol=SMS\r\n[MMSSMS]\r\nServerURL=http://view.example/mms\r\n");
  Background gateway;
  ASSERT_NO_FATAL_FAILURE(StartGatewayStandIn(gateway));
  ASSERT_TRUE(Deliver(Message(), {"+4790000005/TYPE=SMS::smsroute"})) << d_.error;

  std::vector<std::string> files = FilesBelow(home_ + "MMSSMS/");
  ASSERT_GE(files.size(), 4u) << ::testing::PrintToString(files);
  std::string cc = files[0].substr(0, 2), dd = files[0].substr(3, 2);
  std::string stem = home_ + "MMSSMS/" + cc + "/" + dd + "/000005";
  for (const char* ext : {".HDR", ".WML", ".HTM", ".INI"}) EXPECT_TRUE(Exists(stem + ext)) << ext;
  EXPECT_TRUE(Exists(stem + "/photo.jpg"));
  // Only the view: the message is not stored.
  EXPECT_TRUE(FilesBelow(home_ + "MMSCDATA/").empty());
  std::string record = RunCommand(
      "python3 -c \"import configparser,sys; c = configparser.ConfigParser(strict=False, interpolation=None); "
      "c.optionxform = str; c.read(sys.argv[1]); m = c['Message']; "
      "print(m['Status'], m['Recipient'], m['Sender'], m['Subject'], m['DeliveryNotification'])\" " + stem + ".INI");
  EXPECT_EQ(record, "Pending +4790000005 +4790000001 Hi No\n");

  // The text names the code the folders are made of, as four digits.
  std::string code = cc + dd;
  std::string seen = gateway.WaitFor("TEXT", 20000);
  EXPECT_NE(seen.find("TO +4790000005\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("TEXT Multimedia message from +4790000001.  To view, go to http://view.example/mms and enter "
                      "code number " + code + ".\n"),
            std::string::npos)
      << seen;

  // Both views are well-formed XML, show the text as text, and link the
  // parts for the route's web server.
  std::string lint = RunCommand("xmllint --noout " + stem + ".WML " + stem + ".HTM 2>&1 && echo OK");
  EXPECT_EQ(lint, "OK\n");
  std::string wml = ReadText(stem + ".WML");
  EXPECT_NE(wml.find("Hello &lt;script&gt;alert(1)&lt;/script&gt; &amp; bye"), std::string::npos) << wml;
  EXPECT_NE(wml.find("<a href=\"photo.jpg?PhoneNumber=%2B4790000005&amp;Code=" + code + "&amp;Ref=photo.jpg\">"),
            std::string::npos)
      << wml;
  EXPECT_EQ(wml.find("<script"), std::string::npos);
}

// No code is free: every code's folder is a file where the folder should
// be, but for the codes 4000-4099, whose folders already hold a view of
// this name. After 1,001 tries the recipient is skipped, and no other
// recipient's view is replaced.
TEST_F(DeliverViewsTest, NoFreeCodeSkipsTheRecipientAndReplacesNoView) {
  Route("smsroute", "[VASP]\r\nProtocol=SMS\r\n");
  const std::string tree = home_ + "MMSSMS/";
  fs::create_directories(tree);
  char name[16];
  for (unsigned cc = 0; cc < 100; ++cc) {
    std::snprintf(name, sizeof name, "%02u", cc);
    if (cc != 40) WriteText(tree + name, "not a folder");
  }
  for (unsigned dd = 0; dd < 100; ++dd) {
    std::snprintf(name, sizeof name, "40/%02u/", dd);
    fs::create_directories(tree + name);
    WriteText(tree + name + "000005.HDR", "other");
  }
  ASSERT_TRUE(Deliver(Message(), {"+4790000005/TYPE=SMS::smsroute"})) << d_.error;
  std::vector<std::string> files = FilesBelow(tree);
  EXPECT_EQ(files.size(), 199u) << ::testing::PrintToString(files);
  for (const std::string& f : files) {
    if (f.size() > 2) {
      EXPECT_EQ(ReadText(tree + f), "other") << f;
    }
  }
}

// The SMS push: one gateway file with the view's link, the recipient
// pending in the record, and the view beside the stored message.
TEST_F(DeliverViewsTest, SMSPushQueuesTheLinkAsATextSMS) {
  ASSERT_TRUE(Deliver(Message(), {"+4790000003/TYPE=SMSP"}, {"Priority=1"})) << d_.error;
  std::vector<std::string> queued = FilesBelow(home_ + "Q/MMSQ__/");
  ASSERT_EQ(queued.size(), 1u) << ::testing::PrintToString(Written());
  std::string file = ReadText(home_ + "Q/MMSQ__/" + queued[0]);
  std::string url = "http://mmsc.example:8080/" + d_.localId + ".WML?id=%2b4790000003";
  for (std::string line : std::vector<std::string>{"[SMS]\r\n", "SubmittedBy=LocalSystem\r\n", "SubmitUser=localsystem-mmsc\r\n",
                           "PhoneNumber=+4790000003\r\n", "Data=+4790000001 - Hi " + url + "\r\n", "pid=0\r\n",
                           "dcs=0\r\n", "Binary=0\r\n", "Priority=1\r\n"})
    EXPECT_NE(file.find(line), std::string::npos) << line << file;
  for (const char* ext : {".MMS", ".INI", ".HDR", ".WML", ".HTM"})
    EXPECT_TRUE(Exists(home_ + "MMSCDATA/" + d_.localId + ext)) << ext;
  EXPECT_TRUE(Exists(home_ + "MMSCDATA/" + d_.localId + "/photo.jpg"));
  std::string pending = RunCommand(
      "python3 -c \"import configparser,sys; c = configparser.ConfigParser(strict=False, interpolation=None); "
      "c.optionxform = str; c.read(sys.argv[1]); print(c['Recipient Status']['+4790000003'], "
      "c['Recipient MMS Version']['+4790000003'])\" " + home_ + "MMSCDATA/" + d_.localId + ".INI");
  EXPECT_EQ(pending, "Pending 1.0\n");
}

// A long push text goes as 7-bit segments; a running gateway hands each to
// the SMSC with its concatenation header, and the SMSC's texts joined are
// the push text.
TEST_F(DeliverViewsTest, ARunningGatewaySendsTheSMSPushSegmentsToAnSMSC) {
  SKIP_WITHOUT_SMPP_PEER();
  std::string name(300, 'n');
  ASSERT_TRUE(Deliver(Message(), {"+4790000003/TYPE=SMSP"}, {}, name)) << d_.error;
  std::string text = name + " - Hi http://mmsc.example:8080/" + d_.localId + ".WML?id=%2b4790000003";
  ASSERT_GT(text.size(), 306u);
  ASSERT_LE(text.size(), 459u);
  std::vector<std::string> queued = FilesBelow(home_ + "Q/MMSQ__/");
  ASSERT_EQ(queued.size(), 3u) << ::testing::PrintToString(queued);

  smpptest::NodePeer smsc("smsc.js", R"({"password":"secret"})");
  std::string listening = smsc.WaitEv("listening", 60000);
  ASSERT_FALSE(listening.empty());
  std::string conn = "SMPP - 127.0.0.1:" + smpptest::J(listening, "port");
  int webPort = ReserveLoopbackPort();
  ASSERT_GT(webPort, 0);
  WriteText(home_ + "KORVEL.INI", "[KORVEL]\r\nWebPort=" + std::to_string(webPort) + "\r\nModem1=" + conn +
                                      "\r\nInitRetryDelayMax=1\r\n[" + conn +
                                      "]\r\nUserName=vantrel\r\nPassword=secret\r\nSenderAddress=1234\r\n"
                                      "ReceiveSingleConnection=Yes\r\nKeepAlive=0\r\n");
  setenv("VANTREL_INSTANCE", ("V" + std::to_string(getpid())).c_str(), 1);
  setenv("VANTREL_PROGRAM_DIR", VANTREL_BIN_DIR, 1);
  Background gateway;
  bool started = gateway.Start({std::string(VANTREL_BIN_DIR) + "/vantrel"});
  unsetenv("VANTREL_INSTANCE");
  setenv("VANTREL_PROGRAM_DIR", home_.c_str(), 1);
  ASSERT_TRUE(started);

  std::map<int, std::string> parts;  // sequence -> text
  std::string reference;
  for (int i = 0; i < 3; ++i) {
    std::string submit = smsc.WaitEv("submit", 60000);
    ASSERT_FALSE(submit.empty()) << "no submit_sm " << i + 1 << "; gateway said:\n" << gateway.WaitFor("", 0);
    EXPECT_EQ(smpptest::J(submit, "destination_addr"), "4790000003") << submit;
    EXPECT_EQ(smpptest::JInt(submit, "esm_class") & 0x40, 0x40) << submit;
    EXPECT_EQ(smpptest::JInt(submit, "data_coding") & 0x0C, 0) << submit;  // GSM 7-bit
    std::string udh = smpptest::J(submit, "udh");  // 0003 <ref> 03 <k>, without the length octet
    ASSERT_EQ(udh.size(), 10u) << submit;
    EXPECT_EQ(udh.substr(0, 4), "0003");
    EXPECT_EQ(udh.substr(6, 2), "03");
    if (reference.empty()) reference = udh.substr(4, 2);
    EXPECT_EQ(udh.substr(4, 2), reference);
    parts[std::stoi(udh.substr(8, 2), nullptr, 16)] = smpptest::J(submit, "text");
  }
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[1].size(), 153u);
  EXPECT_EQ(parts[2].size(), 153u);
  EXPECT_EQ(parts[1] + parts[2] + parts[3], text);
}

// The message's SMS file to the phone: the whole WSP push in hex.
std::string PushHex(const std::string& home) {
  std::string hex;
  for (const std::string& f : FilesBelow(home + "Q/MMSQ__/")) {
    std::string text = ReadText(home + "Q/MMSQ__/" + f);
    size_t at = text.find("\r\nData=") + 7;
    hex += text.substr(at, text.find("\r\n", at) - at);
  }
  return hex;
}

// The WAP push: views and the part folder beside the stored message, a WSP
// push of an SI (tshark) whose body wbxml2xml reads back, and a deck
// xmllint takes; with MMWAPURLOnly the views alone.
TEST_F(DeliverViewsTest, WAPPushOfAServiceIndicationToTheView) {
  ASSERT_TRUE(Deliver(Message(), {"+4790000004/TYPE=WAPP"})) << d_.error;
  std::string stem = home_ + "MMSCDATA/" + d_.localId;
  for (const char* ext : {".MMS", ".INI", ".HDR", ".WML", ".HTM", "/photo.jpg", "/hello.txt", "/voice.amr"})
    EXPECT_TRUE(Exists(stem + ext)) << ext;
  EXPECT_EQ(RunCommand("xmllint --noout " + stem + ".WML 2>&1 && echo OK"), "OK\n");
  std::string push = PushHex(home_);
  ASSERT_GT(push.size(), 10u);
  std::string url = "http://mmsc.example:8080/" + d_.localId + ".WML?id=%2b4790000004";
  // The SI body after the transaction id, PDU type and headers.
  size_t headers = std::stoul(push.substr(4, 2), nullptr, 16);
  std::string body = push.substr(6 + 2 * headers);
  EXPECT_EQ(body.substr(0, 12), "02056A0045C6");
  std::string wbxml;
  for (size_t i = 0; i + 1 < body.size(); i += 2)
    wbxml.push_back(static_cast<char>(std::stoul(body.substr(i, 2), nullptr, 16)));
  WriteText(home_ + "si.wbxml", wbxml);
  std::string xml = RunCommand("wbxml2xml -o " + home_ + "si.xml " + home_ + "si.wbxml >/dev/null 2>&1; tr -d '\\n' < " +
                               home_ + "si.xml");
  EXPECT_NE(xml.find("<si><indication href=\"" + url + "\">+4790000001 - Hi</indication></si>"), std::string::npos)
      << xml;
  if (HaveTshark()) {
    std::string shown = TsharkPushes({push});
    EXPECT_NE(shown.find("application/vnd.wap.sic"), std::string::npos) << shown.substr(0, 4000);
  }

  // With MMWAPURLOnly the views are made and nothing is sent.
  fs::remove_all(home_ + "Q");
  ASSERT_TRUE(Deliver(Message(), {"+4790000004/TYPE=WAPP", "+4790000003/TYPE=SMSP"}, {"MMWAPURLOnly=Yes"}))
      << d_.error;
  EXPECT_TRUE(Exists(home_ + "MMSCDATA/" + d_.localId + ".WML"));
  EXPECT_TRUE(Exists(home_ + "MMSCDATA/" + d_.localId + ".HTM"));
  EXPECT_TRUE(FilesBelow(home_ + "Q/").empty()) << ::testing::PrintToString(FilesBelow(home_ + "Q/"));
}

// The Service Indication leaves like a notification: by the push proxy
// gateway when one is set (the SI document alone, as application/vnd.wap.sic),
// else as a UDP push for a phone listed in [IPNotify].
TEST_F(DeliverViewsTest, ServiceIndicationsTakeTheNotificationTransports) {
  Ini(std::string(kIni) + "[IPNotify]\r\n+4790000004=127.0.0.1\r\n");
  ASSERT_TRUE(Deliver(Message(), {"+4790000004/TYPE=WAPP"})) << d_.error;
  std::vector<std::string> ipn = FilesBelow(home_ + "IPNOTIFY/");
  ASSERT_EQ(ipn.size(), 1u);
  std::string text = ReadText(home_ + "IPNOTIFY/" + ipn[0]);
  EXPECT_NE(text.find("PhoneNumber=+4790000004\r\nOriginalRecipient=+4790000004\r\nPushData="), std::string::npos);
  std::string si = Hex(Bytes(d_.localId + ".WML?id=%2b4790000004"));
  EXPECT_NE(text.find(si), std::string::npos) << text;
  EXPECT_TRUE(FilesBelow(home_ + "Q/").empty());

  mmsc::SetPPGURLForTests("http://127.0.0.1:9/ppg");
  ASSERT_TRUE(Deliver(Message(), {"+4790000004/TYPE=WAPP"})) << d_.error;
  std::vector<std::string> ppg = FilesBelow(home_ + "OUTPPGQ/");
  ASSERT_EQ(ppg.size(), 1u);
  text = ReadText(home_ + "OUTPPGQ/" + ppg[0]);
  EXPECT_EQ(text.rfind("[WAPPUSH]\r\nPhoneNumber=+4790000004\r\nContentType=application/vnd.wap.sic\r\nData=02056A0045C6", 0),
            0u)
      << text;
}

// A custom view template is a bare name inside the store root; anything
// else gets the default template. Client values fill only its own
// placeholders, escaped.
TEST_F(DeliverViewsTest, CustomTemplatesStayInsideTheStoreRoot) {
  std::string root = home_ + "MMSCDATA/";
  fs::create_directories(root);
  WriteText(root + "shop.xhtml", "<p>@@Shop@@</p>@@BEGINTEXT@@@@TEXT@@@@ENDTEXT@@@@BEGINCONTENT@@@@ENDCONTENT@@");
  WriteText(home_ + "outside.wml", "OUTSIDE @@BEGINTEXT@@@@ENDTEXT@@@@BEGINCONTENT@@@@ENDCONTENT@@");
  fs::create_symlink(home_ + "outside.wml", root + "link.wml");
  struct Case {
    std::string entry;
    std::string extension;
  } cases[] = {
      {"+4790000004/TYPE=WAPP:shop.xhtml", "xhtml"},
      {"+4790000004/TYPE=WAPP:../../KORVEL.INI", "WML"},
      {"+4790000004/TYPE=WAPP:../outside.wml", "WML"},
      {"+4790000004/TYPE=WAPP:link.wml", "WML"},
      {"+4790000004/TYPE=WAPP:.hidden", "WML"},
      {"+4790000004/TYPE=WAPP:missing.wml", "WML"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Deliver(Message(), {c.entry}, {"MMWAPTemplate-Shop=<b>Bob's</b>"})) << c.entry;
    std::string view = ReadText(root + d_.localId + "." + c.extension);
    EXPECT_EQ(view.find("OUTSIDE"), std::string::npos) << c.entry;
    EXPECT_EQ(view.find("[KORVEL]"), std::string::npos) << c.entry;
    if (c.extension == "xhtml") {
      EXPECT_EQ(view.rfind("<p>&lt;b&gt;Bob&apos;s&lt;/b&gt;</p>Hello &lt;script&gt;", 0), 0u) << view;
      EXPECT_NE(PushHex(home_).find(Hex(Bytes(d_.localId + ".xhtml?id=%2b4790000004"))), std::string::npos);
    } else {
      EXPECT_EQ(RunCommand("xmllint --noout " + root + d_.localId + ".WML 2>&1 && echo OK"), "OK\n") << c.entry;
    }
    fs::remove_all(home_ + "Q");
  }
}

// A message of 10,000 parts whose long names hold CR LF, quotes and
// markup: the views are made, well-formed, with every name escaped and no
// preview tried for what is no picture.
TEST_F(DeliverViewsTest, TenThousandOddlyNamedPartsMakeWellFormedViews) {
  std::string pdu = home_ + "many.bin";
  ASSERT_EQ(RunCommand("python3 -c \"import sys; sys.path.insert(0, sys.argv[1]); import mms_encoder as m\n"
                       "name = ('a\\r\\n\\\"<b>' + 'n' * 1000)[:240]\n"
                       "parts = [m.part('image/jpeg', b'x', params=[(m.PARAM_NAME, m.text(name + str(i)))]) "
                       "for i in range(10000)]\n"
                       "head = m.message_type('m-send-req') + m.field('Transaction-Id', m.text('T')) + m.version(1, 2) "
                       "+ m.field('From', m.with_length(bytes([0x81]))) + m.field('Subject', m.text('Many'))\n"
                       "ct = m.field('Content-Type', bytes([0x80 | m.CONTENT_TYPE['application/vnd.wap.multipart.mixed']]))\n"
                       "open(sys.argv[2], 'wb').write(head + ct + m.multipart(parts))\" " +
                       Source("tests/peers") + " " + pdu + " && echo OK"),
            "OK\n");
  ASSERT_TRUE(Deliver(ReadText(pdu), {"+4790000004/TYPE=WAPP"}, {"MMWAPURLOnly=Yes"})) << d_.error;
  std::string stem = home_ + "MMSCDATA/" + d_.localId;
  EXPECT_EQ(RunCommand("xmllint --noout " + stem + ".WML " + stem + ".HTM 2>&1 && echo OK"), "OK\n");
  std::string htm = ReadText(stem + ".HTM");
  EXPECT_EQ(CountOf(htm, "<a href="), 10000u);
  EXPECT_EQ(htm.find("<b>"), std::string::npos);
  for (const std::string& f : FilesBelow(stem)) EXPECT_EQ(f.find("-small.jpg"), std::string::npos) << f;
}

}  // namespace
