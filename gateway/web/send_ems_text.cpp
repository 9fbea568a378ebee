// send_ems_text: the EMS markup scanner, EMS text segments and the
// message-waiting indication (see send_ems_text.h).
#include "gateway/web/send_ems_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/message_id.h"
#include "core/request_params.h"
#include "core/util/code_page.h"
#include "core/util/gsm_text.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "platform/gsm7/gsm_alphabet.h"

namespace gw {

using namespace core;

namespace {

// Turns marked-up text into hexadecimal EMS segments and builds message-waiting indications.
// ScanEMSText walks the text once with a Scanner, which keeps the current format, colour and open
// formatting element and starts a new segment when the current one is full. BuildEMSTextContent
// then puts the concatenation element in front and encodes the data, and SubmitEMSText hands the
// results on as parts. The scan has to finish first, because the number of segments decides
// whether a concatenation element and a reference are needed. VoiceMailIndication works apart from
// the scanner and gives one part.
constexpr size_t kFullLimit = 268;
constexpr size_t kMaxEMSText = 8191;
// The indication's UDH takes 5 octets with its length byte. 60 code units add 120 octets, and 140
// septets pack into 123, so both kinds of text stay within the 140 octets of one SMS.
constexpr size_t kMaxIndicationUnits = 60;
constexpr size_t kMaxIndicationSeptets = 140;

struct NamedValue {
  const char* name;
  int value;
};
// Names in these tables match as prefixes, ignoring case, and the first match in table order wins.
// A new name that begins with an existing one must therefore stand before it.
constexpr NamedValue kColours[] = {{"black", 0},   {"gray", 8},   {"grey", 8},  {"white", 9},    {"red", 10},
                                   {"yellow", 11}, {"green", 12}, {"cyan", 13}, {"blue", 14},    {"magenta", 15},
                                   {"purple", 15}};
constexpr NamedValue kSounds[] = {{"chimesh", 0}, {"chimesl", 1}, {"ding", 2}, {"tada", 3},    {"noti", 4},
                                  {"drum", 5},    {"clap", 6},    {"fan", 7},  {"chordsh", 8}, {"chordsl", 9}};
constexpr NamedValue kAnimations[] = {{"flir", 0}, {"glad", 1}, {"scep", 2}, {"skep", 2},  {"sad", 3},
                                      {"wow", 4},  {"cry", 5},  {"wink", 6}, {"laug", 7},  {"indi", 8},
                                      {"inlo", 9}, {"love", 9}, {"conf", 10}, {"tong", 11}, {"ang", 12},
                                      {"glas", 13}, {"dev", 14}};

struct FormatTag {
  const char* tag;
  uint8_t set;
  uint8_t clear;
};
// Set bits are applied before clear bits, which makes small and big exclude each other: <big>
// after <small> gives (0x08 | 0x04) & ~0x08 = 0x04. The closing bracket is part of the match, so
// <br> is not taken for <b>.
constexpr FormatTag kFormatTags[] = {
    {"<b>", 0x10, 0},    {"</b>", 0, 0x10},    {"<i>", 0x20, 0},        {"</i>", 0, 0x20},
    {"<u>", 0x40, 0},    {"</u>", 0, 0x40},    {"<small>", 0x08, 0x04}, {"</small>", 0, 0x08},
    {"<big>", 0x04, 0x08}, {"</big>", 0, 0x04}, {"<strike>", 0x80, 0},  {"</strike>", 0, 0x80},
};

bool At(const std::string& text, size_t i, const char* what) { return StartsWithNoCase(text.c_str() + i, what); }

// An unterminated tag swallows the rest of the text. The result is past i whenever i is inside the
// text, which keeps the scan moving forward.
size_t PastTagEnd(const std::string& text, size_t i) {
  size_t end = text.find('>', i);
  return end == std::string::npos ? text.size() : end + 1;
}

// The value of a colour, sound or animation tag whose name ends at i; -1
// when it has none. next receives the position past the tag.
template <size_t N>
int ReadTagValue(const std::string& text, size_t i, const NamedValue (&names)[N], size_t& next) {
  while (i < text.size() && text[i] != '=' && text[i] != '>' && !(text[i] >= '0' && text[i] <= '9')) ++i;
  int value = -1;
  if (i < text.size() && text[i] == '=') {
    ++i;
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) ++i;
    // Names are looked up only when no digit follows the equals sign and optional quote; a number
    // is read below, with or without an equals sign before it.
    if (i >= text.size() || !(text[i] >= '0' && text[i] <= '9')) {
      for (const NamedValue& n : names) {
        if (At(text, i, n.name)) {
          value = n.value;
          break;
        }
      }
    }
  }
  if (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // The remainder is taken at each digit, so the value stays within one octet and cannot
    // overflow however many digits follow: 300 becomes 44.
    value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') value = (value * 10 + (text[i++] - '0')) % 256;
  }
  next = PastTagEnd(text, i);
  return value;
}

class Scanner {
 public:
  Scanner(bool unicode, bool ref16) : unicode_(unicode), ref16_(ref16) { out_.unicode = unicode; }

