// The SMPP codec, the SMS text forms and the message mapping of the engine.
#include <cstdio>
#include <random>

#include <gtest/gtest.h>

#include "platform/plomet/engine/message_map.h"
#include "platform/plomet/engine/pdu_codec.h"
#include "platform/plomet/engine/sms_text.h"
#include "platform/plomet/plomet.h"
#include "platform/gsm7/gsm_alphabet.h"

using namespace plomet;

namespace {

// Bad hex in a test's own data is reported with its text but does not stop the test.
std::string Hex(const std::string& h) {
  std::string b;
  EXPECT_TRUE(HexDecode(h, b)) << h;
  return b;
}

// A PDU from a hex body: header with the right command_length.
std::string Frame(uint32_t id, const std::string& bodyHex, uint32_t status = 0, uint32_t seq = 7) {
  std::string body = Hex(bodyHex);
  // The length covers the 16 header octets and the decoded body, not the hex digits: the body "00"
  // gives 17.
  uint32_t len = uint32_t(16 + body.size());
  std::string out;
  // The four header words go out in wire order, each with its highest octet first.
  for (uint32_t v : {len, id, status, seq})
    for (int s = 24; s >= 0; s -= 8) out.push_back(char(v >> s));
  return out + body;
}

// The length is passed separately, so NUL octets inside a PDU do not end it.
uint32_t DecodeBytes(const std::string& bytes, Pdu& pdu) {
  return Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), pdu);
}

Pdu SampleSubmit() {
  Pdu p;
  p.commandId = CMD_SUBMIT_SM;
  p.seq = 42;
  p.str[F_SERVICE_TYPE] = "WAP";
  p.num[F_SOURCE_ADDR_TON] = 5;
  p.str[F_SOURCE_ADDR] = "Vantrel";
  p.num[F_DEST_ADDR_NPI] = 1;
  p.str[F_DESTINATION_ADDR] = "447700900123";
  p.num[F_ESM_CLASS] = 0x40;
  p.num[F_REGISTERED_DELIVERY] = 1;
  p.num[F_DATA_CODING] = 8;
  p.str[F_VALIDITY_PERIOD] = "000001000000000R";
  // The length is given because the data holds NULs: a 6-octet concatenation header, announced by
  // esm_class 0x40, then "Hi" in UCS-2, as data_coding 8 says.
  p.str[F_SHORT_MESSAGE] = std::string("\x05\x00\x03\x01\x02\x01\x00H\x00i", 10);
  // One parameter is a known integer of two octets; the other has a tag the codec does not know
  // and must be carried through unchanged.
  p.SetTlvInt(TLV_USER_MESSAGE_REFERENCE, 0x1234, 2);
  p.SetTlv(0x1401, "ABC");
  return p;
}

}  // namespace

TEST(SmppCodec, EncodeDecodeRoundTripsEveryUsedPdu) {
  Pdu bind;
  bind.commandId = CMD_BIND_TRANSCEIVER;
  bind.str[F_SYSTEM_ID] = "user";
  bind.str[F_PASSWORD] = "secret";
  bind.str[F_SYSTEM_TYPE] = "VMA";
  bind.num[F_INTERFACE_VERSION] = 0x34;
  Pdu resp;
  resp.commandId = CMD_SUBMIT_SM_RESP;
  resp.str[F_MESSAGE_ID] = "0A1B2C";
  Pdu data;
  data.commandId = CMD_DATA_SM;
  data.str[F_SOURCE_ADDR] = std::string(64, '1');  // data_sm allows 64
  data.str[F_DESTINATION_ADDR] = "2";
  // 1000 octets cannot be counted by the single octet of sm_length, so they travel in the payload
  // parameter.
  data.SetTlv(TLV_MESSAGE_PAYLOAD, std::string(1000, 'x'));
  for (const Pdu& in : {bind, resp, data, SampleSubmit()}) {
    std::string bytes = Encode(in);
    Pdu out;
    ASSERT_EQ(DecodeBytes(bytes, out), ESME_ROK) << CommandName(in.commandId);
    EXPECT_EQ(out.commandId, in.commandId);
    EXPECT_EQ(out.seq, in.seq);
    EXPECT_EQ(out.str, in.str);
    EXPECT_EQ(out.num[F_ESM_CLASS], in.num[F_ESM_CLASS]);
    EXPECT_EQ(out.num[F_INTERFACE_VERSION], in.num[F_INTERFACE_VERSION]);
    // Stops here on a different count, because the loop below indexes both lists by the same
    // number. The order of the parameters has to survive too.
    ASSERT_EQ(out.tlvs.size(), in.tlvs.size());
    for (size_t i = 0; i < in.tlvs.size(); ++i) {
      EXPECT_EQ(out.tlvs[i].tag, in.tlvs[i].tag);
      EXPECT_EQ(out.tlvs[i].value, in.tlvs[i].value);
    }
  }
  // Error answers carry no body.
  Pdu nack;
  nack.commandId = CMD_SUBMIT_SM_RESP;
  nack.status = ESME_RTHROTTLED;
  // A message id is set on purpose: with an error status the encoder has to drop it and send the
  // bare 16-octet header.
  nack.str[F_MESSAGE_ID] = "x";
  EXPECT_EQ(Encode(nack).size(), 16u);
}

