// Mail to SMS: the text taken from a mail's text form and its parts, quoted
// mail cut off, the template, the GSM 7-bit and UCS-2 files in the
// gateway's queue read back by the gateway's own loader, the sender pool
// over the real Tobrin store, and the credit an authenticated sender pays.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/queue_file.h"
#include "core/util/gsm_text.h"
#include "mmsc/core/mmsc_logs.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/mail/mail_sms_text.h"
#include "mmsc/mail/mail_to_sms.h"
#include "mmsc/mail/sender_pool.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/ini.h"
#include "platform/tobrin/bind.h"
#include "tests/common/ini_home.h"
#include "tests/common/temp_home.h"

namespace {

// ---- The pure pieces

TEST(QuotedMailFilter, CutsRepliesAndFoldsWhiteSpace) {
  // Each run of white space, line ends included, becomes one space. Leading space disappears, but
  // one at the end stays, which is why most results end in a blank. Lines beginning with ">" are
  // dropped one by one and the text after them is kept, while a recognised reply mark cuts off
  // everything from there on.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  \r\n Hi Bob,\r\n\r\n  see you\tat  5.\r\n", "Hi Bob, see you at 5. "},
      {"> old\r\nNew text\r\n> older\r\nmore", "New text more"},
      {"Thanks!\r\nAlice\r\nPS soon\r\n-----Original Message-----\r\nFrom: bob@example.test\r\nSent: Monday\r\nold",
       "Thanks! Alice PS soon "},
      {"Yes.\r\nOn Monday, Bob wrote:  \r\n> lunch?\r\n", "Yes. "},
      {"Sure\r\nBegin forwarded message:\r\nFrom: x\r\nbody", "Sure "},
      {"Ok\r\n__________\r\n> quoted", "Ok "},
      {"Ok\r\nFROM: bob\r\nDATE: today\r\nold text", "Ok "},
      // Only a mark before a quoted line or a From line cuts; "-----"
      // counts only exactly, and the first line is never cut.
      {"Ok\r\n-----Original Message-----\r\nstill mine", "Ok -----Original Message----- still mine"},
      {"Ok\r\n----Original Message\r\nFrom: x", "Ok ----Original Message From: x"},
      {"-----Original Message-----\r\nFrom: x\r\nbody", "-----Original Message----- From: x body"},
      {"Ends with a colon:\r\nno quote follows", "Ends with a colon: no quote follows"},
      // Text beyond ASCII is text, not white space.
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC 5\r\n\xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC 5 \xF0\x9F\x98\x80"},
      {"", ""},
      {"\r\n\t \r\n", ""},
  };
  for (const Case& c : cases) {
    // The filter changes its argument in place, so it works on a copy and the original can still
    // be shown on failure.
    std::string text = c.in;
    mmsc::FilterQuotedEMailText(text);
    EXPECT_EQ(text, c.out) << c.in;
  }
}

TEST(SMSTemplate, FilledInOnePassWithEscapesAndCut) {
  mmsc::EMailSMSText f;
  f.fromName = "Alice";
  f.fromAddress = "alice@example.test";
  f.subject = "@@Text@@ and @@FromName@@";  // a value is never filled again
  f.text = "Hello";
  // The default template gives address, subject and text separated by " /". The subject contains
  // field names, and they must come out as plain text.
  EXPECT_EQ(mmsc::FillEMailSMSTemplate(mmsc::kDefaultSMSEMailTemplate, f),
            "alice@example.test /@@Text@@ and @@FromName@@ /Hello");
  // Field names match in any case, and a backslash followed by r or n in the template, typed as
  // two characters, becomes a real line end.
  EXPECT_EQ(mmsc::FillEMailSMSTemplate("@@fromname@@:\\r\\n@@TEXT@@", f), "Alice:\r\nHello");
  // A value that runs past 4095 bytes is cut on a character boundary.
  f.text.clear();
  for (int i = 0; i < 2100; ++i) f.text += "\xC3\xA9";
  std::string filled = mmsc::FillEMailSMSTemplate("x@@Text@@", f);
  EXPECT_EQ(filled.size(), 4095u);  // 'x' and 2047 whole characters
  EXPECT_EQ(filled.substr(filled.size() - 2), "\xC3\xA9");
}

