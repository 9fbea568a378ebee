// The EAIF route's request from an encoder-made queued PDU: the posted
// m-send-req and m-delivery-ind read back by the shared decoder, the
// x-nokia-mmsc head fields with their 8192-byte limit, outside texts that
// try to add head lines, and the reading of the peer's replies.
#include "mmsc/vasp/eaif_route.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/mms_decode.h"
#include "core/mms_encode.h"
#include "tests/mmsc/route_fixture.h"

namespace {

using mmsc::EAIFReplyKind;
using mmsc::EAIFRequest;

using Fields = std::vector<std::pair<std::string, std::string>>;

// Without parts the result is a PDU of header fields alone, as the delivery report and m-send-conf
// cases need. An encoder error marks the test failed but does not stop it, so the caller still
// gets whatever PDU came back.
std::vector<uint8_t> Encode(const Fields& fields, bool withParts = true) {
  std::vector<core::MMSEncodePart> parts;
  if (withParts) {
    core::MMSEncodePart text;
    text.mediaType = "text/plain";
    text.params = ";charset=utf-8";
    text.name = "a.txt";
    text.contentId = "<a>";
    text.data = "hello";
    parts.push_back(text);
  }
  core::MMSEncodeResult r = core::EncodeMMSPDU(fields, parts, "T1");
  EXPECT_TRUE(r.error.empty()) << r.error;
  return r.pdu;
}

std::string Decode(const std::vector<uint8_t>& pdu) { return core::DecodeMMSHeaders(pdu.data(), pdu.size()); }

// The search resumes one character after each hit, so overlapping matches count too. Patterns that
// begin with CR LF cannot match the very first line of a text.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The request input lives in the fixture and is kept between builds. A test changes the sender,
// message id, read-receipt switch or head start length before calling Build, and that change holds
// for its later builds as well.
class EAIFRequestTest : public RouteTest {
 protected:
  // The settings lines go through the route's files and the real settings readers rather than
  // being set in a struct. The input only points at the settings and the PDU, so both are held in
  // members: the PDU argument is often a temporary, and tests compare pdu_ with the result after
  // the call.
  EAIFRequest Build(const std::string& lines, const std::vector<uint8_t>& pdu, std::vector<std::string> recipients,
                    bool report = false) {
    Route("r", "Protocol=EAIF\r\nServer=127.0.0.1/eaif\r\n" + lines);
    snap_ = mmsc::ReadVASPRouteSettings("r");
    in_.settings = &snap_.settings;
    in_.request = mmsc::ReadVASPRequestSettings("r");
    pdu_ = pdu;
    in_.pdu = pdu_.data();
    in_.pduSize = pdu_.size();
    in_.report = report;
    in_.recipients = std::move(recipients);
    in_.transactionId = "0000000A";
    return mmsc::BuildEAIFRequest(in_);
  }
  // These defaults differ from the From and Transaction-id queued in kMessage, so a value copied
  // from the wrong source shows up in the comparisons.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RouteTest::SetUp());
    in_.messageId = "20240131/07/0A1B2C3D@mmsc.example";
    in_.sender = "+4790000001/TYPE=PLMN";
  }
  mmsc::VASPRouteSnapshot snap_;
  mmsc::EAIFRequestInput in_;
  std::vector<uint8_t> pdu_;
};

// The fields fall into three groups: those the route replaces (Transaction-id, MMS-version, From,
// To), those it leaves out (Cc and X-Mms-Applic-ID), and the rest, which must come through
// unchanged.
const Fields kMessage = {{"Message-type", "m-send-req"},    {"Transaction-id", "Q1"},
                         {"MMS-version", "1.2"},            {"From", "+4790000009/TYPE=PLMN"},
                         {"To", "+4790000002/TYPE=PLMN"},   {"Cc", "c@d.example"},
                         {"Subject", "Hi there"},           {"Message-class", "Personal"},
                         {"Priority", "high"},              {"Delivery-report", "Yes"},
                         {"Read-reply", "Yes"},             {"X-Mms-Applic-ID", "app"}};

