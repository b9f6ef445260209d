/*
 * Carries window-message frames over a stream socket between the engine and a debugger, and
 * watches child programs until they end. Both ends share one set of helpers working on a Conn:
 * bytes read from the socket collect in its buffer, and whole frames are cut off the front. A send
 * waits for its reply and serves the other side's requests meanwhile, so calls can nest. The
 * engine's end is the global g_engine, opened by IpcConnect and drained by IpcPoll, while an
 * IpcPeer lends its own descriptor and buffer to a Conn for each call. The globals have no lock,
 * so the engine's functions belong on one thread. Watched children are reaped and reported in
 * IpcPoll, which must therefore keep being called.
 */
#include "platform/ipc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform {

namespace {

// ---- frames ----------------------------------------------------------------------

void Put32(std::vector<uint8_t>* out, uint32_t v) {
  // Lowest byte first whatever the machine's own order: 0x12345678 goes out as 78 56 34 12.
  for (int k = 0; k < 4; ++k) out->push_back(uint8_t(v >> (8 * k)));
}
void Put64(std::vector<uint8_t>* out, uint64_t v) {
  for (int k = 0; k < 8; ++k) out->push_back(uint8_t(v >> (8 * k)));
}
uint32_t Get32(const uint8_t* p) {
  // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32; }

uint64_t RealMs() {
  // The monotonic clock does not jump when the time of day is set, so the deadlines built on it
  // hold.
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// ---- channel ends -------------------------------------------------------------------

// One end of a channel: its socket and the bytes read but not yet taken as
// frames. A failure closes it and says why.
struct Conn {
  // -1 means closed. There is no destructor that closes it, which is what lets WithConn lend a
  // descriptor and take it back.
  int fd = -1;
  std::vector<uint8_t> in;
  std::string error;

  // May be called on a closed end. An empty reason keeps the previous error, so a deliberate
  // disconnect does not wipe out why the channel failed earlier.
  void Close(const std::string& why) {
    if (fd >= 0) close(fd);
    fd = -1;
    in.clear();
    if (!why.empty()) error = why;
  }
};

bool WriteAll(Conn& c, const std::vector<uint8_t>& bytes, uint64_t deadline) {
  size_t done = 0;
  while (done < bytes.size()) {
    if (c.fd < 0) return false;
    // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would end the
    // process. MSG_DONTWAIT makes a full socket buffer return at once, so that the deadline is
    // kept here.
    ssize_t n = send(c.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      uint64_t now = RealMs();
      if (now >= deadline) return false;
      pollfd p{c.fd, POLLOUT, 0};
      // The result is not looked at: whether there is room, a time-out or a signal, the loop tries
      // the send again and then checks the deadline.
      poll(&p, 1, int(std::min<uint64_t>(deadline - now, 100)));
      continue;
    }
    c.Close(std::string("the channel failed: ") + std::strerror(errno));
    return false;
  }
  return true;
}

bool WriteFrame(Conn& c, const IpcFrame& f, uint64_t deadline) {
  std::vector<uint8_t> bytes;
  EncodeIpcFrame(f, &bytes);
  return WriteAll(c, bytes, deadline);
}

// Reads what is there, waiting at most wait_ms; false once the channel closed.
bool ReadSome(Conn& c, int wait_ms) {
  if (c.fd < 0) return false;
  pollfd p{c.fd, POLLIN, 0};
  // A time-out or an interrupted poll also gives true, since the channel is still open. Callers
  // that need to know whether bytes came compare the buffer's size.
  if (poll(&p, 1, wait_ms) <= 0) return true;
  uint8_t buf[65536];
  ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n > 0) {
    c.in.insert(c.in.end(), buf, buf + n);
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  // Close also empties the buffer. The callers take every whole frame before they read again, so
  // what is lost here is at most an unfinished one.
  c.Close(n == 0 ? "the other side closed the channel"
                 : std::string("the channel failed: ") + std::strerror(errno));
  return false;
}

// The next whole frame, taken out of the buffer before anyone acts on it
// (a handler may read more).
bool TakeFrame(Conn& c, IpcFrame* f) {
  // Zero leaves the partial frame in place for the next read. A negative value closes the channel,
  // because a stream has no mark from which to find the next frame.
  long used = DecodeIpcFrame(c.in.data(), c.in.size(), f);
  if (used == 0) return false;
  if (used < 0) {
    c.Close("the other side sent bytes that are no frame");
    return false;
  }
  c.in.erase(c.in.begin(), c.in.begin() + used);
  return true;
}

// The result travels in lparam. The message number is repeated, but SendAndWait does not compare
// it: replies are matched by nesting order alone.
void Reply(Conn& c, const IpcFrame& request, int64_t result) {
  IpcFrame r;
  r.msg = request.msg;
  r.flags = kIpcIsReply;
  r.lparam = result;
  WriteFrame(c, r, RealMs() + 10000);
}

// Sends a frame that wants a reply and waits for it. Both sides wait the
// same way, so the next reply is the answer to the innermost send still
// waiting: this one. Requests that come meanwhile go to serve.
template <typename Serve>
bool SendAndWait(Conn& c, IpcFrame frame, int64_t* result, uint32_t timeout_ms, Serve serve) {
  if (c.fd < 0) return false;
  // One deadline covers the writing, the waiting and the time spent in serve.
  uint64_t deadline = RealMs() + timeout_ms;
  // Overwrites whatever flags the caller had set.
  frame.flags = kIpcWantsReply;
  if (!WriteFrame(c, frame, deadline)) return false;
  for (;;) {
    IpcFrame f;
    // Buffered frames are looked at before the deadline, so a reply that has already been read
    // counts even if serve used up the time.
    while (TakeFrame(c, &f)) {
      if (f.flags & kIpcIsReply) {
        if (result) *result = f.lparam;
        return true;
      }
      // serve may itself send and wait on this Conn. That inner call then takes the next reply,
      // and this loop goes on with what is left in the buffer.
      serve(f);
    }
    uint64_t now = RealMs();
    if (c.fd < 0 || now >= deadline) return false;
    if (!ReadSome(c, int(std::min<uint64_t>(deadline - now, 50)))) return false;
  }
}

// ---- the engine's channel -------------------------------------------------------------

Conn g_engine;
// While this is null, requests that want a reply are answered with 0.
IpcHandler g_handler = nullptr;
// Negative stands for our own effective uid. The type is wider than a uid so that -1 cannot
// collide with a real one.
int64_t g_allowed_uid = -1;

bool PeerIsAllowed(int fd, std::string* why) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel supplies these credentials, so the check does not depend on anything the peer says
  // in its frames.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    *why = std::string("the peer's credentials cannot be read: ") + std::strerror(errno);
    return false;
  }
  int64_t allowed = g_allowed_uid >= 0 ? g_allowed_uid : int64_t(geteuid());
  if (int64_t(cred.uid) != allowed) {
    *why = "the peer runs as user " + std::to_string(cred.uid) + ", not as user " + std::to_string(allowed);
    return false;
  }
  return true;
}

// The descriptor number comes from the command line and may name a file or a pipe. A datagram
// socket is turned down too, since frames are cut from a continuous stream.
bool IsStreamSocket(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  int type = 0;
  socklen_t len = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM;
}

// A socket in a folder that anyone else could enter could be someone
// else's: the folder must be ours, a real folder, closed to everybody else.
bool FolderIsPrivate(const std::string& path, std::string* why) {
  size_t slash = path.rfind('/');
  // "dbg.sock" gives ".", "/dbg.sock" gives "/" and "/tmp/x/dbg.sock" gives "/tmp/x".
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st;
  // lstat does not follow a link in the last place, so a symbolic link to a folder is refused as
  // well.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = "the socket's folder " + dir + " is not a folder";
    return false;
  }
  // 077 picks the group and other bits: mode 0700 leaves 0 and passes, 0750 leaves 050 and is
  // refused.
  if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    *why = "the socket's folder " + dir + " is open to other users (it must be ours, mode 0700)";
    return false;
  }
  return true;
}

