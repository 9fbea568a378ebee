// The content kinds through real HTTP requests: a segmented EMS text to two
// recipients shares one file-name reference and writes each recipient's
// segments in order, logged as "EMSText" in the web log and "EMSTText" in
// the account's own log (pictures: "PictureMessage", "PictureMessaage");
// content files are read only when this request
// uploaded them.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/queue_paths.h"
#include "tests/web_send/send_fixture.h"

namespace {

TEST_F(SendApiTest, SegmentedContentSharesOneReferenceAcrossRecipients) {
  Configure("WebAuth=Yes\r\n");
  AddUser("ems", "pw");
  HttpReply r = Get("PhoneNumber=4401,4402&EMSText=%3Ci%3E" + std::string(300, 'x'), BasicAuth("ems", "pw"));
  ASSERT_EQ(r.statusLine, "HTTP/1.0 200 OK") << r.body;
  std::vector<std::string> files = QueueFiles();
  ASSERT_EQ(files.size(), 6u);
  std::regex name(R"(.*SAR-(4401|4402)-([0-9a-f]+)-3-([123])\.req)");
  std::string reference;
  std::vector<std::string> order;
  for (const std::string& f : files) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(f, m, name)) << f;
    if (reference.empty()) reference = m[2];
    EXPECT_EQ(m[2], reference) << f;
  }
  // The submit reply lists each recipient's three segments in order.
  std::vector<std::string> ids = MessageIds(r.body);
  ASSERT_EQ(ids.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_NE(ids[i].find((i < 3 ? "4401-" : "4402-") + reference + "-3-" + std::to_string(i % 3 + 1)),
              std::string::npos)
        << ids[i];
  }
  EXPECT_NE(WebLog().find(",EMSText,"), std::string::npos) << WebLog();
  const std::string userLog = ReadText(core::GetUserLogDirectory("ems") + "SMS-20240310.LOG");
  EXPECT_NE(userLog.find(",EMSTText,"), std::string::npos) << userLog;
}

TEST_F(SendApiTest, PictureMessageIsLoggedUnderItsTwoNames) {
  // An 8 x 8 black GIF as hexadecimal text, sent as a Nokia picture message.
  const std::string gif =
      "47494638396108000800f0000000000000000021f904000000000021ff0b496d6167654d616769636b0e67616d6d613d302e3435343534"
      "35002c0000000008000800000207848fa9cbed5d00003b";
  Configure("WebAuth=Yes\r\n");
  AddUser("pic", "pw");
  HttpReply r = Get("PhoneNumber=4401&PictureMessageOut=Nokia&Text=Hi&PictureMessageDataText=" + gif,
                    BasicAuth("pic", "pw"));
  ASSERT_EQ(r.statusLine, "HTTP/1.0 200 OK") << r.body;
  const std::string record = OnlyRecord();
  // "0", the Latin text item "Hi", the bitmap item: header 00 08 08 01 and
  // eight black rows.
  EXPECT_NE(record.find("UDH=060504158A158A\r\nData=3000000248690200"
                        "0C00080801FFFFFFFFFFFFFFFF\r\npid=00\r\ndcs=F5\r\nBinary=1\r\n"),
            std::string::npos)
      << record;
  EXPECT_NE(WebLog().find(",PictureMessage,"), std::string::npos) << WebLog();
  const std::string userLog = ReadText(core::GetUserLogDirectory("pic") + "SMS-20240310.LOG");
  EXPECT_NE(userLog.find(",PictureMessaage,"), std::string::npos) << userLog;
}

TEST_F(SendApiTest, ContentFileMustBeThisRequestsUpload) {
  const std::string temp = home_ + "PRIVATE/TEMP/";
  std::filesystem::create_directories(temp);
  WriteText(temp + "tune.rtl", "Tune:d=4,o=5,b=125:c,d,e");
  for (const char* query : {"PhoneNumber=1&RingToneOut=Nokia&RingToneDataFile=tune.rtl",
                            "PhoneNumber=1&RingToneOut=Nokia&RingToneDataFile=..%2FTEMP%2Ftune.rtl"}) {
    HttpReply r = Get(query);
    EXPECT_NE(r.body.find("Invalid Ring Tone Data"), std::string::npos) << r.body;
  }
  EXPECT_TRUE(std::filesystem::exists(temp + "tune.rtl"));

  // The same file uploaded with the request is read and removed. Without
  // the converter in the program folder the conversion fails: nothing is
  // queued, nothing sent as an empty tone.
  const std::string boundary = "b0undary";
  std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"PhoneNumber\"\r\n\r\n1\r\n--" +
                     boundary + "\r\nContent-Disposition: form-data; name=\"RingToneOut\"\r\n\r\nNokia\r\n--" +
                     boundary +
                     "\r\nContent-Disposition: form-data; name=\"RingToneDataFile\"; filename=\"mine.rtl\"\r\n\r\n"
                     "Tune:d=4,o=5,b=125:c,d,e\r\n--" +
                     boundary + "--\r\n";
  const std::string upload = "POST / HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  HttpReply r = Fetch(upload);
  EXPECT_NE(r.body.find("<TITLE>\r\nRingtone conversion failed\r\n</TITLE>"), std::string::npos) << r.body;
  EXPECT_TRUE(QueueFiles().empty());
  EXPECT_FALSE(std::filesystem::exists(temp + "mine.rtl"));

  std::filesystem::create_symlink(VANTREL_BIN_DIR "/mirtak", program_ + "mirtak");
  r = Fetch(upload);
  ASSERT_EQ(r.statusLine, "HTTP/1.0 200 OK") << r.body;
  EXPECT_NE(OnlyRecord().find("UDH=06050415811581\r\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(temp + "mine.rtl"));
  EXPECT_TRUE(std::filesystem::exists(temp + "tune.rtl"));
}

}  // namespace
