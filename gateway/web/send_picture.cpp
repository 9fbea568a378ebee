// send_picture: recognition, bitmap conversion, cutting and sending of
// picture messages (see send_picture.h).
#include "gateway/web/send_picture.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/message_id.h"
#include "core/request_params.h"
#include "core/util/code_page.h"
#include "core/util/fileutil.h"
#include "core/util/gsm_text.h"
#include "core/util/strutil.h"
#include "gateway/settings/settings.h"
#include "gateway/wap/media_tools.h"
#include "platform/base/osfile.h"

namespace gw {

using namespace core;

namespace {

// Turns the picture of a send request into an MMS delivery or into SMS segments.
// SubmitPictureMessage drives it: the bytes are loaded and recognised first, and an MMS leaves at
// once with the bytes as loaded. For the SMS outputs the picture becomes an OTA bitmap in a
// staging folder, which is then cut into column strips for EMS, or wrapped with its text into one
// Nokia payload and cut by length. The builders report refusals through ContentPlan::error, so
// that has to be tested before the segments are used. The counter behind made-up file names is the
// one piece of state kept between requests.
constexpr const char* kWideWithText = "Picture is too large (wide) for selected output format with included text";
constexpr const char* kWide = "Picture is too large (wide) for selected output format";
constexpr const char* kTooLarge = "Picture is too large for selected output format";
constexpr const char* kWidthRule =
    "Picture images must have a width size that is a multiple of 8 (example: 8, 16, 24, 32, 40, etc.)";
constexpr const char* kConversionFailed = "Picture conversion failed";
constexpr const char* kSizeError = "Picture conversion failed - size error";
constexpr size_t kMaxPictureSeptets = 140;

// Atomic, so requests running at the same time draw different numbers; it starts over with the
// process.
std::atomic<unsigned> PictureNameCounter{0};

// A plan with a reason and no segments; SubmitPictureMessage turns the reason into the error page.
ContentPlan Refused(const char* reason) {
  ContentPlan plan;
  plan.error = reason;
  return plan;
}

// High octet first: 300 is written as 01 2C. Only 16 bits fit, so n must stay below 65536.
void AppendLength16(std::string& out, size_t n) {
  out += static_cast<char>((n >> 8) & 0xFF);
  out += static_cast<char>(n & 0xFF);
}

// The vector is shrunk to the count the conversion returns, so size() * 2 is the text's length in
// octets, as both builders rely on.
std::vector<char16_t> UCS2Of(const std::string& text) {
  std::vector<char16_t> units(kMaxUCS2Chars + 1);
  units.resize(UTF8ToUCS2(text.c_str(), units.data(), kMaxUCS2Chars));
  return units;
}

void SendFailure(WebRequestContext& ctx, const std::string& reason) {
  SendContentErrorPage(ctx, "Picture Message Conversion Failed", "Error:  " + reason, reason);
}

// The extension comes from the recognised format, not from the given name, so a JPEG sent as
// "trip.old.png" becomes "trip.jpg".
std::string PictureFileName(const std::string& given, PictureFormat format) {
  std::string name;
  if (given.empty()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "picture-%03u", ++PictureNameCounter);
    name = buf;
  } else {
    // SanitizeFileName edits a C string in place, so it gets a writable copy with its own
    // terminator.
    std::vector<char> buf(given.begin(), given.end());
    buf.push_back('\0');
    SanitizeFileName(buf.data());
    name = buf.data();
  }
  // Cutting at the first dot leaves the extension's dot as the only one, which MakeOTABitmap needs
  // to derive the bitmap's name. A name like ".png" is empty after the cut and falls back to
  // "picture".
  name = name.substr(0, name.find('.'));
  if (name.empty()) name = "picture";
  return name + PictureExtension(format);
}

// The picture as an OTA bitmap, made in the staging folder; empty with
// reason set when it cannot be.
std::string MakeOTABitmap(const StagingFolder& staging, const std::string& fileName, const std::string& data,
                          ImageSize& size, std::string& reason) {
  // Set before any work, so that every early return carries a reason. It is cleared only once
  // bitmap bytes have been read back, and the caller tests the reason, not the returned string.
  reason = kConversionFailed;
  if (!staging.ok()) return "";
  const std::string picture = staging.path() + fileName;
  if (!osf::WriteFileAtomic(picture, data)) return "";
  const MediaTools tools = GatewayMediaTools();
  size = GetImageAttributes(picture, tools);
  // An unreadable size (0) gets the same reason as a width such as 20. With a multiple of 8, each
  // strip edge falls between two bytes of a row and no bits need shifting.
  if (size.width == 0 || size.height == 0 || size.width % 8 != 0) {
    reason = kWidthRule;
    osf::RemoveFile(picture);
    return "";
  }
  const std::string bitmap = picture.substr(0, picture.rfind('.')) + ".otb";
  // The result of the conversion shows only in the file: if nothing can be read back, the reason
  // set at the top stands.
  ConvertImage(picture, bitmap, false, 0, 0, tools);
  std::string otb;
  osf::ReadWholeFile(bitmap, otb);
  osf::RemoveFile(picture);
  osf::RemoveFile(bitmap);
  if (!otb.empty()) reason.clear();
  return otb;
}

}  // namespace

