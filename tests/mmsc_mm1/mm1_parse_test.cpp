// What the MMS PDU route reads from a request before it acts: the target's
// path, credentials and options; the EAIF header lists; the transaction id
// an answer copies; the recipients of the PDU header walk and their
// checks; the answer PDUs and EAIF lines; retrieval URLs of this centre and
// the forward rebuild. Bad input of each: bounded, never past the data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/util/base64.h"
#include "mmsc/web/mm1_answer.h"
#include "mmsc/web/mm1_reports.h"
#include "mmsc/web/mm1_request.h"
#include "mmsc/web/mm1_submit.h"
#include "tests/mmsc_store/store_fixture.h"

namespace {

using namespace mmsc;
using storetest::U;

std::vector<uint8_t> V(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
std::string S(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }
// A field of a code and a text value with its NUL.
std::string T(char code, const std::string& text) { return std::string(1, code) + text + std::string(1, '\0'); }

MMSRequestTarget Target(const std::string& request) {
  std::string text = request;
  return ParseMMSRequestTarget(text.c_str(), text.size());
}

TEST(MM1Target, PathsCredentialsAndOptions) {
  struct Case {
    const char* request;
    MMSPathKind path;
    const char* user;
    const char* password;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"POST /mm1/ HTTP/1.1\r\n\r\n", MMSPathKind::kMM1, "", "", {}},
      {"POST /EAIF/acme=secret HTTP/1.1\r\n\r\n", MMSPathKind::kEAIF, "acme", "secret", {}},
      {"POST /eaif HTTP/1.1\r\n\r\n", MMSPathKind::kEAIF, "", "", {}},
      {"POST http://h:8080/mm1/u=p?x=1 HTTP/1.1\r\n\r\n", MMSPathKind::kMM1, "u", "p", {"x=1"}},
      {"POST /localSystem=pw?SENDER=%2B4790000009&MMWAPURLOnly=Yes HTTP/1.0\r\n\r\n", MMSPathKind::kPlain,
       "localSystem", "pw", {"SENDER=+4790000009", "MMWAPURLOnly=Yes"}},
      // "=" chains: the password stops at the next '='.
      {"POST /a=b=c=d HTTP/1.0\r\n\r\n", MMSPathKind::kPlain, "a", "b", {}},
      // A lone '%', "%zz" and a trailing '%' are dropped; %00 too.
      {"POST /u=p?a=%zz1&b=%4&c=%&d=x%00y% HTTP/1.0\r\n\r\n", MMSPathKind::kPlain, "u", "p",
       {"a=zz1", "b=4", "c=", "d=xy"}},
      // Basic credentials win over the target.
      {"POST /mm1/t=q HTTP/1.1\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n", MMSPathKind::kMM1, "user", "pass", {}},
      // Bad base64: the target's credentials count.
      {"POST /mm1/t=q HTTP/1.1\r\nAuthorization: Basic !!!*\r\n\r\n", MMSPathKind::kMM1, "t", "q", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    MMSRequestTarget t = Target(c.request);
    EXPECT_EQ(t.path, c.path);
    EXPECT_EQ(t.user, c.user);
    EXPECT_EQ(t.password, c.password);
    EXPECT_EQ(t.options, c.options);
  }
}

TEST(MM1Target, LongNamesAndOptionsStayWithinTheirBounds) {
  std::string user(5000, 'u'), password(5000, 'p');
  MMSRequestTarget t = Target("POST /" + user + "=" + password + " HTTP/1.0\r\n\r\n");
  EXPECT_EQ(t.user.size(), kMMSUserNameMax);
  EXPECT_EQ(t.password, "");  // an overlong name reaches no password field
  t = Target("POST /u=" + password + " HTTP/1.0\r\n\r\n");
  EXPECT_EQ(t.password.size(), kMMSPasswordMax);
  // Basic credentials keep the same bounds as the target's.
  std::string basic = core::Base64EncodeString(("u:" + password.substr(0, 240)).c_str());
  t = Target("POST /mm1/ HTTP/1.1\r\nAuthorization: Basic " + basic + "\r\n\r\n");
  EXPECT_EQ(t.user, "u");
  EXPECT_EQ(t.password, password.substr(0, kMMSPasswordMax));
  std::string options;
  for (int i = 0; i < 1000; ++i) options += "&k" + std::to_string(i) + "=v";
  t = Target("POST /u=p?" + options.substr(1) + " HTTP/1.0\r\n\r\n");
  size_t bytes = 1;
  for (const std::string& o : t.options) bytes += o.size() + 1;
  EXPECT_LE(bytes, kMMSOptionBytes);
  EXPECT_GT(t.options.size(), 300u);
  // One option of 5 KB does not fit.
  t = Target("POST /u=p?" + std::string(5000, 'x') + " HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(t.options.empty());
}

TEST(MM1Headers, EAIFRecipientListsFoldedParametersAndTheLimit) {
  std::string req =
      "POST /eaif/ HTTP/1.1\r\nX-Nokia-MMSC-To: +4790000002, +4790000003;type=x\r\n"
      "x-nokia-mmsc-to: a@b.example,\r\n  +4790000004\r\nOther: +1\r\n\r\nX-Nokia-MMSC-To: +4799999999";
  std::vector<std::string> list;
  EXPECT_EQ(ParseHeaderValueToArray(req.c_str(), req.find("\r\n\r\n") + 4, "X-Nokia-MMSC-To:", "BCC: ", list, 100), 4u);
  EXPECT_EQ(list, (std::vector<std::string>{"BCC: +4790000002", "BCC: +4790000003", "BCC: a@b.example",
                                            "BCC: +4790000004"}));
  // 10,000 items folded over lines: all read, at most the maximum kept.
  std::string big = "POST /eaif/ HTTP/1.1\r\nX-Nokia-MMSC-To: 1";
  for (int i = 2; i <= 10000; ++i) big += (i % 10 ? ", " : ",\r\n ") + std::to_string(i);
  big += "\r\n\r\n";
  list.clear();
  EXPECT_EQ(ParseHeaderValueToArray(big.c_str(), big.size(), "X-Nokia-MMSC-To:", "BCC: ", list, 1000000), 10000u);
  EXPECT_EQ(list.back(), "BCC: 10000");
  list.clear();
  EXPECT_EQ(ParseHeaderValueToArray(big.c_str(), big.size(), "X-Nokia-MMSC-To:", "", list, 7), 7u);
  EXPECT_TRUE(IsAllDigits("0123"));
  EXPECT_FALSE(IsAllDigits(""));
  EXPECT_FALSE(IsAllDigits("12a"));
}

TEST(MM1Answer, TransactionIdVersionAndTheAnswerLayout) {
  std::string pdu = std::string("\x8C\x80\x98T-1\0\x8D\x95", 9);
  EXPECT_EQ(S(TransactionIdField(U(pdu), pdu.size())), std::string("\x98T-1\0", 5));
  EXPECT_EQ(TargetMMSVersion(U(pdu), pdu.size(), 0x90), 0x93);
  std::string none = "\x8C\x80";
  EXPECT_EQ(S(TransactionIdField(U(none), none.size())), std::string("\x98nil\0", 5));
  EXPECT_EQ(TargetMMSVersion(U(none), none.size(), 0x92), 0x92);
  EXPECT_EQ(TargetMMSVersion(U(none), none.size(), 0), 0x90);
  // A 10 KB id, and one without its NUL at the end of the data.
  std::string big = std::string("\x8C\x80\x98", 3) + std::string(10000, 'L');
  std::vector<uint8_t> tid = TransactionIdField(U(big), big.size());
  EXPECT_EQ(tid.size(), kMMSTransactionIdMax);
  EXPECT_EQ(tid.back(), 0);
  // A transaction id that is no text is answered with "nil".
  std::string odd = std::string("\x8C\x80\x98\x85", 4);
  EXPECT_EQ(S(TransactionIdField(U(odd), odd.size())), std::string("\x98nil\0", 5));

  MMSAnswer a;
  a.transactionId = V(std::string("\x98T-1\0", 5));
  a.version = 0x92;
  a.messageId = "20240131/07/0A1B2C3D@mmsc.example";
  EXPECT_EQ(S(BuildMMSAnswerPDU(a)), std::string("\x8C\x81\x98T-1\0\x8D\x92\x92\x80\x8B", 12) +
                                         "20240131/07/0A1B2C3D@mmsc.example" + std::string(1, '\0'));
  a.type = 0x8E;
  a.status = 0xE0;
  a.messageId.clear();
  a.text = "Mbox transactions not supported";
  EXPECT_EQ(S(BuildMMSAnswerPDU(a)), std::string("\x8C\x8E\x98T-1\0\x8D\x92\x92\xE0\x93", 12) + a.text +
                                         std::string(1, '\0'));
  EXPECT_EQ(EAIFAnswerText(true, true, EAIFAnswer::kAccepted, "id@h"),
            "HTTP/1.1 204 No Content\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n"
            "X-Nokia-MMSC-Message-Id: id@h\r\nX-Nokia-MMSC-Version: 2.0\r\n\r\n");
  EXPECT_EQ(EAIFAnswerText(false, false, EAIFAnswer::kSizeLimitExceeded, ""),
            "HTTP/1.0 599 Message Size Limit Exceeded\r\nConnection: close\r\nContent-Length: 0\r\n"
            "X-Nokia-MMSC-Version: 2.0\r\n\r\n");
}

class MM1Recipients : public storetest::StoreTest {};

TEST_F(MM1Recipients, TheHeaderWalkAndTheChecksOfEachAddress) {
  std::string pdu = std::string("\x8C\x80", 2) + T('\x97', "ann@example.com;+4790000002") +
                    T('\x82', "+4790000003/TYPE=VASP:partner") +
                    "\x81" + std::string("\x07\xEA" "a@b@c", 7) + std::string("\0", 1) +  // encoded string
                    T('\x97', "123456789012345678901") + T('\x97', "x@y.example/TYPE=PLMN") +
                    "\x89" + std::string("\x06\x80+479", 6) + std::string("\0", 1) + "\x84\xA3" +
                    T('\x97', "+4799999999");
  MMSRequestState s;
  CollectPDURecipients(s, U(pdu), pdu.size());
  EXPECT_EQ(s.recipients, (std::vector<std::string>{"TO: ann@example.com", "TO: +4790000002",
                                                    "CC: +4790000003/TYPE=VASP:partner", "BCC: a@b@c",
                                                    "TO: 123456789012345678901", "TO: x@y.example"}));
  EXPECT_EQ(s.sender, "");  // a phone's From is not taken
  ValidateRecipients(s, *mmsc::CurrentMMSCSettings());
  EXPECT_EQ(s.recipients, (std::vector<std::string>{"TO: ann@example.com", "TO: +4790000002", "CC: +4790000003",
                                                    "TO: x@y.example"}));
  // The local system keeps a chosen route and gives the sender.
  MMSRequestState local;
  local.localSystem = true;
  CollectPDURecipients(local, U(pdu), pdu.size());
  ValidateRecipients(local, *mmsc::CurrentMMSCSettings());
  EXPECT_EQ(local.recipients[2], "CC: +4790000003/TYPE=VASP:partner");
  EXPECT_EQ(local.sender, "+479");
  // PhoneNumberMaxLength 0: any length.
  Ini("[MMSC]\r\nPhoneNumberMaxLength=0\r\n");
  MMSRequestState any;
  any.recipients = {"TO: 123456789012345678901"};
  EXPECT_EQ(ValidateRecipients(any, *mmsc::CurrentMMSCSettings()), 1u);
}

TEST_F(MM1Recipients, BrokenFieldsEndTheWalkWithoutReadingPastTheData) {
  const std::string cases[] = {
      std::string("\x97", 1),                                  // To without a value
      std::string("\x97+4790000002", 12),                      // To without its NUL
      std::string("\x97\x1F\xFF\xFF\xFF\xFF\x7F\xEA+47\0", 11),  // a huge encoded-string length
      std::string("\x97\x1F\xFF", 3),                          // a length cut short
      std::string("\x89\x1F\x8F\xFF\xFF\x7F\x80", 7),          // From longer than the data
      std::string("\x89\x03\x80\x0A", 4),                      // From's text cut short
      std::string("Xname", 5),                                 // an application header without NUL
  };
  for (const std::string& pdu : cases) {
    std::vector<uint8_t> exact(pdu.begin(), pdu.end());  // ASan sees a read past it
    MMSRequestState s;
    s.localSystem = true;
    CollectPDURecipients(s, exact.data(), exact.size());
    EXPECT_LE(s.recipients.size(), 1u);
  }
  // Many To fields: one entry each, each no larger than its text.
  std::string many;
  for (int i = 0; i < 200000; ++i) many += std::string("\x97+1\0", 4);
  MMSRequestState s;
  CollectPDURecipients(s, U(many), many.size());
  EXPECT_EQ(s.recipients.size(), 200000u);
}

TEST_F(MM1Recipients, OnlyThisCentresOwnRetrievalURLsNameAStoredMessage) {
  Ini("[MMSC]\r\nHostName=mmsc.example\r\nIPAddress=10.1.2.3\r\n");
  struct Case {
    const char* url;
    const char* id;
  };
  const Case cases[] = {
      {"http://mmsc.example:8080/20240131/07/0A1B2C3D.MMS?id=%2b4790000002", "20240131/07/0A1B2C3D"},
      {"http://MMSC.example/20240131/07/0a1b2c3d.mms", "20240131/07/0A1B2C3D"},
      {"http://10.1.2.3:8080/181V70A1B2C3D?I4790000002", "20240131/07/0A1B2C3D"},
      {"http://other.example/20240131/07/0A1B2C3D.MMS", ""},
      {"http://127.0.0.1:9/20240131/07/0A1B2C3D.MMS", ""},
      {"http://mmsc.example@evil/20240131/07/0A1B2C3D.MMS", ""},
      {"http://mmsc.example/../20240131/07/0A1B2C3D.MMS", ""},
      {"http://mmsc.example/2024013/107/0A1B2C3D.MMS", ""},
      {"http://mmsc.example:80x/20240131/07/0A1B2C3D.MMS", ""},
      {"https://mmsc.example/20240131/07/0A1B2C3D.MMS", ""},
      {"garbage", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(StoredMessageIdOfURL(c.url), c.id) << c.url;
}

TEST(MM1Forward, ThePreviouslySentFieldsOfTheRebuiltMessage) {
  std::string fwd = std::string("\x8C\x89", 2) + T('\x98', "T-F") + std::string("\x8D\x92\x89\x01\x81", 5) +
                    T('\x97', "+4790000005") + T('\x83', "http://x/");
  std::string from = std::string("\x17\x80", 2) + "+4790000001/TYPE=PLMN" + std::string(1, '\0');
  std::string stored = std::string("\x8C\x84", 2) + T('\x98', "X") + std::string("\x8D\x92", 2) + T('\x8B', "id") +
                       "\x89" + from + T('\x96', "Hi") + "\x84\xA3" + std::string("\x01\x02\x03\x83hi", 6);
  MMSRequestState s;
  s.version = 0x92;
  std::vector<uint8_t> out;
  ASSERT_TRUE(RebuildForwardFrom(s, U(fwd), fwd.size(), V(stored), 1700000000u, out));
  std::string got = S(out);
  std::string sentBy = from;
  sentBy[1] = '\x81';
  std::string expect = std::string("\x8C\x80", 2) + T('\x98', "T-F") + std::string("\x8D\x92\x89\x01\x81", 5) +
                       T('\x97', "+4790000005") + T('\x96', "Hi") + "\xA0" + sentBy +
                       std::string("\xA1\x06\x81\x04\x65\x53\xF1\x00", 8) + "\x84\xA3" +
                       std::string("\x01\x02\x03\x83hi", 6);
  EXPECT_EQ(storetest::Hex(out), storetest::Hex(V(expect)));
  // 100 earlier ones: no new one.
  size_t head = stored.find('\x89');
  std::string full = stored.substr(0, head);
  for (int i = 0; i < 100; ++i) full += std::string("\xA0\x03\x81" "a", 4) + std::string(1, '\0');
  full += stored.substr(head);
  ASSERT_TRUE(RebuildForwardFrom(s, U(fwd), fwd.size(), V(full), 1700000000u, out));
  size_t n = 0;
  for (size_t i = 0; i + 2 < out.size(); ++i) n += out[i] == 0xA0 && out[i + 1] == 0x03;
  EXPECT_EQ(n, 100u);
  EXPECT_EQ(std::string(out.begin(), out.end()).find("/TYPE=PLMN"), std::string::npos);
  // No Content-Type, and a stored message that is no m-retrieve-conf.
  EXPECT_FALSE(RebuildForwardFrom(s, U(fwd), fwd.size(), V(stored.substr(0, head)), 1, out));
  EXPECT_EQ(s.status, mms_status::kPermanentFormatCorrupt);
  s.status = 0;
  EXPECT_FALSE(RebuildForwardFrom(s, U(fwd), fwd.size(), V("\x8C\x80"), 1, out));
  EXPECT_EQ(s.status, mms_status::kPermanentMessageNotFound);
}

}  // namespace
