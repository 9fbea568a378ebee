// The binders of Sarvek, Tobrin, Gastrov, Plomet, Fennic and Zorbel: the real libraries bind whole
// and export their whole lists;
// fake libraries that lack one entry point show the all-or-nothing rule;
// a failed bind is never retried; concurrent first calls agree.
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "tests/libs/libs_fixture.h"

using namespace gw;

TEST_F(LibsTest, RealLibrariesBindWithEveryEntryPoint) {
  ASSERT_NE(LoadSarvekDLL(), nullptr);
  ASSERT_NE(LoadTobrinDLL(), nullptr);
  ASSERT_NE(LoadGastrovDLL(), nullptr);
  ASSERT_NE(LoadPlometDLL(), nullptr);
  ASSERT_NE(LoadFennicDLL(), nullptr);
  ASSERT_NE(LoadZorbelDLL(), nullptr);
  EXPECT_NE(Fennic.UCPAcceptLink, nullptr);  // optional, present in ours
  EXPECT_NE(Zorbel.CIMDSetReceiveMessageCallbackEx, nullptr);
  EXPECT_NE(Sarvek.sslGenerateCertificate, nullptr);
  EXPECT_NE(Plomet.SMPPReceiveFromAsyncQ, nullptr);
  EXPECT_NE(Plomet.SMPPSubmitMessageAsync, nullptr);  // optional, present in ours
  EXPECT_NE(Plomet.SMPPSetMessageIdLookup, nullptr);
  EXPECT_NE(Sarvek.sslSetClientOptions, nullptr);  // optional, present in ours
  EXPECT_NE(Tobrin.sqlMMSRemoteIDAdd, nullptr);
  EXPECT_NE(Tobrin.sqlTestDatabaseOK, nullptr);
  EXPECT_NE(Tobrin.sqlSMSEMailTrackAdd, nullptr);
  EXPECT_NE(Gastrov.ModemRelease, nullptr);
  EXPECT_NE(Gastrov.ModemReset, nullptr);
  // A second call gives the first result at once.
  EXPECT_EQ(LoadTobrinDLL(), LoadTobrinDLL());
}

// Each real library exports every entry point of its list, the optional
// ones included, so nothing listed is left out of a build unnoticed
// (Plomet's exports: tests/plomet).
TEST_F(LibsTest, RealLibrariesExportEveryListedEntryPoint) {
  struct Library {
    void* module;
    std::vector<const char*> names;
  };
  const Library libraries[] = {
      {LoadSarvekDLL(), {SARVEK_ENTRY_POINTS(ENTRY_POINT_NAME)}},
      {LoadTobrinDLL(), {TOBRIN_ENTRY_POINTS(ENTRY_POINT_NAME)}},
      {LoadGastrovDLL(), {GASTROV_ENTRY_POINTS(ENTRY_POINT_NAME)}},
      {LoadFennicDLL(), {FENNIC_ENTRY_POINTS(ENTRY_POINT_NAME)}},
      {LoadZorbelDLL(), {ZORBEL_ENTRY_POINTS(ENTRY_POINT_NAME)}},
  };
  for (const Library& library : libraries) {
    ASSERT_NE(library.module, nullptr);
    for (const char* name : library.names) EXPECT_NE(dlsym(library.module, name), nullptr) << name;
  }
}

// True when every pointer of the record is null.
template <typename Record>
bool AllCleared(const Record& r) {
  Record empty{};
  return std::memcmp(&r, &empty, sizeof r) == 0;
}

TEST_F(LibsTest, SarvekWithoutGenerateCertificateIsRejectedWhole) {
  setenv("VANTREL_PROGRAM_DIR", FakeDir("sarvek_no_generate").c_str(), 1);
  EXPECT_EQ(LoadSarvekDLL(), nullptr);
  EXPECT_TRUE(AllCleared(Sarvek));
}

