// Rebuilding a long message from its queued segment files: text and WAP
// push segments, missing and locked segments, the length limit and the UDH
// without its concatenation elements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/gsm_text.h"
#include "gateway/delivery/sar_reassembly.h"
#include "http_fixture.h"
#include "platform/quillet/quillet.h"

using namespace gw;

namespace {

// Checks that a long message split over several queue files comes back as one message, in segment
// order. Each test writes segment files into the queue, takes one of them as the selected message
// and passes it to ReassembleLongMessage, which looks for the others and locks them. The helpers
// build file names and headers around the same reference A7, so the name and the UDH describe one
// message. Locks are the shared state: a taken or held segment cannot be taken again, so the
// scopes in the tests decide what later calls can get.
class ReassemblyTest : public HttpSenderTest {
 protected:
  // A GSM 7-bit segment of a text, packed behind its UDH.
  void TextSegment(const std::string& folder, unsigned count, unsigned number, const std::string& udh,
                   const std::string& text) {
    // The buffer holds kMaxGSMSeptets codes, so texts passed here must fit one segment; n is the
    // count produced, and just that many are packed.
    std::vector<uint8_t> codes(kMaxGSMSeptets);
    size_t n = UTF8ToGSMSeptets(text.c_str(), codes.data(), 0);
    std::string hex;
    // The last argument is the header length in octets, at two hex digits each. The 12 digits from
    // ConcatUDH give 6 octets or 48 bits, and the next septet boundary is at bit 49, so the text
    // needs one fill bit in front.
    PackSeptetsToHex(codes.data(), n, hex, udh.size() / 2);
    Queue(folder, Name(count, number), "PhoneNumber=+4412\nUDH=" + udh + "\ndcs=0\nBinary=1\nData=" + hex + "\n");
  }
  // The reference a7 is hexadecimal and equals the A7 in the headers; count and number follow in
  // decimal.
  static std::string Name(unsigned count, unsigned number) {
    return "SAR-TST-a7-" + std::to_string(count) + "-" + std::to_string(number) + ".req";
  }
  // Length 05, element 00 with 3 data octets, then reference, count and number: ConcatUDH(3, 1)
  // gives 050003A70301.
  static std::string ConcatUDH(unsigned count, unsigned number) {
    char udh[32];
    std::snprintf(udh, sizeof udh, "050003A7%02X%02X", count, number);
    return udh;
  }
};

// The leading length octet has to be recomputed after a removal. In the third case 0B (11 octets)
// loses the 5 octets of element 00 and becomes 06. When nothing remains the result is an empty
// string, not a header of length 00.
TEST_F(ReassemblyTest, RemovesConcatenationElementsOnly) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"050003A70301", ""},
      {"06080400A70201", ""},
      {"0B05040B8423F00003A70201", "0605040B8423F0"},
      {"0B0003A7020105040B8423F0", "0605040B8423F0"},
      {"0A0003A7020105040B8423", ""},  // the port element runs past the end
      {"", ""},
      {"06240101250101", "06240101250101"},  // language shifts stay
  };
  for (const auto& c : cases) EXPECT_EQ(RemoveConcatenationElements(c.in), c.out) << c.in;
}

TEST_F(ReassemblyTest, ParsesSegmentNames) {
  std::string part;
  unsigned ref, count, number;
  ASSERT_TRUE(ParseSegmentFileName("SAR-ABC00000012-1f-3-2.req", part, ref, count, number));
  EXPECT_EQ(part, "SAR-ABC00000012");
  // The reference is read as hex, so "1f" is 31.
  EXPECT_EQ(ref, 0x1Fu);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(number, 2u);
  EXPECT_FALSE(ParseSegmentFileName("ABC00000012.req", part, ref, count, number));
  EXPECT_FALSE(ParseSegmentFileName("SAR-ABC-zz.req", part, ref, count, number));
}

TEST_F(ReassemblyTest, ThreeTextSegmentsBecomeOneText) {
  TextSegment("bob", 3, 1, ConcatUDH(3, 1), "Part one, ");
  TextSegment("bob", 3, 2, ConcatUDH(3, 2), "part two {euro} ");
  TextSegment("bob", 3, 3, ConcatUDH(3, 3), "and three.");
  QueuedMessage m;
  ASSERT_TRUE(Take(m, "bob", Name(3, 1)));
  std::vector<HeldSegment> held;
  ReassembledMessage whole;
  ASSERT_EQ(ReassembleLongMessage(m, ReassemblyKind::Http, held, whole), ReassemblyResult::kRebuilt);
  EXPECT_EQ(whole.data, "Part one, part two {euro} and three.");
  EXPECT_FALSE(whole.binary);
  EXPECT_EQ(whole.udh, "");
  // The selected segment 1 is not in the list: m keeps its own lock, and just the two segments
  // found for it are held, in number order.
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].fileName, Name(3, 2));
  EXPECT_EQ(held[1].relativeName, "bob/" + Name(3, 3));
  // The held segments carry the lock of a selected message.
  QueuedMessage other;
  EXPECT_FALSE(Take(other, "bob", Name(3, 2)));
}