// Hex of text and its NUL.
std::string AsciiZ(const std::string& text) {
  std::string hex;
  char b[3];
  // Unsigned, because a negative char would be widened and print as FFFFFFE9 instead of E9, which
  // does not fit the buffer.
  for (unsigned char c : text) {
    snprintf(b, sizeof b, "%02X", c);
    hex += b;
  }
  return hex + "00";
}

// A submit_sm whose validity_period is text.
std::string ValidityFrame(const std::string& text) {
  // The mandatory fields of a submit_sm from "12" to "34". The five zero octets after the validity
  // period are regdel, replace, dcs, default id and an sm_length of 0.
  return Frame(CMD_SUBMIT_SM, "00" "00" "00" "313200" "01" "01" "333400" "00" "00" "00" "00" + AsciiZ(text) +
                                  "00" "00" "00" "00" "00");
}

TEST(SmppCodec, MalformedInputGetsTheMatchingStatus) {
  // submit_sm body pieces: service_type, ton, npi, source, ton, npi, dest,
  // esm, pid, prio, sched, validity, regdel, replace, dcs, default id.
  const std::string head = "00" "00" "00" "313200" "01" "01" "333400" "00" "00" "00" "00" "00" "00" "00" "00" "00";
  // head ends just before sm_length, so a case adds that octet itself: "C8" claims 200 octets
  // where two follow. With "FF" all 255 octets are present, so it is the limit of 254 that refuses
  // them. The expected status names the field at fault, which also fixes the order of the checks:
  // a long source address is reported even though the rest of the body is absent.
  struct Case {
    const char* what;
    std::string bytes;
    uint32_t status;
  } cases[] = {
      {"shorter than a header", Hex("0000000C0000001500000000"), ESME_RINVCMDLEN},
      {"length field disagrees", Frame(CMD_ENQUIRE_LINK, "").substr(0, 15), ESME_RINVCMDLEN},
      {"unknown command", Frame(0x00000099, ""), ESME_RINVCMDID},
      {"enquire_link with a body", Frame(CMD_ENQUIRE_LINK, "00"), ESME_RINVCMDLEN},
      {"string runs off the end", Frame(CMD_SUBMIT_SM, "0000003132"), ESME_RINVCMDLEN},
      {"source address too long", Frame(CMD_SUBMIT_SM, "000000" + std::string(44, '3') + "00"),
       ESME_RINVSRCADR},
      {"destination too long",
       Frame(CMD_SUBMIT_SM, "00000000" "0101" + std::string(44, '3') + "00"), ESME_RINVDSTADR},
      {"service type too long", Frame(CMD_SUBMIT_SM, "41414141414141"), ESME_RINVSERTYP},
      {"sm_length past the end", Frame(CMD_SUBMIT_SM, head + "C8" "4142"), ESME_RINVMSGLEN},
      {"sm_length 255", Frame(CMD_SUBMIT_SM, head + "FF" + std::string(510, 'A')), ESME_RINVMSGLEN},
      {"bad validity period",
       Frame(CMD_SUBMIT_SM, "00" "00" "00" "313200" "01" "01" "333400" "00" "00" "00" "00"
                            "313233343500" "00" "00" "00" "00" "00"),
       ESME_RINVEXPIRY},
      // Validity periods that are not SMPP times, one of them carrying an
      // extras item, and a schedule time of the wrong form.
      {"validity ;SMSCRouteInfo=Z", ValidityFrame(";SMSCRouteInfo=Z"), ESME_RINVEXPIRY},
      {"validity of 15 characters", ValidityFrame("000001000000000"), ESME_RINVEXPIRY},
      {"validity of 17 characters", ValidityFrame("0000010000000000R"), ESME_RINVEXPIRY},
      {"relative validity with a tenth", ValidityFrame("000001000000100R"), ESME_RINVEXPIRY},
      {"absolute validity in month 13", ValidityFrame("261301000000000+"), ESME_RINVEXPIRY},
      {"absolute validity 49 quarters off", ValidityFrame("261201000000049-"), ESME_RINVEXPIRY},
      {"schedule time ends in Z",
       Frame(CMD_SUBMIT_SM, "00" "00" "00" "313200" "01" "01" "333400" "00" "00" "00" + AsciiZ("000001000000000Z") +
                                "00" "00" "00" "00" "00" "00"),
       ESME_RINVSCHED},
      {"TLV header cut", Frame(CMD_SUBMIT_SM, head + "00" "0204"), ESME_RINVOPTPARSTREAM},
      {"TLV longer than the PDU", Frame(CMD_SUBMIT_SM, head + "00" "02040010" "0001"),
       ESME_RINVOPTPARSTREAM},
      {"known TLV of a wrong length", Frame(CMD_SUBMIT_SM, head + "00" "020C0001" "01"),
       ESME_RINVPARLEN},
      {"receipted_message_id without NUL", Frame(CMD_DELIVER_SM, head + "00" "001E0002" "4142"),
       ESME_RINVPARLEN},
      {"system_id too long", Frame(CMD_BIND_TRANSMITTER, std::string(40, '4') + "00"),
       ESME_RINVSYSID},
      {"password too long", Frame(CMD_BIND_TRANSMITTER, "4100" + std::string(20, '4') + "00"),
       ESME_RINVPASWD},
      {"submit_multi without destinations", Frame(CMD_SUBMIT_MULTI, "00" "00" "00" "00" "00"),
       ESME_RINVNUMDESTS},
      {"submit_multi bad dest flag", Frame(CMD_SUBMIT_MULTI, "00" "00" "00" "00" "01" "03"),
       ESME_RINVDESTFLAG},
  };
  for (const Case& c : cases) {
    Pdu pdu;
    EXPECT_EQ(DecodeBytes(c.bytes, pdu), c.status) << c.what;
  }
  // Both SMPP time forms are taken as they stand.
  Pdu pdu;
  // A relative time of one day, then two absolute ones. 48 quarter hours is the largest offset
  // taken, against the 49 refused above, and a tenth of a second is allowed only in the absolute
  // form.
  for (const char* t : {"000001000000000R", "261231235959048+", "260101000000300-"}) {
    ASSERT_EQ(DecodeBytes(ValidityFrame(t), pdu), ESME_ROK) << t;
    EXPECT_EQ(pdu.str[F_VALIDITY_PERIOD], t);
  }
  // Answers may come without a body; unknown TLVs are kept.
  EXPECT_EQ(DecodeBytes(Frame(CMD_SUBMIT_SM_RESP, "", ESME_RTHROTTLED), pdu), ESME_ROK);
  EXPECT_EQ(pdu.status, ESME_RTHROTTLED);
  // After an sm_length of 0 comes tag 1401 with length 2 and the value "AB".
  ASSERT_EQ(DecodeBytes(Frame(CMD_SUBMIT_SM, head + "00" "14010002" "4142"), pdu), ESME_ROK);
  ASSERT_NE(pdu.FindTlv(0x1401), nullptr);
  EXPECT_EQ(*pdu.FindTlv(0x1401), "AB");
}