TEST(SenderPool, RangesAreExpandedAndBounded) {
  // A range yields its numbers without the plus sign, while a single entry keeps its own. In the
  // second case "30-10" runs backwards and gives only 30, "0-5" and the empty entry give nothing,
  // and "abc" passes as a name. Numbers of 19 digits are not expanded; that entry stays as it was
  // written.
  struct Case {
    const char* pool;
    std::vector<std::string> first;  // the first candidates
    size_t count;
  } cases[] = {
      {"+4790000001-+4790000003", {"4790000001", "4790000002", "4790000003"}, 3},
      {" 200 , 30-10, +47, 0-5, ,abc", {"200", "30", "+47", "abc"}, 4},
      {"5-7,1", {"5", "6", "7", "1"}, 4},
      // A range of a billion numbers costs no more than the bound.
      {"1-1000000000,2", {"1", "2", "3"}, mmsc::kMaxSenderCandidates},
      {"1234567890123456789-1234567890123456790", {"1234567890123456789-1234567890123456790"}, 1},
      {"", {}, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got = mmsc::ParseSenderPool(c.pool);
    EXPECT_EQ(got.size(), c.count) << c.pool;
    // Only the leading candidates are listed for the huge range, so the size is checked on its own
    // and this loop stops at the shorter of the two lists.
    for (size_t i = 0; i < c.first.size() && i < got.size(); ++i) EXPECT_EQ(got[i], c.first[i]) << c.pool;
  }
  // The first entry follows the same rules as the full list: the lower end of a range without its
  // plus sign, or a name with the blanks around it removed.
  EXPECT_EQ(mmsc::FirstSenderPoolEntry(" +4790000001-+4790000003, 5"), "4790000001");
  EXPECT_EQ(mmsc::FirstSenderPoolEntry("Info ,5"), "Info");
}

// ---- The conversion over a data folder

class MailSMSTest : public TempHomeTest {
 protected:
  MailSMSTest() : TempHomeTest("mailsms") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempHomeTest::SetUp());
    UseIniFilesIn(home_);
    // Tobrin.DLL is looked for in this folder. The binding is reset afterwards so that a library
    // bound by an earlier test is not carried over.
    setenv("VANTREL_PROGRAM_DIR", VANTREL_BIN_DIR, 1);
    ResetTobrinBindingForTests();
    mmsc::CloseMMSCLog();  // it stays open on an earlier test's folder
    Settings("", "");
  }
  void TearDown() override {
    // The stores keep their files in this test's data folder, so they are closed before the base
    // class finishes with it.
    CloseTobrinMessageIdStores();
    ResetTobrinBindingForTests();
    TempHomeTest::TearDown();
  }
  // Both files are written in full each time, so a setting that is not passed is back at its
  // default. The cached copies have to be forgotten before loading, or a second call within one
  // test could still see the old values.
  void Settings(const std::string& mmscLines, const std::string& korvelLines) {
    WriteText(home_ + "MMSC.INI", "[MMSC]\r\n" + mmscLines);
    WriteText(home_ + "KORVEL.INI", "[KORVEL]\r\n" + korvelLines);
    ini::Forget(home_ + "MMSC.INI");
    ini::Forget(home_ + "KORVEL.INI");
    mmsc::LoadMMSCSettings();
  }
  struct Part {
    std::string file, type, bytes;
  };
  // The text form DECODE/<name>.HDR with its parts in DECODE/<name>/.
  std::string TextForm(const std::string& name, const std::string& from, const std::string& subject,
                       const std::vector<Part>& parts) {
    std::string decode = home_ + "MMSCIN/DECODE/";
    std::string form = "X-Mms-Message-Type: m-retrieve-conf\r\nX-Mms-Transaction-ID: 0000BEEF\r\n"
                       "X-Mms-Mms-Version: Auto\r\nFrom: " + from + "\r\nSubject: " + subject + "\r\n";
    for (const Part& p : parts) {
      // A name with a slash is not written as a file; it goes into the part line exactly as given.
      // That lets a test name a place outside the mail's own folder.
      if (p.file.find('/') == std::string::npos) WriteText(decode + name + "/" + p.file, p.bytes);
      std::string place = p.file.find('/') == std::string::npos ? name + "/" + p.file : p.file;
      form += "X-OrvoMMS-Content-Location: " + place + ";" + p.type + "\r\n";
    }
    WriteText(decode + name + ".HDR", form);
    return decode + name + ".HDR";
  }
  // Each call writes the form m1 again, so the mail must be converted before the next one is made.
  std::string PlainMail(const std::string& text, const std::string& from = "Alice <alice@example.test>") {
    return TextForm("m1", from, "Lunch", {{"body.txt", "text/plain;charset=utf-8", text}});
  }
  mmsc::EMailSMSResult Convert(const std::string& form, std::vector<std::string> recipients = {"+4790000002"},
                               const std::string& authUser = "", const std::string& vasp = "") {
    mmsc::EMailSMSInput in;
    in.textFormPath = form;
    in.recipients = std::move(recipients);
    // This address stays the same whatever From line the text form has. The pool test tells its
    // senders apart by the form alone.
    in.from = "alice@example.test";
    in.authUser = authUser;
    in.serviceProvider = vasp;
    in.sourceAddress = "127.0.0.1";
    return mmsc::ConvertEMailToSMS(in);
  }
  // The queued file as its raw text and as the gateway's loader reads it.
  struct Queued {
    // The raw text shows the order of the keys and the file name shows segments, while the record
    // shows what the gateway makes of them.
    std::string name, text;
    core::SMSMessageRecord record;
  };
  std::vector<Queued> QueuedIn(const std::string& folder = "MMSQ__") {
    std::vector<Queued> out;
    std::string dir = home_ + "Q/" + folder + "/";
    // The folder does not exist until something is queued, and listing a missing folder would
    // throw. An empty result lets a test fail on its count instead.
    if (!Exists(dir)) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      Queued q;
      q.name = e.path().filename().string();
      q.text = ReadText(e.path().string());
      osf::File f;
      EXPECT_EQ(osf::OpenFile(e.path().string(), osf::kRead, osf::kShareReadWrite, osf::kOpenExisting, false, f), 0);
      // Keys missing from the file must read as zero or empty, not as leftover memory.
      std::memset(&q.record, 0, sizeof q.record);
      core::LoadSMSMessage(f, q.record);
      out.push_back(std::move(q));
    }
    // A directory is listed in no fixed order. Sorted by name, the segments of a long message
    // stand in their sending order, which the tests on long texts rely on.
    std::sort(out.begin(), out.end(), [](const Queued& a, const Queued& b) { return a.name < b.name; });
    return out;
  }
};

