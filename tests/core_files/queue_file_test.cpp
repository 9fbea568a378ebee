// The queue file loader, the record writers and the vantrel-qfile tool.
#include "core/queue_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "core/queue_create.h"
#include "core/retry.h"
#include "files_fixture.h"

namespace {

// Checks how queue files turn into message records and how the writers turn values back into such
// files. The parsing tests hand text to Load, which writes it under the fixture's home_, opens it
// and fills a record through LoadSMSMessage. The writer tests build one buffer with the Append
// calls, write it to a file, free it and load that file again to compare. The last test runs
// vantrel-qfile as a child process and searches its output.
class QueueFileTest : public FilesTest {
 protected:
  // Loads text as a queue file. The record is about 12 KB, so it lives on
  // the heap.
  std::unique_ptr<core::SMSMessageRecord> Load(const std::string& text) {
    // The path is the same for every call, but the returned record is a heap object of its own, so
    // a test can hold the results of two loads at once.
    std::string path = home_ + "Q/test.req";
    WriteText(path, text);
    osf::File f;
    // EXPECT is used because ASSERT works only in functions that return void. After a failed open
    // the load still runs, with the test already marked as failed.
    EXPECT_EQ(osf::OpenFile(path, osf::kReadWrite, osf::kShareRead, osf::kOpenExisting, false, f), 0);
    auto rec = std::make_unique<core::SMSMessageRecord>();
    std::memset(rec.get(), 0x5A, sizeof *rec);  // the loader must clear everything
    core::LoadSMSMessage(f, *rec);
    return rec;
  }
  // Every field empty (the reason a file cannot be sent aside).
  static bool IsEmpty(const core::SMSMessageRecord& r) {
    // memcmp looks at whole arrays, so bytes left behind a terminator make a record count as not
    // empty. Being static keeps this large object off the stack.
    static const core::SMSMessageRecord zero{};
    auto copy = std::make_unique<core::SMSMessageRecord>(r);
    std::memset(copy->LoadError, 0, sizeof copy->LoadError);
    return std::memcmp(copy.get(), &zero, sizeof r) == 0;
  }
};

TEST_F(QueueFileTest, NotAMessageFileGivesAnEmptyRecord) {
  // These texts lack a usable start in different ways: an end-of-file mark before the section, the
  // same after blanks, a key without a section, no text, a section name that merely begins with
  // SMS, and ErrorDetail alone. IsEmpty ignores LoadError, so the loader may still leave a reason
  // there.
  const char* texts[] = {
      "\x1A[SMS]\r\nPhoneNumber=1\r\n",   "  \r\n\x1A[SMS]\r\n", "PhoneNumber=1\r\n", "", "[SMSX]\r\nPhoneNumber=1\r\n",
      "[ErrorDetail]\r\nRetryCount=3\r\n"};
  for (const char* t : texts) EXPECT_TRUE(IsEmpty(*Load(t))) << t;
}

// Flag keys only add bits: ReceiptRequested=Yes followed by No keeps 0x02, while Binary=1 followed
// by Binary=0 ends as 0. ReceiptFailed gives 0x24, which is the common receipt bit 0x04 plus its
// own 0x20. A repeated text key such as Sender keeps the last value.
TEST_F(QueueFileTest, KeyMatchingTable) {
  struct Case {
    const char* lines;  // after the section line
    std::function<void(const core::SMSMessageRecord&)> check;
  } cases[] = {
      {"  phonenumber=+4477\r\n", [](auto& r) { EXPECT_STREQ(r.PhoneNumber, "+4477"); }},
      {"Data=one\\r\\ntwo\r\n", [](auto& r) { EXPECT_STREQ(r.Data, "one\r\ntwo"); }},
      {"Data=C:\\\\new\r\n", [](auto& r) { EXPECT_STREQ(r.Data, "C:\\new"); }},
      {"SMSCRoute=localuser:alice\r\n",
       [](auto& r) {
         // The localuser: prefix diverts the name behind it to RouteToLocalUser and leaves
         // SMSCRoute empty, so the two never both hold this one value.
         EXPECT_STREQ(r.RouteToLocalUser, "alice");
         EXPECT_STREQ(r.SMSCRoute, "");
       }},
      {"SMSCRoute=SMPP - h:2775\r\n", [](auto& r) { EXPECT_STREQ(r.SMSCRoute, "SMPP - h:2775"); }},
      {"ReceiptFailed=Yes\r\n", [](auto& r) { EXPECT_EQ(r.Flags, 0x24u); }},
      {"ReceiptRequested=No\r\n", [](auto& r) { EXPECT_EQ(r.Flags, 0u); }},
      {"ReceiptRequested=Yes\r\nReceiptRequested=No\r\n", [](auto& r) { EXPECT_EQ(r.Flags, 0x02u); }},
      {"ReplyRequested=1\r\nNonDelReceiptRequested=on\r\nReceiptDelivered=TRUE\r\nReceiptIntransit=y\r\n",
       [](auto& r) { EXPECT_EQ(r.Flags, 0x01u | 0x40u | 0x04u | 0x08u | 0x10u); }},
      {"dcs=F5\r\npid=zz\r\n",
       [](auto& r) {
         // Both keys are read as hexadecimal. The text zz has no hex digit, which gives 0 and not
         // a load error.
         EXPECT_EQ(r.dcs, 0xF5);
         EXPECT_EQ(r.pid, 0);
       }},
      {"DCS=1F5\r\nPID=41\r\n",
       [](auto& r) {
         // 0x1F5 does not fit in one byte and keeps its low eight bits, 0xF5.
         EXPECT_EQ(r.dcs, 0xF5);
         EXPECT_EQ(r.pid, 0x41);
       }},
      {"Sender=abc\tdef\r\n", [](auto& r) { EXPECT_STREQ(r.Sender, "abc"); }},
      {"UTF8=1\r\nUnknownKey=x\r\nPhoneNumberX=2\r\n", [](auto& r) { EXPECT_TRUE(IsEmpty(r)); }},
      {"Sender=a\r\nSender=b\r\n", [](auto& r) { EXPECT_STREQ(r.Sender, "b"); }},
      {"Binary=1\r\nRecombineFlag=Yes\r\nDuplicateMessageFor2Way=yes\r\n",
       [](auto& r) {
         EXPECT_EQ(r.Binary, 1);
         EXPECT_EQ(r.RecombineFlag, 1);
         EXPECT_EQ(r.DuplicateMessageFor2Way, 1);
       }},
      {"Binary=1\r\nBinary=0\r\n", [](auto& r) { EXPECT_EQ(r.Binary, 0); }},
      {"ReceiptMessageID=0000161C\r\nSubmitUser=bob\r\nSubmittedBy=1.2.3.4\r\nServiceType=WAP\r\n"
       "SMPPOptions=SMPPOption_x=1\r\nValidity=2d\r\nBillingInfo=b\r\nAcctInfo=a\r\nUDH=050003\r\n"
       "ReceivedSMSC=smsc1\r\nRouteToLocalUser=carol\r\n",
       [](auto& r) {
         EXPECT_STREQ(r.ReceiptMessageId, "0000161C");
         EXPECT_STREQ(r.SubmitUser, "bob");
         EXPECT_STREQ(r.SubmittedBy, "1.2.3.4");
         EXPECT_STREQ(r.ServiceType, "WAP");
         EXPECT_STREQ(r.SMPPOptions, "SMPPOption_x=1");
         EXPECT_STREQ(r.Validity, "2d");
         EXPECT_STREQ(r.BillingInfo, "b");
         EXPECT_STREQ(r.AcctInfo, "a");
         EXPECT_STREQ(r.UDH, "050003");
         EXPECT_STREQ(r.ReceivedSMSC, "smsc1");
         EXPECT_STREQ(r.RouteToLocalUser, "carol");
       }},
      {"PhoneNumber=1\r\n[ErrorDetail]\r\nPhoneNumber=2\r\n", [](auto& r) { EXPECT_STREQ(r.PhoneNumber, "1"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    // The fixed prefix makes each case also check that a comment and a blank line may stand before
    // the section line.
    c.check(*Load(std::string("; comment first\r\n\r\n[SMS]\r\n") + c.lines));
  }
  EXPECT_STREQ(Load("[sms-in]\r\nSender=x\r\n")->Sender, "x");
}

TEST_F(QueueFileTest, ValuesAreCutToTheirFields) {
  auto r = Load("[SMS]\r\nPhoneNumber=" + std::string(400, '1') + "\r\nData=" + std::string(9000, 'd') + "\\n\r\n");
  // The field holds 149 characters and the terminator; the rest of the 400 is dropped.
  EXPECT_EQ(std::strlen(r->PhoneNumber), 149u);
  // Data is cut to 8191 before unescaping, so the trailing escape is lost.
  EXPECT_EQ(std::string(r->Data), std::string(8191, 'd'));
  // The 20000 blanks are a line inside the section, so Sender starts at offset 7 + 20000 + 2 =
  // 20009. Finding it shows that a blank line does not end the section and that reading goes on
  // that far.
  auto big = Load("[SMS]\r\n" + std::string(20000, ' ') + "\r\nSender=far\r\n");  // a heap-read file
  EXPECT_STREQ(big->Sender, "far");
}

TEST_F(QueueFileTest, ErrorDetailSection) {
  auto r = Load(
      "[SMS]\r\nPhoneNumber=1\r\n[Other]\r\nRetryCount=9\r\n[ErrorDetail]\r\nRetryCount=3\r\n"
      "LastRetryTime=20240229235959\r\nFirstAttemptTime=2024\r\nLastErrorInfo=x -- y\r\n");
  EXPECT_EQ(r->RetryCount, 3);
  // The fourteen digits are split as 2024 02 29 23 59 59, year first and without separators.
  EXPECT_EQ(r->LastRetryTime.year, 2024u);
  EXPECT_EQ(r->LastRetryTime.month, 2u);
  EXPECT_EQ(r->LastRetryTime.day, 29u);
  EXPECT_EQ(r->LastRetryTime.second, 59u);
  EXPECT_EQ(r->FirstAttemptTime.year, 2000u);  // too short: the fallback date
  // A missing time key leaves the date all zero, unlike a malformed one, which gets the year 2000.
  // Callers can tell the two apart by the year.
  auto none = Load("[SMS]\r\nPhoneNumber=1\r\n");
  EXPECT_EQ(none->LastRetryTime.year, 0u);
  EXPECT_EQ(none->RetryCount, 0);
}

TEST_F(QueueFileTest, ModemNameBringsTheConnectionsRouteName) {
  Ini("[Modem - COM4]\nRouteName=Fast route\n[SMPP - h:2775]\nRouteName=\n");
  // COM3 has no section and the SMPP section has an empty RouteName, so both fall back to the
  // modem name itself. COM4 is looked up as "Modem - COM4", while the SMPP name is already the
  // full section name.
  EXPECT_STREQ(Load("[SMS-IN]\r\nModemName=COM3\r\n")->RouteName, "COM3");
  EXPECT_STREQ(Load("[SMS-IN]\r\nModemName=COM4\r\n")->RouteName, "Fast route");
  EXPECT_STREQ(Load("[SMS-IN]\r\nModemName=SMPP - h:2775\r\n")->RouteName, "SMPP - h:2775");
}

TEST_F(QueueFileTest, ReadFailureMarksTheRecord) {
  osf::File f;
  ASSERT_EQ(osf::OpenFile(home_ + "wo", osf::kWrite, osf::kShareRead, osf::kCreateAlways, false, f), 0);
  ASSERT_TRUE(f.WriteAll("[SMS]\r\nPhoneNumber=1\r\n"));
  // Rewinding rules out a position at the end of the file as the reason why nothing is read.
  ASSERT_TRUE(f.Seek(0));
  auto rec = std::make_unique<core::SMSMessageRecord>();
  core::LoadSMSMessage(f, *rec);  // opened write-only: the read fails
  EXPECT_STREQ(rec->PhoneNumber, "ERROR");
  EXPECT_STREQ(rec->SMSCRoute, "ErrorLoadMessage");
  EXPECT_STREQ(rec->Sender, "");
}

TEST_F(QueueFileTest, WrittenValuesCannotAddKeysAndDataSurvivesExactly) {
  // Mixes backslash sequences that are plain text, real CR and LF, and a backslash at the very
  // end. Without escaping the backslash itself, the \n in \new would come back as a line feed.
  const std::string data = "Hi \\r\\n there\r\nC:\\temp\\new\\\nend\\";
  // The first append starts from a null pointer; the later ones extend the same buffer, which the
  // test must free once it is written.
  core::ByteBuffer* buf = nullptr;
  core::AppendQueueSection(buf, "[SMS]");
  core::AppendQueueValue(buf, "Sender", "Eve\r\nReceiptRequested=Yes\r\n[ErrorDetail]");
  core::AppendQueueValue(buf, "PhoneNumber", "+4477\x01\x1F");
  core::AppendQueueData(buf, data.data(), data.size());
  core::AppendQueueValue(buf, "SMSCRoute", "SMPP - h:2775");

  core::NewQueueFile f;
  ASSERT_TRUE(core::CreateMessageFile(f, home_ + "Q/", "req"));
  ASSERT_TRUE(core::WriteQueueBuffer(f.file, buf));
  core::ByteBufferFree(buf);
  std::string path = f.path;
  ASSERT_TRUE(core::PublishQueueFile(f));

  std::string text = ReadText(path);
  EXPECT_EQ(text.substr(0, 7), "[SMS]\r\n");
  osf::File in;
  ASSERT_EQ(osf::OpenFile(path, osf::kRead, osf::kShareRead, osf::kOpenExisting, false, in), 0);
  auto rec = std::make_unique<core::SMSMessageRecord>();
  core::LoadSMSMessage(in, *rec);
  // CR and LF are dropped rather than escaped in ordinary values, so the three pieces join into
  // one line and cannot start a key or a section.
  EXPECT_STREQ(rec->Sender, "EveReceiptRequested=Yes[ErrorDetail]");
  EXPECT_EQ(rec->Flags, 0u);
  EXPECT_STREQ(rec->PhoneNumber, "+4477");
  EXPECT_EQ(std::string(rec->Data), data);
  // This key was written after Data, so reading it back shows that Data ended at its own line.
  EXPECT_STREQ(rec->SMSCRoute, "SMPP - h:2775");
}

// Data keeps every byte a text can hold: TAB and the other control
// characters stay as they are, CR, LF and the backslash go escaped, and only
// NUL (which no value can hold) is left out.
TEST_F(QueueFileTest, DataKeepsEveryByteButNul) {
  std::string data;
  for (int c = 1; c < 256; ++c) data += static_cast<char>(c);
  data += "\\r\\n\\\\[ErrorDetail]\x01[ErrorDetail]\tend";
  core::ByteBuffer* buf = nullptr;
  core::AppendQueueSection(buf, "[SMS]");
  core::AppendQueueValue(buf, "PhoneNumber", "+4477");
  // The NUL is added as a counted string because a literal would end there. The "!" behind it
  // shows that the writer skips the NUL instead of stopping at it.
  std::string withNul = data + std::string(1, '\0') + "!";
  core::AppendQueueData(buf, withNul.data(), withNul.size());
  core::AppendQueueValue(buf, "Sender", "after");
  std::string path = home_ + "Q/all.req";
  std::filesystem::create_directories(home_ + "Q");
  osf::File out;
  ASSERT_EQ(osf::OpenFile(path, osf::kWrite, osf::kShareNone, osf::kCreateAlways, false, out), 0);
  ASSERT_TRUE(core::WriteQueueBuffer(out, buf));
  core::ByteBufferFree(buf);
  // The handle was opened with kShareNone, so it is closed before the file is opened again.
  out.Close();

  std::string text = ReadText(path);
  EXPECT_EQ(text.find('\0'), std::string::npos);
  osf::File in;
  // Write access is needed because RecordFailedAttempt later updates the file through this same
  // handle.
  ASSERT_EQ(osf::OpenFile(path, osf::kReadWrite, osf::kShareRead, osf::kOpenExisting, false, in), 0);
  auto rec = std::make_unique<core::SMSMessageRecord>();
  core::LoadSMSMessage(in, *rec);
  EXPECT_EQ(std::string(rec->Data), data + "!");
  EXPECT_STREQ(rec->Sender, "after");
  EXPECT_EQ(core::QueuedMessageFault(*rec), "");

  // A failed attempt finds the real section, not the text inside Data.
  ASSERT_TRUE(core::RecordFailedAttempt(in, 0, "x", "c"));
  ASSERT_TRUE(in.Seek(0));
  core::LoadSMSMessage(in, *rec);
  EXPECT_EQ(std::string(rec->Data), data + "!");
  EXPECT_EQ(rec->RetryCount, 1);
}

// Why a file cannot be sent as it stands, or nothing for a sound one.
TEST_F(QueueFileTest, FaultsOfFilesThatCannotBeSent) {
  // The literal is split because \01 would be read as a single octal character. Its length is
  // passed on explicitly, less the terminator, so that the embedded NUL survives.
  static const char kNul[] = "[SMS]\r\nPhoneNumber=44\0" "1\r\n";
  // The length limits are tried just past the edge, such as Data with 8192 characters against
  // 8191, which is among the sound files. A CR inside the number is a fault, but an extra one at
  // the line end is not. Data must be hexadecimal only when Binary is set; UDH is checked without
  // it, and 05000 fails for its odd digit count.
  struct Case {
    std::string text;
    const char* fault;
  } cases[] = {
      {"", "empty file"},
      {" \r\n\t", "empty file"},
      {"\x1A[SMS]\r\nPhoneNumber=1\r\n", "not a message file (end-of-file mark first)"},
      {"PhoneNumber=1\r\n", "not a message file (no [SMS] or [SMS-IN] section)"},
      {"[" + std::string(100 * 1024, 'x') + "]\r\n", "not a message file (no [SMS] or [SMS-IN] section)"},
      {"[SMS]\r\nData=hi\r\n", "no recipient (PhoneNumber)"},
      {"[SMS]\r\nPhoneNumber=44\r10006\r\n", "PhoneNumber holds a control character"},
      {"[SMS]\r\nPhoneNumber=44\t1\r\n", "PhoneNumber holds a control character"},
      {std::string(kNul, sizeof kNul - 1), "PhoneNumber holds a control character"},
      {"[SMS]\r\nPhoneNumber=../../../x\r\n", "invalid recipient address \"../../../x\""},
      {"[SMS]\r\nPhoneNumber=+\r\n", "invalid recipient address \"+\""},
      {"[SMS]\r\nPhoneNumber=" + std::string(150, '4') + "\r\n", "PhoneNumber longer than 149 characters"},
      {"[SMS]\r\nPhoneNumber=1\r\nData=" + std::string(8192, 'd') + "\r\n", "Data longer than 8191 characters"},
      {"[SMS]\r\nPhoneNumber=1\r\nUDH=" + std::string(500, 'A') + "\r\n", "UDH longer than 499 characters"},
      {"[SMS]\r\nPhoneNumber=1\r\nSMSCRoute=localuser:" + std::string(100, 'a') + "\r\n",
       "SMSCRoute longer than 99 characters"},
      {"[SMS]\r\nPhoneNumber=1\r\nUDH=05000\r\n", "UDH is not hexadecimal octets"},
      {"[SMS]\r\nPhoneNumber=1\r\nBinary=1\r\nData=0G\r\n", "binary Data is not hexadecimal octets"},
      // Sound files.
      {"[SMS]\r\nPhoneNumber=+44 77-1\r\n", ""},
      {"[SMS]\r\nPhoneNumber=1", ""},
      {"[SMS]\r\nPhoneNumber=1\r\r\n", ""},
      {"[SMS]\r\nPhoneNumber=1\r\nData=" + std::string(8191, 'd') + "\r\n", ""},
      {"[SMS]\r\nPhoneNumber=1\r\nSubmittedBy=" + std::string(600, 's') + "\r\n", ""},  // for the logs only
      {"[SMS]\r\nPhoneNumber=1\r\nBinary=1\r\nUDH=0605040B8423F0\r\nData=00ff\r\n", ""},
      {"[SMS]\r\nPhoneNumber=1\r\nData=not hex\r\n", ""},
      {"[SMS]\r\nPhoneNumber=1\r\ndcs=08\r\npid=00\r\nBinary=1\r\nReceiptRequested=Yes\r\n", ""},
  };
  for (const Case& c : cases) {
    // One of the texts is over 100 KB, so the trace shows just its start.
    SCOPED_TRACE(c.text.substr(0, 60));
    auto r = Load(c.text);
    std::string fault = core::QueuedMessageFault(*r);
    // RecipientFault is asked only when the first check finds nothing, so a case that expects an
    // empty fault must pass both.
    EXPECT_EQ(fault.empty() ? core::RecipientFault(*r, false) : fault, c.fault);
  }
}

TEST_F(QueueFileTest, LineSplitters) {
  // The splitters write a terminator into the text, so it has to be a writable array and not a
  // literal. They return the place they overwrote and hand back the old character, and the caller
  // must restore it before splitting again.
  char text[] = "key=value\tmore\r\nnext";
  char saved = 0;
  char* at = core::TerminateLineAtControl(text, saved);
  EXPECT_STREQ(text, "key=value");
  EXPECT_EQ(saved, '\t');
  *at = saved;
  at = core::TerminateLineAtCRLF(text, saved);
  // The TAB that ended the first split is kept here, because this splitter stops just at CR or LF.
  EXPECT_STREQ(text, "key=value\tmore");
  EXPECT_EQ(saved, '\r');
  *at = saved;
  EXPECT_EQ(std::string(text), "key=value\tmore\r\nnext");
}

TEST_F(QueueFileTest, ToolPrintsTheRecordAsLoaded) {
  Ini("[Modem - COM4]\nRouteName=Fast\n");
  std::string path = home_ + "Q/0000161C.req";
  WriteText(path,
            "[SMS-IN]\r\nModemName=COM4\r\nSender=+4411\r\nData=a\\r\\nb\\\\c\r\nReceiptFailed=Yes\r\n"
            "dcs=08\r\n[ErrorDetail]\r\nRetryCount=2\r\nLastRetryTime=20240102030405\r\n");
  // VANTREL_HOME makes the tool read the INI written above, and 2>&1 brings its error text into
  // the captured output.
  std::string cmd = std::string("VANTREL_HOME=") + home_ + " " + VANTREL_BIN_DIR + "/vantrel-qfile " + path + " " +
                    home_ + "missing.req 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char chunk[4096];
  while (size_t n = fread(chunk, 1, sizeof chunk, p)) out.append(chunk, n);
  int status = pclose(p);
  EXPECT_EQ(WEXITSTATUS(status), 1);  // one of the files could not be opened
  // The line breaks around most entries force a match of the whole line. Data is printed escaped
  // and so stays on one line, flags are in hexadecimal, and a time that was never set prints as
  // empty.
  for (const char* line : {"File=", "\nSender=+4411\n", "\nData=a\\r\\nb\\\\c\n", "\nModemName=COM4\n",
                           "\nRouteName=Fast\n", "\ndcs=08\n", "\nFlags=24 Receipt ReceiptFailed\n", "\nRetryCount=2\n",
                           "\nLastRetryTime=20240102030405\n", "\nFirstAttemptTime=\n", "cannot open"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

}  // namespace
