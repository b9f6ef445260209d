/*
 * Executes the control records that change the text window's font, pen and page state, and keeps
 * the log from which a page can be shown again. Builtins such as console_font encode their
 * arguments as a record and pass it to ExecTextRecord, which logs it and then applies it to the
 * shared g_state. A log entry ends with its own length, so the log is walked backwards by lengths
 * and forwards by NULs. Replay feeds logged entries back through ExecTextRecord, one per run of
 * the call, with the replaying flag set so that they are not logged again.
 */
#include "graphics/text/textwindow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "graphics/screen/present.h"
#include "graphics/text/text_state.h"
#include "platform/text.h"
#include "runtime/debug/error.h"
#include "runtime/resources/settings.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/save/reset.h"
#include "runtime/save/save_hooks.h"
#include "runtime/vm/builtin_args.h"
#include "runtime/vm/builtins.h"
#include "runtime/vm/events.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/thread.h"
#include "shell/startup.h"

namespace {

// The one window state of the process; message layout reaches the same object through TS().
TextState g_state;
TextHooks g_text_hooks;

// Low byte first, the order in which the append functions store an entry's length; reading
// bytewise also allows odd offsets.
uint16_t Rd16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void PushArgsAndFire(const char* name, std::initializer_list<int32_t> args) {
  // The first argument ends on top.
  for (auto it = std::rbegin(args); it != std::rend(args); ++it) PushInt(*it);
  FireEvent(EventKey(name), int(args.size()), false);
}

// The newest entry ends at the buffer's last byte: the whole log slides k bytes towards the front
// and the oldest bytes fall off. A position taken before an append is therefore k too high after
// it.
void AppendEntry(const uint8_t* entry, size_t k) {
  if (k == 0 || k > size_t(kBacklogSize)) return;
  uint8_t* b = g_state.backlog;
  std::memmove(b, b + k, size_t(kBacklogSize) - k);
  std::memcpy(b + kBacklogSize - k, entry, k);
}

// The length of the entry that starts at pos (its bytes up to the NUL, the
// NUL and the u16), bounded by the buffer.
int32_t EntrySpan(const uint8_t* buf, int32_t pos) {
  // pos must lie inside the buffer. The record "\w" gives 2 + 3 = 5. A zero byte gives 3, so a
  // forward walk advances even through the unused part, and without a NUL the result lies past the
  // end, which stops the walk.
  const void* nul = std::memchr(buf + pos, 0, size_t(kBacklogSize - pos));
  int32_t n = nul ? int32_t(static_cast<const uint8_t*>(nul) - (buf + pos)) : kBacklogSize - pos;
  return n + 3;
}

// The NUL is part of the match, so this finds records without fields, such as "\w" or "\n". A
// negative pos gives false, which lets callers probe a preceding entry.
bool IsRecordEntry(const uint8_t* buf, int32_t pos, char letter) {
  return pos >= 0 && pos + 2 < kBacklogSize && buf[pos] == '\\' && buf[pos + 1] == uint8_t(letter) &&
         buf[pos + 2] == 0;
}

bool IsTextEntry(const uint8_t* buf, int32_t pos) { return buf[pos] != '\\'; }

int Result(int32_t v) {
  PushInt(v);
  return 0;
}

// The end of a direct builtin: result 0 in place of the arguments.
void CompleteDirect(int argc, int discard) {
  // base is taken before the result is pushed, while the arguments are still the topmost values.
  CallFrame* f = CurrentFrame();
  uint32_t base = f->top - uint32_t(argc);
  PushInt(0);
  DropBuiltinArgs(base, CurrentFrame()->top, discard);
}

// Moves the program counter back so that the same call runs again; its arguments must still be on
// the stack, so this goes with a step that has not called CompleteDirect.
void RewindCall() { CurrentFrame()->pc -= 8; }

}  // namespace

TextState& TS() { return g_state; }
TextHooks& GetTextHooks() { return g_text_hooks; }

void FireTextEvent(const char* name) { FireEvent(EventKey(name), 0, false); }

