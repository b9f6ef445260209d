// State shared by the text window and message layout (this folder only).
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>

#include "graphics/text/message.h"
#include "graphics/text/render.h"
#include "graphics/text/textwindow.h"

struct PageVoiceEntry {
  int32_t y = 0;
  int32_t height = 0;  // 0 until the quotation closes
  int32_t open = 0;
  char name[kVoiceNameSize] = {};
  char names2[kVoiceNameSize] = {};
};

struct PendingSlot {
  char text[kPendingTextSize] = {};
  int in_use = 0;
};

struct TextState {
  // All zero until console_set and console_font, but for the speed: no
  // override until a record sets one, so get_moji_speed reports the user's
  // setting also before the first clear.
  FontRecord win = [] {
    FontRecord r;
    r.speed = -1;
    return r;
  }();
  int shown = 0;
  int replaying = 0;
  int newline_once = 0;
  int suppress = 0;
  int page_first_line = 0;
  int o_active = 0;
  FontRecord saved;
  bool has_saved = false;  // an "o" record has saved the window record
  int page_mode = 0;  // 0 pages, 1 screens
  int p_seen = 0;
  int voice_alt = 0;
  int voice_skip = 0;
  std::string line_text;  // get_last_line$ (at most 1,023 bytes)
  std::string page_text;  // get_last_msg$
  PageVoiceEntry voices[kPageVoiceCount];
  int voice_count = 0;
  PendingSlot slots[4];
  int current = -1;
  bool remembered = false;
  uint32_t remembered_pc = 0;
  int inside_quote = 0;
  // Quotation flags of the text being laid out (set by NAMEPOPUP's bracket
  // forms; they hold until its last line is drawn).
  int opened = 0, closed = 0, bracket = 0;
  int unread = 0;
  uint8_t backlog[kBacklogSize] = {};
};

TextState& TS();

// Pen arithmetic on 64 bits, kept to 32: a far-off position or a huge area
// from a script saturates instead of overflowing.
inline int32_t PenSum(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

void FireTextEvent(const char* name);  // without arguments
// Appends at most up to a total of 1,023 bytes, cut at a whole character.
void AppendBounded(std::string& to, std::string_view text);