TEST_F(MailSMSTest, TextFormGivesSenderSubjectAndTextParts) {
  std::string latin1 = "caf\xE9 ";
  std::string form = TextForm("m1", "=?utf-8?q?J=C3=B6rg_M?= <jorg@example.test>", "=?utf-8?q?Gr=C3=BC=C3=9Fe?=",
                              {{"a.txt", "text/plain;charset=utf-8", "one "},
                               {"p.jpg", "image/jpeg", "\xFF\xD8\xFF"},
                               {"b.txt", "text/plain; charset=\"ISO-8859-1\"", latin1},
                               {"../outside.txt", "text/plain", ""},
                               {"c.txt", "TEXT/PLAIN", "two"}});
  // The part line "../outside.txt", read from DECODE, would name exactly this file. Its content
  // must be missing from the text below.
  WriteText(home_ + "MMSCIN/outside.txt", "secret");
  mmsc::EMailSMSText t = mmsc::ReadEMailSMSText(form);
  ASSERT_TRUE(t.found);
  // In this header encoding an underscore stands for a space and =C3=B6 for the two UTF-8 bytes of
  // one letter.
  EXPECT_EQ(t.fromName, "J\xC3\xB6rg M");
  EXPECT_EQ(t.fromAddress, "jorg@example.test");
  // The literal is split because a hex escape takes in every hex digit that follows, and the
  // letter e is one.
  EXPECT_EQ(t.subject, "Gr\xC3\xBC\xC3\x9F" "e");
  // Text parts are joined in order with nothing between them; the blanks seen here are their own.
  // The image is passed over, the ISO-8859-1 part is converted although its charset is quoted and
  // in capitals, and the type in capitals still counts as text.
  EXPECT_EQ(t.text, "one caf\xC3\xA9 two");
  // Without a display name the name is the address before '@'.
  EXPECT_EQ(mmsc::ReadEMailSMSText(PlainMail("x", "bob@example.test")).fromName, "bob");
  EXPECT_FALSE(mmsc::ReadEMailSMSText(home_ + "MMSCIN/DECODE/none.HDR").found);
}

