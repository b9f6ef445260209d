// A save file's backlog is outside input: once taken, every walk and count
// over it must stay inside the buffer, and replaying it into the window must
// end.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/page/page.h"
#include "graphics/text/render.h"
#include "graphics/text/textwindow.h"
#include "platform/clock.h"
#include "platform/font.h"
#include "platform/ui.h"
#include "runtime/debug/error.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/thread.h"

namespace {

// console_replay from the position, run again until its call completes (a
// step per entry; each text runs a line per step).
void Replay(int32_t position) {
  ScriptThread* t = CreateScriptThread(0);
  SwitchScriptThread(t);
  CallFrame* f = CurrentFrame();
  f->pc = 0x1000;
  PushInt(position);
  for (int step = 0; step < 60000; ++step) {
    uint32_t top = CurrentFrame()->top;
    builtins::console_replay(1, 0);
    if (CurrentFrame()->pc == 0x1000) break;  // completed
    CurrentFrame()->pc = 0x1000;
    // The events fired leave nothing on the stack: the argument stays.
    while (CurrentFrame()->top > top) PopValue();
    if (step == 59999) __builtin_trap();
  }
  FreeAllScriptThreads();
  FreeThreadArray();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    platform::SetHeadless(true);
    platform::UseFakeClock(true);
    platform::SetBoxFont(true);
    ForcePackagedMode(1);  // script errors stay silent
    return true;
  }();
  (void)ready;
  std::vector<uint8_t> buf(kBacklogSize, 0);
  // Short inputs fill the newest end, as a young buffer would be.
  size_t n = size < buf.size() ? size : buf.size();
  for (size_t i = 0; i < n; ++i) buf[buf.size() - n + i] = data[i];
  if (!ValidateBacklog(buf.data(), nullptr)) return 0;
  RestoreBacklogBytes(buf.data(), buf.size());
  for (int mode = 0; mode < 2; ++mode) {
    SetBacklogPageMode(mode);
    int32_t p = BacklogPrevPage(mode ? -1 : -2);
    for (int k = 0; k < 64; ++k) {
      int32_t q = BacklogPrevPage(p);
      BacklogNextPage(q);
      if (q == p) break;
      p = q;
    }
  }
  static PageId page = CreatePage24(640, 480, 1);
  FontRecord& w = TextWindowRecord();
  w = DefaultFontRecord();
  w.page = page;
  Replay(-1);
  Replay(-2);
  ResetTextStateForTests();
  return 0;
}
