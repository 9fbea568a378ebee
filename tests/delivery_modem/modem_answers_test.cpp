// The modem's informational answers (+CMGL, +CPMS, +CSCA, +CNUM, +CNMI)
// and the text-mode character sets.
#include <gtest/gtest.h>

#include <string>

#include "gateway/delivery/modem/modem_answers.h"
#include "gateway/delivery/modem/modem_session.h"

using namespace gw;

// Feeds literal modem answers to the parsers and checks the fields they extract, with no modem or
// port involved. The answers include cut, empty and malformed ones, because a parser has to drop a
// bad value without losing the good ones around it. The last test goes the other way: it converts
// text to the character set of the modem, and back again where the conversion succeeded. The tests
// share no state, so they can run in any order.
TEST(ParseCMGLListing, TextModeEntriesEndAtTheNextEntryOrFinalLine) {
  const char* answer =
      "\r\n+CMGL: 1,\"REC UNREAD\",\"+447700900123\",,\"25/12/14,23:45:57+00\"\r\nHello there  \r\n"
      "+CMGL: 2,\"REC READ\",\"Bob, Jr\",,\"25/12/14,23:46:00+00\"\r\nLine one\r\nOK thanks\r\nOKAY\r\n"
      "+CMGL: 3,\"REC READ\",\"77\",,\"x\"\r\n\r\nOK\r\n";
  std::vector<CMGLEntry> e = ParseCMGLListing(answer, true);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].index, 1u);
  EXPECT_EQ(e[0].sender, "+447700900123");
  // The blanks at the end of the line are trimmed along with the line end.
  EXPECT_EQ(e[0].body, "Hello there");
  // A comma inside quotes stays in the field; "OK" inside a text line
  // does not end it, only an "OK" line does.
  EXPECT_EQ(e[1].sender, "Bob, Jr");
  EXPECT_EQ(e[1].body, "Line one\r\nOK thanks\r\nOKAY");
  // The blank line after the header is not taken as text, and the final OK ends the entry.
  EXPECT_EQ(e[2].body, "");

  std::string huge = "+CMGL: 4,\"REC UNREAD\",\"1\"\r\n" + std::string(5000, 'x') + "\r\nOK\r\n";
  e = ParseCMGLListing(huge.c_str(), true);
  ASSERT_EQ(e.size(), 1u);
  // A body is cut at 1023 characters, but the entry itself is kept.
  EXPECT_EQ(e[0].body.size(), 1023u);
}

TEST(ParseCMGLListing, PduModeTakesTheHexLineOnly) {
  const char* answer =
      "\r\n+CMGL: 3,0,,23\r\n00040B914477000910F200002121411122330004E8329B0D\r\n"
      "+CMGL: 4,1,,5\r\n\r\n\r\nOK\r\n"
      "+CMGL: ,1\r\nAB\r\n";  // no index: left out
  std::vector<CMGLEntry> e = ParseCMGLListing(answer, false);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].index, 3u);
  // The 23 in the header counts the octets after the service centre field. The line has 24 octets,
  // and the leading 00 is that field.
  EXPECT_EQ(e[0].body, "00040B914477000910F200002121411122330004E8329B0D");
  // A listing cut before its PDU line gives an entry without a body, which
  // the poll leaves in the storage.
  EXPECT_EQ(e[1].index, 4u);
  EXPECT_EQ(e[1].body, "");
  EXPECT_TRUE(ParseCMGLListing("\r\nOK\r\n", false).empty());
}

TEST(ParseCPMS, QueryAndOfferedStorages) {
  CPMSState q = ParseCPMSQuery("\r\n+CPMS: \"SM\",2,30,\"me\",0,100,\"SR\",1,20\r\n\r\nOK\r\n");
  ASSERT_TRUE(q.reportsStorages);
  ASSERT_EQ(q.storages.size(), 3u);
  EXPECT_EQ(q.storages[0].name, "SM");
  EXPECT_EQ(q.storages[0].used, 2u);
  // The answer had "me" in lower case; names are stored in upper case so that they can be
  // compared.
  EXPECT_EQ(q.storages[1].name, "ME");
  EXPECT_EQ(q.storages[1].total, 100u);
  EXPECT_EQ(q.storages[2].used, 1u);

  // The flags separate three situations: no +CPMS line, a line without any content, and a line
  // with content. A bad entry is dropped while reports stays true, and the good SM before a cut ME
  // is kept. The count 99999999999 does not fit in 32 bits.
  struct Case {
    const char* answer;
    bool answered, reports;
    size_t count;
  } cases[] = {
      {"+CPMS: \r\nOK\r\n", true, false, 0},                       // cannot tell its storages
      {"ERROR\r\n", false, false, 0},
      {"+CPMS: \"XYZ\",1,2\r\n", true, true, 0},                   // not a two-letter name
      {"+CPMS: \"SM\",-1,30\r\n", true, true, 0},                  // no count
      {"+CPMS: \"SM\",99999999999,30\r\n", true, true, 0},         // count past any storage
      {"+CPMS: \"SM\",1,30,\"ME\"\r\n", true, true, 1},            // cut short
  };
  for (const Case& c : cases) {
    CPMSState s = ParseCPMSQuery(c.answer);
    EXPECT_EQ(s.answered, c.answered) << c.answer;
    EXPECT_EQ(s.reportsStorages, c.reports) << c.answer;
    EXPECT_EQ(s.storages.size(), c.count) << c.answer;
  }

  OfferedStorages o = ParseCPMSOffered("+CPMS: (\"SM\",\"ME\",\"SR\"),(\"SM\",\"MT\"),(\"SM\")\r\nOK\r\n");
  EXPECT_TRUE(o.sm && o.me && o.sr);
  EXPECT_FALSE(o.mt) << "only the first list names where messages are read";
  // Without brackets the whole line counts as one list, so both names are offered.
  o = ParseCPMSOffered("+CPMS: \"ME\",\"MT\"\r\nOK\r\n");
  EXPECT_TRUE(o.me && o.mt && !o.sm);
  EXPECT_FALSE(ParseCPMSOffered("OK\r\n").answered);
}