TEST_F(MailSMSTest, LongPartsAreCutOnACharacterBoundary) {
  // The text is 6,002 bytes long and the limit is 4,095. After "ab" that leaves 4,093 bytes, or
  // 2,046 whole characters and half of another, so 2 + 4,092 = 4,094 bytes remain.
  std::string utf8 = "ab";
  for (int i = 0; i < 3000; ++i) utf8 += "\xC3\xA9";
  // A read cut short by the room left ends inside the 2047th character.
  EXPECT_TRUE(mmsc::ReadEMailSMSText(PlainMail(utf8)).text == utf8.substr(0, 4094));
  // Latin-1 doubles in size when it becomes UTF-8: still 4095 bytes at most,
  // whole characters only.
  std::string form = TextForm("m2", "a@b", "s", {{"l.txt", "text/plain;charset=iso-8859-1", std::string(4000, '\xE9')}});
  std::string text = mmsc::ReadEMailSMSText(form).text;
  // The 4,000 characters would need 8,000 bytes in UTF-8. Only 2,047 whole ones fit into 4,095,
  // which makes 4,094.
  EXPECT_EQ(text.size(), 4094u);
  EXPECT_EQ(text.substr(0, 4), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(text.substr(4092), "\xC3\xA9");
}

TEST_F(MailSMSTest, ShortMailIsOneGSMFileInItsKeyOrder) {
  mmsc::EMailSMSInput in;
  in.textFormPath = PlainMail("Lunch at 5?\r\n\r\n> earlier mail\r\n");
  // The empty recipient in the middle is skipped: it gets no file and is not counted.
  in.recipients = {"+4790000002", "", "+4790000003"};
  in.from = "alice@example.test";
  in.sourceAddress = "127.0.0.1";
  in.senderOverride = "Info";
  mmsc::EMailSMSResult r = mmsc::ConvertEMailToSMS(in);
  ASSERT_EQ(r.files.size(), 2u);
  EXPECT_EQ(r.recipientsQueued, 2u);
  std::vector<Queued> q = QueuedIn();
  ASSERT_EQ(q.size(), 2u);
  // The mail goes through the default template. The quoted line is gone, and the line ends before
  // it have become the one blank at the end.
  const std::string text = "alice@example.test /Lunch /Lunch at 5? ";
  // The file is compared byte for byte, so a changed key order or an added key fails here. The
  // sender is the override, not an address from the mail.
  std::string expected = "[SMS]\r\nSender=Info\r\nSubmittedBy=SMTP sender alice@example.test to +4790000002\r\n"
                         "SubmitUser=localsystem-mmsc\r\nPhoneNumber=+4790000002\r\nData=" + text +
                         "\r\npid=0\r\ndcs=0\r\nBinary=0\r\n";
  // File names do not tell which recipient comes first, so the file is picked by its number.
  const Queued& first = q[0].record.PhoneNumber == std::string("+4790000002") ? q[0] : q[1];
  EXPECT_EQ(first.text, expected);
  EXPECT_EQ(std::string(first.record.Data), text);
  EXPECT_STREQ(first.record.SubmitUser, "localsystem-mmsc");
  EXPECT_EQ(first.record.Binary, 0);
  EXPECT_EQ(core::QueuedMessageFault(first.record), "");
  // Each file is in the day's MMSC log.
  std::string logs = ReadFilesBeginning(home_ + "LOGS/", "MMSC-");
  // The searched number is cut short so that it fits both recipients. The two checks after the
  // loop tie each file name to the end of a log line.
  for (const std::string& name : r.files)
    EXPECT_NE(logs.find(",SMTPIN,127.0.0.1,alice@example.test,+47900000", 0), std::string::npos) << name;
  EXPECT_NE(logs.find("," + r.files[0] + "\r\n"), std::string::npos) << logs;
  EXPECT_NE(logs.find("," + r.files[1] + "\r\n"), std::string::npos) << logs;
}

TEST_F(MailSMSTest, LongGSMTextFollowsMessagesPerMail) {
  std::string text;
  for (int i = 0; i < 17; ++i) text += "0123456789";  // 170 characters
  struct Case {
    const char* mmsc;
    const char* korvel;
    // A message carries 140 octets, which is 160 septets. A 6-octet header leaves 153 and a
    // 7-octet one, with a 16-bit reference, leaves 152. The 170 characters therefore split into
    // 153 and 17, or 152 and 18. With one message per mail the rest is dropped, and when long
    // messages go as they are the text stays in one file.
    std::vector<size_t> septets;  // per file
    const char* udhHead;          // of a segment, without reference and numbers
  } cases[] = {
      {"SMSPerEMail=1\r\n", "", {160}, ""},
      {"", "", {160}, ""},  // empty means 1
      {"SMSPerEMail=3\r\n", "", {153, 17}, "050003"},
      {"SMSPerEMail=3\r\n", "ConcatRef16Bit=Yes\r\n", {152, 18}, "060804"},
      {"SMSPerEMail=3\r\n", "SendLongMessagesAsIs=Yes\r\n", {170}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mmsc) + c.korvel);
    // The queue is emptied for each case, because the number of files is part of what is checked.
    std::filesystem::remove_all(home_ + "Q");
    // With this setting the message holds only the mail's text. The template would add address and
    // subject and shift the lengths.
    Settings(std::string("EMailSMSTextOnly=Yes\r\n") + c.mmsc, c.korvel);
    Convert(PlainMail(text));
    std::vector<Queued> q = QueuedIn();
    ASSERT_EQ(q.size(), c.septets.size());
    std::string joined;
    for (size_t k = 0; k < q.size(); ++k) {
      const core::SMSMessageRecord& r = q[k].record;
      EXPECT_EQ(r.dcs, 0);
      EXPECT_EQ(core::QueuedMessageFault(r), "");
      // A text that fits one file is queued as readable text without a header. Segments are queued
      // as packed septets in hex, which is why they are marked binary.
      if (q.size() == 1) {
        EXPECT_EQ(r.Binary, 0);
        EXPECT_EQ(std::string(r.Data), text.substr(0, c.septets[0]));
        continue;
      }
      EXPECT_EQ(q[k].name.rfind("SAR-", 0), 0u) << q[k].name;
      std::string udh = r.UDH;
      ASSERT_EQ(udh.substr(0, 6), c.udhHead);
      // The last four hex digits are the number of segments and the place of this one: 02 01, then
      // 02 02.
      EXPECT_EQ(udh.substr(udh.size() - 4), k == 0 ? "0201" : "0202");
      EXPECT_EQ(r.Binary, 1);
      std::vector<uint8_t> codes(200);
      // The unpacker needs the header's length in octets, half its hex digits, because the text
      // after a header starts on the next whole septet and a few fill bits may lie between them.
      size_t n = core::UnpackHexSeptets(r.Data, codes.data(), 199, udh.size() / 2);
      EXPECT_EQ(n, c.septets[k]);
      joined += core::GSMSeptetsToUTF8(codes.data(), n);
    }
    if (q.size() > 1) {
      EXPECT_EQ(joined, text);
      // The second hex digit tells the two header kinds apart. Eight digits cover the head with a
      // one-byte reference and ten with a two-byte one, so equal prefixes mean that both segments
      // can be joined again.
      EXPECT_EQ(std::string(q[0].record.UDH).substr(0, q[0].record.UDH[1] == '5' ? 8 : 10),
                std::string(q[1].record.UDH).substr(0, q[1].record.UDH[1] == '5' ? 8 : 10));  // one reference
    }
  }
}

