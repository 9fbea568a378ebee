// What a fetch leaves behind: the recipient marked once, the delivery
// report mail with its exact lines in the right queue, text replies from
// recipients only, and the records of messages held for phones without MMS.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "core/util/datetime_util.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/store/retrieval_record.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"
#include "tests/common/temp_home.h"

namespace mmsc {
namespace {

// The store name of the message without its extension; the tests add .MMS, .INI or .wml to reach
// the message, its record or its view.
constexpr const char* kMessage = "20261216/12/ABCDEF01";

// Builds a store with one message and its record, and reads back what a fetch changed: the
// recipient's status and the mails queued.
class RetrievalRecordTest : public TempHomeTest {
 protected:
  RetrievalRecordTest() : TempHomeTest("rrec") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    setenv("VANTREL_PROGRAM_DIR", home_.c_str(), 1);
    MMSCIniSetFilename((home_ + "MMSC.INI").c_str());
    SMSIniSetFilename((home_ + "KORVEL.INI").c_str());
    ini::SetRecheckIntervalMs(0);
    WriteText(home_ + "KORVEL.INI", "[KORVEL]\r\n");
    // Comes last because it loads the settings, which needs the file names set above. DomainName
    // becomes the part after "@" in the mails checked below.
    Ini("[MMSC]\r\nHostName=mmsc.example\r\nDomainName=mms.example\r\n");
  }
  // Writes, forgets, then loads; in another order the load could work from the previous text.
  void Ini(const std::string& text) {
    WriteText(home_ + "MMSC.INI", text);
    ini::Forget(home_ + "MMSC.INI");
    LoadMMSCSettings();
  }
  // The recipients go in as ready lines, each with its own line end, and a caller must write "="
  // inside an address as \x3D. A second call in the same test overwrites the record and so sets
  // the statuses back.
  void Record(const std::string& sender, const std::string& recipients, bool report = true) {
    WriteText(home_ + "MMSCDATA/" + kMessage + ".MMS", "pdu-bytes");
    WriteText(home_ + "MMSCDATA/" + kMessage + ".INI",
              "[Message]\r\nSender=" + sender + "\r\nSubject=Hi\r\nDeliveryNotification=" + (report ? "Yes" : "No") +
                  "\r\nOriginalMessageID=orig-1\r\nSenderApplicID=app.a\r\n[Recipient Status]\r\n" + recipients);
    ini::Forget(home_ + "MMSCDATA/" + kMessage + ".INI");
  }
  // The key is looked up as it stands in the file, so an address holding "=" is passed here in its
  // \x3D form.
  std::string Status(const std::string& key) {
    return ini::GetStringDefault(home_ + "MMSCDATA/" + kMessage + ".INI", "Recipient Status", key, "");
  }
  // Returns the text of each file below the folder. The order is that of FilesBelow, so the tests
  // check that there is exactly one mail before they read the first.
  std::vector<std::string> Mails(const char* folder) {
    std::vector<std::string> out;
    for (const std::string& f : FilesBelow(home_ + folder)) out.push_back(ReadText(home_ + folder + "/" + f));
    return out;
  }
};

TEST_F(RetrievalRecordTest, APhoneSendersReportGoesToTheInboundQueueOnce) {
  Record("+4790000001/TYPE=PLMN", "+4790000002/TYPE\\x3DPLMN=Pending\r\n");
  // A leading slash on the name is accepted, and the plain address finds the escaped key in the
  // record. The result is the sender's address as recorded.
  EXPECT_EQ(RecordMMSRetrieval(std::string("/") + kMessage + ".MMS", "+4790000002/TYPE=PLMN", ""),
            "+4790000001/TYPE=PLMN");
  EXPECT_EQ(Status("+4790000002/TYPE\\x3DPLMN"), "Delivrd");
  auto mails = Mails("MMSCIN");
  ASSERT_EQ(mails.size(), 1u);
  const std::string& m = mails[0];
  // Compared up to "Date: " because the time after it differs from run to run; the search below
  // picks up again at the Sender line. X-MMSC-RCPT-TO holds the bare address, while To adds the
  // domain so that it is a valid mail address.
  std::string head =
      "X-Mms-3GPP-MMS-Version: 5.3.0\r\nX-Mms-Message-Type: MM4_delivery_report.REQ\r\n"
      "X-MMSC-RCPT-TO: +4790000001/TYPE=PLMN\r\nTo: +4790000001/TYPE=PLMN@mms.example\r\n"
      "X-Mms-Message-ID: \"orig-1\"\r\nX-Mms-MM-Status-Code: retrieved\r\nX-Mms-Status: retrieved\r\n"
      "X-MMSC-Auth-User: localsystem\r\nX-Mms-Applic-ID: app.a\r\nDate: ";
  EXPECT_EQ(m.substr(0, head.size()), head);
  EXPECT_NE(m.find("\r\nSender: system-user@mms.example\r\nFrom: +4790000002/TYPE=PLMN\r\n"
                   "Subject: Delivered: Hi\r\n\r\nThe MMS message that you sent to \"+4790000002/TYPE=PLMN\" with "
                   "subject \"Hi\" was delivered to the recipient's mobile phone on "),
            std::string::npos)
      << m;
  // The sender is a phone number, so nothing goes to the outbound mail queue.
  EXPECT_TRUE(Mails("MMSCOUT").empty());
  // Fetched again: no second report.
  RecordMMSRetrieval(std::string(kMessage) + ".MMS", "+4790000002/TYPE=PLMN", "");
  EXPECT_EQ(Mails("MMSCIN").size(), 1u);
}

// Sixteen threads fetch for four recipients, four threads to each, since t % 4 picks the number
// ending in 10 to 13. Looking at the status and marking it must be one step: if two threads both
// saw Pending, more than four reports would be written.
TEST_F(RetrievalRecordTest, FetchesAtOnceMarkAndReportOnce) {
  std::string recipients;
  for (int i = 0; i < 4; ++i) recipients += "+47900000" + std::to_string(10 + i) + "=Pending\r\n";
  Record("+4790000001", recipients);
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([t] { RecordMMSRetrieval(std::string(kMessage) + ".MMS", "+47900000" + std::to_string(10 + t % 4), ""); });
  // All threads must be finished before the mails are counted.
  for (auto& t : threads) t.join();
  EXPECT_EQ(Mails("MMSCIN").size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Status("+47900000" + std::to_string(10 + i)), "Delivrd");
}

TEST_F(RetrievalRecordTest, NothingChangesWithoutAKnownRecipient) {
  Record("+4790000001", "+4790000002=Pending\r\n");
  // No recipient, a number not in the record and a message with no record each return nothing and
  // write nothing.
  EXPECT_EQ(RecordMMSRetrieval(std::string(kMessage) + ".MMS", "", ""), "");
  EXPECT_EQ(RecordMMSRetrieval(std::string(kMessage) + ".MMS", "+4799999999", ""), "");
  EXPECT_EQ(RecordMMSRetrieval("20261216/12/00000000.MMS", "+4790000002", ""), "");
  EXPECT_EQ(Status("+4790000002"), "Pending");
  EXPECT_TRUE(FilesBelow(home_ + "MMSCIN").empty());
  // Without DeliveryNotification: marked, no report.
  Record("+4790000001", "+4790000002=Pending\r\n", false);
  RecordMMSRetrieval(std::string(kMessage) + ".MMS", "+4790000002", "");
  EXPECT_EQ(Status("+4790000002"), "Delivrd");
  EXPECT_TRUE(FilesBelow(home_ + "MMSCIN").empty());
}

// An address with "@" sends the report to MMSCOUT, and To carries it unchanged, without the local
// domain added.
TEST_F(RetrievalRecordTest, AnEMailSenderGetsItsReportByMailWithoutRecipientLine) {
  Record("ann@example.org", "+4790000002=Pending\r\n");
  RecordMMSRetrieval(std::string(kMessage) + ".MMS", "+4790000002", "");
  auto mails = Mails("MMSCOUT");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].find("X-MMSC-RCPT-TO"), std::string::npos);
  EXPECT_NE(mails[0].find("\r\nTo: ann@example.org\r\n"), std::string::npos);
}

