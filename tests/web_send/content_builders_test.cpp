// The content kinds' builders on their own: ring-tone recognition and the
// iMelody cutting, EMS melody / Nokia / "//SCKL" segments, picture
// recognition, the OTA bitmap reader, EMS picture strips and the Nokia
// picture payload, the EMS markup scanner and the message-waiting
// indication. Every segment they make must fit one SMS (140 octets).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/util/gsm_text.h"
#include "gateway/web/send_ems_text.h"
#include "gateway/web/send_picture.h"
#include "gateway/web/send_ringtone.h"

namespace {

using gw::ContentLimits;

// The defaults give an 8-bit reference of 0x42 and a cap of six segments. The 42 then shows up
// literally in the headers expected below, so changing it means editing those strings too.
ContentLimits Limits(bool ref16 = false, unsigned max = 6, uint8_t ref = 0x42) {
  ContentLimits l;
  l.ref16 = ref16;
  l.maxSegments = max;
  l.reference = ref;
  return l;
}

// Counts two hex digits as one octet in both parts, so it fits segments whose Data is hex. The
// //SCKL segments carry plain text there and are compared as strings instead.
size_t Octets(const core::Segment& s) { return (s.udh.size() + s.data.size()) / 2; }

// Turns hex back into raw octets so that a header's payload can be compared byte by byte. A
// trailing single digit is dropped, and std::stoi throws on a pair that does not start with a hex
// digit.
std::string Bytes(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

TEST(RingToneBuilders, RecognitionTable) {
  struct Case {
    std::string data;
    gw::RingToneFormat format;
    std::string name;
  } cases[] = {
      {"Tune:d=4,o=5,b=100:c,d,e", gw::kToneRTTTL, "Tune"},
      {"  \r\nTune:d=4:c", gw::kToneRTTTL, "Tune"},
      {"Tune: :c,d", gw::kToneRTTTL, ""},
      {"mthd\0\0\0\x06", gw::kToneMIDI, ""},
      {"BEGIN:IMELODY\r\nNAME: Tune\r\nMELODY:c2d2\r\nEND:IMELODY\r\n", gw::kToneIMelody, "Tune"},
      {"BEGIN:IMELODY\r\nmelody:c2\r\n", gw::kToneIMelody, ""},
      {"hello world", gw::kToneUnknown, ""},
      {"a:b:c", gw::kToneUnknown, ""},
      {":", gw::kToneUnknown, ""},
      {"", gw::kToneUnknown, ""},
      {"x:=", gw::kToneRTTTL, "x"},
      {std::string(600, 'N') + ":d=4:c", gw::kToneRTTTL, std::string(251, 'N')},
  };
  // The expected names also pin two limits: a title of 600 characters comes back cut to 251, and a
  // tune with no usable title gives an empty name, not an error.
  for (const Case& c : cases) {
    gw::RingToneRecognition r = gw::RecogniseRingTone(c.data);
    EXPECT_EQ(r.format, c.format) << c.data;
    EXPECT_EQ(r.name, c.name) << c.data;
  }
  // Matching ignores case and accepts trailing characters, as NokiaX shows. nokiasckl also begins
  // with nokia, so the longer name has to win over the shorter one. Whatever matches nothing,
  // including an empty value, means MIDI.
  EXPECT_EQ(gw::RingToneOutputOf("nokiasckl"), gw::kOutNokiaSCKL);
  EXPECT_EQ(gw::RingToneOutputOf("NokiaX"), gw::kOutNokia);
  EXPECT_EQ(gw::RingToneOutputOf("EMSshort"), gw::kOutEMSShort);
  EXPECT_EQ(gw::RingToneOutputOf("ems"), gw::kOutEMS);
  EXPECT_EQ(gw::RingToneOutputOf(""), gw::kOutMIDI);
  EXPECT_EQ(gw::RingToneOutputOf("EM"), gw::kOutMIDI);

  // A .mid or .MIDI ending is kept as given; otherwise the name is cut at its first dot and .midi
  // is added, so a.b.rtl becomes a.midi. The characters | and : turn into dashes, and an empty
  // name gets a generated one, of which just the prefix is checked.
  EXPECT_EQ(gw::MIDIAttachmentName("x.mid"), "x.mid");
  EXPECT_EQ(gw::MIDIAttachmentName("Tune"), "Tune.midi");
  EXPECT_EQ(gw::MIDIAttachmentName("a.b.rtl"), "a.midi");
  EXPECT_EQ(gw::MIDIAttachmentName("we|rd:x.MIDI"), "we-rd-x.MIDI");
  EXPECT_EQ(gw::MIDIAttachmentName("").substr(0, 9), "ringtone-");
}

// The cutter splits a tune into a header and footer for the first segment, a shorter pair for the
// following ones, and the bare melody. The blank after MELODY: stays with the header, and the
// footer ends in a line break even though this input has none.
TEST(RingToneBuilders, IMelodyCuttingDropsDefaultBeatAndContinuationLines) {
  const std::string head = "BEGIN:IMELODY\r\nVERSION:1.2\r\nNAME:Tune\r\nBEAT:120\r\nSTYLE:S0\r\nMELODY:";
  gw::IMelodyParts t = gw::CutIMelody(head + " c2d2e2\r\nEND:IMELODY", false);
  EXPECT_EQ(t.firstHeader, "BEGIN:IMELODY\r\nVERSION:1.2\r\nNAME:Tune\r\nSTYLE:S0\r\nMELODY: ");
  EXPECT_EQ(t.melody, "c2d2e2");
  EXPECT_EQ(t.firstFooter, "\r\nEND:IMELODY\r\n");
  EXPECT_EQ(t.nextHeader, "BEGIN:IMELODY\r\nVERSION:1.2\r\nMELODY: ");
  EXPECT_EQ(t.nextFooter, t.firstFooter);

  // 1200 begins with the default value 120, so the beat has to be compared as a whole; a prefix
  // match would lose a tempo that matters. The continuation header leaves the beat out either way.
  t = gw::CutIMelody("BEAT:1200\r\nMELODY:c\r\n", false);
  EXPECT_EQ(t.firstHeader, "BEAT:1200\r\nMELODY:");
  EXPECT_EQ(t.nextHeader, "MELODY:");

  // With the second argument true, the wrapper shrinks to MELODY: alone and both footers are
  // empty, which leaves more of each segment for notes.
  t = gw::CutIMelody(head + "c2\r\nEND:IMELODY\r\n", true);
  EXPECT_EQ(t.firstHeader, "MELODY:");
  EXPECT_EQ(t.firstFooter, "");
  EXPECT_EQ(t.nextFooter, "");

  // Without a MELODY: line the whole input is taken as melody and the header stays empty.
  t = gw::CutIMelody("no melody line", false);
  EXPECT_EQ(t.melody, "no melody line");
  EXPECT_EQ(t.firstHeader, "");
}

TEST(RingToneBuilders, EMSMelodySegmentsFitAndCarryPromptIndicator) {
  gw::IMelodyParts t;
  t.firstHeader = "MELODY:";
  t.nextHeader = "MELODY:";
  t.firstFooter = t.nextFooter = "\r\nEND:IMELODY\r\n";
  // The largest melody that still fits one segment: 136 octets less the 7 of MELODY: and the 15 of
  // the footer leaves 114.
  const size_t oneMax = 136 - t.firstHeader.size() - t.firstFooter.size();
  t.melody = std::string(oneMax, 'c');
  gw::ContentPlan plan = gw::BuildEMSMelodySegments(t, Limits());
  ASSERT_EQ(plan.segments.size(), 1u);
  // 8B is the header length, 139: the 136 octets of tune plus element id, element length and
  // position. 89 is the element length, 137: the tune plus its position octet. With the length
  // octet itself the segment is exactly 140.
  EXPECT_EQ(plan.segments[0].udh.substr(0, 8), "8B0C8900");  // 136 + 3, 136 + 1
  EXPECT_EQ(Octets(plan.segments[0]), 140u);

  for (bool ref16 : {false, true}) {
    // One character past the limit forces a split, so both reference widths go through the
    // concatenation path.
    t.melody = std::string(oneMax + 1, 'c');
    plan = gw::BuildEMSMelodySegments(t, Limits(ref16));
    ASSERT_GE(plan.segments.size(), 2u);
    const std::string concat = ref16 ? "0804" : "0003";
    EXPECT_EQ(plan.segments[0].udh.substr(2, 4), concat);
    // Element 13, the prompt indicator, ties the segments' objects together and belongs in the
    // first segment alone.
    EXPECT_NE(plan.segments[0].udh.find("1301"), std::string::npos);
    EXPECT_EQ(plan.segments[1].udh.find("1301"), std::string::npos);
    std::string joined;
    for (const core::Segment& s : plan.segments) {
      EXPECT_LE(Octets(s), 140u);
      // The search starts exactly where the melody element must be, so an 0C inside an earlier
      // element cannot match. With an 8-bit reference that is 2 + 4 + 6 = 12 digits in, or 18 in
      // the first segment, where the prompt indicator takes 6 more.
      size_t ie = s.udh.find("0C", 2 + concat.size() + (ref16 ? 8 : 6) + (&s == &plan.segments[0] ? 6 : 0));
      // Skips the element id, its length and the position octet, two digits each, to reach the
      // tune text.
      std::string body = Bytes(s.udh.substr(ie + 6));
      EXPECT_EQ(body.substr(0, 7), "MELODY:");
      joined += body.substr(7, body.size() - 7 - t.firstFooter.size());
    }
    // Stripping each segment's own header and footer must give back the melody with nothing lost
    // or repeated at the cuts.
    EXPECT_EQ(joined, t.melody);
  }

  t.melody = std::string(2000, 'c');
  EXPECT_EQ(gw::BuildEMSMelodySegments(t, Limits()).error, "Ringtone is too large for selected output format");
  t.melody = "c";
  t.firstFooter = std::string(114, 'x');
  EXPECT_EQ(gw::BuildEMSMelodySegments(t, Limits()).error, "Ringtone is too large for selected output format");
}

TEST(RingToneBuilders, NokiaAndSCKLSegments) {
  // One byte more than fits alone: the port header takes 7 octets, leaving 133. Split, the header
  // grows to 12 octets and the data goes out as 128 + 6 bytes; with a 16-bit reference it is 126 +
  // 8.
  std::string hex(268, 'A');  // 134 bytes
  gw::ContentPlan plan = gw::BuildNokiaRingToneSegments(hex, Limits());
  ASSERT_EQ(plan.segments.size(), 2u);
  EXPECT_EQ(plan.segments[0].udh, "0B0504158115810003420201");
  EXPECT_EQ(plan.segments[1].udh, "0B0504158115810003420202");
  EXPECT_EQ(plan.segments[0].data.size(), 256u);
  EXPECT_EQ(plan.segments[1].data.size(), 12u);
  plan = gw::BuildNokiaRingToneSegments(hex, Limits(true));
  ASSERT_EQ(plan.segments.size(), 2u);
  EXPECT_EQ(plan.segments[0].udh, "0C050415811581080400420201");
  EXPECT_EQ(plan.segments[1].data.size(), 16u);
  for (const core::Segment& s : plan.segments) EXPECT_LE(Octets(s), 140u);
  // The odd last digit is dropped, which leaves 133 bytes and so just fits one segment.
  plan = gw::BuildNokiaRingToneSegments(std::string(267, 'B'), Limits());  // whole bytes only
  ASSERT_EQ(plan.segments.size(), 1u);
  EXPECT_EQ(plan.segments[0].udh, "06050415811581");
  EXPECT_EQ(plan.segments[0].data.size(), 266u);
  // 769 bytes, one more than six segments of 128 can hold.
  EXPECT_EQ(gw::BuildNokiaRingToneSegments(std::string(2 * 128 * 6 + 2, 'C'), Limits()).error,
            "Ringtone is too large for selected output format");

  // Here the header is text inside Data: ports, reference, segment count and number, then a blank.
  // 236 digits split evenly into 118 each. Up to 129 go out under the short header, as 11 + 129
  // makes 140 characters.
  plan = gw::BuildSCKLSegments(std::string(236, 'D'), Limits());
  ASSERT_EQ(plan.segments.size(), 2u);
  EXPECT_EQ(plan.segments[0].data, "//SCKL15811581420201 " + std::string(118, 'D'));
  EXPECT_EQ(plan.segments[1].data, "//SCKL15811581420202 " + std::string(118, 'D'));
  EXPECT_EQ(gw::BuildSCKLSegments(std::string(129, 'E'), Limits()).segments[0].data, "//SCKL1581 " + std::string(129, 'E'));
  EXPECT_EQ(gw::BuildSCKLSegments(std::string(118 * 6 + 1, 'F'), Limits()).error,
            "Ringtone is too large for selected output format");
}

TEST(PictureBuilders, RecognitionAndOTABitmapReader) {
  EXPECT_EQ(gw::RecognisePicture("\xFF\xD8\xFF\xE0"), gw::kPictureJPEG);
  EXPECT_EQ(gw::RecognisePicture("GIF89a"), gw::kPictureGIF);
  EXPECT_EQ(gw::RecognisePicture("\x89PNG\r\n"), gw::kPicturePNG);
  EXPECT_EQ(gw::RecognisePicture("BM"), gw::kPictureBMP);
  EXPECT_EQ(gw::RecognisePicture("GI"), gw::kPictureUnknown);
  EXPECT_EQ(gw::RecognisePicture(""), gw::kPictureUnknown);
  EXPECT_EQ(gw::PictureOutputOf("nokia"), gw::kPictureOutNokia);
  EXPECT_EQ(gw::PictureOutputOf("EMS2"), gw::kPictureOutEMS);
  EXPECT_EQ(gw::PictureOutputOf("MMS"), gw::kPictureOutMMS);

  struct Case {
    std::string otb;
    bool ok;
    unsigned width, height;
  } cases[] = {
      {std::string("\x00\x08\x02\x01", 4) + "\xAA\x55", true, 8, 2},
      {std::string("\x00\x10\x01\x01", 4) + "\xAA\x55", true, 16, 1},
      {std::string("\x00\x08\x02\x01", 4) + "\xAA", false, 8, 2},       // a row short
      {std::string("\x00\x08\x02\x01\xAA\x55\x00", 7), false, 8, 2},  // a byte too many
      {std::string("\x00\x08\x02", 3), false, 8, 2},                      // header cut short
      {std::string("\x10\x01\x00\x00\x01\x01", 6) + std::string(32, '\0'), true, 256, 1},
      {std::string("\x10\x01\x00\x00", 4), false, 0, 0},
      {std::string("\x00\x00\x05\x01", 4), false, 0, 5},
  };
  // The leading octet selects the size fields: 00 means one octet each for width and height, 10
  // means two, so 01 00 and 00 01 read as 256 by 1. The pixel data must match the size exactly,
  // neither shorter nor longer.
  for (const Case& c : cases) {
    gw::OTABitmap b = gw::ParseOTABitmap(c.otb);
    EXPECT_EQ(b.ok, c.ok) << c.otb.size();
    if (c.ok) {
      // Packs both sizes into one number, so 16 by 1 compares as 16001. Sizes listed in refused
      // rows are not compared.
      EXPECT_EQ(b.width * 1000 + b.height, c.width * 1000 + c.height);
    }
  }
}

TEST(PictureBuilders, EMSStripsAndNokiaPayload) {
  std::string pixels(9 * 14, '\x5A');
  gw::ContentPlan plan = gw::BuildEMSPictureSegments(pixels, 72, 14, "", false, Limits());
  ASSERT_EQ(plan.segments.size(), 1u);
  // 126 octets of pixels make an element of 129 (81) and a header of 131 (83). The width is given
  // in octets, 09 for 72 pixels, and the height in rows, 0E for 14.
  EXPECT_EQ(plan.segments[0].udh.substr(0, 12), "8312810009" "0E");
  EXPECT_EQ(plan.segments[0].udh.size(), 12u + 2 * 126);

  std::string tall(9 * 28, '\0');
  // Marking each byte with its column makes a strip show where it was cut from the picture.
  for (size_t i = 0; i < tall.size(); ++i) tall[i] = static_cast<char>(i % 9);  // each byte its column
  plan = gw::BuildEMSPictureSegments(tall, 72, 28, "", false, Limits());
  ASSERT_EQ(plan.segments.size(), 3u);
  // The picture is cut into upright strips. Four columns of 28 rows take 112 octets and leave room
  // for the headers, while five would take all 140.
  const size_t columns[] = {4, 4, 1};
  size_t first = 0;
  for (size_t k = 0; k < 3; ++k) {
    const std::string& udh = plan.segments[k].udh;
    EXPECT_LE(Octets(plan.segments[k]), 140u);
    EXPECT_EQ(udh.substr(2, 10), "0003420" + std::to_string(3) + "0" + std::to_string(k + 1));
    size_t ie = udh.find("12", k == 0 ? 18 : 12);
    ASSERT_NE(ie, std::string::npos);
    EXPECT_EQ(std::stoul(udh.substr(ie + 6, 2), nullptr, 16), columns[k]);
    EXPECT_EQ(udh.substr(ie + 8, 2), "1C");
    std::string rows = Bytes(udh.substr(ie + 10));
    ASSERT_EQ(rows.size(), columns[k] * 28);
    // The first row of a strip must continue at the column where the previous one stopped: 0, 4,
    // then 8.
    for (size_t c = 0; c < columns[k]; ++c) EXPECT_EQ(rows[c], static_cast<char>(first + c));
    first += columns[k];
  }
  EXPECT_NE(plan.segments[0].udh.find("130103"), std::string::npos);

  EXPECT_EQ(gw::BuildEMSPictureSegments(std::string(120, '\0'), 8, 120, "0123456789", false, Limits()).error,
            "Picture is too large (wide) for selected output format with included text");
  // A strip cannot be narrower than one column, and 130 rows plus 11 octets of header already make
  // 141.
  EXPECT_EQ(gw::BuildEMSPictureSegments(std::string(2 * 130, '\0'), 16, 130, "", false, Limits()).error,
            "Picture is too large (wide) for selected output format");
  EXPECT_EQ(gw::BuildEMSPictureSegments(std::string(60 * 16, '\0'), 480, 16, "", false, Limits()).error,
            "Picture is too large for selected output format");
  EXPECT_EQ(gw::BuildEMSPictureSegments(std::string(10, '\0'), 72, 14, "", false, Limits()).error,
            "Picture conversion failed - size error");

  // Text rides in the first segment's Data.
  plan = gw::BuildEMSPictureSegments(std::string(2 * 8, '\0'), 16, 8, "Hello", false, Limits());
  ASSERT_EQ(plan.segments.size(), 1u);
  std::vector<uint8_t> septets(16);
  // The last argument is the header size in octets. Packed text starts on a septet boundary after
  // the header, so a wrong size would shift every character.
  size_t n = core::UnpackHexSeptets(plan.segments[0].data.c_str(), septets.data(), 15, plan.segments[0].udh.size() / 2);
  EXPECT_EQ(core::GSMSeptetsToUTF8(septets.data(), n), "Hello");
  plan = gw::BuildEMSPictureSegments(std::string(2 * 8, '\0'), 16, 8, "\xE4\xBD\xA0", true, Limits());
  EXPECT_EQ(plan.segments[0].data, "4F60");

  const std::string otb = std::string("\x00\x48\x0E\x01", 4) + std::string(126, '\x0F');
  // The payload is the character 0 followed by items of type, two-octet length and content. Hello
  // is type 00 with length 5; the bitmap is type 02 with length 0x82, its 4 header octets plus 126
  // of pixels.
  std::string payload = gw::NokiaPicturePayload("Hello", otb);
  EXPECT_EQ(payload.substr(0, 9), std::string("0\x00\x00\x05Hello", 9));
  EXPECT_EQ(payload.substr(9, 3), std::string("\x02\x00\x82", 3));
  EXPECT_EQ(payload.substr(12), otb);
  // Text outside the GSM alphabet check goes as type 01, and its length counts octets, so this
  // single letter has length 2.
  payload = gw::NokiaPicturePayload("\xCE\xA9", otb);  // Greek capital omega
  EXPECT_EQ(payload.substr(0, 6), std::string("0\x01\x00\x02\x03\xA9", 6));
  // Empty text still gets its item, with length zero, before the bitmap.
  EXPECT_EQ(gw::NokiaPicturePayload("", otb).substr(0, 5), std::string("0\x00\x00\x00\x02", 5));

  plan = gw::BuildNokiaPictureSegments(gw::NokiaPicturePayload("Hello", otb), Limits());
  ASSERT_EQ(plan.segments.size(), 2u);
  EXPECT_EQ(plan.segments[0].udh, "0B0504158A158A0003420201");
  EXPECT_EQ(plan.segments[0].data.size(), 256u);
  plan = gw::BuildNokiaPictureSegments(std::string(133, 'x'), Limits());
  ASSERT_EQ(plan.segments.size(), 1u);
  EXPECT_EQ(plan.segments[0].udh, "060504158A158A");
}

// Picks the alphabet from the whole text, markup included, and hands the same reference width to
// the scanner and the builder so that both work with one header size.
std::vector<gw::EMSTextContent> EMS(const std::string& text, bool ref16 = false) {
  const bool unicode = core::UTF8StringRequiresUnicodeEncoding(text.c_str()) != 0;
  return gw::BuildEMSTextContent(gw::ScanEMSText(text, unicode, ref16), Limits(ref16));
}

TEST(EMSTextBuilders, MarkupBecomesElementsAtTheRightCharacters) {
  struct Case {
    std::string text;
    std::string udh;
    int binary;
  } cases[] = {
      {"Hello", "", 0},
      {"Hi <b>there</b>", "050A03030510", 1},
      {"<b></b>x", "", 0},
      {"<b><i>x", "050A03000130", 1},
      {"<color=red>x", "060A040001000A", 1},
      {"<colour=\"12\">x", "060A040001000C", 1},
      {"<sound=ding>x", "040B020002", 1},
      {"x<animation='love'>", "040D020109", 1},
      {"<sound=nothing>x<blink>y", "", 0},
      {"<small><big>x</big>", "050A03000104", 1},
      // The euro sign takes two septets: the bold run starts at 2.
      {"\xE2\x82\xAC<b>x</b>", "050A03020110", 1},
      {"\xC3\xA9<u>x</u>", "050A03010140", 1},
  };
  // A format element reads start, length, style: 03 05 10 is five bold characters from position 3.
  // Styles combine, as in 30 for bold with italic, and a colour adds a fourth octet. Empty runs
  // and unknown names leave no element, and without elements binary stays 0.
  for (const Case& c : cases) {
    std::vector<gw::EMSTextContent> out = EMS(c.text);
    ASSERT_EQ(out.size(), 1u) << c.text;
    EXPECT_EQ(out[0].udh, c.udh) << c.text;
    EXPECT_EQ(out[0].binary, c.binary) << c.text;
  }
  std::vector<gw::EMSTextContent> out = EMS("<color=red>a</color>b");
  ASSERT_EQ(out.size(), 1u);
  // Closing the colour writes a second element for the text after it, with colour 00, so the
  // header holds two elements of six octets: 0C.
  EXPECT_EQ(out[0].udh, "0C0A040001000A0A04010100" "00");
  out = EMS("\xE4\xBD\xA0<b>x</b>");  // one Chinese character: UCS-2 for all
  EXPECT_EQ(out[0].data, "4F600078");
  EXPECT_EQ(out[0].udh, "050A03010110");
}

TEST(EMSTextBuilders, LongTextsSegmentWithinOneSMSAndStopAtTwenty) {
  // 142 septets fill the first segment; its run is written, the second
  // segment opens its own bold element at 0.
  std::vector<gw::EMSTextContent> out = EMS("<b>" + std::string(200, 'a') + "</b>");
  ASSERT_EQ(out.size(), 2u);
  // 8E is 142 and 3A is 58, together the 200 letters. The run is closed at the cut and reopened at
  // position 0, since positions count within a segment.
  EXPECT_EQ(out[0].udh, "0A" "0003420201" "0A03008E10");
  EXPECT_EQ(out[1].udh, "0A" "0003420202" "0A03003A10");
  out = EMS("<b>" + std::string(200, 'a') + "</b>", true);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].udh, "0B" "080400420202" "0A03003A10");

