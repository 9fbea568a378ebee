// Daily message logs and per-user logs: line formats, roll-over, escapes.
#include "core/message_logs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "core/util/text_convert.h"
#include "logs_fixture.h"

namespace {

// Pins the clock to 10:20:30 on 1 March 2024, so that whole log lines can be compared byte for
// byte and the dated file names are known in advance. The helpers read the daily and per-user
// files back by that date unless a test names another.
class MessageLogsTest : public LogsTest {
 protected:
  void SetUp() override {
    LogsTest::SetUp();
    logs_ = home_ + "LOGS/";
    SetNow(2024, 3, 1, 10, 20, 30);
  }
  std::string Daily(const char* prefix, const char* date = "20240301") {
    return ReadText(logs_ + prefix + "-" + date + ".LOG");
  }
  std::string UserLog(const std::string& user, const char* date = "20240301") {
    return ReadText(home_ + "USERS/" + user + "/SMS-" + date + ".LOG");
  }
  // Counts CR LF pairs, stepping over both bytes each time. A lone CR or LF and an unfinished last
  // line do not count.
  static size_t Lines(const std::string& text) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++n;
    return n;
  }
  // Folders and files the process holds open.
  static bool HoldsOpen(const std::string& path) {
    // Linux lists each open descriptor here as a link to its file. A descriptor can close between
    // listing and reading, so the error code form is used, which yields an empty path instead of
    // throwing. The link of a deleted file gets a suffix and no longer equals the path.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (std::filesystem::read_symlink(fd.path(), ec).string() == path) return true;
    }
    return false;
  }
  std::string logs_;
};

