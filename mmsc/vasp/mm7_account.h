// mm7_account: the settings of one inbound service-provider account as the
// MM7 server reads them: [VASP] of VASPIN/<account>/VASP.INI under the VASP
// configuration root, and the schema namespaces they are compared with.
//
// Contract:
//  - ReadMM7AccountConfig(account) reads the file at each call (the INI
//    module's cache sees edits at once): MM7Version (default "5.5.0", 249
//    characters), MM7Schema (default kMM7SchemaRel5_1_2, 499), ServiceCode,
//    MMSRouting, DefaultRecipient (read only when MMSRouting is not empty;
//    default the MMSRouting value when it holds '@', else
//    kMM7DefaultRecipientPlaceholder), StripWhiteSpace (yes value).
//    A missing file or an account that is no folder name gives the
//    defaults.
//  - escapedIds: MM7Schema is the REL-5-MM7-1-0 or REL-5-MM7-1-1 namespace;
//    messageIdInSubmitRsp: any schema but REL-5-MM7-1-0 and the Rel-5 MM7
//    v0.09 namespace. Schemas compare without regard to case.
//  - Any thread may call.
#pragma once
#include <string>

namespace mmsc {

inline constexpr const char* kMM7SchemaRel5_1_0 = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-0";
inline constexpr const char* kMM7SchemaRel5_1_1 = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-1";
inline constexpr const char* kMM7SchemaRel5_1_2 = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-2";
inline constexpr const char* kMM7SchemaRel5_v009 = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-0-09";
// The early Rel-5 namespace without a version, of the 5.3.0 lower-case dialect.
inline constexpr const char* kMM7SchemaEarly = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/MM7";
inline constexpr const char* kMM7DefaultRecipientPlaceholder = "postmaster@localhost";

struct MM7AccountConfig {
  std::string mm7Version = "5.5.0";
  std::string mm7Schema = kMM7SchemaRel5_1_2;
  std::string serviceCode;
  std::string mmsRouting;
  std::string defaultRecipient;  // empty unless MMSRouting is set
  bool stripWhiteSpace = false;
  bool escapedIds = false;
  bool messageIdInSubmitRsp = true;
};

MM7AccountConfig ReadMM7AccountConfig(const std::string& account);

}  // namespace mmsc
