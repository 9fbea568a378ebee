// ota_documents: the OTA settings documents built from request parameters:
// browser and MMS settings (CHARACTERISTIC-LIST), SyncML settings
// (SyncSettings, or an OMA provisioning document with the w5 application),
// instant messaging settings (WVSettings) and OMA client provisioning
// (wap-provisioningdoc with access point, proxy and applications).
//
// Contract:
//  - Each builder reads its parameters through get (name, kept characters;
//    an absent parameter reads as empty) and returns the document text,
//    every line ending CR LF, or an error message (document empty) for a
//    parameter set the family refuses.
//  - Every value is escaped (HtmlEscape: & < > " '), so no value can add
//    elements or attributes: the text is well-formed XML that shows the
//    values as given. CompileTextOf turns it into what the compiler
//    reads: each '$' (only values hold one) doubled, the compiler's form
//    of a literal '$', so no value becomes a WBXML variable.
//  - Pure functions; any thread may call.
#pragma once
#include <cstddef>
#include <functional>
#include <string>

namespace gw {

using OTAParamReader = std::function<std::string(const char* name, size_t kept)>;

struct OTADocument {
  std::string text;
  std::string error;  // the Invalid Parameter page's detail when not empty
};

OTADocument BuildOTABrowserSettingsDocument(const OTAParamReader& get);
// oma: OTASYNCML_TYPE asked for the OMA provisioning form.
OTADocument BuildOTASyncMLDocument(const OTAParamReader& get, bool& oma);
OTADocument BuildOTAIMPSDocument(const OTAParamReader& get);
std::string BuildOMAProvisioningDocument(const OTAParamReader& get);

std::string CompileTextOf(const std::string& document);

}  // namespace gw