// The three recipients cover a bare number, which gains /TYPE=PLMN, a mail address, which stays as
// it is, and a number that already has its type, which must not get a second one.
TEST_F(EAIFRequestTest, MessageIsAVersionOneSendReqWithEveryRecipientAsTo) {
  EAIFRequest r = Build("mm7DeliverReq=Yes\r\nReverseCharging=Yes\r\n", Encode(kMessage),
                        {"+4790000002", "a@b.example", "+4790000003/TYPE=PLMN"});
  ASSERT_EQ(r.status, EAIFRequest::Status::Ready);
  // The From length of 23 is the 21 characters of "+4790000001/TYPE=PLMN" plus the address-present
  // token 0x80 and the closing NUL. The fields before it take 2 + 10 + 2 bytes, so From begins at
  // offset 14, which the sender checks of the next test rely on.
  const std::vector<uint8_t> start{0x8C, 0x80, 0x98, '0', '0', '0', '0', '0', '0', '0', 'A', 0, 0x8D, 0x90, 0x89, 23, 0x80};
  ASSERT_GE(r.pdu.size(), start.size());
  EXPECT_EQ(std::vector<uint8_t>(r.pdu.begin(), r.pdu.begin() + start.size()), start);
  EXPECT_EQ(Decode(r.pdu),
            "Message-type: m-send-req\r\n"
            "Transaction-id: 0000000A\r\n"
            "MMS-version: 1.0\r\n"
            "From: +4790000001/TYPE=PLMN\r\n"
            "To: +4790000002/TYPE=PLMN\r\n"
            "To: a@b.example\r\n"
            "To: +4790000003/TYPE=PLMN\r\n"
            "Subject: Hi there\r\n"
            "Message-class: Personal\r\n"
            "Priority: high\r\n"
            "Delivery-report: Yes\r\n"
            "Read-reply: Yes\r\n"
            "Content-Type: application/vnd.wap.multipart.mixed\r\n");
  // The body after the Content-Type field, byte for byte.
  auto queued = core::FindMMSBodyOffset(pdu_.data(), pdu_.size());
  auto posted = core::FindMMSBodyOffset(r.pdu.data(), r.pdu.size());
  // Both offsets are dereferenced below, so the test has to stop here if either PDU has no body.
  ASSERT_TRUE(queued && posted);
  EXPECT_EQ(std::vector<uint8_t>(r.pdu.begin() + *posted, r.pdu.end()),
            std::vector<uint8_t>(pdu_.begin() + *queued, pdu_.end()));
  // Content-Length equals the PDU's size because the PDU is the whole HTTP body. The whole block
  // is compared, so the order of the fields counts, and the x-nokia-mmsc-to lines come last, one
  // per recipient.
  EXPECT_EQ(r.headFields, "Content-Length: " + std::to_string(r.pdu.size()) +
                              "\r\n"
                              "Content-Type: application/vnd.wap.mms-message\r\n"
                              "x-nokia-mmsc-charged-party: Recipient\r\n"
                              "x-nokia-mmsc-version: 2.0\r\n"
                              "x-nokia-mmsc-message-type: MultiMediaMessage\r\n"
                              "x-nokia-mmsc-from: +4790000001/TYPE=PLMN\r\n"
                              "x-nokia-mmsc-message-id: 20240131/07/0A1B2C3D@mmsc.example\r\n"
                              "x-nokia-mmsc-to: +4790000002/TYPE=PLMN\r\n"
                              "x-nokia-mmsc-to: a@b.example\r\n"
                              "x-nokia-mmsc-to: +4790000003/TYPE=PLMN\r\n");
  EXPECT_TRUE(r.deliveryReportRequested);
  EXPECT_EQ(r.subject, "Hi there");
}