  EMSTextScan Run(const std::string& text) {
    // Seg() refers to the last segment, so one must exist before the first character or tag is
    // handled.
    out_.segments.emplace_back();
    size_t i = 0;
    while (i < text.size() && !out_.tooLong) {
      if (text[i] != '<') {
        i = AddCharacter(text, i);
      } else {
        i = Tag(text, i);
      }
    }
    Close();
    // A format change near the end can open a new segment that gets no text, and Close then
    // removes its unused element. Such empty segments are dropped here, but the first stays, so
    // empty text still gives one segment.
    while (out_.segments.size() > 1 && out_.segments.back().elements.empty() && out_.segments.back().count == 0) {
      out_.segments.pop_back();
    }
    return std::move(out_);
  }

 private:
  EMSTextSegment& Seg() { return out_.segments.back(); }
  bool Active() const { return format_ != 0 || colour_ != 255; }

  // Everything is counted in hexadecimal digits: the elements as they stand, 4 per UCS-2 unit, and
  // 14 per 8 septets plus 2 per septet left over. The 10 digits of headroom cover the next
  // character, at most 8 digits for a surrogate pair. Without elements and with limit 268, UCS-2
  // text moves on at 65 units (260 + 10 > 268) and GSM text at 148 septets (260 + 10 > 268).
  bool Full(size_t limit) {
    const size_t u = Seg().elements.size(), c = Seg().count;
    const size_t body = unicode_ ? 4 * c : 2 * (7 * (c / 8) + c % 8);
    return u + body + 10 > limit;
  }

  // The run length is known only when the run ends, so it is patched in now. It sits 6 digits into
  // the element, after the type, length and position octets. An element that covered no text is
  // cut out again; elements added behind it simply move up.
  void Close() {
    if (!open_) return;
    open_ = false;
    std::string& e = Seg().elements;
    if (run_ == 0) {
      e.erase(openAt_, openLength_);
    } else {
      e.replace(openAt_ + 6, 2, HexByte(static_cast<unsigned>(run_)));
    }
  }

  // The run length is written as 00 and filled in by Close. Bold from position 5 over 4 characters
  // starts as 0A03050010 and ends as 0A03050410; a colour adds one octet and makes the type and
  // length 0A04.
  void Open() {
    std::string& e = Seg().elements;
    openAt_ = e.size();
    e += (colour_ != 255 ? "0A04" : "0A03") + HexByte(static_cast<unsigned>(Seg().count)) + "00" + HexByte(format_);
    if (colour_ != 255) e += HexByte(static_cast<unsigned>(colour_));
    openLength_ = e.size() - openAt_;
    open_ = true;
    run_ = 0;
  }

  // The next segment, or false (tooLong) after the 20th.
  bool Move(bool reopen) {
    // The open element belongs to the old segment, so it must be closed before emplace_back
    // changes what Seg() refers to.
    Close();
    if (out_.segments.size() >= kMaxEMSSegments) {
      out_.tooLong = true;
      return false;
    }
    out_.segments.emplace_back();
    // Positions restart at zero in each segment, so active formatting needs an element of its own
    // there. Changed passes false because it opens the element itself and would otherwise get two.
    if (reopen && Active()) Open();
    return true;
  }