PictureFormat RecognisePicture(std::string_view d) {
  // Compares as unsigned char, since a plain char holding 0xFF may be negative and would then
  // never equal the signature byte. Data shorter than a signature does not match.
  auto begins = [&d](std::initializer_list<unsigned char> sig) {
    if (d.size() < sig.size()) return false;
    size_t i = 0;
    for (unsigned char c : sig) {
      if (static_cast<unsigned char>(d[i++]) != c) return false;
    }
    return true;
  };
  if (begins({0xFF, 0xD8, 0xFF})) return kPictureJPEG;
  if (begins({0x47, 0x49, 0x46})) return kPictureGIF;
  if (begins({0x89, 0x50, 0x4E, 0x47})) return kPicturePNG;
  if (begins({0x42, 0x4D})) return kPictureBMP;
  return kPictureUnknown;
}

const char* PictureExtension(PictureFormat format) {
  switch (format) {
    case kPictureJPEG: return ".jpg";
    case kPictureGIF: return ".gif";
    case kPicturePNG: return ".png";
    case kPictureBMP: return ".bmp";
    default: return "";
  }
}

// Only the beginning counts, in any case: "nokia7110" selects Nokia. Anything else, an empty value
// included, means MMS.
PictureOutput PictureOutputOf(std::string_view value) {
  if (value.size() >= 5 && EqualNoCase(value.substr(0, 5), "Nokia")) return kPictureOutNokia;
  if (value.size() >= 3 && EqualNoCase(value.substr(0, 3), "EMS")) return kPictureOutEMS;
  return kPictureOutMMS;
}

// Width and height may already be filled in when ok is false, so callers must test ok first. The
// size checks before each branch keep the byte reads and the later subtraction of pixelsAt within
// the data.
OTABitmap ParseOTABitmap(std::string_view otb) {
  OTABitmap out;
  if (otb.size() < 4) return out;
  const auto byte = [&otb](size_t i) { return static_cast<unsigned char>(otb[i]); };
  if (byte(0) & 0x10) {
    if (otb.size() < 6) return out;
    out.width = byte(1) << 8 | byte(2);
    out.height = byte(3) << 8 | byte(4);
    out.pixelsAt = 6;
  } else {
    out.width = byte(1);
    out.height = byte(2);
    out.pixelsAt = 4;
  }
  const size_t rowBytes = (out.width + 7) / 8;
  // A 72 x 28 bitmap has rows of 9 bytes, so exactly 252 bytes must follow the header; one more or
  // less is refused.
  out.ok = out.width > 0 && out.height > 0 && otb.size() - out.pixelsAt == rowBytes * out.height;
  return out;
}

