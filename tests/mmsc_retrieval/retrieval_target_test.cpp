// The pure readers of a retrieval request: target decoding, the query, the
// compact name, which store names may ever be served, and Range.
#include <gtest/gtest.h>

#include "mmsc/web/retrieval_target.h"

namespace mmsc {
namespace {

// Decoding drops the leading slash, splits at "?" and resolves % escapes. NUL, CR, LF and DEL
// spoil the target, raw or escaped, in name or query, and then both come back empty.
TEST(RetrievalTarget, DecodesNamesAndRefusesWhatCouldCutOrSplitThem) {
  // "../MMSC.INI" decodes without complaint: deciding what may be served is left to
  // ClassifyStoreName, which gives kNone for it. A space ends the target, an unfinished escape
  // such as "%4" stays as text, and names beginning with URL.DB in either case come back empty
  // while their query is kept.
  struct Case {
    const char* target;
    bool bad;
    const char* name;
    const char* query;
  } cases[] = {
      {"/20261216/12/ABCDEF01.MMS?id=%2B4790000001", false, "20261216/12/ABCDEF01.MMS", "id=+4790000001"},
      {"/a%2Fb.htm", false, "a/b.htm", ""},
      {"/%2e%2e%2fMMSC.INI", false, "../MMSC.INI", ""},
      {"/x%00.MMS", true, "", ""},
      {"/x.MMS?id=a%0D%0AX-MMSC-Evil:1", true, "", ""},
      {"/20261216/12/ABCDEF01.MMS?id=1\x7F", true, "", ""},
      {"/=\xAF%\xFD\x7F", true, "", ""},
      {"/a%7f.htm", true, "", ""},
      {"/caf\xC3\xA9.htm", false, "caf\xC3\xA9.htm", ""},
      {"/URL.DB", false, "", ""},
      {"/url.dbx?id=1", false, "", "id=1"},
      {"/", false, "", ""},
      {"/abc def", false, "abc", ""},
      {"/%4", false, "%4", ""},
  };
  for (const Case& c : cases) {
    RetrievalTarget t = DecodeRetrievalTarget(c.target, 261);
    EXPECT_EQ(t.bad, c.bad) << c.target;
    EXPECT_EQ(t.name, c.name) << c.target;
    EXPECT_EQ(t.query, c.query) << c.target;
  }
  std::string longName = "/" + std::string(262, 'a');
  // The limit counts the name without its slash: 262 characters are refused, 261 pass.
  EXPECT_TRUE(DecodeRetrievalTarget(longName, 261).bad);
  EXPECT_FALSE(DecodeRetrievalTarget(longName.substr(0, 262), 261).bad);
}

TEST(RetrievalTarget, QueryGivesIdAndReplyText) {
  // The query arrives already decoded, so "+" stays a plus and is not turned into a space.
  RetrievalQuery q = ParseRetrievalQuery("ID=+47900&replytext=hello there");
  EXPECT_TRUE(q.hasId);
  EXPECT_EQ(q.id, "+47900");
  EXPECT_TRUE(q.hasReply);
  EXPECT_EQ(q.replyText, "hello there");
  q = ParseRetrievalQuery("id=");
  // "id=" sets hasId with an empty id, which keeps it apart from a query that has no id.
  EXPECT_TRUE(q.hasId);
  EXPECT_EQ(q.id, "");
  // The id counts when it comes first; behind another parameter it is not found.
  q = ParseRetrievalQuery("x=1&id=2");
  EXPECT_FALSE(q.hasId);
  q = ParseRetrievalQuery("id=5&other=1");
  EXPECT_EQ(q.id, "5");
  EXPECT_FALSE(q.hasReply);
}

TEST(RetrievalTarget, CompactNamesExpandToTheLongForm) {
  // A compact name has 13 characters: five for the time and eight hex digits for the message. This
  // one has seven digits after the time.
  auto e = ExpandCompactName("1ACGC0FFEE01", "I4790000001");
  EXPECT_FALSE(e) << "12 characters";
  e = ExpandCompactName("1ACGCDEADBEEF", "I4790000001");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "20261216/12/DEADBEEF.mms");
  EXPECT_EQ(e->query, "id=+4790000001");
  // Lower case is read the same way, and the message digits keep the case typed. Without the I,
  // the number gets no plus.
  e = ExpandCompactName("1acgcdeadbeef", "4790000001");  // typed in lower case
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "20261216/12/deadbeef.mms");
  EXPECT_EQ(e->query, "id=4790000001");
  EXPECT_FALSE(ExpandCompactName("1A0GCDEADBEEF", "x")) << "month 0";
  // The letters count on from A as 10, so O is 24, one past the last hour.
  EXPECT_FALSE(ExpandCompactName("1ACGODEADBEEF", "x")) << "hour 24";
  EXPECT_FALSE(ExpandCompactName("1AC-CDEADBEEF", "x"));
  EXPECT_FALSE(ExpandCompactName("1ACGCDEADBEEG", "x"));
}

