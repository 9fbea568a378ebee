// Fuzz target: the parameter handling of /PROVISION. The bytes are the
// request text; its parameters are read and carried out against a scratch
// data folder (SMS user store, credit files, KORVEL.INI). Whatever the
// values, KORVEL.INI keeps exactly its sections [KORVEL], [Inbound SMS
// Routing] and [SDKLink] and [KORVEL] keeps its one key: no value can add
// a line of its own. The same text then goes the MMS centre's way
// (/PROVISION? with its rules): an answer is OK, an error line without CR
// or LF, or a realm, and nothing stored holds a control character.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/account_values.h"
#include "core/mmsc_accounts.h"
#include "fuzz/fuzz_util.h"
#include "gateway/admin/provision.h"
#include "mmsc/web/provision_request.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"

namespace {

const std::string& Korvel() {
  static const std::string path = [] {
    setenv("VANTREL_HOME", ScratchFolder().c_str(), 1);
    std::string p = ScratchFolder() + "KORVEL.INI";
    FILE* f = std::fopen(p.c_str(), "w");
    FUZZ_CHECK(f);
    std::fputs("[KORVEL]\r\nSDKLinkEnabled=Yes\r\n[Inbound SMS Routing]\r\n[SDKLink]\r\n", f);
    std::fclose(f);
    SMSIniSetFilename(p.c_str());
    return p;
  }();
  return path;
}

bool IsOneOf(const std::string& name) {
  return name == "KORVEL" || name == "Inbound SMS Routing" || name == "SDKLink";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& ini = Korvel();
  std::string request(reinterpret_cast<const char*>(data), size);
  request = request.substr(0, request.find('\0'));
  gw::ProvisionParams p = gw::ReadProvisionParams(request.data());
  core::ProvisionOutcome outcome = gw::RunProvision(p, {"127.0.0.1", 4000, "pw"});
  std::string reply = gw::ProvisionReply(outcome);
  FUZZ_CHECK(reply.rfind("HTTP/1.0 ", 0) == 0);
  if (outcome.error) FUZZ_CHECK(outcome.text.find_first_of("\r\n") == std::string::npos);
  std::vector<std::string> sections = ini::GetSectionNames(ini);
  FUZZ_CHECK(sections.size() == 3);
  for (const std::string& s : sections) FUZZ_CHECK(IsOneOf(s));
  std::vector<std::string> keys = ini::GetKeyNames(ini, "KORVEL");
  FUZZ_CHECK(keys.size() == 1 && keys[0] == "SDKLinkEnabled");
  // The MMS centre's path.
  request = std::string(reinterpret_cast<const char*>(data), size);
  request = request.substr(0, request.find('\0'));
  core::MMSCProvisionParams mp = mmsc::ReadMMSCProvisionParams(request.data());
  core::ProvisionOutcome mo = core::ProvisionMMS(mp, "pw", mmsc::MMSCProvisionRulesNow());
  std::string text = mmsc::ProvisionReplyText(mo);
  FUZZ_CHECK(text.rfind("HTTP/1.0 ", 0) == 0);
  if (mo.error) FUZZ_CHECK(mo.text.find_first_of("\r\n") == std::string::npos);
  MMSCUserRecord rec{};
  if (core::FindMMSCAccount(mp.phoneNumber, false, rec)) {
    FUZZ_CHECK(core::IsIniValueSafe(core::MMSCAlias(rec)));
    FUZZ_CHECK(core::IsIniValueSafe(core::MMSCFullName(rec)));
    core::DeleteMMSCAccount(mp.phoneNumber);  // the store stays small over a long run
  }
  return 0;
}
