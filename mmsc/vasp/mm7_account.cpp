// mm7_account: an inbound account's VASP.INI as the MM7 server reads it.
#include "mmsc/vasp/mm7_account.h"

#include "core/util/strutil.h"
#include "mmsc/core/vasp_config.h"
#include "platform/quillet/ini.h"

namespace mmsc {

namespace {

// [VASP] keys of an inbound account's VASP.INI.
constexpr const char* kVersionKey = "MM7Version";
// These names are matched in the INI file as written, so renaming one silently turns an existing
// account's setting into its default.
constexpr const char* kSchemaKey = "MM7Schema";
constexpr const char* kServiceCodeKey = "ServiceCode";
constexpr const char* kRoutingKey = "MMSRouting";
constexpr const char* kDefaultRecipientKey = "DefaultRecipient";
constexpr const char* kStripKey = "StripWhiteSpace";

}  // namespace

MM7AccountConfig ReadMM7AccountConfig(const std::string& account) {
  MM7AccountConfig c;
  std::string file = VASPAccountConfigFile(account);
  if (!file.empty()) {
    // The cut to max applies to the default as well as to the file's value, so no setting exceeds
    // its limit.
    auto value = [&](const char* key, const char* def, size_t max) {
      return ini::GetStringDefault(file, "VASP", key, def).substr(0, max);
    };
    c.mm7Version = value(kVersionKey, "5.5.0", 249);
    c.mm7Schema = value(kSchemaKey, kMM7SchemaRel5_1_2, 499);
    c.serviceCode = value(kServiceCodeKey, "", 249);
    c.mmsRouting = value(kRoutingKey, "", 99);
    c.stripWhiteSpace = ini::IsYesText(value(kStripKey, "No", 20).c_str());
    // MMSRouting has to be read before this point, because it decides both whether
    // DefaultRecipient is read and what its default is.
    if (!c.mmsRouting.empty()) {
      // def may point into c.mmsRouting, so that string must not change before value() has used
      // the pointer.
      const char* def = c.mmsRouting.find('@') != std::string::npos ? c.mmsRouting.c_str()
                                                                     : kMM7DefaultRecipientPlaceholder;
      c.defaultRecipient = value(kDefaultRecipientKey, def, 249);
    }
  }
  // The flags are derived outside the file block, so an account without a file gets them too: the
  // default REL-5-MM7-1-2 schema gives escapedIds false and messageIdInSubmitRsp true.
  c.escapedIds =
      core::EqualNoCase(c.mm7Schema, kMM7SchemaRel5_1_0) || core::EqualNoCase(c.mm7Schema, kMM7SchemaRel5_1_1);
  c.messageIdInSubmitRsp =
      !core::EqualNoCase(c.mm7Schema, kMM7SchemaRel5_1_0) && !core::EqualNoCase(c.mm7Schema, kMM7SchemaRel5_v009);
  return c;
}

}  // namespace mmsc
