/*
 * Builds WAP pushes in two forms: a complete binary WSP Push PDU, and a shorter header block as
 * hexadecimal text. CreateWAPPushBinary makes the body first, since compiling XML may change the
 * content type and a PIN's MAC is computed over the finished body. It then encodes headers and
 * parameters, puts the length before the type field where one is needed, checks the total against
 * the limit and joins the parts. The header block takes values the caller leaves empty from the
 * [KORVEL] settings. The gateway URL is read once and kept; nothing else is stored here between
 * calls.
 */
#include "core/wap/wap_push.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "core/debug_log.h"
#include "core/key_table.h"
#include "core/message_id.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "core/wap/wbxml_compilers.h"
#include "core/wap/wsp_headers.h"
#include "platform/base/sysclock.h"
#include "platform/kelmar/hmac.h"
#include "platform/quillet/quillet.h"
#include "platform/wsp/wsp_int.h"
#include "platform/wsp/wsp_numbers.h"

namespace core {
namespace {

constexpr const char* kLogTag = "CreateWAPPushBinary";
constexpr size_t kMaxContentType = 499;
constexpr size_t kMaxParameter = 250;
constexpr size_t kDefaultLimit = 1000;
constexpr int kHeaderEncodingVersion = 3;
constexpr uint8_t kPushPDU = 0x06;
constexpr uint8_t kUnknownType = 255;
constexpr size_t kMaxInitiatorURI = 249;
constexpr size_t kMaxPushFlag = 49;
constexpr size_t kMaxIMSIDigits = 15;

// XML content: the first marker found names the compiler; an XML content
// type becomes its WBXML form.
struct XMLPushKind {
  const char* markers[4];
  WBXMLCompiler compile;
  const char* xmlTypes[2];
  const char* wbxmlType;
};
const XMLPushKind kXMLKinds[] = {
    {{"<si>"}, PushSICompile, {"text/vnd.wap.si"}, "application/vnd.wap.sic"},
    {{"<sl>", "<sl "}, PushSLCompile, {"text/vnd.wap.sl"}, "application/vnd.wap.slc"},
    {{"<co>", "<co "}, PushCOCompile, {"text/vnd.wap.co"}, "application/vnd.wap.coc"},
    {{"<wap-provisioningdoc>", "<wap-provisioning>", "<wap-provisioningdoc ", "<wap-provisioning "},
     OTAOMACompile,
     {"text/vnd.wap.connectivity-xml"},
     "application/vnd.wap.connectivity-wbxml"},
    {{"<o-ex:rights>", "<o-ex:rights"},
     OMADRMCompile,
     {"application/vnd.oma.drm.rights+xml"},
     "application/vnd.oma.drm.rights+wbxml"},
    {{"<roap:roapTrigger>", "<roap:roapTrigger"},
     OMAROAPCompile,
     {"application/vnd.oma.drm.roap-trigger+xml"},
     "application/vnd.oma.drm.roap-trigger+wbxml"},
    {{"<emn>", "<emn"},
     OMAEMNCompile,
     {"application/vnd.wap.emn+xml", "text/vnd.wap.emn+xml"},
     "application/vnd.wap.emn+wbxml"},
    {{"<SyncML>", "<SyncML "}, SyncMLCompile, {"application/vnd.syncml+xml"}, "application/vnd.syncml+wbxml"},
};

enum class Param : uint8_t { Charset, Type, Name, FileName, Start, Sec, Mac };
struct KnownParam {
  const char* prefix;
  Param param;
  uint8_t code;
};
// The prefixes include the '=' and are compared at the start of a parameter, so "name=" does not
// catch "filename=". The 0x80 bit marks each code as a WSP short integer, which keeps it apart
// from a parameter name sent as text.
constexpr KnownParam kKnownParams[] = {{"charset=", Param::Charset, 0x81},
                                       {"type=", Param::Type, 0x89},
                                       {"name=", Param::Name, 0x85},
                                       {"filename=", Param::FileName, 0x86},
                                       {"start=", Param::Start, 0x8A},
                                       {"SEC=", Param::Sec, 0x91},
                                       {"MAC=", Param::Mac, 0x92}};

// The provisioning security methods a SEC parameter names.
struct SecMethod {
  const char* name;
  uint8_t code;
};
constexpr SecMethod kSecMethods[] = {{"NETWPIN", 0x80}, {"USERPIN", 0x81}, {"USERNETWPIN", 0x82}, {"USERPINMAC", 0x83}};

// NUL does not count as blank. The cast keeps octets from 0x80 up from looking negative, and so
// blank, where char is signed.
bool IsSpaceOrControl(char c) { return c != 0 && static_cast<uint8_t>(c) <= 0x20; }

// Pairs hexadecimal digits and skips everything else, so "41 42" and "41:42" both give 41 42. A
// digit left without a partner at the end is dropped.
std::vector<uint8_t> HexBytes(std::string_view text) {
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : text) {
    if (!IsHexDigit(static_cast<unsigned char>(c))) continue;
    if (high < 0) {
      high = HexDigitValue(c);
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | HexDigitValue(c)));
      high = -1;
    }
  }
  return out;
}