void AppendBounded(std::string& to, std::string_view text) {
  // A string already at the limit gets room 0; a plain subtraction would wrap to a huge unsigned
  // value.
  size_t room = to.size() < size_t(kPendingTextSize - 1) ? size_t(kPendingTextSize - 1) - to.size() : 0;
  to.append(text.substr(0, platform::SjisCutLength(text, room)));
}

// ---- records ------------------------------------------------------------------------

int32_t RecordField(std::string_view record, int k) {
  // Both cases of a digit sit side by side, so half the index is the value: 'a' at 20 and 'A' at
  // 21 both give 10.
  static const char kDigits[] = "00112233445566778899aAbBcCdDeEfF";
  // Skips the letter, k fields of ten bytes and the "0x": field 1 has its digits at 13.
  size_t at = size_t(1 + 10 * k) + 2;
  uint32_t v = 0;
  for (size_t i = at; i < at + 8; ++i) {
    char c = i < record.size() ? record[i] : '\0';
    // NUL is kept from strchr, which would match the table's terminator and yield 16.
    const char* hit = c ? std::strchr(kDigits, c) : nullptr;
    uint32_t d = hit ? uint32_t(hit - kDigits) / 2 : 0;
    v = v * 16 + d;
  }
  return int32_t(v);
}

// Fields have a fixed width of ten bytes because RecordField finds them by position. After the
// four fields of an "f" record the tail begins at 1 + 4 * 10 = 41, the offset ExecTextRecord reads
// the face from.
std::string MakeRecord(char letter, std::initializer_list<int32_t> fields, std::string_view tail) {
  std::string r(1, letter);
  char buf[16];
  for (int32_t f : fields) {
    std::snprintf(buf, sizeof buf, "0x%08x", uint32_t(f));
    r += buf;
  }
  tail = tail.substr(0, tail.find('\0'));
  size_t room = size_t(kRecordBufferSize - 1) - r.size();
  r.append(tail.substr(0, platform::SjisCutLength(tail, room)));
  return r;
}

std::string MakeVoiceRecord(int loops, std::string_view name) {
  std::string r = "v";
  // One digit, so that the name begins at byte 2; a count of 12 becomes '9'.
  r += char('0' + std::clamp(loops, 0, 9));
  name = name.substr(0, name.find('\0'));
  r.append(name.substr(0, platform::SjisCutLength(name, size_t(kRecordBufferSize - 1) - 2)));
  return r;
}

