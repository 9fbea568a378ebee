// The message store: the stored m-retrieve-conf (checked by tshark and the
// Python decoder), the To/Cc rules and the 2048-octet header block, the
// record and its escaped keys, and the message ids.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "mmsc/store/store_id.h"
#include "mmsc/store/store_record.h"
#include "mmsc/store/stored_pdu.h"
#include "platform/wsp/wsp_numbers.h"
#include "tests/mmsc_store/store_fixture.h"

namespace {

using namespace storetest;

// The header fields of a PDU up to its Content-Type: (code, value octets).
std::vector<std::pair<uint8_t, std::string>> Fields(const std::vector<uint8_t>& pdu) {
  std::vector<std::pair<uint8_t, std::string>> out;
  const uint8_t* p = pdu.data();
  const uint8_t* end = p + pdu.size();
  while (p < end && *p >= 0x80) {
    const uint8_t* next = core::SkipWSPValue(p + 1, end);
    out.emplace_back(*p, std::string(p + 1, next));
    if (*p == 0x84) break;
    p = next;
  }
  return out;
}

std::vector<std::string> Values(const std::vector<uint8_t>& pdu, uint8_t code) {
  std::vector<std::string> out;
  for (auto& [c, v] : Fields(pdu))
    if (c == code) out.push_back(v.substr(0, v.find('\0')));
  return out;
}

class StoredPDUTest : public StoreTest {
 protected:
  mmsc::StoredPDURequest Request(const std::string& pdu, std::vector<std::string> entries) {
    mmsc::StoredPDURequest r;
    r.pdu = U(pdu);
    r.size = pdu.size();
    r.messageNumber = 0x0A1B2C3D;
    r.externalId = "20240131/07/0A1B2C3D@mmsc.example";
    r.sender = "+4790000001";
    for (const std::string& e : entries) r.recipients.push_back(mmsc::ParseRecipientEntry(e));
    r.recipientCount = entries.size();
    r.now = 1706684400;
    return r;
  }
};

TEST_F(StoredPDUTest, ASubmissionBecomesTheRetrieveConfThatTsharkAndThePeerDecode) {
  if (!HaveTshark()) GTEST_SKIP() << "tshark and text2pcap (Debian tshark) are not installed";
  std::string submitted = Fixture("send_req.bin");
  std::vector<uint8_t> stored = mmsc::BuildStoredPDU(Request(submitted, {"+4790000002/TYPE=PLMN"}));
  std::string path = home_ + "stored.bin";
  WriteText(path, std::string(stored.begin(), stored.end()));
  std::string shown = TsharkPDUs({path});
  for (const char* line : {"X-Mms-Message-Type: m-retrieve-conf", "X-Mms-Transaction-ID: 0A1B2C3D",
                           "X-Mms-MMS-Version: 1.0", "Message-Id: 20240131/07/0A1B2C3D@mmsc.example",
                           "From: +4790000001/TYPE=PLMN", "To: +4790000002/TYPE=PLMN", "X-Mms-Delivery-Report: Yes",
                           "Content-Type: application/vnd.wap.multipart.related"})
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown.substr(0, 4000);
  EXPECT_EQ(shown.find("Malformed"), std::string::npos);
  // The body, part by part, as the independent decoder reads both PDUs.
  std::string same = RunCommand("python3 -c \"import sys; sys.path.insert(0, '" + Source("tests/peers") +
                                "'); import mms_encoder as m; a = m.split_pdu(open('" + fixtures_ +
                                "send_req.bin', 'rb').read())[1]; b = m.split_pdu(open('" + path +
                                "', 'rb').read())[1]; print(len(a), a == b)\"");
  EXPECT_EQ(same, "3 True\n");
}

TEST_F(StoredPDUTest, RecipientFieldsFollowTheCountKindAndSuffixRules) {
  std::string submitted = Fixture("send_req.bin");
  struct Case {
    std::vector<std::string> entries;
    std::vector<std::string> to, cc;
  } cases[] = {
      {{"TO: +4711", "CC: +4722/TYPE=WAPP:t.wml", "BCC: +4733/TYPE=PLMN", "D-TO: +4744", "a@b.example/TYPE=VASP:r1",
        "+4755/TYPE=VASP:r2", "+4766/TYPE=SMS::r3"},
       {"+4711", "+4744", "a@b.example", "+4755/TYPE=PLMN", "+4766/TYPE=PLMN"},
       {"+4722/TYPE=PLMN"}},
      // The same address again: only its last place counts.
      {{"TO: +4711/TYPE=PLMN", "CC: +4711/type=plmn"}, {}, {"+4711/type=plmn"}},
      {{"TO: ", "+4711/TYPE=PLMN"}, {"+4711/TYPE=PLMN"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> pdu = mmsc::BuildStoredPDU(Request(submitted, c.entries));
    EXPECT_EQ(Values(pdu, 0x97), c.to) << c.entries[0];
    EXPECT_EQ(Values(pdu, 0x82), c.cc) << c.entries[0];
  }
  // Nine recipients are written; from ten on none.
  for (size_t n : {9u, 10u}) {
    std::vector<std::string> entries;
    for (size_t i = 0; i < n; ++i) entries.push_back("+47900000" + std::to_string(10 + i) + "/TYPE=PLMN");
    EXPECT_EQ(Values(mmsc::BuildStoredPDU(Request(submitted, entries)), 0x97).size(), n == 9 ? 9u : 0u);
  }
}

TEST_F(StoredPDUTest, BadAndOversizedPDUsNeverReadOutsideAndKeepTheBlockLimit) {
  // No Content-Type: the multipart.related default and no body.
  std::vector<uint8_t> pdu = mmsc::BuildStoredPDU(Request(std::string("\x8C\x80", 2), {"+4711/TYPE=PLMN"}));
  ASSERT_GE(pdu.size(), 2u);
  EXPECT_EQ(pdu[pdu.size() - 2], 0x84);
  EXPECT_EQ(pdu[pdu.size() - 1], 0xB3);
  // A Content-Type with no body after it: the stored message has none either.
  pdu = mmsc::BuildStoredPDU(Request(std::string("\x8C\x80\x84\xA3", 4), {"+4711/TYPE=PLMN"}));
  EXPECT_EQ(pdu[pdu.size() - 2], 0x84);
  EXPECT_EQ(pdu[pdu.size() - 1], 0xA3);
  // A subject bigger than the block is left out, the rest still fits.
  std::string big = std::string("\x8C\x80\x96", 3) + std::string(3000, 'x') + std::string("\0\x84\xB3\x00", 4);
  pdu = mmsc::BuildStoredPDU(Request(big, {"+4711/TYPE=PLMN"}));
  EXPECT_TRUE(Values(pdu, 0x96).empty());
  EXPECT_EQ(Values(pdu, 0x97).size(), 1u);
  // Every cut of a real submission: no read past it, the stored form stays
  // whole (ASan would stop a read outside).
  std::string submitted = Fixture("send_req.bin");
  for (size_t cut = 0; cut < 400; ++cut) {
    std::string part = submitted.substr(0, cut);
    pdu = mmsc::BuildStoredPDU(Request(part, {"+4711/TYPE=PLMN"}));
    ASSERT_EQ(pdu[0], 0x8C);
    ASSERT_EQ(pdu[1], 0x84);
    ASSERT_LE(pdu.size(), mmsc::kMMSHeaderBlockSize + part.size());
  }
  // A Long-integer length in a Value-length field that runs far past the end.
  std::string runaway = std::string("\x8C\x80\x89\x1F\x8F\xFF\xFF\x7F\x80", 9);
  pdu = mmsc::BuildStoredPDU(Request(runaway, {}));
  EXPECT_EQ(Values(pdu, 0x89).size(), 1u);
}

TEST_F(StoredPDUTest, RecordTextsOfSubjectAndApplicationIds) {
  struct Case {
    std::string field;
    std::string subject;
  } cases[] = {
      {std::string("\x96\x0B\xEAGr\xC3\xBC\xC3\x9F" "e\0", 12), "=?utf-8?Q?Gr=C3=BC=C3=9Fe?="},
      {std::string("\x96\x07\xEAHello\0", 9), "=?utf-8?Q?Hello?="},
      {std::string("\x96Hello\0", 7), "Hello"},
      {std::string("\x96\x00", 2), ""},
      {std::string("\x96\x1F\x7F\xEA", 4), ""},  // a length far past the field
      {std::string("\x96\x07\x02\x27\x0F" "abc\0", 9), "=?unknown?Q?abc?="},
      {std::string("\x96Hi\r\n[x]\0", 9), "Hi[x]"},  // a line end would end the record's line
  };
  for (const Case& c : cases) {
    std::string pdu = std::string("\x8C\x80", 2) + c.field + std::string("\x84\xB3", 2);
    EXPECT_EQ(mmsc::RecordSubject(U(pdu), pdu.size()), c.subject) << c.subject;
  }
  std::string pdu = std::string("\x8C\x80\xB7" "com.example.app\0\xB8\x81\x84\xB3", 22);
  EXPECT_EQ(mmsc::RecordApplicId(U(pdu), pdu.size(), 0xB7), "com.example.app");
  EXPECT_EQ(mmsc::RecordApplicId(U(pdu), pdu.size(), 0xB8), "");
  pdu = std::string("\x8C\x80\xB7" "app\r\nX\0\x84\xB3", 12);
  EXPECT_EQ(mmsc::RecordApplicId(U(pdu), pdu.size(), 0xB7), "appX");
}

class RecordTest : public StoreTest {};

TEST_F(RecordTest, KeysAreEscapedOnceForEveryWriterAndReader) {
  struct Case {
    const char* key;
    const char* escaped;
  } cases[] = {
      {"+4790000002", "+4790000002"},
      {"a=b@example.com", "a\\x3Db@example.com"},
      {"[Message]", "\\x5BMessage\\x5D"},
      {";comment", "\\x3Bcomment"},
      {"x;y", "x;y"},
      {"a\r\nSender=evil", "aSender\\x3Devil"},
  };
  for (const Case& c : cases) EXPECT_EQ(mmsc::EscapeINIKey(c.key), c.escaped) << c.key;

  mmsc::StoreRecord r;
  r.sender = "+4790000001";
  r.subject = "Hi\r\n[Recipient Status]\r\nx=Pending";
  for (const Case& c : cases) r.pending.push_back(c.key);
  r.versions = {{"a=b@example.com", "1.2"}};
  ASSERT_TRUE(mmsc::WriteStoreRecord("20240131/07/0A1B2C3D", r));
  for (const Case& c : cases) EXPECT_TRUE(mmsc::IsRecipientPending("20240131/07/0A1B2C3D", c.key)) << c.key;
  EXPECT_FALSE(mmsc::IsRecipientPending("20240131/07/0A1B2C3D", "x"));
  EXPECT_EQ(mmsc::GetRecipientMMSVersion("20240131/07/0A1B2C3D.mms", "a=b@example.com"), 0x92);
  // Nothing written in the hidden name is left behind.
  EXPECT_EQ(mmsc::StoreRecordPath("/20240131/07/0A1B2C3D.MMS"), home_ + "MMSCDATA/20240131/07/0A1B2C3D.INI");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home_ + "MMSCDATA/20240131/07/"),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(RecordTest, VersionsOriginalIdsAndLaterUpdates) {
  Ini("[MMSC]\r\nHostName=mmsc.example\r\nDefaultMMSVersion=1.1\r\n");
  std::string id = "20240131/07/0A1B2C3D";
  mmsc::WriteMessageRecord(id, "+4790000001", "Hi", "orig-1@peer", "", "app\r\nX=1", true);
  mmsc::SetRecipientPending(id, "+4790000002");
  ini::WriteString(mmsc::StoreRecordPath(id), "Recipient MMS Version", "+4790000002", "1.3");
  ini::WriteString(mmsc::StoreRecordPath(id), "Recipient MMS Version", "+4790000003", "2.0");
  EXPECT_EQ(mmsc::GetRecipientMMSVersion(id, "+4790000002"), 0x93);
  EXPECT_EQ(mmsc::GetRecipientMMSVersion(id, "+4790000003"), 0x91);  // DefaultMMSVersion
  EXPECT_EQ(mmsc::GetRecipientMMSVersion(id, "+4790000004"), 0x90);
  EXPECT_EQ(mmsc::GetRecipientMMSVersion("20240131/07/FFFFFFFF", "+4790000002"), 0x90);
  std::string text = ReadText(mmsc::StoreRecordPath(id));
  EXPECT_NE(text.find("RecipApplicID=appX=1"), std::string::npos) << text;
  EXPECT_EQ(text.find("SenderApplicID"), std::string::npos);
  EXPECT_EQ(mmsc::GetOriginalMessageID(id + "@MMSC.example"), "orig-1@peer");
  EXPECT_EQ(mmsc::GetOriginalMessageID(id + "@other.example"), "");
  EXPECT_EQ(mmsc::GetOriginalMessageID(id), "");
  EXPECT_EQ(mmsc::GetOriginalMessageID("../../MMSC@mmsc.example"), "");
}

TEST_F(StoreTest, MessageNumbersAreSecretAndAStoreFileIsNeverReplaced) {
  SystemTime t{2024, 1, 3, 31, 7, 10, 0, 0};
  mmsc::MMSCMessageId id = mmsc::MakeMMSCMessageId(t, 0x0A1B2C3D);
  EXPECT_EQ(id.localId, "20240131/07/0A1B2C3D");
  ASSERT_TRUE(mmsc::EnsureStoreFolders(id));
  WriteText(home_ + "MMSCDATA/20240131/07/0A1B2C3D.MMS", "taken");
  osf::File f;
  std::string path;
  ASSERT_TRUE(mmsc::CreateStoredMessageFile(id, f, path));
  EXPECT_NE(id.number, 0x0A1B2C3Du);
  EXPECT_EQ(path, home_ + "MMSCDATA/" + id.localId + ".MMS");
  EXPECT_EQ(ReadText(home_ + "MMSCDATA/20240131/07/0A1B2C3D.MMS"), "taken");
  // A removed hour folder is made again.
  f.Close();
  std::filesystem::remove_all(home_ + "MMSCDATA/20240131");
  ASSERT_TRUE(mmsc::CreateStoredMessageFile(id, f, path));

  // 100,000 messages of one hour: distinct numbers (a taken one takes
  // another), none the time-seeded sequence's step from the one before.
  // The clock stands still, as a slow run may cross the hour.
  SetNow(2024, 1, 31, 7, 10);
  std::set<uint32_t> seen;
  uint32_t last = 0;
  for (int i = 0; i < 100000; ++i) {
    mmsc::MMSCMessageId next = mmsc::NewMMSCMessageId();
    osf::File file;
    ASSERT_TRUE(mmsc::CreateStoredMessageFile(next, file, path));
    ASSERT_TRUE(seen.insert(next.number).second) << "number " << next.number << " came twice";
    if (i) {
      ASSERT_NE(next.number, last * 1345u + 9876543u);
    }
    last = next.number;
  }
}

}  // namespace
