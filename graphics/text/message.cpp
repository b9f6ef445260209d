/*
 * Collects script text and draws it one line at a time. TextAppend and the "d" record of
 * TextControl add to a pending slot, other control records go to ExecTextRecord, and Message takes
 * the slot's text apart. Message does one step per run, such as firing an event or drawing a line,
 * then moves the pc back so that the same opcode runs again until nothing is pending. Whatever
 * must last between runs therefore lives in TextState, not in locals. The builtins at the end
 * report or change that state for scripts.
 */
#include "graphics/text/message.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/text/text_state.h"
#include "platform/text.h"
#include "runtime/debug/error.h"
#include "runtime/resources/env.h"
#include "runtime/resources/settings.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/vm/builtin_args.h"
#include "runtime/vm/events.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/object.h"
#include "runtime/vm/opcodes.h"
#include "runtime/vm/thread.h"

namespace {

constexpr size_t kKinsokuBuffer = 256;

struct Kinsoku {
  bool read = false;
  std::string start;  // may not begin a line
  std::string end;    // may not end a line
} g_kinsoku;

// The lists are read once, on first use, and kept. Each is cut to at most 255 bytes between
// characters.
void ReadKinsoku() {
  if (g_kinsoku.read) return;
  auto get = [](const char* key, const char* def) {
    std::string v = GetEnvString(key, def);
    return v.substr(0, platform::SjisCutLength(v, kKinsokuBuffer - 1));
  };
  g_kinsoku.start = get("GYOUTOUKINSOKU",
                        SJ("ー、。，．」』）？！ぁぃぅぇぉっゃゅょゎァィゥェォャュョヮヵヶ゛゜ゝゞヽヾ〟・…：；‐】〕］｝〉》"));
  g_kinsoku.end = get("GYOUMATUKINSOKU", SJ("「『（【‘“〔［｛〈《"));
  g_kinsoku.read = true;
}

// An empty character is in no list, so a missing previous character never blocks a line break.
bool InList(const std::string& list, std::string_view c) {
  return !c.empty() && platform::SjisFindStr(list, c) != std::string::npos;
}

// The pending text as a string of the current slot.
PendingSlot* Current() {
  TextState& s = TS();
  return s.current >= 0 ? &s.slots[s.current] : nullptr;
}

// Message calls this before firing its event, so the pc already points at the opcode again by
// then.
void Rewind(uint32_t length) { CurrentFrame()->pc -= length; }

// Removes the first occurrence of `what` (a whole-character match), keeping
// `keep` bytes of it; true when found.
bool DeleteFirst(std::string& text, std::string_view what, size_t keep_from, size_t keep_len) {
  size_t at = platform::SjisFindStr(text, what);
  if (at == std::string::npos) return false;
  // A keep_len of npos keeps the rest of the match, and 0 drops it entirely.
  std::string kept(what.substr(keep_from, keep_len));
  text.replace(at, what.size(), kept);
  return true;
}

void StoreSlot(PendingSlot& slot, std::string_view text) {
  text = text.substr(0, text.find('\0'));
  size_t n = platform::SjisCutLength(text, size_t(kPendingTextSize - 1));
  std::memcpy(slot.text, text.data(), n);
  slot.text[n] = 0;
}

// A cell as the text a "d" record appends.
std::string ValueText(const ValueCell* c) {
  if (!c) return "0";
  char buf[64];
  if (c->type == kTypeInt) {
    std::snprintf(buf, sizeof buf, "%d", c->v.i);
    return buf;
  }
  if (c->type == kTypeFloat) {
    std::snprintf(buf, sizeof buf, "%f", double(BitsToFloat(c->v.bits)));
    return buf;
  }
  return std::string(CellText(*c));
}

// Index 0 is the top of the stack. A missing cell or one that is not a number counts as 0.
int32_t IntAt(int k) {
  ValueCell* c = StackArg(k);
  if (!c) return 0;
  if (c->type == kTypeInt) return c->v.i;
  if (c->type == kTypeFloat) return FloatToIntSafe(BitsToFloat(c->v.bits));
  return 0;
}

// Stops when the frame has no values left, so a record with too few operands doesn't pop beyond
// it.
void PopN(int n) {
  for (int k = 0; k < n && StackDepthInFrame() > 0; ++k) PopValue();
}

void AppendPending(std::string_view text) {
  TextState& s = TS();
  text = text.substr(0, text.find('\0'));
  int free_slot = -1;
  for (int k = 0; k < 4; ++k)
    if (!s.slots[k].in_use) {
      free_slot = k;
      break;
    }
  if (free_slot < 0) return;  // four slots are never all in use: one is current
  PendingSlot& slot = s.slots[free_slot];
  std::string joined;
  if (PendingSlot* old = Current()) {
    joined = old->text;
    old->in_use = 0;
  }
  AppendBounded(joined, text);
  StoreSlot(slot, joined);
  slot.in_use = 1;
  s.current = free_slot;
}

}  // namespace