// Order matters here: the one-time newline flag is used up by whatever record comes next, even an
// empty or ignored one; script records are then dropped during a replay; what remains is logged
// before it is executed. A record with an unknown letter is logged too but changes nothing.
void ExecTextRecord(std::string_view record, int from_script) {
  TextState& s = g_state;
  FontRecord& w = s.win;
  record = record.substr(0, record.find('\0'));
  bool once = s.newline_once != 0;
  s.newline_once = 0;
  if (record.empty()) return;
  if (s.replaying && from_script) return;
  char letter = record[0];
  // Swallows a newline at the area's top left corner once, before it is logged, so a replay does
  // not see it either. "N" is not affected.
  if (letter == 'n' && once && w.x == w.area_left && w.y == w.area_top) return;
  if (!s.replaying && s.suppress <= 0) AppendBacklogRecord(record);
  // With area_left 20, indent 10 and pitch 25, a pen at y 100 moves to (30, 125). The pen is moved
  // before the event fires.
  auto newline = [&] {
    w.y = PenSum(int64_t(w.y) + w.pitch);
    w.x = PenSum(int64_t(w.area_left) + w.line_indent);
    s.page_first_line = 0;
    FireTextEvent("CRLF");
    if (g_text_hooks.append_error_text) g_text_hooks.append_error_text("\r\n");
  };
  switch (letter) {
    case 'c':
      w.colour = RecordField(record, 0);
      w.effect = RecordField(record, 1);
      break;
    case 'f': {
      std::string_view face = record.size() > 41 ? record.substr(41) : std::string_view();
      // An empty face keeps the current one, and -1 keeps the current size, pitch or proportional
      // flag.
      if (!face.empty()) SetRecordFace(w, face);
      int32_t size = RecordField(record, 0), width = RecordField(record, 1);
      int32_t pitch = RecordField(record, 2), prop = RecordField(record, 3);
      if (size != -1) w.size = size;
      // A width of -1 is not "keep" but half the size, so the size must be set first: a new size
      // of 24 gives 12.
      w.width = width == -1 ? w.size / 2 : width;
      if (pitch != -1) w.pitch = pitch;
      if (prop != -1) w.proportional = prop;
      // Face or sizes may have changed, so whether the open glyph cache fits is worked out again.
      UpdateCacheUsable(w);
      break;
    }
    case 'g': {
      int n = 0;
      // Goes from the last field to the first so that the first ends on top of the stack. A field
      // of -99 counts as not given: 3, 7 and four times -99 push 7, then 3, with n = 2. A field
      // missing from the record reads as 0 and is pushed.
      for (int k = 5; k >= 0; --k) {
        int32_t v = RecordField(record, k);
        if (v == -99) continue;
        PushInt(v);
        ++n;
      }
      FireEvent(EventKey("G_CONTROL"), n, false);
      break;
    }
    case 'l':
      // Page coordinates, not relative to the text area.
      w.x = RecordField(record, 0);
      w.y = RecordField(record, 1);
      break;
    // "n" starts a new text for get_last_line$; "N" breaks the line but lets that text go on.
    case 'n':
      s.line_text.clear();
      newline();
      break;
    case 'N':
      newline();
      break;
    case 'o':
      // Saves the whole window record, not just the pen, so "r" also undoes font, colour and speed
      // changes made in between. A second "o" before "r" replaces the first save.
      s.saved = w;
      s.has_saved = true;
      s.o_active = 1;
      w.x = PenSum(int64_t(w.x) + RecordField(record, 0));
      w.y = PenSum(int64_t(w.y) + RecordField(record, 1));
      break;
    case 'p':
      // A pause ends both the no-wait state and the speed override (-1 means none). "P" is the
      // form Replay uses: it fires its own event and does not show the script position.
      w.no_wait = 0;
      w.speed = -1;
      ShowScriptPosition();
      FireTextEvent("PAUSE");
      break;
    case 'P':
      w.no_wait = 0;
      w.speed = -1;
      FireTextEvent("PAUSE_REPLAY");
      break;
    case 'r':
      // Also after a clear ended the offset drawing; only a record that was
      // never saved (all zero) is not put back.
      if (s.has_saved) w = s.saved;
      s.o_active = 0;
      UpdateCacheUsable(w);
      break;
    case 's':
      w.speed = RecordField(record, 0);
      break;
    case 't':
      // The wait is set on the current call frame and is left out in the no-wait state.
      if (!w.no_wait) {
        CallFrame* f = CurrentFrame();
        f->wait_kind = kWaitUntil;
        f->wait_deadline = GetScriptTime() + uint32_t(RecordField(record, 0));
      }
      break;
    case 'v': {
      int loops = record.size() > 1 && record[1] >= '0' && record[1] <= '9' ? record[1] - '0' : 0;
      // The hook takes a NUL-terminated string, which a view does not promise, hence the copy.
      std::string name(record.size() > 2 ? record.substr(2) : std::string_view());
      if (g_text_hooks.start_voice)
        g_text_hooks.start_voice(name.c_str(), loops, from_script, s.voice_alt, s.voice_skip);
      // Both voice flags hold for one "v" record: they are put back even when no voice hook is
      // installed.
      s.voice_alt = 0;
      s.voice_skip = GetVoiceSkipDefault();
      break;
    }
    case 'w':
      // A clear drops the page's voices, texts and indent and sends the pen home, but keeps font
      // and colour. The pen is home before CONSOLE_CLS fires, while page_first_line is set after
      // it.
      for (PageVoiceEntry& e : s.voices) e = PageVoiceEntry{};
      s.voice_count = 0;
      w.no_wait = 0;
      w.speed = -1;
      w.line_indent = 0;
      w.y = w.area_top;
      w.x = w.area_left;
      FireTextEvent("CONSOLE_CLS");
      s.page_first_line = 1;
      s.o_active = 0;
      s.page_text.clear();
      s.line_text.clear();
      if (g_text_hooks.reset_error_text) g_text_hooks.reset_error_text();
      break;
    case 'x':
      PushString(record.substr(1));
      FireEvent(EventKey("X_CONTROL"), 1, false);
      break;
    case 'z':
      w.no_wait = 1;
      break;
    default:
      break;
  }
}

