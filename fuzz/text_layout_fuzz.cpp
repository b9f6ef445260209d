// Script text and text control records are outside input (they come from
// compiled scripts and from a save's backlog): laid out, drawn and logged,
// they must stay inside every buffer and every line must move the text on.
//
// Input: 12 bytes of window set-up (area left, top, width, height, font
// size, width and pitch as signed bytes scaled up, the kinsoku rule set,
// the effect type), then chunks split at NUL bytes: a chunk starting with
// 0x01 is a text control record (the rest), any other chunk is text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "graphics/page/page.h"
#include "graphics/text/message.h"
#include "graphics/text/render.h"
#include "graphics/text/textwindow.h"
#include "platform/clock.h"
#include "platform/font.h"
#include "platform/ui.h"
#include "runtime/debug/error.h"
#include "runtime/resources/env.h"
#include "runtime/resources/settings.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/thread.h"

namespace {

PageId g_page = kNoPage;

int32_t Scaled(uint8_t b, int32_t unit) { return int32_t(int8_t(b)) * unit; }

// One text as the message instruction runs it: a line per run.
void LayOut(std::string_view text) {
  SetPendingText(text);
  for (int guard = 0; guard < 4200; ++guard) {
    CurrentFrame()->pc = 0x1000;
    if (!HasPendingText() || !Message(2)) return;
  }
  // A run draws a line, moves the pen down or clears the window: 1,023
  // bytes never need more.
  __builtin_trap();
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
  if (size < 12 || size > 8192) return 0;
  ResetTextStateForTests();
  ResetSettingsForTests();
  ClearEnvValues();
  SetEnvValue("KINSOKU_TYPE", std::to_string(data[10] % 4));
  if (g_page == kNoPage) g_page = CreatePage24(640, 480, 1);
  ScriptThread* t = CreateScriptThread(0);
  SwitchScriptThread(t);
  CurrentFrame()->pc = 0x1000;

  FontRecord& w = TextWindowRecord();
  w = DefaultFontRecord();
  w.page = g_page;
  w.area_left = w.x = Scaled(data[0], 8);
  w.area_top = w.y = Scaled(data[1], 8);
  w.area_width = Scaled(data[2], 8);
  w.area_height = Scaled(data[3], 8);
  w.size = Scaled(data[4], 1);
  w.width = Scaled(data[5], 1);
  w.pitch = Scaled(data[6], 1);
  w.line_indent = Scaled(data[7], 4);
  w.proportional = data[8] & 1;
  w.effect = int32_t(uint32_t(data[9] & 7) << 24);
  RestoreTextWindowShown(1);

  std::string_view rest(reinterpret_cast<const char*>(data + 12), size - 12);
  while (!rest.empty()) {
    size_t end = rest.find('\0');
    std::string_view chunk = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!chunk.empty() && chunk[0] == '\x01') ExecTextRecord(std::string(chunk.substr(1)), 1);
    else if (!chunk.empty()) LayOut(chunk);
  }
  FreeAllScriptThreads();
  FreeThreadArray();
  return 0;
}
