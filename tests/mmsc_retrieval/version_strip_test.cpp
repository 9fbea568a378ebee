// A stored message sent in the recipient's MMS version: the fields the
// version does not know leave the first block, Content-Length follows the
// new total, the parts stay byte for byte.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "mmsc/web/version_strip.h"
#include "tests/common/temp_home.h"

namespace mmsc {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

const Bytes kType = {0x8C, 0x84};
// Text adds the closing zero, so this field takes four bytes: the code 0x98, 'T', '1' and 0.
const Bytes kTid = Cat({{0x98}, Text("T1")});
const Bytes kVersion13 = {0x8D, 0x93};
const Bytes kRetrieveStatus = {0x99, 0x80};
const Bytes kApplicId = Cat({{0xB7}, Text("com.example.app")});
// The length byte 0x03 covers the three bytes after it, so the field is five bytes in all and has
// to be removed as a whole.
const Bytes kExpiry = {0x88, 0x03, 0x81, 0x01, 0x10};
// A field named by text instead of a one-byte code; it stays in the block even for version 0x90.
const Bytes kTextNamed = Cat({Text("X-Own"), Text("v")});
const Bytes kBody = {0x84, 0xA3, 0x01, 0x03, 0x01, 0x83, 'h', 'i', 0x00};

TEST(VersionStrip, RemovesWhatTheVersionDoesNotKnowAndSetsIt) {
  // The version field is rewritten in place and keeps its two bytes, so only dropped fields change
  // the length. For 0x90 these are kRetrieveStatus (2) and kApplicId (1 + 16), 19 bytes; for 0x92
  // kExpiry (5) and kApplicId (17), 22 bytes. Version 0x00 leaves the block as it is, its version
  // field included.
  struct Case {
    uint8_t version;
    Bytes in, out;
  } cases[] = {
      {0x90, Cat({kType, kTid, kVersion13, kRetrieveStatus, kApplicId, kTextNamed, kBody}),
       Cat({kType, kTid, {0x8D, 0x90}, kTextNamed, kBody})},
      {0x93, Cat({kType, kTid, kVersion13, kRetrieveStatus, kApplicId, kBody}),
       Cat({kType, kTid, kVersion13, kRetrieveStatus, kApplicId, kBody})},
      {0x92, Cat({kType, kVersion13, kExpiry, kApplicId, kBody}), Cat({kType, {0x8D, 0x92}, kBody})},
      {0x00, Cat({kType, kVersion13, kExpiry, kBody}), Cat({kType, kVersion13, kExpiry, kBody})},
  };
  for (const Case& c : cases) {
    Bytes block = c.in;
    size_t length = block.size();
    // The length is passed in and comes back reduced, while the vector keeps its old size until
    // the resize. A file size equal to the block size says that the block is the whole file.
    size_t removed = EditFirstBlock(block.data(), length, block.size(), c.version);
    block.resize(length);
    EXPECT_EQ(block, c.out) << int(c.version);
    EXPECT_EQ(removed, c.in.size() - c.out.size());
  }
}

TEST(VersionStrip, AFieldCutByTheBlockEndIsKept) {
  // The block ends inside the application id of a longer file.
  Bytes pdu = Cat({kType, kVersion13, kApplicId, kBody});
  // The 8 bytes end after 0xB7, 'c', 'o', 'm', while the size passed below is that of all 30
  // bytes, which tells EditFirstBlock that the rest of the field is still to come.
  size_t length = kType.size() + kVersion13.size() + 4;
  Bytes block(pdu.begin(), pdu.begin() + length);
  EXPECT_EQ(EditFirstBlock(block.data(), length, pdu.size(), 0x90), 0u);
  EXPECT_EQ(length, kType.size() + kVersion13.size() + 4);
  // A truncated field at the end of a whole (damaged) file goes.
  Bytes whole = Cat({kType, {0xB7, 'a', 'b'}});
  // Block and file are both 5 bytes long here, so no closing zero can follow, and the 3 bytes from
  // 0xB7 on are removed.
  length = whole.size();
  EXPECT_EQ(EditFirstBlock(whole.data(), length, whole.size(), 0x90), 3u);
}

// Reads until the stream ends, so it returns only after the sending end is closed or a read fails.
std::string Receive(int fd) {
  std::string got;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  return got;
}

TEST(VersionStrip, SendsTheNewTotalAndEveryBlockAfterTheFirst) {
  TempHome home("vstrip");
  // A body that spans several 16 KB blocks.
  Bytes body = kBody;
  for (int i = 0; i < 40000; ++i) body.push_back(static_cast<uint8_t>(i * 7));
  Bytes pdu = Cat({kType, kTid, kVersion13, kRetrieveStatus, kApplicId, body});
  std::string path = home.dir() + "m.MMS";
  WriteText(path, std::string(pdu.begin(), pdu.end()));
  osf::File file;
  ASSERT_EQ(osf::OpenFile(path, osf::kRead, osf::kShareReadWrite, osf::kOpenExisting, false, file), 0);
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::string got;
  // The reader has to run while the file is sent: about 40 KB may not fit in the socket's buffer,
  // and the send would then block. The close of fds[0] must come before the join, because it ends
  // Receive's loop. No ASSERT may stand between here and the join, as an early return would
  // destroy a running thread and end the process.
  std::thread reader([&] { got = Receive(fds[1]); });
  EXPECT_TRUE(SendMMSFileSetVersion(fds[0], nullptr, file, "HTTP/1.1 200 OK\r\n", 0x90));
  ::close(fds[0]);
  reader.join();
  ::close(fds[1]);
  // The stored 40036 bytes lose the 19 of the two dropped fields, so the head must announce 40017.
  Bytes expected = Cat({kType, kTid, {0x8D, 0x90}, body});
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(expected.size()) + "\r\n\r\n";
  // Stops a short answer here, since substr below throws when its start lies past the end.
  ASSERT_GE(got.size(), head.size());
  EXPECT_EQ(got.substr(0, head.size()), head);
  // Compared inside EXPECT_TRUE so that a failure does not print the whole binary body.
  EXPECT_TRUE(got.substr(head.size()) == std::string(expected.begin(), expected.end()));
}

}  // namespace
}  // namespace mmsc