// ---- the window ------------------------------------------------------------------------

FontRecord& TextWindowRecord() { return g_state.win; }
int IsTextWindowShown() { return g_state.shown; }
void RestoreTextWindowShown(int shown) { g_state.shown = shown ? 1 : 0; }
int GetTextSpeedOverride() { return g_state.win.speed; }

// The window's FontRecord and the backlog are left as they are; pending text, the work page and
// the flags set below go back to their start values.
void ResetMessageState() {
  FreePendingText();
  ReleaseTextWorkPage();
  // A reset frees every thread, so no replay can still be running; one cut
  // short (its call left for a handler) would otherwise silence the window.
  g_state.replaying = 0;
  g_state.shown = 0;
  g_state.newline_once = 0;
  g_state.suppress = 0;
  g_state.voice_skip = GetVoiceSkipDefault();
}

void ResetTextStateForTests() {
  FreePendingText();
  // Rebuilding the object in place restores the member defaults, including the speed of -1 that
  // zeroing would lose. Pending text is freed first, while the old state still exists.
  g_state.~TextState();
  new (&g_state) TextState();
  g_text_hooks = TextHooks{};
  ResetKinsokuForTests();
}

void InstallTextHooks() {
  Hooks().text_opcode = TextOpcode;
  ResetHooks& r = GetResetHooks();
  r.reset_message_state = ResetMessageState;
  r.flush_font_cache = FontCacheFlush;
  r.remove_fonts = RemoveFont;
  ShellHooks& sh = GetShellHooks();
  sh.build_font_cache = BuildFontCache;
  sh.build_font_cache2 = BuildFontCache2;
  SetThreadFontReleaser(ReleaseThreadFonts);
  GetSaveHooks().is_text_window_shown = IsTextWindowShown;
}

// ---- the backlog ------------------------------------------------------------------------

uint8_t* GetBacklogBuffer() { return g_state.backlog; }
void ReadBacklogBytes(uint8_t* out) { std::memcpy(out, g_state.backlog, kBacklogSize); }
void ClearBacklog() { std::memset(g_state.backlog, 0, kBacklogSize); }

// Walks from the newest entry back, each length giving the end of the entry before it. A final
// "\w" has its length 5 at 39998 and its NUL at 39997, so it starts at 39995, where the next check
// ends. A zero length or a start before the buffer ends the walk as valid.
bool ValidateBacklog(const uint8_t* buf, std::string* why) {
  auto fail = [&](int32_t at, const char* what) {
    if (why) *why = "entry ending at offset " + std::to_string(at) + ": " + what;
    return false;
  };
  int32_t e = kBacklogSize;
  while (e >= 3) {
    uint16_t len = Rd16(buf + e - 2);
    if (len == 0) break;  // the zeroed part of a young buffer
    int32_t s = e - int32_t(len);
    if (s < 0) break;  // the oldest entry lost its front when it fell off
    // Must precede the search below, where len - 3 would become a huge size.
    if (len < 3) return fail(e, "length below 3");
    if (buf[e - 3] != 0) return fail(e, "no NUL before its length");
    if (std::memchr(buf + s, 0, size_t(len - 3))) return fail(e, "a NUL inside the entry");
    // Any letter: the window logs every record it is given, and a text may
    // begin with "\\" as well.
    e = s;
  }
  return true;
}

