// DeliverMMSMessage's outbound-route branch into a temporary data folder:
// the VASP queue pairs as Python's configparser and tshark read them, the
// split at MaxRecipsPerMMS, reports sent on over a route, refusals that
// leave nothing, and a pair never seen without its whole record.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "mmsc/delivery/deliver.h"
#include "mmsc/store/store_id.h"
#include "tests/mmsc_route_delivery/route_fixture.h"

namespace {

using namespace storetest;
namespace fs = std::filesystem;

// Sends messages through Deliver and then looks at the queue from outside: Pairs finds the PDUs,
// RecordOf names the record beside each one, and Config lets Python read that record, so the
// format is not judged by the code that wrote it.
class RouteQueueTest : public RouteDeliveryTest {
 protected:
  // The queued pairs: .MMS path (below the data folder) -> its record.
  std::vector<std::string> Pairs() {
    std::vector<std::string> out;
    // The size check keeps the subtraction from wrapping on short names. Only .MMS files count, so
    // a record left without its PDU is not reported as a pair.
    for (const std::string& f : FilesBelow(home_ + "VASPQ/"))
      if (f.size() > 4 && f.substr(f.size() - 4) == ".MMS") out.push_back(home_ + "VASPQ/" + f);
    return out;
  }
  // Swaps the last four characters, so "x/a.MMS" gives "x/a.INI"; the path must have an ending of
  // that length.
  static std::string RecordOf(const std::string& mms) { return mms.substr(0, mms.size() - 4) + ".INI"; }
  // Python's configparser over a record: the expression's value printed.
  static std::string Config(const std::string& ini, const std::string& expression) {
    // Setting optionxform to str keeps the case of keys such as Recip1, which configparser would
    // otherwise turn to lower case, and interpolation=None leaves percent signs alone. The
    // expression stands inside double quotes on a shell command line, so it may hold single quotes
    // only. print ends the output with a newline, which the expected values include.
    return RunCommand("python3 -c \"import configparser,sys; c = configparser.ConfigParser(strict=False, "
                      "interpolation=None); c.optionxform = str; c.read(sys.argv[1]); print(" +
                      expression + ")\" " + ini);
  }
};

TEST_F(RouteQueueTest, AMessageForARouteIsOnePairAsIndependentReadersSeeIt) {
  // All four entries name the same route and so share one pair. The last one carries line breaks
  // that would open a second [Routing] section if they were written as they are.
  ASSERT_TRUE(Deliver(Fixture("send_req.bin"),
                      {"TO: +4791000001/TYPE=VASP:partner", "CC: ann@example.com/TYPE=VASP:partner",
                       "BCC: +4791000003/TYPE=VASP:partner", "TO: +4791\r\n[Routing]\r\nRetryCount=99/TYPE=VASP:partner"}))
      << d_.error;
  auto pairs = Pairs();
  ASSERT_EQ(pairs.size(), 1u) << ::testing::PrintToString(FilesBelow(home_));
  std::string ini = RecordOf(pairs[0]);
  // Each CR and LF has become a space, so "+4791\r\n[Routing]" reads "+4791  [Routing]" inside the
  // value of Recip4, and the real Routing section holds its two keys and no RetryCount.
  EXPECT_EQ(Config(ini, "dict(c['Recipients']), dict(c['Routing'])"),
            "{'Recip1': '+4791000001/TYPE=VASP:partner', 'Recip2': 'ann@example.com/TYPE=VASP:partner', "
            "'Recip3': '+4791000003/TYPE=VASP:partner', 'Recip4': '+4791  [Routing]  RetryCount=99/TYPE=VASP:partner'}"
            " {'MessageID': '" + d_.localId + "@mmsc.example', 'SenderAddress': '+4790000001/TYPE=PLMN'}\n");
  // The message is not stored for phones, but its record is there for the
  // reports that come back.
  EXPECT_FALSE(Exists(home_ + "MMSCDATA/" + d_.localId + ".MMS"));
  EXPECT_EQ(Config(home_ + "MMSCDATA/" + d_.localId + ".INI",
                   "c['Message']['Sender'], c['Message']['DeliveryNotification']"),
            "+4790000001 Yes\n");
  // The skip leaves the test at this point, so the record checks above run on every machine, but
  // the PDU checks below, the comparison of the body included, need the tools.
  if (!HaveTshark()) GTEST_SKIP() << "tshark and text2pcap (Debian tshark) are not installed";
  std::string shown = TsharkPDUs({pairs[0]});
  EXPECT_EQ(shown.find("Malformed"), std::string::npos) << shown;
  char tid[16];
  std::snprintf(tid, sizeof tid, "%08X", d_.messageNumber);
  // In the PDU the route's type is replaced: phone numbers are shown with /TYPE=PLMN and the mail
  // address with no type. The transaction id is the message number as eight hex digits.
  for (std::string line : {std::string("X-Mms-Message-Type: m-send-req"), "X-Mms-Transaction-ID: " + std::string(tid),
                           std::string("X-Mms-MMS-Version: 1.0"), "Message-Id: " + d_.localId + "@mmsc.example",
                           std::string("From: +4790000001/TYPE=PLMN"), std::string("To: +4791000001/TYPE=PLMN"),
                           std::string("Cc: ann@example.com"), std::string("To: +4791  [Routing]  RetryCount=99/TYPE=PLMN"),
                           std::string("X-Mms-Delivery-Report: Yes")})
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown.substr(0, 6000);
  // The BCC recipient is Recip3 in the record, which is what the route needs, but the PDU must not
  // reveal it to the other recipients.
  EXPECT_EQ(shown.find("Bcc"), std::string::npos);
  // The body is the submitted one, byte for byte.
  std::string pdu = ReadText(pairs[0]), sent = Fixture("send_req.bin");
  // The header fields are written anew, so only the last 2000 bytes are compared. The fixture must
  // be at least that long, or the subtraction wraps and substr throws.
  std::string tail = sent.substr(sent.size() - 2000);
  EXPECT_EQ(pdu.substr(pdu.size() - tail.size()), tail);
}

// Many recipients go in pairs of MaxRecipsPerMMS, each with the same PDU;
// from 11 entries on the PDU names nobody.
TEST_F(RouteQueueTest, ManyRecipientsAreSplitIntoPairsWithTheSamePDU) {
  Ini(std::string(kRouteIni) + "MaxRecipsPerMMS=1000\r\n");
  std::vector<std::string> entries;
  // Counting from 10000 gives 2500 different numbers of equal length, +47910010000 to
  // +47910012499.
  for (int i = 0; i < 2500; ++i) entries.push_back("TO: +479100" + std::to_string(10000 + i) + "/TYPE=VASP:partner");
  ASSERT_TRUE(Deliver(Fixture("send_req.bin"), entries)) << d_.error;
  auto pairs = Pairs();
  ASSERT_EQ(pairs.size(), 3u);
  // A multiset, because the order of the pairs is not fixed and two of them have the same count,
  // which a set would merge.
  std::multiset<std::string> counts;
  std::set<std::string> all;
  for (const std::string& p : pairs) {
    EXPECT_EQ(ReadText(p), ReadText(pairs[0]));
    std::string out = Config(RecordOf(p), "len(c['Recipients']), c['Recipients']['Recip1'], "
                                          "' '.join(c['Recipients'].values()), c['Routing']['MessageID']");
    counts.insert(out.substr(0, out.find(' ')));
    // The output is the count, Recip1, all the values and the message id, separated by spaces. The
    // values therefore start after the second space.
    std::string values = out.substr(out.find(' ', out.find(' ') + 1) + 1);
    for (size_t at = 0; at < values.size();) {
      size_t end = values.find(' ', at);
      if (end == std::string::npos) end = values.size();
      std::string v = values.substr(at, end - at);
      // Leaves out the last token, the message id with its newline, which has no route type.
      if (v.find("/TYPE=VASP:") != std::string::npos) all.insert(v);
      at = end + 1;
    }
  }
  EXPECT_EQ(counts, (std::multiset<std::string>{"1000", "1000", "500"}));
  // The counts add up to 2500 and so do the different values, so no recipient is missing and none
  // is queued twice.
  EXPECT_EQ(all.size(), 2500u) << "every recipient once";

  struct Case {
    size_t entries;
    bool named;
  } cases[] = {{10, true}, {11, false}};
  for (const Case& c : cases) {
    // Removes the pairs of the earlier deliveries, so that Pairs finds just the one made in this
    // round.
    fs::remove_all(home_ + "VASPQ");
    // The same entry is repeated on purpose: repeats are not merged, and the record still counts
    // 10 or 11 recipients.
    std::vector<std::string> list(c.entries, "TO: +4791000001/TYPE=VASP:partner");
    ASSERT_TRUE(Deliver(Fixture("send_req.bin"), list)) << d_.error;
    auto one = Pairs();
    ASSERT_EQ(one.size(), 1u);
    std::string pdu = ReadText(one[0]);
    // The byte 0x97 is the To field's code, with the address text directly after it. Searching for
    // both together finds the address only where it is a To field.
    std::string to = std::string("\x97") + "+4791000001/TYPE=PLMN";
    EXPECT_EQ(pdu.find(to) != std::string::npos, c.named) << c.entries;
    EXPECT_EQ(Config(RecordOf(one[0]), "len(c['Recipients'])"), std::to_string(c.entries) + "\n");
  }
}

// Reports go on over the route as the route's PDU kinds.
TEST_F(RouteQueueTest, ReportsAreQueuedAsDeliveryAndReadIndications) {
  std::string delivery = Fixture("delivery_ind.bin");
  // The queued report is still expected to show "Retrieved (0x81)" below, so a report without a
  // status goes out with that one.
  delivery.resize(delivery.size() - 2);  // without X-Mms-Status
  ASSERT_TRUE(Deliver(delivery, {"+4790000009/TYPE=VASP:partner"}, "+4790000002")) << d_.error;
  auto pairs = Pairs();
  ASSERT_EQ(pairs.size(), 1u);
  // The id is copied because the next Deliver fills d_ anew.
  std::string deliveryPDU = pairs[0], reportedId = d_.referencedId;
  EXPECT_EQ(Config(RecordOf(deliveryPDU), "c['Routing']['MessageID'], c['Routing']['SenderAddress']"),
            d_.referencedId + " +4790000002/TYPE=PLMN\n");
  // Moves the first PDU out of the queue, so that the next Pairs finds the read report alone. The
  // record left behind does not count.
  fs::rename(deliveryPDU, home_ + "delivery.MMS");
  ASSERT_TRUE(Deliver(Fixture("read_rec_ind.bin"), {"TO: +4790000001/TYPE=VASP:partner"}, "+4790000002"))
      << d_.error;
  pairs = Pairs();
  ASSERT_EQ(pairs.size(), 1u);
  std::string readPDU = pairs[0];
  EXPECT_EQ(Config(RecordOf(readPDU), "c['Routing']['MessageID']"), "20240131/07/0A1B2C3D@mmsc.example\n");
  EXPECT_TRUE(FilesBelow(home_ + "MMSCDATA/").empty()) << "reports leave no store record";
  if (!HaveTshark()) GTEST_SKIP() << "tshark and text2pcap (Debian tshark) are not installed";
  std::string shown = TsharkPDUs({home_ + "delivery.MMS", readPDU});
  EXPECT_EQ(shown.find("Malformed"), std::string::npos) << shown;
  // The delivery report's To is the reporting phone +4790000002, not the entry +4790000009 it is
  // queued for. The read report goes in as read_rec_ind and comes out as m-read-orig-ind.
  for (std::string line : {std::string("X-Mms-Message-Type: m-delivery-ind"), "Message-Id: " + reportedId,
                           std::string("To: +4790000002/TYPE=PLMN"), std::string("Status: Retrieved (0x81)"),
                           std::string("X-Mms-Message-Type: m-read-orig-ind"), std::string("From: +4790000002/TYPE=PLMN"),
                           std::string("To: +4790000001/TYPE=PLMN"), std::string("X-Mms-Read-Status: Read")})
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown.substr(0, 6000);
}

TEST_F(RouteQueueTest, RefusedRouteRecipientsLeaveNothing) {
  fs::create_directories(home_ + "VASPIN/acme");
  WriteText(home_ + "VASPIN/acme/VASP.INI", "[VASP]\r\nMMSRouting=~LOCALONLY\r\n");
  // The first case puts an acceptable phone before the refused route, so a phone copy stored
  // before all entries were checked would show up in MMSCDATA. The others use a route name with
  // path parts and an empty one. The error gives the address without its type.
  struct Case {
    std::string account;
    std::vector<std::string> entries;
    std::string error;
  } cases[] = {
      {"VASP:acme", {"+4790000002/TYPE=PLMN", "+4791000001/TYPE=VASP:partner"}, "Unsupported Recipient: +4791000001"},
      {"+4790000001", {"+4791000001/TYPE=VASP:../../KORVEL.INI"}, "Unsupported Recipient: +4791000001"},
      {"+4790000001", {"+4791000001/TYPE=VASP:"}, "Unsupported Recipient: +4791000001"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Deliver(Fixture("send_req.bin"), c.entries, "+4790000001", c.account)) << c.error;
    EXPECT_EQ(d_.error, c.error);
    EXPECT_TRUE(FilesBelow(home_ + "VASPQ/").empty()) << c.error;
    EXPECT_TRUE(FilesBelow(home_ + "MMSCDATA/").empty()) << c.error;
  }
  // The local-only account still reaches phones.
  EXPECT_TRUE(Deliver(Fixture("send_req.bin"), {"+4790000002/TYPE=PLMN"}, "+4790000001", "VASP:acme")) << d_.error;
}

// A reader walking the queue while messages are queued never finds a
// .MMS whose record is missing or half written.
TEST_F(RouteQueueTest, APairIsNeverSeenWithoutItsWholeRecord) {
  std::atomic<bool> done{false};
  std::atomic<int> seen{0};
  std::string bad;
  std::thread reader([&] {
    while (!done.load()) {
      // With an error code a missing queue folder, as before the first message, just ends this
      // walk and the outer loop tries again. The throwing form would end the process from this
      // thread.
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(home_ + "VASPQ", ec); !ec && it != fs::end(it);
           it.increment(ec)) {
        std::string p = it->path().string();
        if (p.size() < 4 || p.substr(p.size() - 4) != ".MMS" || it->path().filename().string()[0] == '.') continue;
        ++seen;
        std::string record = ReadText(p.substr(0, p.size() - 4) + ".INI");
        // Recip2 is the last recipient written for these messages, so a record cut short before it
        // is caught. Only the first bad path is kept, and the main thread reads it after the join.
        if (record.find("Recip2=+4791000002/TYPE=VASP:partner\r\n") == std::string::npos && bad.empty()) bad = p;
      }
    }
  });
  // EXPECT and not ASSERT, because a return before the join would destroy a running thread.
  for (int i = 0; i < 60; ++i)
    EXPECT_TRUE(Deliver(Fixture("send_req.bin"),
                        {"+4791000001/TYPE=VASP:partner", "+4791000002/TYPE=VASP:partner"}))
        << d_.error;
  done = true;
  reader.join();
  EXPECT_EQ(bad, "");
  EXPECT_EQ(Pairs().size(), 60u);
}

}  // namespace
