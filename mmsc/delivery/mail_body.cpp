// The body of an MMS's mail (see mail_body.h and mail_compose.h).
#include "mmsc/delivery/mail_body.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "core/mms_decode.h"
#include "core/util/gsm_text.h"
#include "core/util/strutil.h"
#include "mmsc/core/mmsc_mime_encode.h"
#include "mmsc/core/mmsc_wsp.h"

namespace mmsc {

namespace {

// Limits the Content-ID table of one message. Parts past the limit are still written, but SMIL
// references to their Content-IDs stay as they were.
constexpr size_t kMaxCidPairs = 10000;
constexpr const char* kPreamble = " This is the preamble of a MIME multipart message.\r\n\r\n";

bool IsTokenChar(unsigned char c) {
  // The argument is unsigned so that octets from 0x80 up compare as large numbers and fail the
  // upper bound. Blanks, control characters and the listed separators fail as well.
  return c > 32 && c < 127 && std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) == std::string::npos;
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!IsTokenChar(c)) return false;
  return true;
}

// type "/" subtype of token characters, else application/octet-stream, so
// a part's type can add no parameter.
std::string SafeMediaType(std::string_view type) {
  size_t slash = type.find('/');
  // The slash is itself no token character, so a second one fails the check on the subtype, as
  // does a blank or semicolon: "image/png; x=1" becomes application/octet-stream.
  if (slash == std::string_view::npos || !IsToken(type.substr(0, slash)) || !IsToken(type.substr(slash + 1)))
    return "application/octet-stream";
  return std::string(type);
}

// A parameter value in double quotes, without quotes, backslashes and
// control characters of its own.
std::string Quoted(std::string_view value) {
  std::string out = "\"";
  for (char c : core::CleanMMSHeaderText(value))
    if (c != '"' && c != '\\') out += c;
  return out + "\"";
}

}  // namespace

std::string UCS2Text(std::string_view data) {
  bool little = data.size() >= 2 && static_cast<uint8_t>(data[0]) == 0xFF && static_cast<uint8_t>(data[1]) == 0xFE;
  std::vector<char16_t> units;
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    auto a = static_cast<uint8_t>(data[i]), b = static_cast<uint8_t>(data[i + 1]);
    // The octets 00 41 give 'A' by default; after the mark FF FE the pair 41 00 gives the same
    // 'A'.
    char16_t u = static_cast<char16_t>(little ? (b << 8 | a) : (a << 8 | b));
    // The units are built in the order already chosen, so the mark reads as 0xFEFF in both orders.
    // It is dropped only at the very start.
    if (i == 0 && u == 0xFEFF) continue;
    // A NUL kept here would end the text early, since the result is cut at its first NUL below.
    units.push_back(u == 0 ? u'-' : u);
  }
  units.push_back(0);
  // One 16-bit unit needs at most three octets of UTF-8, so three per unit, the closing NUL
  // included, is room enough.
  std::string out(units.size() * 3 + 8, '\0');
  size_t n = core::UCS2ToUTF8(units.data(), out.data(), out.size());
  out.resize(std::min(n, out.size()));
  // Removes the terminator and anything after it, whether or not the returned count included it.
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

