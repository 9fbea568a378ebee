// Message numbers across restarts and crashes, random ids, reference numbers.
#include "core/message_id.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

#include "files_fixture.h"

namespace {

class MessageIdTest : public FilesTest {
 protected:
  std::string UidPath() const { return home_ + "PRIVATE/UID.DAT"; }
  void WriteUid(uint32_t v) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
    WriteText(UidPath(), b);
  }
  uint32_t ReadUid() {
    std::string b = ReadText(UidPath());
    EXPECT_EQ(b.size(), 4u);
    uint32_t v = 0;
    for (int i = 3; i >= 0 && b.size() == 4; --i) v = v << 8 | static_cast<unsigned char>(b[i]);
    return v;
  }

  // Runs a fresh "gateway process" that hands out ids as fast as it can and
  // kills it with SIGKILL once `take` ids have been received.
  std::vector<uint32_t> BurstThenKill(size_t take) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      core::ResetIdCountersForTests();  // a new process starts with no counter
      for (int i = 0; i < 10000000; ++i) {
        uint32_t id = core::GetNextUID();
        if (::write(fds[1], &id, sizeof id) != sizeof id) break;
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    std::vector<uint32_t> ids;
    uint32_t id;
    while (ids.size() < take && ::read(fds[0], &id, sizeof id) == sizeof id) ids.push_back(id);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[0]);
    EXPECT_TRUE(WIFSIGNALED(status));
    return ids;
  }
};

TEST_F(MessageIdTest, StartsAThousandAboveTheSavedNumber) {
  WriteUid(4660);
  EXPECT_EQ(core::GetNextUID(), 5660u);  // file name digits 0000161C
  EXPECT_EQ(core::GetNextUID(), 5661u);
}

TEST_F(MessageIdTest, MissingOrShortFileStartsAtTheTime) {
  SetNow(2024, 1, 1, 0, 0, 0);
  uint32_t now = static_cast<uint32_t>(g_testNowMs / 1000);
  EXPECT_EQ(core::GetNextUID(), now);
  core::ResetIdCountersForTests();
  WriteText(UidPath(), "ab");
  EXPECT_EQ(core::GetNextUID(), now);
}

TEST_F(MessageIdTest, SaveUIDOnlyAfterFirstUseAndRestartContinuesAbove) {
  WriteUid(4660);
  core::SaveUID();
  EXPECT_EQ(ReadUid(), 4660u);  // untouched before the first GetNextUID
  for (int i = 0; i < 10; ++i) core::GetNextUID();
  core::SaveUID();
  EXPECT_EQ(ReadUid(), 5669u);
  core::ResetIdCountersForTests();  // restart
  EXPECT_EQ(core::GetNextUID(), 6669u);
}

TEST_F(MessageIdTest, KillDuringABurstNeverRepeatsAnId) {
  WriteUid(100000);
  // Far more ids than the restart gap, and no SaveUID in between, as when
  // the process dies between two of its minute saves.
  std::vector<uint32_t> first = BurstThenKill(5500);
  ASSERT_EQ(first.size(), 5500u);
  std::vector<uint32_t> second = BurstThenKill(2500);
  ASSERT_EQ(second.size(), 2500u);
  std::vector<uint32_t> third = BurstThenKill(10);

  std::set<uint32_t> seen;
  for (auto* run : {&first, &second, &third})
    for (uint32_t id : *run) EXPECT_TRUE(seen.insert(id).second) << "duplicate id " << id;
  EXPECT_GT(second.front(), first.back());
  EXPECT_GT(third.front(), second.back());
  // UID.DAT holds the same four-byte format throughout.
  EXPECT_EQ(std::filesystem::file_size(UidPath()), 4u);
}

TEST_F(MessageIdTest, ConcurrentCallersGetDistinctIds) {
  std::vector<std::vector<uint32_t>> got(4);
  std::vector<std::thread> threads;
  for (auto& v : got)
    threads.emplace_back([&v] {
      for (int i = 0; i < 1500; ++i) v.push_back(core::GetNextUID());
    });
  for (auto& t : threads) t.join();
  std::set<uint32_t> all;
  for (auto& v : got) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), 6000u);
}

TEST_F(MessageIdTest, RandomIdsAndReferenceNumbers) {
  SetNow(2024, 1, 1, 0, 0, 0);
  uint32_t seed = static_cast<uint32_t>(g_testNowMs / 1000);
  uint32_t x = seed * 1345u + 9876543u;
  EXPECT_EQ(core::GetRandomID(), x);
  EXPECT_EQ(core::GetRandomID(), x * 1345u + 9876543u);

  g_testNowMs = (static_cast<int64_t>(0x65ABCDFE)) * 1000;  // low byte 0xFE
  EXPECT_EQ(core::GetNextReferenceNumber(), 0xFE);
  EXPECT_EQ(core::GetNextReferenceNumber(), 0xFF);
  EXPECT_EQ(core::GetNextReferenceNumber(), 0x00);
}

}  // namespace