  bool MakeRoom(size_t limit, bool reopen) { return !Full(limit) || Move(reopen); }

  size_t AddCharacter(const std::string& text, size_t i) {
    // Failure here means tooLong is set; returning the text's end stops the scan.
    if (!MakeRoom(kFullLimit, true)) return text.size();
    const char* p = text.c_str() + i;
    const char* start = p;
    uint32_t code = DecodeUTF8Char(p);
    size_t width = 1;
    if (unicode_) {
      char buf[12];
      // Splits a character beyond U+FFFF into a surrogate pair: U+1F600 less 0x10000 is 0xF600,
      // which gives D83D and DE00. Both halves go into the segment together and count as two
      // units.
      if (code > 0xFFFF) {
        code -= 0x10000;
        std::snprintf(buf, sizeof buf, "%04X%04X", 0xD800 + (code >> 10), 0xDC00 + (code & 0x3FF));
        width = 2;
      } else {
        std::snprintf(buf, sizeof buf, "%04X", code);
      }
      Seg().text += buf;
    } else {
      std::string one(start, static_cast<size_t>(p - start));
      uint8_t codes[4];
      // The width is at least 1, so a character that converts to no septets still advances the
      // position and the run length.
      width = std::max<size_t>(1, UTF8ToGSMSeptets(one.c_str(), codes, 2));
      Seg().text += one;
    }
    Seg().count += width;
    if (open_) run_ += width;
    return static_cast<size_t>(p - text.c_str());
  }

  size_t Tag(const std::string& text, size_t i) {
    for (const FormatTag& t : kFormatTags) {
      if (At(text, i, t.tag)) {
        uint8_t before = format_;
        format_ = static_cast<uint8_t>((format_ | t.set) & ~t.clear);
        // A tag that repeats the current state leaves the open element running, so <b><b> costs no
        // second element.
        if (format_ != before) Changed();
        return i + std::strlen(t.tag);
      }
    }
    size_t next = i;
    for (const char* name : {"<colour", "<color"}) {
      if (!At(text, i, name)) continue;
      int value = ReadTagValue(text, i + std::strlen(name), kColours, next);
      // 255 marks the absence of a colour in colour_, so a tag with that number is ignored like
      // one without a value.
      if (value >= 0 && value != 255 && value != colour_) {
        colour_ = value;
        Changed();
      }
      return next;
    }
    if (At(text, i, "</colour") || At(text, i, "</color")) {
      // The end tag selects colour 0, black in kColours, and not the 255 that means no colour.
      // Active() is therefore true from here on, and later elements carry an explicit colour.
      if (colour_ != 0) {
        colour_ = 0;
        Changed();
      }
      return PastTagEnd(text, i);
    }
    const bool sound = At(text, i, "<sound");
    if (sound || At(text, i, "<animation")) {
      int value = sound ? ReadTagValue(text, i + 6, kSounds, next) : ReadTagValue(text, i + 10, kAnimations, next);
      // Room for the element and, with a 16-bit reference, the longer
      // concatenation element.
      if (value >= 0 && MakeRoom(ref16_ ? kFullLimit - 2 : kFullLimit, true)) {
        // The element takes no room in the text: it records the current count as its position and
        // leaves count and run_ alone. It may land behind an open formatting element, which Close
        // still finds through openAt_.
        Seg().elements += (sound ? "0B02" : "0D02") + HexByte(static_cast<unsigned>(Seg().count)) +
                          HexByte(static_cast<unsigned>(value));
      }
      return next;
    }
    return PastTagEnd(text, i);
  }

  // The old run is closed with its length before room is tested, since an unused element frees its
  // digits. Nothing is opened when no format or colour is left.
  void Changed() {
    Close();
    if (Active() && MakeRoom(kFullLimit, false)) Open();
  }

  bool unicode_;
  bool ref16_;
  EMSTextScan out_;
  uint8_t format_ = 0;
  int colour_ = 255;
  bool open_ = false;
  // Offset and length of the open element in Seg().elements, in digits; they hold only while open_
  // is true.
  size_t openAt_ = 0;
  size_t openLength_ = 0;
  size_t run_ = 0;
};

}  // namespace

