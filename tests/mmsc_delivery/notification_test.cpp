// Notifications: the m-notification-ind of each MMS version in its WSP push
// (decoded by tshark), the retrieval URLs, the reports pushed to phones, and
// the segmentation of a push into gateway SMS files.
#include <gtest/gtest.h>

#include "mmsc/delivery/notification_pdu.h"
#include "mmsc/delivery/notify_queue.h"
#include "mmsc/store/stored_pdu.h"
#include "platform/wsp/wsp_numbers.h"
#include "tests/mmsc_store/store_fixture.h"

namespace {

using namespace storetest;

// Headers() builds the notification for one submission in four versions, 1.0 to 1.3 in that order,
// still without a content location. The announced size of 20816 is independent of the PDU's real
// size, so a test can tell which of the two is shown.
class NotificationTest : public StoreTest {
 protected:
  std::array<mmsc::PDUBytes, 4> Headers(const std::string& pdu, bool shortForm = false) {
    mmsc::NotificationRequest r;
    r.pdu = U(pdu);
    r.size = pdu.size();
    r.transactionId = "0A1B2C3D";
    r.from = mmsc::FromAddress("+4790000001");
    r.shortNotification = shortForm;
    r.announcedSize = 20816;
    return mmsc::BuildNotificationHeaders(r);
  }
};

TEST_F(NotificationTest, EachVersionGetsItsFieldsAndTsharkDecodesThePushes) {
  std::string submitted = Fixture("send_req.bin");
  auto headers = Headers(submitted);
  std::string url = mmsc::RetrievalURL("mmsc.example", 8080, "20240131/07/0A1B2C3D", "+4790000002", false);
  EXPECT_EQ(url, "http://mmsc.example:8080/20240131/07/0A1B2C3D.MMS?id=%2b4790000002");
  std::vector<std::string> pushes;
  for (auto& h : headers) {
    // The URL is appended to h in place, so headers[2], which is wrapped once more after the loop,
    // already contains it.
    mmsc::AddContentLocation(h, url);
    pushes.push_back(mmsc::WrapPush(0x42, h, false, false));
  }
  pushes.push_back(mmsc::WrapPush(0x43, headers[2], true, false));  // the Nokia 3510 header form
  // 42 is the id passed to WrapPush and 06 the push type; the short header form follows, and 8C is
  // the first octet of the notification itself.
  EXPECT_EQ(pushes[0].substr(0, 14), "4206" "03BEAF84" "8C");
  if (!HaveTshark()) GTEST_SKIP() << "tshark and text2pcap (Debian tshark) are not installed";
  std::string shown = TsharkPushes(pushes);
  EXPECT_EQ(shown.find("Malformed"), std::string::npos) << shown;
  size_t frame2 = shown.find("Frame 2:");
  ASSERT_NE(frame2, std::string::npos) << shown;
  // tshark prints the pushes as numbered frames, so cutting at Frame 2 and Frame 3 isolates
  // versions 1.0 and 1.1. The checks for a missing field would mean nothing on the whole text.
  std::string v10 = shown.substr(0, frame2), v11 = shown.substr(frame2, shown.find("Frame 3:") - frame2);
  for (const char* line : {"X-Wap-Application-Id: x-wap-application:mms.ua", "X-Mms-Message-Type: m-notification-ind",
                           "X-Mms-Transaction-ID: 0A1B2C3D", "X-Mms-MMS-Version: 1.0", "From: +4790000001/TYPE=PLMN",
                           "X-Mms-Message-Class: Personal", "X-Mms-Message-Size: 20816",
                           "X-Mms-Content-Location: http://mmsc.example:8080/20240131/07/0A1B2C3D.MMS?id=%2b4790000002"})
    EXPECT_NE(v10.find(line), std::string::npos) << line << "\n" << v10;
  // The expiry in seconds: 7 days of 86,400 seconds.
  EXPECT_NE(v10.find("604800"), std::string::npos) << v10;
  // 1.0 has no delivery report field although the submission asked; 1.1 does.
  EXPECT_EQ(v10.find("X-Mms-Delivery-Report"), std::string::npos);
  EXPECT_NE(v11.find("X-Mms-Delivery-Report: Yes"), std::string::npos) << v11;
  EXPECT_NE(shown.find("X-Mms-MMS-Version: 1.3"), std::string::npos);
  EXPECT_NE(shown.find("Frame 5:"), std::string::npos);
  EXPECT_EQ(CountOf(shown, "X-Mms-Message-Type: m-notification-ind"), 5u);
}

TEST_F(NotificationTest, ShortNotificationsCarryNoSenderOrSubject) {
  std::string submitted = Fixture("send_req.bin");
  auto full = Headers(submitted), brief = Headers(submitted, true);
  for (int v = 0; v < 4; ++v) {
    EXPECT_TRUE(core::FindMMSHeaderField(full[v].data(), full[v].size(), 0x89, 2048)) << v;
    EXPECT_TRUE(core::FindMMSHeaderField(full[v].data(), full[v].size(), 0x96, 2048)) << v;
    EXPECT_FALSE(core::FindMMSHeaderField(brief[v].data(), brief[v].size(), 0x89, 2048)) << v;
    EXPECT_FALSE(core::FindMMSHeaderField(brief[v].data(), brief[v].size(), 0x96, 2048)) << v;
  }
  // A submission with 5,000 To fields and a subject of 3,000 octets keeps
  // every notification within its 2048-octet block.
  std::string many = std::string("\x8C\x80\x96", 3) + std::string(3000, 's') + '\0';
  for (int i = 0; i < 5000; ++i) many += std::string("\x97+4790000002\0", 13);
  many += std::string("\x84\xB3\x00", 3);
  for (auto& h : Headers(many)) {
    EXPECT_LE(h.size(), 2048u);
    // A subject that does not fit is left out whole, not shortened.
    EXPECT_FALSE(core::FindMMSHeaderField(h.data(), h.size(), 0x96, 2048));
  }
  // A subject that would fill the block leaves the room its URL needs:
  // every version still tells the phone where to fetch the message.
  std::string url = mmsc::RetrievalURL("mmsc.example", 8080, "20240131/07/0A1B2C3D", "+4790000002", false);
  // The lengths lie near the limit. The URL has 66 characters and needs 68 octets with its field
  // code and closing zero, so 2048 - 68 = 1980 remain for all other fields together.
  for (size_t length : {1900u, 1960u, 2030u}) {
    std::string big = std::string("\x8C\x80\x96", 3) + std::string(length, 's') + std::string("\0\x84\xB3\x00", 4);
    mmsc::NotificationRequest r;
    r.pdu = U(big);
    r.size = big.size();
    r.transactionId = "0A1B2C3D";
    r.from = mmsc::FromAddress("+4790000001");
    r.locationRoom = url.size() + 2;
    for (auto& h : mmsc::BuildNotificationHeaders(r)) {
      mmsc::AddContentLocation(h, url);
      EXPECT_LE(h.size(), 2048u) << length;
      auto location = core::FindMMSHeaderField(h.data(), h.size(), 0x83, 2048);
      ASSERT_TRUE(location) << length;
      // Drops the field code in front and the zero at the end, the same two octets that were added
      // to locationRoom.
      EXPECT_EQ(std::string(location->begin() + 1, location->end() - 1), url);
      EXPECT_TRUE(core::FindMMSHeaderField(h.data(), h.size(), 0x88, 2048)) << "expiry, " << length;
    }
  }
}

TEST_F(NotificationTest, RetrievalURLsLongAndCompact) {
  struct Case {
    unsigned port;
    const char* id;
    const char* address;
    bool compact;
    const char* url;
  } cases[] = {
      {8080, "20240131/07/0A1B2C3D", "+4917012345", true, "http://h:8080/181V70A1B2C3D?I4917012345"},
      {8080, "20240131/07/0A1B2C3D", "+4917012345", false, "http://h:8080/20240131/07/0A1B2C3D.MMS?id=%2b4917012345"},
      {80, "20241231/23/FFFFFFFF", "a b@x.example", true, "http://h/18CVNFFFFFFFF?a%20b%40x%2eexample"},
      {80, "22000101/00/00000001", "+1", true, "http://h/22000101/00/00000001.MMS?id=%2b1"},  // outside 2000-2199
      {443, "short", "+1", true, "http://h:443/short.MMS?id=%2b1"},
  };
  for (const Case& c : cases) EXPECT_EQ(mmsc::RetrievalURL("h", c.port, c.id, c.address, c.compact), c.url) << c.url;
  EXPECT_EQ(mmsc::NotificationTransactionId(0x0A1B2C3D, false), "0A1B2C3D");
  // The short transaction id is the last three hex digits of the number.
  EXPECT_EQ(mmsc::NotificationTransactionId(0x0A1B2C3D, true), "C3D");
  // The announced size is capped. A limit of 0 selects the built-in 30704, a limit of 20000
  // replaces it, and a message below the limit keeps its real size of 1000.
  EXPECT_EQ(mmsc::AnnouncedSize(120000, true, 0), 30704u);
  EXPECT_EQ(mmsc::AnnouncedSize(120000, true, 20000), 20000u);
  EXPECT_EQ(mmsc::AnnouncedSize(1000, true, 20000), 1000u);
}

// Message id, addresses and time come from the request, while the status is taken out of the
// report PDU that the request refers to. Both fixture strings must therefore outlive the build
// calls.
TEST_F(NotificationTest, ReportsPushedToPhonesDecode) {
  std::string delivery = Fixture("delivery_ind.bin"), read = Fixture("read_rec_ind.bin");
  mmsc::DeliveryIndRequest d;
  d.version = 0x91;
  d.messageId = "20240131/07/0A1B2C3D@mmsc.example";
  d.to = "+4790000009";
  // 31 January 2024, 07:00 UTC, in Unix seconds.
  d.now = 1706684400;
  d.report = U(delivery);
  d.reportSize = delivery.size();
  EXPECT_EQ(mmsc::ReportStatus(U(delivery), delivery.size()), 0x81);
  EXPECT_STREQ(mmsc::DeliveryStatusName(0x81), "Retrieved");
  EXPECT_STREQ(mmsc::DeliveryStatusName(0x99), "Unknown");
  mmsc::ReadOrigIndRequest o;
  o.version = 0x92;
  o.to = "+4790000001";
  o.from = mmsc::FromAddress("+4790000002");
  o.now = 1706684400;
  o.report = U(read);
  o.reportSize = read.size();
  std::vector<std::string> pushes = {mmsc::WrapPush(1, mmsc::BuildDeliveryIndPDU(d), false, false),
                                     mmsc::WrapPush(2, mmsc::BuildReadOrigIndPDU(o), true, true)};
  EXPECT_EQ(pushes[1].substr(0, 14), "0206" "03BEAF84" "8C");  // read-origin pushes: always the short form
  if (!HaveTshark()) GTEST_SKIP() << "tshark and text2pcap (Debian tshark) are not installed";
  std::string shown = TsharkPushes(pushes);
  EXPECT_EQ(shown.find("Malformed"), std::string::npos) << shown;
  for (const char* line : {"X-Mms-Message-Type: m-delivery-ind", "Message-Id: 20240131/07/0A1B2C3D@mmsc.example",
                           "To: +4790000009/TYPE=PLMN", "Status: Retrieved (0x81)", "X-Mms-Message-Type: m-read-orig-ind",
                           "From: +4790000002/TYPE=PLMN", "X-Mms-Read-Status: Read"})
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
}

// Lengths count hex digits, two to an octet. Of 140 octets a single SMS loses 7 to its header, so
// 133 octets or 266 digits still fit. Concatenation takes 12 octets, or 13 with a 16-bit
// reference, which leaves 256 or 254 digits a segment: 300 is cut into 256 + 44 or 254 + 46. With
// asIs even 600 digits stay in one piece.
TEST_F(NotificationTest, PushesAreCutIntoSegmentsAsTheTableSays) {
  struct Case {
    size_t length;
    bool ref16, asIs;
    std::vector<size_t> sizes;
    std::vector<std::string> udh;
  } cases[] = {
      {230, false, false, {230}, {"0605040B8423F0"}},
      {266, false, false, {266}, {"0605040B8423F0"}},
      {300, false, false, {256, 44}, {"0B05040B8423F00003420201", "0B05040B8423F00003420202"}},
      {300, true, false, {254, 46}, {"0C05040B8423F00804004202" "01", "0C05040B8423F00804004202" "02"}},
      {600, false, true, {600}, {"0605040B8423F0"}},
  };
  for (const Case& c : cases) {
    auto segments = mmsc::SegmentPush(std::string(c.length, 'A'), 0x42, 140, c.ref16, c.asIs);
    ASSERT_EQ(segments.size(), c.sizes.size()) << c.length;
    for (size_t k = 0; k < segments.size(); ++k) {
      EXPECT_EQ(segments[k].data.size(), c.sizes[k]) << c.length;
      // The last octets of a concatenated header are the reference 42, the total and the segment
      // number counted from 1; the 16-bit form writes the reference as 0042.
      EXPECT_EQ(segments[k].udh, c.udh[k]) << c.length;
    }
  }
}

}  // namespace