TEST_F(MailSMSTest, TextOutsideTheGSMAlphabetGoesAsUCS2) {
  std::string cyrillic;
  for (int i = 0; i < 100; ++i) cyrillic += "\xD0\x96";  // U+0416, 100 characters
  std::string smiley = "\xF0\x9F\x98\x80";                // a surrogate pair
  struct Case {
    const char* perMail;
    std::string text;
    // A string of dots stands only for a length, four hex digits per UCS-2 unit. One message holds
    // 70 units, or 67 beside a 6-octet header, so 100 characters give 67 and 33. In the last case
    // a surrogate pair would straddle units 67 and 68; it moves whole to the second segment, which
    // makes 66 and then 2 + 10 = 12.
    std::vector<std::string> data;  // per file; "*" repeats a unit to the count after it
    bool udh;
  } cases[] = {
      {"1", "Gr\xC3\xBC\xC3\x9F \xD0\x96", {"0047007200FC00DF00200416"}, false},  // ü and ß are GSM, Ж is not
      {"1", cyrillic, {std::string(70 * 4, '.')}, false},
      {"2", cyrillic, {std::string(67 * 4, '.'), std::string(33 * 4, '.')}, true},
      {"2", cyrillic + cyrillic, {std::string(67 * 4, '.'), std::string(67 * 4, '.')}, true},
      {"2", cyrillic.substr(0, 132) + smiley + cyrillic.substr(0, 20), {std::string(66 * 4, '.'), std::string(12 * 4, '.')},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.perMail) + ": " + c.text.substr(0, 12));
    std::filesystem::remove_all(home_ + "Q");
    Settings(std::string("EMailSMSTextOnly=Yes\r\nSMSPerEMail=") + c.perMail + "\r\n", "");
    Convert(PlainMail(c.text));
    std::vector<Queued> q = QueuedIn();
    ASSERT_EQ(q.size(), c.data.size());
    for (size_t k = 0; k < q.size(); ++k) {
      // One character outside the GSM alphabet turns the whole message into UCS-2, which is data
      // coding 8. Data is then hex, hence the binary mark.
      EXPECT_EQ(q[k].record.dcs, 8);
      EXPECT_EQ(q[k].record.Binary, 1);
      EXPECT_EQ(core::QueuedMessageFault(q[k].record), "");
      std::string data = q[k].record.Data;
      if (c.data[k].find('.') == std::string::npos) {
        EXPECT_EQ(data, c.data[k]);
      } else {
        EXPECT_EQ(data.size(), c.data[k].size());
      }
      // UCS-2 segments carry their header after Data.
      EXPECT_EQ(q[k].text.find("UDH=") != std::string::npos, c.udh);
      if (c.udh) {
        EXPECT_GT(q[k].text.find("UDH="), q[k].text.find("Data="));
      }
    }
  }
}