TEST(SmppCodec, RandomAndDamagedInputNeverBreaksTheDecoder) {
  // A fixed seed makes a failure repeat on the next run.
  std::mt19937 rng(20240601);
  std::string good = Encode(SampleSubmit());
  for (int i = 0; i < 20000; ++i) {
    std::string b;
    switch (i % 3) {
      case 0: {  // random bytes with a consistent length field
        // Sizes run from a bare header to 315 octets. The command id is random as well, so such
        // input mostly ends at the command check; the other two cases reach the field parsing.
        size_t n = 16 + rng() % 300;
        b.resize(n);
        for (auto& c : b) c = char(rng());
        break;
      }
      case 1: {  // a valid PDU cut short
        // Keeps at least the header and always drops at least the last octet.
        b = good.substr(0, 16 + rng() % (good.size() - 16));
        break;
      }
      default: {  // a valid PDU with a few bytes changed
        b = good;
        // Damage starts behind the header, so the command stays submit_sm and its fields are what
        // gets parsed.
        for (int k = 0; k < 3; ++k) b[16 + rng() % (b.size() - 16)] = char(rng());
        break;
      }
    }
    uint32_t len = uint32_t(b.size());
    // The true size is written over the length field in all three cases; otherwise the length
    // check would turn nearly all of them away before any parsing.
    for (int s = 0; s < 4; ++s) b[s] = char(len >> (24 - 8 * s));
    Pdu pdu;
    uint32_t st = DecodeBytes(b, pdu);
    // A refusal is a good outcome too; then it only matters that the decoder came back.
    if (st == ESME_ROK) {
      // Whatever decodes also encodes to something that decodes again.
      Pdu again;
      EXPECT_EQ(DecodeBytes(Encode(pdu), again), ESME_ROK);
    }
  }
}

