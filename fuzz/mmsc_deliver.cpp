// Fuzz target: DeliverMMSMessage into a scratch data folder with any PDU and
// a recipient list picked by the input. Properties: a refused message
// leaves no file; a handled ordinary message leaves its .MMS and its whole
// record; every recipient key in the record is escaped (no '=' or '[').
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "mmsc/delivery/deliver.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

namespace {

// The index of an entry is its bit in the input's pick value, so the twelve entries use bits 0 to
// 11. Bit 15 selects the account, so the list must stay below sixteen entries.
const char* const kEntries[] = {"+4790000002/TYPE=PLMN", "CC: +4790000003/TYPE=PLMN", "BCC: +4790000004/TYPE=PLMN",
                                "D-TO: +4790000005", "TO:", "", "a=b[c]/TYPE=PLMN", "x@example.com",
                                "+4790000006/TYPE=DENY", "/TYPE=", "CC: foo", ";x/TYPE=PLMN"};

// A folder that does not exist sets ec and counts as 0 files, so callers need not check for it
// first.
size_t FilesIn(const std::string& dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    n += it->is_regular_file();
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string home = [] {
    std::string h = ScratchFolder() + "home/";
    std::filesystem::create_directories(h);
    setenv("VANTREL_HOME", h.c_str(), 1);
    osf::WriteFileAtomic(h + "MMSC.INI", "[MMSC]\r\nHostName=mmsc.example\r\n");
    osf::WriteFileAtomic(h + "KORVEL.INI", "[KORVEL]\r\n");
    MMSCIniSetFilename((h + "MMSC.INI").c_str());
    SMSIniSetFilename((h + "KORVEL.INI").c_str());
    return h;
  }();
  // Emptied on every run, so the file count below reflects this input alone.
  for (const char* dir : {"MMSCDATA", "Q", "OUTPPGQ", "IPNOTIFY"}) std::filesystem::remove_all(home + dir);
  // Two octets pick the entries, the rest is the PDU (exact size).
  uint16_t pick = size >= 2 ? static_cast<uint16_t>(data[0] | data[1] << 8) : 1;
  std::string pdu(reinterpret_cast<const char*>(data) + (size >= 2 ? 2 : 0), size >= 2 ? size - 2 : 0);
  std::vector<std::string> list;
  // Octets 03 80 give pick 0x8003: the first two entries, sent from the VASP account. Inputs under
  // two octets use pick 1 and an empty PDU.
  for (size_t i = 0; i < sizeof kEntries / sizeof kEntries[0]; ++i)
    if (pick & (1u << i)) list.push_back(kEntries[i]);
  mmsc::MMSDelivery d;
  // The delivery points at list and pdu, so both must outlive the DeliverMMSMessage call.
  d.recipients = &list;
  d.account = pick & 0x8000 ? "VASP:acme" : "+4790000001";
  d.sender = "+4790000001";
  d.localId = "20240131/07/0A1B2C3D";
  d.messageNumber = 0x0A1B2C3D;
  d.pdu = reinterpret_cast<const uint8_t*>(pdu.data());
  d.pduSize = pdu.size();
  d.options = {"X=1\r\nPhoneNumber=+1"};
  bool handled = mmsc::DeliverMMSMessage(d);
  size_t files = FilesIn(home + "MMSCDATA") + FilesIn(home + "Q") + FilesIn(home + "OUTPPGQ") + FilesIn(home + "IPNOTIFY");
  if (!handled) FUZZ_CHECK(files == 0);
  std::string record;
  if (osf::ReadWholeFile(home + "MMSCDATA/" + d.localId + ".INI", record)) {
    FUZZ_CHECK(osf::FileExists(home + "MMSCDATA/" + d.localId + ".MMS"));
    size_t status = record.find("[Recipient Status]\r\n");
    if (status != std::string::npos) {
      // 20 is the length of the section title with its CR LF. Without a closing blank line the
      // count is huge and substr stops at the end of the record.
      std::string section = record.substr(status + 20, record.find("\r\n\r\n", status) - status - 20);
      for (size_t at = 0; at < section.size();) {
        size_t end = section.find("\r\n", at);
        std::string line = section.substr(at, end - at);
        // A line without any '=' passes too, as both searches then give npos.
        FUZZ_CHECK(line.find('[') == std::string::npos && line.find('=') == line.rfind('='));
        // Needed before the step below: npos + 2 wraps to 1 and the loop would start over.
        if (end == std::string::npos) break;
        at = end + 2;
      }
    }
  }
  return 0;
}
