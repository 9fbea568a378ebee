// The send API through real HTTP requests: parameters into records of the
// three key orders, the SMSWEB log, the "Invalid Parameter" checks, long
// and Unicode text as queue files, local delivery rights, kinds this build
// does not serve, multipart forms and charsets.
#include "gateway/web/send_api.h"

#include <gtest/gtest.h>

#include <strings.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "core/process_frame.h"
#include "core/queue_paths.h"
#include "core/util/gsm_text.h"
#include "core/util/gwmem.h"
#include "core/util/string_list.h"
#include "gateway/settings/account_store.h"
#include "platform/base/eventlog.h"
#include "platform/quillet/quillet.h"
#include "tests/web_send/send_fixture.h"

namespace {

// Sends requests to the gateway through the fixture's Get, PostForm and Fetch and checks what they
// leave behind: the reply, the queue files, the web log and the counters. The usual path runs from
// the message ids in the reply to the files of the same name under Q/, whose text is then compared
// with the expected record. Files and log lines add up within a test, so tests that send several
// messages remove the queue folder in between. Two tests skip HTTP and call the parser or the file
// writer directly with a context of their own.
TEST_F(SendApiTest, TextMessageIsQueuedLoggedAndListed) {
  HttpReply r = Get("PhoneNumber=%2B447700-900123&Text=Hello");
  EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK");
  std::vector<std::string> ids = MessageIds(r.body);
  ASSERT_EQ(ids.size(), 1u) << r.body;
  std::vector<std::string> files = QueueFiles();
  ASSERT_EQ(files, std::vector<std::string>{"Q/" + ids[0]});
  // The dash typed in the number is gone from the record, while the leading plus, sent as %2B,
  // stays.
  EXPECT_EQ(Queued(files[0]), "[SMS]\r\nSubmittedBy=127.0.0.1\r\nData=Hello\r\nPhoneNumber=+447700900123\r\n");
  EXPECT_NE(WebLog().find(",127.0.0.1,," + ids[0] + ",Text,Recip=+447700900123;Text=\"Hello\"\r\n"), std::string::npos)
      << WebLog();
  EXPECT_EQ(core::GetStatCounter(gw::STAT_SMSQSIZE), 1u);

  // A blank separates two recipients; Phone wins over PhoneNumber.
  r = Get("Phone=111+222&PhoneNumber=333&Text=Two");
  ids = MessageIds(r.body);
  ASSERT_EQ(ids.size(), 2u) << r.body;
  EXPECT_NE(Queued("Q/" + ids[0]).find("PhoneNumber=111\r\n"), std::string::npos);
  EXPECT_NE(Queued("Q/" + ids[1]).find("PhoneNumber=222\r\n"), std::string::npos);
  // One file from the first request and two from this one: 333 was not sent to.
  EXPECT_EQ(QueueFiles().size(), 3u);
}

// Requests served one after another on one thread (as on a keep-alive
// connection) each get a list of their own recipients only.
TEST_F(SendApiTest, EachRequestOnAThreadListsOnlyItsOwnRecipients) {
  // A list of three followed by a list of one: anything left over from the earlier request would
  // show up in the shorter list.
  const std::vector<std::vector<std::string>> requests = {{"111", "222", "333"}, {"444"}, {"555", "666"}};
  for (const auto& phones : requests) {
    std::string list;
    // A plus in a URL stands for a blank, which separates recipients.
    for (const std::string& phone : phones) list += (list.empty() ? "" : "+") + phone;
    const std::string text = "GET /?PhoneNumber=" + list + "&Text=x HTTP/1.1\r\n\r\n";
    gw::WebRequestContext ctx;
    ctx.request.data = static_cast<char*>(core::GWmalloc(text.size() + 1));
    // Copies the terminator as well, though request.length leaves it out.
    std::memcpy(ctx.request.data, text.c_str(), text.size() + 1);
    ctx.request.length = text.size();
    gw::SendParameters p;
    // Called directly, so that the three requests are certain to run on the same thread, each with
    // a fresh context.
    gw::ParseSendParameters(ctx, p);
    std::vector<std::string> got;
    for (uint32_t i = 0; i < core::StringListCount(p.recipients); ++i)
      got.push_back(core::StringListGet(p.recipients, i));
    EXPECT_EQ(got, phones) << list;
  }
}

TEST_F(SendApiTest, FormBRecordHasEveryKeyInOrder) {
  // The request asks for "backup" and matches RouteName=Backup regardless of case; the record
  // keeps the spelling that was sent.
  Configure("Modem1=SMPP - 10.0.0.1:2775\r\n", "[SMPP - 10.0.0.1:2775]\r\nRouteName=Backup\r\n");
  // Names extra request parameters to be copied to the end of the record. Empty has no value in
  // the request, so it gets no line.
  SetExtraHttpArgList("Campaign,Empty,Note");
  HttpReply r =
      Get("PhoneNumber=4477&Text=Hi%0Athere&Sender=Shop&ReplyRequested=Yes&Receipt=Yes&ReceiptDelivered=1"
          "&ReceiptFailed=y&ReceiptIntransit=on&Validity=2d&ServiceType=CMT&BillingInfo=b1&AcctInfo=a%0D1"
          "&SMSCRoute=backup&SMPPOption_1402=abc&SMPPOption_0501=1&pid=7f&dcs=f1&Campaign=Spring%0D%0ASale"
          "&Empty=&Note=n");
  ASSERT_EQ(r.statusLine, "HTTP/1.0 200 OK") << r.body;
  // Comparing the whole text pins the key order too. Yes, 1, y and on all become Yes, and pid and
  // dcs turn to upper case. Line breaks inside values are written as backslash escapes, so that a
  // value cannot start a new line in the record.
  EXPECT_EQ(OnlyRecord(),
            "[SMS]\r\n"
            "SubmittedBy=127.0.0.1\r\n"
            "Sender=Shop\r\n"
            "ReplyRequested=Yes\r\nReceiptRequested=Yes\r\nReceiptDelivered=Yes\r\nReceiptFailed=Yes\r\n"
            "ReceiptIntransit=Yes\r\n"
            "Validity=2d\r\nServiceType=CMT\r\nBillingInfo=b1\r\nAcctInfo=a\\r1\r\n"
            "SMPPOptions=SMPPOption_1402=abc; SMPPOption_0501=1\r\n"
            "Data=Hi\\nthere\r\n"
            "pid=7F\r\ndcs=F1\r\n"
            "PhoneNumber=4477\r\n"
            "SMSCRoute=backup\r\n"
            "Campaign=Spring\\r\\nSale\r\n"
            "Note=n\r\n");
}

TEST_F(SendApiTest, InvalidParametersAreRefusedWithTheirText) {
  // With a modem but no route names configured, "none" matches nothing and is refused as unknown.
  Configure("Modem1=SMPP - 10.0.0.1:2775\r\n");
  struct Case {
    std::string query;
    const char* errorText;
  } cases[] = {
      {"PhoneNumber=&Text=x", "Invalid format for telephone number."},
      {"PhoneNumber=1&Data=XYZ",
       "Invalid format for Text/Data parameter when binary flag is set (hexadecimal digit characters only)."},
      {"PhoneNumber=1&Text=x&UDH=0G", "Invalid format for UDH (hexadecimal digit characters only)."},
      {"PhoneNumber=1&Text=x&SMSCRoute=none", "Unknown smscRoute=none"},
      {"PhoneNumber=1&Text=x&DelayUntil=2031-13-45+25:99",
       "Invalid format for DelayUntil (a real date and time, yyyy-mm-dd hh:mm)."},
      {"PhoneNumber=1&Text=x&DelayUntil=2031-02-30+10:00",
       "Invalid format for DelayUntil (a real date and time, yyyy-mm-dd hh:mm)."},
      {"PhoneNumber=1&Text=" + std::string(8192, 'a'), "Text too long (8192 bytes; at most 8191 bytes are accepted)."},
      // The first failing check names the error.
      {"PhoneNumber=&Text=x&UDH=zz", "Invalid format for telephone number."},
  };
  for (const Case& c : cases) {
    HttpReply r = Get(c.query);
    // The query is cut to 80 characters for the failure message, because one case is over 8000
    // characters long.
    EXPECT_EQ(r.statusLine, "HTTP/1.0 400 Bad Request") << c.query.substr(0, 80);
    EXPECT_EQ(r.body, std::string("<HTML><HEAD><TITLE>\r\nInvalid Parameter\r\n</TITLE></HEAD><BODY><H1>\r\n") +
                          "Error:  Invalid Parameter\r\n</H1>\r\n" + c.errorText + "\r\n</BODY></HTML>\r\n");
    EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
  }
  // Checked after the whole loop: none of the refused requests queued a file or wrote a log line.
  EXPECT_TRUE(QueueFiles().empty());
  EXPECT_EQ(WebLog(), "");
  // Browsers get the page with 200.
  HttpReply r = Get("PhoneNumber=&Text=x", "User-Agent: Mozilla/5.0\r\n");
  EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK");
  EXPECT_NE(r.body.find("Invalid format for telephone number."), std::string::npos);
  // A request without recipient parameters is the web menu's.
  r = Get("Text=x");
  EXPECT_EQ(r.body, "<html>menu</html>");
}

TEST_F(SendApiTest, GSMTextOfOneAndTwoParts) {
  // 160 characters are the most that fit one GSM part without a header; the X added further down
  // makes 161 and forces a split.
  std::string text160(159, 'a');
  text160 += "Z";
  HttpReply r = Get("PhoneNumber=4471&Text=" + text160);
  ASSERT_EQ(MessageIds(r.body).size(), 1u);
  EXPECT_NE(OnlyRecord().find("Data=" + text160 + "\r\n"), std::string::npos);
  // Clears the queue so that the next count sees the second message alone.
  std::filesystem::remove_all(home_ + "Q");

  r = Get("PhoneNumber=4472&Text=" + text160 + "X");
  std::vector<std::string> ids = MessageIds(r.body);
  ASSERT_EQ(ids.size(), 2u) << r.body;
  std::vector<std::string> files = QueueFiles();
  ASSERT_EQ(files.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    // Drops the leading "Q/". The files of a split message are named after the recipient, and the
    // loop relies on QueueFiles listing them in part order.
    std::string name = files[k].substr(2);
    EXPECT_EQ(name.rfind("SAR-4472-", 0), 0u) << name;
    std::string record = Queued(files[k]);
    std::smatch m;
    // The header reads 05 00 03, a reference byte, 02 for the number of parts and then the part's
    // own number. The packed text is captured for the check below.
    ASSERT_TRUE(std::regex_search(record, m,
                                  std::regex("Data=([0-9A-F]+)\r\nUDH=(050003[0-9A-F]{2}020" + std::to_string(k + 1) +
                                             ")\r\nBinary=1\r\nPhoneNumber=4472")))
        << record;
    uint8_t codes[200];
    // The 6 is the size of the header in octets. It has to be passed because the septets start on
    // the first septet boundary after the header.
    size_t n = core::UnpackHexSeptets(m[1].str().c_str(), codes, 199, 6);
    // Six octets are 48 bits and take the room of 7 septets, which leaves 160 - 7 = 153 for the
    // first part and 161 - 153 = 8 for the second.
    EXPECT_EQ(n, k == 0 ? 153u : 8u);
  }
  EXPECT_NE(WebLog().find(",LongText,"), std::string::npos);
}

TEST_F(SendApiTest, UnicodeTextAsFormU) {
  std::string text;
  // One character, U+0416, that takes two bytes in UTF-8 and lies outside the GSM alphabet,
  // repeated once more than the 70 that fit a single part.
  for (int i = 0; i < 71; ++i) text += "\xD0\x96";
  HttpReply r = Get("PhoneNumber=4473&Sender=Me&Validity=1h&ReceiptRequested=Yes&Text=" + Url(text));
  ASSERT_EQ(MessageIds(r.body).size(), 2u) << r.body;
  std::vector<std::string> files = QueueFiles();
  ASSERT_EQ(files.size(), 2u);
  std::string first = Queued(files[0]), second = Queued(files[1]);
  std::string data67, data4;
  // With a 6-octet header, 134 of the 140 octets remain, which is 67 characters of two octets; 71
  // - 67 = 4 go into the second part.
  for (int i = 0; i < 67; ++i) data67 += "0416";
  for (int i = 0; i < 4; ++i) data4 += "0416";
  std::smatch m;
  ASSERT_TRUE(std::regex_search(first, m, std::regex("UDH=050003([0-9A-F]{2})0201")));
  // Taken from the first part and required in the second: a phone joins parts by their common
  // reference.
  std::string ref = m[1];
  EXPECT_EQ(first, "[SMS]\r\nSubmittedBy=127.0.0.1\r\nSender=Me\r\nValidity=1h\r\nReceiptRequested=Yes\r\nData=" +
                       data67 + "\r\nUDH=050003" + ref + "0201\r\ndcs=08\r\nBinary=1\r\nPhoneNumber=4473\r\n");
  EXPECT_NE(second.find("Data=" + data4 + "\r\nUDH=050003" + ref + "0202\r\n"), std::string::npos);

  // One part of 70 characters: no header.
  std::filesystem::remove_all(home_ + "Q");
  // 140 bytes of UTF-8 are 70 characters, the most for one part.
  Get("PhoneNumber=4474&Text=" + Url(text.substr(0, 140)));
  std::string one = OnlyRecord();
  EXPECT_EQ(one.find("UDH="), std::string::npos);
  EXPECT_NE(one.find("dcs=08\r\nBinary=1\r\n"), std::string::npos);

  // Greek capitals with Latin look-alikes stay GSM text.
  std::filesystem::remove_all(home_ + "Q");
  Get("PhoneNumber=4475&Text=" + Url("\xCE\x91\xCE\x92\xCE\x95"));  // Alpha Beta Epsilon
  // The three letters are stored as Latin A, B and E, so the message needs no dcs=08 and no hex
  // data.
  EXPECT_NE(OnlyRecord().find("Data=ABE\r\n"), std::string::npos);
}

TEST_F(SendApiTest, TextBeyondThePartLimitIsRefusedNotCut) {
  // 4000 UCS-2 characters (8000 bytes): 60 parts, every one queued.
  std::string cyrillic;
  for (int i = 0; i < 4000; ++i) cyrillic += "\xD0\x96";
  HttpReply r = PostForm("PhoneNumber=4476&Text=" + Url(cyrillic));
  // 4000 / 67 is 59.7, rounded up to 60 parts.
  EXPECT_EQ(MessageIds(r.body).size(), 60u);
  std::filesystem::remove_all(home_ + "Q");

  // The 60-part message has been logged already, so the refusals are measured against this size
  // and not against an empty log.
  const size_t logSize = WebLog().size();
  std::string over = cyrillic;
  for (int i = 0; i < 96; ++i) over += "\xD0\x96";  // 4096 characters, 8192 bytes
  struct Refusal {
    // Settings lines handed to Configure before the request; empty where the case needs none.
    std::string korvel;
    std::string text;
    // The expected numbers follow from the part sizes: 8000 / 67 rounds up to 120 and 3400 / 33 to
    // 104. The 33 is the configured 40 less the 7 septets that the part header takes.
    const char* error;
  } refusals[] = {
      // 8000 characters that need UCS-2 (the backtick is not GSM): 120 parts.
      {"", std::string(8000, '`'), "Message too long: it needs 120 parts, and at most 100 parts are sent."},
      // GSM text of 3400 characters at 33 characters a part: 104 parts.
      {"MaxSMSSegmentLengthText=40\r\n", std::string(3400, 'g'),
       "Message too long: it needs 104 parts, and at most 100 parts are sent."},
      {"", over, "Text too long (8192 bytes; at most 8191 bytes are accepted)."},
      // With SendLongMessagesAsIs a text must fit one part.
      {"SendLongMessagesAsIs=Yes\r\n", std::string(1024, 's'),
       "Message too long for one part: 1024 bytes, at most 1023 (SendLongMessagesAsIs)."},
      {"SendLongMessagesAsIs=Yes\r\n", cyrillic.substr(0, 2 * 71),
       "Message too long for one part: 71 characters, at most 70 (SendLongMessagesAsIs)."},
  };
  for (const Refusal& c : refusals) {
    Configure(c.korvel);
    r = PostForm("PhoneNumber=4477&Text=" + Url(c.text));
    EXPECT_EQ(r.statusLine, "HTTP/1.0 400 Bad Request") << c.error;
    // Anchored to the end of the heading and the line break after the text, so a longer or
    // different message does not match.
    EXPECT_NE(r.body.find(std::string("\r\n</H1>\r\n") + c.error + "\r\n"), std::string::npos) << r.body;
  }
  EXPECT_TRUE(QueueFiles().empty());
  EXPECT_EQ(WebLog().size(), logSize) << "nothing logged for a refused text";

  // 100 parts are still sent; a long text goes whole as one part with
  // SendLongMessagesAsIs.
  Configure("MaxSMSSegmentLengthText=40\r\n");
  // 3300 / 33 is exactly 100, so the limit itself is still accepted.
  r = PostForm("PhoneNumber=4478&Text=" + std::string(3300, 'g'));
  EXPECT_EQ(MessageIds(r.body).size(), 100u);
  std::filesystem::remove_all(home_ + "Q");
  Configure("SendLongMessagesAsIs=Yes\r\n");
  Get("PhoneNumber=4479&Text=" + std::string(300, 's'));
  // 300 characters would need two parts otherwise; here they stand unsplit in a single record.
  EXPECT_NE(OnlyRecord().find("Data=" + std::string(300, 's') + "\r\n"), std::string::npos);
}

TEST_F(SendApiTest, BinaryDataPortsAndFormA) {
  // Data and a port header: two form A files of 256 and 44 hex digits.
  std::string data;
  // 300 hex digits are 150 octets, more than one message of 140 octets can carry even without a
  // header.
  for (int i = 0; i < 300; ++i) data += "0123456789abcdef"[i % 16];
  HttpReply r = Get("PhoneNumber=4490&Sender=S&dcs=04&UDH=06050415811581&Data=" + data + "&SMSCRoute=");
  std::vector<std::string> ids = MessageIds(r.body);
  ASSERT_EQ(ids.size(), 2u) << r.body;
  std::string upper = data;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  std::string first = Queued("Q/" + ids[0]);
  std::smatch m;
  // The part information is merged into the port header that was sent: 5 octets for the parts and
  // 6 for the ports make 11, so the length byte changes from 06 to 0B.
  ASSERT_TRUE(std::regex_search(first, m, std::regex("UDH=0B0003([0-9A-F]{2})0201050415811581")));
  // With its length byte the header takes 12 octets, leaving 128 for data, or 256 digits. This
  // form puts PhoneNumber ahead of Sender and Data and writes pid=00 although the request has no
  // pid. The empty SMSCRoute adds no line.
  EXPECT_EQ(first, "[SMS]\r\nSubmittedBy=127.0.0.1\r\nPhoneNumber=4490\r\nSender=S\r\nData=" + upper.substr(0, 256) +
                       "\r\nUDH=0B0003" + m[1].str() + "0201050415811581\r\npid=00\r\ndcs=04\r\nBinary=1\r\n");
  EXPECT_NE(Queued("Q/" + ids[1]).find("Data=" + upper.substr(256) + "\r\n"), std::string::npos);

  // Short binary data: one form B file.
  std::filesystem::remove_all(home_ + "Q");
  Get("PhoneNumber=4491&Data=0a0B");
  // Data that fits one part keeps PhoneNumber at the end, and the digits come out in upper case.
  EXPECT_EQ(OnlyRecord(), "[SMS]\r\nSubmittedBy=127.0.0.1\r\nData=0A0B\r\nBinary=1\r\nPhoneNumber=4491\r\n");

  // Ports: from SourcePort/DestPort, replacing a UDH; from Sender's colon.
  std::filesystem::remove_all(home_ + "Q");
  Get("PhoneNumber=4492&Data=00&UDH=0000&SourcePort=5000&DestPort=5001");
  // The destination port comes first: 5001 is 1389 and 5000 is 1388 in hex. The UDH=0000 from the
  // request is gone.
  EXPECT_NE(OnlyRecord().find("UDH=06050413891388\r\n"), std::string::npos);
  std::filesystem::remove_all(home_ + "Q");
  // The number after the colon is cut from the sender and becomes the source port, 2948 or 0B84.
  // The destination port stays 0000.
  Get("PhoneNumber=4493&Sender=%2B4477:2948&Text=hello");
  std::string record = OnlyRecord();
  EXPECT_NE(record.find("Sender=+4477\r\n"), std::string::npos);
  EXPECT_NE(record.find("UDH=0605040000"
                        "0B84\r\n"),
            std::string::npos);
  // The text went as GSM septets after the 7-octet header.
  std::string packed;
  std::vector<uint8_t> codes{'h', 'e', 'l', 'l', 'o'};
  // Packed with the gateway's own codec; the 7 is the header size in octets. These letters have
  // the same codes in ASCII and in the GSM alphabet.
  core::PackSeptetsToHex(codes.data(), codes.size(), packed, 7);
  EXPECT_NE(record.find("Data=" + packed + "\r\n"), std::string::npos) << record;
  std::filesystem::remove_all(home_ + "Q");
  Get("PhoneNumber=4494%3A9200&Text=" + Url("\xD0\x96"));
  record = OnlyRecord();
  // A port after the recipient's colon is the destination: 9200 is 23F0, and the source stays
  // 0000.
  EXPECT_NE(record.find("UDH=06050423F00000\r\n"), std::string::npos) << record;
  EXPECT_NE(record.find("Data=0416\r\n"), std::string::npos);
  EXPECT_NE(record.find("dcs=08\r\n"), std::string::npos);
}

TEST_F(SendApiTest, LocalDeliveryOnlyWithTheRight) {
  // Anonymous from a local address: allowed.
  HttpReply r = Get("PhoneNumber=1&Text=in&LocalUser=alice");
  ASSERT_EQ(r.statusLine, "HTTP/1.0 200 OK") << r.body;
  std::vector<std::string> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  // Local deliveries go to SMS-IN instead of Q, under names ending in .in.
  EXPECT_EQ(files[0].rfind("SMS-IN/", 0), 0u);
  EXPECT_EQ(files[0].substr(files[0].size() - 3), ".in");
  EXPECT_EQ(Queued(files[0]),
            "[SMS-IN]\r\nSubmittedBy=127.0.0.1\r\nRouteToLocalUser=alice\r\nData=in\r\nPhoneNumber=1\r\n");
  EXPECT_EQ(WebLog(), "") << "local deliveries are not web-logged";
  EXPECT_EQ(core::GetStatCounter(gw::STAT_SMSQSIZE), 0u) << "nor counted in the outbound queue";
  EXPECT_EQ(core::GetStatCounter(gw::STAT_SMSRECEIVED), 1u);
  std::filesystem::remove_all(home_ + "SMS-IN");
  r = Get("PhoneNumber=1&Text=in&InboundMessage=Yes");
  // Without LocalUser the message is still stored as inbound, but the record has no
  // RouteToLocalUser line.
  EXPECT_EQ(OnlyRecord(), "[SMS-IN]\r\nSubmittedBy=127.0.0.1\r\nData=in\r\nPhoneNumber=1\r\n");
  std::filesystem::remove_all(home_ + "SMS-IN");

  // Anonymous from elsewhere: refused, and recorded.
  r = Get("PhoneNumber=1&Text=in&InboundMsg=1", "", "127.0.0.2");
  EXPECT_EQ(r.statusLine, "HTTP/1.0 403 Forbidden");
  EXPECT_NE(r.body.find("LocalUser and InboundMessage are not allowed for this account"), std::string::npos);
  EXPECT_TRUE(QueueFiles().empty());
  std::vector<EventEntry> events = ReadEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].type, kEventWarning);
  EXPECT_NE(events[0].text.find("Local delivery to ~SMSIN refused for (anonymous) from 127.0.0.2"), std::string::npos);

  // With web login: an ordinary account only for itself, administrators
  // and the internal account for anyone.
  Configure("WebAuth=Yes\r\n");
  // The two accounts differ in the extra arguments given for root, which may deliver to alice
  // where bob may not.
  AddUser("bob", "pw");
  AddUser("root", "pw", 0, 'j');
  struct Case {
    const char* user;
    const char* localUser;
    const char* status;
  } cases[] = {
      {"bob", "alice", "HTTP/1.0 403 Forbidden"},
      {"bob", "BOB", "HTTP/1.0 200 OK"},
      {"root", "alice", "HTTP/1.0 200 OK"},
  };
  for (const Case& c : cases) {
    r = Get(std::string("PhoneNumber=1&Text=x&LocalUser=") + c.localUser, BasicAuth(c.user, "pw"), "127.0.0.2");
    EXPECT_EQ(r.statusLine, c.status) << c.user << " -> " << c.localUser;
  }
  // One of the three requests was refused; the two accepted ones left a file each.
  EXPECT_EQ(QueueFiles().size(), 2u);
}