namespace {

struct PlannedPart {
  std::string type;  // safe media type, lower case
  std::string name;  // base name, as written
  std::string contentId;
  std::string charset;
  std::string data;
  bool forceBase64 = false;
};

std::string TrimBlanks(std::string_view text) {
  size_t b = text.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(" \t");
  return std::string(text.substr(b, e - b + 1));
}

bool IsType(const PlannedPart& p, const char* type) { return p.type == type; }

const core::MMSDecodeProfile& MailWalkProfile() {
  static const core::MMSDecodeProfile profile = [] {
    core::MMSDecodeProfile p = MMSCDecodeProfile();
    p.walkTag = "ThreadProcessConnection";
    return p;
  }();
  return profile;
}

// Only an ending is replaced, in any case: "voice.AMR" gives "voice.wav", while "a.amr.bin" gives
// "a.amr.bin.wav".
std::string WithWavName(std::string name) {
  std::string lower = core::ToLowerText(name);
  size_t at = lower.rfind(".amr");
  if (at != std::string::npos && at + 4 == lower.size()) return name.substr(0, at) + ".wav";
  return name + ".wav";
}

// The parts as they will be written, and where each Content-ID and each
// renamed file now points.
struct MailPlan {
  std::vector<PlannedPart> parts;
  std::unordered_map<std::string, std::string> cids;     // lower-case Content-ID -> name
  std::unordered_map<std::string, std::string> renamed;  // lower-case old name -> new name
};

// Walks the whole PDU before anything is written, because a SMIL part may come first and refer to
// parts that follow it. The order of the parts is kept, and both tables are filled on the way.
MailPlan PlanParts(const MMSMailRequest& r) {
  MailPlan plan;
  unsigned number = 0;
  for (const core::MMSBodyPart& part : core::WalkMMSBodyParts(r.pdu, r.size, MailWalkProfile())) {
    PlannedPart p;
    p.type = core::ToLowerText(SafeMediaType(core::CleanMMSHeaderText(part.contentType)));
    p.name = core::ChooseMMSPartName(part, ++number, MailWalkProfile());
    p.contentId = core::CleanMMSHeaderText(part.contentId);
    p.charset = part.charset;
    p.data.assign(reinterpret_cast<const char*>(r.pdu) + part.dataOffset, part.dataLength);
    // The data and its label change together; UCS-2 data left as it was would be full of zero
    // octets for plain Latin text.
    if (core::EqualNoCase(p.charset, "iso-10646-ucs-2")) {
      p.data = UCS2Text(p.data);
      p.charset = "utf-8";
    }
    if (r.convertAMR && (IsType(p, "audio/amr") || IsType(p, "audio/x-amr"))) {
      // Set before the conversion is tried, so AMR data with no converter, or one that fails, is
      // still sent as base64 under its own type and name.
      p.forceBase64 = true;
      std::optional<std::string> wav = r.amrToWav ? r.amrToWav(p.data) : std::nullopt;
      if (wav) {
        std::string wavName = WithWavName(p.name);
        // Must run before p.name is overwritten, as the old name is the key by which SMIL refers
        // to the file.
        plan.renamed[core::ToLowerText(p.name)] = wavName;
        p.type = "audio/wav";
        p.name = wavName;
        p.data = std::move(*wav);
      }
    }
    // Comes after the WAV renaming, so a Content-ID leads to the new file name. When two parts
    // share a Content-ID, emplace keeps the first.
    if (!p.contentId.empty() && p.contentId != p.name && plan.cids.size() < kMaxCidPairs)
      plan.cids.emplace(core::ToLowerText(p.contentId), p.name);
    plan.parts.push_back(std::move(p));
  }
  return plan;
}

bool EndsReference(char c) {
  return c == '"' || c == '\'' || c == ')' || c == '>' || c == '<' || c == ' ' || c == '\t' || c == '\r' ||
         c == '\n' || c == ';';
}

// Every "cid:<id>" of a known Content-ID becomes the part's file name and
// every src naming a renamed file names the new one.
std::string FixSmil(const std::string& smil, const MailPlan& plan) {
  // Searches run on the lower-case copy while the output is taken from the original, so the case
  // of untouched text survives. Offsets are shared between the two, which requires them to have
  // the same length.
  std::string lower = core::ToLowerText(smil);
  std::string out;
  size_t at = 0;
  for (;;) {
    size_t cid = lower.find("cid:", at);
    size_t src = lower.find("src=", at);
    // npos is the largest value, so the minimum is the nearer match, and npos only when neither is
    // left.
    size_t next = std::min(cid, src);
    if (next == std::string::npos) break;
    size_t valueStart = next + 4;
    // Stepping over the quote makes src="cid:A1" one reference: the value runs from offset 5 to
    // 11, its key "cid:a1" is looked up as "a1", and the closing quote is copied with the text
    // that follows.
    if (next == src && valueStart < smil.size() && (smil[valueStart] == '"' || smil[valueStart] == '\'')) ++valueStart;
    if (next == cid) valueStart = cid;  // the reference with its "cid:"
    // Starting at least four characters past the match moves the position forward on each round,
    // so the loop ends even when the value is empty.
    size_t valueEnd = std::max(valueStart, next + 4);
    while (valueEnd < smil.size() && !EndsReference(smil[valueEnd])) ++valueEnd;
    out.append(smil, at, valueStart - at);
    std::string key = lower.substr(valueStart, valueEnd - valueStart);
    bool isCid = key.rfind("cid:", 0) == 0;
    const auto& table = isCid ? plan.cids : plan.renamed;
    auto found = table.find(isCid ? key.substr(4) : key);
    if (found != table.end())
      out += found->second;
    else
      out.append(smil, valueStart, valueEnd - valueStart);
    at = valueEnd;
  }
  out.append(smil, at, std::string::npos);
  return out;
}

void AppendPart(std::string& out, const PlannedPart& p, bool firstText, const MMSMailRequest& r,
                const std::string& boundary) {
  out += "--" + boundary + "\r\n";
  std::string charset = p.charset.empty() ? "" : "; charset=" + Quoted(p.charset);
  // The leading text part gets no name and no disposition. A later text part is inline when the
  // SMIL is dropped, but an attachment with a file name when the SMIL is kept.
  if (firstText) {
    out += "Content-Type: " + p.type + charset + "\r\n";
  } else {
    out += "Content-Type: " + p.type + "; name=" + Quoted(p.name) + charset + "\r\n";
    if (IsType(p, "text/plain") && !r.keepSmil)
      out += "Content-disposition: inline\r\n";
    else
      out += "Content-disposition: attachment; filename=" + Quoted(p.name) + "\r\n";
  }
  out += "Content-location: " + core::CleanMMSHeaderText(p.name) + "\r\n";
  // The Content-ID was already cleaned in PlanParts, so it can be written directly.
  if (!p.contentId.empty()) out += "Content-ID: <" + p.contentId + ">\r\n";
  AppendEncodedData(out, p.data, p.forceBase64, boundary);
}

}  // namespace