TEST(SmsText, GsmAlphabetWithExtensionTable) {
  std::string text = "Hello @£$ ÄÖÜ € [x] {y} ^~|\\ Ω";
  std::string gsm = Utf8ToGsm(text);
  EXPECT_EQ(GsmToUtf8(gsm), text);
  // Characters of the extension table take two codes, the escape 1B and then their own: 65 for the
  // euro sign, 3C for the bracket.
  EXPECT_EQ(HexEncode(Utf8ToGsm("€[")), "1B651B3C");
  // The three octets are one character and give one '?'. The literal is split because "\xADb"
  // would be read as a single, longer hex escape.
  EXPECT_EQ(Utf8ToGsm("a\xE4\xB8\xAD" "b"), "a?b");  // no GSM form: '?'
  // Every character of both tables comes back as itself, whether below
  // U+0100 or above it (Greek).
  for (const char16_t* table : {kGsmDefaultAlphabet, kGsmDefaultExtension}) {
    for (int code = 0; code < 128; ++code) {
      // A zero entry has no character, and the escape code only switches tables, so neither can be
      // expected to come back.
      if (table[code] == 0 || code == kGsmEscape) continue;
      std::string one;
      AppendUTF8Char(one, table[code]);
      EXPECT_EQ(GsmToUtf8(Utf8ToGsm(one)), one) << code;
    }
  }
  // The last character lies above U+FFFF and does not fit one 16-bit unit, so it checks that pairs
  // of units are split and joined again.
  EXPECT_EQ(Ucs2ToUtf8(Utf8ToUcs2("aé€😀")), "aé€😀");
  EXPECT_EQ(HexEncode(Utf8ToUcs2("é")), "00E9");
}

TEST(SmsText, SeptetPackingBehindHeaders) {
  // Ten septets are 70 bits and fill nine octets, with two bits to spare.
  EXPECT_EQ(HexEncode(PackSeptets("hellohello", 0)), "E8329BFD4697D9EC37");
  EXPECT_EQ(UnpackSeptets(Hex("E8329BFD4697D9EC37"), 0), "hellohello");
  // Behind a 6-octet header one fill bit comes first.
  EXPECT_EQ(HexEncode(PackSeptets("A", 6)), "82");
  std::mt19937 rng(7);
  // The number of fill bits depends on the header length modulo 7, so lengths 0 to 9 cover each
  // case, including the headers that need none.
  for (size_t header = 0; header < 10; ++header) {
    for (size_t n = 1; n < 40; ++n) {
      std::string s(n, 0);
      // '@' is code 0. Seven septets leave seven spare zero bits in the last octet, which look
      // just like one more '@', so a text that ends in one could not be told apart.
      for (auto& c : s) c = char(1 + rng() % 127);  // no trailing '@'
      EXPECT_EQ(UnpackSeptets(PackSeptets(s, header), header), s) << header << "/" << n;
    }
  }
}