// The handler runs to its end before the reply is written, so sends it makes are finished first.
// If it closed the channel, the reply's write simply fails.
void Serve(const IpcFrame& request) {
  int64_t result = g_handler ? g_handler(request) : 0;
  if (request.flags & kIpcWantsReply) Reply(g_engine, request, result);
}

// ---- watched children ---------------------------------------------------------

struct Child {
  pid_t pid;
  // On the RealMs clock; once it is reached, PollChildren kills the child.
  uint64_t deadline;
  WindowId notify;
  uint32_t ok_msg, fail_msg;
};
std::vector<Child> g_children;

void PollChildren() {
  for (size_t i = 0; i < g_children.size();) {
    Child& c = g_children[i];
    int status = 0;
    pid_t r = waitpid(c.pid, &status, WNOHANG);
    // A waitpid error other than an interruption counts as an end too, but not as success;
    // otherwise the entry would stay in the list.
    bool ended = r == c.pid || (r < 0 && errno != EINTR);
    bool ok = r == c.pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ended && RealMs() >= c.deadline) {
      kill(c.pid, SIGKILL);
      // This wait blocks, but SIGKILL cannot be caught, and the dead process has to be reaped. The
      // loop repeats when a signal interrupts it.
      while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
      }
      ended = true;
      ok = false;
    }
    if (!ended) {
      ++i;
      continue;
    }
    // Posted before the erase, because c refers to the element being removed. The index then stays
    // put, as the next child moves into this place.
    PostMessage(c.notify, ok ? c.ok_msg : c.fail_msg, 0, 0);
    g_children.erase(g_children.begin() + long(i));
  }
}

}  // namespace

