// Fuzz target: the OTA settings path. Mode 0 feeds the rest as a posted
// document: its recognition, its compiler and the push data (with a PIN of
// the second octet's type); a push, when built, begins with the reference
// and the push PDU type and stays within its limit. Other modes split the
// rest at NUL octets into the values of one family's parameters: the
// document built must keep every value as text (its markup stays the
// builder's own), and it is compiled.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "gateway/wap/ota_documents.h"
#include "gateway/wap/ota_push.h"

namespace {

const char* const kNames[] = {
    "OTA_BEARER", "OTA_NAME", "OTA_PROXY", "OTA_PORT", "OTA_URL", "OTA_MMSURL", "OTA_ID", "OTA_PPP_LOGINTYPE",
    "OTA_PROXY_LOGINTYPE", "OTA_PROXY_AUTHNAME", "OTASYNCML_HOSTADDR", "OTASYNCML_CONTACTS_URI",
    "OTASYNCML_TASK_URI", "OTASYNCML_CONTACTS_PASSWORD", "OTASYNCML_TYPE", "OTASYNCML_CONREF_ADDR",
    "OTAIMPS_HOSTADDR", "OTAIMPS_USERNAME", "OTAIMPS_PASSWORD", "OTAOMA_BOOTSTRAP_NAME", "OTAOMA_NAPDEF_NAME",
    "OTAOMA_NAPDEF_NAP-ADDRESS", "OTAOMA_NAPDEF_BEARER", "OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDR",
    "OTAOMA_PXLOGICAL_PXPHYSICAL_PORT_PORTNBR", "OTAOMA_MMSCURL", "OTAOMA_EMAIL_APPID", "OTAOMA_EMAIL_AAUTHNAME",
    "OTAOMA_EMAIL_FROM", "OTAOMA_EMAIL_INADDR", "OTAOMA_EMAIL_INADDR_ENCRYPT", "OTAOMA_SYNCML_HOSTADDR"};

// The markup stays the builder's own: '<' and '>' alternate, a tag holds
// an even number of '"', and every '&' begins one of the five entities.
void CheckMarkup(const std::string& doc) {
  bool inTag = false;
  size_t quotes = 0;
  for (size_t i = 0; i < doc.size(); ++i) {
    const char c = doc[i];
    if (c == '<') {
      FUZZ_CHECK(!inTag);
      inTag = true;
      quotes = 0;
    } else if (c == '>') {
      FUZZ_CHECK(inTag && quotes % 2 == 0);
      inTag = false;
    } else if (c == '"') {
      ++quotes;
    } else if (c == '\'') {
      FUZZ_CHECK(false);
    } else if (c == '&') {
      bool entity = false;
      for (const char* e : {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"})
        entity = entity || doc.compare(i, std::char_traits<char>::length(e), e) == 0;
      FUZZ_CHECK(entity);
    }
  }
  FUZZ_CHECK(!inTag);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool home = setenv("VANTREL_HOME", ScratchFolder().c_str(), 1) == 0;
  FUZZ_CHECK(home);
  if (size < 2) return 0;
  const uint8_t mode = data[0] % 5;
  const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);

  if (mode == 0) {
    const gw::OTAKind kind = gw::ClassifyOTADocument(rest);
    if (kind == gw::OTAKind::NotRecognised) return 0;
    std::vector<uint8_t> wbxml = gw::CompileOTADocument(kind, rest.substr(0, rest.find('\0')));
    if (wbxml.empty()) return 0;
    gw::OTAPushOptions options;
    static const char* const kTypes[] = {"USERPIN", "NETWPIN", "USERNETWPIN"};
    options.pinType = kTypes[data[1] % 3];
    if (data[1] & 4) options.pin = data[1] & 8 ? "234150123456789:12" : "1234";
    std::string push = gw::BuildOTAPushData(kind, data[1], options, wbxml, gw::kOTAFilePushLimit);
    FUZZ_CHECK(push.size() <= gw::kOTAFilePushLimit);
    if (!push.empty() && kind != gw::OTAKind::PoCSettings) FUZZ_CHECK(push.compare(2, 2, "06") == 0);
    return 0;
  }

  std::vector<std::string> values;
  for (size_t at = 0; at <= rest.size();) {
    size_t end = rest.find('\0', at);
    if (end == std::string::npos) end = rest.size();
    values.push_back(rest.substr(at, end - at));
    at = end + 1;
  }
  const auto get = [&values](const char* name, size_t kept) {
    for (size_t i = 0; i < sizeof kNames / sizeof kNames[0] && i < values.size(); ++i)
      if (std::string(kNames[i]) == name) return values[i].substr(0, kept);
    return std::string();
  };
  std::string doc;
  gw::OTAKind kind = gw::OTAKind::BrowserSettings;
  if (mode == 1) {
    doc = gw::BuildOTABrowserSettingsDocument(get).text;
  } else if (mode == 2) {
    bool oma = false;
    doc = gw::BuildOTASyncMLDocument(get, oma).text;
    kind = oma ? gw::OTAKind::OMAProvisioning : gw::OTAKind::SyncMLSettings;
  } else if (mode == 3) {
    doc = gw::BuildOTAIMPSDocument(get).text;
    kind = gw::OTAKind::WVSettings;
  } else {
    doc = gw::BuildOMAProvisioningDocument(get);
    kind = gw::OTAKind::OMAProvisioning;
  }
  CheckMarkup(doc);
  if (!doc.empty()) (void)gw::CompileOTADocument(kind, gw::CompileTextOf(doc));
  return 0;
}