TEST(SmsText, DataCodingAlphabets) {
  // In the values 0x10 and 0x18, bits 2 and 3 choose the alphabet and bit 4 leaves it alone. In
  // the 0xF0 group bit 2 alone separates 7-bit text from octets, and 0xE0 differs from 0xC0 by
  // being UCS-2.
  struct {
    uint32_t dcs;
    Alphabet a;
  } cases[] = {{0x00, Alphabet::Gsm7},   {0x01, Alphabet::Ascii}, {0x03, Alphabet::Latin1},
               {0x04, Alphabet::Octets}, {0x08, Alphabet::Ucs2},  {0x10, Alphabet::Gsm7},
               {0x18, Alphabet::Ucs2},   {0xF0, Alphabet::Gsm7},  {0xF4, Alphabet::Octets},
               {0xC0, Alphabet::Gsm7},   {0xE0, Alphabet::Ucs2},  {0x02, Alphabet::Octets}};
  for (auto& c : cases) EXPECT_EQ(AlphabetOf(c.dcs), c.a) << c.dcs;
}

TEST(MessageMap, TextAndBinaryMessagesReachTheWireAsSmppCarriesThem) {
  Pdu pdu;
  OutMessage m;
  m.sender = "+4412";
  m.recipient = "447700900123";
  m.data = "Hi €";
  // 0x34 is the interface version 3.4. The last argument may be null when the caller does not want
  // the LocalUser option.
  ASSERT_EQ(BuildMessagePdu(m, CMD_SUBMIT_SM, 0x34, pdu, nullptr), 0u);
  // Text goes out with one 7-bit code in each octet, not packed; the euro sign takes two octets,
  // 1B 65.
  EXPECT_EQ(HexEncode(pdu.str[F_SHORT_MESSAGE]), "4869201B65");
  // The '+' is not sent; it turns into the international number type 1 with numbering plan 1.
  EXPECT_EQ(pdu.str[F_SOURCE_ADDR], "4412");
  EXPECT_EQ(pdu.num[F_SOURCE_ADDR_TON], 1u);
  EXPECT_EQ(pdu.num[F_SOURCE_ADDR_NPI], 1u);
  EXPECT_EQ(pdu.num[F_DEST_ADDR_NPI], 1u);

  // A long-text segment as the gateway queues it: UDH plus packed septets.
  m = OutMessage{};
  m.sender = "Vantrel";
  m.recipient = "1";
  // Five octets follow the first one: element 00 of length 3, then reference AA, two parts, part
  // 1.
  m.udhHex = "050003AA0201";
  m.data = HexEncode(PackSeptets("abc", 6));
  m.binary = 1;
  m.flags = 0x02 | 0x01;
  ASSERT_EQ(BuildMessagePdu(m, CMD_SUBMIT_SM, 0x34, pdu, nullptr), 0u);
  // The queue holds the septets packed behind the header, but SMPP carries them one to an octet,
  // so the builder unpacks them: 61 62 63 is "abc" again.
  EXPECT_EQ(HexEncode(pdu.str[F_SHORT_MESSAGE]), "050003AA0201616263");
  // 0x40 announces the header and 0x80 asks for a reply path.
  EXPECT_EQ(pdu.num[F_ESM_CLASS], 0xC0u);
  EXPECT_EQ(pdu.num[F_REGISTERED_DELIVERY], 1u);
  // A sender with letters gets the alphanumeric type 5 instead of a number type.
  EXPECT_EQ(pdu.num[F_SOURCE_ADDR_TON], 5u);
  InMessage in;
  ASSERT_EQ(ReadMessagePdu(pdu, in), 0u);
  EXPECT_EQ(in.udhHex, "050003AA0201");
  // Reading undoes building: the codes are packed again behind the six header octets and written
  // as hex, so text and flags match what was queued.
  EXPECT_EQ(in.text, m.data);
  EXPECT_EQ(in.binary, 1);
  EXPECT_EQ(in.flags, 0x03);

  // UCS-2 text; failure receipts only.
  m = OutMessage{};
  m.recipient = "1";
  m.data = "é";
  m.dcs = 8;
  m.flags = 0x40;
  ASSERT_EQ(BuildMessagePdu(m, CMD_SUBMIT_SM, 0x34, pdu, nullptr), 0u);
  EXPECT_EQ(HexEncode(pdu.str[F_SHORT_MESSAGE]), "00E9");
  // Flag 0x40 on its own asks for a receipt only when delivery fails, which is 2 in this field,
  // against 1 for any outcome.
  EXPECT_EQ(pdu.num[F_REGISTERED_DELIVERY], 2u);

  // More than 254 octets: message_payload, which 3.3 does not have.
  m = OutMessage{};
  m.recipient = "1";
  m.data = std::string(300, 'a');
  ASSERT_EQ(BuildMessagePdu(m, CMD_SUBMIT_SM, 0x34, pdu, nullptr), 0u);
  // The text moves over as a whole: short_message stays empty and is not filled with the first 254
  // octets.
  EXPECT_TRUE(pdu.str[F_SHORT_MESSAGE].empty());
  ASSERT_NE(pdu.FindTlv(TLV_MESSAGE_PAYLOAD), nullptr);
  EXPECT_EQ(pdu.FindTlv(TLV_MESSAGE_PAYLOAD)->size(), 300u);
  EXPECT_EQ(BuildMessagePdu(m, CMD_SUBMIT_SM, 0x33, pdu, nullptr), PLOMET_ERR_BAD_MESSAGE);

  // Input that cannot be encoded.
  for (auto bad : {std::pair<std::string, std::string>{"0500030102", ""},  // UDH length wrong
                   {"", "XYZ"}}) {
    m = OutMessage{};
    m.recipient = "1";
    m.udhHex = bad.first;
    m.data = bad.second;
    // Binary data is given as hex, so "XYZ" is refused. The header of the other case says five
    // octets follow but has only four.
    m.binary = 1;
    EXPECT_EQ(BuildMessagePdu(m, CMD_SUBMIT_SM, 0x34, pdu, nullptr), PLOMET_ERR_BAD_MESSAGE);
  }
  m = OutMessage{};
  // The address field has 21 octets with its NUL, so 20 characters are the most it can take.
  m.recipient = std::string(21, '1');
  EXPECT_EQ(BuildMessagePdu(m, CMD_SUBMIT_SM, 0x34, pdu, nullptr), PLOMET_ERR_BAD_MESSAGE);
}