// The data must not exceed kMaxIpcData, or the decoder at the other end rejects the frame.
void EncodeIpcFrame(const IpcFrame& f, std::vector<uint8_t>* out) {
  Put32(out, f.msg);
  Put32(out, f.flags);
  Put64(out, f.wparam);
  Put64(out, uint64_t(f.lparam));
  Put32(out, uint32_t(f.kind));
  Put32(out, uint32_t(f.data.size()));
  out->insert(out->end(), f.data.begin(), f.data.end());
}

long DecodeIpcFrame(const uint8_t* p, size_t n, IpcFrame* out) {
  if (n < kIpcHeaderBytes) return 0;
  uint32_t flags = Get32(p + 4);
  // Flags and length are checked as soon as the header is there, so a bad length is refused at
  // once instead of being waited for.
  uint32_t length = Get32(p + 28);
  if ((flags & ~(kIpcWantsReply | kIpcIsReply)) != 0 || flags == (kIpcWantsReply | kIpcIsReply) ||
      length > kMaxIpcData)
    return -1;
  if (n - kIpcHeaderBytes < length) return 0;
  out->msg = Get32(p);
  out->flags = flags;
  out->wparam = Get64(p + 8);
  out->lparam = int64_t(Get64(p + 16));
  out->kind = int32_t(Get32(p + 24));
  out->data.assign(p + kIpcHeaderBytes, p + kIpcHeaderBytes + length);
  // A frame with 5 bytes of data takes 32 + 5 = 37.
  return long(kIpcHeaderBytes + length);
}

IpcOpen IpcConnect(std::string_view spec, std::string* why) {
  // Any earlier channel goes first, even if the new one is then refused. The old error is cleared
  // separately because a disconnect keeps it.
  IpcDisconnect();
  g_engine.error.clear();
  bool digits = !spec.empty();
  for (char c : spec) digits = digits && c >= '0' && c <= '9';
  int fd = -1;
  if (digits || spec.empty()) {
    long n = 0;
    // The value stops growing at nine digits, so a long number cannot overflow: "12345678901"
    // stays at 123456789, which the limit below refuses. Empty text and "0" leave 0, meaning no
    // channel.
    for (char c : spec.substr(0, 13)) n = n < 100000000 ? n * 10 + (c - '0') : n;
    if (n <= 0) return IpcOpen::NoChannel;
    if (n > 1 << 20 || fcntl(int(n), F_GETFD) < 0 || !IsStreamSocket(int(n))) {
      *why = "descriptor " + std::to_string(n) + " is no stream socket";
      return IpcOpen::Refused;
    }
    fd = int(n);
  } else {
    std::string path(spec);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Equal length is refused too, as the terminating zero needs a byte.
    if (path.size() >= sizeof addr.sun_path) {
      *why = "the socket path is too long";
      return IpcOpen::Refused;
    }
    if (!FolderIsPrivate(path, why)) return IpcOpen::Refused;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      *why = "cannot connect to " + path + ": " + std::strerror(errno);
      if (fd >= 0) close(fd);
      return IpcOpen::Refused;
    }
  }
  // Applies to both kinds of channel; a refused inherited descriptor is closed as well.
  if (!PeerIsAllowed(fd, why)) {
    close(fd);
    return IpcOpen::Refused;
  }
  // An inherited descriptor had to arrive without this flag to survive the exec that started us.
  fcntl(fd, F_SETFD, FD_CLOEXEC);  // no child program inherits it
  g_engine.fd = fd;
  g_engine.in.clear();
  return IpcOpen::Connected;
}

