// Fuzz target: modem answers with unsolicited +CMT:/+CDS: messages in them
// (their PDUs decoded as received), as the reader sees them (NUL bytes
// already blanks). The filter must keep
// the buffer a terminated text no longer than before, and every message
// end it finds must lie inside the text.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "gateway/settings/settings.h"
#include "gateway/delivery/modem/modem_io.h"
#include "gateway/delivery/modem/modem_urc.h"

namespace {

void IgnoreText(const char*, const char*, const gw::ModemLink&) {}

// Received PDUs go through the hand-over, which has no inbound side here;
// one the reader finds short is written to the SMSIN log, which is off.
bool Setup() {
  auto settings = std::make_shared<gw::GatewaySettings>(*gw::CurrentSettings());
  settings->DisableInLog = 1;
  gw::PublishSettings(settings);
  return true;
}
[[maybe_unused]] const bool kSetUp = Setup();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  gw::SetModemTextMessageSink(IgnoreText);
  std::vector<char> buffer(data, data + size);
  for (char& c : buffer)
    if (c == '\0') c = ' ';
  buffer.push_back('\0');

  for (size_t at = 0; at < size; ++at) {
    if (buffer[at] != '+') continue;
    gw::UrcEnd end = gw::FindUnsolicitedMessageEnd(buffer.data() + at, size - at);
    if (end.status != gw::UrcEnd::Incomplete) FUZZ_CHECK(end.length > 0 && end.length <= size - at);
    if (end.status == gw::UrcEnd::Complete) FUZZ_CHECK(end.bodyBegin <= end.bodyEnd && end.bodyEnd <= end.length);
  }

  gw::ModemLink link;
  link.connectionName = "fuzz";
  link.acknowledge = 1;
  int ackPending = 0;
  size_t len = size;
  gw::FilterCMTandCDS(nullptr, buffer.data(), len, &ackPending, link);
  FUZZ_CHECK(len <= size);
  FUZZ_CHECK(strlen(buffer.data()) == len);
  (void)gw::FindFinalLine(buffer.data(), "+CPMS:", false);
  (void)gw::FindFinalLine(buffer.data(), nullptr, true);
  gw::TakeReceivedPDUs();
  return 0;
}