  const bool unicode = false;
  EXPECT_TRUE(gw::ScanEMSText("<i>" + std::string(4000, 'x'), unicode, false).tooLong);
  EXPECT_FALSE(gw::ScanEMSText("<i>" + std::string(2000, 'x'), unicode, false).tooLong);

  // Random markup in both alphabets and both references: every segment is
  // one SMS, and the scanner ends on odd input.
  std::mt19937 rng(7);
  // The fixed seed makes a failing round repeatable, and the pieces mix two-septet, UCS-2 and
  // surrogate-pair characters with complete and broken tags.
  const std::vector<std::string> pieces = {"a",   "\xE2\x82\xAC", "<b>",         "</b>",       "<color=blue>",
                                           "</color>", "<sound=tada>", "<animation=wow>", "<big>", "\xE4\xBD\xA0",
                                           "\xF0\x9F\x98\x80", "<", "<unknown", "<small>", " "};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const bool cjk = round % 2;
    size_t len = rng() % 700;
    for (size_t i = 0; i < len; ++i) {
      std::string p = pieces[rng() % pieces.size()];
      // Even rounds swap the Chinese character and the emoji for a letter, so they stay in the GSM
      // alphabet; the euro sign may remain because it exists there.
      if (!cjk && (p[0] & 0x80) && p != "\xE2\x82\xAC") p = "b";
      text += p;
    }
    for (bool ref16 : {false, true}) {
      for (const gw::EMSTextContent& c : EMS(text, ref16)) {
        size_t dataOctets = c.data.size() / 2;
        // Without elements Data is plain text, not hex, so its size comes from the septets rounded
        // up to octets: 160 septets make 140.
        if (!c.binary) dataOctets = (core::CountGSMSeptets(c.data.c_str()) * 7 + 7) / 8;
        EXPECT_LE(c.udh.size() / 2 + dataOctets, 140u) << text;
      }
    }
  }
  for (const std::string& odd : {std::string("<"), std::string("x<b"), std::string(8191, '<'),
                                 std::string("<color=") , std::string("<sound"), std::string("</colour")}) {
    EXPECT_FALSE(EMS(odd).empty());
  }
}