TEST_F(MailSMSTest, ServiceProviderQueueAndUserCredit) {
  // Bob pays one credit per file, after it is queued: 10 credits, two files.
  std::string ctr = home_ + "USERS/bob/SMS.CTR";
  // The counter file holds thousandths of a credit as a plain 64-bit number, so 10,000 is ten
  // credits.
  int64_t balance = 10000;
  WriteText(ctr, std::string(reinterpret_cast<const char*>(&balance), 8));
  Settings("SMSPerEMail=3\r\nEMailSMSTextOnly=Yes\r\n", "SeparateUserQueues=Yes\r\n");
  // The 170 letters become two files with three allowed per mail, so two credits are due and
  // 10,000 - 2 x 1,000 leaves 8,000.
  Convert(PlainMail(std::string(170, 'a')), {"+4790000002"}, "bob");
  std::vector<Queued> q = QueuedIn();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_STREQ(q[0].record.SubmitUser, "bob");
  std::string after = ReadText(ctr);
  ASSERT_EQ(after.size(), 8u);
  std::memcpy(&balance, after.data(), 8);
  EXPECT_EQ(balance, 8000);
  // A service provider's mail goes to its own queue folder.
  mmsc::EMailSMSResult r = Convert(PlainMail("hi"), {"+4790000002"}, "", "VASP:acme");
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_TRUE(Exists(home_ + "Q/MMSQ__VASP-acme/" + r.files[0]));
}

