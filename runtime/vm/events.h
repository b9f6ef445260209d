// Script events: handlers that scripts register by event name and that the
// runtime fires as calls injected on top of their owning threads. Firing
// never runs script code itself; the scheduler runs the injected frames.
#pragma once
#include <cstdint>
#include <string_view>

struct ScriptThread;

struct EventHandler {
  int32_t owner;     // id of the registering thread
  bool permanent;
  uint32_t key;      // CRC-32 of the plain event name
  uint32_t handler;  // code address
};

// The start event the run loop fires before each run (loaded flag, "", text-window flag).
inline constexpr std::string_view kStartEventName = "START";

void SetEventLock(bool on);
void MakeEventsPermanent();
void ReleaseTemporaryEvents();
void ReleaseThreadEvents(ScriptThread* t);
void ReleaseEventAll();
int EventHandlerCount();

// The n event arguments lie on the current thread's stack, first on top.
void FireEvent(uint32_t key, int n, bool push_result);
void FireEventOnThread(uint32_t key, int32_t thread_id, int n, bool push_result);
uint32_t EventKey(std::string_view sjis_name);

namespace builtins {
int event_hook(int argc);
int event_hook_first(int argc);
int event_release(int argc);
void do_event(int argc, int discard);
void do_event_single(int argc, int discard);
}  // namespace builtins
