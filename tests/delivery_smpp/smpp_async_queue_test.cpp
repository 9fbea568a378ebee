// The asynchronous submit queue on its own: entries completed the way the
// engine completes them, in any order, and their results recorded as a
// synchronous send would.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/queue_file.h"
#include "gateway/delivery/sender_thread.h"
#include "gateway/delivery/smpp/smpp_async_queue.h"
#include "platform/base/osfile.h"
#include "smpp_fixture.h"
#include "tests/common/net_util.h"
#include "tests/common/settings_edit.h"

using namespace smpptest;
using namespace gw;

namespace {

// Drives the submit queue by hand, with no SMSC and no running engine. Entry writes a real queue
// file, opens and loads it and links it into queue_; Complete plays the engine's part by filling
// in an answer and finishing the entry. A call to CheckSmppSubmitAsyncQ, or the helper thread in
// the last test, then takes finished entries and records them, and the tests read the result back
// from the log, the queue folder and the message-id store. Entries must be linked before they are
// completed, and the queue has to be drained before the base fixture removes the home folder.
class SmppAsyncQueueTest : public SmppGatewayTest {
 protected:
  // The base runs first because it makes the home folder, and ConfigureConnection sets
  // connection_, which is copied into the recorder afterwards.
  void SetUp() override {
    SmppGatewayTest::SetUp();
    // Nothing connects to this address. The two settings matter to the result table below: 0x45 is
    // the status expected to be final at once, and five is the retry limit.
    ConfigureConnection("SMPP - 127.0.0.1:2775", "SMPPRejectErrorCodes=45\nRetryMaxAttempts=5\n");
    queue_ = std::make_shared<SMPPSubmitAsyncQ>();
    snprintf(queue_->recorder.connectionName, sizeof queue_->recorder.connectionName, "%s", connection_.c_str());
    queue_->recorder.kind = &ChooseSenderKind("SMPP - ");
    // Set by hand to the same 5 as RetryMaxAttempts above, since no sender thread fills in the
    // recorder here.
    queue_->recorder.retryMaxAttempts = 5;
  }
  // Entries a test left behind are finished and taken while the logs and stores are still open.
  // The loop repeats until a pass takes nothing, because one pass is limited in how many entries
  // it takes.
  void TearDown() override {
    while (SmppTakeAll()) {
    }
    queue_.reset();
    SmppGatewayTest::TearDown();
  }
  bool SmppTakeAll() {
    // Entries that already have a result are skipped, so a completed status is not overwritten by
    // the given-up one.
    for (SMPPSubmitAsyncQEntry* e = queue_->head; e; e = e->next)
      if (!IsEntryDone(*e)) FinishEntry(*e, PLOMET_ERR_GIVEN_UP);
    return CheckSmppSubmitAsyncQ(*queue_, 1000) > 0;
  }

  // An entry for a new queue file, as the sender hands it over.
  SMPPSubmitAsyncQEntry* Entry(const std::string& name, const std::string& extra = "", uint32_t resubmits = 0) {
    // The queue has the entry from SmppSubmitAsyncQAdd on: no test deletes it, or reads it again
    // once a check has taken it.
    auto* e = new SMPPSubmitAsyncQEntry;
    QueuedMessage& m = e->message;
    // The extra text comes last, so it may open a section of its own, such as [ErrorDetail],
    // without moving SubmitUser out of [SMS].
    m.path = Queue(name, "447700900123", "SubmitUser=alice\r\n" + extra);
    m.fileName = m.relativeName = name;
    // The file stays open in the entry and shares reading only. Tests can still read its text, and
    // a second open for writing tells whether the entry has let go of it.
    EXPECT_EQ(osf::OpenFile(m.path, osf::kReadWrite, osf::kShareRead, osf::kOpenExisting, false, m.file), 0);
    LoadSMSMessage(m.file, m.record);
    // The own message id is the file name up to the first dot: "H0000001.req" gives "H0000001",
    // which LocalIdFor is later expected to return.
    snprintf(e->data.localMessageId, sizeof e->data.localMessageId, "%s", name.substr(0, name.find('.')).c_str());
    snprintf(e->data.submitUser, sizeof e->data.submitUser, "alice");
    snprintf(e->data.sender, sizeof e->data.sender, "1234");
    snprintf(e->data.recipient, sizeof e->data.recipient, "447700900123");
    e->data.throttleResubmitCount = resubmits;
    // Linked last, with its fields filled in, because a running helper thread can see the entry
    // from here on.
    SmppSubmitAsyncQAdd(*queue_, e);
    return e;
  }
  static void Complete(SMPPSubmitAsyncQEntry* e, uint32_t status, const char* smscId = nullptr) {
    // A null smscId leaves the flag alone, which stands for an answer without a message id. The id
    // is written before FinishEntry, since a finished entry may be taken by another thread.
    if (smscId) {
      snprintf(e->data.messageId, sizeof e->data.messageId, "%s", smscId);
      e->data.messageIdFlag = 1;
    }
    FinishEntry(*e, status);
  }