TEST_F(LibsTest, PlometWithoutRequiredEntryPointIsRejectedWhole) {
  setenv("VANTREL_PROGRAM_DIR", FakeDir("plomet_no_asyncq").c_str(), 1);
  EXPECT_EQ(LoadPlometDLL(), nullptr);
  EXPECT_EQ(PlometModule(), nullptr);
  EXPECT_TRUE(AllCleared(Plomet));
}

// UCP and CIMD: a library without a required entry point leaves its kind
// without an engine; one without CIMDSetReceiveMessageCallbackEx (optional)
// is taken, and only that pointer stays null.
TEST_F(LibsTest, FennicAndZorbelFollowTheAllOrNothingRule) {
  setenv("VANTREL_PROGRAM_DIR", FakeDir("fennic_no_yield").c_str(), 1);
  EXPECT_EQ(LoadFennicDLL(), nullptr);
  EXPECT_TRUE(AllCleared(Fennic));
  setenv("VANTREL_PROGRAM_DIR", FakeDir("zorbel_no_callbackex").c_str(), 1);
  EXPECT_NE(LoadZorbelDLL(), nullptr);
  EXPECT_NE(Zorbel.CIMDYield, nullptr);
  EXPECT_EQ(Zorbel.CIMDSetReceiveMessageCallbackEx, nullptr);
}

TEST_F(LibsTest, TobrinWithoutRequiredEntryPointClearsOptionalOnesToo) {
  setenv("VANTREL_PROGRAM_DIR", FakeDir("tobrin_no_remoteidadd").c_str(), 1);
  EXPECT_EQ(LoadTobrinDLL(), nullptr);
  EXPECT_TRUE(AllCleared(Tobrin));
  CloseTobrinMessageIdStores();  // nothing to call, nothing happens
}

TEST_F(LibsTest, TobrinWithoutOptionalEntryPointIsAccepted) {
  setenv("VANTREL_PROGRAM_DIR", FakeDir("tobrin_no_shorturladd").c_str(), 1);
  void* h = LoadTobrinDLL();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Tobrin.sqlShortURLAdd, nullptr);
  EXPECT_NE(Tobrin.sqlShortURLGet, nullptr);
  ASSERT_NE(Tobrin.sqlSMSCMessageIdAdd, nullptr);
  EXPECT_EQ(Tobrin.sqlSMSCMessageIdAdd("SMPP", "id", "local", "user", "from", "to"), 1);
  CloseTobrinMessageIdStores();
  auto* calls = static_cast<int*>(dlsym(h, "fakeCloseAllCalls"));
  ASSERT_NE(calls, nullptr);
  EXPECT_EQ(*calls, 1);
}

TEST_F(LibsTest, FailedBindIsNotRetriedUntilRestart) {
  std::string empty = home_ + "bin/";
  std::filesystem::create_directories(empty);
  setenv("VANTREL_PROGRAM_DIR", empty.c_str(), 1);
  EXPECT_EQ(LoadTobrinDLL(), nullptr);
  EXPECT_EQ(LoadSarvekDLL(), nullptr);
  std::filesystem::copy_file(std::string(VANTREL_BIN_DIR) + "/Tobrin.DLL", empty + "Tobrin.DLL");
  EXPECT_EQ(LoadTobrinDLL(), nullptr);  // placed too late: stays absent
  EXPECT_EQ(Tobrin.sqlSMSCMessageIdAdd, nullptr);
  ForgetAllBindings();  // as a restart of the program
  EXPECT_NE(LoadTobrinDLL(), nullptr);
}

TEST_F(LibsTest, ConcurrentFirstCallsOfGastrovSeeOneModule) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<void*> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      ++ready;
      while (!go.load()) std::this_thread::yield();
      results[i] = LoadGastrovDLL();
    });
  while (ready.load() < kThreads) std::this_thread::yield();
  go = true;
  for (auto& t : threads) t.join();
  ASSERT_NE(results[0], nullptr);
  for (void* r : results) EXPECT_EQ(r, results[0]);
  EXPECT_NE(Gastrov.ModemAllocate, nullptr);
}