// Each build changes one thing about the route or the input and checks only the bytes or lines
// which that change affects.
TEST_F(EAIFRequestTest, SwitchesSenderAndReadReports) {
  // mm7DeliverReq off: no x-nokia-mmsc field but the charged party.
  EAIFRequest r = Build("ReverseCharging=Yes\r\n", Encode(kMessage), {"+4790000002"});
  EXPECT_EQ(Count(r.headFields, "x-nokia-mmsc-"), 1u) << r.headFields;
  r = Build("", Encode(kMessage), {"+4790000002"});
  EXPECT_EQ(Count(r.headFields, "x-nokia-mmsc-"), 0u) << r.headFields;

  // No sender: the insert-address token; a forced one from the route.
  in_.sender.clear();
  r = Build("", Encode(kMessage), {"+4790000002"});
  // A length of one and the token 0x81 say that the receiving side is to insert the address; no
  // text follows.
  EXPECT_EQ(std::vector<uint8_t>(r.pdu.begin() + 14, r.pdu.begin() + 17), (std::vector<uint8_t>{0x89, 0x01, 0x81}));
  // A sender is given again so that the forced address is seen to win over one that is present,
  // not just to fill a gap.
  in_.sender = "+4790000001/TYPE=PLMN";
  r = Build("ForceSenderAddress=Yes\r\nSenderAddress=" + std::string(40, '7') + "\r\nmm7DeliverReq=Yes\r\n",
            Encode(kMessage), {"+4790000002"});
  // A long From: Value-length as a quoted uintvar.
  EXPECT_EQ(std::vector<uint8_t>(r.pdu.begin() + 14, r.pdu.begin() + 18), (std::vector<uint8_t>{0x89, 0x1F, 52, 0x80}));
  EXPECT_NE(Decode(r.pdu).find("From: " + std::string(40, '7') + "/TYPE=PLMN\r\n"), std::string::npos);
  EXPECT_NE(r.headFields.find("x-nokia-mmsc-from: " + std::string(40, '7') + "/TYPE=PLMN\r\n"), std::string::npos);

  // Read receipts off: the read report is not passed on.
  in_.enableReadReceipt = false;
  r = Build("", Encode(kMessage), {"+4790000002"});
  EXPECT_EQ(Decode(r.pdu).find("Read-reply"), std::string::npos);

  // A queued message without a Content-Type is refused.
  r = Build("", {0x8C, 0x80, 0x98, 'T', 0, 0x8D, 0x90, 0x97, '+', '1', 0}, {"+4790000002"});
  EXPECT_EQ(r.status, EAIFRequest::Status::InvalidMessage);
}

// An address here is 5 + 6 + 250 = 261 characters, so a line takes at least 17 + 261 + 2 = 280
// bytes, and forty of them would need 11200. The limit cuts only the head lines: the PDU must
// still name all forty recipients.
TEST_F(EAIFRequestTest, ToLinesStopBeforeTheHeadReaches8192Bytes) {
  std::vector<std::string> recipients;
  for (int i = 0; i < 40; ++i) recipients.push_back("+4790" + std::to_string(100000 + i) + std::string(250, '0'));
  in_.headStartLength = 120;
  EAIFRequest r = Build("mm7DeliverReq=Yes\r\nMaxRecips=40\r\n", Encode(kMessage), recipients);
  ASSERT_EQ(r.status, EAIFRequest::Status::Ready);
  EXPECT_EQ(Count(Decode(r.pdu), "\r\nTo: "), 40u);
  EXPECT_EQ(Count(r.headFields, "x-nokia-mmsc-to: "), r.toLines);
  ASSERT_GT(r.toLines, 20u);
  ASSERT_LT(r.toLines, 40u);
  // The x-nokia-mmsc-to lines end the block, so the distance from the last one to the end is one
  // line with its CR LF. All addresses are equally long, so the next line would have taken just as
  // much.
  const size_t line = r.headFields.size() - r.headFields.rfind("x-nokia-mmsc-to: ");
  // The two checks pin the stopping point from both sides: what was written fits, and one more
  // line would not have. Stopping a line early would fail the second check, and a line late the
  // first.
  EXPECT_LE(in_.headStartLength + r.headFields.size() + 1, mmsc::kEAIFHeadMax);
  EXPECT_GT(in_.headStartLength + r.headFields.size() + line + 1, mmsc::kEAIFHeadMax);
  // The lines name the first recipients, in order.
  EXPECT_NE(r.headFields.find("x-nokia-mmsc-to: +4790100000"), std::string::npos);
}

