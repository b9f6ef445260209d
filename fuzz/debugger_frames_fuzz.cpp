// The debugger's channel as the engine reads it: the bytes a peer sends,
// taken frame by frame (a bad frame closes the channel), and every frame
// that decodes encoding back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ipc.h"

namespace {
int g_requests = 0;
int64_t Count(const platform::IpcFrame& f) {
  ++g_requests;
  return int64_t(f.msg) + int64_t(f.data.size());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (at < size) {
    platform::IpcFrame f;
    long used = platform::DecodeIpcFrame(data + at, size - at, &f);
    if (used <= 0) break;
    std::vector<uint8_t> again;
    platform::EncodeIpcFrame(f, &again);
    if (again.size() != size_t(used) || std::memcmp(again.data(), data + at, size_t(used)) != 0) std::abort();
    at += size_t(used);
  }

  platform::IpcPeer peer;
  int engine_fd = -1;
  if (!peer.MakePair(&engine_fd)) return 0;
  std::string why;
  if (platform::IpcConnect(std::to_string(engine_fd), &why) != platform::IpcOpen::Connected) return 0;
  platform::SetIpcHandler(Count);
  peer.SendRaw(data, size);
  peer.Close();  // the engine sees the end of the stream after the bytes
  for (int k = 0; k < 4 && platform::IpcIsConnected(); ++k) platform::IpcPoll();
  platform::IpcDisconnect();
  return 0;
}
