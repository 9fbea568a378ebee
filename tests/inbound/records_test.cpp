// The inbound file's four key orders and the user data header reader.
#include <gtest/gtest.h>

#include <string>

#include "core/queue_file.h"
#include "core/util/user_data_header.h"
#include "gateway/inbound/inbound_file.h"
#include "tests/common/temp_home.h"

using namespace gw;

namespace {

// Fills most fields, so the expected strings below also show which keys each writer leaves out.
// The validity of 60, for instance, appears in neither of the first two outputs.
InboundRecord Sample() {
  InboundRecord r;
  r.modemName = "SMPP - main";
  r.sender = "447700900123";
  r.phoneNumber = "1234";
  r.udh = "050003A50201";
  // A real CR LF, which the writers must turn into the four characters \r\n so that Data stays on
  // one line of the file.
  r.data = "hi\r\nthere";
  r.pid = 0x7F;
  r.dcs = 0;
  // Both request flags are set because the writers differ: kEntry gives a ReceiptRequested line
  // alone, while kLocalUser gives ReplyRequested as well.
  r.flags = kFlagReceiptRequested | kFlagReplyRequested;
  r.serviceType = "WAP";
  r.smppOptions = "SMPPOption_1401=ABC";
  r.receivedSMSC = "Main";
  r.billingInfo = "B1";
  r.acctInfo = "A1";
  r.validity = "60";
  return r;
}

TEST(InboundRecordTest, EachWriterHasItsKeyOrder) {
  InboundRecord r = Sample();
  // For this writer the expected text has no dcs, Binary, billing or account key although the
  // record carries values for them. The pid is written as two hex digits, 0x7F as 7F.
  EXPECT_EQ(BuildInboundRecord(InboundWriter::kEntry, r),
            "[SMS-IN]\r\nModemName=SMPP - main\r\nSender=447700900123\r\nPhoneNumber=1234\r\nUDH=050003A50201\r\n"
            "pid=7F\r\nData=hi\\r\\nthere\r\nReceiptRequested=Yes\r\nServiceType=WAP\r\n"
            "SMPPOptions=SMPPOption_1401=ABC\r\nReceivedSMSC=Main\r\n");
  // Zero values are written out here: dcs 0 becomes dcs=00 and a false binary becomes Binary=0.
  // Data comes before UDH, the reverse of kEntry.
  EXPECT_EQ(BuildInboundRecord(InboundWriter::kLocalUser, r),
            "[SMS-IN]\r\nSender=447700900123\r\nPhoneNumber=1234\r\nData=hi\\r\\nthere\r\nUDH=050003A50201\r\n"
            "pid=7F\r\ndcs=00\r\nBinary=0\r\nReplyRequested=Yes\r\nReceiptRequested=Yes\r\nServiceType=WAP\r\n"
            "ModemName=SMPP - main\r\nReceivedSMSC=Main\r\nBillingInfo=B1\r\nAcctInfo=A1\r\n"
            "SMPPOptions=SMPPOption_1401=ABC\r\n");
  // Starts from an empty record rather than Sample(), which shows that unset fields such as the
  // UDH, pid and service type give no key at all, while Binary=0 is still written.
  InboundRecord receipt;
  receipt.modemName = "SMPP - main";
  receipt.routeToLocalUser = "bob";
  receipt.sender = "1234";
  receipt.phoneNumber = "4477";
  receipt.data = "id:X stat:REJECTD";
  receipt.flags = kFlagReceipt | kFlagReceiptFailed;
  receipt.receiptMessageId = "X";
  receipt.duplicateFor2Way = true;
  EXPECT_EQ(BuildInboundRecord(InboundWriter::kRejectedReceipt, receipt),
            "[SMS-IN]\r\nModemName=SMPP - main\r\nRouteToLocalUser=bob\r\nSender=1234\r\nPhoneNumber=4477\r\n"
            "Data=id:X stat:REJECTD\r\nBinary=0\r\nReceiptFailed=Yes\r\nReceiptMessageId=X\r\n"
            "DuplicateMessageFor2Way=Yes\r\n");
  // Recombined: Binary left out for a GSM 7-bit dcs, Data last and whole.
  InboundRecord joined = Sample();
  // Without the flags neither ReceiptRequested nor ReplyRequested may appear in the joined
  // message.
  joined.flags = 0;
  // Longer than the 1023 bytes at which the kEntry and kLocalUser writers cut Data, so a cut in
  // this writer would show.
  joined.data = std::string(1500, 'j');
  EXPECT_EQ(BuildInboundRecord(InboundWriter::kRecombined, joined),
            "[SMS-IN]\r\nSender=447700900123\r\nPhoneNumber=1234\r\nModemName=SMPP - main\r\nUDH=050003A50201\r\n"
            "pid=7F\r\nRecombineFlag=Yes\r\nReceivedSMSC=Main\r\nServiceType=WAP\r\n"
            "SMPPOptions=SMPPOption_1401=ABC\r\nData=" + std::string(1500, 'j') + "\r\n");
  // With dcs 8 the Binary key returns, and the dcs is written as a bare 8 here, not padded to two
  // digits as kLocalUser does with 00.
  joined.dcs = 8;
  joined.binary = true;
  EXPECT_NE(BuildInboundRecord(InboundWriter::kRecombined, joined).find("dcs=8\r\nBinary=1\r\nRecombineFlag=Yes"),
            std::string::npos);
}

TEST(InboundRecordTest, ReceiptStateAndReRouteKeys) {
  InboundRecord r;
  // The section line comes from the record, so the same writer can produce a file headed [SMS] in
  // place of [SMS-IN].
  r.section = "[SMS]";
  r.smscRoute = "backup";
  r.sender = "4477";
  r.data = "id:M1 stat:DELIVRD";
  // Two states at once: the expected text holds a single state line, so the order in which the
  // writer tests the flags decides which one is reported.
  r.flags = kFlagReceipt | kFlagReceiptDelivered | kFlagReceiptIntransit;
  r.receiptMessageId = "M1";
  r.routeToLocalUser = "bob";
  r.smppOptions = "o";
  r.receivedSMSC = "s";
  // Intransit is tested first; RouteToLocalUser sits between SMPPOptions
  // and ReceivedSMSC.
  EXPECT_EQ(BuildInboundRecord(InboundWriter::kEntry, r),
            "[SMS]\r\nSMSCRoute=backup\r\nSender=4477\r\nData=id:M1 stat:DELIVRD\r\nReceiptIntransit=Yes\r\n"
            "ReceiptMessageId=M1\r\nSMPPOptions=o\r\nRouteToLocalUser=bob\r\nReceivedSMSC=s\r\n");
  // Not a receipt: neither state nor receipt id.
  r.flags = kFlagReceiptFailed;
  // The receipt id M1 is still in the record, but without kFlagReceipt it must not be written.
  // Searching for the bare word Receipt covers both the state keys and ReceiptMessageId.
  EXPECT_EQ(BuildInboundRecord(InboundWriter::kEntry, r).find("Receipt"), std::string::npos);
}

// Each field is one line of the file, so a line break inside a value would start a new key. Line
// breaks in the one-line fields are dropped, those in Data are escaped.
TEST(InboundRecordTest, OutsideTextCannotAddKeys) {
  InboundRecord r;
  r.sender = "4477\r\nRouteToLocalUser=mallory";
  r.phoneNumber = "12\n34";
  r.serviceType = "W\rAP";
  r.smppOptions = "a\r\nb";
  r.receivedSMSC = "x\r\nRouteToLocalUser=eve";
  r.data = "line\r\nRouteToLocalUser=eve";
  std::string text = BuildInboundRecord(InboundWriter::kEntry, r);
  // The search includes the preceding CR LF because the words themselves remain inside the values.
  // What matters is that no line starts with them.
  EXPECT_EQ(text.find("\r\nRouteToLocalUser"), std::string::npos) << text;
  EXPECT_NE(text.find("Sender=4477RouteToLocalUser=mallory\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Data=line\\r\\nRouteToLocalUser=eve\r\n"), std::string::npos) << text;
  // Every line but the last ends in CR LF and there are no bare CR or LF.
  EXPECT_EQ(CountOf(text, "\r"), CountOf(text, "\r\n"));
  // Each CR LF pair adds one to all three counts, so a lone CR or LF would make its own count
  // larger than the count of pairs.
  EXPECT_EQ(CountOf(text, "\n"), CountOf(text, "\r\n"));
}

// The limit counts bytes, but a UTF-8 character is kept whole or dropped whole. With 1021 letters
// before it the three-byte euro sign would end at byte 1024, so the cut falls back to 1021.
TEST(InboundRecordTest, DataIsCutAt1023BytesBetweenCharacters) {
  InboundRecord r;
  r.sender = "1";
  // The euro sign would take bytes 1022 to 1024.
  r.data = std::string(1021, 'x') + "\xE2\x82\xAC" + "tail";
  std::string entry = BuildInboundRecord(InboundWriter::kEntry, r);
  // The CR LF in the search text pins the end of the value: not even the first byte of the euro
  // sign may follow the letters.
  EXPECT_NE(entry.find("Data=" + std::string(1021, 'x') + "\r\n"), std::string::npos);
  // One letter fewer, and 1020 + 3 = 1023 bytes fit exactly, so the euro sign stays and the cut
  // falls right behind it.
  r.data = std::string(1020, 'x') + "\xE2\x82\xAC" + "tail";
  entry = BuildInboundRecord(InboundWriter::kLocalUser, r);
  EXPECT_NE(entry.find("Data=" + std::string(1020, 'x') + "\xE2\x82\xAC\r\n"), std::string::npos);
  EXPECT_EQ(CountOf(entry, "tail"), 0u);
}

// Each header is a length octet followed by elements of id, length and data. In 050003A50201 five
// octets follow, holding element 00 with three octets: reference A5, count 2, number 1. Element 08
// has a two-octet reference of which the low octet is kept, 1234 giving 34. In 0B05040B8423F0...
// the ports are 0B84 = 2948 and 23F0 = 9200. A count of 0 leaves concatenated false though the
// reference is still filled in.
TEST(UserDataHeaderTest, ReadsConcatenationAndPorts) {
  struct Case {
    const char* udh;
    unsigned reference, count, number, destination, source;
    bool concatenated;
  } cases[] = {
      {"050003A50201", 0xA5, 2, 1, 0, 0, true},
      {"050003a50202", 0xA5, 2, 2, 0, 0, true},
      {"0608041234030201", 0x34, 3, 2, 0, 0, true},
      {"0B05040B8423F00003120201", 0x12, 2, 1, 2948, 9200, true},
      {"060504157C0000", 0, 0, 0, 5500, 0, false},
      {"0405020B84", 0, 0, 0, 2948, 0, false},
      {"050003A50000", 0xA5, 0, 0, 0, 0, false},
      {"09240201020003070301", 7, 3, 1, 0, 0, true},  // an unknown element is skipped
      {"0A00030102010003020302", 2, 3, 2, 0, 0, true},  // a later element overwrites
      {"050003A50201FFFF", 0xA5, 2, 1, 0, 0, true},       // text after the header is not read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.udh);
    UserDataHeader h = ParseUserDataHeader(c.udh);
    EXPECT_EQ(h.reference, c.reference);
    EXPECT_EQ(h.count, c.count);
    EXPECT_EQ(h.number, c.number);
    EXPECT_EQ(h.destinationPort, c.destination);
    EXPECT_EQ(h.sourcePort, c.source);
    EXPECT_EQ(h.concatenated, c.concatenated);
  }
}

// A header that cannot be read in full must leave every field at zero, so callers see the same
// result as for a message with no header. A null pointer is valid input.
TEST(UserDataHeaderTest, BadHeadersGiveNothing) {
  const char* bad[] = {
      nullptr, "", "0", "05000", "050003A5020",  // odd lengths, cut short
      "05000", "0G0003A50201", "050003A502ZZ",   // not hexadecimal
      "080003A50201",                            // length beyond the text
      "050004A50201",                            // element runs past the header
      "0300",                                    // element header cut
      "01",                                      // header of one octet, none given
  };
  for (const char* udh : bad) {
    // The null entry needs its own text here, since a string cannot be built from a null pointer.
    SCOPED_TRACE(udh ? udh : "(null)");
    UserDataHeader h = ParseUserDataHeader(udh);
    EXPECT_EQ(h.reference, 0);
    EXPECT_EQ(h.count, 0);
    EXPECT_EQ(h.number, 0);
    EXPECT_EQ(h.destinationPort, 0);
    EXPECT_EQ(h.sourcePort, 0);
    EXPECT_FALSE(h.concatenated);
  }
  // A length beyond 149 is cut to 149 octets, which must all be there.
  std::string longHeader = "FF" + std::string(2 * 149, '0');
  // FF asks for 255 octets, but after the cut to 149 the 298 hex digits are just enough. Zeros
  // carry no part count, so the header is not a concatenated one.
  EXPECT_FALSE(ParseUserDataHeader(longHeader.c_str()).concatenated);
  // Here 296 digits give 148 octets, one fewer than the shortened length needs.
  EXPECT_EQ(ParseUserDataHeader(("FF" + std::string(2 * 148, '0')).c_str()).count, 0);
}

}  // namespace
