// The debugger channel's frames (whole, cut short, malformed), a listening
// peer that runs as another user, and watched child programs.
#include "platform/ipc.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using platform::IpcFrame;

// Encodes a frame with fixed parameters. The bytes of wparam all differ, so a wrong byte order
// shows, and the negative lparam checks that the sign survives the trip.
std::vector<uint8_t> Encoded(uint32_t msg, uint32_t flags, std::vector<uint8_t> data = {}) {
  IpcFrame f;
  f.msg = msg;
  f.flags = flags;
  f.wparam = 0x1122334455667788ull;
  f.lparam = -5;
  f.kind = 2;
  f.data = std::move(data);
  std::vector<uint8_t> out;
  platform::EncodeIpcFrame(f, &out);
  return out;
}

TEST(IpcFrames, WholeShortAndMalformed) {
  std::vector<uint8_t> ok = Encoded(0xA00E, 1, {'h', 'i', 0});
  ASSERT_EQ(ok.size(), platform::kIpcHeaderBytes + 3);
  IpcFrame f;
  // DecodeIpcFrame returns the bytes used by a whole frame, 0 when more bytes are needed and -1
  // when the frame can never become valid.
  EXPECT_EQ(platform::DecodeIpcFrame(ok.data(), ok.size(), &f), long(ok.size()));
  EXPECT_EQ(f.msg, 0xA00Eu);
  EXPECT_EQ(f.wparam, 0x1122334455667788ull);
  EXPECT_EQ(f.lparam, -5);
  EXPECT_EQ(f.kind, 2);
  EXPECT_EQ(f.data, (std::vector<uint8_t>{'h', 'i', 0}));
  // Little-endian fields at their offsets.
  EXPECT_EQ(ok[0], 0x0E);
  EXPECT_EQ(ok[1], 0xA0);
  // The low byte of wparam is at 8 and that of the data length at 28.
  EXPECT_EQ(ok[8], 0x88);
  EXPECT_EQ(ok[28], 3);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    long expect;
  } cases[] = {
      {"header cut short", std::vector<uint8_t>(ok.begin(), ok.begin() + 31), 0},
      {"data cut short", std::vector<uint8_t>(ok.begin(), ok.end() - 1), 0},
      {"unknown flag", Encoded(1, 4), -1},
      {"reply that wants a reply", Encoded(1, 3), -1},
      {"a post", Encoded(1, 0), long(platform::kIpcHeaderBytes)},
  };
  // In the flags, 1 asks for a reply and 3 combines that with the mark of a reply, which
  // contradicts itself; 4 is no known bit.
  for (const Case& c : cases) EXPECT_EQ(platform::DecodeIpcFrame(c.bytes.data(), c.bytes.size(), &f), c.expect) << c.what;
  std::vector<uint8_t> huge = Encoded(1, 1);
  uint32_t too_long = uint32_t(platform::kMaxIpcData + 1);
  // Overwrites the length in the header, while no data follows. The result must be -1 and not 0,
  // or a reader would go on waiting for data beyond the limit.
  std::memcpy(&huge[28], &too_long, 4);
  EXPECT_EQ(platform::DecodeIpcFrame(huge.data(), huge.size(), &f), -1);
}

// The peer listens as user 65534: SO_PEERCRED names the user of the
// listening socket, so the engine must refuse it.
TEST(IpcPeerCheck, AListenerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "changing users needs root";
  fs::path dir = fs::temp_directory_path() / ("tavoro-ipc-uid-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
  std::string path = (dir / "link").string();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The order of calls matters. The socket is bound while still root, because the directory
    // admits its owner alone. The group is changed before the user, since afterwards the right to
    // do so is gone. listen comes last because it records the credentials the other side will see.
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || setgid(65534) != 0 ||
        setuid(65534) != 0 || listen(s, 1) != 0)
      _exit(1);
    // Tells the parent that the socket is listening, so its connection attempt cannot come too
    // early.
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(1);
    int peer = accept(s, nullptr, nullptr);
    char buf[64];
    // Reads until the other side closes, so the child ends only once the connection is gone.
    while (peer >= 0 && read(peer, buf, sizeof buf) > 0) {
    }
    // _exit keeps the forked copy from running the test program's own exit handlers.
    _exit(0);
  }
  // With the parent's write end closed, a child that fails early makes the read return 0 instead
  // of blocking.
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  std::string why;
  EXPECT_EQ(platform::IpcConnect(path, &why), platform::IpcOpen::Refused);
  EXPECT_NE(why.find("user 65534"), std::string::npos) << why;
  EXPECT_FALSE(platform::IpcIsConnected());
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  fs::remove_all(dir);
}

// Exit code 0 posts the first message number, 0x9002; another exit code, or being stopped at the
// time limit, posts the second, 0x9003. A program that cannot be started returns false and posts
// nothing.
TEST(IpcChildren, EndsArePostedAsTheirMessagesAndALimitStopsOne) {
  platform::ResetMessageQueueForTests();
  ASSERT_TRUE(platform::StartWatchedChild({"sh", "-c", "exit 0"}, "/", 10000, 0, 0x9002, 0x9003));
  ASSERT_TRUE(platform::StartWatchedChild({"sh", "-c", "exit 3"}, "/", 10000, 0, 0x9002, 0x9003));
  ASSERT_TRUE(platform::StartWatchedChild({"sleep", "30"}, "/", 200, 0, 0x9002, 0x9003));
  EXPECT_FALSE(platform::StartWatchedChild({"/no/such/program"}, "/", 10000, 0, 0x9002, 0x9003));
  std::vector<uint32_t> seen;
  // Ends are noticed in IpcPoll and arrive through the message queue. The bound on the rounds
  // keeps a lost message from hanging the test.
  for (int k = 0; k < 2000 && seen.size() < 3; ++k) {
    platform::IpcPoll();
    platform::Message m;
    while (platform::PeekMessage(m))
      if (m.msg == 0x9002 || m.msg == 0x9003) seen.push_back(m.msg);
    platform::IpcWait(5);
  }
  // The children end in no fixed order, so the messages are compared sorted.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<uint32_t>{0x9002, 0x9003, 0x9003}));
  EXPECT_EQ(platform::WatchedChildCount(), 0);
}

}  // namespace