bool IsLineStartForbidden(std::string_view c) {
  ReadKinsoku();
  return InList(g_kinsoku.start, c);
}
bool IsLineEndForbidden(std::string_view c) {
  ReadKinsoku();
  return InList(g_kinsoku.end, c);
}
// Clearing the read flag makes the next query load both lists again.
void ResetKinsokuForTests() { g_kinsoku = Kinsoku{}; }

bool HasPendingText() { return Current() != nullptr; }
// The view points into the slot, so it is good only until that slot is written again.
std::string_view PendingText() {
  PendingSlot* p = Current();
  return p ? std::string_view(p->text) : std::string_view();
}
void SetPendingText(std::string_view text) {
  // With no current slot left, AppendPending has nothing to join, and the text replaces the old
  // one.
  FreePendingText();
  AppendPending(text);
}
void FreePendingText() {
  TextState& s = TS();
  if (PendingSlot* p = Current()) p->in_use = 0;
  s.current = -1;
}

// ---- the opcodes ------------------------------------------------------------------------------

namespace {

// The n operand bytes at the pc as text up to their NUL; the pc moves past.
bool OperandText(std::string* out) {
  uint16_t n = uint16_t(ReadCodeWord());
  CallFrame* f = CurrentFrame();
  if (f->pc == 0) return false;
  uint8_t* p = CodeAt(f->pc, n);
  if (!p) {
    ScriptError(SJ("コード[%08X]がスクリプトの外にあります"), f->pc);
    // The pc of 0 set here is also what the test above treats as nothing to read.
    f->pc = 0;
    return false;
  }
  // Moves by the full operand size, not by the text length: 4 bytes holding "ab" and two NULs give
  // "ab" and a pc 4 higher.
  f->pc += n;
  std::string_view t(reinterpret_cast<const char*>(p), n);
  *out = std::string(t.substr(0, t.find('\0')));
  return true;
}

}  // namespace

void TextAppend() {
  std::string text;
  if (!OperandText(&text)) return;
  if (GetTextHooks().append_error_text) GetTextHooks().append_error_text(text.c_str());
  AppendPending(text);
}

// The first letter of the template picks the record. Operands are read before PopN, since popping
// changes what each index means, and are listed in the order they were pushed.
void TextControl() {
  std::string tmpl;
  if (!OperandText(&tmpl)) return;
  tmpl = tmpl.substr(0, platform::SjisCutLength(tmpl, size_t(kRecordBufferSize - 1)));
  char letter = tmpl.empty() ? '\0' : tmpl[0];
  std::string record;
  switch (letter) {
    case 'c':
      record = MakeRecord('c', {IntAt(1), IntAt(0)});
      PopN(2);
      break;
    case 'd': {
      // A value becomes pending text like any other, so it returns without running a record.
      std::string v = ValueText(StackArg(0));
      PopN(1);
      if (GetTextHooks().append_error_text) GetTextHooks().append_error_text(v.c_str());
      AppendPending(v);
      return;
    }
    case 'f': {
      // The face is the second value from the top. It is copied into f before its cell is popped.
      ValueCell* face = StackArg(1);
      std::string f = face ? std::string(CellText(*face)) : std::string();
      record = MakeRecord('f', {IntAt(4), IntAt(3), IntAt(2), IntAt(0)}, f);
      PopN(5);
      break;
    }
    case 'g':
      record = MakeRecord('g', {IntAt(5), IntAt(4), IntAt(3), IntAt(2), IntAt(1), IntAt(0)});
      PopN(6);
      break;
    case 'l':
    case 'o':
      record = MakeRecord(letter, {IntAt(1), IntAt(0)});
      PopN(2);
      break;
    case 's':
    case 't':
      record = MakeRecord(letter, {IntAt(0)});
      PopN(1);
      break;
    case 'x': {
      ValueCell* c = StackArg(0);
      record = MakeRecord('x', {}, c ? CellText(*c) : std::string_view());
      PopN(1);
      break;
    }
    case 'n':
      record = tmpl;
      // inside_quote is kept up by Message, so this reflects the text it has handled so far.
      if (TS().inside_quote) record[0] = 'N';
      break;
    default:
      record = tmpl;
      break;
  }
  ExecTextRecord(record, 1);
}

