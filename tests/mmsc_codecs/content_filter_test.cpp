// The block list (MMSBLOCK.TXT) and the e-mail part filter: types compared
// on their media type, nested multiparts walked, a body that cannot be
// walked refused, edits seen within 15 seconds on the test's clock.
#include <gtest/gtest.h>
#include <utime.h>

#include "mmsc/core/mmsc_content_filter.h"
#include "tests/mmsc_codecs/codec_fixture.h"

namespace {

using namespace codectest;

// Checks which content types an MMS or an e-mail part may carry, with and without a block list.
// The filter keeps the list it has read between calls, so the fixture clears that state before and
// after each test and starts the test clock at a fixed time. A test writes MMSBLOCK.TXT into
// home_, moves the clock past the interval at which the file is looked at, then asks with a whole
// PDU or a bare content type.
class ContentFilterTest : public CodecTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CodecTest::SetUp());
    SetNow(2026, 5, 1, 12, 0);
    mmsc::ResetMMSBlockListForTests();
  }
  void TearDown() override {
    mmsc::ResetMMSBlockListForTests();
    CodecTest::TearDown();
  }
  // Writes MMSBLOCK.TXT with the given last-write time (seconds) and
  // lets the 15 seconds pass after which it is looked at again.
  void BlockList(const std::string& text, time_t writeTime) {
    WriteText(home_ + "MMSBLOCK.TXT", text);
    // utimbuf takes the access time first, then the write time. Setting them by hand keeps two
    // lists written within one second from carrying the same time.
    struct utimbuf t {writeTime, writeTime};
    utime((home_ + "MMSBLOCK.TXT").c_str(), &t);
    AdvanceSeconds(16);
  }
  bool Blocked(const std::string& fixture) {
    std::string pdu = Fixture(fixture);
    return mmsc::CheckMMSBlockedContent(U(pdu), pdu.size());
  }
};

TEST_F(ContentFilterTest, BlockedTypesAlsoNestedAndWithParameters) {
  EXPECT_FALSE(Blocked("codec_block_top.bin"));  // no list, nothing blocked
  BlockList("video/3gpp\r\n\tAUDIO/AMR\r\n", 1000);
  EXPECT_TRUE(Blocked("codec_block_top.bin"));
  EXPECT_TRUE(Blocked("codec_block_nested.bin"));
  EXPECT_FALSE(Blocked("codec_block_3gpp2.bin"));
  EXPECT_FALSE(Blocked("codec_related.bin"));
  EXPECT_TRUE(mmsc::IsBlockedContentType("audio/amr"));
  EXPECT_TRUE(mmsc::IsBlockedContentType("Audio/AMR ; name=\"x.amr\""));
  // A blocked video/3gpp is the beginning of this type, so a prefix match would refuse it; the
  // whole type has to agree.
  EXPECT_FALSE(mmsc::IsBlockedContentType("video/3gpp2"));
  EXPECT_FALSE(mmsc::IsBlockedContentType(""));
}

TEST_F(ContentFilterTest, ABodyThatCannotBeWalkedIsRefusedOnlyWithAList) {
  std::string pdu = Fixture("codec_block_3gpp2.bin");
  std::string cut = pdu.substr(0, pdu.size() - 2);
  EXPECT_FALSE(mmsc::CheckMMSBlockedContent(U(cut), cut.size()));
  BlockList("audio/amr\n", 1000);
  // The uncut PDU passes the same list on the next line, so the refusal comes from the two missing
  // bytes, not from a type.
  EXPECT_TRUE(mmsc::CheckMMSBlockedContent(U(cut), cut.size()));
  EXPECT_FALSE(mmsc::CheckMMSBlockedContent(U(pdu), pdu.size()));
  // Nesting past depth 10: a multipart inside a multipart inside ...
  auto uintvar = [](size_t n) {
    std::string out(1, static_cast<char>(n & 0x7F));
    for (n >>= 7; n; n >>= 7) out.insert(out.begin(), static_cast<char>(0x80 | (n & 0x7F)));
    return out;
  };
  auto entry = [&](const std::string& headers, const std::string& data) {
    return uintvar(headers.size()) + uintvar(data.size()) + headers + data;
  };
  std::string body = "\x01" + entry("\x83", "hello");
  std::string shallow, deep;
  // Pass n leaves n + 1 multiparts inside one another: shallow has 9 and deep has 13, one on each
  // side of the limit.
  for (int depth = 1; depth <= 12; ++depth) {
    body = "\x01" + entry("\xA3", body);
    // The length of 9 is given because the NUL after the T would otherwise end the literal.
    // Content-Type comes last, as the body follows it directly.
    std::string pdu = std::string("\x8C\x80\x98T\x00\x8D\x92\x84\xA3", 9) + body;
    if (depth == 8) shallow = pdu;
    deep = pdu;
  }
  EXPECT_FALSE(mmsc::CheckMMSBlockedContent(U(shallow), shallow.size()));
  EXPECT_TRUE(mmsc::CheckMMSBlockedContent(U(deep), deep.size()));
}