TEST(RetrievalTarget, OnlyMessagesViewsPartsAndIndexAreStoreNames) {
  // A store name is eight date digits, two hour digits and eight hex digits, then a known
  // extension or one part name. Records, header and lock files, part names starting with a dot,
  // deeper paths and other folders all give kNone.
  struct Case {
    const char* name;
    StoreNameKind kind;
  } cases[] = {
      {"20261216/12/ABCDEF01.MMS", StoreNameKind::kMessage},
      {"20261216/12/abcdef01.mms", StoreNameKind::kMessage},
      {"20261216/12/ABCDEF01.WML", StoreNameKind::kView},
      {"20261216/12/ABCDEF01.xhtml", StoreNameKind::kView},
      {"20261216/12/ABCDEF01/pic.jpg", StoreNameKind::kPart},
      {"index.htm", StoreNameKind::kIndex},
      {"20261216/12/ABCDEF01.INI", StoreNameKind::kNone},
      {"20261216/12/ABCDEF01.hdr", StoreNameKind::kNone},
      {"20261216/12/ABCDEF01.INI.LCK", StoreNameKind::kNone},
      {"20261216/12/ABCDEF01/.~pic.jpg", StoreNameKind::kNone},
      {"20261216/12/ABCDEF01/../../../MMSC.INI", StoreNameKind::kNone},
      {"20261216/12/ABCDEF01/x/y", StoreNameKind::kNone},
      {"TEMP/0000ABCD.MMS", StoreNameKind::kNone},
      {"UAPROF/UAPROF.INI", StoreNameKind::kNone},
      {"../MMSC.INI", StoreNameKind::kNone},
      {"2026121/12/ABCDEF01.MMS", StoreNameKind::kNone},
      {"20261216/12/ABCDEF0G.MMS", StoreNameKind::kNone},
      {"20261216/12/ABCDEF01.", StoreNameKind::kNone},
      {"", StoreNameKind::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyStoreName(c.name), c.kind) << c.name;
}

TEST(RetrievalTarget, RangeHeader) {
  // The end is inclusive and held to the last byte: bytes=3-400 of 10 bytes gives 3 to 9. A start
  // at or past the size, an end before the start or an empty file is unsatisfiable, and a start of
  // 26 digits must not wrap round to a small one. Of several ranges the first is used, and another
  // unit than bytes gives kNone.
  struct Case {
    const char* value;
    uint64_t size;
    ByteRange::Kind kind;
    uint64_t start, end;
  } cases[] = {
      {"bytes=0-0", 10, ByteRange::kPartial, 0, 0},
      {"BYTES=2-", 10, ByteRange::kPartial, 2, 9},
      {"bytes=3-400", 10, ByteRange::kPartial, 3, 9},
      {"bytes=20-", 10, ByteRange::kUnsatisfiable, 0, 0},
      {"bytes=10-", 10, ByteRange::kUnsatisfiable, 0, 0},
      {"bytes=-", 10, ByteRange::kPartial, 0, 9},
      {"bytes=5-2", 10, ByteRange::kUnsatisfiable, 0, 0},
      {"bytes=99999999999-", 10, ByteRange::kUnsatisfiable, 0, 0},
      {"bytes=99999999999999999999999999-", 10, ByteRange::kUnsatisfiable, 0, 0},
      {"bytes=0-1,4-5", 10, ByteRange::kPartial, 0, 1},
      {"bytes=0-0", 0, ByteRange::kUnsatisfiable, 0, 0},
      {"items=0-0", 10, ByteRange::kNone, 0, 0},
  };
  for (const Case& c : cases) {
    ByteRange r = ParseRangeHeader(c.value, c.size);
    EXPECT_EQ(r.kind, c.kind) << c.value;
    // Start and end have a meaning for a partial answer alone; the zeros in the other rows are not
    // compared.
    if (r.kind == ByteRange::kPartial) {
      EXPECT_EQ(r.start, c.start) << c.value;
      EXPECT_EQ(r.end, c.end) << c.value;
    }
  }
}

}  // namespace
}  // namespace mmsc
