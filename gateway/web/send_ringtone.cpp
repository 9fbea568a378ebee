// send_ringtone: recognition, cutting and sending of ring tones (see
// send_ringtone.h).
#include "gateway/web/send_ringtone.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/debug_log.h"
#include "core/message_id.h"
#include "core/request_params.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"
#include "gateway/settings/settings.h"
#include "gateway/wap/media_tools.h"

namespace gw {

using namespace core;

namespace {

// Turns the ring tone of a request into the output it asks for and sends it. SubmitRingTone loads
// the content, recognises its format and reads the wanted output. A MIDI result leaves as an MMS
// delivery; for the other outputs the tone is converted where needed, cut into segments and handed
// on as content parts. The cutting functions share one ContentLimits, which sets the reference and
// the largest number of segments, and they report a tone that is too long through the plan's error
// text.
constexpr const char* kTooLarge = "Ringtone is too large for selected output format";
constexpr const char* kConversionFailed = "Ringtone conversion failed";
constexpr size_t kMaxName = 251;
constexpr const char* kNokiaPreauthUDH = "06050415810000";

std::atomic<unsigned> RingToneNameCounter{0};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// The cast keeps bytes from 0x80 up from counting as control characters where char is signed.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20; }

size_t FindNoCase(std::string_view text, std::string_view what, size_t from = 0) {
  // An empty search text gives npos here, whereas string_view::find would report it at the
  // starting position.
  if (what.empty() || text.size() < what.size()) return std::string_view::npos;
  for (size_t i = from; i + what.size() <= text.size(); ++i) {
    if (EqualNoCase(text.substr(i, what.size()), what)) return i;
  }
  return std::string_view::npos;
}

// From at to the first control character (or the end), at most kMaxName.
std::string NameAt(std::string_view text, size_t at, bool stopAtColon) {
  std::string name;
  for (size_t i = at; i < text.size() && name.size() < kMaxName; ++i) {
    if (IsControl(text[i]) || (stopAtColon && text[i] == ':')) break;
    name += text[i];
  }
  return name;
}

// Removes from label's first occurrence to its line end, then one CR and
// one LF.
void RemoveLine(std::string& text, std::string_view label) {
  size_t at = FindNoCase(text, label);
  if (at == std::string::npos) return;
  size_t end = at + label.size();
  while (end < text.size() && !IsControl(text[end])) ++end;
  if (end < text.size() && text[end] == '\r') ++end;
  if (end < text.size() && text[end] == '\n') ++end;
  text.erase(at, end - at);
}

// A "BEAT:" of exactly 120 says nothing the phone does not assume.
void RemoveDefaultBeat(std::string& header) {
  size_t at = FindNoCase(header, "BEAT:");
  if (at == std::string::npos) return;
  size_t v = at + 5;
  while (v < header.size() && IsBlank(header[v])) ++v;
  if (header.compare(v, 3, "120") != 0) return;
  size_t end = v + 3;
  // One more digit makes it a different number, such as 1200, and the line stays.
  if (end < header.size() && header[end] >= '0' && header[end] <= '9') return;
  while (end < header.size() && IsBlank(header[end])) ++end;
  if (end < header.size() && header[end] == '\r') ++end;
  if (end < header.size() && header[end] == '\n') ++end;
  header.erase(at, end - at);
}

ContentPlan TooLarge() {
  ContentPlan plan;
  plan.error = kTooLarge;
  return plan;
}

void SendTooLarge(WebRequestContext& ctx) { SendContentErrorPage(ctx, kConversionFailed, kTooLarge, kTooLarge); }
void SendConversionFailed(WebRequestContext& ctx) {
  SendContentErrorPage(ctx, kConversionFailed, kConversionFailed, kConversionFailed);
}

}  // namespace

RingToneRecognition RecogniseRingTone(std::string_view data) {
  RingToneRecognition out;
  if (data.size() >= 4 && EqualNoCase(data.substr(0, 4), "MThd")) {
    out.format = kToneMIDI;
    return out;
  }
  size_t colon = data.find(':');
  // A second colon or an equals sign after the first colon decides about RTTTL. "Tune:d=4,o=5:8c"
  // meets the equals sign first and is RTTTL named Tune; "Tune::8c" has nothing but blanks between
  // its colons and is RTTTL without a name.
  if (colon != std::string_view::npos) {
    bool blank = true;
    for (size_t i = colon + 1; i < data.size() && data[i] != '\0'; ++i) {
      char c = data[i];
      if (c == '=') {
        size_t start = 0;
        while (start < data.size() && static_cast<unsigned char>(data[start]) <= 0x20) ++start;
        out.format = kToneRTTTL;
        out.name = NameAt(data, start, true);
        // Lets SubmitRingTone put this name above the file name that came with the content. An
        // iMelody name leaves the flag unset and serves only when there is no file name.
        out.nameReplaces = true;
        return out;
      }
      if (c == ':') {
        if (blank) {
          out.format = kToneRTTTL;
          return out;
        }
        // Other text between the two colons, as in "BEGIN:IMELODY" followed by "VERSION:", rules
        // out RTTTL and leaves the decision to the MELODY: search below.
        break;
      }
      if (static_cast<unsigned char>(c) > 0x20) blank = false;
    }
  }
  if (FindNoCase(data, "MELODY:") != std::string_view::npos) {
    out.format = kToneIMelody;
    size_t name = FindNoCase(data, "NAME:");
    if (name != std::string_view::npos) {
      size_t at = name + 5;
      while (at < data.size() && IsBlank(data[at])) ++at;
      std::string n;
      for (size_t i = at; i < data.size() && n.size() < kMaxName && static_cast<unsigned char>(data[i]) > 0x20; ++i) {
        n += data[i];
      }
      out.name = n;
    }
  }
  return out;
}

RingToneOutput RingToneOutputOf(std::string_view value) {
  auto begins = [&value](std::string_view prefix) {
    return value.size() >= prefix.size() && EqualNoCase(value.substr(0, prefix.size()), prefix);
  };
  // The longer words are tested first, because NokiaSCKL also begins with Nokia and EMSShort with
  // EMS. Any other value, an empty one included, means MIDI.
  if (begins("NokiaSCKL")) return kOutNokiaSCKL;
  if (begins("Nokia")) return kOutNokia;
  if (begins("EMSShort")) return kOutEMSShort;
  if (begins("EMS")) return kOutEMS;
  return kOutMIDI;
}

IMelodyParts CutIMelody(std::string_view text, bool shortForm) {
  IMelodyParts out;
  size_t melodyAt = FindNoCase(text, "MELODY:");
  if (melodyAt == std::string_view::npos) {
    // Without the label the whole text is taken as melody, and header and footer stay empty.
    out.melody = std::string(text);
  } else {
    size_t valueAt = melodyAt + 7;
    while (valueAt < text.size() && IsBlank(text[valueAt])) ++valueAt;
    // The first header runs through the label and the blanks behind it, so the melody can be cut
    // at any note count without touching them.
    out.firstHeader = std::string(text.substr(0, valueAt));
    RemoveDefaultBeat(out.firstHeader);
    size_t end = valueAt;
    while (end < text.size() && !IsControl(text[end])) ++end;
    out.melody = std::string(text.substr(valueAt, end - valueAt));
    out.firstFooter = std::string(text.substr(end));
    const std::string& f = out.firstFooter;
    // A footer of at least two characters is made to end in CR LF; an empty one or a single
    // character is left alone.
    if (f.size() > 1 && !(f.size() >= 2 && f.compare(f.size() - 2, 2, "\r\n") == 0)) out.firstFooter += "\r\n";
  }
  out.nextHeader = out.firstHeader;
  // Name, composer, beat, style and volume are carried by the first segment only, which leaves the
  // later ones more room for the melody.
  for (const char* label : {"NAME:", "COMPOSER:", "BEAT:", "STYLE:", "VOLUME:"}) RemoveLine(out.nextHeader, label);
  out.nextFooter = out.firstFooter;
  if (shortForm) {
    out.firstFooter.clear();
    out.nextFooter.clear();
    // The short form keeps just the label in front of each segment's piece of melody, in place of
    // the headers and footers worked out above.
    out.firstHeader = out.nextHeader = "MELODY:";
  }
  return out;
}

ContentPlan BuildEMSMelodySegments(const IMelodyParts& t, const ContentLimits& limits) {
  const size_t h1 = t.firstHeader.size(), f1 = t.firstFooter.size(), m = t.melody.size();
  // Keeps the sizes below from wrapping: with at most 120 characters of header and footer, c1 is
  // at least 7. CutIMelody never makes the later header and footer longer than the first ones, so
  // c2 stays above zero too and can be divided by.
  if (h1 + f1 >= 121) return TooLarge();
  ContentPlan plan;
  // The tone travels inside the UDH, with no message data. Four octets surround it: the UDH
  // length, 0C, the element length and 00. For 50 characters the lengths are 53 and 51, written 35
  // and 33.
  if (h1 + m + f1 + 4 <= 140) {
    const size_t l = h1 + m + f1;
    Segment s;
    s.udh = HexByte(static_cast<unsigned>(l + 3)) + "0C" + HexByte(static_cast<unsigned>(l + 1)) + "00" +
            HexOf(t.firstHeader) + HexOf(t.melody) + HexOf(t.firstFooter);
    plan.segments.push_back(std::move(s));
    return plan;
  }
  const size_t a = limits.ref16 ? 0 : 1;
  const size_t b = limits.ref16 ? 1 : 0;
  // Of 140 octets, a first segment with an 8-bit reference spends 12 around its text: the UDH
  // length, 5 for the concatenation, 3 for the 1301 element and 3 for the melody element. That
  // leaves 128. Later segments lack the 1301 element and have 131. A 16-bit reference takes one
  // octet more from each.
  const size_t c1 = 127 + a - h1 - f1;
  const size_t c2 = 130 + a - t.nextHeader.size() - t.nextFooter.size();
  // One first segment plus the rest rounded up. With c1 = 83, c2 = 96 and a melody of 200, 117
  // characters remain and need two more, so n is 3, with pieces of 83, 96 and 21.
  const size_t n = (m - c1 + c2 - 1) / c2 + 1;
  if (n > limits.maxSegments) return TooLarge();
  for (size_t k = 1; k <= n; ++k) {
    const size_t offset = k == 1 ? 0 : c1 + (k - 2) * c2;
    const std::string chunk = offset < m ? t.melody.substr(offset, k == 1 ? c1 : c2) : "";
    const std::string& h = k == 1 ? t.firstHeader : t.nextHeader;
    const std::string& f = k == 1 ? t.firstFooter : t.nextFooter;
    const size_t e = h.size() + chunk.size() + f.size();
    Segment s;
    s.udh = HexByte(static_cast<unsigned>(e + (k == 1 ? 11 : 8) + b)) +
            ConcatElement(limits, static_cast<unsigned>(n), static_cast<unsigned>(k));
    if (k == 1) s.udh += "1301" + HexByte(static_cast<unsigned>(n));
    s.udh += "0C" + HexByte(static_cast<unsigned>(e + 1)) + "00" + HexOf(h) + HexOf(chunk) + HexOf(f);
    plan.segments.push_back(std::move(s));
  }
  return plan;
}

ContentPlan BuildNokiaRingToneSegments(const std::string& text, const ContentLimits& limits) {
  ContentPlan plan;
  const std::string hex = text.substr(0, text.size() & ~size_t{1});  // whole bytes only
  const size_t bytes = hex.size() / 2;
  // The UDH of a single message takes 7 octets, which leaves 133 of 140 for the tone.
  if (bytes <= 133) {
    plan.segments.push_back(Segment{hex.substr(0, 4095), "06050415811581"});
    return plan;
  }
  // With an 8-bit reference, 12 octets of UDH and 128 of data fill the 140. A tone of 300 bytes
  // gives parts of 128, 128 and 44.
  const size_t per = limits.ref16 ? 126 : 128;
  const size_t n = (bytes + per - 1) / per;
  if (n > limits.maxSegments) return TooLarge();
  for (size_t k = 1; k <= n; ++k) {
    Segment s;
    s.udh = std::string(limits.ref16 ? "0C" : "0B") + "050415811581" +
            ConcatElement(limits, static_cast<unsigned>(n), static_cast<unsigned>(k));
    // Offsets count hexadecimal digits, two to a byte, so at 128 bytes each the second part starts
    // at digit 256.
    s.data = hex.substr((k - 1) * per * 2, per * 2);
    plan.segments.push_back(std::move(s));
  }
  return plan;
}

ContentPlan BuildSCKLSegments(const std::string& hex, const ContentLimits& limits) {
  ContentPlan plan;
  // The prefix has 11 characters, so 129 digits of tone fill a text message of 140.
  if (hex.size() <= 129) {
    plan.segments.push_back(Segment{"//SCKL1581 " + hex, ""});
    return plan;
  }
  // Each prefix now takes 21 characters and leaves room for 118 digits; 300 digits give pieces of
  // 118, 118 and 64. The even size keeps a byte's two digits in the same message.
  const size_t n = (hex.size() + 117) / 118;
  if (n > limits.maxSegments) return TooLarge();
  for (size_t k = 1; k <= n; ++k) {
    char head[32];
    std::snprintf(head, sizeof head, "//SCKL15811581%02X%02X%02X ", limits.reference, static_cast<unsigned>(n) & 0xFF,
                  static_cast<unsigned>(k) & 0xFF);
    std::string text = head + hex.substr((k - 1) * 118, 118);
    if (text.size() > 139) text.resize(139);
    plan.segments.push_back(Segment{text, ""});
  }
  return plan;
}

std::string MIDIAttachmentName(const std::string& name) {
  if (name.empty()) {
    char buf[32];
    // The width of three is a minimum: the first unnamed tone is ringtone-001.midi, and 999 is
    // followed by ringtone-1000.midi. The counter is shared by all requests of the process.
    std::snprintf(buf, sizeof buf, "ringtone-%03u.midi", ++RingToneNameCounter);
    return buf;
  }
  // SanitizeFileName works in place on a NUL-terminated text, hence the copy; a NUL inside the
  // name ends it there.
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  SanitizeFileName(buf.data());
  std::string out = buf.data();
  size_t dot = out.find('.');
  if (dot == std::string::npos) return out + ".midi";
  // The first dot decides. An ending that begins with ".mi" is kept, so tune.mid stays as it is,
  // while song.v2.mid becomes song.midi.
  if (!StartsWithNoCase(out.c_str() + dot, ".mi")) return out.substr(0, dot) + ".midi";
  return out;
}

void SubmitRingTone(WebRequestContext& ctx, SendParameters& p) {
  ContentData content = LoadRequestContentData(
      ctx, p, ContentSource{"RingToneDataText", "RingToneDataFile", "RingToneDataURL", {"4D546864"}});
  RingToneRecognition recognised;
  std::string fileName = content.fileName;
  if (content.loaded) {
    recognised = RecogniseRingTone(content.bytes);
    if (!recognised.name.empty() && (recognised.nameReplaces || fileName.empty())) {
      fileName = recognised.name + ".midi";
    }
  }
  char outValue[64] = {0};
  GetRequestParameter(ctx.request.data, "RingToneOut", outValue, sizeof outValue);
  const RingToneOutput output = RingToneOutputOf(outValue);
  // Nothing loaded cannot make a message of any form.
  if (content.bytes.empty() || (recognised.format == kToneUnknown && output != kOutMIDI)) {
    SendContentErrorPage(ctx, "Invalid Ring Tone Data", "Error:  Unable to determine format of ring tone data", "");
    return;
  }
  std::string data = content.bytes;

  if (output == kOutMIDI) {
    // Only RTTTL and iMelody are converted for this output. MIDI and unrecognised content are
    // passed on unchanged.
    if (recognised.format == kToneRTTTL || recognised.format == kToneIMelody) {
      if (!ConvertRingTone(data, recognised.format, kToneMIDI, GatewayMediaTools()) || data.empty()) {
        SendConversionFailed(ctx);
        return;
      }
    }
    BuildMMSDeliveryRequest(ctx, p, MIDIAttachmentName(fileName), data,
                            "&MMSSUBJECT=Ringtone%20Delivery&MMSWAPPUSH=Yes", false);
    return;
  }

  const bool ems = output == kOutEMS || output == kOutEMSShort;
  // The EMS outputs are cut from iMelody text, so a tone that is already iMelody skips the
  // conversion. This is also why iMelody counts as convertible only for the Nokia outputs.
  const bool usedAsIs = ems && recognised.format == kToneIMelody;
  if (!usedAsIs) {
    const int target = ems ? 2 : 4;
    const bool convertible =
        recognised.format == kToneRTTTL || recognised.format == kToneMIDI || (!ems && recognised.format == kToneIMelody);
    if (!convertible || !ConvertRingTone(data, recognised.format, target, GatewayMediaTools()) || data.empty()) {
      SendConversionFailed(ctx);
      return;
    }
  }

  // The reference is taken once for the whole tone, so all its segments carry the same one.
  const ContentLimits limits = CurrentContentLimits(GetNextReferenceNumber());
  ContentPlan plan;
  ContentKind kind;
  kind.logType = kind.userLogType = "Ringtone";
  uint8_t pid = 0, dcs = 0;
  if (ems) {
    plan = BuildEMSMelodySegments(CutIMelody(data, output == kOutEMSShort), limits);
    // EMS uses the request's own pid and dcs. Of the Nokia outputs, the binary one takes the low
    // byte of BinaryDCS with pid 0, and SCKL leaves both at 0.
    pid = p.pid;
    dcs = p.dcs;
    kind.preBinary = 0;
    kind.preData = data;
  } else {
    std::string hex = ToUpperText(data);
    // Whitespace left at the end would be counted as hexadecimal digits when the tone is cut, and
    // could even add a segment.
    TrimTrailingWhitespace(hex);
    plan = output == kOutNokia ? BuildNokiaRingToneSegments(hex, limits) : BuildSCKLSegments(hex, limits);
    if (output == kOutNokia) dcs = static_cast<uint8_t>(CurrentSettings()->BinaryDCS & 0xFF);
    kind.preBinary = 1;
    kind.preUdh = kNokiaPreauthUDH;
    // The pre fields describe the whole tone before it is cut, not its segments.
    kind.preData = hex;
    kind.independentParts = output == kOutNokiaSCKL;
  }
  if (!plan.error.empty()) {
    SendTooLarge(ctx);
    return;
  }
  kind.prePid = pid;
  kind.preDcs = dcs;
  std::vector<PreparedPart> parts;
  for (const Segment& s : plan.segments) {
    PreparedPart part;
    part.form = RecordForm::Content;
    part.udh = s.udh;
    part.data = s.data;
    part.pid = pid;
    part.dcs = dcs;
    part.binary = output == kOutNokiaSCKL ? 0 : 1;
    // Each output writes only the lines it needs: EMS has no Data line because its melody lies in
    // the UDH, and SCKL has neither UDH nor Binary because its segments are plain text.
    if (output != kOutNokiaSCKL) part.contentLines = ContentLine("UDH=", s.udh);
    if (!ems) part.contentLines += ContentLine("Data=", s.data);
    part.contentLines += HexByteLine("pid=", pid) + HexByteLine("dcs=", dcs);
    if (output != kOutNokiaSCKL) part.contentLines += "Binary=1\r\n";
    parts.push_back(std::move(part));
  }
  // A separate number from the one already written into the UDH. SCKL segments name their position
  // in their own text and are sent as independent messages, so they get 0, as does a tone that
  // fits one message.
  const uint32_t reference = parts.size() > 1 && output != kOutNokiaSCKL ? GetNextUID() : 0;
  SubmitContentSegments(ctx, p, std::move(parts), kind, reference);
}

}  // namespace gw
