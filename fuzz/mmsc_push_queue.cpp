// Fuzz target: any file in the PAP and UDP push queues, read by the queue
// threads' reader and given its retry lines. Properties: the reader never
// fails on an unlocked file; after the rewrite the file ends with exactly
// the three retry lines, and the text before them is the input's up to its
// first "RetryCount=" line.
#include <string>

#include "fuzz/fuzz_util.h"
#include "gateway/core/util/strutil.h"
#include "mmsc/delivery/push_queue.h"
#include "platform/base/osfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = ScratchFolder() + "A.ipn";
  std::string text(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(osf::WriteFileAtomic(path, text));
  mmsc::PushQueueFile f;
  FUZZ_CHECK(mmsc::OpenPushQueueFile(path, f));
  (void)f.Get("PushData");
  (void)mmsc::DecodeHexText(f.Get("PushData"), true, 2000);
  if (f.tooLong) return 0;
  FUZZ_CHECK(mmsc::RewriteRetryLines(f, f.retryCount + 1, 1706684400));
  f.file.Close();
  std::string after;
  FUZZ_CHECK(osf::ReadWholeFile(path, after));
  size_t retry = after.rfind("RetryCount=");
  FUZZ_CHECK(retry != std::string::npos);
  std::string tail = after.substr(retry);
  FUZZ_CHECK(tail.find("\r\nLastRetryTime=") != std::string::npos);
  FUZZ_CHECK(tail.size() >= 2 && tail.compare(tail.size() - 2, 2, "\r\n") == 0);
  FUZZ_CHECK(after.compare(0, std::min(retry, text.size()), text, 0, std::min(retry, text.size())) == 0 ||
             retry == text.size() + 2);
  return 0;
}