TEST(MessageMap, OptionsBecomeFieldsAndParameters) {
  OutMessage m;
  m.sender = "1234";
  m.recipient = "5678";
  // Parameters may be named by hex tag or by name, a value with 0x is taken as octets, and blanks
  // around items are dropped. An unknown name or a number too big for its parameter is skipped
  // without failing the message.
  m.options = "SMPPOption_1401=ABC; LocalUser=alice; ServiceType= WAP; Validity=90m; "
              "SMPPOption_user_message_reference=7; SMPPOption_0423=0x030001; SourceTON=2; "
              "SMPPOption_nonsense=1; SMPPOption_020C=99999999";
  Pdu pdu;
  std::string localUser;
  ASSERT_EQ(BuildMessagePdu(m, CMD_SUBMIT_SM, 0x34, pdu, &localUser), 0u);
  EXPECT_EQ(localUser, "alice");
  EXPECT_EQ(pdu.str[F_SERVICE_TYPE], "WAP");
  // 90 minutes are split into one hour and thirty minutes in the relative form, which ends in R.
  EXPECT_EQ(pdu.str[F_VALIDITY_PERIOD], "000000013000000R");
  EXPECT_EQ(pdu.num[F_SOURCE_ADDR_TON], 2u);
  ASSERT_NE(pdu.FindTlv(0x1401), nullptr);
  EXPECT_EQ(*pdu.FindTlv(0x1401), "ABC");
  EXPECT_EQ(pdu.TlvInt(TLV_USER_MESSAGE_REFERENCE, 0), 7u);
  EXPECT_EQ(HexEncode(*pdu.FindTlv(TLV_NETWORK_ERROR_CODE)), "030001");
  EXPECT_EQ(pdu.FindTlv(TLV_SAR_MSG_REF_NUM), nullptr);  // out of range: left out
  // Tags 1401, 0204 and 0423. LocalUser, ServiceType, Validity and SourceTON do not become
  // parameters.
  EXPECT_EQ(pdu.tlvs.size(), 3u);
  // 3.3 links get no parameters.
  ASSERT_EQ(BuildMessagePdu(m, CMD_SUBMIT_SM, 0x33, pdu, nullptr), 0u);
  EXPECT_TRUE(pdu.tlvs.empty());

  // A bare number counts minutes, so "60" is one hour. 400 days become a year of 365, a month of
  // 30 and 5 days: 010105. Zero and unreadable values give an empty field, and a complete SMPP
  // time passes unchanged.
  struct {
    const char* in;
    const char* out;
  } validity[] = {{"2d", "000002000000000R"}, {"12h", "000000120000000R"}, {"60", "000000010000000R"},
                  {"400d", "010105000000000R"}, {"0h", ""}, {"x", ""},
                  {"240101120000000+", "240101120000000+"}};
  for (auto& v : validity) EXPECT_EQ(ValidityToSmppTime(v.in), v.out) << v.in;
}