// Returns true when it has moved the pc back by L and must run again, and false when no text is
// left and the opcode is done.
bool Message(uint32_t L) {
  TextState& s = TS();
  FontRecord& w = s.win;
  PendingSlot* slot = Current();
  if (!slot) return false;
  if (!slot->text[0]) {
    FreePendingText();
    return false;
  }
  std::string pending = slot->text;
  CallFrame* f = CurrentFrame();
  uint32_t pc = f->pc;
  // A new pc, or a message finished before, means a first visit. The backlog entry and the flag
  // resets happen only then, not on each rerun for a further line.
  if (!s.remembered || s.remembered_pc != pc) {
    if (!s.replaying && s.suppress <= 0) AppendBacklogText(pending);
    s.remembered = true;
    s.remembered_pc = pc;
    s.opened = s.closed = s.bracket = 0;
    s.unread = 0;
  }
  if (!s.shown && !s.replaying) {
    Rewind(L);
    PushInt(0);
    PushInt(0);
    FireEvent(EventKey("CONSOLE_ON"), 2, false);
    // Set so that the rerun passes this step and goes on to the text.
    s.shown = 1;
    return true;
  }
  const std::string open_q = SJ("「"), close_q = SJ("」");
  if (platform::SjisFindStr(pending, open_q) != std::string::npos) s.inside_quote = 1;
  // Tested second, so text holding both marks, such as "「a」", leaves the flag at 0.
  if (platform::SjisFindStr(pending, close_q) != std::string::npos) s.inside_quote = 0;
  auto store_back = [&] { StoreSlot(*slot, pending); };

  if (GetNamePopup() == 1) {
    size_t q = platform::SjisFindStr(pending, open_q);
    if (q != std::string::npos && q > 0) {
      Rewind(L);
      // Text before the first quote is the name: "Ann「Hi」" gives "Ann" and keeps "「Hi」". The rest
      // is stored before the event, and on the rerun the quote is at 0, so the name is shown once.
      std::string name = pending.substr(0, q);
      pending.erase(0, q);
      store_back();
      PushString(name);
      FireEvent(EventKey("NAME_DISP"), 1, false);
      return true;
    }
    // Each form is looked for once, so a text holding both bracket kinds
    // loses the outer quote of each.
    size_t qn = open_q.size();
    // "「（" is four bytes, of which the last two, "（", stay. Setting bracket makes the fill loop
    // treat the inner marks as quotes, and opened or closed stands in for the mark removed.
    if (DeleteFirst(pending, SJ("「（"), qn, std::string::npos)) s.opened = s.bracket = 1;
    if (DeleteFirst(pending, SJ("「『"), qn, std::string::npos)) s.opened = s.bracket = 1;
    if (DeleteFirst(pending, SJ("）」"), 0, qn)) s.closed = s.bracket = 1;
    if (DeleteFirst(pending, SJ("』」"), 0, qn)) s.closed = s.bracket = 1;
    if (DeleteFirst(pending, SJ("「「"), 0, 0)) s.opened = 1;
    if (DeleteFirst(pending, SJ("」」"), 0, 0)) s.closed = 1;
    store_back();
  }

  // Text below the area starts the window over at its top. An area shorter
  // than one line would overflow at its top again and again: there the line
  // is drawn instead.
  if (int64_t(w.y) > int64_t(w.area_top) + w.area_height - w.size && w.y > w.area_top) {
    // With area_top 0, area_height 100 and size 24, a y of 80 gets here because it is above 76,
    // while 76 is still drawn.
    if (!IsForcedSkip()) {
      const char* fmt = SJ("message : ページからはみ出しました\n%s");
      if (GetHamideOut() == 1) ScriptError(fmt, pending.c_str());
      else ScriptWarning(fmt, pending.c_str());
    }
    // The pen goes back to the top before the rerun, or the same test would hold again. The slot
    // already has the pending text, so nothing is stored.
    w.y = w.area_top;
    w.x = w.area_left;
    w.line_indent = 0;
    Rewind(L);
    if (!IsForcedSkip()) ShowScriptPosition();
    FireTextEvent("CONSOLE_CLS");
    return true;
  }

  std::string line;
  bool forced = IsForcedSkip();
  if (forced) {
    // Leaves the line empty, so the branch for empty lines below frees the slot, and fires
    // SKIP_UNREAD if the line was unread.
    pending.clear();
    if (!IsLineRead()) s.unread = 1;
  } else {
    if (GetSpaceIndent() == 1 && w.line_indent != 0 && int64_t(w.x) == int64_t(w.area_left) + w.line_indent) {
      auto strip = [&](std::string_view sp) {
        while (pending.compare(0, sp.size(), sp) == 0 && !pending.empty()) pending.erase(0, sp.size());
      };
      // Three passes take wide spaces, then narrow ones, then wide ones again. Only the start of
      // an indented line gets here.
      strip(SJ("　"));
      strip(" ");
      strip(SJ("　"));
    }
    // Fill the line.
    int scale = TextScale();
    bool usable = SelectTextFont(w, scale) != 0;
    int K = GetKinsokuType();
    // The room from the pen to the right edge: left 20, width 400 and x 60 leave 360.
    int64_t avail = int64_t(w.area_left) + w.area_width - w.x;
    int32_t width = 0;
    AdvanceListClear();
    struct Placed {
      size_t len;
      int32_t adv;
      int32_t indent_before;
    };
    std::vector<Placed> placed;
    // While filling, line equals the first pos bytes of pending, and placed has one entry for each
    // of its characters. move_back keeps all three in step.
    size_t pos = 0;
    auto placed_char = [&](size_t from_end) -> std::string_view {
      // The from_end-th last placed character (1 = prev).
      if (placed.size() < from_end) return {};
      // The result is a view into line, so it must not be used after an append or a move_back.
      size_t off = line.size();
      for (size_t k = 0; k < from_end; ++k) off -= placed[placed.size() - 1 - k].len;
      return std::string_view(line).substr(off, placed[placed.size() - from_end].len);
    };
    auto move_back = [&](size_t n) {
      for (size_t k = 0; k < n; ++k) {
        Placed p = placed.back();
        placed.pop_back();
        width -= p.adv;
        line.resize(line.size() - p.len);
        pos -= p.len;
        w.line_indent = p.indent_before;  // an opening bracket takes its indent along
      }
    };
    bool bracket = s.bracket != 0;
    while (pos < pending.size()) {
      size_t n = platform::SjisCharLen(pending, pos);
      std::string_view c(pending.data() + pos, n);
      size_t i = pos;
      uint32_t code = NextSjisCode(pending, &i);
      int32_t a = CharAdvance(w, code, scale, usable, false);
      // Added before it is known to fit, so each break below takes it off again first.
      width += a;
      std::string_view prev = placed_char(1), prevprev = placed_char(2);
      // From K 2 on, a line may end early, at the first allowed break near the edge. With K 2,
      // w.width 12 and 360 of room, that zone starts above 360 - 48 = 312.
      if (K >= 2 && width > avail - int64_t(2) * K * w.width) {
        if (!(!prev.empty() && IsLineEndForbidden(prev)) && !IsLineStartForbidden(c)) {
          width -= a;
          break;
        }
      }
      if (width > avail) {
        width -= a;
        if (prev.empty()) break;
        // Decides whether the last placed character goes to the next line too. With K 0 it does if
        // it may not end a line or the next may not begin one. Otherwise it does unless two widths
        // of room remain or it may not begin a line itself.
        bool push_out;
        if (K == 0) push_out = IsLineEndForbidden(prev) || IsLineStartForbidden(c);
        else if (width + int64_t(2) * w.width <= avail) push_out = false;
        else push_out = !IsLineStartForbidden(prev);
        if (push_out && !prevprev.empty()) {
          // For "あ「" followed by "い", the "「" moves down and "あ" ends the line. If the character
          // before it may not end a line either, both move, but only from K 1 on.
          if (!IsLineEndForbidden(prevprev)) move_back(1);
          else if (K >= 1) move_back(2);
        }
        break;
      }
      // Taken before the character can change the indent, so that move_back can restore it.
      int32_t indent_before = w.line_indent;
      line.append(c);
      placed.push_back({n, a, indent_before});
      pos += n;
      bool opens = c == open_q || (bracket && (c == SJ("（") || c == SJ("『")));
      bool closes = c == close_q || (bracket && (c == SJ("）") || c == SJ("』")));
      // The indent puts following lines under the text after the bracket: a bracket 24 wide at the
      // start of the line, with an offset of 0, gives 24.
      if (opens) w.line_indent = GetSpaceIndent() == 1 ? PenSum(int64_t(GetIndentOffset()) + width) : 0;
      else if (closes) w.line_indent = 0;
    }
    // A line on which nothing fits at all, at the start of a line, still
    // takes one character, so the text always moves on.
    if (placed.empty() && pos < pending.size() && int64_t(w.x) == int64_t(w.area_left) + w.line_indent) {
      size_t n = platform::SjisCharLen(pending, pos);
      size_t i = pos;
      uint32_t code = NextSjisCode(pending, &i);
      int32_t a = CharAdvance(w, code, scale, usable, false);
      line.append(pending, pos, n);
      placed.push_back({n, a, w.line_indent});
      width += a;
      pos += n;
    }
    // Filled only now, so characters that were moved back leave no advance in the list.
    for (const Placed& p : placed) AdvanceListAppend(p.adv);
    pending.erase(0, pos);
  }

  // Finish the line.
  bool more = !pending.empty();
  {
    std::string out;
    for (size_t i = 0; i < line.size();) {
      size_t n = platform::SjisCharLen(line, i);
      // The length test matters because the second byte of a two-byte character can also be '|'.
      // One character replaces one, so the advance list still matches the line.
      if (n == 1 && line[i] == '|') out += ' ';
      else if (n == 2 && uint8_t(line[i]) == 0x81 && uint8_t(line[i + 1]) == 0xF1) out += SJ("　");
      else out.append(line, i, n);
      i += n;
    }
    line = std::move(out);
  }
  // Either the text was skipped or nothing fitted in the rest of this line. In the second case the
  // pen moves down and the rerun tries the same text there.
  if (line.empty()) {
    if (more) store_back();
    else {
      FreePendingText();
      s.remembered = false;
    }
    Rewind(L);
    w.x = PenSum(int64_t(w.area_left) + w.line_indent);
    w.y = PenSum(int64_t(w.y) + w.pitch);
    s.page_first_line = 0;
    if (s.unread) FireTextEvent("SKIP_UNREAD");
    return true;
  }
  // Text drawn under backlog_suspend is left out of both strings. page_text grows only while
  // page_first_line is set, which each line break below clears.
  if (s.suppress <= 0 && !s.o_active) {
    AppendBounded(s.line_text, line);
    if (s.page_first_line) AppendBounded(s.page_text, line);
  }
  if (platform::SjisFindStr(line, open_q) != std::string::npos || s.opened) {
    if (s.voice_count < kPageVoiceCount) {
      // The entry at voice_count is not counted yet. It is counted only if it has a name, so a
      // quote without one leaves the place to the next.
      PageVoiceEntry& e = s.voices[s.voice_count];
      e.open = 1;
      if (e.name[0]) {
        e.y = w.y;
        s.voice_count += 1;
      }
    }
  }
  // A broken proportional line is drawn to the area's right edge. Set only
  // for a line that is drawn: left over from an empty one, it would widen
  // the next line drawn, and move the pen by it when that is the last.
  if (more && w.proportional) SetRenderWidthOverride(PenSum(int64_t(w.area_left) + w.area_width - w.x));
  Rect rect;
  int32_t W = RenderText(&w, w.page, line, &rect, true);
  // A closing mark that was stripped is no longer in the text, so closed takes effect on the last
  // line.
  if (platform::SjisFindStr(line, close_q) != std::string::npos || (s.closed && !more)) {
    if (s.voice_count > 0) {
      PageVoiceEntry& e = s.voices[s.voice_count - 1];
      e.open = 0;
      // Covers the lines from the opening one to the bottom of this one: an entry at y 40 closed
      // at y 88 with pitch 28 gets 76. A height already set is kept.
      if (e.height == 0) e.height = PenSum(int64_t(w.y) + w.pitch - e.y);
    }
  }
  if (!more) {
    FreePendingText();
    // The pen stays behind the drawn text, so the next message continues on the same line.
    w.x = PenSum(int64_t(w.x) + W);
    s.remembered = false;
  } else {
    store_back();
    w.x = PenSum(int64_t(w.area_left) + w.line_indent);
    w.y = PenSum(int64_t(w.y) + w.pitch);
    s.page_first_line = 0;
  }
  // Done even after the last line: the rerun then finds no slot and returns false, which ends the
  // opcode.
  Rewind(L);
  // Pushed in this order, so the page ends up on top of the six event arguments.
  for (int32_t v : {w.no_wait, rect.h, rect.w, rect.y, rect.x, int32_t(w.page)}) PushInt(v);
  FireEvent(EventKey("LINE_DRAWN"), 6, false);
  return true;
}

