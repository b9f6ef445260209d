/*
 * Turns the arguments of the running builtin into text and sends it to the debug log, the
 * clipboard or a message box. The log path joins the formatted arguments and the call trace, cuts
 * the result, renames script extensions and writes it. The box path goes through ShowBox, from
 * Plain for the ordinary icons and from ErrorIcon for the error icon, which stays silent in a
 * packaged run. Whichever path is taken, a builtin pushes exactly one integer, so the script's
 * stack has the same shape in both kinds of run.
 */
#include "runtime/debug/debugout.h"

#include "platform/process.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "runtime/debug/error.h"
#include "runtime/debug/savepath.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/object.h"
#include "runtime/vm/thread.h"
#include "runtime/vm/value.h"
#include "shell/msgbox.h"

namespace {

constexpr size_t kTextMax = 2047;  // the 2,048-byte text buffers

using platform::BoxAnswer;
using platform::BoxButtons;
using platform::BoxIcon;

// The cut may fall a byte short of the limit: a two-byte character that straddles it is dropped
// whole, so no lone lead byte remains.
std::string Cut(std::string s) {
  if (s.size() > kTextMax) s.resize(platform::SjisCutLength(s, kTextMax));
  return s;
}

// Every ".kvo" becomes ".kvs", the name of the script's source.
std::string SourceNames(std::string s) {
  // The swap keeps the length, so the search can go on just behind each match: "main.kvo(12)"
  // becomes "main.kvs(12)".
  for (size_t at = platform::SjisFindStr(s, ".kvo"); at != std::string::npos;
       at = platform::SjisFindStr(s, ".kvo", at + 4))
    s[at + 3] = 's';
  return s;
}

// The box of a builtin: skipping and auto stop, the picture behind is
// composed once, then the box with the arguments' text.
BoxAnswer ShowBox(int argc, BoxButtons buttons, BoxIcon icon) {
  SetSkipMode(0);
  if (Hooks().update_screen) Hooks().update_screen();
  return ShowOwnedBox(FormatDebugArgs(argc), buttons, icon, false);
}

// What a box answers for the table's "1 for the first button".
int FirstButton(BoxAnswer a) {
  return a == BoxAnswer::Ok || a == BoxAnswer::Yes || a == BoxAnswer::Retry ? 1 : 0;
}

int Plain(int argc, BoxButtons buttons, BoxIcon icon) {
  BoxAnswer a = ShowBox(argc, buttons, icon);
  PushInt(buttons == BoxButtons::Ok ? 0 : FirstButton(a));
  return 0;
}

// The error-icon boxes are development aids: logged with the trace, and in a
// packaged run neither shown nor logged, answering as if the first button
// had been pressed.
int ErrorIcon(int argc, BoxButtons buttons) {
  // Must agree with what a shown box pushes for its first button: 0 for a lone OK, 1 for the
  // two-button boxes.
  int first = buttons == BoxButtons::Ok ? 0 : 1;
  if (IsPackaged()) {
    PushInt(first);
    return 0;
  }
  WriteDebugOutput(argc);
  BoxAnswer a = ShowBox(argc, buttons, BoxIcon::Error);
  SetSkipMode(0);
  PushInt(buttons == BoxButtons::Ok ? 0 : FirstButton(a));
  return 0;
}

}  // namespace

// Int 3 and float 1.5 give "3 1.500000 ". A null string leaves only its blank, an unknown type
// leaves nothing. The loop tests the length before each piece, so the last one can overshoot and
// the final cut is needed.
std::string FormatDebugArgs(int argc) {
  std::string text;
  for (int k = 0; k < argc && text.size() < kTextMax; ++k) {
    const ValueCell* c = StackArg(k);
    if (!c) break;
    switch (c->type) {
      case kTypeInt: text += Format("%d ", c->v.i); break;
      case kTypeFloat: text += Format("%f ", double(BitsToFloat(c->v.bits))); break;
      case kTypeString:
        text += c->v.str ? std::string_view(StringBytes(c->v.str)) : std::string_view();
        text += ' ';
        break;
      case kTypeIntArray: text += "[INT_ARRAY] "; break;
      case kTypeFloatArray: text += "[FIXED_ARRAY] "; break;
      case kTypeStringArray: text += "[STRING_ARRAY] "; break;
      default: break;
    }
  }
  return Cut(std::move(text));
}