TEST(MessageMap, ReceiptsGiveFlagsIdAndText) {
  // The expected flags share 0x04 for a receipt and add one outcome: 0x08 for success, 0x20 for
  // final failure or 0x10 for still under way. DELIVRD thus gives 0x0C, and so does ACCEPTD.
  struct {
    const char* text;
    int state;  // message_state TLV, 0 = none
    int flags;
  } cases[] = {
      {"id:M1 sub:001 dlvrd:001 submit date:2401011200 done date:2401011201 stat:DELIVRD err:000 text:",
       0, 0x0C},
      {"id:M1 sub:001 dlvrd:000 stat:UNDELIV err:001", 0, 0x24},
      {"id:M1 stat:REJECTD", 0, 0x24},
      {"id:M1 stat:EXPIRED", 0, 0x24},
      {"id:M1 stat:ENROUTE", 0, 0x14},
      {"id:M1 stat:ACCEPTD", 0, 0x0C},
      {"id:M1 stat:DELIVRD", 5, 0x24},  // the parameter wins over the text
      {"id:M1 stat:UNDELIV", 2, 0x0C},
  };
  for (auto& c : cases) {
    Pdu pdu;
    pdu.commandId = CMD_DELIVER_SM;
    // This esm_class value marks the message as a delivery receipt; the text alone would not.
    pdu.num[F_ESM_CLASS] = 0x04;
    pdu.str[F_SHORT_MESSAGE] = c.text;
    // Zero stands for no parameter at all, so those cases depend on the stat word in the text.
    if (c.state) pdu.SetTlvInt(TLV_MESSAGE_STATE, uint32_t(c.state), 1);
    InMessage in;
    ASSERT_EQ(ReadMessagePdu(pdu, in), 0u);
    EXPECT_EQ(in.flags, c.flags) << c.text;
    EXPECT_EQ(in.messageId, "M1");
    EXPECT_EQ(in.text, c.text);
    EXPECT_NE(in.extras.find("ReceiptMsgIdOrig=M1"), std::string::npos);
  }
  // A receipt given by parameters alone: the id from receipted_message_id
  // and the usual text made up.
  Pdu pdu;
  pdu.commandId = CMD_DELIVER_SM;
  pdu.num[F_ESM_CLASS] = 0x04;
  // The length 5 takes in the NUL that the parameter has on the wire; the id read back below is
  // without it.
  pdu.SetTlv(TLV_RECEIPTED_MESSAGE_ID, std::string("77AB\0", 5));
  pdu.SetTlvInt(TLV_MESSAGE_STATE, 5, 1);
  InMessage in;
  ASSERT_EQ(ReadMessagePdu(pdu, in), 0u);
  EXPECT_EQ(in.flags, 0x24);
  EXPECT_EQ(in.messageId, "77AB");
  // rfind with position 0 matches only at the start, so this checks that the made-up text begins
  // with the id.
  EXPECT_EQ(in.text.rfind("id:77AB ", 0), 0u);
  EXPECT_NE(in.text.find("stat:UNDELIV"), std::string::npos);
  EXPECT_NE(in.extras.find("SMPPOption_0427=5"), std::string::npos);
}