// The picture travels inside the user data header and the text in the first segment's data. Sizes
// are planned in octets against the 140 of one SMS; GSM septets are counted as whole octets, which
// can only overestimate.
ContentPlan BuildEMSPictureSegments(std::string_view pixels, unsigned width, unsigned height, const std::string& text,
                                    bool unicode, const ContentLimits& limits) {
  const size_t w8 = width / 8, h = height, bytes = w8 * h;
  if (w8 == 0 || h == 0 || pixels.size() != bytes) return Refused(kSizeError);
  const std::vector<char16_t> units = unicode ? UCS2Of(text) : std::vector<char16_t>{};
  const size_t t = text.empty() ? 0 : unicode ? units.size() * 2 : CountGSMSeptets(text.c_str());
  // The first strip needs at least one column, h octets, beside the text. Passing this check also
  // means t is below 126, so the unsigned subtraction for f cannot wrap.
  if (t != 0 && t + h > 126) return Refused(kWideWithText);

  struct Strip {
    size_t first, columns;
  };
  std::vector<Strip> strips;
  // A lone segment spends 6 octets on header length and picture element: 140 - 6 = 134.
  if (t + bytes <= 134) {
    strips.push_back({0, w8});
  } else {
    // f is the number of columns in the first strip and o in the later ones; a is the octet gained
    // by an 8-bit reference. For 72 x 28 without text and with an 8-bit reference, f = 126 / 28 =
    // 4 and o = 129 / 28 = 4, so n = 1 + (5 + 3) / 4 = 3 strips of 4, 4 and 1 columns.
    const size_t a = limits.ref16 ? 0 : 1;
    const size_t f = (125 + a - t) / h;
    const size_t o = (128 + a) / h;
    // A first strip without a column would be an empty picture element.
    if (o == 0 || f == 0) return Refused(kWide);
    const size_t n = 1 + (w8 - f + o - 1) / o;
    if (n > limits.maxSegments) return Refused(kTooLarge);
    strips.push_back({0, f});
    for (size_t s = f; s < w8; s += o) strips.push_back({s, std::min(o, w8 - s)});
  }

  ContentPlan plan;
  const size_t n = strips.size();
  for (size_t k = 1; k <= n; ++k) {
    const Strip& strip = strips[k - 1];
    const size_t ch = strip.columns * h;
    Segment s;
    if (n == 1) {
      s.udh = HexByte(static_cast<unsigned>(bytes + 5));
    } else {
      // The header length counts 5 octets of picture element and 5 of concatenation, 6 with a
      // 16-bit reference, plus 3 for the "1301" element that only the first segment has.
      s.udh = HexByte(static_cast<unsigned>(ch + (k == 1 ? 13 : 10) + (limits.ref16 ? 1 : 0))) +
              ConcatElement(limits, static_cast<unsigned>(n), static_cast<unsigned>(k));
      if (k == 1) s.udh += "1301" + HexByte(static_cast<unsigned>(n));
    }
    s.udh += "12" + HexByte(static_cast<unsigned>(ch + 3)) + "00" + HexByte(static_cast<unsigned>(strip.columns)) +
             HexByte(static_cast<unsigned>(h));
    // Pixels are stored row by row, so a strip takes its few bytes out of every row.
    for (size_t row = 0; row < h; ++row) s.udh += HexOf(pixels.substr(row * w8 + strip.first, strip.columns));
    if (k == 1 && !text.empty()) {
      if (unicode) {
        for (size_t i = 0; i < units.size(); ++i) {
          const bool pair = units[i] >= 0xD800 && units[i] < 0xDC00 && i + 1 < units.size();
          // Counted in hex digits, 280 for 140 octets. A unit needs 4 and a surrogate pair 8, so a
          // pair goes in whole or not at all.
          if (s.udh.size() + s.data.size() > (pair ? 272u : 276u)) break;
          char buf[12];
          std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(units[i]));
          s.data += buf;
          if (pair) {
            std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(units[++i]));
            s.data += buf;
          }
        }
      } else {
        std::vector<uint8_t> septets(kMaxPictureSeptets + 1);
        size_t count = UTF8ToGSMSeptets(text.c_str(), septets.data(), kMaxPictureSeptets);
        // The packing is told the header's length in octets because GSM text after a header starts
        // on a septet boundary.
        PackSeptetsToHex(septets.data(), count, s.data, s.udh.size() / 2);
      }
    }
    plan.segments.push_back(std::move(s));
  }
  return plan;
}

// Items are a type octet, a 16-bit length and the content. "Hi" gives 30, then 00 00 02 48 69,
// then 02 with the bitmap's length and bytes.
std::string NokiaPicturePayload(const std::string& text, std::string_view otb) {
  std::string out = "0";
  if (text.empty()) {
    // The explicit length matters: without it the string would end at the first zero and the empty
    // text item would be lost.
    out += std::string("\0\0\0", 3);
  } else {
    std::vector<char> latin(text.size() * 4 + 16, '\0');
    std::memcpy(latin.data(), text.data(), text.size());
    UTF8ToWin1252(latin.data(), latin.size());
    const std::string win1252 = latin.data();
    std::vector<char> back(win1252.size() * 4 + 16, '\0');
    std::memcpy(back.data(), win1252.data(), win1252.size());
    Win1252ToUTF8(back.data(), back.size());
    // Text that does not survive the trip to Windows-1252 and back holds characters that code page
    // lacks, so it is sent as UCS-2.
    if (!EqualNoCase(std::string_view(back.data()), text)) {
      const std::vector<char16_t> units = UCS2Of(text);
      out += '\x01';
      AppendLength16(out, units.size() * 2);
      for (char16_t u : units) {
        out += static_cast<char>(u >> 8);
        out += static_cast<char>(u & 0xFF);
      }
    } else {
      out += '\0';
      AppendLength16(out, win1252.size());
      out += win1252;
    }
  }
  out += '\x02';
  AppendLength16(out, otb.size());
  out += otb;
  return out;
}