TEST_F(RetrievalRecordTest, GeneralReportsAndHeaderValuesWithoutLineEnds) {
  // The second and fourth values hold line ends, which would start headers of their own if written
  // as they are.
  MM4DeliveryReport r{"+4790000001/TYPE=PLMN", "+4790000002\r\nX-Evil: 1", "id-9", "Hi\r\nBcc: x", "", "app.r",
                      "Expired", "Too old"};
  ASSERT_TRUE(WriteMM4DeliveryReport(r));
  auto mails = Mails("MMSCIN");
  ASSERT_EQ(mails.size(), 1u);
  const std::string& m = mails[0];
  // The line ends are removed but the text after them stays, so what must not appear is the name
  // at the start of a line. "Hi\r\nBcc: x" becomes the single value "HiBcc: x".
  EXPECT_EQ(m.find("\r\nX-Evil"), std::string::npos);
  EXPECT_EQ(m.find("\r\nBcc"), std::string::npos);
  EXPECT_NE(m.find("X-Mms-Message-ID: \"id-9\"\r\nX-Mms-Status: Expired\r\nX-Mms-MM-Status-Code: Expired\r\n"
                   "X-Mms-Status-Text: Too old\r\nX-MMSC-Auth-User: localsystem\r\nSender: "),
            std::string::npos)
      << m;
  EXPECT_NE(m.find("From: +4790000002X-Evil: 1\r\nX-Mms-Reply-Applic-ID: app.r\r\nSubject: Not Delivered: HiBcc: x"),
            std::string::npos)
      << m;
  EXPECT_NE(m.find("was not delivered."), std::string::npos);
  // This kind of report has no Date header, unlike the retrieval report.
  EXPECT_EQ(m.find("Date:"), std::string::npos);
  // The status picks the wording: Expired gave "Not Delivered", while Retrieved gives "Delivered"
  // and puts the passed time into the body.
  r.status = "Retrieved";
  std::string text = BuildMM4DeliveryReport(r, ReportVariant::kGeneral, "d", "s@d", "", "May 1, 2026 @ 09:05");
  EXPECT_NE(text.find("Subject: Delivered: "), std::string::npos);
  EXPECT_NE(text.find("mobile phone on May 1, 2026 @ 09:05"), std::string::npos);
  EXPECT_EQ(text.find("Date:"), std::string::npos);
  // Without an addressee there is nobody to report to, so the write is refused.
  r.addressee.clear();
  EXPECT_FALSE(WriteMM4DeliveryReport(r));
}

