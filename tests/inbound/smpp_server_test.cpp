// The SMPP server's pure parts and its submission step, called as the
// engine calls it, against a real data folder: the ThrottleSpeed field,
// segments of long texts and packed binary data, forced senders, option
// filtering, refusals that leave nothing queued and charge nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/credit.h"
#include "core/queue_file.h"
#include "core/user_state.h"
#include "core/util/gsm_text.h"
#include "core/util/user_data_header.h"
#include "gateway/inbound/smpp/smpp_submit.h"
#include "gateway/inbound/smpp/throttle_speed.h"
#include "platform/plomet/plomet.h"
#include "tests/inbound/inbound_fixture.h"

namespace {

// The field reads messages/seconds/connections, and the interval is seconds * 1000 / messages in
// whole milliseconds: 7/10 gives 10000 / 7 = 1428. No messages give an interval of 0, very long
// intervals are capped, and larger numbers stop at 999999999. Parsing ends at the first character
// that does not fit, keeping what was read before it.
TEST(ThrottleSpeed, FieldsIntervalAndGarbage) {
  struct Case {
    const char* text;
    uint32_t m, s, n, intervalMs;
  } cases[] = {
      {"10/1/6", 10, 1, 6, 100},
      {"5/2", 5, 2, 0, 400},
      {"3", 3, 0, 0, 333},  // s = 0 counts as one second
      {"7  /10", 7, 10, 0, 1428},
      {"7/10 /3", 7, 10, 0, 1428},  // no blank before the second '/'
      {"0/1/2", 0, 1, 2, 0},
      {"1/99999", 1, 99999, 0, gw::kMaxSubmitIntervalMs},
      {"999999999/0/0", 999999999, 0, 0, 0},
      {"99999999999999999999/1/1", 999999999, 1, 1, 0},
      {"abc", 0, 0, 0, 0},
      {"10/", 10, 0, 0, 100},
      {"/5", 0, 0, 0, 0},
      {" 10/1", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    gw::ThrottleSpeed t = gw::ParseThrottleSpeed(c.text, strlen(c.text));
    EXPECT_EQ(t.messages, c.m) << c.text;
    EXPECT_EQ(t.seconds, c.s) << c.text;
    EXPECT_EQ(t.connections, c.n) << c.text;
    EXPECT_EQ(t.intervalMs, c.intervalMs) << c.text;
  }
  // The record's field is not NUL-terminated when full.
  const char full[10] = {'1', '0', '/', '1', '/', '6', '6', '6', '6', '6'};
  // All ten characters are in use, so the parser has to stop at the length it is given. Reading
  // further would run past the array.
  EXPECT_EQ(gw::ParseThrottleSpeed(full, sizeof full).connections, 66666u);
}

// Calls the submission step directly, without a network connection, and reads back the records it
// leaves in the queue.
class SmppSubmitTest : public InboundTest {
 protected:
  unsigned Submit(const char* account, const char* sender, const char* recipient, int dcs, const char* udh,
                  const std::string& data, int binary, const char* extras = "", int flags = 0) {
    // Cleared before each call so that an id left from an earlier submission cannot pass for the
    // new one.
    id_[0] = '\0';
    return gw::SMPPServerReceiveMessageCallback("127.0.0.1", account, sender, recipient, 0, dcs, udh, data.c_str(),
                                                flags, binary, "", id_, extras);
  }
  // Loads the records in the order in which Files lists them, so an index into this result also
  // fits a list from Files taken at the same time.
  std::vector<core::SMSMessageRecord> Queued() {
    std::vector<core::SMSMessageRecord> out;
    for (const std::string& p : Files("Q/", "req")) {
      osf::File f;
      EXPECT_EQ(osf::OpenFile(p, osf::kRead, osf::kShareReadWrite, osf::kOpenExisting, false, f), 0);
      out.emplace_back();
      core::LoadSMSMessage(f, out.back());
    }
    return out;
  }
  char id_[PLOMET_MESSAGE_ID_SIZE] = "";
};

// LongTextDCS makes the segments packed septets under dcs F0, hence Binary is 1 although plain
// text was submitted.
TEST_F(SmppSubmitTest, LongTextBecomesSegmentsAndTheClientGetsTheFirstId) {
  Korvel("LongTextDCS=F0\n");
  std::string text;
  for (int i = 0; i < 200; ++i) text += static_cast<char>('a' + i % 26);
  ASSERT_EQ(Submit("alice", "4471", "447700900001", 0, "", text, 0, "", 0x02), 0u);
  std::vector<std::string> files = Files("Q/", "req");
  ASSERT_EQ(files.size(), 2u);
  std::vector<core::SMSMessageRecord> q = Queued();
  std::string joined;
  // The files need not be listed in segment order, so each round picks the record whose header
  // carries the wanted number.
  for (int number = 1; number <= 2; ++number) {
    for (size_t i = 0; i < q.size(); ++i) {
      core::UserDataHeader h = core::ParseUserDataHeader(q[i].UDH);
      if (h.number != number) continue;
      EXPECT_EQ(h.count, 2);
      EXPECT_EQ(q[i].Binary, 1);
      EXPECT_EQ(q[i].dcs, 0xF0);
      EXPECT_EQ(std::string(q[i].SubmitUser), "alice");
      EXPECT_TRUE(q[i].Flags & gw::kFlagReceiptRequested);
      if (number == 1) {
        // The id handed to the client must name the file of the first segment.
        EXPECT_NE(files[i].find(std::string(id_) + ".req"), std::string::npos);
      }
      std::vector<uint8_t> septets(400);
      // The 6 is the header's size in octets. Its 48 bits end one bit short of a septet boundary,
      // and the unpacker needs the size to skip that fill bit.
      size_t n = core::UnpackHexSeptets(q[i].Data, septets.data(), 399, 6);
      joined += core::GSMSeptetsToUTF8(septets.data(), n);
    }
  }
  EXPECT_EQ(joined, text);
}

TEST_F(SmppSubmitTest, PackedBinaryIsCutBySeptetsEachSentOnceInOrder) {
  // With this off, the port element may stand in the first segment alone, while the concatenation
  // element is in each.
  Korvel("RepeatUDHAllSegments=No\n");
  // 400 septets behind a port element, packed as the engine hands them.
  std::vector<uint8_t> codes(400);
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<uint8_t>('A' + i % 26);
  const std::string udh = "0605040B8423F0";
  std::string data;
  // Half the hex digits is the header's size in octets, here 7, which fixes the fill bits in front
  // of the text. Segments have headers of other sizes, so the text cannot simply be cut at octets
  // but must be packed anew.
  core::PackSeptetsToHex(codes.data(), codes.size(), data, udh.size() / 2);
  ASSERT_EQ(Submit("alice", "1", "4402", 0, udh.c_str(), data, 1), 0u);
  std::vector<core::SMSMessageRecord> q = Queued();
  // 400 septets at no more than 160 a message need at least three.
  ASSERT_GE(q.size(), 3u);
  std::vector<uint8_t> back;
  for (unsigned number = 1; number <= q.size(); ++number) {
    for (const core::SMSMessageRecord& r : q) {
      core::UserDataHeader h = core::ParseUserDataHeader(r.UDH);
      if (h.number != number) continue;
      EXPECT_EQ(h.count, q.size());
      EXPECT_EQ(h.destinationPort != 0, number == 1) << r.UDH;  // the port element in the first only
      std::vector<uint8_t> part(200);
      size_t n = core::UnpackHexSeptets(r.Data, part.data(), 199, strlen(r.UDH) / 2);
      EXPECT_LE(n, 160u);
      back.insert(back.end(), part.begin(), part.begin() + static_cast<long>(n));
    }
  }
  // Full equality proves that no septet was lost, doubled or moved at the cuts.
  EXPECT_EQ(back, codes);
}

// A sender that is not in the forced list is replaced by the first entry, 9999 becoming 1234,
// while 5678 is listed and stays.
TEST_F(SmppSubmitTest, ForcedSenderAndListedOptions) {
  Korvel("", "[SMPPOptions]\n1403=Yes\n");
  // The state is held until the end so that the setting made in memory is the one both submissions
  // see.
  core::UserState* st = core::AcquireUserState("fred");
  snprintf(st->smppForcedSender, sizeof st->smppForcedSender, "1234,5678");
  // Option 1403 is enabled in [SMPPOptions] and kept, 0501 is not and is dropped. ServiceType goes
  // to a field of its own.
  ASSERT_EQ(Submit("fred", "9999", "4401", 0, "", "x", 0, "SMPPOption_1403=abc;SMPPOption_0501=zz;ServiceType=CMT"), 0u);
  ASSERT_EQ(Submit("fred", "5678", "4402", 0, "", "y", 0), 0u);
  std::vector<core::SMSMessageRecord> q = Queued();
  ASSERT_EQ(q.size(), 2u);
  for (const core::SMSMessageRecord& r : q) {
    if (std::string(r.PhoneNumber) == "4401") {
      EXPECT_STREQ(r.Sender, "1234");
      EXPECT_STREQ(r.SMPPOptions, "SMPPOption_1403=abc");
      EXPECT_STREQ(r.ServiceType, "CMT");
    } else {
      EXPECT_STREQ(r.Sender, "5678");
    }
  }
  // Emptied before the release so that the forced sender does not outlive this test.
  st->smppForcedSender[0] = '\0';
  core::ReleaseUserState(st);
}

TEST_F(SmppSubmitTest, RefusalsQueueNothingAndChargeNothing) {
  // Credit for one segment of a two-segment text: the whole message is
  // refused, the balance kept.
  ASSERT_TRUE(core::EnableUserCredit("gina"));
  // A negative charge adds credit. One segment costs 1000, so 1500 pays for one but not for the
  // two that 200 characters need.
  core::ChargeUserCredit("gina", nullptr, -1500, core::kCreditDebit);
  std::string text(200, 'a');
  EXPECT_EQ(Submit("gina", "1", "4401", 0, "", text, 0), 0x58u);
  // Charging 0 in check mode reads the balance without changing it.
  EXPECT_EQ(core::ChargeUserCredit("gina", nullptr, 0, core::kCreditCheck), 1500);
  EXPECT_EQ(Submit("gina", "1", "4401", 0, "", "short", 0), 0u);
  EXPECT_EQ(core::ChargeUserCredit("gina", nullptr, 0, core::kCreditCheck), 500);
  ASSERT_EQ(Files("Q/", "req").size(), 1u);

  struct Case {
    const char* what;
    const char* recipient;
    const char* extras;
    unsigned status;
  } cases[] = {
      {"no recipient", "", "", 0x0B},
      {"control characters only", "\x10\t", "", 0x0B},
      {"unknown route", "4401", "SMSCRouteInfo=nowhere", 0xC4},
      {"another account's queue", "4401", "RouteToLocalUser=bob", 0x45},
  };
  // The balance of 500 would not pay for a message, yet each case reports its own status and not
  // 0x58, so these reasons take precedence over missing credit.
  for (const Case& c : cases) EXPECT_EQ(Submit("gina", "1", c.recipient, 0, "", "x", 0, c.extras), c.status) << c.what;
  // More segments than a concatenation header can count.
  EXPECT_EQ(Submit("gina", "1", "4401", 4, "", std::string(70000, 'A'), 1), 0x01u);
  // Still just the short message accepted above. The 70000 hex digits are 35000 octets, and at 134
  // octets behind a six-octet header that makes 262 segments, more than the 255 a one-octet count
  // can hold.
  EXPECT_EQ(Files("Q/", "req").size(), 1u);
  core::ChargeUserCredit("gina", nullptr, -1000, core::kCreditDebit);
  // Naming another account's queue was refused above, but an account may route to itself. The
  // top-up to 1500 covers this one segment.
  EXPECT_EQ(Submit("gina", "1", "4401", 0, "", "x", 0, "RouteToLocalUser=gina"), 0u);
}

}  // namespace