ContentPlan BuildNokiaPictureSegments(std::string_view payload, const ContentLimits& limits) {
  ContentPlan plan;
  // The port header takes 7 of the 140 octets, leaving 133. Concatenation raises it to 12, or 13
  // with a 16-bit reference, hence 128 or 127 below.
  if (payload.size() <= 133) {
    plan.segments.push_back(Segment{HexOf(payload), "060504158A158A"});
    return plan;
  }
  const size_t per = limits.ref16 ? 127 : 128;
  // Rounds up: a payload of 263 octets at 128 per segment gives 3 segments of 128, 128 and 7.
  const size_t n = (payload.size() + per - 1) / per;
  if (n > limits.maxSegments) return Refused(kTooLarge);
  for (size_t k = 1; k <= n; ++k) {
    Segment s;
    s.udh = std::string(limits.ref16 ? "0C" : "0B") + "0504158A158A" +
            ConcatElement(limits, static_cast<unsigned>(n), static_cast<unsigned>(k));
    s.data = HexOf(payload.substr((k - 1) * per, per));
    plan.segments.push_back(std::move(s));
  }
  return plan;
}

void SubmitPictureMessage(WebRequestContext& ctx, SendParameters& p) {
  ContentData content =
      LoadRequestContentData(ctx, p,
                             ContentSource{"PictureMessageDataText", "PictureMessageDataFile", "PictureMessageDataURL",
                                           {"FFD8FF", "474946", "89504E47", "424D"}});
  const PictureFormat format = content.loaded ? RecognisePicture(content.bytes) : kPictureUnknown;
  char outValue[64] = {0};
  GetRequestParameter(ctx.request.data, "PictureMessageOut", outValue, sizeof outValue);
  const PictureOutput output = PictureOutputOf(outValue);
  if (format == kPictureUnknown) {
    SendContentErrorPage(ctx, "Invalid Picture Message Data", "Error:  Unable to determine format of image data", "");
    return;
  }
  const std::string fileName = PictureFileName(content.fileName, format);
  if (output == kPictureOutMMS) {
    BuildMMSDeliveryRequest(ctx, p, fileName, content.bytes, "&MMSSUBJECT=Picture%20Delivery&MMSWAPPUSH=Yes", true);
    return;
  }

  ImageSize size;
  std::string reason;
  std::string otb;
  {
    // The inner block ends the folder's life before anything is submitted or an error page is
    // sent; only the bitmap bytes in otb go on.
    StagingFolder staging;
    otb = MakeOTABitmap(staging, fileName, content.bytes, size, reason);
  }
  if (!reason.empty()) {
    SendFailure(ctx, reason);
    return;
  }
  // The Text parameter only: a Data value is not a picture's text.
  char textPresent[2] = {0};
  GetRequestParameter(ctx.request.data, "Text", textPresent, sizeof textPresent);
  const std::string text = textPresent[0] && !p.binary ? p.text : std::string();

  // One reference number is drawn per request, so all its segments carry the same one.
  const ContentLimits limits = CurrentContentLimits(GetNextReferenceNumber());
  uint8_t dcs = static_cast<uint8_t>(CurrentSettings()->BinaryDCS & 0xFF);
  ContentPlan plan;
  if (output == kPictureOutEMS) {
    const OTABitmap bitmap = ParseOTABitmap(otb);
    // The strips are cut with the measured size, so the bitmap's own header has to agree with it
    // or rows would be taken at wrong offsets.
    if (!bitmap.ok || bitmap.width != size.width || bitmap.height != size.height) {
      SendFailure(ctx, kSizeError);
      return;
    }
    const bool unicode = !text.empty() && UTF8StringRequiresUnicodeEncoding(text.c_str());
    // Text sits in the segment's data, so the coding must describe it: 08 for UCS-2, 00 for GSM. A
    // Nokia message keeps the binary coding, as its text is inside the payload.
    if (!text.empty()) dcs = unicode ? 0x08 : 0x00;
    plan = BuildEMSPictureSegments(std::string_view(otb).substr(bitmap.pixelsAt), size.width, size.height, text,
                                   unicode, limits);
  } else {
    plan = BuildNokiaPictureSegments(NokiaPicturePayload(text, otb), limits);
  }
  if (!plan.error.empty()) {
    SendFailure(ctx, plan.error);
    return;
  }
  ContentKind kind;
  kind.logType = "PictureMessage";
  kind.userLogType = "PictureMessaage";
  kind.preBinary = 1;
  kind.preDcs = dcs;
  kind.preUdh = "060504158A0000";
  std::vector<PreparedPart> parts;
  for (const Segment& s : plan.segments) {
    PreparedPart part;
    part.form = RecordForm::Content;
    part.udh = s.udh;
    part.binary = 1;
    part.dcs = dcs;
    part.contentLines = ContentLine("UDH=", s.udh) + ContentLine("Data=", s.data) + HexByteLine("pid=", 0) +
                        HexByteLine("dcs=", dcs) + "Binary=1\r\n";
    parts.push_back(std::move(part));
  }
  // Has to come before the call that moves parts away. A single part needs no common reference and
  // gets 0.
  const uint32_t reference = parts.size() > 1 ? GetNextUID() : 0;
  SubmitContentSegments(ctx, p, std::move(parts), kind, reference);
}

}  // namespace gw