TEST_F(SendApiTest, MMSKindsWithoutTheServiceCentreAnswerNotActive) {
  // MMSFile selects the MMS kind merely by being present, even with an empty value, unlike the
  // ring tone parameter at the end of this test.
  const char* queries[] = {
      "PhoneNumber=1&MMSFile=",
      // Ring tones and pictures sent as MMS are handed to the MMS kind.
      "PhoneNumber=1&RingToneDataText=abc",
      "PhoneNumber=1&PictureMessageDataText=474946383961",
  };
  for (const char* query : queries) {
    HttpReply r = Get(query);
    // A 500 and not a 400: the parameters are accepted, but the service they need is not running.
    EXPECT_EQ(r.statusLine, "HTTP/1.0 500 Internal Error") << query;
    EXPECT_NE(r.body.find("<TITLE>\r\nInternal Error\r\n</TITLE>"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("Error:  MMSC Service Not Active"), std::string::npos) << r.body;
  }
  EXPECT_TRUE(QueueFiles().empty());
  // The content staged for the MMS hand-over does not outlive the request
  // (it goes once the reply is out).
  EXPECT_TRUE(WaitUntil([this] { return FilesBelow(home_ + "PRIVATE/TEMP/").empty(); }));
  // An empty trigger value does not select the kind.
  HttpReply r = Get("PhoneNumber=1&RingToneDataText=&Text=plain");
  EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK");
}

TEST_F(SendApiTest, MultipartFormAndCharset) {
  std::string boundary = "xYzZy";
  // Values go in raw, with no URL encoding: the plus, the ampersand and the percent sign must come
  // through as they are.
  std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"PhoneNumber\"\r\n\r\n+4477\r\n--" +
                     boundary + "\r\nContent-Disposition: form-data; name=\"Text\"\r\n\r\nTom & Jerry 100%\r\n--" +
                     boundary + "\r\nContent-Disposition: form-data; name=\"Password\"\r\n\r\nsecret\r\n--" + boundary +
                     "--\r\n";
  HttpReply r = Fetch("POST / HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  ASSERT_EQ(r.statusLine, "HTTP/1.0 200 OK") << r.body;
  EXPECT_EQ(OnlyRecord(), "[SMS]\r\nSubmittedBy=127.0.0.1\r\nData=Tom & Jerry 100%\r\nPhoneNumber=+4477\r\n");
  std::string debug = DebugLog();
  // The log shows the form text that the multipart body was turned into, with its special
  // characters encoded.
  EXPECT_NE(debug.find("Text=Tom+%26+Jerry+100%25&"), std::string::npos);
  EXPECT_EQ(debug.find("secret"), std::string::npos) << "password values are masked";
  std::filesystem::remove_all(home_ + "Q");

  // Latin-1 text to UTF-8: the e-acute is GSM, the euro sign of cp1252 too.
  r = Get("PhoneNumber=1&charset=iso-8859-1&Text=caf%E9+%80");
  EXPECT_NE(OnlyRecord().find("Data=caf\xC3\xA9 \xE2\x82\xAC\r\n"), std::string::npos);
}

TEST_F(SendApiTest, ForcedSenderAndContinueURL) {
  Configure("WebAuth=Yes\r\n");
  SMSAccountRecord rec = AccountRecord("shop", "pw");
  // The first name is the default and the others are permitted alternatives. "Other" is not listed
  // and becomes Shop, "alt" matches Alt regardless of case and keeps its own spelling, and an
  // empty sender becomes Shop.
  snprintf(rec.forcedSender, sizeof rec.forcedSender, "Shop,Alt");
  // A fatal failure in a helper ends just the helper; this macro ends the test as well.
  ASSERT_NO_FATAL_FAILURE(AddAccount(rec));
  struct Case {
    const char* sender;
    const char* written;
  } cases[] = {{"Other", "Sender=Shop\r\n"}, {"alt", "Sender=alt\r\n"}, {"", "Sender=Shop\r\n"}};
  for (const Case& c : cases) {
    std::filesystem::remove_all(home_ + "Q");
    HttpReply r =
        Get(std::string("PhoneNumber=1&Text=x&Sender=") + c.sender + "&ContinueURL=next.htm", BasicAuth("shop", "pw"));
    EXPECT_NE(r.body.find("http://next.htm"), std::string::npos) << r.body;
    std::string record = OnlyRecord();
    EXPECT_NE(record.find(c.written), std::string::npos) << record;
    // rfind with position 0 is a prefix test: SubmitUser has to come directly after the section
    // line.
    EXPECT_EQ(record.rfind("[SMS]\r\nSubmitUser=shop\r\nSubmittedBy=127.0.0.1\r\n", 0), 0u) << record;
  }
}

TEST_F(SendApiTest, AFileThatCannotBeCreatedLeavesNoTrace) {
  // Built by hand, because the file writer is called without a server or a connection.
  gw::WebRequestContext ctx;
  snprintf(ctx.clientAddress, sizeof ctx.clientAddress, "10.0.0.9");
  const std::string request = "GET /?PhoneNumber=1&Note=x HTTP/1.0\r\n\r\n";
  ctx.request.data = static_cast<char*>(core::GWmalloc(request.size() + 1));
  memcpy(ctx.request.data, request.c_str(), request.size() + 1);
  ctx.request.length = request.size();
  SetExtraHttpArgList("Note");
  gw::SendParameters p;
  gw::PreparedPart part;
  part.data = "hi";
  part.logType = "Text";
  part.body = gw::BuildFormBBody(ctx, p, part.data, "", 0, 0, 0, true);
  // A plain file stands where the target's parent folder should be, so the folder below it cannot
  // be made and the write has to fail.
  WriteText(home_ + "blocker", "a file where a folder should be");
  gw::QueuedFile file;
  file.folder = home_ + "blocker/Q/";
  file.recipient = "1";
  // An empty id reports the failure. The lines after it check that the counters, the submitted
  // list and the web log were left alone.
  EXPECT_EQ(gw::WriteQueuedMessageFile(ctx, p, part, file), "");
  EXPECT_EQ(p.filesCounted, 0u);
  EXPECT_EQ(core::StringListCount(ctx.submitted), 0u);
  EXPECT_EQ(core::GetStatCounter(gw::STAT_SMSQSIZE), 0u);
  EXPECT_EQ(WebLog(), "");

  file.folder = home_ + "Q/";
  // Context, parameters and part are the same as in the failed call, so a count left behind by
  // that call would show in the totals below.
  std::string id = gw::WriteQueuedMessageFile(ctx, p, part, file);
  ASSERT_FALSE(id.empty());
  // p was not filled by the parser, so Note=x comes from the request text held in the context.
  EXPECT_EQ(Queued("Q/" + id), "[SMS]\r\nSubmittedBy=10.0.0.9\r\nData=hi\r\nPhoneNumber=1\r\nNote=x\r\n");
  EXPECT_EQ(p.filesCounted, 1u);
  EXPECT_EQ(p.chargeTotal, 1000);
  EXPECT_STREQ(core::StringListGet(ctx.submitted, 0), ("MessageID=" + id + ", Recipient=1").c_str());
  EXPECT_EQ(core::GetStatCounter(gw::STAT_SMSQSIZE), 1u);
}

TEST_F(SendApiTest, LocalSystemSendURL) {
  gw::LocalSendRequest text = gw::LocalSystemSendURL(gw::LocalSendUse::Text, true);
  EXPECT_EQ(text.host, "127.0.0.1");
  EXPECT_EQ(text.port, 8800u);
  EXPECT_EQ(text.target, "/?PhoneNumber=@@PhoneNumberURL@@&Text=@@SMSTextURL@@&Sender=@@Sender@@");
  EXPECT_EQ(text.user, "localsystem");
  EXPECT_FALSE(text.password.empty());
  Configure("IPAddress=10.1.2.3\r\nWebPort=9001\r\n");
  // Read after Configure, so the configured address and port have to appear in place of the
  // defaults.
  gw::LocalSendRequest mms = gw::LocalSystemSendURL(gw::LocalSendUse::MMSNotification, false);
  EXPECT_EQ(mms.host, "10.1.2.3");
  EXPECT_EQ(mms.port, 9001u);
  EXPECT_EQ(mms.target, "/?PhoneNumber=@@PhoneNumberURL@@&MMSURL=@@MMSURL@@");
  EXPECT_EQ(gw::LocalSystemSendURL(gw::LocalSendUse::Text, false).target,
            "/?PhoneNumber=@@PhoneNumberURL@@&Text=@@SMSTextURL@@");
}

}  // namespace

namespace {

// Folders under dir whose names equal name without regard to case.
std::vector<std::string> FoldersNamedNoCase(const std::string& dir, const std::string& name) {
  // A case-sensitive file system can hold both "carol" and "Carol"; listing the matches reveals
  // such a double where a lookup of one name would not.
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (strcasecmp(e.path().filename().c_str(), name.c_str()) == 0) out.push_back(e.path().filename());
  return out;
}

// Accounts among hundreds of account folders: one added while the gateway
// runs is one account under every case of its name (one folder, made at
// its first request); one removed while its requests are in flight gets,
// request by request, a queued message or the refusal, and a refused
// request queues nothing.
TEST_F(SendApiTest, AccountsAddedAndRemovedWhileRunningAmongManyFolders) {
  Configure("WebAuth=Yes\r\n");
  const std::string users = core::GetUserDirectory("");
  // Bare folders without accounts, there to make the search for a matching folder name long.
  for (int i = 0; i < 600; ++i) std::filesystem::create_directories(users + "acct" + std::to_string(i));
  ASSERT_NO_FATAL_FAILURE(AddAccount(AccountRecord("Carol", "pw")));
  size_t queued = 0;
  for (const char* name : {"carol", "CAROL", "Carol"}) {
    HttpReply r = Get("PhoneNumber=1&Text=x", BasicAuth(name, "pw"));
    EXPECT_EQ(MessageIds(r.body).size(), 1u) << name << ": " << r.body;
    // The counter goes up with each spelling: every request queues exactly one more file.
    EXPECT_EQ(QueueFiles().size(), ++queued) << name;
    EXPECT_EQ(FoldersNamedNoCase(users, "carol").size(), 1u) << name;
  }

  ASSERT_NO_FATAL_FAILURE(AddAccount(AccountRecord("dave", "pw")));
  // Atomic because four threads count at the same time.
  std::atomic<size_t> accepted{0}, refused{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        // Any reply without exactly one message id counts as refused, so each request falls into
        // one of the two counts.
        HttpReply r = Get("PhoneNumber=2&Text=y", BasicAuth("Dave", "pw"));
        (MessageIds(r.body).size() == 1 ? accepted : refused)++;
      }
    });
  // Gives the senders time to start, so that the removal is likely to fall among their requests.
  // The checks hold wherever it falls.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  SMSUserHandle store = nullptr;
  ASSERT_TRUE(SMSOpenUserFile(&store, GENERIC_READ | GENERIC_WRITE));
  EXPECT_TRUE(gw::DeleteSMSAccount(store, "dave"));
  SMSCloseUserFile(store);
  // The totals and the queue are final only once every sender has finished.
  for (auto& t : senders) t.join();
  // 4 threads with 15 requests each.
  EXPECT_EQ(accepted + refused, 60u);
  // A refused request that left a file, or an accepted one that left none, would break this sum.
  EXPECT_EQ(QueueFiles().size(), queued + accepted);
  // Sent after the removal has finished, so this request has to be refused and the queue must stay
  // as it was.
  HttpReply after = Get("PhoneNumber=2&Text=y", BasicAuth("dave", "pw"));
  EXPECT_TRUE(MessageIds(after.body).empty()) << after.body;
  EXPECT_EQ(QueueFiles().size(), queued + accepted);
}

}  // namespace