// One parameter value at i (after the '=' and blanks): quoted or not, at
// most 250 characters kept; i ends after it, its closing quote and blanks.
std::string ReadParamValue(std::string_view p, size_t& i) {
  char quote = 0;
  if (i < p.size() && (p[i] == '"' || p[i] == '\'')) quote = p[i++];
  std::string value;
  while (i < p.size()) {
    char c = p[i];
    // Inside quotes only the same quote ends the value, so blanks and ';' may stand in it;
    // unquoted, each of these characters ends it.
    if (quote ? c == quote : (IsSpaceOrControl(c) || c == ';' || c == '"' || c == '\'')) break;
    // Characters past the limit are still read over, so that i ends at the next parameter.
    if (value.size() < kMaxParameter) value += c;
    ++i;
  }
  if (quote && i < p.size() && p[i] == quote) ++i;
  while (i < p.size() && IsSpaceOrControl(p[i])) ++i;
  return value;
}

void SkipControl(std::string_view p, size_t& i) {
  while (i < p.size() && IsSpaceOrControl(p[i])) ++i;
}

// withSecurity false: SEC and MAC are left out (a PIN supplies its own).
std::vector<uint8_t> EncodeParameters(std::string_view p, bool withSecurity) {
  std::vector<uint8_t> out;
  size_t i = 0;
  // Each parameter must begin with ';'. Anything else after a value ends the list: from ";a=1
  // b=2;c=3" only a is encoded.
  while (i < p.size() && p[i] == ';') {
    ++i;
    SkipControl(p, i);
    const KnownParam* known = nullptr;
    for (const KnownParam& k : kKnownParams) {
      // A blank before the '=' prevents this match: "charset =utf-8" goes on to the general branch
      // below and is sent as a text name and value.
      if (p.size() - i >= std::char_traits<char>::length(k.prefix) &&
          EqualNoCase(p.substr(i, std::char_traits<char>::length(k.prefix)), k.prefix)) {
        known = &k;
        break;
      }
    }
    if (known) {
      i += std::char_traits<char>::length(known->prefix);
      SkipControl(p, i);
      std::string value = ReadParamValue(p, i);
      if (value.empty()) continue;
      switch (known->param) {
        case Param::Charset:
          // A charset name without a number is dropped, since this parameter has no text form
          // here.
          if (unsigned number = CharsetNameToNumber(value.c_str())) {
            out.push_back(known->code);
            EncodeWSPHeaderIntegerValue(number, out);
            WriteDebugLogF(kLogTag, "charset=%s", value.c_str());
          }
          break;
        case Param::Type: {
          out.push_back(known->code);
          unsigned code = WSPContentTypeToCode(value.c_str());
          if (code != kUnknownType)
            out.push_back(static_cast<uint8_t>(code | 0x80));
          else
            AppendWSPText(value, out);
          WriteDebugLogF(kLogTag, "type=%s", value.c_str());
          break;
        }
        case Param::Sec:
          // An unknown method adds nothing; the value itself is not logged.
          for (const SecMethod& m : kSecMethods) {
            if (withSecurity && EqualNoCase(value, m.name)) {
              out.push_back(known->code);
              out.push_back(m.code);
            }
          }
          break;
        case Param::Mac:
          if (withSecurity) {
            out.push_back(known->code);
            AppendWSPText(value, out);
          }
          break;
        case Param::Name:
        case Param::FileName:
        case Param::Start:
          out.push_back(known->code);
          AppendWSPText(value, out);
          if (known->param != Param::FileName)
            WriteDebugLogF(kLogTag, "%s%s", known->prefix, value.c_str());
          break;
      }
      continue;
    }
    // Any other "name=value".
    std::string name;
    while (i < p.size() && p[i] != '=' && p[i] != ';') {
      if (name.size() < kMaxParameter) name += p[i];
      ++i;
    }
    TrimTrailingWhitespace(name);
    // No '=' means no value: the name is dropped, and the loop resumes at the next ';' or ends.
    if (i >= p.size() || p[i] != '=') continue;
    ++i;
    SkipControl(p, i);
    std::string value = ReadParamValue(p, i);
    if (name.empty() || value.empty()) continue;
    AppendWSPText(name, out);
    AppendWSPText(value, out);
    WriteDebugLogF(kLogTag, "%s=%s", name.c_str(), value.c_str());
  }
  return out;
}