EMSTextScan ScanEMSText(const std::string& text, bool unicode, bool ref16) {
  return Scanner(unicode, ref16).Run(text);
}

std::vector<EMSTextContent> BuildEMSTextContent(const EMSTextScan& scan, const ContentLimits& limits) {
  std::vector<EMSTextContent> out;
  const size_t n = scan.segments.size();
  for (size_t k = 0; k < n; ++k) {
    const EMSTextSegment& s = scan.segments[k];
    std::string elements = s.elements;
    // The concatenation element has to be in place before the length byte and the packing below,
    // because both depend on the size of the whole header.
    if (n > 1) elements = ConcatElement(limits, static_cast<unsigned>(n), static_cast<unsigned>(k + 1)) + elements;
    EMSTextContent c;
    if (!elements.empty()) c.udh = HexByte(static_cast<unsigned>(elements.size() / 2)) + elements;
    if (scan.unicode) {
      c.data = s.text;
      c.binary = 1;
    } else if (!c.udh.empty()) {
      std::vector<uint8_t> septets(kMaxGSMSeptets);
      size_t count = UTF8ToGSMSeptets(s.text.c_str(), septets.data(), 0);
      PackSeptetsToHex(septets.data(), count, c.data, c.udh.size() / 2);
      c.binary = 1;
    } else {
      c.data = s.text;
    }
    out.push_back(std::move(c));
  }
  return out;
}

VoiceMailContent VoiceMailIndication(const std::string& value, const std::string& count, const std::string& text) {
  struct Kind {
    const char* name;
    uint8_t dcs;
  };
  // On and off differ in bit 0x08, and the low bits choose the type. Other and Video share their
  // dcs values, so the video flag is what tells them apart when the type octet is set.
  static constexpr Kind kKinds[] = {{"FaxOn", 0xC9},   {"FaxOff", 0xC1},   {"EMailOn", 0xCA}, {"EMailOff", 0xC2},
                                    {"OtherOn", 0xCB}, {"OtherOff", 0xC3}, {"VideoOn", 0xCB}, {"VideoOff", 0xC3}};
  VoiceMailContent out;
  bool video = false;
  bool named = false;
  for (const Kind& k : kKinds) {
    if (EqualNoCase(value, k.name)) {
      out.dcs = k.dcs;
      video = StartsWithNoCase(k.name, "Video");
      named = true;
      break;
    }
  }
  if (!named) out.dcs = IsTrueValue(value.c_str()) ? 0xC8 : 0xC0;

  unsigned waiting = 0;
  // Only an indication that is switched on carries a count. Reading stops at the first non-digit,
  // and the cap of 1000 prevents overflow: 12x gives 12, 300 gives 255, and an empty or zero count
  // gives 1.
  if ((out.dcs & 0xC8) == 0xC8) {
    for (char c : count) {
      if (c < '0' || c > '9') break;
      waiting = std::min(waiting * 10 + static_cast<unsigned>(c - '0'), 1000u);
    }
    waiting = waiting == 0 ? 1 : std::min(waiting, 255u);
  }
  unsigned type = 0;
  switch (out.dcs & 0x07) {
    case 1: type = 1; break;
    case 2: type = 2; break;
    case 3: type = video ? 7 : 3; break;
    default: type = 0;
  }
  // FaxOn with a count of 3 gives 0401020103: header length, element type, element length, message
  // type and count.
  out.udh = "040102" + HexByte(type) + HexByte(waiting);
  if (!text.empty()) {
    if (UTF8StringRequiresUnicodeEncoding(text.c_str())) {
      std::vector<char16_t> units(kMaxIndicationUnits + 1);
      size_t n = UTF8ToUCS2(text.c_str(), units.data(), kMaxIndicationUnits);
      if (n == kMaxIndicationUnits && units[n - 1] >= 0xD800 && units[n - 1] < 0xDC00) --n;  // never half a pair
      for (size_t i = 0; i < n; ++i) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(units[i]));
        out.data += buf;
      }
      // The text's encoding is shown by moving the dcs to another group with the low bits kept:
      // 0xC8 becomes 0xE8 for UCS-2 and 0xD8 for packed GSM text. Without text the dcs stays as
      // chosen above.
      out.dcs = static_cast<uint8_t>(out.dcs + 0x20);
    } else {
      std::vector<uint8_t> septets(kMaxIndicationSeptets + 1);
      size_t n = UTF8ToGSMSeptets(text.c_str(), septets.data(), kMaxIndicationSeptets);
      PackSeptetsToHex(septets.data(), n, out.data, out.udh.size() / 2);
      out.dcs = static_cast<uint8_t>(out.dcs + 0x10);
    }
  }
  return out;
}