MailContentType MailTopContentType(std::string_view rendered) {
  MailContentType ct;
  std::string text = core::CleanMMSHeaderText(rendered);
  size_t semi = text.find(';');
  std::string media = core::ToLowerText(TrimBlanks(text.substr(0, semi)));
  // 30 is the length of the prefix. "application/vnd.wap.multipart.related" becomes
  // "multipart/related" here and "multipart/mixed" on the next line, so the order of the two
  // matters.
  if (media.rfind("application/vnd.wap.multipart.", 0) == 0) media = "multipart/" + media.substr(30);
  if (media == "multipart/related") media = "multipart/mixed";
  ct.multipart = media.rfind("multipart/", 0) == 0;
  ct.text = SafeMediaType(media);
  // An absent type becomes text/plain, while one that is present but malformed stays
  // application/octet-stream.
  if (ct.text == "application/octet-stream" && media.empty()) ct.text = "text/plain";
  while (semi != std::string::npos) {
    size_t start = semi + 1;
    // Parameters after the first are split at a semicolon with a blank, so a bare semicolon stays
    // in a value: "text/plain; name=a;b; charset=utf-8" keeps a;b as the name, in quotes.
    semi = text.find("; ", start);
    std::string param = TrimBlanks(text.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
    size_t eq = param.find('=');
    std::string name = core::ToLowerText(param.substr(0, eq));
    // An empty name is no token and is dropped too. The old boundary must go because
    // ComposeMMSMail appends the one the parts are written with.
    if (!IsToken(name) || name == "type" || name == "start" || name == "boundary") continue;
    if (eq == std::string::npos) {
      ct.text += "; " + name;
      continue;
    }
    std::string value = param.substr(eq + 1);
    ct.text += "; " + name + "=" + (IsToken(value) ? value : Quoted(value));
  }
  return ct;
}

std::string MailEncodedWord(std::string_view charset, std::string_view text) {
  std::string out = "=?" + core::CleanMMSHeaderText(charset) + "?Q?";
  for (unsigned char c : text) {
    // The characters '=', '?' and '_' have a meaning inside an encoded word, so they are escaped
    // like the rest; a blank becomes =20.
    if (std::isalnum(c) || std::string_view("!*+-/").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "=%02X", c);
      out += hex;
    }
  }
  return out + "?=";
}

void AppendEncodedData(std::string& out, std::string_view data, bool forceBase64, std::string_view boundary) {
  // The base64 alphabet has no '-', which MailBoundary's text contains, so encoded data cannot be
  // taken for a delimiter. The test for an empty boundary is needed because an empty string is
  // found in any data and would force base64 every time.
  int encoding = forceBase64 || (!boundary.empty() && data.find(boundary) != std::string_view::npos)
                     ? 2
                     : ChooseContentTransferEncoding(data, false);
  switch (encoding) {
    case 0:
      out += "\r\n";
      out.append(data);
      break;
    case 1:
      out += "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
      out += EncodeQuotedPrintable(data, true);
      break;
    default:
      out += "Content-Transfer-Encoding: base64\r\n\r\n";
      out += Base64EncodeWithLineBreaks(data);
      // Base64 text that already ends in CR LF gets no second one.
      if (out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0) return;
      break;
  }
  out += "\r\n";
}

void AppendMultipartBody(std::string& out, const MMSMailRequest& r, const std::string& boundary) {
  out += kPreamble;
  MailPlan plan = PlanParts(r);
  bool first = true;
  for (PlannedPart& p : plan.parts) {
    bool smil = IsType(p, "application/smil");
    // Skipping the SMIL leaves first set, so a text part right after it still counts as the
    // leading text.
    if (smil && !r.keepSmil) continue;
    if (smil) p.data = FixSmil(p.data, plan);
    bool text = IsType(p, "text/plain");
    // A mail whose first written part is not text gets an empty text part ahead of it.
    if (first && !text) out += "--" + boundary + "\r\nContent-Type: text/plain\r\n\r\n\r\n";
    AppendPart(out, p, first && text, r, boundary);
    first = false;
  }
  out += "--" + boundary + "--\r\n";
}

}  // namespace mmsc