// Two stars for each key octet, as many as its hexadecimal form would have digits, so the log
// shows the length and nothing else.
std::string Masked(const std::string& key) { return std::string(key.size() * 2, '*'); }

}  // namespace

std::string EncodeIMSIKey(std::string_view pin) {
  size_t colon = pin.find(':');
  std::string_view imsi = pin.substr(0, colon);
  std::string key;
  size_t n = std::min(imsi.size(), kMaxIMSIDigits);
  auto digit = [&](size_t k) { return static_cast<uint8_t>(HexDigitValue(imsi[k]) & 0x0F); };
  if (n > 0) {
    // The low half is 1 for the identity type IMSI, plus 8 when the number of digits is odd; the
    // first digit takes the high half.
    key += static_cast<char>(digit(0) << 4 | (imsi.size() % 2 ? 0x9 : 0x1));
    // The other digits go in pairs, low half first, and F fills an empty half: 12345 gives 19 32
    // 54, and 1234 gives 11 32 F4.
    for (size_t k = 1; k < n; k += 2)
      key += static_cast<char>(digit(k) | (k + 1 < n ? digit(k + 1) << 4 : 0xF0));
  }
  WriteDebugLogF(kLogTag, "Encoded IMSI is %s", Masked(key).c_str());
  if (colon != std::string_view::npos) {
    key.append(pin.substr(colon + 1));
    WriteDebugLogF(kLogTag, "Encoded IMSI is %s", Masked(key).c_str());
  }
  return key;
}

std::vector<uint8_t> ProvisioningSecurity(std::string_view pin, std::string_view pinType,
                                          const std::vector<uint8_t>& wbxml) {
  const bool network = EqualNoCase(pinType, "NETWPIN") || EqualNoCase(pinType, "USERNETWPIN");
  std::vector<uint8_t> out;
  out.push_back(0x91);
  out.push_back(!network ? 0x81 : pin.find(':') != std::string_view::npos ? 0x82 : 0x80);
  std::string key = network ? EncodeIMSIKey(pin) : std::string(pin);
  // Exactly the 40 characters, with no room for a terminator; the closing 0x00 is pushed
  // separately below.
  char mac[40];
  GenerateHMAC(reinterpret_cast<const unsigned char*>(key.data()), key.size(), wbxml.data(), wbxml.size(), mac);
  out.push_back(0x92);
  out.insert(out.end(), mac, mac + 40);
  out.push_back(0);
  return out;
}

bool IsUsableProvisioningPIN(std::string_view pin, std::string_view pinType) {
  if (!EqualNoCase(pinType, "NETWPIN") && !EqualNoCase(pinType, "USERNETWPIN")) return true;
  std::string_view imsi = pin.substr(0, pin.find(':'));
  if (imsi.empty() || imsi.size() > kMaxIMSIDigits) return false;
  for (char c : imsi)
    if (c < '0' || c > '9') return false;
  return true;
}