bool RestoreBacklogBytes(const uint8_t* in, size_t n) {
  std::string why;
  // The size is tested first because ValidateBacklog reads the full 40,000 bytes; the live log is
  // overwritten after both tests pass.
  if (n != size_t(kBacklogSize)) why = "size " + std::to_string(n) + " is not 40000";
  else if (ValidateBacklog(in, &why)) {
    std::memcpy(g_state.backlog, in, kBacklogSize);
    return true;
  }
  std::string line = "backlog from the save emptied: " + why;
  std::fprintf(stderr, "%s\n", line.c_str());
  DebugLogWrite(line);
  ClearBacklog();
  return false;
}

// Stores the text, a NUL and a length that counts all of it: "AB" becomes 41 42 00 05 00.
void AppendBacklogText(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  uint8_t entry[kPendingTextSize + 3];
  size_t n = std::min(text.size(), size_t(kPendingTextSize - 1));
  std::memcpy(entry, text.data(), n);
  entry[n] = 0;
  uint16_t len = uint16_t(n + 3);
  entry[n + 1] = uint8_t(len);
  entry[n + 2] = uint8_t(len >> 8);
  AppendEntry(entry, n + 3);
}

// As for text, with a leading backslash that marks a record: "w" becomes 5C 77 00 05 00. Records
// without fields thus take exactly 5 bytes, which IsBacklogPageStart and backlog_cut rely on.
void AppendBacklogRecord(std::string_view record) {
  record = record.substr(0, record.find('\0'));
  uint8_t entry[kRecordBufferSize + 4];
  size_t n = std::min(record.size(), size_t(kRecordBufferSize - 1));
  entry[0] = '\\';
  std::memcpy(entry + 1, record.data(), n);
  entry[n + 1] = 0;
  uint16_t len = uint16_t(n + 4);
  entry[n + 2] = uint8_t(len);
  entry[n + 3] = uint8_t(len >> 8);
  AppendEntry(entry, n + 4);
}

void SetBacklogPageMode(int screen_mode) { g_state.page_mode = screen_mode; }

// Positions outside the buffer count as a start, so walks stop there. "w" starts a page in both
// modes. In page mode an "n" does too when the 5-byte entry before it is "p" or "n", that is,
// after a pause or as a blank line.
int IsBacklogPageStart(const uint8_t* buf, int32_t pos) {
  if (pos < 0 || pos >= kBacklogSize) return 1;
  if (IsRecordEntry(buf, pos, 'w')) return 1;
  if (g_state.page_mode == 0 && pos > 4 && IsRecordEntry(buf, pos, 'n') &&
      (IsRecordEntry(buf, pos - 5, 'p') || IsRecordEntry(buf, pos - 5, 'n')))
    return 1;
  return 0;
}

// Returns the start of the page before position, or position itself when there is none; callers
// take that equality as the end. The values -2 and -1 mean the log's end and also switch the
// global mode, to pages and screens, where it stays.
int32_t BacklogPrevPage(int32_t position) {
  if (position == -2) {
    position = kBacklogSize;
    g_state.page_mode = 0;
  } else if (position == -1) {
    position = kBacklogSize;
    g_state.page_mode = 1;
  }
  if (position < 0 || position > kBacklogSize) return position;
  const uint8_t* buf = g_state.backlog;
  bool from_end = position == kBacklogSize, seen = false;
  int32_t e = position;
  while (e >= 3) {
    uint16_t len = Rd16(buf + e - 2);
    if (len < 3) break;
    int32_t s = e - int32_t(len);
    if (s < 3) break;
    if (IsTextEntry(buf, s) || IsRecordEntry(buf, s, 'p')) seen = true;
    // Away from the end, a start counts once text or a pause has been passed, so a run of bare
    // breaks is not a page of its own. From the end the first start found is taken, even if its
    // page is still empty.
    if (IsBacklogPageStart(buf, s) && (seen || from_end)) return s;
    e = s;
  }
  return position;
}