TEST(ParseNumbers, ServiceCentreAndOwnNumber) {
  // Each answer goes to both parsers, and the one it is not meant for must return an empty string.
  // An own number reported without a plus gets one in front, and a number that has it already is
  // not given a second.
  struct Case {
    const char* answer;
    const char* csca;
    const char* cnum;
  } cases[] = {
      {"\r\n+CSCA: \"+447785016005\",145\r\n\r\nOK\r\n", "+447785016005", ""},
      {"+CSCA: +4477850160\r\n", "+4477850160", ""},
      {"+CSCA: \"+4477\",145\r\n", "", ""},                  // too short
      {"+CSCA: \"+44778x5016005\"\r\n", "", ""},             // junk inside
      {"+CSCA: \"\",129\r\n", "", ""},
      {"\r\n+CNUM: \"Own\",\"447700900999\",129\r\n\r\nOK\r\n", "", "+447700900999"},
      {"+CNUM: ,\"+447700900999\",145\r\n", "", "+447700900999"},
      {"+CNUM: \"Own\",\"+44 77x\",129\r\n", "", ""},
      {"+CNUM: \"Own\",\"\",129\r\n", "", ""},
      {"+CNUM: \"Own\"\r\n", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseCSCANumber(c.answer), c.csca) << c.answer;
    EXPECT_EQ(ParseCNUMNumber(c.answer), c.cnum) << c.answer;
  }
  // Overlong numbers, 61 characters here and 51 digits below, are refused whole, since a cut
  // number would be a different one.
  std::string longCsca = "+CSCA: \"+" + std::string(60, '4') + "\"\r\n";
  EXPECT_EQ(ParseCSCANumber(longCsca.c_str()), "");
  std::string longCnum = "+CNUM: ,\"" + std::string(51, '4') + "\"\r\n";
  EXPECT_EQ(ParseCNUMNumber(longCnum.c_str()), "");

  std::vector<std::string> v = ParseCNMIValues("\r\n+CNMI: 2, 1,0,1,0,9\r\nOK\r\n");
  // Five values are kept, so the sixth, 9, is dropped; the blank before the second value is
  // trimmed.
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[1], "1");
  EXPECT_EQ(v[3], "1");
}

TEST(ModemCharset, TextGoesOutOnlyWhenTheSetCarriesIt) {
  // In the GSM set u-umlaut is 0x7E, which prints as a tilde, sharp s is 0x1E and the dollar sign
  // is 0x02. UCS2 goes out as four hex digits per character, 0041 and 20AC. The literals are split
  // after some escapes because a hex escape would otherwise swallow a following "e" or "5".
  struct Case {
    const char* charset;
    const char* text;
    bool ok;
    std::string out;
  } cases[] = {
      {"GSM", "Gr\xC3\xBC\xC3\x9F""e $5", true, "Gr~\x1e""e \x02""5"},  // GSM codes, not Latin-1
      {"GSM", "A[1]", false, ""},                                       // behind ESC, which cancels
      {"GSM", "\xE2\x82\xAC""5", false, ""},                              // euro, also behind ESC
      {"GSM", "\xD0\x96", false, ""},                                   // Cyrillic
      {"GSM", "a@b", false, ""},                                        // "@" is code 0
      {"IRA", "plain", true, "plain"},
      {"IRA", "caf\xC3\xA9", false, ""},
      {"8859-1", "caf\xC3\xA9", true, "caf\xE9"},
      {"8859-1", "\xE2\x82\xAC", false, ""},
      {"UCS2", "A\xE2\x82\xAC", true, "004120AC"},
      {"IRA", "bad\x1a", false, ""},  // Ctrl-Z would send early
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(ToModemCharset(c.charset, c.text, out), c.ok) << c.charset << " " << c.text;
    // After a refusal the content of out is left unchecked, so callers should go by the return
    // value.
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.charset << " " << c.text;
      // The way back must give the original UTF-8, which shows that nothing was replaced by a
      // lookalike on the way out.
      EXPECT_EQ(FromModemCharset(c.charset, out), c.text) << c.charset;
    }
  }
}
