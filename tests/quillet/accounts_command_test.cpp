// The vantrel-accounts operator command, run as a program against a fresh
// data folder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/spawn.h"
#include "platform/quillet/quillet.h"
#include "tests/quillet/quillet_fixture.h"

namespace {

// Runs the built vantrel-accounts program as a child process and checks its exit code, its printed
// text and the records it leaves behind. Run passes arguments and a standard input file and
// returns an Outcome; Stored then reads the account through the library inside the test process,
// so the store file is the only link between the two sides. The expected exit codes are 0 for
// success, 1 for a conflict with what the store holds, 2 for a bad command line and 3 for a store
// that does not open.
struct Outcome {
  // Matches no exit code expected below, so an Outcome that was never filled in cannot pass for a
  // success.
  int code = -1;
  std::string out, err;
};

class AccountsCommandTest : public QuilletTest {
 protected:
  // Takes args by value because the program path is put in front of them. Every call reuses the
  // same three files, so the output is read into strings before the next run overwrites it.
  Outcome Run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), std::string(VANTREL_BIN_DIR) + "/vantrel-accounts");
    std::string in = Path("stdin.txt"), out = Path("stdout.txt"), err = Path("stderr.txt");
    Write(in, input);
    SpawnResult r = RunProcess(args, in, out, err, 30000);
    // EXPECT rather than ASSERT, since a fatal gtest assertion can only stand in a function that
    // returns void.
    EXPECT_TRUE(r.started);
    Outcome o{r.exitCode, Read(out), Read(err)};
    // Both streams of every run are gathered, so the password check at the end of a test also
    // covers error messages.
    seen_ += o.out + o.err;
    return o;
  }
  // Closes its handle before returning, so the test process does not hold the store open during
  // the next run of the program.
  SMSAccountRecord Stored(const std::string& name) {
    SMSAccountRecord r;
    memset(&r, 0, sizeof r);
    SMSUserHandle h;
    EXPECT_NE(SMSOpenUserFile(&h, GENERIC_READ), 0);
    EXPECT_NE(SMSFindUserRecord(h, name.c_str(), &r), 0) << name;
    SMSCloseUserFile(h);
    return r;
  }
  static const uint8_t* B(const SMSAccountRecord& r) { return reinterpret_cast<const uint8_t*>(&r); }
  // Copies up to the first NUL at a byte offset, which ties the test to the record's layout and
  // not just to its field names. The user name fills bytes 0 to 50, so the password starts at 51.
  static std::string Text(const SMSAccountRecord& r, size_t off) {
    return reinterpret_cast<const char*>(B(r) + off);
  }

  std::string seen_;  // everything the program printed
};

