// vantrel-qfile: prints queue files as the gateway's loader sees them.
//
//   vantrel-qfile FILE...
//
// For each file: "File=" and its path, then every field of the loaded
// record in record order, one "Name=value" line each (Data in its escaped
// queue-file form, so it stays on one line; pid and dcs in hexadecimal;
// Flags in hexadecimal followed by the names of the bits set; times as
// yyyymmddhhmmss, empty when absent); a blank line between files. A file
// that is not a message file prints all fields empty. The file is opened
// for reading while others may keep reading and writing it, so a queue
// being served can be inspected. Settings (RouteName of a connection) come
// from $VANTREL_HOME/KORVEL.INI. Exit codes: 0 done, 1 a file could not
// be opened, 2 bad command line.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/queue_file.h"
#include "core/util/strutil.h"
#include "platform/base/osfile.h"
#include "tools/data_folder_note.h"

namespace {

enum Exit { kOk = 0, kOpenError = 1, kUsage = 2 };

struct FlagName {
  uint32_t bit;
  const char* name;
};
constexpr FlagName kFlagNames[] = {
    {core::kFlagReplyRequested, "ReplyRequested"},
    {core::kFlagReceiptRequested, "ReceiptRequested"},
    {core::kFlagReceipt, "Receipt"},
    {core::kFlagReceiptDelivered, "ReceiptDelivered"},
    {core::kFlagReceiptIntransit, "ReceiptIntransit"},
    {core::kFlagReceiptFailed, "ReceiptFailed"},
    {core::kFlagNonDelReceiptRequested, "NonDelReceiptRequested"},
};

std::string Timestamp(const SystemTime& t) {
  if (t.year == 0) return "";
  char out[32];
  std::snprintf(out, sizeof out, "%04u%02u%02u%02u%02u%02u", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return out;
}

void PrintRecord(const core::SMSMessageRecord& r) {
  std::string data = core::EscapeQueueData(r.Data);
  const std::pair<const char*, const char*> texts[] = {
      {"PhoneNumber", r.PhoneNumber},   {"Sender", r.Sender},
      {"Data", data.c_str()},           {"UDH", r.UDH},
      {"SubmittedBy", r.SubmittedBy},   {"SubmitUser", r.SubmitUser},
      {"ServiceType", r.ServiceType},   {"RouteToLocalUser", r.RouteToLocalUser},
      {"SMPPOptions", r.SMPPOptions},   {"SMSCRoute", r.SMSCRoute},
      {"ModemName", r.ModemName},       {"RouteName", r.RouteName},
      {"ReceivedSMSC", r.ReceivedSMSC}, {"Validity", r.Validity},
      {"BillingInfo", r.BillingInfo},   {"AcctInfo", r.AcctInfo},
  };
  for (auto& [name, value] : texts) std::printf("%s=%s\n", name, value);
  std::printf("pid=%02X\ndcs=%02X\nBinary=%d\nRetryCount=%d\n", r.pid, r.dcs, r.Binary, r.RetryCount);
  std::printf("Flags=%02X", r.Flags);
  for (const FlagName& f : kFlagNames)
    if (r.Flags & f.bit) std::printf(" %s", f.name);
  std::printf("\nRecombineFlag=%d\n", r.RecombineFlag);
  std::printf("LastRetryTime=%s\n", Timestamp(r.LastRetryTime).c_str());
  std::printf("FirstAttemptTime=%s\n", Timestamp(r.FirstAttemptTime).c_str());
  std::printf("ReceiptMessageId=%s\n", r.ReceiptMessageId);
  std::printf("DuplicateMessageFor2Way=%d\n", r.DuplicateMessageFor2Way);
}

}  // namespace

int main(int argc, char** argv) {
  static const char kUsageText[] =
      "Usage: vantrel-qfile FILE...\n"
      "Prints queue files (Q/, SMS-IN/, .ERR copies) as the gateway's senders load\n"
      "them: one Name=value line per field of the record. Files may be read while\n"
      "the gateway serves them. Exit status: 0 done, 1 a file could not be opened,\n"
      "2 bad command line.\n"
      "Operator's guide: docs/guide.md (Message files).\n";
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsageText, stdout);
    return kOk;
  }
  if (argc < 2) {
    std::fputs(kUsageText, stderr);
    return kUsage;
  }
  tools::AnnounceDataFolder("vantrel-qfile", tools::HomeMode::kMayMiss);
  int result = kOk;
  // The record is large (about 12 KB); one on the heap serves every file.
  auto* record = new core::SMSMessageRecord;
  for (int i = 1; i < argc; ++i) {
    osf::File f;
    int rc = osf::OpenFile(argv[i], osf::kRead, osf::kShareReadWrite, osf::kOpenExisting, false, f);
    if (rc != 0) {
      std::fprintf(stderr, "vantrel-qfile: cannot open %s: %s\n", argv[i], std::strerror(rc));
      result = kOpenError;
      continue;
    }
    if (i > 1) std::printf("\n");
    std::printf("File=%s\n", argv[i]);
    core::LoadSMSMessage(f, *record);
    PrintRecord(*record);
  }
  delete record;
  return result;
}