TEST_F(RetrievalRecordTest, OnlyARecipientMayReply) {
  Record("+4790000001", "+4790000002=Pending\r\n");
  // A number outside the record and a name that leaves the store are both refused before a mail is
  // written.
  EXPECT_FALSE(SendReplyTextToSender(std::string(kMessage) + ".wml", "+4799999999", "no"));
  EXPECT_FALSE(SendReplyTextToSender("../../x.wml", "+4790000002", "no"));
  EXPECT_TRUE(FilesBelow(home_ + "MMSCIN").empty());
  // The .wml view name leads to the record of the same message. The reply goes to the sender found
  // there, and the bare number gains /TYPE=PLMN in From.
  EXPECT_TRUE(SendReplyTextToSender(std::string("/") + kMessage + ".wml", "+4790000002", "thanks"));
  auto mails = Mails("MMSCIN");
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0],
            "X-MMSC-RCPT-TO: +4790000001\r\nTo: +4790000001@mms.example\r\nFrom: +4790000002/TYPE=PLMN\r\n"
            "Subject: RE: Hi\r\n\r\nthanks");
}

TEST_F(RetrievalRecordTest, MMSSMSRecordsAreMarkedDeliveredOnce) {
  // The type suffix is cut from both addresses, in either case, so the record holds plain numbers.
  ASSERT_TRUE(WriteMMSSMSRecord("01/02/000002", "+4790000001/TYPE=PLMN", "+4790000002/type=SMS::r", "Hi", "", true));
  // A record name that climbs out of the MMSSMS folder is refused.
  EXPECT_FALSE(WriteMMSSMSRecord("../x", "a", "b", "", "", false));
  EXPECT_EQ(ReadText(home_ + "MMSSMS/01/02/000002.INI"),
            "[Message]\r\nSender=+4790000001\r\nRecipient=+4790000002\r\nStatus=Pending\r\nSubject=Hi\r\n"
            "DeliveryNotification=Yes\r\n");
  MMSSMSParties p = RecordMMSSMSRetrieval("01/02/000002");
  EXPECT_EQ(p.sender, "+4790000001");
  EXPECT_EQ(p.recipient, "+4790000002");
  // These records use the word "Delivered", not the "Delivrd" of the message records.
  EXPECT_NE(ReadText(home_ + "MMSSMS/01/02/000002.INI").find("Status=Delivered"), std::string::npos);
  EXPECT_EQ(FilesBelow(home_ + "MMSCIN").size(), 1u);
  // The record is no longer pending, so the second fetch adds no report.
  RecordMMSSMSRetrieval("01/02/000002");
  EXPECT_EQ(FilesBelow(home_ + "MMSCIN").size(), 1u);
}

}  // namespace
}  // namespace mmsc