// The pool's numbers with Tobrin's store: first, repeat, next, oldest.
TEST_F(MailSMSTest, PoolSendersFollowConversations) {
  ASSERT_TRUE(LoadTobrinDLL()) << "Tobrin.DLL must be in VANTREL_PROGRAM_DIR";
  // The entry is called directly further down, so a library without it must stop the test here.
  ASSERT_NE(Tobrin.sqlSMSEMailTrackGet, nullptr);
  Settings("SMSEMailTrackSender=Yes\r\nSMSEMailSender=+4790000001-+4790000003\r\n", "");
  auto senderFor = [&](const std::string& from) {
    // The queue is emptied first so that exactly one file belongs to this mail. Any other number
    // gives "?", which fails the comparison instead of reading a record that is not there.
    std::filesystem::remove_all(home_ + "Q");
    Convert(PlainMail("hi", from));
    std::vector<Queued> q = QueuedIn();
    return q.size() == 1 ? std::string(q[0].record.Sender) : std::string("?");
  };
  EXPECT_EQ(senderFor("alice@example.test"), "4790000001");
  // The same address in capitals is the same conversation and keeps its number; it does not use up
  // another one.
  EXPECT_EQ(senderFor("ALICE@example.test"), "4790000001");
  EXPECT_EQ(senderFor("bob@example.test"), "4790000002");
  EXPECT_EQ(senderFor("carol@example.test"), "4790000003");
  // All taken: the conversation recorded longest ago gives its number up.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((home_ + "PRIVATE/EMAILTRACK.DB").c_str(), &db), SQLITE_OK);
  // The conversations above were recorded almost at the same moment, so their ages are set by
  // hand. All go back a minute, and the one holding 4790000002 a further hour, which makes it
  // clearly the oldest.
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE emailtrack SET created=created-60;"
                         "UPDATE emailtrack SET created=created-3600 WHERE sender='4790000002';",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The test's own connection is closed before the next conversion uses the same database.
  sqlite3_close(db);
  EXPECT_EQ(senderFor("dave@example.test"), "4790000002");
  char email[kSqlTextSize] = "", subject[kSqlTextSize] = "";
  time_t when = 0;
  // A lookup by pool number and recipient now finds dave, so the new conversation has taken the
  // place of the one that gave up its number.
  ASSERT_NE(Tobrin.sqlSMSEMailTrackGet("4790000002", "+4790000002", email, subject, &when), 0);
  EXPECT_STREQ(email, "dave@example.test");
  EXPECT_STREQ(subject, "Lunch");
  // Used up within one second, the pool still names a sender.
  EXPECT_EQ(senderFor("erin@example.test").substr(0, 9), "479000000");
  // Without tracking the pool's first number is the sender.
  Settings("SMSEMailSender=+4790000001-+4790000003\r\n", "");
  EXPECT_EQ(senderFor("frank@example.test"), "4790000001");
}

}  // namespace
