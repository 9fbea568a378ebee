// ota_push: the OTA kinds, their recognition and push data (see ota_push.h).
#include "gateway/wap/ota_push.h"

#include <cstdio>

#include "core/util/strutil.h"
#include "core/wap/wap_push.h"

namespace gw {

using namespace core;

namespace {

// The long content types are texts with their closing 00: the Wireless
// Village settings type with charset UTF-8, the e-mail notification and
// SyncML types with their application ids.
#define WV_TYPE "6170706C69636174696F6E2F782D766E642E77762E6373702D70726F762E6F74612B7762786D6C0081EA"

// OTAKindInfo gives the first row when no row matches, so the row at the top is also the fallback.
// In each row securedPrefix and securedRest are both set or both null: Secured tests only the
// prefix before the two are joined.
const OTAKindRow kKinds[] = {
    {OTAKind::BrowserSettings, OTACompile, false, nullptr, nullptr, nullptr, "0504C34FC002"},
    {OTAKind::BrowserBookmarks, OTACompile, false, nullptr, nullptr, nullptr, "0504C34FC002"},
    {OTAKind::OMAProvisioning, OTAOMACompile, false, "B6", "1F2D", "B6", "05040B8423F0"},
    {OTAKind::SyncMLSettings, OTASyncMLCompile, false, "0502020B81EA", "1F31", "02020B81EA", "0504C34CC002"},
    {OTAKind::WVSettings, OTAWVCompile, false, "1F2A" WV_TYPE, "1F56", WV_TYPE, "0504C34D23F0"},
    {OTAKind::ServiceIndication, PushSICompile, true, "03AE81EA", nullptr, nullptr, "05040B8423F0"},
    {OTAKind::ServiceLoading, PushSLCompile, true, "B0", nullptr, nullptr, "05040B8423F0"},
    {OTAKind::CacheOperation, PushCOCompile, true, "B2", nullptr, nullptr, "05040B8423F0"},
    {OTAKind::DRMRights, OMADRMCompile, false, "CBAF88", nullptr, nullptr, "05040B8423F0"},
    {OTAKind::ROAPTrigger, OMAROAPCompile, false, "03020316AF88", nullptr, nullptr, "05040B8423F0"},
    {OTAKind::EmailNotification, OMAEMNCompile, false,
     "6170706C69636174696F6E2F766E642E7761702E656D6E2B7762786D6C00AF89", nullptr, nullptr, "05040B8423F0"},
    {OTAKind::SyncMLMessage, SyncMLCompile, false,
     "6170706C69636174696F6E2F766E642E73796E636D6C2B7762786D6C00AF85", nullptr, nullptr, "05040B8423F0"},
    {OTAKind::PoCSettings, NokiaPoCCompile, false, nullptr, nullptr, nullptr, "0504C34DC34D"},
};
#undef WV_TYPE

// The fixed header blocks of browser settings and bookmarks: block length,
// 1F, value length, the type text, 00, charset UTF-8.
constexpr const char* kBrowserSettingsHeader =
    "2C1F2A6170706C69636174696F6E2F782D7761702D70726F762E62726F777365722D73657474696E67730081EA";
// The type text is one character longer than the settings one, so both lengths are one higher: 2D
// and 2B against 2C and 2A. The block length counts 1F and the value length too (2B + 2 = 2D), so
// a changed text needs both bytes changed.
constexpr const char* kBrowserBookmarksHeader =
    "2D1F2B6170706C69636174696F6E2F782D7761702D70726F762E62726F777365722D626F6F6B6D61726B730081EA";

// The words are alternative spellings of one root; finding one of them is enough.
struct RootMarker {
  std::initializer_list<const char*> any;
  OTAKind kind;
};

bool Has(std::string_view text, const char* word) {
  const size_t n = std::char_traits<char>::length(word);
  // Adding n to i, rather than subtracting it from the size, keeps a text shorter than the word
  // from wrapping the unsigned bound; the loop then ends at once.
  for (size_t i = 0; i + n <= text.size(); ++i)
    if (EqualNoCase(text.substr(i, n), word)) return true;
  return false;
}

void AppendHex(std::string& out, uint8_t b) {
  char two[3];
  std::snprintf(two, sizeof two, "%02X", b);
  out += two;
}

// A PIN given for a kind without a securedPrefix has no effect: the kind keeps its plain content
// type.
bool Secured(const OTAKindRow& row, std::string_view pin) { return row.securedPrefix && !pin.empty(); }

}  // namespace

// NotRecognised has no row and gets the BrowserSettings one, so callers must test the kind itself;
// the row does not tell them.
const OTAKindRow& OTAKindInfo(OTAKind kind) {
  for (const OTAKindRow& row : kKinds)
    if (row.kind == kind) return row;
  return kKinds[0];
}

// The order of kOrder decides, not the position in the text: a document holding <si> ahead of
// <WVSettings> is WVSettings. BrowserBookmarks is never the result, so a caller must choose that
// kind itself.
OTAKind ClassifyOTADocument(std::string_view text) {
  static const RootMarker kOrder[] = {
      {{"<CHARACTERISTIC-LIST>"}, OTAKind::BrowserSettings},
      {{"<SyncSettings>"}, OTAKind::SyncMLSettings},
      {{"<WVSettings>"}, OTAKind::WVSettings},
      {{"<si>"}, OTAKind::ServiceIndication},
      {{"<sl>", "<sl "}, OTAKind::ServiceLoading},
      {{"<co>", "<co "}, OTAKind::CacheOperation},
      {{"<wap-provisioningdoc>", "<wap-provisioning>", "<wap-provisioningdoc ", "<wap-provisioning "},
       OTAKind::OMAProvisioning},
      {{"<o-ex:rights>", "<o-ex:rights"}, OTAKind::DRMRights},
      {{"<roap:roapTrigger>", "<roap:roapTrigger"}, OTAKind::ROAPTrigger},
      {{"<emn>", "<emn"}, OTAKind::EmailNotification},
      {{"<SyncML>", "<SyncML "}, OTAKind::SyncMLMessage},
  };
  for (const RootMarker& m : kOrder)
    for (const char* word : m.any)
      if (Has(text, word)) return m.kind;
  // This test comes last because "<characteristic", ignoring case, also matches inside
  // CHARACTERISTIC-LIST and in provisioning documents, whose own roots must win first. All three
  // words are required, anywhere in the text.
  if (Has(text, "<characteristic") && Has(text, "APPID") && Has(text, "w-nokia-poc-group")) return OTAKind::PoCSettings;
  return OTAKind::NotRecognised;
}

std::vector<uint8_t> CompileOTADocument(OTAKind kind, const std::string& text) {
  const OTAKindRow& row = OTAKindInfo(kind);
  std::vector<uint8_t> out(2 * text.size() + 2);
  WBXMLOutput w(out.data(), out.size());
  // The compiler writes through w into out's storage (202 bytes for 100 characters), so out must
  // keep its size until the call returns; the result then cuts it to the length written.
  out.resize(row.compile(text.c_str(), w, row.sourceUTF8, true));
  return out;
}

std::string BuildProvisioningContentType(OTAKind kind, std::string_view pin, std::string_view pinType,
                                         const std::vector<uint8_t>& wbxml) {
  const OTAKindRow& row = OTAKindInfo(kind);
  if (!Secured(row, pin)) return row.contentType ? row.contentType : "";
  std::string value = std::string(row.securedPrefix) + row.securedRest;
  // The security bytes are computed from the compiled document, so compiling comes first and the
  // same wbxml must be sent unchanged.
  for (uint8_t b : ProvisioningSecurity(pin, pinType, wbxml)) AppendHex(value, b);
  return value;
}

std::string BuildOTAPushData(OTAKind kind, unsigned reference, const OTAPushOptions& options,
                             const std::vector<uint8_t>& wbxml, size_t limit) {
  std::string hex;
  if (kind != OTAKind::PoCSettings) {
    // Only the low byte of the reference is sent: 0x1A3 is written as A3.
    AppendHex(hex, static_cast<uint8_t>(reference));
    hex += "06";
    if (kind == OTAKind::BrowserSettings) {
      hex += kBrowserSettingsHeader;
    } else if (kind == OTAKind::BrowserBookmarks) {
      hex += kBrowserBookmarksHeader;
    } else {
      // The push options are used only here; the fixed browser headers take no PIN, initiator or
      // push flag.
      BuildWAPPushHeaderHex(hex, BuildProvisioningContentType(kind, options.pin, options.pinType, wbxml),
                            options.initiatorURI, options.pushFlag);
    }
  }
  // The limit counts hexadecimal characters, two for each byte: with a limit of 4096 and 60
  // characters of header, 2018 bytes of WBXML just fit. Testing before the append means no partial
  // text is built.
  if (hex.size() + 2 * wbxml.size() > limit) return "";
  hex.reserve(hex.size() + 2 * wbxml.size());
  for (uint8_t b : wbxml) AppendHex(hex, b);
  return hex;
}

}  // namespace gw