// position must be the first byte of an entry, as the walk goes from NUL to NUL. Returns position
// when no later page exists.
int32_t BacklogNextPage(int32_t position) {
  if (position == -1) position = kBacklogSize;
  if (position < 0 || position >= kBacklogSize) return position;
  const uint8_t* buf = g_state.backlog;
  int32_t p = position + EntrySpan(buf, position);
  while (p < kBacklogSize && !IsBacklogPageStart(buf, p)) p += EntrySpan(buf, p);
  if (p >= kBacklogSize) return position;
  int32_t result = p;
  // Of several starts with no text or pause between them the last one is taken, so "w", "f", "w"
  // followed by text gives the second "w".
  for (int32_t q = p + EntrySpan(buf, p); q < kBacklogSize; q += EntrySpan(buf, q)) {
    if (IsBacklogPageStart(buf, q)) {
      result = q;
      continue;
    }
    if (IsTextEntry(buf, q) || IsRecordEntry(buf, q, 'p')) break;
  }
  return result;
}

namespace {

// The first step from the end may use another mode than the rest. An empty log gives 1, since the
// first step stays at the end and the second does not move.
int32_t CountSteps(int first_mode, int later_mode) {
  g_state.page_mode = first_mode;
  int32_t s = BacklogPrevPage(first_mode ? -1 : -2);
  int32_t count = 1;
  g_state.page_mode = later_mode;
  for (;;) {
    int32_t n = BacklogPrevPage(s);
    if (n == s) break;
    ++count;
    s = n;
  }
  return count;
}

int32_t WalkBuiltin(int argc, const char* name, int mode, bool forward) {
  BuiltinArgs a(name, argc);
  int32_t pos = a.Int(0);
  if (a.bad) return 0;
  g_state.page_mode = mode;
  // -1 and -2 pick the mode themselves; here the builtin's mode holds.
  if (pos == -1 || pos == -2) pos = kBacklogSize;
  return forward ? BacklogNextPage(pos) : BacklogPrevPage(pos);
}

// console_replay: one step per run; the call repeats until its end step.
void Replay(int argc, int discard) {
  TextState& s = g_state;
  CallFrame* f = CurrentFrame();
  if (HasPendingText()) {
    if (Message(8)) return;
    // The frame is fetched again because Message may have changed it.
    f = CurrentFrame();
  }
  bool first = f->frame_mark == 0;
  int32_t pos;
  if (first) {
    int32_t arg = ArgInt(argc, 0, -1);
    // Set before anything is executed: from here on script records are ignored and executed
    // records are not logged, so the log does not shift through them.
    s.replaying = 1;
    s.p_seen = 0;
    s.page_mode = 0;
    // The argument -1 switches page_mode to screens, so the "n" rules below do not apply to that
    // replay.
    pos = arg == -1 || arg == -2 ? BacklogPrevPage(arg) : arg;
  } else {
    pos = int32_t(f->frame_mark) - 1;  // kept one above, so 0 means the first run
  }
  const uint8_t* buf = s.backlog;
  auto finish = [&] {
    if (s.voice_count > 0) {
      PageVoiceEntry& e = s.voices[s.voice_count - 1];
      // A last voice entry still without height reaches to the bottom of the current line: from
      // 100 with the pen at 150 and pitch 25, that is 75.
      if (e.height == 0) e.height = PenSum(int64_t(s.win.y) + s.win.pitch - e.y);
    }
    // Back to 0 so that the next replay in this frame counts as a first run.
    CurrentFrame()->frame_mark = 0;
    s.win.no_wait = 0;
    s.replaying = 0;
    CompleteDirect(argc, discard);
  };
  // Called before a record is executed, since the event it fires may change the current frame;
  // mark and rewind belong to this one.
  auto go_on = [&](int32_t next) {
    CurrentFrame()->frame_mark = uint32_t(next) + 1;
    RewindCall();
  };
  if (pos < 0 || pos >= kBacklogSize) return finish();
  int32_t span = EntrySpan(buf, pos);
  std::string_view body(reinterpret_cast<const char*>(buf + pos), size_t(span - 3));
  if (IsTextEntry(buf, pos)) {
    SetPendingText(body);
    go_on(pos + span);
    if (first) ExecTextRecord("w", 0);
    return;
  }
  std::string_view record = body.substr(1);
  char letter = record.empty() ? '\0' : record[0];
  if (!first && letter == 'w') return finish();
  // In page mode the "n" that opens the page is replaced by a clear. A later one is a plain
  // newline until a pause has been seen, and then it ends the page.
  if (s.page_mode == 0 && letter == 'n') {
    if (first) {
      go_on(pos + span);
      ExecTextRecord("w", 0);
      return;
    }
    if (s.p_seen) return finish();
  }
  switch (letter) {
    case 'p':
      s.p_seen = 1;
      go_on(pos + span);
      ExecTextRecord("P", 0);
      return;
    // Logged colours are skipped, so the replayed page takes the window's present colour.
    case 'c':
      go_on(pos + span);
      return;
    case 'v': {
      if (s.voice_count < kPageVoiceCount) {
        int k = s.voice_count;
        // While the last quotation is open the voice belongs to it; otherwise it goes to the next
        // free entry, which is not counted here.
        if (k > 0 && s.voices[k - 1].open) k -= 1;
        PageVoiceEntry& e = s.voices[k];
        std::string_view name = record.size() > 2 ? record.substr(2) : std::string_view();
        auto put = [](char* field, std::string_view text) {
          size_t have = std::strlen(field);
          size_t n = platform::SjisCutLength(text, size_t(kVoiceNameSize - 1) - have);
          std::memcpy(field + have, text.data(), n);
          field[have + n] = 0;
        };
        // The first name has its own field and later ones are joined: a, b, c gives "a" and "b,c",
        // cut to the field at a whole character.
        if (!e.name[0]) put(e.name, name);
        else if (!e.names2[0]) put(e.names2, name);
        else if (std::strlen(e.names2) + 1 < size_t(kVoiceNameSize)) {
          put(e.names2, ",");
          put(e.names2, name);
        }
      }
      if (s.win.no_wait) {
        go_on(pos + span);
        return;
      }
      break;
    }
    default:
      break;
  }
  go_on(pos + span);
  // The view points into the log, whose bytes move on an append; the copy stays the same while the
  // record runs.
  std::string copy(record);
  ExecTextRecord(copy, 0);
  if (first && letter != 'w') ExecTextRecord("w", 0);
}

}  // namespace