TEST_F(MessageLogsTest, OutLogLinesWithExtrasAndConversions) {
  // The data coding decides how hex data appears. With DCS 8, 00480069 is read as the UCS-2 units
  // 0048 and 0069 and logged as the text Hi; with DCS 4 the same digits stay hex, marked Binary=1.
  // PID and DCS are written in hex and left out when zero, and empty items leave no trace. In the
  // case with a header, 6 octets are 48 bits and the next septet starts at bit 49, which is where
  // the fill bit comes from.
  struct Case {
    int binary, pid, dcs;
    const char* udh;
    const char* data;
    const char* submitUser;
    const char* expectTail;  // after the four leading fields
  } cases[] = {
      {0, 0, 0, "", "Hello", "bob", ",SubmitUser=bob;SMSCRouteName=R1;Sender=S;SMSCMsgId=M9;Text=\"Hello\""},
      {1, 0, 8, "", "00480069", "", ",SMSCRouteName=R1;Sender=S;SMSCMsgId=M9;DCS=8;Text=\"Hi\""},
      {1, 0, 4, "", "00480069", "", ",SMSCRouteName=R1;Sender=S;SMSCMsgId=M9;Binary=1;DCS=4;Data=00480069"},
      {1, 0x41, 0, "", "C8329BFD06", "", ",SMSCRouteName=R1;Sender=S;SMSCMsgId=M9;PID=41;Text=\"Hello\""},
      // GSM 7-bit after a 6-octet header: one fill bit before the text.
      {1, 0, 0xF0, "050003010201", "9069", "",
       ",SMSCRouteName=R1;Sender=S;SMSCMsgId=M9;DCS=F0;UDH=050003010201;Text=\"Hi\""},
      {0, 0, 0, "", "", "", ",SMSCRouteName=R1;Sender=S;SMSCMsgId=M9"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(core::WriteSMSOutLog("ID1.REQ", "10.0.0.9", "+4477", "OK -- SMPP - h", c.binary, c.pid, c.dcs, c.udh,
                                   c.data, c.submitUser, "M9", "S", "R1"),
              0);
  std::string text = Daily("SMSOUT");
  // Compares the lines one after another by offset, so their order counts too. The final check
  // that the offset equals the file size shows that nothing was written beyond the expected lines.
  size_t at = 0;
  for (const Case& c : cases) {
    std::string line = std::string("2024-03-01 10:20:30,ID1.REQ,10.0.0.9,+4477,OK -- SMPP - h") + c.expectTail + "\r\n";
    EXPECT_EQ(text.substr(at, line.size()), line);
    at += line.size();
  }
  EXPECT_EQ(at, text.size());

  // No extras at all: the line ends after the last leading field.
  core::WriteSMSOutLog("ID2.REQ", "System", "", "UCP Receive Failure -- General Socket Error", 0, 0, 0, "", "", "", "",
                       "", "");
  // Without extras there is no trailing comma either. The empty recipient still keeps its place
  // between two commas, so the columns do not shift.
  EXPECT_NE(Daily("SMSOUT").find(
                "2024-03-01 10:20:30,ID2.REQ,System,,UCP Receive Failure -- General Socket Error\r\n"),
            std::string::npos);
}

TEST_F(MessageLogsTest, InAndWebLogLines) {
  // The section name equals the connection name passed below, which is how the incoming line gets
  // SMSCRouteName=Fast. The second incoming message has no connection name and therefore no route
  // item.
  Ini("[SMPP - h:2775]\nRouteName=Fast\n");
  core::WriteSMSInLog("+4411", "SMPP - h:2775", "5000", 0, 0, 0, "", "Yo", "RC1", "RC0");
  core::WriteSMSInLog("+4412", "", "5000", 1, 0, 4, "0B05", "CAFE", "", "");
  core::WriteSMSWebLog("127.0.0.1", "alice", "M1.REQ", "Ringtone", "+4433", 0, 0, 0, "", "Hey", "Me");
  core::WriteSMSWebLog("127.0.0.1", "", "M2.REQ", "WAPPPG", "", 0, 0, 0, "", "", "");
  // The incoming log puts the message items before the recipient, while the web log starts its
  // extras with Recip and Sender. Readers that go by position depend on these orders.
  EXPECT_EQ(Daily("SMSIN"),
            "2024-03-01 10:20:30,+4411,SMPP - h:2775,Text=\"Yo\";SMSCRouteName=Fast;Recip=5000;"
            "SMSCReceiptMsgId=RC1;SMSCReceiptMsgIdOrig=RC0\r\n"
            "2024-03-01 10:20:30,+4412,,Binary=1;DCS=4;UDH=0B05;Data=CAFE;Recip=5000\r\n");
  EXPECT_EQ(Daily("SMSWEB"),
            "2024-03-01 10:20:30,127.0.0.1,alice,M1.REQ,Ringtone,Recip=+4433;Sender=Me;Text=\"Hey\"\r\n"
            "2024-03-01 10:20:30,127.0.0.1,,M2.REQ,WAPPPG\r\n");
}

TEST_F(MessageLogsTest, NoValueCanForgeASecondLine) {
  // Holds a CR LF pair followed by something shaped like a log line, then a lone CR and a lone LF,
  // so that each kind of break is tried in several fields of each log.
  const char* evil = "hi\r\n2024-03-01 00:00:00,FAKE,x\rA\nB";
  core::WriteSMSOutLog("ID.REQ", evil, "+1\r\n", "OK", 0, 0, 0, "", evil, evil, "", evil, "");
  core::WriteSMSInLog(evil, evil, evil, 0, 0, 0, "", evil, evil, "");
  core::WriteSMSWebLog(evil, evil, "M", "K", evil, 0, 0, 0, "", evil, evil);
  core::WriteUserSMSLog("bob", "SMSSubmit", evil, evil, "M", "K", 0, 0, 0, "", evil, evil);
  for (const std::string& text : {Daily("SMSOUT"), Daily("SMSIN"), Daily("SMSWEB"), UserLog("bob")}) {
    EXPECT_EQ(Lines(text), 1u) << text;
    // The only real CR and LF must be the two closing bytes. The breaks from the input must appear
    // as a backslash and a letter, so the content is kept readable rather than dropped.
    EXPECT_EQ(text.find('\r'), text.size() - 2) << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    EXPECT_NE(text.find("hi\\r\\n2024-03-01 00:00:00,FAKE,x\\rA\\nB"), std::string::npos) << text;
  }
}

TEST_F(MessageLogsTest, NewFileAfterMidnightAndOldOneClosed) {
  // Opened while the clock stands at 1 March, before the clock goes back to February. The writer
  // must change files whenever the date differs, not only when it is later.
  ASSERT_TRUE(core::OpenSMSOutLog());
  SetNow(2024, 2, 28, 23, 59, 59);
  core::WriteSMSOutLog("A.REQ", "c", "1", "OK", 0, 0, 0, "", "a", "", "", "", "");
  std::string old = logs_ + "SMSOUT-20240228.LOG";
  // The file stays open between lines, which is why the change of day has to close it; otherwise
  // one descriptor would be left behind per day.
  EXPECT_TRUE(HoldsOpen(old));
  SetNow(2024, 2, 29, 0, 0, 1);
  core::WriteSMSOutLog("B.REQ", "c", "1", "OK", 0, 0, 0, "", "b", "", "", "", "");
  EXPECT_EQ(Daily("SMSOUT", "20240228"), "2024-02-28 23:59:59,A.REQ,c,1,OK,Text=\"a\"\r\n");
  EXPECT_EQ(Daily("SMSOUT", "20240229"), "2024-02-29 00:00:01,B.REQ,c,1,OK,Text=\"b\"\r\n");
  EXPECT_FALSE(HoldsOpen(old));
  // The same day a month later is another day too.
  SetNow(2024, 3, 29, 12, 0, 0);
  core::WriteSMSOutLog("C.REQ", "c", "1", "OK", 0, 0, 0, "", "", "", "", "", "");
  EXPECT_EQ(Daily("SMSOUT", "20240329"), "2024-03-29 12:00:00,C.REQ,c,1,OK\r\n");

  // The per-user log moves on too.
  SetNow(2024, 2, 28, 23, 59, 59);
  core::WriteUserSMSLog("bob", "SMSSubmit", "1", "a", "b", "c", 0, 0, 0, "", "x", "");
  // Exactly 00:00:00 already belongs to the new day.
  SetNow(2024, 2, 29, 0, 0, 0);
  core::WriteUserSMSLog("bob", "SMSSubmit", "1", "a", "b", "c", 0, 0, 0, "", "y", "");
  EXPECT_EQ(Lines(UserLog("bob", "20240228")), 1u);
  EXPECT_EQ(Lines(UserLog("bob", "20240229")), 1u);
}

// A batch holds its thread's SMSOUT lines back and writes them whole and
// in order; a line of a new date sends the old date's lines to their own
// file first; other threads and other logs write at once meanwhile.
TEST_F(MessageLogsTest, BatchedOutLinesLeaveTogetherInOrderAndByDate) {
  SetNow(2024, 2, 28, 23, 59, 58);
  {
    core::SMSOutLogBatch batch;
    core::WriteSMSOutLog("A.REQ", "c", "1", "OK", 0, 0, 0, "", "a", "", "", "", "");
    core::WriteSMSOutLog("B.REQ", "c", "1", "OK", 0, 0, 0, "", "b\r\n", "", "", "", "");
    // The batch belongs to the thread that made it. T is logged after A and B yet reaches the file
    // first, because this thread holds no lines back.
    std::thread other([] { core::WriteSMSOutLog("T.REQ", "c", "1", "OK", 0, 0, 0, "", "t", "", "", "", ""); });
    other.join();
    core::WriteSMSInLog("+1", "", "5", 0, 0, 0, "", "in", "", "");
    EXPECT_EQ(Daily("SMSOUT", "20240228"), "2024-02-28 23:59:58,T.REQ,c,1,OK,Text=\"t\"\r\n");
    EXPECT_EQ(Lines(Daily("SMSIN", "20240228")), 1u);
    // C is the first line with a new date. Logging it pushes A and B into the February 28 file,
    // behind T, while C itself is held until the flush.
    SetNow(2024, 2, 29, 0, 0, 1);
    core::WriteSMSOutLog("C.REQ", "c", "1", "OK", 0, 0, 0, "", "c", "", "", "", "");
    EXPECT_EQ(Daily("SMSOUT", "20240228"),
              "2024-02-28 23:59:58,T.REQ,c,1,OK,Text=\"t\"\r\n"
              "2024-02-28 23:59:58,A.REQ,c,1,OK,Text=\"a\"\r\n"
              "2024-02-28 23:59:58,B.REQ,c,1,OK,Text=\"b\\r\\n\"\r\n");
    EXPECT_EQ(Daily("SMSOUT", "20240229"), "");
    // A flush writes what is held without ending the batch.
    batch.Flush();
    EXPECT_EQ(Daily("SMSOUT", "20240229"), "2024-02-29 00:00:01,C.REQ,c,1,OK,Text=\"c\"\r\n");
    // D needs no flush of its own: it is in the file once the batch has gone out of scope, which
    // gives the two lines counted below.
    core::WriteSMSOutLog("D.REQ", "c", "1", "OK", 0, 0, 0, "", "d", "", "", "", "");
  }
  EXPECT_EQ(Lines(Daily("SMSOUT", "20240229")), 2u);
  // Without a batch a line is written at once.
  core::WriteSMSOutLog("E.REQ", "c", "1", "OK", 0, 0, 0, "", "e", "", "", "", "");
  EXPECT_EQ(Lines(Daily("SMSOUT", "20240229")), 3u);
}

TEST_F(MessageLogsTest, AppendedToExistingFileAndViewableWhileOpen) {
  WriteText(logs_ + "SMSIN-20240301.LOG", "earlier\r\n");
  // This first write opens a file that already has content, which must be kept and continued at
  // its end.
  core::AppendSMSInLogLine("x,y\r\n");
  EXPECT_EQ(Daily("SMSIN"), "earlier\r\nx,y\r\n");
  osf::File viewer;
  // A viewer gets in while the log is open, provided that it shares writing, since the log holds
  // the file for writing.
  EXPECT_EQ(osf::OpenFile(logs_ + "SMSIN-20240301.LOG", osf::kRead, osf::kShareReadWrite, osf::kOpenExisting, false,
                          viewer),
            0);
  osf::File writer;
  // A second writer is refused even though it offers full sharing itself, so two processes cannot
  // mix their lines in one log.
  EXPECT_NE(osf::OpenFile(logs_ + "SMSIN-20240301.LOG", osf::kReadWrite, osf::kShareReadWrite, osf::kOpenExisting,
                          false, writer),
            0);
  core::AppendSMSWebLogLine("w\r\n");
  EXPECT_EQ(Daily("SMSWEB"), "w\r\n");
}

TEST_F(MessageLogsTest, UserLogLines) {
  // UsersLogDir moves the per-user folders away from USERS, so the files are read from ULOGS
  // directly instead of through the helper.
  Ini("[KORVEL]\nUsersLogDir=" + home_ + "ULOGS\n");
  core::WriteUserSMSLog("alice", "SMSSubmit", "+4477", "127.0.0.1", "M1.REQ", "SMS", 0, 0, 0, "", "two\nlines", "Me");
  // DCS F6 marks 8-bit data, so the hex digits are logged as they came. Note that this log writes
  // Text without quotes and puts the sender first, unlike the daily outgoing log.
  core::WriteUserSMSLog("alice", "SMSSubmit", "+4477", "127.0.0.1", "M2.REQ", "SMS", 1, 0x7F, 0xF6, "0605", "00FF", "");
  core::WriteUserSMSLog("alice", "SMSSubmit", "+4477", "127.0.0.1", "M3.REQ", "SMS", 0, 0, 0, "", "", "");
  // LocalSystem and an empty name are not accounts with a log of their own, so these two calls
  // leave nothing behind.
  core::WriteUserSMSLog("LocalSystem", "SMSSubmit", "+4477", "a", "b", "c", 0, 0, 0, "", "x", "");
  core::WriteUserSMSLog("", "SMSSubmit", "+4477", "a", "b", "c", 0, 0, 0, "", "x", "");
  EXPECT_EQ(ReadText(home_ + "ULOGS/alice/SMS-20240301.LOG"),
            "2024-03-01 10:20:30,alice,SMSSubmit,+4477,127.0.0.1,M1.REQ,SMS,Sender=Me;Text=two\\nlines\r\n"
            "2024-03-01 10:20:30,alice,SMSSubmit,+4477,127.0.0.1,M2.REQ,SMS,Binary=1;PID=7F;DCS=F6;UDH=0605;"
            "Data=00FF\r\n"
            "2024-03-01 10:20:30,alice,SMSSubmit,+4477,127.0.0.1,M3.REQ,SMS\r\n");
  EXPECT_FALSE(Exists(home_ + "ULOGS/LocalSystem"));
  // Both spellings are checked because a case-sensitive file system would keep them as two
  // folders.
  EXPECT_FALSE(Exists(home_ + "ULOGS/localsystem"));

  // A long text is cut, the line end stays.
  core::WriteUserSMSLog("bob", "SMSSubmit", "1", "a", "b", "c", 0, 0, 0, "", std::string(5000, 'x').c_str(), "");
  core::WriteUserSMSLog("bob", "SMSSubmit", "1", "a", "b", "c", 0, 0, 0, "", "short", "");
  std::string bob = ReadText(home_ + "ULOGS/bob/SMS-20240301.LOG");
  size_t end = bob.find("\r\n");
  // The whole line, line end included, is held to 2047 bytes. The fields before the text take 47
  // and CR LF takes 2, which leaves room for 1998 of the 5000 letters. The next line must start
  // right behind it.
  EXPECT_EQ(end + 2, 2047u);
  EXPECT_EQ(bob.substr(end + 2), "2024-03-01 10:20:30,bob,SMSSubmit,1,a,b,c,Text=short\r\n");
}

// True when the text is whole UTF-8 (no sequence cut short).
bool IsWholeUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte tells the length of the sequence: C3 gives 2, E2 gives 3. A continuation byte
    // in this place gives 0 and fails, which happens when the start of a character was lost.
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    // A sequence that would run past the end was cut short. Only lengths and continuation marks
    // are checked, since those are what a cut can spoil.
    if (n == 0 || i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// A text cut for the logs ends between two characters, whatever their
// width and wherever the limit falls.
TEST_F(MessageLogsTest, LongTextIsCutBetweenCharacters) {
  // The leading single byte shifts the two-byte characters to odd offsets. With a limit of 1024
  // bytes, 1 + 511 x 2 = 1023 fit and the next character would end at 1025, so it is dropped
  // whole.
  std::string twoByte = "a";
  for (int i = 0; i < 1000; ++i) twoByte += "\xC3\xA9";  // e acute: the limit falls inside one
  std::string euroHex;  // UCS-2 of 400 euro signs, three bytes each in UTF-8
  for (int i = 0; i < 400; ++i) euroHex += "20AC";
  core::WriteSMSOutLog("A.REQ", "c", "1", "OK", 0, 0, 0, "", twoByte.c_str(), "", "", "", "");
  core::WriteSMSOutLog("B.REQ", "c", "1", "OK", 1, 0, 8, "", euroHex.c_str(), "", "", "", "");
  std::string out = Daily("SMSOUT");
  ASSERT_EQ(Lines(out), 2u);
  EXPECT_TRUE(IsWholeUtf8(out));
  EXPECT_NE(out.find("A.REQ,c,1,OK,Text=\"a" + twoByte.substr(1, 1022) + "\"\r\n"), std::string::npos);
  std::string euros;
  for (int i = 0; i < 341; ++i) euros += "\xE2\x82\xAC";  // 1023 bytes; the next would pass 1024
  EXPECT_NE(out.find("B.REQ,c,1,OK,DCS=8;Text=\"" + euros + "\"\r\n"), std::string::npos);

  // The per-user line has its own limit of 2047 bytes. Here 47 bytes of fields, the letter, 998
  // characters of two bytes and CR LF make 2046; one more character would not fit, hence the lower
  // bound below.
  std::string longer = "a";
  for (int i = 0; i < 2000; ++i) longer += "\xC3\xA9";
  core::WriteUserSMSLog("bob", "SMSSubmit", "1", "a", "b", "c", 0, 0, 0, "", longer.c_str(), "");
  std::string user = UserLog("bob");
  EXPECT_TRUE(IsWholeUtf8(user));
  EXPECT_EQ(user.substr(user.size() - 2), "\r\n");
  EXPECT_LE(user.size(), 2047u);
  EXPECT_GE(user.size(), 2046u);
}

TEST_F(MessageLogsTest, ExcludeDetailsAndDisabledLogs) {
  EditSettings()->ExcludeSmsDetailsFromLog = 1;
  // PID, DCS, header and data are filled in for each of the four logs, so that an item would show
  // up if the setting were not followed there.
  core::WriteSMSOutLog("A.REQ", "c", "1", "OK", 1, 0x41, 0xF5, "0605", "CAFE", "u", "", "S", "");
  core::WriteSMSInLog("+1", "", "2", 1, 0x41, 0xF5, "0605", "CAFE", "", "");
  core::WriteSMSWebLog("ip", "acct", "M", "K", "2", 1, 0x41, 0xF5, "0605", "CAFE", "S");
  core::WriteUserSMSLog("bob", "SMSSubmit", "2", "a", "b", "c", 1, 0x41, 0xF5, "0605", "CAFE", "S");
  for (const std::string& text : {Daily("SMSOUT"), Daily("SMSIN"), Daily("SMSWEB"), UserLog("bob")}) {
    EXPECT_EQ(Lines(text), 1u);
    for (const char* item : {"Binary=", "PID=", "DCS=", "UDH=", "Data=", "Text="})
      EXPECT_EQ(text.find(item), std::string::npos) << item << " in " << text;
  }
  // Excluding the details removes what describes the message content; the sender stays.
  EXPECT_NE(UserLog("bob").find(",Sender=S\r\n"), std::string::npos);

  {
    SettingsEdit edit;
    edit->DisableOutLog = edit->DisableInLog = edit->DisableWebLog = 1;
    edit->DisableUserLog = 1;
  }
  // Moves to a day without files. The files of 1 March already exist from the writes above, so
  // only a new date can show that disabled logs create nothing.
  SetNow(2024, 3, 2, 0, 0, 0);
  core::WriteSMSOutLog("A.REQ", "c", "1", "OK", 0, 0, 0, "", "x", "", "", "", "");
  core::WriteSMSInLog("+1", "", "2", 0, 0, 0, "", "x", "", "");
  core::WriteSMSWebLog("ip", "acct", "M", "K", "2", 0, 0, 0, "", "x", "");
  core::WriteUserSMSLog("bob", "SMSSubmit", "2", "a", "b", "c", 0, 0, 0, "", "x", "");
  for (const char* name : {"SMSOUT-20240302.LOG", "SMSIN-20240302.LOG", "SMSWEB-20240302.LOG"})
    EXPECT_FALSE(Exists(logs_ + name)) << name;
  EXPECT_FALSE(Exists(home_ + "USERS/bob/SMS-20240302.LOG"));
}

TEST_F(MessageLogsTest, ConcurrentWritersKeepLinesWhole) {
  EditSettings()->FlushOutLog = 1;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([t] {
      // Each thread writes 300 copies of its own letter, so a line mixed from two threads would
      // contain a second letter.
      std::string text(300, static_cast<char>('a' + t));
      for (int i = 0; i < 50; ++i) {
        core::WriteSMSOutLog("ID.REQ", "c", "1", "OK", 0, 0, 0, "", text.c_str(), "", "", "", "");
        core::WriteUserSMSLog(t % 2 ? "bob" : "carol", "SMSSubmit", "1", "a", "b", "c", 0, 0, 0, "", text.c_str(), "");
      }
    });
  for (auto& t : threads) t.join();
  std::string out = Daily("SMSOUT");
  EXPECT_EQ(Lines(out), 300u);
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    ASSERT_EQ(line.size(), std::string("2024-03-01 10:20:30,ID.REQ,c,1,OK,Text=\"\"\r").size() + 300) << line;
    // getline removes the LF but leaves the CR, so a line ends with the last letter, the quote and
    // the CR. The text starts at size - 302 and its last letter is at size - 3; searching from the
    // start for something other than that letter must stop at the quote, at size - 2.
    EXPECT_EQ(line.find_first_not_of(line[line.size() - 3], line.size() - 302), line.size() - 2);
  }
  // Three of the six threads write to each account, 50 lines apiece.
  EXPECT_EQ(Lines(UserLog("bob")), 150u);
  EXPECT_EQ(Lines(UserLog("carol")), 150u);
}

// Each account that writes keeps its own day's file open, within the
// budget of kept logs: past it a file is closed once its line is in. A
// sweep closes the files that got no line since the one before; a file
// removed while kept is opened anew, so no line goes to a dead file.
TEST_F(MessageLogsTest, EachAccountKeepsItsFileWithinTheBudget) {
  core::SetKeptUserSMSLogsMaxForTests(3);
  auto write = [](const std::string& user, const char* text) {
    core::WriteUserSMSLog(user.c_str(), "SMSSubmit", "1", "a", "b", "c", 0, 0, 0, "", text, "");
  };
  // With five accounts and room for three files, some files must be opened and closed for a single
  // line. The second round shows that those are appended to and not started over.
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 5; ++i) {
      write("user" + std::to_string(i), "x");
      EXPECT_LE(core::KeptUserSMSLogs(), 3u);
    }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Lines(UserLog("user" + std::to_string(i))), 2u) << i;
  EXPECT_EQ(core::KeptUserSMSLogs(), 3u);

  const std::string first = home_ + "USERS/user0/SMS-20240301.LOG";
  // The first account still has its file open although others wrote after it, so a full budget
  // does not push out files already kept.
  ASSERT_TRUE(HoldsOpen(first));
  ASSERT_EQ(::unlink(first.c_str()), 0);
  // The path no longer leads to the open file, so the writer has to notice this and create a new
  // one. The two earlier lines went with the deleted file, which is why only this line is
  // expected.
  write("user0", "after");
  EXPECT_EQ(UserLog("user0"), "2024-03-01 10:20:30,user0,SMSSubmit,1,a,b,c,Text=after\r\n");

  core::CloseIdleUserSMSLogs();  // every kept file got a line since the last sweep
  EXPECT_TRUE(HoldsOpen(first));
  write("user0", "again");
  // Only user0 has written since the previous sweep, so the other two kept files are closed and
  // one is left. The sweep after this one finds no new line there either and closes it too.
  core::CloseIdleUserSMSLogs();
  EXPECT_EQ(core::KeptUserSMSLogs(), 1u);
  core::CloseIdleUserSMSLogs();
  EXPECT_EQ(core::KeptUserSMSLogs(), 0u);
  EXPECT_FALSE(HoldsOpen(first));
  EXPECT_EQ(Lines(UserLog("user0")), 2u);
  core::SetKeptUserSMSLogsMaxForTests(0);
}