std::string CallTrace() {
  std::string trace;
  ScriptThread* t = CurrentThread();
  if (!t) return trace;
  // depth is the index of the innermost frame, not a count: at depth 0 there is still one frame to
  // print.
  for (int d = t->depth; d >= 0 && trace.size() < kTextMax; --d) {
    const ScriptObject* o = FindObjectByAddress(t->frames[d].pc);
    trace += '\n';
    trace += o ? std::string_view(o->name) : std::string_view("?");
    trace += Format("(%d)", t->frames[d].line);
  }
  // Lower case also lets SourceNames match a name stored as "MAIN.KVO".
  return platform::SjisLower(Cut(std::move(trace)));
}

std::string WriteDebugOutput(int argc) {
  if (IsPackaged()) return {};
  std::string text = FormatDebugArgs(argc) + CallTrace() + "\n-------------------";
  // Arguments and trace can each reach 2,047 bytes, so the sum is cut again; with long arguments
  // the trace and the dashes are lost first.
  text = SourceNames(Cut(std::move(text)));
  DebugLogWrite(text);
  return text;
}

void OpenDebugLog() {
  CallUiHook();
  platform::OpenInDesktop(SavePath("debugout.log"));
}

namespace builtins {

int debugout(int argc) {
  WriteDebugOutput(argc);
  PushInt(0);
  return 0;
}

// Skipped in a packaged run like the other error-icon boxes: there is no
// text to show.
int debugout_dialog(int argc) {
  if (!IsPackaged()) {
    std::string text = WriteDebugOutput(argc);
    SetClipboardText(text);
    ShowOwnedBox(text, BoxButtons::Ok, BoxIcon::Error, false);
  }
  PushInt(0);
  return 0;
}

int dialog_ok(int argc) { return Plain(argc, BoxButtons::Ok, BoxIcon::None); }
int dialog_okcancel(int argc) { return Plain(argc, BoxButtons::OkCancel, BoxIcon::None); }
int dialog_yesno(int argc) { return Plain(argc, BoxButtons::YesNo, BoxIcon::None); }
int dialog_retrycancel(int argc) { return Plain(argc, BoxButtons::RetryCancel, BoxIcon::None); }
int dialog_warning_ok(int argc) { return Plain(argc, BoxButtons::Ok, BoxIcon::Warning); }
int dialog_warning_okcancel(int argc) { return Plain(argc, BoxButtons::OkCancel, BoxIcon::Warning); }
int dialog_warning_yesno(int argc) { return Plain(argc, BoxButtons::YesNo, BoxIcon::Warning); }
int dialog_ask_ok(int argc) { return Plain(argc, BoxButtons::Ok, BoxIcon::Question); }
int dialog_ask_okcancel(int argc) { return Plain(argc, BoxButtons::OkCancel, BoxIcon::Question); }
int dialog_ask_yesno(int argc) { return Plain(argc, BoxButtons::YesNo, BoxIcon::Question); }
int dialog_ask_retrycancel(int argc) { return Plain(argc, BoxButtons::RetryCancel, BoxIcon::Question); }
// These four go through ErrorIcon and vanish in a packaged run; the boxes above are shown there
// too.
int dialog_error_ok(int argc) { return ErrorIcon(argc, BoxButtons::Ok); }
int dialog_error_okcancel(int argc) { return ErrorIcon(argc, BoxButtons::OkCancel); }
int dialog_error_yesno(int argc) { return ErrorIcon(argc, BoxButtons::YesNo); }
int dialog_error_retrycancel(int argc) { return ErrorIcon(argc, BoxButtons::RetryCancel); }

}  // namespace builtins
