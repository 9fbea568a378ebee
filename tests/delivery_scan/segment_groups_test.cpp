// Long-message group locks, segment order, lock-file clean-up and the
// error-queue copy over a real queue folder.
#include <gtest/gtest.h>

#include <string>

#include "gateway/delivery/error_queue.h"
#include "gateway/delivery/segment_groups.h"
#include "platform/base/osfile.h"
#include "scan_fixture.h"

using namespace gw;

namespace {

const char* P = "SMPP - p:1";
const char* Q = "SMPP - q:1";

class SegmentGroupsTest : public ScanTest {
 protected:
  // Segment k of 3 of group "SAR-VTlong-1a" in the folder alice.
  std::string Segment(unsigned k) const {
    return Queue("alice/SAR-VTlong-1a-3-" + std::to_string(k) + ".req", "+1", "", "part" + std::to_string(k));
  }
  std::string LockText() const {
    std::string text = ReadText(lockPath_);
    return text.substr(0, text.find('\0'));
  }
  void SetUp() override {
    ScanTest::SetUp();
    folder_ = qdir_ + "alice/";
    lockPath_ = folder_ + "SAR-VTlong-1a.LCK";
  }
  std::string folder_, lockPath_;
};

TEST_F(SegmentGroupsTest, OneConnectionHoldsTheGroupOnceItSentFromIt) {
  Segment(1);
  Segment(2);
  osf::File pLock, qLock;
  ASSERT_EQ(LockLongMessageGroup("SAR-VTlong-1a-3-1.req", "alice", P, pLock), 1);
  EXPECT_EQ(LockText(), std::string("Pending:") + P);
  // While P sends, Q cannot claim the group.
  EXPECT_EQ(LockLongMessageGroup("SAR-VTlong-1a-3-2.req", "alice", Q, qLock), 0);
  EXPECT_FALSE(qLock.IsOpen());

  // Sent: the group is P's.
  std::filesystem::remove(folder_ + "SAR-VTlong-1a-3-1.req");
  ReleaseLongMessageGroup("SAR-VTlong-1a-3-1.req", "alice", P, 0, pLock);
  EXPECT_EQ(LockText(), P);
  EXPECT_EQ(LockLongMessageGroup("SAR-VTlong-1a-3-2.req", "alice", Q, qLock), 0);
  ASSERT_EQ(LockLongMessageGroup("sar-vtlong-1a-3-2.REQ", "alice", "smpp - P:1", pLock), 1) << "names ignore case";

  // A retry keeps P's bare claim; the group stays P's.
  ReleaseLongMessageGroup("SAR-VTlong-1a-3-2.req", "alice", P, 1, pLock);
  EXPECT_EQ(LockText(), P);
  EXPECT_EQ(PendingSARLockCount(), 0u) << "a segment is still queued";

  // Non-segments and switched-off checks always pass.
  EXPECT_EQ(LockLongMessageGroup("VT0000001.req", "alice", Q, qLock), 1);
  EXPECT_EQ(LockLongMessageGroup("SAR-nodash.req", "alice", Q, qLock), 1);
  EXPECT_FALSE(qLock.IsOpen());
  WriteIni("DisableLongMessageSMSCCheck=Yes\n");
  EXPECT_EQ(LockLongMessageGroup("SAR-VTlong-1a-3-2.req", "alice", Q, qLock), 1);
}

TEST_F(SegmentGroupsTest, ARetriedFirstSegmentLetsAnotherConnectionTakeOver) {
  Segment(1);
  osf::File lock;
  ASSERT_EQ(LockLongMessageGroup("SAR-VTlong-1a-3-1.req", "alice", P, lock), 1);
  ReleaseLongMessageGroup("SAR-VTlong-1a-3-1.req", "alice", P, 1, lock);
  EXPECT_EQ(LockText(), std::string("Pending:") + P);
  ASSERT_EQ(LockLongMessageGroup("SAR-VTlong-1a-3-1.req", "alice", Q, lock), 1);
  EXPECT_EQ(LockText(), std::string("Pending:") + Q);
  lock.Close();
}

TEST_F(SegmentGroupsTest, TheLockFileGoesAfterTheLastSegmentAtOnceWhenForced) {
  Segment(1);
  osf::File lock;
  ASSERT_EQ(LockLongMessageGroup("SAR-VTlong-1a-3-1.req", "alice", P, lock), 1);
  std::filesystem::remove(folder_ + "SAR-VTlong-1a-3-1.req");
  ReleaseLongMessageGroup("SAR-VTlong-1a-3-1.req", "alice", P, 0, lock);
  ASSERT_EQ(PendingSARLockCount(), 1u);
  CleanupSARLockFiles(0);
  EXPECT_TRUE(Exists(lockPath_)) << "kept for 15 s";
  // A segment that came back keeps the file even when forced.
  Segment(2);
  CleanupSARLockFiles(1);
  EXPECT_TRUE(Exists(lockPath_));
  EXPECT_EQ(PendingSARLockCount(), 1u);
  std::filesystem::remove(folder_ + "SAR-VTlong-1a-3-2.req");
  CleanupSARLockFiles(1);
  EXPECT_FALSE(Exists(lockPath_));
  EXPECT_EQ(PendingSARLockCount(), 0u);
}

TEST_F(SegmentGroupsTest, SegmentsAreDueInOrderAndFollowEachOther) {
  Segment(2);
  Segment(3);
  Queue("alice/SAR-VTlong-1b-3-1.req", "+1");  // another message
  struct {
    const char* name;
    int due;
  } cases[] = {
      {"SAR-VTlong-1a-3-2.req", 1},  {"SAR-VTlong-1a-3-3.req", 0}, {"VT00000001.req", 1},
      {"SAR-VTlong-1a-0-0.req", 1}, {"SAR-VTlong-zz.req", 1},
  };
  for (auto& c : cases) EXPECT_EQ(IsLongMessageSegmentDue(folder_, c.name), c.due) << c.name;
  // Names are found without regard to case.
  std::filesystem::rename(folder_ + "SAR-VTlong-1a-3-2.req", folder_ + "SAR-VTLONG-1A-3-2.REQ");
  EXPECT_EQ(IsLongMessageSegmentDue(folder_, "SAR-VTlong-1a-3-3.req"), 0);

  std::string name = "SAR-VTlong-1a-3-1.req";
  ASSERT_EQ(CheckAdditionalLongMessageSegments(folder_, name), 1);
  EXPECT_EQ(name, "SAR-VTLONG-1A-3-2.REQ") << "the real name, ready to open";
  name = "SAR-VTlong-1a-3-3.req";
  EXPECT_EQ(CheckAdditionalLongMessageSegments(folder_, name), 0);
  name = "VT00000001.req";
  EXPECT_EQ(CheckAdditionalLongMessageSegments(folder_, name), 0);
}

TEST_F(SegmentGroupsTest, ErrorQueueCopyFollowsErrorQRetainDays) {
  std::string path = Queue("VT0001.req", "+1");
  std::string err = qdir_ + "VT0001.ERR";
  struct {
    const char* days;
    bool copied;
  } cases[] = {{"", true}, {"0", false}, {"00", false}, {"30", true}, {"1", true}, {"0x", false}, {"05", true}};
  for (auto& c : cases) {
    std::filesystem::remove(err);
    WriteIni(std::string("ErrorQRetainDays=") + c.days + "\n");
    osf::File file;
    ASSERT_EQ(osf::OpenFile(path, osf::kReadWrite, osf::kShareRead, osf::kOpenExisting, false, file), 0);
    file.Seek(5);
    CopyToErrorQueue(file, path);
    EXPECT_EQ(Exists(err), c.copied) << c.days;
    if (c.copied) {
      EXPECT_EQ(ReadText(err), ReadText(path)) << c.days;
    }
    char byte = 0;
    file.Read(&byte, 1);
    EXPECT_EQ(byte, ReadText(path)[5]) << "the position is put back";
  }
  EXPECT_EQ(ErrorQueuePath("/q/a.b/name"), "/q/a.b/name.ERR");
  EXPECT_EQ(ErrorQueuePath("/q/x.req"), "/q/x.ERR");
}

}  // namespace
