// The queue watcher: *.REQ counted in the queue folder and its direct
// subfolders, and the hourly queue-size alert with one "Resolved" mail,
// under the clock seam (the mails land as MMSCOUT files).
#include "gateway/main/scan_alerts.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/sysclock.h"
#include "tests/common/gateway_home.h"

namespace {

// Checks the queue count against files planted in Q/, and the alert logic against sizes passed in
// by hand. Mails are read back as files from MMSCOUT, and the clock is stepped so that an hour
// passes without waiting. QueueAlertState carries what was already sent from one call to the next,
// so one test must keep using the same object.
class ScanAlertsTest : public GatewayHomeTest {
 protected:
  ScanAlertsTest() : GatewayHomeTest("scan") {}
  std::vector<std::string> Mails() const {
    std::vector<std::string> out;
    // The folder may not exist before the first mail, and directory_iterator would throw on it.
    if (!Exists(home_ + "MMSCOUT")) return out;
    for (const auto& e : std::filesystem::directory_iterator(home_ + "MMSCOUT")) out.push_back(ReadText(e.path()));
    return out;
  }
  // Counts mails, not occurrences, and does not depend on the order in which the folder lists
  // them.
  size_t MailsWith(const std::string& text) const {
    size_t n = 0;
    for (const std::string& m : Mails()) n += m.find(text) != std::string::npos;
    return n;
  }
};

TEST_F(ScanAlertsTest, CountsRequestsInTheQueueAndItsDirectSubfolders) {
  for (int i = 0; i < 3; ++i) WriteText(home_ + "Q/a" + std::to_string(i) + ".REQ", "");
  WriteText(home_ + "Q/lower.req", "");
  WriteText(home_ + "Q/RT_-_route/b.REQ", "");
  WriteText(home_ + "Q/RT_-_route/deeper/c.REQ", "");  // two levels down: not counted
  WriteText(home_ + "Q/failed.ERR", "");
  std::filesystem::create_directories(home_ + "Q/folder.REQ");
  // Three numbered files, lower.req and b.REQ make 5; the directory named folder.REQ is not a
  // request.
  EXPECT_EQ(gw::CountQueuedRequests(), 5u);
}

TEST_F(ScanAlertsTest, QueueAlertOncePerHourThenResolvedOnce) {
  Ini("[KORVEL]\r\nAlertEMailRecip=ops@example.com\r\n");
  gw::QueueAlertState state;
  SetNow(2024, 3, 1, 10, 0);
  gw::CheckQueueSizeAlert(state, 150, 100);
  EXPECT_EQ(MailsWith("Message Queue Size Alert:  150 messages are in the outbound SMS queue"), 1u);
  EXPECT_EQ(MailsWith("Subject:  DudeZOV Alert - Warning"), 1u);
  // Runs from 10:01 to 10:59, so the next step reaches 11:00.
  for (int minute = 1; minute < 60; ++minute) {
    AdvanceSeconds(60);
    gw::CheckQueueSizeAlert(state, 150, 100);
  }
  EXPECT_EQ(Mails().size(), 1u);
  AdvanceSeconds(60);
  gw::CheckQueueSizeAlert(state, 151, 100);
  EXPECT_EQ(MailsWith("Message Queue Size Alert:  151 messages"), 1u);

  AdvanceSeconds(60);
  // A size equal to the threshold already counts as resolved.
  gw::CheckQueueSizeAlert(state, 100, 100);
  EXPECT_EQ(MailsWith("Resolved:  Message Queue Size no longer exceeds threshold (100 messages in outbound SMS queue)"),
            1u);
  EXPECT_EQ(MailsWith("Subject:  DudeZOV Alert - Information"), 1u);
  AdvanceSeconds(60);
  gw::CheckQueueSizeAlert(state, 90, 100);
  // Two warnings and one resolved mail; the further drop to 90 adds none.
  EXPECT_EQ(Mails().size(), 3u);

  // Without a threshold nothing is raised.
  gw::CheckQueueSizeAlert(state, 5000, 0);
  EXPECT_EQ(Mails().size(), 3u);
}

}  // namespace