bool IpcIsConnected() { return g_engine.fd >= 0; }
void IpcDisconnect() { g_engine.Close(""); }
const std::string& IpcLastError() { return g_engine.error; }
void SetIpcHandler(IpcHandler handler) { g_handler = handler; }
void SetIpcAllowedUidForTests(int64_t uid) { g_allowed_uid = uid; }

int IpcPoll() {
  // Comes before the channel loop and does not depend on it, so children are reported without a
  // debugger too.
  PollChildren();
  int count = 0;
  while (g_engine.fd >= 0) {
    IpcFrame f;
    if (!TakeFrame(g_engine, &f)) {
      // ReadSome also gives true when nothing was there; an unchanged size is what ends the loop.
      size_t before = g_engine.in.size();
      if (!ReadSome(g_engine, 0) || g_engine.in.size() == before) break;
      continue;
    }
    ++count;
    if (!(f.flags & kIpcIsReply)) Serve(f);  // a reply nobody waits for is dropped
  }
  return count;
}

bool IpcSend(IpcFrame frame, int64_t* result, uint32_t timeout_ms) {
  return SendAndWait(g_engine, std::move(frame), result, timeout_ms, Serve);
}

void IpcWait(uint32_t real_ms) {
  // poll sees only bytes still in the socket, so a frame already read into the buffer would
  // otherwise be slept on.
  if (g_engine.fd >= 0 && g_engine.in.size() >= kIpcHeaderBytes) return;
  if (g_engine.fd >= 0) {
    pollfd p{g_engine.fd, POLLIN, 0};
    poll(&p, 1, int(real_ms));
    return;
  }
  // 1500 ms becomes 1 s and 500000000 ns.
  timespec ts{time_t(real_ms / 1000), long(real_ms % 1000) * 1000000};
  // nanosleep writes the remaining time back into ts, so a signal does not lengthen the wait.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// ---- the debugger's side -------------------------------------------------------------

namespace {

// The peer's end shares the engine's frame code through a Conn borrowed for
// the call.
template <typename F>
auto WithConn(int& fd, std::vector<uint8_t>& in, F f) {
  Conn c;
  c.fd = fd;
  // While f runs the peer's own buffer is empty, so f must work on c alone. Afterwards the
  // descriptor is copied back, and a failure inside f shows up as fd -1 in the peer.
  c.in.swap(in);
  auto r = f(c);
  fd = c.fd;
  in.swap(c.in);
  return r;
}

}  // namespace

IpcPeer::~IpcPeer() { Close(); }

void IpcPeer::Close() {
  if (fd_ >= 0) close(fd_);
  if (listen_fd_ >= 0) close(listen_fd_);
  fd_ = listen_fd_ = -1;
  in_.clear();
  queued_.clear();
}

bool IpcPeer::MakePair(int* engine_fd) {
  Close();
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  fd_ = sv[0];
  // Clears close-on-exec on the engine's end, which has to outlive an exec; our own end keeps the
  // flag.
  fcntl(sv[1], F_SETFD, 0);
  *engine_fd = sv[1];
  return true;
}

long IpcPeer::SpawnEngine(const std::vector<std::string>& argv, const std::string& cwd,
                          const std::vector<std::string>& env) {
  int engine_fd = -1;
  if (argv.empty() || !MakePair(&engine_fd)) return -1;
  // args points into these strings, so full must stay alive and unchanged until the spawn.
  std::vector<std::string> full = argv;
  full.push_back("/DEBUG:3");
  std::vector<char*> args;
  for (const std::string& a : full) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, engine_fd, 3);
  // The actions run in the order they were added: closing from 4 up before the dup2 could close
  // engine_fd itself.
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> vars = env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // The "=" is part of the comparison, so "LANG=C" replaces an inherited LANG but not LANGUAGE.
    for (const std::string& v : env) replaced = replaced || v.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) vars.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // With our copy closed, the end of the engine process reaches this side as a closed channel.
  close(engine_fd);
  if (rc != 0) {
    Close();
    return -1;
  }
  return pid;
}