// The sender, the message id and the recipient each carry a line break followed by a field of
// their own. Their text may survive inside a line; what must not happen is that it starts one.
TEST_F(EAIFRequestTest, OutsideTextsAddNoHeadLine) {
  in_.sender = "+4790000001\r\nX-Evil: 1";
  in_.messageId = "id\r\nX-Evil: 2";
  std::vector<uint8_t> pdu = Encode(kMessage);
  EAIFRequest r = Build("mm7DeliverReq=Yes\r\n", pdu, {"a@b\r\nX-Evil: 3"});
  EXPECT_EQ(r.headFields.find("\r\nX-Evil"), std::string::npos) << r.headFields;
  // Seven line ends are Content-Length, Content-Type, version, message type, from, message id and
  // one to. A bare line break that got through would raise the count even if the text after it
  // were changed.
  EXPECT_EQ(Count(r.headFields, "\r\n"), 7u) << r.headFields;
  // A report writes its x-nokia-mmsc fields without mm7DeliverReq, so the hostile sender and
  // message id are tried on that path too.
  r = Build("", pdu, {"a@b"}, true);
  EXPECT_EQ(r.headFields.find("\r\nX-Evil"), std::string::npos) << r.headFields;
}

// The queued Message-id gives way to the route's own, while To and Date are carried over. The To
// inside the PDU is therefore the queued one, and only the head's x-nokia-mmsc-to names the
// recipient given to the build.
TEST_F(EAIFRequestTest, DeliveryReportCarriesStatusRetrievedUnlessQueuedOtherwise) {
  const Fields report = {{"Message-type", "m-delivery-ind"},
                         {"MMS-version", "1.2"},
                         {"Message-id", "remote-1"},
                         {"To", "+4790000001/TYPE=PLMN"},
                         {"Date", "Wed, 31 Jan 2024 07:10:05 GMT"}};
  EAIFRequest r = Build("", Encode(report, false), {"+4790000002"}, true);
  ASSERT_EQ(r.status, EAIFRequest::Status::Ready);
  EXPECT_EQ(Decode(r.pdu),
            "Message-type: m-delivery-ind\r\n"
            "Transaction-id: 0000000A\r\n"
            "MMS-version: 1.0\r\n"
            "Message-id: 20240131/07/0A1B2C3D@mmsc.example\r\n"
            "To: +4790000001/TYPE=PLMN\r\n"
            "Date: Wed, 31 Jan 2024 07:10:05 GMT\r\n"
            "Status: Retrieved\r\n");
  EXPECT_EQ(r.headFields, "Content-Length: " + std::to_string(r.pdu.size()) +
                              "\r\n"
                              "Content-Type: application/vnd.wap.mms-message\r\n"
                              "x-nokia-mmsc-version: 2.0\r\n"
                              "x-nokia-mmsc-message-type: DeliveryReport\r\n"
                              "x-nokia-mmsc-from: +4790000001/TYPE=PLMN\r\n"
                              "x-nokia-mmsc-message-id: 20240131/07/0A1B2C3D@mmsc.example\r\n"
                              "x-nokia-mmsc-to: +4790000002/TYPE=PLMN\r\n");
  // The same report with a status of its own: the queued value must stay, and the count proves
  // that the default was not added beside it.
  Fields rejected = report;
  rejected.push_back({"Status", "Rejected"});
  r = Build("", Encode(rejected, false), {"+4790000002"}, true);
  EXPECT_NE(Decode(r.pdu).find("\r\nStatus: Rejected\r\n"), std::string::npos);
  EXPECT_EQ(Count(Decode(r.pdu), "\r\nStatus: "), 1u);
}

// Built from iterators, not from a C string, because the PDU contains NUL bytes that would
// otherwise cut it short.
std::string SendConf(const Fields& fields) {
  std::vector<uint8_t> pdu = Encode(fields, false);
  return std::string(pdu.begin(), pdu.end());
}