TEST_F(ContentFilterTest, AnEditIsSeenWithinFifteenSecondsAndADeletionKeepsTheList) {
  BlockList("audio/amr\n", 1000);
  EXPECT_TRUE(mmsc::IsBlockedContentType("audio/amr"));
  WriteText(home_ + "MMSBLOCK.TXT", "image/png\n");
  AdvanceSeconds(10);
  EXPECT_TRUE(mmsc::IsBlockedContentType("audio/amr"));  // not looked at yet
  // 10 and 6 make 16 seconds since the last look, so the new list is read now.
  AdvanceSeconds(6);
  EXPECT_FALSE(mmsc::IsBlockedContentType("audio/amr"));
  EXPECT_TRUE(mmsc::IsBlockedContentType("image/png"));
  std::remove((home_ + "MMSBLOCK.TXT").c_str());
  AdvanceSeconds(16);
  EXPECT_TRUE(mmsc::IsBlockedContentType("image/png"));
}

TEST_F(ContentFilterTest, ABinaryOrHugeListIsReadBounded) {
  std::string binary;
  for (int i = 0; i < 300000; ++i) binary += static_cast<char>((i * 7919) & 0xFF);
  // The noise starts with a NUL, so the reader may not stop at a zero byte if it is to find
  // audio/amr behind 300000 bytes.
  BlockList(binary + "\naudio/amr\n" + std::string(3000, 'x') + " text/x-long", 1000);
  EXPECT_FALSE(mmsc::IsBlockedContentType("text/plain"));
  EXPECT_TRUE(mmsc::IsBlockedContentType("audio/amr"));
  EXPECT_TRUE(mmsc::IsBlockedContentType(std::string(1023, 'x').c_str()));  // compared on 1023 characters
  BlockList(std::string(3 << 20, 'a') + " audio/amr", 3000);
  EXPECT_FALSE(mmsc::IsBlockedContentType("audio/amr"));  // past the first MiB
}

TEST_F(ContentFilterTest, EmailPartsOfTheKnownTypesOrAsTheSettingsSay) {
  EXPECT_TRUE(mmsc::IsMMSContentTypeAllowed("TEXT/plain"));
  EXPECT_FALSE(mmsc::IsMMSContentTypeAllowed("image/png"));
  EXPECT_FALSE(mmsc::IsMMSContentTypeAllowed(""));
  WriteText(home_ + "MMSCTYPE.INI", "[MMS Content Types]\r\nimage/png=.png\r\n");
  EXPECT_TRUE(mmsc::IsMMSContentTypeAllowed("image/png"));
  EXPECT_FALSE(mmsc::IsMMSContentTypeAllowed("video/mp4"));
  WriteText(home_ + "MMSC.INI", "[MMSC]\r\nSMTPAllowAllContentTypes=Yes\r\n");
  EXPECT_TRUE(mmsc::IsMMSContentTypeAllowed("video/mp4"));
  // The block list wins over the known types, MMSCTYPE.INI and the allow-all setting together.
  BlockList("image/png\ntext/plain\n", 1000);
  EXPECT_FALSE(mmsc::IsMMSContentTypeAllowed("image/png"));
  EXPECT_FALSE(mmsc::IsMMSContentTypeAllowed("text/plain"));
}

}  // namespace
