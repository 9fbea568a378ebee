/*
 * Announces a stored MMS header file to the target named in the ReceiveMMSCallback setting. The
 * setting's prefix chooses between fetching a URL and running a program, and the bare file name
 * takes the placeholder's place in either. Both ways block the calling thread until the target
 * finishes or its time runs out, and the caller gets no result back.
 */
#include "core/receive_mms_callback.h"

#include <cstring>
#include <vector>

#include "core/command_line.h"
#include "core/debug_log.h"
#include "core/http_client.h"
#include "core/util/fileutil.h"
#include "core/util/gwmem.h"
#include "core/util/strutil.h"
#include "core/util/template.h"
#include "core/wait_knobs.h"
#include "platform/base/spawn.h"
#include "platform/quillet/quillet.h"

namespace core {

namespace {

constexpr const char* kCallbackTag = "ExecReceiveMMSCallback";
constexpr const char* kPlaceholder = "@@Filename@@";
constexpr int kResponseSeconds = 120;

std::string KorvelValue(const char* key, size_t size) {
  std::vector<char> value(size + 1, '\0');
  SMSIniGetProfileString("KORVEL", key, "", value.data(), static_cast<int>(value.size()));
  return value.data();
}

}  // namespace

void ExecReceiveMMSCallback(const std::string& headerPath) {
  std::string setting = KorvelValue("ReceiveMMSCallback", 499);
  if (setting.empty()) return;
  std::string name = GetFileNameFromPath(headerPath);
  if (StartsWithNoCase(setting.c_str(), "http://") || StartsWithNoCase(setting.c_str(), "https://")) {
    // Leaves room for eight placeholders with every name byte encoded as three characters: a
    // 50-character setting and a 20-character name give 50 + 480 + 1024 = 1554 bytes.
    std::vector<char> url(setting.size() + name.size() * 3 * 8 + 1024, '\0');
    std::memcpy(url.data(), setting.data(), setting.size());
    ReplaceTextURLEncoded(url.data(), kPlaceholder, name.c_str(), url.size());
    WriteDebugLog(kCallbackTag, MaskURLPasswords(url.data()).c_str());
    char* response = nullptr;
    size_t headerLength = 0, bodyLength = 0;
    // The answer is fetched only to complete the request; its buffer belongs to this function and
    // is released with GWfree.
    if (RetrieveURL(url.data(), nullptr, &response, nullptr, &headerLength, &bodyLength, 0, 1, nullptr,
                    kResponseSeconds, nullptr) &&
        response)
      GWfree(response);
    return;
  }
  std::vector<std::string> argv = SplitCommandLine(setting);
  // Replacing after the split keeps a file name with blanks inside one argument.
  for (std::string& arg : argv) {
    std::vector<char> buffer(arg.size() + name.size() * 8 + 64, '\0');
    std::memcpy(buffer.data(), arg.data(), arg.size());
    ReplaceText(buffer.data(), kPlaceholder, name.c_str(), buffer.size());
    arg = buffer.data();
  }
  // A setting of blanks alone may give no arguments, and argv[0] needs one.
  if (argv.empty()) return;
  argv[0] = FindInPath(argv[0]);
  WriteDebugLog(kCallbackTag, setting.c_str());
  SpawnResult r = RunProcess(argv, "", "", "", Waits().receiveMMSProgramTimeoutMs);
  if (!r.started) WriteDebugLogF(kCallbackTag, "Cannot start %s (error %d)", argv[0].c_str(), r.error);
  if (r.timedOut)
    WriteDebugLogF(kCallbackTag, "Program still running after %d ms, ended", Waits().receiveMMSProgramTimeoutMs);
}

}  // namespace core
