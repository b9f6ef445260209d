// The link to the development tools outside the program: the script
// debugger's private channel and the child programs (the script compiler)
// whose end is reported as a window message.
//
// The debugger channel carries window messages as frames: the message
// numbers, wparam, lparam and copy-data payloads that the engine and the
// debugger exchange. It is either a socketpair end that the debugger handed
// down (an inherited descriptor) or a Unix socket inside a folder only our
// user can enter; either way the peer must run as our own user. A send waits
// for the peer's reply and serves the peer's own requests meanwhile, as a
// window's SendMessage does across threads.
//
// Frame (little-endian, 32-byte header, then `length` bytes):
//   0 u32 message   4 u32 flags (1 a reply is wanted, 2 this is a reply)
//   8 u64 wparam   16 i64 lparam (a reply: the result)
//  24 i32 copy-data kind (WM_COPYDATA's dwData)   28 u32 length
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.h"

namespace platform {

constexpr size_t kIpcHeaderBytes = 32;
constexpr size_t kMaxIpcData = 1u << 20;
constexpr uint32_t kIpcWantsReply = 1, kIpcIsReply = 2;

struct IpcFrame {
  uint32_t msg = 0;
  uint32_t flags = 0;
  uint64_t wparam = 0;
  int64_t lparam = 0;
  int32_t kind = 0;
  std::vector<uint8_t> data;
};

void EncodeIpcFrame(const IpcFrame& f, std::vector<uint8_t>* out);  // appends
// One frame from the front of the bytes: the bytes it took, 0 when more are
// needed, -1 when the bytes cannot be a frame (unknown flags, too long).
long DecodeIpcFrame(const uint8_t* bytes, size_t n, IpcFrame* out);

// ---- the debugger channel -------------------------------------------------------

enum class IpcOpen { Connected, NoChannel, Refused };
// The text after "/DEBUG:": digits name an inherited descriptor (0 or none:
// no channel), anything else the path of a listening Unix socket. Refused
// with a reason when the descriptor is no stream socket, the socket's folder
// is not ours alone, the connection fails or the peer is another user.
IpcOpen IpcConnect(std::string_view spec, std::string* why);
bool IpcIsConnected();
void IpcDisconnect();
// Why the channel was closed on its own (the peer went away, a bad frame).
const std::string& IpcLastError();

// Requests from the peer: the handler's value answers those that want a reply.
using IpcHandler = int64_t (*)(const IpcFrame& request);
void SetIpcHandler(IpcHandler handler);

// Takes every frame that is there without waiting (requests go to the
// handler) and reports the watched children that have ended; returns how
// many frames were taken.
int IpcPoll();
// Sends a frame that wants a reply and waits for it at most timeout_ms of
// real time, serving the peer's requests meanwhile. False when the channel
// is closed or fails, or no reply came in time.
bool IpcSend(IpcFrame frame, int64_t* result, uint32_t timeout_ms);
// Waits up to real_ms of real time (also under the fake clock: the peer and
// the children run in real time) or until the peer has sent something.
void IpcWait(uint32_t real_ms);

// The uid a peer must have; our own effective uid unless a test says.
void SetIpcAllowedUidForTests(int64_t uid);  // -1: our own again

// ---- the debugger's side ----------------------------------------------------------

// One blocking end of a channel, for a debugger written against this link
// (and the tests' scripted debugger). One thread.
class IpcPeer {
 public:
  IpcPeer() = default;
  ~IpcPeer();
  IpcPeer(const IpcPeer&) = delete;
  IpcPeer& operator=(const IpcPeer&) = delete;

  // A socketpair: this end, and the engine's end (left open across exec)
  // for "/DEBUG:<descriptor>"; the caller closes the engine's end.
  bool MakePair(int* engine_fd);
  // Starts the engine program (argv, then "/DEBUG:3") in cwd with the
  // other end of a new socketpair as its descriptor 3, and "NAME=value"
  // entries put into its environment; the process id, or -1 when it could
  // not be started.
  long SpawnEngine(const std::vector<std::string>& argv, const std::string& cwd,
                   const std::vector<std::string>& env = {});
  // A listening socket at path (its folder must exist), and the one engine
  // that connects to it.
  bool Listen(const std::string& path);
  bool Accept(uint32_t timeout_ms);

  // The engine's next request (those that came during a Send first); one
  // that wants a reply is answered with `reply`. False on time-out or close.
  bool Receive(IpcFrame* f, uint32_t timeout_ms, int64_t reply = 0);
  // A request to the engine and its result; the engine's own requests
  // meanwhile are answered with 0 and kept for Receive.
  bool Send(uint32_t msg, uint64_t wparam, int64_t lparam, int64_t* result = nullptr,
            uint32_t timeout_ms = 10000);
  // Bytes as they are, frames or not (tests and fuzzing of the engine's side).
  bool SendRaw(const uint8_t* bytes, size_t n);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

 private:
  int fd_ = -1;
  int listen_fd_ = -1;
  std::vector<uint8_t> in_;
  std::deque<IpcFrame> queued_;
};

// Waits for a process to end, at most timeout_ms of real time; its exit
// code, or -1 (killed) when it did not end in time.
int WaitForProcess(long pid, uint32_t timeout_ms);

// ---- watched child programs -----------------------------------------------------

// Starts argv[0] (searched on PATH, never through a shell) in the folder
// cwd, inheriting no descriptor beyond the standard three. When it ends,
// IpcPoll posts ok_msg to the window for exit code 0 and fail_msg otherwise;
// one that outlives limit_ms of real time is killed and reported as failed.
// False when it could not be started.
bool StartWatchedChild(const std::vector<std::string>& argv, const std::string& cwd,
                       uint32_t limit_ms, WindowId notify, uint32_t ok_msg, uint32_t fail_msg);
int WatchedChildCount();

}  // namespace platform