TEST(VoiceMailBuilder, IndicationTable) {
  struct Case {
    const char* value;
    const char* count;
    const char* text;
    uint8_t dcs;
    const char* udh;
  } cases[] = {
      {"Yes", "", "", 0xC8, "0401020001"},  {"No", "5", "", 0xC0, "0401020000"},
      {"yes", "300", "", 0xC8, "04010200FF"}, {"VideoOn", "2", "", 0xCB, "0401020702"},
      {"otheron", "3", "", 0xCB, "0401020303"}, {"FaxOff", "", "Fax", 0xD1, "0401020100"},
      {"EMailOn", "0", "", 0xCA, "0401020201"}, {"whatever", "9", "", 0xC0, "0401020000"},
      {"On", "99999999999999999999", "", 0xC8, "04010200FF"},
      {"1", "", "\xE4\xBD\xA0", 0xE8, "0401020001"},
  };
  // The last two header octets are type and count. On with an empty or zero count becomes 1, Off
  // forces 0, and larger values stop at FF even when the number overflows. The coding octet has 08
  // set for On, and its upper half changes with the text: C without, D for GSM, E for UCS-2.
  for (const Case& c : cases) {
    gw::VoiceMailContent vm = gw::VoiceMailIndication(c.value, c.count, c.text);
    EXPECT_EQ(vm.dcs, c.dcs) << c.value;
    EXPECT_EQ(vm.udh, c.udh) << c.value;
  }
  gw::VoiceMailContent vm = gw::VoiceMailIndication("FaxOff", "", "Fax");
  std::vector<uint8_t> septets(8);
  size_t n = core::UnpackHexSeptets(vm.data.c_str(), septets.data(), 3, 5);
  EXPECT_EQ(core::GSMSeptetsToUTF8(septets.data(), n), "Fax");
  // Broken UTF-8 must still produce whole UCS-2 units of four hex digits each.
  EXPECT_EQ(gw::VoiceMailIndication("Yes", "", std::string(100, '\xCE') ).data.size() % 4, 0u);
}

}  // namespace