bool IpcPeer::Listen(const std::string& path) {
  Close();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // bind fails on a path that exists, such as a socket left by an earlier run.
  unlink(path.c_str());
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd_, 1) != 0) {
    Close();
    return false;
  }
  return true;
}

bool IpcPeer::Accept(uint32_t timeout_ms) {
  if (listen_fd_ < 0) return false;
  pollfd p{listen_fd_, POLLIN, 0};
  if (poll(&p, 1, int(timeout_ms)) <= 0) return false;
  fd_ = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  return fd_ >= 0;
}

bool IpcPeer::Receive(IpcFrame* f, uint32_t timeout_ms, int64_t reply) {
  // These were answered with 0 when they came in during a Send, so reply has no effect on them.
  if (!queued_.empty()) {
    *f = std::move(queued_.front());
    queued_.pop_front();
    return true;
  }
  uint64_t deadline = RealMs() + timeout_ms;
  return WithConn(fd_, in_, [&](Conn& c) {
    for (;;) {
      while (TakeFrame(c, f)) {
        if (f->flags & kIpcIsReply) continue;  // nothing of ours waits
        if (f->flags & kIpcWantsReply) Reply(c, *f, reply);
        return true;
      }
      uint64_t now = RealMs();
      if (c.fd < 0 || now >= deadline) return false;
      if (!ReadSome(c, int(std::min<uint64_t>(deadline - now, 50)))) return false;
    }
  });
}

bool IpcPeer::Send(uint32_t msg, uint64_t wparam, int64_t lparam, int64_t* result, uint32_t timeout_ms) {
  IpcFrame f;
  f.msg = msg;
  f.wparam = wparam;
  f.lparam = lparam;
  return WithConn(fd_, in_, [&](Conn& c) {
    return SendAndWait(c, std::move(f), result, timeout_ms, [&](const IpcFrame& request) {
      // Answered at once, because the engine may be waiting for this before it can reply to our
      // own request.
      if (request.flags & kIpcWantsReply) Reply(c, request, 0);
      queued_.push_back(request);
    });
  });
}

bool IpcPeer::SendRaw(const uint8_t* bytes, size_t n) {
  std::vector<uint8_t> copy(bytes, bytes + n);
  return WithConn(fd_, in_, [&](Conn& c) { return WriteAll(c, copy, RealMs() + 1000); });
}

int WaitForProcess(long pid, uint32_t timeout_ms) {
  uint64_t deadline = RealMs() + timeout_ms;
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid_t(pid), &status, WNOHANG);
    // Death by a signal gives -1, the same as a time-out.
    if (r == pid_t(pid)) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Also reached when pid is not our child or has been reaped already.
    if (r < 0 && errno != EINTR) return -1;
    if (RealMs() >= deadline) {
      kill(pid_t(pid), SIGKILL);
      waitpid(pid_t(pid), &status, 0);
      return -1;
    }
    timespec ts{0, 5000000};
    nanosleep(&ts, nullptr);
  }
}

bool StartWatchedChild(const std::vector<std::string>& argv, const std::string& cwd,
                       uint32_t limit_ms, WindowId notify, uint32_t ok_msg, uint32_t fail_msg) {
  if (argv.empty() || argv[0].empty()) return false;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  // Listed only after a successful start, so a failed one posts neither message. The time limit
  // counts from here.
  g_children.push_back({pid, RealMs() + limit_ms, notify, ok_msg, fail_msg});
  return true;
}

// A child that has ended still counts until IpcPoll has reaped it.
int WatchedChildCount() { return int(g_children.size()); }

}  // namespace platform