TEST(MessageMap, ReceivedParametersBecomeHeaderElementsAndExtras) {
  Pdu pdu;
  pdu.commandId = CMD_DELIVER_SM;
  pdu.str[F_SOURCE_ADDR] = "447700900123";
  pdu.str[F_DESTINATION_ADDR] = "1234";
  pdu.str[F_SERVICE_TYPE] = "WAP";
  pdu.str[F_SHORT_MESSAGE] = "abc";
  // Segment data sent as parameters must come out as a header: 05 00 03, then reference 0A, total
  // 03 and part 02.
  pdu.SetTlvInt(TLV_SAR_MSG_REF_NUM, 10, 2);
  pdu.SetTlvInt(TLV_SAR_TOTAL_SEGMENTS, 3, 1);
  pdu.SetTlvInt(TLV_SAR_SEGMENT_SEQNUM, 2, 1);
  pdu.SetTlvInt(TLV_USER_MESSAGE_REFERENCE, 7, 2);
  pdu.SetTlv(0x1501, std::string("\x01;", 2));
  InMessage in;
  ASSERT_EQ(ReadMessagePdu(pdu, in), 0u);
  EXPECT_EQ(in.udhHex, "0500030A0302");
  EXPECT_EQ(in.binary, 1);
  // The new header makes the message binary, so its three characters are packed behind six octets
  // and given as hex, just as the gateway queues a segment.
  EXPECT_EQ(in.text, HexEncode(PackSeptets("abc", 6)));
  // The three segment parameters are not repeated here since the header already holds them. The
  // value of 1501 contains a ';', which would split the list, so it is written as hex.
  EXPECT_EQ(in.extras, "ServiceType=WAP;SMPPOption_0204=7;SMPPOption_1501=0x013B");

  // Ports; 8-bit data and UCS-2 stay hexadecimal; Latin-1 becomes UTF-8.
  pdu = Pdu{};
  pdu.commandId = CMD_DELIVER_SM;
  pdu.num[F_DATA_CODING] = 4;
  pdu.str[F_SHORT_MESSAGE] = std::string("\x01\x02", 2);
  pdu.SetTlvInt(TLV_DESTINATION_PORT, 2948, 2);
  pdu.SetTlvInt(TLV_SOURCE_PORT, 9200, 2);
  ASSERT_EQ(ReadMessagePdu(pdu, in), 0u);
  // The destination port comes first: 2948 is 0B84 and 9200 is 23F0, behind element 05 of length
  // 4.
  EXPECT_EQ(in.udhHex, "0605040B8423F0");
  EXPECT_EQ(in.text, "0102");
  pdu = Pdu{};
  pdu.commandId = CMD_DELIVER_SM;
  pdu.num[F_DATA_CODING] = 3;
  pdu.str[F_SHORT_MESSAGE] = "\xE9";
  ASSERT_EQ(ReadMessagePdu(pdu, in), 0u);
  EXPECT_EQ(in.text, "é");
  EXPECT_EQ(in.binary, 0);
  // A UDH indicator without a header that fits is refused.
  pdu.num[F_ESM_CLASS] = 0x40;
  // The first octet claims nine more octets of header than the text holds.
  pdu.str[F_SHORT_MESSAGE] = "\x09\x00";
  EXPECT_EQ(ReadMessagePdu(pdu, in), ESME_RINVMSGLEN);
}