  // Shared because StartSmppSubmitAsyncHelper is given the queue as well.
  std::shared_ptr<SMPPSubmitAsyncQ> queue_;
};

// The rows run one after another on the same queue, home folder and log. H0000005 and H0000008 sit
// on both sides of the retry limit of 5: a stored RetryCount of 4 still leaves the file queued,
// while 5 makes the failure permanent. A failure receipt is expected for H0000006 alone, the one
// row whose file asks for receipts.
TEST_F(SmppAsyncQueueTest, ResultsAreRecordedByTheSmppRules) {
  struct Case {
    const char* name;
    const char* extra;
    // How often the file was already resubmitted after throttling. With 0 it is listed again, with
    // 5 it is not and waits for an ordinary retry.
    uint32_t resubmits;
    uint32_t status;
    const char* smscId;
    bool queued;        // the file stays for a retry
    bool errorCopy;     // the .ERR copy of a permanent failure
    bool receipt;       // the failure receipt
    // Not a running total over the rows: H0000003 and H0000004 both expect 1, and H0000005 expects
    // 0 again.
    uint32_t throttled;
    bool resubmit;      // goes to the throttle-resubmit list
    const char* logged;
  } cases[] = {
      {"H0000001.req", "", 0, 0, "S1", false, false, false, 0, false, "OK -- "},
      {"H0000002.req", "", 0, 0, nullptr, false, false, false, 0, false, "OK -- "},
      {"H0000003.req", "", 0, 0x58, nullptr, true, false, false, 1, true, "Retry Pending - Throttling error"},
      {"H0000004.req", "", 5, 0x58, nullptr, true, false, false, 1, false, "Retry Pending - Throttling error"},
      {"H0000005.req", "[ErrorDetail]\r\nRetryCount=4\r\n", 0, 0x14, nullptr, true, false, false, 0, false,
       "Retry Pending - "},
      {"H0000006.req", "ReceiptRequested=Yes\r\n", 0, 0x0B, nullptr, false, true, true, 0, false,
       "Invalid destination address -- "},
      {"H0000007.req", "", 0, 0x45, nullptr, false, true, false, 0, false, " -- "},
      {"H0000008.req", "[ErrorDetail]\r\nRetryCount=5\r\n", 0, 0x08, nullptr, false, true, false, 0, false, " -- "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SMPPSubmitAsyncQEntry* e = Entry(c.name, c.extra, c.resubmits);
    // Copied now, because the entry is gone from the queue once its result has been recorded.
    std::string path = e->message.path;
    // Receipts of earlier rows stay in the inbound folder, so the row is judged by the difference.
    size_t receiptsBefore = InboundFiles("REC").size();
    Complete(e, c.status, c.smscId);
    EXPECT_EQ(CheckSmppSubmitAsyncQ(*queue_, 0), 1u);
    EXPECT_EQ(queue_->depth.load(), 0u);
    EXPECT_EQ(Exists(path), c.queued);
    // Cuts the four characters of ".req" and puts ".ERR" in their place.
    EXPECT_EQ(Exists(path.substr(0, path.size() - 4) + ".ERR"), c.errorCopy);
    EXPECT_EQ(InboundFiles("REC").size() - receiptsBefore, c.receipt ? 1u : 0u);
    EXPECT_EQ(queue_->throttled.load(), c.throttled);
    ThrottleResubmitNode node;
    // Getting the node also takes it off the list, so the next row starts with an empty one. The
    // node's fields are read only where a 1 is expected.
    EXPECT_EQ(SmppThrottleResubmitQGet(*queue_, node), c.resubmit ? 1 : 0);
    if (c.resubmit) {
      EXPECT_EQ(node.path, path);
      EXPECT_EQ(node.count, c.resubmits + 1);
    }
    std::string log = SmsOutLog();
    // The log grows from row to row. Cutting from the file name to the line end isolates this
    // row's line, without the fields before the name.
    std::string line = log.substr(log.find(c.name));
    line = line.substr(0, line.find('\n'));
    EXPECT_NE(line.find(c.logged), std::string::npos) << line;
    EXPECT_NE(line.find(connection_), std::string::npos) << line;
    if (c.queued) {
      EXPECT_NE(ReadText(path).find("[ErrorDetail]\r\nRetryCount="), std::string::npos);
    }
    // With an id, the store must lead from the SMSC's id back to the own one and its account. An
    // accepted row without an id must leave the SMSCMsgId field out of its line.
    if (c.smscId) {
      std::string account;
      EXPECT_EQ(LocalIdFor(c.smscId, &account), std::string(c.name).substr(0, 8));
      EXPECT_EQ(account, "alice");
      EXPECT_NE(line.find(std::string("SMSCMsgId=") + c.smscId), std::string::npos) << line;
    } else if (c.status == 0) {
      EXPECT_EQ(line.find("SMSCMsgId="), std::string::npos) << line;
    }
  }
}

TEST_F(SmppAsyncQueueTest, EntriesCompleteInAnyOrderAndEachIsTakenOnce) {
  SMPPSubmitAsyncQEntry* a = Entry("J0000001.req");
  SMPPSubmitAsyncQEntry* b = Entry("J0000002.req");
  SMPPSubmitAsyncQEntry* c = Entry("J0000003.req");
  EXPECT_EQ(queue_->depth.load(), 3u);
  // The limit of 10 does not matter here: unfinished entries are passed over and the call returns
  // 0.
  EXPECT_EQ(CheckSmppSubmitAsyncQ(*queue_, 10), 0u) << "nothing completed yet";

  // The last entry finishes first, which makes the check unlink the tail while two unfinished
  // entries stay in front of it.
  Complete(c, 0, "S3");
  EXPECT_EQ(CheckSmppSubmitAsyncQ(*queue_, 10), 1u);
  EXPECT_EQ(queue_->depth.load(), 2u);
  EXPECT_EQ(queue_->head, a);
  EXPECT_EQ(queue_->tail, b) << "the tail follows an unlinked last entry";
  // Wait(0) does not block, so the event must have been set by the check itself.
  EXPECT_TRUE(queue_->windowEvent.Wait(0)) << "a freed place wakes a sender waiting on the window";

  // Giving up marks every outstanding entry for the engine.
  SmppSubmitAsyncQGiveUpAll(*queue_);
  EXPECT_EQ(a->data.giveUp, 1);
  EXPECT_EQ(b->data.giveUp, 1);
  Complete(a, 0, "S1");
  Complete(b, PLOMET_ERR_GIVEN_UP);
  // Both entries are finished, yet a limit of 0 takes just one, so a second call is needed for the
  // other.
  EXPECT_EQ(CheckSmppSubmitAsyncQ(*queue_, 0), 1u) << "n + 1 entries at most";
  EXPECT_EQ(CheckSmppSubmitAsyncQ(*queue_, 0), 1u);
  EXPECT_EQ(queue_->head, nullptr);
  EXPECT_EQ(queue_->tail, nullptr);
  EXPECT_EQ(queue_->depth.load(), 0u);
  // The two lines belong to c and a; b was given up and gets no OK line.
  EXPECT_EQ(CountOf(SmsOutLog(), "OK -- " + connection_), 2u);
  EXPECT_TRUE(Exists(qdir_ + "J0000002.req")) << "a given-up submit stays queued";
}

// One round of mixed results: every entry gets one whole SMSOUT line, in
// the queue's order, whether it was accepted (their lines leave together)
// or failed (its line is written on its own, before its file is released
// or removed).
TEST_F(SmppAsyncQueueTest, ARoundOfMixedResultsLogsEachLineInQueueOrder) {
  struct Case {
    const char* name;
    uint32_t status;
    const char* logged;
  } cases[] = {
      {"R0000001.req", 0, "OK -- "},         {"R0000002.req", 0, "OK -- "},
      {"R0000003.req", 0x45, " -- "},        {"R0000004.req", 0, "OK -- "},
      {"R0000005.req", 0x14, "Retry Pending - "}, {"R0000006.req", 0, "OK -- "},
  };
  std::vector<SMPPSubmitAsyncQEntry*> entries;
  for (const Case& c : cases) entries.push_back(Entry(c.name));
  // Failed entries get a null id. The accepted ones share the id "S", as this test looks at lines
  // and not at the id store.
  for (size_t i = 0; i < entries.size(); ++i) Complete(entries[i], cases[i].status, cases[i].status ? nullptr : "S");
  // The limit is well above six, so one call has to take the whole round.
  EXPECT_EQ(CheckSmppSubmitAsyncQ(*queue_, 100), 6u);
  std::string log = SmsOutLog();
  std::vector<std::string> lines;
  // Splits at CRLF. Text after the last line end is not collected, so a half-written line would
  // make the count fall short.
  for (size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(log.substr(at, end - at));
  // Must stop the test on a mismatch, because the loop below uses the line number as an index into
  // cases.
  ASSERT_EQ(lines.size(), 6u) << log;
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // The commas on both sides make the name match as a whole field of the line.
    EXPECT_NE(lines[i].find(std::string(",") + cases[i].name + ","), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find(cases[i].logged), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find(connection_), std::string::npos) << lines[i];
  }
  EXPECT_TRUE(Exists(qdir_ + "R0000005.req")) << "the temporary failure stays queued";
  EXPECT_FALSE(Exists(qdir_ + "R0000003.req"));
}

// An accepted message is announced to the accounting URL ("SMSOut", with
// its SMSOUT line's values) when one is set, and to nobody without one.
TEST_F(SmppAsyncQueueTest, AcceptedMessageIsAnnouncedToTheAccountingUrl) {
  // Puts the settings back when the test ends, since the accounting URL is changed in the live
  // settings below.
  ScopedSettings restore;
  int port = 0;
  int listener = ListenLoopback(port);
  ASSERT_GE(listener, 0);
  std::string request;
  // Serves a single connection. The poll limit of 30 seconds lets the thread end, and join return,
  // even when no request comes.
  std::thread server([&] {
    pollfd ready{listener, POLLIN, 0};
    if (poll(&ready, 1, 30000) <= 0) return;
    int fd = accept(listener, nullptr, nullptr);
    char buffer[4096];
    ssize_t n;
    while (request.find("\r\n\r\n") == std::string::npos && (n = recv(fd, buffer, sizeof buffer, 0)) > 0)
      request.append(buffer, static_cast<size_t>(n));
    const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the other side into an error return instead of a
    // SIGPIPE that would end the test program. The size leaves out the terminating null.
    send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
    close(fd);
  });
  // Recorded while no URL is set. The last check relies on this message's name not turning up in
  // the request.
  Complete(Entry("U0000001.req"), 0, "S1");
  EXPECT_EQ(CheckSmppSubmitAsyncQ(*queue_, 10), 1u);
  {
    // The block ends the edit object's life before the next message is completed.
    auto edit = EditSettings();
    snprintf(edit->SMSAccountingURL, sizeof edit->SMSAccountingURL, "http://127.0.0.1:%d/acct", port);
    edit->AccountingKeepAlive = 0;
  }
  Complete(Entry("U0000002.req"), 0, "S2");
  EXPECT_EQ(CheckSmppSubmitAsyncQ(*queue_, 10), 1u);
  // The server thread writes request, so it is read only after the join.
  server.join();
  close(listener);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(request.rfind("GET /acct?Type=SMSOut&", 0), 0u) << request;
  for (const char* item : {"MessageID=U0000002.req", "SMSCMsgId=S2", "&Status=OK ", "From=alice"})
    EXPECT_NE(request.find(item), std::string::npos) << item << " in " << request;
  EXPECT_EQ(request.find("U0000001"), std::string::npos) << request;
}

// Closing a window whose engine never answered: what completed is
// recorded, every other file goes back to the queue as it was, unlocked.
TEST_F(SmppAsyncQueueTest, ReleasingAWindowGivesUnansweredFilesBackToTheQueue) {
  SMPPSubmitAsyncQEntry* sent = Entry("N0000001.req");
  Entry("N0000002.req");
  Entry("SAR-N3-1a-2-1.req");
  Complete(sent, 0, "S1");
  // The count covers both kinds: one entry recorded and two handed back.
  EXPECT_EQ(SmppSubmitAsyncQReleaseAll(*queue_), 3u);
  EXPECT_EQ(queue_->head, nullptr);
  EXPECT_EQ(queue_->depth.load(), 0u);
  EXPECT_EQ(CountOf(SmsOutLog(), "OK -- " + connection_), 1u);
  EXPECT_FALSE(Exists(qdir_ + "N0000001.req"));
  for (const char* name : {"N0000002.req", "SAR-N3-1a-2-1.req"}) {
    osf::File again;
    // Opened in the same mode as in Entry, which works only when the entry's own handle has been
    // closed.
    EXPECT_EQ(osf::OpenFile(qdir_ + name, osf::kReadWrite, osf::kShareRead, osf::kOpenExisting, false, again), 0)
        << name << " is still locked";
    // No [ErrorDetail] section means that the release did not count as a failed attempt.
    std::string text = ReadText(qdir_ + name);
    EXPECT_EQ(text.find("[ErrorDetail]"), std::string::npos) << text;
  }
}

// An accepted message's file leaves the folder before its result is
// written, and is not removed a second time.
TEST_F(SmppAsyncQueueTest, AnAcceptedFileLeavesTheFolderFirst) {
  SMPPSubmitAsyncQEntry* e = Entry("P0000001.req");
  // Called before the entry is completed, so the check later meets a message whose file is already
  // out of the folder.
  TakeOutOfQueueFolder(e->message);
  EXPECT_FALSE(Exists(qdir_ + "P0000001.req"));
  // A new file under the same name (never in practice) is not touched.
  Queue("P0000001.req", "441");
  Complete(e, 0, "S7");
  EXPECT_EQ(CheckSmppSubmitAsyncQ(*queue_, 10), 1u);
  // The second file under this name survives the recording, while the log line and the stored id
  // still come from the first entry.
  EXPECT_TRUE(Exists(qdir_ + "P0000001.req"));
  EXPECT_EQ(CountOf(SmsOutLog(), "OK -- " + connection_), 1u);
  EXPECT_EQ(LocalIdFor("S7"), "P0000001");
}

TEST_F(SmppAsyncQueueTest, HelperThreadRecordsWhenTheEventIsSet) {
  // The event must exist before the helper starts, and its two name parts must be the same as in
  // the SetEventForInterface call below.
  queue_->submitEvent = CreateEventForInterface("SmppSubmitAsync", connection_.c_str());
  ASSERT_TRUE(StartSmppSubmitAsyncHelper(queue_));
  ASSERT_TRUE(WaitUntil([&] { return queue_->helperCount == 1; }));
  SMPPSubmitAsyncQEntry* e = Entry("K0000001.req");
  Complete(e, 0, "S9");
  // The engine signals the connection's event by name.
  EXPECT_EQ(SetEventForInterface("SmppSubmitAsync", connection_.c_str()), 1);
  // The id is looked up straight after depth reaches 0, so it has to be stored before the entry
  // stops being counted.
  EXPECT_TRUE(WaitUntil([&] { return queue_->depth == 0; }));
  EXPECT_EQ(LocalIdFor("S9"), "K0000001");
  // The flag is set before the event, so the helper finds it when it wakes. Waiting for
  // helperCount to reach 0 keeps TearDown from draining the queue beside a live helper.
  queue_->stopRequest = 1;
  SetInterfaceEvent(queue_->submitEvent);
  EXPECT_TRUE(WaitUntil([&] { return queue_->helperCount == 0; }));
}

}  // namespace
