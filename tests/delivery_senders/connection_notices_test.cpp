// Connection notices in the event store, "System" lines of the SMSOUT log
// and the classification of HTTP SMSC answers.
#include <gtest/gtest.h>

#include <string>

#include "gateway/delivery/connection_notices.h"
#include "platform/base/eventlog.h"
#include "senders_fixture.h"

using namespace gw;

namespace {

class ConnectionNoticesTest : public SendersTest {};

TEST_F(ConnectionNoticesTest, NoticeTextsNameTheRouteAndTheConnection) {
  WriteIni("[SMPP - a:2775]\nRouteName=R1\n[SMPP - b:2775]\n");
  EXPECT_EQ(ConnectionInitErrorText("SMPP - a:2775"),
            "Error initializing SMSC Interface 'R1' (SMPP - a:2775).  Interface is not available.");
  EXPECT_EQ(ConnectionInitErrorText("SMPP - b:2775"),
            "Error initializing SMSC Interface 'SMPP - b:2775'.  Interface is not available.");
  EXPECT_EQ(ConnectionErrorResolvedText("SMPP - a:2775"),
            "SMSC Interface 'R1' (SMPP - a:2775) successfully initiaized.  Error condition resolved.");

  ReportConnectionInitError("SMPP - a:2775");
  ReportConnectionErrorResolved("SMPP - b:2775");
  std::vector<EventEntry> events = ReadEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].type, kEventError);
  EXPECT_EQ(events[1].source, "DudeZOV");
  EXPECT_EQ(events[1].text, ConnectionInitErrorText("SMPP - a:2775"));
  EXPECT_EQ(events[0].type, kEventInformation);
  EXPECT_EQ(events[0].text, ConnectionErrorResolvedText("SMPP - b:2775"));

  WriteIni("[KORVEL]\nDisableEventLog=Yes\n");
  ReportConnectionInitError("SMPP - a:2775");
  EXPECT_EQ(ReadEvents().size(), 2u);
}

TEST_F(ConnectionNoticesTest, SystemLineInTheOutLog) {
  WriteConnectionSystemLog("SMPP - a:2775", "SMPP Failure -- General Socket Error", "R1");
  WriteConnectionSystemLog("COM3", "Modem Busy or Unavailable", "");
  std::string log = SmsOutLog();
  EXPECT_NE(log.find(",System,,SMPP - a:2775,SMPP Failure -- General Socket Error,SMSCRouteName=R1\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(",System,,COM3,Modem Busy or Unavailable\r\n"), std::string::npos) << log;
}

TEST_F(ConnectionNoticesTest, ParseFailureAndParseSuccessPatterns) {
  struct Case {
    const char* section;
    const char* response;
    int failure, success;
  };
  const char* head = "HTTP/1.1 200 OK\r\nX-Note: REJECT\r\n\r\n";
  const Case cases[] = {
      {"", "HTTP/1.1 200 OK\r\n\r\nanything", 0, 1},
      {"ParseFailure=ERROR\nParseFailure1=REJECT\n", "reject: bad number", 1, 1},
      {"ParseFailure=ERROR\nParseFailure1=REJECT\n", "ERROR 5", 1, 1},
      {"ParseFailure=ERROR\nParseFailure1=REJECT\n", "accepted", 0, 1},
      // Only the body counts, and the list ends at the first empty key.
      {"ParseFailure=ERROR\nParseFailure2=REJECT\n", "rejected", 0, 1},
      {"ParseSuccess=OK\n", "ok id=5", 0, 1},
      {"ParseSuccess=OK\n", "failed", 0, 0},
      {"ParseSuccess=OK\nParseSuccess1=ACCEPTED\n", "Accepted", 0, 1},
      {"ParseSuccess=OK\nParseSuccess1=ACCEPTED\n", "nothing", 0, 0},
  };
  for (const Case& c : cases) {
    WriteIni(std::string("[HTTP - h:80]\n") + c.section);
    std::string response = c.response;
    if (response.rfind("HTTP/", 0) != 0) response = head + response;
    SCOPED_TRACE(std::string(c.section) + " | " + c.response);
    EXPECT_EQ(MatchParseFailure("HTTP - h:80", response.c_str()), c.failure);
    EXPECT_EQ(MatchParseSuccess("HTTP - h:80", response.c_str()), c.success);
  }
  WriteIni("[HTTP - h:80]\nParseSuccess=OK\nParseFailure=OK\n");
  EXPECT_EQ(MatchParseFailure("HTTP - h:80", "HTTP/1.0 200 OK\r\nX: OK"), 0) << "no body at all";
  EXPECT_EQ(MatchParseSuccess("HTTP - h:80", "HTTP/1.0 200 OK\r\nX: OK"), 0);
}

}  // namespace
