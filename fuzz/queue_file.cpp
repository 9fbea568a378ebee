// Fuzz target: loading a queue file into its record. Every text field of
// the record must come back NUL-terminated within its width, and the
// [ErrorDetail] finder must point inside the text.
#include <cstdint>
#include <cstring>

#include "core/queue_file.h"
#include "fuzz/fuzz_util.h"

using namespace core;

namespace {

template <size_t N>
void Terminated(const char (&field)[N]) {
  FUZZ_CHECK(std::memchr(field, '\0', N) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemFile mem(data, size);
  osf::File file;
  FUZZ_CHECK(osf::OpenFile(mem.Path(), osf::kRead, osf::kShareReadWrite, osf::kOpenExisting, false, file) == 0);
  static SMSMessageRecord record;  // large: kept off the stack
  LoadSMSMessage(file, record);
  Terminated(record.PhoneNumber);
  Terminated(record.Sender);
  Terminated(record.Data);
  Terminated(record.UDH);
  Terminated(record.SubmittedBy);
  Terminated(record.SubmitUser);
  Terminated(record.ServiceType);
  Terminated(record.RouteToLocalUser);
  Terminated(record.SMPPOptions);
  Terminated(record.SMSCRoute);
  Terminated(record.ModemName);
  Terminated(record.RouteName);
  Terminated(record.ReceivedSMSC);
  Terminated(record.Validity);
  Terminated(record.BillingInfo);
  Terminated(record.AcctInfo);
  Terminated(record.ReceiptMessageId);
  long at = FindErrorDetailSection(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(at == -1 || (at >= 0 && static_cast<size_t>(at) < size));
  return 0;
}