// ---- builtins -------------------------------------------------------------------------------

namespace builtins {

int console_set(int argc) {
  BuiltinArgs a("console_set", argc);
  int32_t page = a.Int(0), x = a.Int(1), y = a.Int(2), w = a.Int(3), h = a.Int(4);
  if (a.bad) return Result(0);
  // An unknown page is reported, and the window then goes to the display page instead. Nothing is
  // logged here, unlike console_font or console_locate.
  if (IsBadPage(page)) {
    ScriptError("%s", SJ("console_set : ページが存在しません"));
    page = GetDisplayPage();
  }
  FontRecord& r = g_state.win;
  r.page = page;
  r.area_left = r.x = x;
  r.area_top = r.y = y;
  r.area_width = w;
  r.area_height = h;
  return Result(0);
}

int console_color(int argc) {
  BuiltinArgs a("console_color", argc);
  int32_t colour = a.Int(0), effect = a.IntOr(1, kEffectNone);
  if (a.bad) return Result(0);
  ExecTextRecord(MakeRecord('c', {colour, effect}), 1);
  // Set directly as well, because ExecTextRecord ignores script records during a replay.
  g_state.win.colour = colour;
  g_state.win.effect = effect;
  return Result(0);
}

int console_font(int argc) {
  BuiltinArgs a("console_font", argc);
  std::string face = a.Text(0);
  int32_t size = a.IntOr(1, -1), width = a.IntOr(2, -1), pitch = a.IntOr(3, -1);
  // An omitted flag means 0, not "keep" as for the sizes.
  int32_t prop = a.IntOr(4, 0);
  if (a.bad) return Result(0);
  ExecTextRecord(MakeRecord('f', {size, width, pitch, prop}, face), 1);
  return Result(0);
}

int console_locate(int argc) {
  BuiltinArgs a("console_locate", argc);
  int32_t x = a.Int(0), y = a.Int(1);
  if (!a.bad) ExecTextRecord(MakeRecord('l', {x, y}), 1);
  return Result(0);
}

// Moves the pen like console_locate but without a record, so a replay does not repeat the move.
int console_pos_set(int argc) {
  BuiltinArgs a("console_pos_set", argc);
  int32_t x = a.Int(0), y = a.Int(1);
  if (!a.bad) {
    g_state.win.x = x;
    g_state.win.y = y;
  }
  return Result(0);
}

void console_cls(int argc, int discard) {
  // The arguments are dropped first; event arguments pushed on top of them would spoil the count
  // from the stack top.
  CompleteDirect(argc, discard);
  ExecTextRecord("w", 1);
}

void console_on(int argc, int discard) {
  int32_t a = ArgInt(argc, 0, 0), b = ArgInt(argc, 1, 0);
  CompleteDirect(argc, discard);
  // The event fires on a real change from hidden to shown and outside a replay; the flag is set in
  // either case.
  if (!g_state.shown && !g_state.replaying) PushArgsAndFire("CONSOLE_ON", {a, b});
  g_state.shown = 1;
}

void console_off(int argc, int discard) {
  int32_t a = ArgInt(argc, 0, 0), b = ArgInt(argc, 1, 0);
  CompleteDirect(argc, discard);
  if (g_state.shown && !g_state.replaying) PushArgsAndFire("CONSOLE_OFF", {a, b});
  g_state.shown = 0;
}

void console_replay(int argc, int discard) { Replay(argc, discard); }

void console_replay_nowait(int argc, int discard) {
  // Set on each run, because a "p" or "w" record within the page clears it again.
  g_state.win.no_wait = 1;
  Replay(argc, discard);
}

int console_nowait_on(int) {
  g_state.win.no_wait = 1;
  return Result(0);
}
int console_nowait_off(int) {
  g_state.win.no_wait = 0;
  return Result(0);
}
int console_x(int) { return Result(PenSum(int64_t(g_state.win.x) - g_state.win.area_left)); }
int console_y(int) { return Result(PenSum(int64_t(g_state.win.y) - g_state.win.area_top)); }
int console_shown(int) { return Result(g_state.shown); }

int backlog_screen_count(int) { return Result(CountSteps(1, 1)); }
int backlog_page_count(int) { return Result(CountSteps(1, 0)); }

// Counts from the newest page: 1 or less gives that page, 3 goes two further back, and a number
// beyond the oldest page stops there.
int backlog_seek(int argc) {
  BuiltinArgs a("backlog_seek", argc);
  int32_t n = a.Int(0);
  if (a.bad) return Result(0);
  int32_t s = BacklogPrevPage(-2);
  for (int32_t k = 1; k < n; ++k) {
    int32_t next = BacklogPrevPage(s);
    if (next == s) break;
    s = next;
  }
  return Result(s);
}

int backlog_prev_page(int argc) { return Result(WalkBuiltin(argc, "backlog_prev_page", 0, false)); }
int backlog_next_page(int argc) { return Result(WalkBuiltin(argc, "backlog_next_page", 0, true)); }
int backlog_prev_screen(int argc) {
  return Result(WalkBuiltin(argc, "backlog_prev_screen", 1, false));
}
int backlog_next_screen(int argc) {
  return Result(WalkBuiltin(argc, "backlog_next_screen", 1, true));
}

int backlog_cut(int) {
  // Two screens back from the end, or the newest one when there is no earlier. The log is cut
  // right behind that "w": with a = 39000, 39,005 bytes move up to offset 995.
  int32_t a = BacklogPrevPage(BacklogPrevPage(-1));
  uint8_t* b = g_state.backlog;
  if (a >= 0 && a + 5 <= kBacklogSize && IsRecordEntry(b, a, 'w')) {
    size_t keep = size_t(a) + 5;
    std::memmove(b + kBacklogSize - keep, b, keep);
    // The freed front is zeroed so that backward walks meet a zero length and stop.
    std::memset(b, 0, size_t(kBacklogSize) - keep);
  }
  return Result(0);
}

}  // namespace builtins