WAPPushResult CreateWAPPushBinary(std::string_view contentType, std::string_view content, WAPPushEncoding encoding,
                                  std::string_view applicationId, std::string_view headerLines, std::string_view pin,
                                  std::string_view pinType, size_t limit) {
  WAPPushResult r;
  if (limit == 0) limit = kDefaultLimit;
  // Cut before the parameters are split off, so a parameter that crosses the limit is shortened
  // and later ones are lost.
  contentType = contentType.substr(0, kMaxContentType);
  size_t semi = contentType.find(';');
  std::string type(contentType.substr(0, semi));
  TrimTrailingWhitespace(type);
  std::string_view paramText = semi == std::string_view::npos ? std::string_view() : contentType.substr(semi);

  std::vector<uint8_t> body;
  if (encoding == WAPPushEncoding::Hex) {
    body = HexBytes(content);
  } else if (encoding == WAPPushEncoding::XML) {
    std::string doc(content.substr(0, content.find('\0')));
    const XMLPushKind* kind = nullptr;
    // Table order decides, not the position in the text: the first kind with any marker in the
    // document is taken.
    for (const XMLPushKind& k : kXMLKinds) {
      for (const char* marker : k.markers)
        if (marker && FindStringNoCase(doc.c_str(), marker)) kind = &k;
      if (kind) break;
    }
    size_t n = 0;
    if (kind) {
      // The compiler writes straight into body, so the room must be there beforehand; afterwards
      // body shrinks to the n octets compiled.
      body.resize(doc.size() * 4 + 1024);
      WBXMLOutput out(body.data(), body.size());
      n = kind->compile(doc.c_str(), out, true, true);
      body.resize(n);
    }
    // Covers both an unknown root and a compiler that gave nothing. Past this point kind is never
    // null, which the loop below relies on.
    if (n == 0) {
      r.error = "XML Content Not Recognised";
      return r;
    }
    // Only the XML types of this kind are replaced; another type given by the caller is kept.
    for (const char* xmlType : kind->xmlTypes)
      if (xmlType && EqualNoCase(type, xmlType)) type = kind->wbxmlType;
  } else {
    body.assign(content.begin(), content.end());
  }

  // The application id leads; the further header lines follow it.
  std::vector<uint8_t> headers;
  if (!applicationId.empty())
    EncodeWSPHeaders("X-WAP-Application-ID: " + std::string(applicationId), headers, kHeaderEncodingVersion);
  if (!headerLines.empty()) EncodeWSPHeaders(headerLines, headers, kHeaderEncodingVersion);

  unsigned code = WSPContentTypeToCode(type.c_str());
  std::vector<uint8_t> params = EncodeParameters(paramText, pin.empty());
  if (!pin.empty()) {
    std::vector<uint8_t> security = ProvisioningSecurity(pin, pinType, body);
    params.insert(params.end(), security.begin(), security.end());
  }

  std::vector<uint8_t> typeField;
  // Without parameters the type stands alone; a length in front is needed only when parameters
  // follow.
  if (!params.empty()) {
    // A type without a code counts its text and 0x00, a coded one a single octet. A coded type
    // with only a PIN's 44 octets of SEC and MAC gives 45, over 30, so the field starts 1F 2D.
    size_t fieldLength = (code == kUnknownType ? type.size() + 1 : 1) + params.size();
    if (fieldLength <= 30) {
      typeField.push_back(static_cast<uint8_t>(fieldLength));
    } else {
      typeField.push_back(0x1F);
      AppendWSPUintvar(static_cast<uint32_t>(fieldLength), typeField);
    }
  }
  if (code == kUnknownType)
    AppendWSPText(type, typeField);
  else
    typeField.push_back(static_cast<uint8_t>(code | 0x80));
  typeField.insert(typeField.end(), params.begin(), params.end());

  std::vector<uint8_t>& pdu = r.pdu;
  pdu.push_back(GetNextReferenceNumber());
  pdu.push_back(kPushPDU);
  // The headers length counts the type field and the headers but not the body: 200 is written as
  // 81 48.
  AppendWSPUintvar(static_cast<uint32_t>(typeField.size() + headers.size()), pdu);
  pdu.insert(pdu.end(), typeField.begin(), typeField.end());
  // pdu holds the start of the message here but not yet headers and body, so the three sizes add
  // up to the whole. On refusal pdu keeps that start; callers must look at ok.
  if (pdu.size() + headers.size() + body.size() > limit) {
    char text[160];
    std::snprintf(text, sizeof text, "Push data is too large (%zu + %zu + %zu > %zu)", pdu.size(), headers.size(),
                  body.size(), limit);
    r.error = text;
    return r;
  }
  pdu.insert(pdu.end(), headers.begin(), headers.end());
  pdu.insert(pdu.end(), body.begin(), body.end());
  r.ok = true;
  return r;
}