void SubmitEMSText(WebRequestContext& ctx, SendParameters& p) {
  // The conversion to UTF-8 works in place and can lengthen the text, so the buffer is three times
  // what the parameter may fill.
  std::vector<char> buf(kMaxEMSText * 3 + 16, '\0');
  GetRequestParameter(ctx.request.data, "EMSText", buf.data(), kMaxEMSText + 1);
  if (p.codePage) LocalStringToUTF8(buf.data(), buf.size(), p.codePage);
  const std::string text = buf.data();
  // One encoding serves the whole message: a single character that needs Unicode puts all segments
  // in UCS-2.
  const bool unicode = UTF8StringRequiresUnicodeEncoding(text.c_str()) != 0;
  const ContentLimits limits = CurrentContentLimits(0);
  EMSTextScan scan = ScanEMSText(text, unicode, limits.ref16);
  if (scan.tooLong) {
    SendInvalidParameterPage(ctx, "EMSText is too long: it needs more than 20 message segments.");
    return;
  }
  ContentLimits concat = limits;
  // A concatenation reference is drawn only when there is something to join. The scan needed just
  // the reference width from limits, so the number can be set afterwards.
  if (scan.segments.size() > 1) concat.reference = GetNextReferenceNumber();
  const uint8_t dcs = unicode ? 0x08 : p.dcs;
  ContentKind kind;
  kind.logType = "EMSText";
  kind.userLogType = "EMSTText";
  kind.preBinary = 0;
  kind.prePid = p.pid;
  kind.preDcs = dcs;
  kind.preData = text;
  std::vector<PreparedPart> parts;
  for (const EMSTextContent& c : BuildEMSTextContent(scan, concat)) {
    PreparedPart part;
    part.form = RecordForm::Content;
    part.udh = c.udh;
    part.data = c.data;
    part.binary = c.binary;
    part.pid = p.pid;
    part.dcs = dcs;
    part.contentLines = ContentLine("Data=", c.data) + ContentLine("UDH=", c.udh) + HexByteLine("pid=", p.pid) +
                        HexByteLine("dcs=", dcs) + (c.binary ? "Binary=1\r\n" : "Binary=0\r\n");
    parts.push_back(std::move(part));
  }
  const uint32_t reference = parts.size() > 1 ? GetNextUID() : 0;
  SubmitContentSegments(ctx, p, std::move(parts), kind, reference);
}

void SubmitVoiceMailIndication(WebRequestContext& ctx, SendParameters& p) {
  char value[64] = {0};
  char count[32] = {0};
  GetRequestParameter(ctx.request.data, "VoiceMail", value, sizeof value);
  GetRequestParameter(ctx.request.data, "VoiceMailMessageCount", count, sizeof count);
  // The text goes along only when the request is not binary; otherwise the indication is sent with
  // its header alone.
  const VoiceMailContent vm = VoiceMailIndication(value, count, p.binary ? std::string() : p.text);
  ContentKind kind;
  kind.logType = kind.userLogType = "VoiceMail";
  kind.preBinary = 1;
  kind.preDcs = vm.dcs;
  kind.preUdh = vm.udh;
  kind.preData = vm.data;
  PreparedPart part;
  part.form = RecordForm::Indication;
  part.udh = vm.udh;
  part.data = vm.data;
  part.binary = 1;
  part.dcs = vm.dcs;
  part.contentLines = ContentLine("Data=", vm.data) + ContentLine("UDH=", vm.udh) + "pid=00\r\n" +
                      HexByteLine("dcs=", vm.dcs) + "Binary=1\r\n";
  SubmitContentSegments(ctx, p, {part}, kind, 0);
}

}  // namespace gw
