// The bulk and delay queue threads on a real folder tree: job expansion,
// template loading, delay flags, the writer's lock, confinement of names,
// the queue-folder throttle, and the release of scheduled files.
#include <atomic>
#include <chrono>
#include <thread>

#include "core/util/fileutil.h"
#include "platform/base/osfile.h"
#include "tests/web_bulk/bulk_fixture.h"

namespace {

// The tests build job folders below BULKQ, or scheduled files below Q/DELAYQ, by hand, run single
// passes of the bulk or delay queue, and compare what is left on disk. A bulk job consists of
// M<n>.REQ templates, R<n>.BLK recipient blocks and optional flag and lock files; its output
// appears in a "####" bucket below Q. The clock stands at 09:30 on 10 March 2024 until a test
// advances it, so minutes in flag and folder names are fixed values. The passes run on the test's
// own thread, except in the throttle test, where the pass blocks.
const char* kTemplate1 = "[SMS]\r\nData=part one\r\n";
const char* kTemplate2 = "[SMS]\r\nData=part two\r\n";

TEST_F(BulkQueueTest, EachRecipientLineYieldsOneFilePerTemplate) {
  std::string job = Job("J1");
  WriteText(job + "M1.REQ", kTemplate1);
  WriteText(job + "M2.REQ", kTemplate2);
  // Three usable lines times two templates give six files. The line without an equals sign is
  // passed over and does not stop the lines after it.
  WriteText(job + "R0000001.BLK",
            "SAR-A111-1f-2-@@CTR@@.req=111\r\n"
            "SAR-A222-20-2-@@CTR@@.req=  222;Backup\r\n"
            "no equals sign here\r\n"
            "SAR-A333-21-2-@@CTR@@.req=333\r\n");
  // Later checks use the growth of the counter, so its starting value does not matter.
  uint32_t before = core::GetStatCounter(gw::STAT_SMSQSIZE);

  gw::ProcessBulkQueueOnce();

  auto buckets = Buckets();
  ASSERT_EQ(buckets.size(), 1u);
  std::string b = Q() + buckets[0] + "/";
  EXPECT_EQ(FilesBelow(b), (std::vector<std::string>{"SAR-A111-1f-2-1.req", "SAR-A111-1f-2-2.req",
                                                     "SAR-A222-20-2-1.req", "SAR-A222-20-2-2.req",
                                                     "SAR-A333-21-2-1.req", "SAR-A333-21-2-2.req"}));
  // The output is the template text with the recipient's lines appended, so a template has to end
  // with a line break.
  EXPECT_EQ(ReadText(b + "SAR-A111-1f-2-2.req"), std::string(kTemplate2) + "PhoneNumber=111\r\n");
  // Text after the semicolon becomes the route, and the blanks before the number are dropped: "
  // 222;Backup" gives 222 and Backup.
  EXPECT_EQ(ReadText(b + "SAR-A222-20-2-1.req"), std::string(kTemplate1) + "PhoneNumber=222\r\nSMSCRoute=Backup\r\n");
  EXPECT_EQ(core::GetStatCounter(gw::STAT_SMSQSIZE) - before, 6u);
  EXPECT_FALSE(Exists(job)) << "a finished job is removed";
}

TEST_F(BulkQueueTest, TemplatesEndAtTheFirstGapAndAllHundredAreRead) {
  struct Case {
    std::vector<unsigned> templates;
    // With templates 1 and 3 the missing M2 ends the search, so M3 is ignored and one recipient
    // gives one file.
    size_t expectedFiles;
  };
  // The writer writes up to 100 parts; every one of them must be sent.
  std::vector<unsigned> hundred;
  for (unsigned n = 1; n <= 100; ++n) hundred.push_back(n);
  for (const Case& c : {Case{{1, 3}, 1}, Case{hundred, 100}}) {
    // Buckets of the previous case would otherwise break the check for exactly one bucket.
    std::filesystem::remove_all(Q());
    std::string job = Job("JT");
    for (unsigned n : c.templates) WriteText(job + "M" + std::to_string(n) + ".REQ", "[SMS]\r\n");
    WriteText(job + "R0000001.BLK", "F-@@CTR@@.req=123\r\n");
    gw::ProcessBulkQueueOnce();
    auto buckets = Buckets();
    ASSERT_EQ(buckets.size(), 1u);
    auto files = FilesBelow(Q() + buckets[0]);
    EXPECT_EQ(files.size(), c.expectedFiles);
    if (c.expectedFiles == 100) {
      // The counter is written without padding, so the hundredth part is F-100.
      EXPECT_TRUE(Exists(Q() + buckets[0] + "/F-100.req"));
    }
  }
}

TEST_F(BulkQueueTest, JobWithoutTemplateIsDropped) {
  std::string job = Job("JN");
  WriteText(job + "R0000001.BLK", "F.req=123\r\n");
  gw::ProcessBulkQueueOnce();
  // A job that can yield nothing is deleted along with its recipient block, so it is not picked up
  // again on later passes.
  EXPECT_FALSE(Exists(job));
  EXPECT_TRUE(Buckets().empty());
}

TEST_F(BulkQueueTest, DelayFlagHoldsTheJobUntilItsMinute) {
  struct Case {
    const char* flag;
    bool waits;
  };
  // The clock reads 09:30, so a flag for 09:31 waits while one for 09:30 itself is already due. A
  // flag whose time cannot be read does not hold the job.
  for (const Case& c : {Case{"QDelay-202403100931.FLG", true}, Case{"QDelay-209912312359.FLG", true},
                        Case{"QDelay-202403100930.FLG", false}, Case{"QDelay-202403091200.FLG", false},
                        Case{"QDelay-garbage.FLG", false}}) {
    std::filesystem::remove_all(Q());
    std::string job = Job("JD");
    WriteText(job + "M1.REQ", kTemplate1);
    WriteText(job + "R0000001.BLK", "F.req=123\r\n");
    WriteText(job + c.flag, "");
    gw::ProcessBulkQueueOnce();
    EXPECT_EQ(Exists(job + "R0000001.BLK"), c.waits) << c.flag;
    EXPECT_EQ(Buckets().empty(), c.waits) << c.flag;
    // A waiting job is still there with its flag, which would otherwise hold the next case as
    // well.
    std::filesystem::remove_all(job);
  }
  // A waiting job runs once its minute has come.
  std::filesystem::remove_all(Q());
  std::string job = Job("JD2");
  WriteText(job + "M1.REQ", kTemplate1);
  WriteText(job + "R0000001.BLK", "F.req=123\r\n");
  WriteText(job + "QDelay-202403100932.FLG", "");
  gw::ProcessBulkQueueOnce();
  EXPECT_TRUE(Buckets().empty());
  // 09:30 plus 120 seconds is 09:32, exactly the minute in the flag.
  AdvanceSeconds(120);
  gw::ProcessBulkQueueOnce();
  EXPECT_EQ(Buckets().size(), 1u);
  EXPECT_FALSE(Exists(job));
}

TEST_F(BulkQueueTest, WriterLockKeepsTheFolderAndOtherThreadsLockKeepsTheJob) {
  std::string job = Job("JL");
  WriteText(job + "M1.REQ", kTemplate1);
  WriteText(job + "R0000001.BLK", "F.req=123\r\n");
  {
    // Another bulk thread works on the job: it is left alone.
    osf::File other;
    // The lock lasts for this block; once the handle is gone the same job can be worked on.
    ASSERT_EQ(osf::OpenFile(job + "LOCK.LCK", osf::kReadWrite, osf::kShareRead, osf::kCreateAlways, true, other), 0);
    gw::ProcessBulkQueueOnce();
    EXPECT_TRUE(Exists(job + "R0000001.BLK"));
  }
  osf::File build;
  // Unlike LOCK.LCK, this lock does not keep blocks from being taken; it keeps the folder and its
  // templates for blocks still to come.
  ASSERT_EQ(osf::OpenFile(job + "BUILD.LCK", osf::kReadWrite, osf::kShareRead, osf::kCreateAlways, false, build), 0);
  gw::ProcessBulkQueueOnce();
  EXPECT_FALSE(Exists(job + "R0000001.BLK")) << "complete blocks are taken while the writer goes on";
  EXPECT_TRUE(Exists(job + "BUILD.LCK"));
  EXPECT_TRUE(Exists(job + "M1.REQ")) << "the job stays while its writer holds BUILD.LCK";
  EXPECT_FALSE(Exists(job + "LOCK.LCK"));
  // The writer ends without removing its lock (a crash): with its last
  // block taken the job is complete and goes.
  WriteText(job + "R0000002.BLK", "G.req=456\r\n");
  // Closing gives up the lock but leaves the file on disk, so a BUILD.LCK that nobody holds must
  // not keep the job alive.
  build.Close();
  gw::ProcessBulkQueueOnce();
  EXPECT_FALSE(Exists(job));
  // F.req and G.req were written by two different passes, and each pass used a bucket of its own.
  EXPECT_EQ(Buckets().size(), 2u);
}

TEST_F(BulkQueueTest, BlockNamesNeverLeaveTheBucket) {
  std::string job = Job("JS");
  WriteText(job + "M1.REQ", kTemplate1);
  WriteText(job + "R0000001.BLK",
            "../../escaped-@@CTR@@.req=1\r\n"
            "..\\up.req=2\r\n"
            "/abs/path.req=3\r\n"
            ".hidden.req=4\r\n"
            "=5\r\n");
  gw::ProcessBulkQueueOnce();
  auto buckets = Buckets();
  ASSERT_EQ(buckets.size(), 1u);
  EXPECT_EQ(FilesBelow(Q() + buckets[0]), (std::vector<std::string>{"escaped-1.req", "path.req", "up.req"}));
  // Two levels up from a bucket is the home folder, where the first name would land if its path
  // were followed.
  EXPECT_FALSE(Exists(home_ + "escaped-1.req"));
  EXPECT_FALSE(Exists(home_ + "BULKQ/escaped-1.req"));
  EXPECT_FALSE(Exists("/abs/path.req"));
}

TEST_F(BulkQueueTest, ThrottleWaitsWhileTheBucketIsHalfFull) {
  // The division is an integer one: 3 / 2 is 1, and the lower bound raises it to 2.
  EditSettings()->MaxQDirEntries = 3;  // limit max(3 / 2, 2) = 2
  std::string job = Job("JW");
  WriteText(job + "M1.REQ", kTemplate1);
  WriteText(job + "R0000001.BLK", "A.req=1\r\nB.req=2\r\n");
  std::atomic<bool> done{false};
  // The pass does not return while the bucket is at its limit, so it needs a thread of its own
  // while the test plays the sender.
  std::thread worker([&] {
    gw::ProcessBulkQueueOnce();
    done = true;
  });
  // The two files are there and the thread waits for a sender to take one.
  std::string bucket;
  for (int i = 0; i < 400 && bucket.empty(); ++i) {
    auto b = Buckets();
    if (!b.empty() && FilesBelow(Q() + b[0]).size() == 2) bucket = Q() + b[0] + "/";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(bucket.empty());
  // This is many times the 5 ms pause set by the fixture, so a pass that was not held back would
  // have finished by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done);
  // One file remains, which is below the limit of 2, and the pass can end.
  std::filesystem::remove(bucket + "A.req");
  for (int i = 0; i < 400 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(done);
  worker.join();
}

// ---- scheduled files

TEST_F(BulkQueueTest, ScheduledFilesAreReleasedAtTheirMinute) {
  // The path gives the release time as a date folder and an hour-and-minute folder, here read
  // against a clock at 09:30.
  std::string delay = Q() + "DELAYQ/20240310/";
  WriteText(delay + "0931/A.req", "[SMS]\r\n");
  // The folder below the minute is part of the file's place in the queue and is kept on release.
  WriteText(delay + "0931/RT_-_X_-_/B.req", "[SMS]\r\n");
  WriteText(delay + "0931/RT_-_X_-_/.~partial", "");  // still being written
  WriteText(delay + "0930/C.req", "[SMS]\r\n");
  WriteText(Q() + "DELAYQ/20240309/2359/D.req", "[SMS]\r\n");
  WriteText(Q() + "DELAYQ/20240311/0000/E.req", "[SMS]\r\n");
  WriteText(Q() + "DELAYQ/notadate/0000/F.req", "[SMS]\r\n");
  // A file of the same name in the queue is never replaced.
  WriteText(delay + "0930/Taken.req", "scheduled");
  WriteText(Q() + "Taken.req", "queued");
  uint32_t before = core::GetStatCounter(gw::STAT_SMSQSIZE);

  gw::ProcessDelayQueueOnce();
  EXPECT_TRUE(Exists(Q() + "C.req"));
  EXPECT_TRUE(Exists(Q() + "D.req"));
  EXPECT_FALSE(Exists(Q() + "DELAYQ/20240309")) << "emptied folders are removed";
  EXPECT_TRUE(Exists(delay + "0931/A.req")) << "one minute ahead stays";
  EXPECT_EQ(ReadText(Q() + "Taken.req"), "queued");
  EXPECT_EQ(ReadText(delay + "0930/Taken.req"), "scheduled");
  // C and D were moved; Taken.req stayed in its folder and is not counted.
  EXPECT_EQ(core::GetStatCounter(gw::STAT_SMSQSIZE) - before, 2u);

  AdvanceSeconds(60);
  gw::ProcessDelayQueueOnce();
  EXPECT_TRUE(Exists(Q() + "A.req"));
  EXPECT_TRUE(Exists(Q() + "RT_-_X_-_/B.req"));
  EXPECT_FALSE(Exists(Q() + "RT_-_X_-_/.~partial"));
  EXPECT_FALSE(Exists(delay + "0931/A.req"));
  EXPECT_TRUE(Exists(Q() + "DELAYQ/20240311/0000/E.req")) << "tomorrow stays";
  EXPECT_TRUE(Exists(Q() + "DELAYQ/notadate/0000/F.req"));
  // A and B add two more. The partial file and the still blocked Taken.req add nothing.
  EXPECT_EQ(core::GetStatCounter(gw::STAT_SMSQSIZE) - before, 4u);
}

}  // namespace