TEST_F(ReassemblyTest, MissingOrLockedSegmentSendsNothingAndHoldsNothing) {
  TextSegment("", 3, 1, ConcatUDH(3, 1), "one");
  TextSegment("", 3, 3, ConcatUDH(3, 3), "three");
  std::vector<HeldSegment> held;
  // This scope ends before segment 2 is queued, which releases segments 1 and 3. Without it the
  // second Take of segment 1 below would fail.
  ReassembledMessage whole;
  {
    QueuedMessage m;
    ASSERT_TRUE(Take(m, "", Name(3, 1)));
    EXPECT_EQ(ReassembleLongMessage(m, ReassemblyKind::Http, held, whole), ReassemblyResult::kIncomplete);
    EXPECT_TRUE(held.empty());
    QueuedMessage third;
    EXPECT_TRUE(Take(third, "", Name(3, 3))) << "segment 3 must not stay held";
  }
  TextSegment("", 3, 2, ConcatUDH(3, 2), "two");
  // Now all three files exist, but otherSender keeps segment 2 locked to the end of the test, so
  // the result is the same as for a missing file.
  QueuedMessage otherSender;
  ASSERT_TRUE(Take(otherSender, "", Name(3, 2)));
  QueuedMessage m;
  ASSERT_TRUE(Take(m, "", Name(3, 1)));
  EXPECT_EQ(ReassembleLongMessage(m, ReassemblyKind::Http, held, whole), ReassemblyResult::kIncomplete);
}

TEST_F(ReassemblyTest, WapPushKeepsItsPortElementAndStaysBinary) {
  Queue("", Name(2, 1), "PhoneNumber=1\nUDH=0B05040B8423F00003A70201\ndcs=F5\nBinary=1\nData=0102\n");
  Queue("", Name(2, 2), "PhoneNumber=1\nUDH=0B05040B8423F00003A70202\ndcs=F5\nBinary=1\nData=0304\n");
  QueuedMessage m;
  ASSERT_TRUE(Take(m, "", Name(2, 2)));  // any segment may be the selected one
  std::vector<HeldSegment> held;
  ReassembledMessage whole;
  ASSERT_EQ(ReassembleLongMessage(m, ReassemblyKind::Http, held, whole), ReassemblyResult::kRebuilt);
  EXPECT_EQ(whole.udh, "0605040B8423F0");
  // Segment 2 was selected, yet the data of segment 1 comes first: the order follows the segment
  // number, not the selection.
  EXPECT_EQ(whole.data, "01020304");
  EXPECT_TRUE(whole.binary);
}

TEST_F(ReassemblyTest, SmppPacksTextAgainBehindARemainingUDH) {
  const std::string udh1 = "0B05040B8423F00003A70201", udh2 = "0B05040B8423F00003A70202";
  TextSegment("", 2, 1, udh1, "Hello ");
  TextSegment("", 2, 2, udh2, "world");
  QueuedMessage m;
  ASSERT_TRUE(Take(m, "", Name(2, 1)));
  std::vector<HeldSegment> held;
  ReassembledMessage whole;
  ASSERT_EQ(ReassembleLongMessage(m, ReassemblyKind::Smpp, held, whole), ReassemblyResult::kRebuilt);
  EXPECT_TRUE(whole.binary);
  EXPECT_EQ(whole.udh, "0605040B8423F0");
  char text[100];
  // The port header still precedes the text, so the data is packed septets again and needs the
  // header to be decoded at the right bit offset.
  GSM7ToUTF8String(whole.udh.c_str(), whole.data.c_str(), text, sizeof text);
  EXPECT_STREQ(text, "Hello world");
}

TEST_F(ReassemblyTest, LongerThanTheLimitIsRefusedNotCut) {
  // Each segment carries 5000 hex digits, 10000 together. The refusal must also give back the
  // second segment, hence the empty held list.
  std::string big(5000, 'A');
  Queue("", Name(2, 1), "PhoneNumber=1\nUDH=050003A70201\ndcs=F6\nBinary=1\nData=" + big + "\n");
  Queue("", Name(2, 2), "PhoneNumber=1\nUDH=050003A70202\ndcs=F6\nBinary=1\nData=" + big + "\n");
  QueuedMessage m;
  ASSERT_TRUE(Take(m, "", Name(2, 1)));
  std::vector<HeldSegment> held;
  ReassembledMessage whole;
  EXPECT_EQ(ReassembleLongMessage(m, ReassemblyKind::Http, held, whole), ReassemblyResult::kTooLong);
  EXPECT_TRUE(held.empty());

  // The name has the shape of a segment, but count and number are 0 and the message has no UDH.
  QueuedMessage single;
  Queue("", "SAR-TST-a8-0-0.req", "PhoneNumber=1\nData=x\n");
  ASSERT_TRUE(Take(single, "", "SAR-TST-a8-0-0.req"));
  EXPECT_EQ(ReassembleLongMessage(single, ReassemblyKind::Http, held, whole), ReassemblyResult::kNotSegment);
}

}  // namespace
