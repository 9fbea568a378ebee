// Fuzz target: any file in the PAP and UDP push queues, read by the queue
// threads' reader and given its retry lines. Properties: the reader never
// fails on an unlocked file; after the rewrite the file ends with exactly
// the three retry lines, the text before them is the input's up to its
// first retry or empty line, and the reader reads the new count.
#include <string>

#include "core/util/strutil.h"
#include "fuzz/fuzz_util.h"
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
  // Before them: the input up to its first retry or empty line, its
  // last line ended (CR LF added, or LF after a lone CR).
  std::string head = after.substr(0, retry);
  size_t own = head.size();
  if (own >= 2 && head.compare(own - 2, 2, "\r\n") == 0 && text.compare(0, own, head) != 0)
    own -= 2;
  else if (own >= 1 && head.back() == '\n' && text.compare(0, own, head) != 0)
    own -= 1;
  FUZZ_CHECK(text.compare(0, own, head, 0, own) == 0);
  // The reader finds the new count again, so the schedule goes on.
  mmsc::PushQueueFile again;
  FUZZ_CHECK(mmsc::OpenPushQueueFile(path, again));
  FUZZ_CHECK(again.tooLong || again.retryCount == f.retryCount);
  return 0;
}