namespace {

// The push header block of BuildWAPPushHeaderHex and AppendWAPPushHeaders:
// one copy, the Date option the only difference.
void AppendPushHeaderBlock(std::string& text, std::string_view contentTypeHex, std::string_view initiatorURI,
                           std::string_view pushFlag, bool dateAllowed) {
  std::string uri(initiatorURI.substr(0, kMaxInitiatorURI));
  // An argument left empty falls back to the setting, and if that is empty too the header is left
  // out.
  if (uri.empty()) uri = ReadSMSIniText("KORVEL", "WAPPushInitiatorURI", "", kMaxInitiatorURI + 1);
  std::string flag(pushFlag.substr(0, kMaxPushFlag));
  if (flag.empty()) flag = ReadSMSIniText("KORVEL", "WAPPushFlag", "", kMaxPushFlag + 1);
  bool withDate = dateAllowed && IsTrueValue(ReadSMSIniText("KORVEL", "WAPPushIncludeDate", "", 100).c_str()) != 0;
  std::vector<uint8_t> date;
  if (withDate) {
    int64_t now = WallClockSeconds();
    if (now >= 0 && now <= 0xFFFFFFFFll) {
      date.push_back(0x92);
      AppendWSPLongInteger(static_cast<uint32_t>(now), date);
    }
  }
  // Must match what is appended below, in octets: two hexadecimal digits make one, the URI adds
  // its code and 0x00, the flag its code and value. Without a Date, a 1-octet type, a URI of 10
  // characters and a flag give 1 + 12 + 2 = 15, written 0F.
  size_t length = contentTypeHex.size() / 2 + date.size() + (uri.empty() ? 0 : uri.size() + 2) + (flag.empty() ? 0 : 2);
  std::vector<uint8_t> lengthBytes;
  AppendWSPUintvar(static_cast<uint32_t>(length), lengthBytes);
  auto appendHex = [&text](const std::vector<uint8_t>& bytes) {
    char hex[3];
    for (uint8_t b : bytes) {
      std::snprintf(hex, sizeof hex, "%02X", b);
      text += hex;
    }
  };
  appendHex(lengthBytes);
  text.append(contentTypeHex);
  std::vector<uint8_t> rest = date;
  if (!uri.empty()) {
    rest.push_back(0xB1);
    AppendWSPText(uri, rest);
  }
  if (!flag.empty()) {
    rest.push_back(0xB4);
    // Stays when the flag is not one or two hexadecimal digits. "7" gives 0x87 and "12" gives
    // 0x92.
    uint8_t value = 0x80;
    if (flag.size() == 1 && IsHexDigit(static_cast<unsigned char>(flag[0])))
      value = static_cast<uint8_t>(0x80 | HexDigitValue(flag[0]));
    else if (flag.size() == 2 && IsHexDigit(static_cast<unsigned char>(flag[0])) &&
             IsHexDigit(static_cast<unsigned char>(flag[1])))
      value = static_cast<uint8_t>(0x80 | (HexDigitValue(flag[0]) << 4 | HexDigitValue(flag[1])));
    rest.push_back(value);
  }
  appendHex(rest);
}

}  // namespace

void BuildWAPPushHeaderHex(std::string& text, std::string_view contentTypeHex, std::string_view initiatorURI,
                           std::string_view pushFlag) {
  AppendPushHeaderBlock(text, contentTypeHex, initiatorURI, pushFlag, true);
}

// Passing empty values makes both the URI and the flag come from the settings.
void AppendWAPPushHeaders(std::string& text, std::string_view contentTypeHex) {
  AppendPushHeaderBlock(text, contentTypeHex, {}, {}, false);
}

std::string GetWAPPPGURL() {
  static std::once_flag once;
  static std::string url;
  // Threads that arrive together wait in call_once until url is set; afterwards url is only read,
  // so copying it needs no lock.
  std::call_once(once, [] {
    char buf[150] = {};
    MMSCIniGetProfileString("WAPPPG", "URL", "", buf, sizeof buf);
    url = buf;
  });
  return url;
}

}  // namespace core
