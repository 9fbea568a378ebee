// Fuzz target: binary MMS PDUs to the service centre's header text file and
// part files, written into a scratch folder. Properties: every line of the
// text file ends CR LF and holds no other CR or LF; every listed part file
// lies in the part folder and exists; nothing is written outside it.
#include <filesystem>
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/core/mmsc_pdu_file.h"
#include "platform/base/osfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string out = ScratchFolder() + "out/";
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  std::string pdu(reinterpret_cast<const char*>(data), size);  // exact size, so over-reads are found
  mmsc::MMSToFileRequest r;
  r.pdu = reinterpret_cast<const uint8_t*>(pdu.data());
  r.length = pdu.size();
  r.sender = size % 2 ? "+4790000001" : "";
  if (size % 3 == 0) r.recipients = {"TO:+4790000002/TYPE=PLMN", "x@example.com"};
  r.outputPath = out + "1A2B3C4D.HDR";
  FUZZ_CHECK(mmsc::ParseMMSMessageToFile(r));
  std::string text;
  FUZZ_CHECK(osf::ReadWholeFile(r.outputPath, text));
  const std::string tag = "X-OrvoMMS-Content-Location: 1A2B3C4D/";
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    FUZZ_CHECK(end != std::string::npos);
    std::string line = text.substr(at, end - at);
    FUZZ_CHECK(line.find('\r') == std::string::npos && line.find('\n') == std::string::npos);
    if (line.rfind(tag, 0) == 0) {
      std::string name = line.substr(tag.size(), line.find(';') - tag.size());
      FUZZ_CHECK(!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos);
      FUZZ_CHECK(std::filesystem::is_regular_file(out + "1A2B3C4D/" + name));
    }
    at = end + 2;
  }
  for (const auto& e : std::filesystem::directory_iterator(out)) {
    std::string name = e.path().filename().string();
    FUZZ_CHECK(name == "1A2B3C4D.HDR" || name == "1A2B3C4D");
  }
  return 0;
}