TEST_F(AccountsCommandTest, AddShowChangeListDelete) {
  Outcome o = Run({"list"});  // no store yet: an empty list
  EXPECT_EQ(o.code, 0) << o.err;

  o = Run({"add",      "Alice",       "--password",    "s3cret-pw",
           "--daily",  "10",          "--monthly",     "300",
           "--sender", "4711",        "--restrict-ip", "127.0.0.1;10.*",
           "--admin",  "--receive",   "--web-options", "TextOnly",
           "--smpp",   "--full-name", "Alice Example", "--throttle",
           "5"});
  ASSERT_EQ(o.code, 0) << o.err;
  SMSAccountRecord r = Stored("alice");
  EXPECT_EQ(Text(r, 0), "Alice");
  EXPECT_EQ(Text(r, 51), "s3cret-pw");
  EXPECT_EQ(Text(r, 102), "Alice Example");
  // The braces pass a uint32_t copy, so the reference parameters of EXPECT_EQ do not bind to the
  // record's own field.
  EXPECT_EQ(uint32_t{r.dailyLimit}, 10u);
  EXPECT_EQ(uint32_t{r.monthlyLimit}, 300u);
  EXPECT_EQ(Text(r, 225), "127.0.0.1;10.*");
  EXPECT_EQ(Text(r, 276), "4711");
  EXPECT_EQ(Text(r, 409), "5");
  EXPECT_EQ(B(r)[419], 177);
  EXPECT_EQ(B(r)[420], 'j');
  EXPECT_EQ(B(r)[421], 1);
  // Turns to 1 when change is given --web-disabled below.
  EXPECT_EQ(B(r)[203], 0);
  EXPECT_EQ(B(r)[204], 1);

  o = Run({"show", "ALICE"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("Password:       ****"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("Daily limit:    10"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("Administrator:  yes"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("Web options:    177 (TextOnly)"), std::string::npos) << o.out;

  // change keeps what it is not told; the password may come from standard input.
  o = Run({"change", "alice", "--no-admin", "--web-disabled", "--password", "-", "--daily", "0"}, "n3w-pw\n");
  ASSERT_EQ(o.code, 0) << o.err;
  r = Stored("alice");
  // The newline that ended the input is not part of the stored password.
  EXPECT_EQ(Text(r, 51), "n3w-pw");
  EXPECT_EQ(B(r)[420], 0);
  EXPECT_EQ(B(r)[203], 1);
  // An explicit 0 is stored as a value, while the monthly limit, which was not named, stays at
  // 300.
  EXPECT_EQ(uint32_t{r.dailyLimit}, 0u);
  EXPECT_EQ(uint32_t{r.monthlyLimit}, 300u);
  EXPECT_EQ(Text(r, 276), "4711");

  ASSERT_EQ(Run({"add", "bob"}).code, 0);
  o = Run({"list"});
  ASSERT_EQ(o.code, 0) << o.err;
  size_t a = o.out.find("Alice"), b = o.out.find("bob");
  ASSERT_NE(a, std::string::npos) << o.out;
  ASSERT_NE(b, std::string::npos) << o.out;
  EXPECT_LT(a, b);

  o = Run({"show", "bob"});
  EXPECT_NE(o.out.find("Password:       (none)"), std::string::npos) << o.out;

  EXPECT_EQ(Run({"delete", "Alice"}).code, 0);
  o = Run({"show", "alice"});
  EXPECT_EQ(o.code, 1);
  // The message repeats the name as typed, in lower case, although the account was added as Alice.
  EXPECT_NE(o.err.find("no account named alice"), std::string::npos) << o.err;

  EXPECT_EQ(seen_.find("s3cret-pw"), std::string::npos) << "a password was printed";
  EXPECT_EQ(seen_.find("n3w-pw"), std::string::npos) << "a password was printed";
}

TEST_F(AccountsCommandTest, ErrorsGiveMessagesAndExitCodes) {
  ASSERT_EQ(Run({"add", "carol"}).code, 0);
  // Each row needs its exit code and a piece of its error text. Several sit one step past a limit:
  // 4294967296 is 2 to the power 32, one more than a uint32_t holds, the sender has 21 characters
  // against 20, and the long name has 51 against 50.
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  } cases[] = {
      {{}, 2, "Usage"},
      {{"frobnicate"}, 2, "unknown command"},
      {{"add"}, 2, "needs an account name"},
      {{"add", "carol"}, 1, "already exists"},
      {{"add", "CAROL"}, 1, "already exists"},
      {{"change", "dave", "--admin"}, 1, "no account named dave"},
      {{"delete", "dave"}, 1, "no account named dave"},
      {{"add", "dave", "--daily", "ten"}, 2, "--daily needs a number"},
      {{"add", "dave", "--monthly", "4294967296"}, 2, "--monthly needs a number"},
      {{"add", "dave", "--web-options", "Fancy"}, 2, "--web-options"},
      {{"add", "dave", "--bogus"}, 2, "--bogus"},
      {{"add", "dave", "--password"}, 2, "missing value"},
      {{"add", "dave", "--no-admin"}, 2, "only for change"},
      {{"add", "dave", "--sender", "123456789012345678901"}, 2, "longer than 20"},
      {{"add", "../dave"}, 2, "may not contain"},
      {{"add", ".dave"}, 2, "may not contain"},
      {{"add", std::string(51, 'd')}, 2, "longer than 50"},
      {{"show", "carol", "extra"}, 2, "only an account name"},
  };
  // The rows share one store that holds carol, which is what makes the two adds of that name fail.
  for (const Case& c : cases) {
    std::string line;
    for (auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Outcome o = Run(c.args);
    EXPECT_EQ(o.code, c.code);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
  // None of the refused adds reached the store.
  SMSUserHandle h;
  ASSERT_NE(SMSOpenUserFile(&h, GENERIC_READ), 0);
  EXPECT_EQ(SMSGetRecordCount(h), 1);
  SMSCloseUserFile(h);
}

TEST_F(AccountsCommandTest, UnopenableStoreIsReported) {
  char dir[MAX_PATH];
  // The call also creates the folder, and the path it gives ends in a slash, so the file name can
  // be appended directly.
  GetPrivateDataDirectory(dir);
  Write(std::string(dir) + "SMSUSERS.DB", std::string(4096, 'x'));
  // The first list spells out its type so that auto can be deduced; the other two are converted to
  // it.
  for (auto args : {std::vector<std::string>{"list"}, {"show", "a"}, {"add", "a"}}) {
    Outcome o = Run(args);
    // A damaged store is an error even for list, whereas a missing one counts as empty and gives
    // 0.
    EXPECT_EQ(o.code, 3) << args[0];
    EXPECT_NE(o.err.find("cannot open the user store"), std::string::npos) << o.err;
  }
}

}  // namespace
