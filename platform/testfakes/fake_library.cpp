// A stand-in for a run-time bound library, for the binder tests: exports
// every entry point of one library's list (FAKE_SARVEK, FAKE_TOBRIN,
// FAKE_GASTROV, FAKE_PLOMET,
// FAKE_FENNIC or FAKE_ZORBEL) less the one the build names with
// -DFAKE_OMIT_<name>=FAKE_OMITTED. Every entry point returns 1;
// sqlSMSCMessageIdCloseAll also counts its calls in fakeCloseAllCalls.
#include <cstring>

#include "platform/fennic/fennic_entries.h"
#include "platform/gastrov/gastrov_entries.h"
#include "platform/plomet/plomet_entries.h"
#include "platform/sarvek/sarvek_entries.h"
#include "platform/tobrin/tobrin_entries.h"
#include "platform/zorbel/zorbel_entries.h"

extern "C" {
__attribute__((visibility("default"))) int fakeCloseAllCalls = 0;
}

namespace {

int FakeCall(const char* name) {
  if (std::strcmp(name, "sqlSMSCMessageIdCloseAll") == 0) ++fakeCloseAllCalls;
  return 1;
}

}  // namespace

// FAKE_IS_OMITTED(name) is 1 when FAKE_OMIT_<name> is defined as
// FAKE_OMITTED, else 0: the definition supplies a second argument.
#define FAKE_OMITTED ~, 1
#define FAKE_SECOND_(a, b, ...) b
#define FAKE_SECOND(...) FAKE_SECOND_(__VA_ARGS__)
#define FAKE_IS_OMITTED(name) FAKE_SECOND(FAKE_OMIT_##name, 0, ~)
#define FAKE_CAT_(a, b) a##b
#define FAKE_CAT(a, b) FAKE_CAT_(a, b)

#define FAKE_DEFINE_0(name) \
  extern "C" __attribute__((visibility("default"))) int name() { return FakeCall(#name); }
#define FAKE_DEFINE_1(name)
#define FAKE_ENTRY(need, result, name, params, args) FAKE_CAT(FAKE_DEFINE_, FAKE_IS_OMITTED(name))(name)

#if defined(FAKE_SARVEK)
SARVEK_ENTRY_POINTS(FAKE_ENTRY)
#endif
#if defined(FAKE_TOBRIN)
TOBRIN_ENTRY_POINTS(FAKE_ENTRY)
#endif
#if defined(FAKE_GASTROV)
GASTROV_ENTRY_POINTS(FAKE_ENTRY)
#endif
#if defined(FAKE_PLOMET)
PLOMET_ENTRY_POINTS(FAKE_ENTRY)
#endif
#if defined(FAKE_FENNIC)
FENNIC_ENTRY_POINTS(FAKE_ENTRY)
#endif
#if defined(FAKE_ZORBEL)
ZORBEL_ENTRY_POINTS(FAKE_ENTRY)
#endif