TEST_F(MessageLogsTest, SeekToSharedFileEndFindsTheEnd) {
  WriteText(home_ + "f.LOG", std::string(1500, 'x'));
  osf::File f;
  ASSERT_EQ(osf::OpenFile(home_ + "f.LOG", osf::kReadWrite, osf::kShareReadWrite, osf::kOpenExisting, false, f), 0);
  // The result is the new position, which equals the length of the file. For the empty file below,
  // 0 is therefore a valid answer and not a failure.
  EXPECT_EQ(core::SeekToSharedFileEnd(f), 1500);
  osf::File empty;
  WriteText(home_ + "e.LOG", "");
  ASSERT_EQ(osf::OpenFile(home_ + "e.LOG", osf::kReadWrite, osf::kShareReadWrite, osf::kOpenExisting, false, empty), 0);
  EXPECT_EQ(core::SeekToSharedFileEnd(empty), 0);
}

TEST(TextConvert, HexUCS2AndGSM7AndDCSClasses) {
  EXPECT_EQ(core::HexUCS2ToUTF8("004100E920AC"), "A\xC3\xA9\xE2\x82\xAC");
  // A group with an invalid digit ends the conversion, and the characters before it are kept.
  EXPECT_EQ(core::HexUCS2ToUTF8("0041G0"), "A");
  EXPECT_EQ(core::HexUCS2ToUTF8("00410000004200"), "A");  // a 0 character ends it
  EXPECT_EQ(core::HexUCS2ToUTF8("004"), "\x04");          // a short last group
  char out[64];
  // Seven octets are 56 bits, or eight septets: seven digits and a zero. In the GSM alphabet zero
  // is the @ sign, so taking the fill for text would add an @ at the end.
  GSM7ToUTF8String("", "31D98C56B3DD00", out, sizeof out);
  EXPECT_STREQ(out, "1234567");  // the trailing 0 septet is fill
  // A null header counts as no header. The septets are 1B 65 (euro), 41, 1B 3C (a bracket), 00, 41
  // and 15. The zero stands in the middle here, so it is a real @ and must not be taken for fill.
  GSM7ToUTF8String(nullptr, "9B7270C303042B", out, sizeof out);
  EXPECT_STREQ(out, "\xE2\x82\xAC" "A[@A\xCE\xA9");  // euro, escapes, '@', Greek omega
  // The size includes the terminating zero: the euro sign takes three bytes and the zero the
  // fourth, so nothing else fits.
  GSM7ToUTF8String("", "9B7270C303042B", out, 4);
  EXPECT_STREQ(out, "\xE2\x82\xAC");  // cut between characters
  // Codes for which both answers are false, such as 04 and F4, are those whose data stays hex in
  // the logs. In the cases below 80, the two bits worth 4 and 8 choose between them, and both set
  // (0C, 3F) counts as GSM 7-bit. From F0 up, the bit worth 4 alone tells data (F4) from text
  // (FB).
  struct Case {
    int dcs;
    bool gsm, ucs2;
  } cases[] = {{0x00, true, false},  {0x04, false, false}, {0x08, false, true}, {0x0C, true, false},
               {0x3F, true, false},  {0x48, false, true},  {0x40, false, false}, {0xC0, true, false},
               {0xDF, true, false},  {0xE0, false, true},  {0xEF, false, true},  {0xF0, true, false},
               {0xF4, false, false}, {0xFB, true, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(core::IsGSM7BitDCS(c.dcs), c.gsm) << c.dcs;
    EXPECT_EQ(core::IsUnicodeDCS(c.dcs), c.ucs2) << c.dcs;
  }
}

}  // namespace