// An id in the reply head is enough for acceptance whatever the content type. Without one, a
// foreign type such as text/plain refuses a message but not a report, while an m-send-conf is
// accepted even when it is cut short or has status 0xFF.
TEST(EAIFReply, OutcomesByStatusAndContentType) {
  const std::string mms = "Content-Type: application/vnd.wap.mms-message\r\n";
  struct Case {
    const char* name;
    std::string reply;
    bool report;
    EAIFReplyKind kind;
    std::string id;
    std::string lastNote;
  };
  // The note ending "(warning only)" goes with a reply that has a version field, and "(warning)"
  // with one that has neither type, id nor version. In the id "abc\x01" the control byte is
  // dropped. The huge status line is cut to 500 characters: the 13 of "HTTP/1.1 400 " and 487 of
  // the x's.
  const Case cases[] = {
      {"204 with version, no id", "HTTP/1.1 204 No Content\r\nX-Nokia-MMSC-Version: 1.1\r\n\r\n", false,
       EAIFReplyKind::Accepted, "", "EAIF - no message id in response (warning only)"},
      {"204 without headers", "HTTP/1.1 204 No Content\r\n\r\n", false, EAIFReplyKind::Accepted, "",
       "EAIF - no message id in response (warning)"},
      {"no header block at all", "HTTP/1.1 200 OK", false, EAIFReplyKind::Accepted, "",
       "EAIF - no message id in response (warning)"},
      {"id header without type", "HTTP/1.1 200 OK\r\nX-Nokia-MMSC-Message-Id: abc\x01\r\n\r\n", false,
       EAIFReplyKind::Accepted, "abc", "EAIF - got http ok response"},
      {"text/plain without id", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok", false,
       EAIFReplyKind::Refused, "", "FAILED -- EAIF - invalid content type in response or no message-id"},
      {"text/plain without id, a report", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n", true,
       EAIFReplyKind::Accepted, "", "EAIF - got http ok response"},
      {"HTML with id", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nX-Nokia-MMSC-Message-Id: r-9\r\n\r\n<html>", false,
       EAIFReplyKind::Accepted, "r-9", "EAIF - got http ok response"},
      {"m-send-conf with id",
       "HTTP/1.1 200 OK\r\n" + mms + "\r\n" +
           SendConf({{"Message-type", "m-send-conf"}, {"Transaction-id", "T"}, {"Response-status", "Ok"},
                     {"Message-id", "conf-7"}}),
       false, EAIFReplyKind::Accepted, "conf-7", "EAIF - got http ok response"},
      {"m-send-conf cut short", "HTTP/1.1 200 OK\r\n" + mms + "\r\n\x8C", false, EAIFReplyKind::Accepted, "",
       "EAIF - no message id in response"},
      {"m-send-conf status 0xFF, no id",
       "HTTP/1.1 200 OK\r\n" + mms + "\r\n" + std::string("\x8C\x81\x92\xFF", 4), false, EAIFReplyKind::Accepted, "",
       "EAIF - no message id in response"},
      {"4xx", "HTTP/1.1 403 Forbidden\r\n\r\n", false, EAIFReplyKind::Refused, "",
       "FAILED -- EAIF - Message rejected by MMSC, Error=HTTP/1.1 403 Forbidden"},
      {"4xx with a huge status line", "HTTP/1.1 400 " + std::string(1 << 20, 'x') + "\r\n\r\n", false,
       EAIFReplyKind::Refused, "", "FAILED -- EAIF - Message rejected by MMSC, Error=HTTP/1.1 400 " + std::string(487, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mmsc::EAIFReplyOutcome o = mmsc::HandleEAIFReply(c.reply, c.report);
    EXPECT_EQ(o.kind, c.kind);
    EXPECT_EQ(o.messageId, c.id);
    // Calling back() on an empty vector is undefined, so this check must be fatal; it also ends
    // the loop, and the cases after it do not run.
    ASSERT_FALSE(o.notes.empty());
    EXPECT_EQ(o.notes.back(), c.lastNote);
    if (c.kind == EAIFReplyKind::Refused) {
      EXPECT_EQ(o.errorText, c.lastNote);
    }
  }
  // The m-send-conf reading notes what it misses.
  mmsc::EAIFReplyOutcome o = mmsc::HandleEAIFReply("HTTP/1.1 200 OK\r\n" + mms + "\r\n", false);
  // Here the whole list is compared, not just its last entry as in the table. With an empty body
  // each missing field gets its own note, in the order type, transaction id, message id, after the
  // note on the HTTP status.
  EXPECT_EQ(o.notes, (std::vector<std::string>{"EAIF - got http ok response", "EAIF - no message type",
                                               "EAIF - no transaction id", "EAIF - no message id in response"}));
}

}  // namespace
