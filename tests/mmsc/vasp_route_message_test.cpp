// What a route does to a message before sending: the sender in the
// subject (with the vectors and UTF-8 subjects checked by Python), and the
// header recipients of PDUs made by tests/peers/mms_encoder.py, each first
// shown by tshark, and of PDUs cut or bent by hand.
#include "mmsc/core/vasp_route_message.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/mmsc/route_fixture.h"

namespace {

using Strings = std::vector<std::string>;

// Takes the PDU as a std::string because it may hold NULs, and passes its first byte and its end.
// Entries come back as "TO:", "CC:" or "BCC:" and the address.
Strings Collect(const std::string& pdu) {
  const auto* p = reinterpret_cast<const uint8_t*>(pdu.data());
  return mmsc::CollectMMSHeaderRecipients(p, p + pdu.size());
}

TEST_F(RouteTest, SenderInTheSubject) {
  WriteText(home_ + "MMSC.INI", "[MMSC]\r\nDomainName=mmsc.example\r\n");
  // The result holds 40 bytes at most. "(FM:" and ")" take 5, so the 45-digit sender is cut to 35
  // and the subject goes entirely. "(FM:+47) " takes 9 and leaves 31 for the subject. An older tag
  // is taken out before the new one goes in front, control characters are dropped from the sender,
  // and our own domain is cut off whatever its case.
  struct Case {
    const char* sender;
    const char* subject;
    const char* result;
  } cases[] = {
      {"+4917012345", "Hello", "(FM:+4917012345) Hello"},
      {"ann@MMSC.example", "Hi", "(FM:ann) Hi"},
      {"ann@other.example", "Hi", "(FM:ann@other.example) Hi"},
      {"123456789012345678901234567890123456789012345", "Hello", "(FM:12345678901234567890123456789012345)"},
      {"+47", "Re: (FM:x) Re: hi", "(FM:+47) Re: hi"},
      {"+47", "Fwd: (FM:x) hi", "(FM:+47) Fwd: hi"},
      {"+47", "a long subject that goes past the forty", "(FM:+47) a long subject that goes past t"},
      {"+4\r\n7\x01", "", "(FM:+47) "},
      {"+47", "Re: (FM:i", "(FM:+47) Re: "},  // a tag never closed
  };
  for (const Case& c : cases) {
    std::string once = mmsc::EmbedSenderAddress(c.sender, c.subject);
    EXPECT_EQ(once, c.result) << c.sender << " / " << c.subject;
    EXPECT_LE(once.size(), 40u);
    // A subject that already has its tag must come out the same, or tags would pile up each time a
    // message passes through.
    EXPECT_EQ(mmsc::EmbedSenderAddress(c.sender, once), once) << "twice is once: " << c.subject;
  }
  WriteText(home_ + "MMSC.INI", "[MMSC]\r\nDomainName=mmsc.example\r\nEmbedSenderDefaultDomain=Other.Example\r\n");
  // The second domain counts as our own too, so the address that was kept whole above now loses
  // it.
  EXPECT_EQ(mmsc::EmbedSenderAddress("ann@other.example", "Hi"), "(FM:ann) Hi");
}

TEST_F(RouteTest, UTF8SubjectsStayWhole) {
  // Every cut point of a subject of two-, three- and four-octet characters.
  const std::string subject = "\xc3\xa6\xc3\xb8\xc3\xa5 \xe2\x82\xac\xe2\x82\xac \xf0\x9f\x98\x80\xf0\x9f\x98\x80 "
                              "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe6\x97\xa5\xe6\x9c\xac";
  std::string all;
  // Tag and space take the sender's length plus 6, so the room for the subject shrinks from 33
  // bytes to none and the cut falls at each place in turn.
  for (size_t senderLength = 1; senderLength < 36; ++senderLength) {
    std::string result = mmsc::EmbedSenderAddress(std::string(senderLength, '9'), subject);
    EXPECT_LE(result.size(), 40u);
    all += result + "\n";
  }
  // Twelve characters of three octets make 36, one more than the 35 a sender may take, so here the
  // cut falls in the sender.
  all += mmsc::EmbedSenderAddress("\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac"
                                  "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac",
                                  "x");
  // Stray continuation octets are no character: the tag keeps its "(FM:".
  EXPECT_EQ(mmsc::EmbedSenderAddress(std::string(60, '\xa2'), "x"), "(FM:" + std::string(35, '\xa2') + ")");
  WriteText(home_ + "subjects.txt", all);
  int status = -1;
  // Python's strict decoding fails on half a character, which shows in the exit status. 35 results
  // from the loop and this last one make the 36 lines.
  std::string out = RunCommand("/usr/bin/python3 -c \"import sys; t=open(sys.argv[1],'rb').read().decode('utf-8'); "
                               "print(len(t.splitlines()))\" " + home_ + "subjects.txt 2>&1",
                               &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "36\n");
}

TEST_F(RouteTest, FeatureInUseIsWrittenOnce) {
  // The process remembers that it has written the note, so an earlier test could have used it up.
  mmsc::ForgetEmbedSenderNoteForTests();
  WriteText(home_ + "MMSC.INI", "[MMSC]\r\nEmbedSenderAddressEnabled=No\r\nOther=1\r\n");
  mmsc::EmbedSenderAddress("+47", "a");
  // Just the value changes; the key keeps its place and the other line stays.
  EXPECT_EQ(ReadText(home_ + "MMSC.INI"), "[MMSC]\r\nEmbedSenderAddressEnabled=Yes\r\nOther=1\r\n");
  WriteText(home_ + "MMSC.INI", "[MMSC]\r\nEmbedSenderAddressEnabled=No\r\n");
  mmsc::EmbedSenderAddress("+47", "b");
  // The second use finds the note already made and leaves the file alone, even though it says No
  // again.
  EXPECT_EQ(ReadText(home_ + "MMSC.INI"), "[MMSC]\r\nEmbedSenderAddressEnabled=No\r\n");
}

TEST_F(RouteTest, HeaderRecipientsOfEncodedPDUs) {
  ASSERT_EQ(std::system(("python3 " + std::string(VANTREL_SOURCE_DIR) + "/tests/peers/mms_encoder.py fixtures " +
                         home_ + "fx >/dev/null").c_str()),
            0);
  const std::string file = home_ + "fx/route_recipients.bin";
  int status = -1;
  std::string shown = RunCommand("python3 " + std::string(VANTREL_SOURCE_DIR) + "/tests/peers/mms_encoder.py tshark " +
                                     file,
                                 &status);
  // Status 77 means the tools are missing. That skips the test, unless the environment demands
  // them, and then it fails.
  if (status == 77) {
    if (getenv("VANTREL_REQUIRE_TEST_PEERS")) FAIL() << "tshark is required";
    GTEST_SKIP() << "tshark or text2pcap missing";
  }
  ASSERT_EQ(status, 0);
  // The independent reading: four recipients, and the body after
  // Content-Type is data, not a field.
  for (const char* line : {"To: +4790000001/TYPE=PLMN", "To: +4790000003/type=plmn", "Cc: ann@example.com",
                           "Bcc: bob@example.com", "Content-Type: text/plain", "Data (Post)"})
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
  // This number must not show up in the decoded text, as it would if body bytes were read as a
  // further recipient.
  EXPECT_EQ(shown.find("4799999999"), std::string::npos);

  const std::string pdu = ReadText(file);
  // The entries follow the order of the headers, and /TYPE=PLMN is removed in either case.
  EXPECT_EQ(Collect(pdu), (Strings{"TO:+4790000001", "TO:+4790000003", "CC:ann@example.com", "BCC:bob@example.com"}));
  // Every cut of the PDU: never more, never a read past the end (ASan).
  for (size_t n = 0; n < pdu.size(); ++n) {
    // A copy of its own ends where the cut does, so a read beyond it leaves the string and does
    // not land in the rest of the PDU.
    std::string cut = pdu.substr(0, n);
    EXPECT_LE(Collect(cut).size(), 4u);
  }
  // The retrieve-conf fixture's plain To.
  EXPECT_EQ(Collect(ReadText(home_ + "fx/retrieve_conf.bin")), (Strings{"TO:+4790000001"}));
  EXPECT_TRUE(Collect(ReadText(home_ + "fx/retrieve_conf_no_to.bin")).empty());
}

TEST(RouteMessage, BentHeaders) {
  using std::string;
  struct Case {
    const char* name;
    string pdu;
    Strings want;
  } cases[] = {
      {"short-integer To passed over", string("\x97\x81\x97+1\0", 6), {"TO:+1"}},
      {"empty To passed over", string("\x97\0\x82x\0", 5), {"CC:x"}},
      {"length past the end", string("\x97\x1f\x85\x80\x80\x80\x01", 7), {}},
      {"uintvar of six octets", string("\x97\x1f\x81\x81\x81\x81\x81\x01\xea+1\0", 12), {}},
      {"length wraps", string("\x97\x1f\x8f\xff\xff\xff\x7f\xea+1\0", 11), {}},
      {"no NUL", string("\x97+123", 5), {}},
      {"NUL outside the value length", string("\x97\x02\xea+1\0", 6), {}},
      {"long length form", string("\x81\x1f\x04\xea+2\0", 7), {"BCC:+2"}},
      {"quoted high text", string("\x82\x7f\xc3\xa6@x\0", 7), {"CC:\xc3\xa6@x"}},
      {"only after Content-Type", string("\x84\x83\x97+1\0", 6), {}},
      {"text header skipped", string("X-Y\0v\0\x97+5/TYPE=PLMN\0", 20), {"TO:+5"}},
      {"nothing", string(), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Collect(c.pdu), c.want) << c.name;

  // Addresses are cut to 500 bytes with their prefix.
  string longTo = string("\x97", 1) + string(600, 'a') + string("\0", 1);
  Strings got = Collect(longTo);
  ASSERT_EQ(got.size(), 1u);
  // "TO:" takes 3 bytes, which leaves 497 of the 600 letters.
  EXPECT_EQ(got[0].size(), 500u);
}

}  // namespace