void TextOpcode(uint16_t op) {
  switch (op) {
    case kOpTextAppend: TextAppend(); break;
    case kOpMessage: Message(2); break;
    case kOpTextControl: TextControl(); break;
    default: break;
  }
}

// ---- builtins -----------------------------------------------------------------------------------

namespace {

int Result(int32_t v) {
  PushInt(v);
  return 0;
}

// Checks against the size of the table, not voice_count, so entries not counted yet can be read. A
// bad argument or index gives null, which the callers answer with "" or 0.
PageVoiceEntry* VoiceEntry(int argc, const char* name) {
  BuiltinArgs a(name, argc);
  int32_t n = a.Int(0);
  if (a.bad || n < 0 || n >= kPageVoiceCount) return nullptr;
  return &TS().voices[n];
}

}  // namespace

namespace builtins {

int console_x_abs(int) { return Result(TS().win.x); }
int console_y_abs(int) { return Result(TS().win.y); }
int console_font_size(int) { return Result(TS().win.size); }
int console_newline_once(int) {
  TS().newline_once = 1;
  return Result(0);
}
int get_last_line_s(int) {
  PushString(TS().line_text);
  return 0;
}
int get_last_msg_s(int) {
  PushString(TS().page_text);
  return 0;
}
int backlog_suspend(int) {
  // A count, not a flag: after two suspends it takes two resumes before text is recorded again.
  TS().suppress += 1;
  return Result(0);
}
int backlog_resume(int) {
  TS().suppress -= 1;
  return Result(0);
}
int backlog_clear(int) {
  ClearBacklog();
  return Result(0);
}
int page_voice_count(int) { return Result(TS().voice_count); }
int page_voice_name_s(int argc) {
  PageVoiceEntry* e = VoiceEntry(argc, "page_voice_name");
  PushString(e ? e->name : "");
  return 0;
}
int page_voice_name2_s(int argc) {
  PageVoiceEntry* e = VoiceEntry(argc, "page_voice_name2");
  PushString(e ? e->names2 : "");
  return 0;
}
int page_voice_value(int argc) {
  PageVoiceEntry* e = VoiceEntry(argc, "page_voice_value");
  // The y of the line where the quote opened, as Message stored it.
  return Result(e ? e->y : 0);
}
int page_voice_value2(int argc) {
  PageVoiceEntry* e = VoiceEntry(argc, "page_voice_value2");
  // The height that Message fills in when the quote closes.
  return Result(e ? e->height : 0);
}
int voice_next_alt(int) {
  TS().voice_alt = 1;
  return Result(0);
}
int set_voice_skip(int) {
  TS().voice_skip = 1;
  return Result(0);
}

}  // namespace builtins
