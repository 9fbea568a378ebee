// Fuzz target: a route sender's work on one queued message. The bytes up
// to the first NUL are the record (.INI text), the rest the PDU (.MMS);
// the send step ends each batch with the outcome its first recipient's
// length chooses. Properties: no batch is larger than the route's
// recipients per request (one for a delivery indication), no recipient is
// sent more often than the record lists it, every recipient a batch finished has left the
// record while the unfinished ones stay, and a message without recipients
// leaves the queue.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/process_frame.h"
#include "fuzz/fuzz_util.h"
#include "mmsc/vasp/route_kinds.h"
#include "mmsc/vasp/route_threads.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/ini.h"

using namespace mmsc;

namespace {

constexpr uint32_t kPerRequest = 3;

std::vector<RouteBatch> gSent;
std::set<std::string> gFinished;

void Send(RouteThreadState& thread, RouteBatch& batch) {
  FUZZ_CHECK(!batch.recipients.empty());
  FUZZ_CHECK(batch.recipients.size() <= (batch.messageType == kMMSDeliveryInd ? 1u : kPerRequest));
  gSent.push_back(batch);
  switch (batch.recipients.front().address.size() % 4) {
    case 0:
      CompleteRouteRecipients(thread, batch, "p1");
      break;
    case 1:
      RejectRouteRecipients(thread, batch, "Denied", "FAILED");
      break;
    case 2:
      RouteTemporaryFailure(thread, batch, "busy");
      return;
    default:
      DropRouteReport(thread, batch);
      break;
  }
  for (const RouteRecipient& r : batch.recipients) gFinished.insert(r.key);
}

const RouteKindOps kKind{RouteKind::MM7, true, RouteReports::All, Send, nullptr, nullptr};

int64_t gNowMs = 1706685000000;
uint64_t gTick = 1;
int64_t Now() { return gNowMs; }
uint64_t Tick() { return gTick; }
void Sleep(unsigned ms) {
  gTick += ms;
  gNowMs += ms;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    setenv("VANTREL_HOME", ScratchFolder().c_str(), 1);
    ClockSetWallOverride(Now);
    ClockSetTickOverride(Tick, Sleep);
    ini::SetRecheckIntervalMs(0);
    return true;
  }();
  (void)ready;
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t nul = input.find('\0');
  const std::string record = input.substr(0, nul);
  const std::string pdu = nul == std::string::npos ? std::string() : input.substr(nul + 1);

  const std::string folder = ScratchFolder() + "VASPQ/";
  osf::MakeDirs(folder);
  // A name of its own per input: the INI cache keeps a file emptied in
  // place for a second, which a reused name would meet.
  static unsigned serial = 0;
  const std::string name = "A" + std::to_string(++serial);
  const std::string mms = folder + name + ".MMS", iniPath = folder + name + ".INI";
  FUZZ_CHECK(osf::WriteFileAtomic(mms, pdu));
  FUZZ_CHECK(osf::WriteFileAtomic(iniPath, record));
  auto before = ini::GetSectionOfText(record, "Recipients");

  RouteThreadState thread;
  thread.route = "r1";
  thread.settings.route = "r1";
  thread.settings.settings.valid = 1;
  thread.settings.settings.recipientsPerRequest = kPerRequest;
  thread.kind = &kKind;
  RouteSenderLoop loop;
  loop.maxAttempts = UINT32_MAX;  // nothing is given up here
  gSent.clear();
  gFinished.clear();
  ProcessVASPQueueFile(thread, loop, folder, name + ".MMS");

  // Each entry of the record is sent at most once.
  std::map<std::string, size_t> entries, sends;
  for (const auto& [k, v] : before) entries[Lower(k)]++;
  for (const RouteBatch& b : gSent)
    for (const RouteRecipient& r : b.recipients) FUZZ_CHECK(++sends[Lower(r.key)] <= entries[Lower(r.key)]);

  if (before.empty()) {
    FUZZ_CHECK(!osf::FileExists(mms));
    FUZZ_CHECK(!osf::FileExists(iniPath));
  } else {
    std::string text;
    osf::ReadWholeFile(iniPath, text);
    auto after = ini::GetSectionOfText(text, "Recipients");
    std::set<std::string> left;
    for (const auto& [k, v] : after) left.insert(Lower(k));
    for (const std::string& k : gFinished) {
      // A key written twice keeps its later entry; only the first goes.
      size_t copies = 0;
      for (const auto& [bk, bv] : before) copies += Lower(bk) == Lower(k);
      if (copies == 1) FUZZ_CHECK(left.count(Lower(k)) == 0);
    }
    for (const RouteBatch& b : gSent)
      for (const RouteRecipient& r : b.recipients)
        if (!gFinished.count(r.key)) FUZZ_CHECK(left.count(Lower(r.key)) == 1);
  }
  osf::RemoveFile(mms);
  osf::RemoveFile(iniPath);
  return 0;
}
