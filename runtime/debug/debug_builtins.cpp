/*
 * Lists the debug builtins as pairs of a script-side name and the function that runs it, covering
 * debug output, message boxes and calls that do nothing. DebugBuiltinTable hands the list out as a
 * view.
 */
#include "runtime/debug/debug_builtins.h"

#include "runtime/debug/debugout.h"
#include "runtime/vm/value.h"

namespace {

// Ignores its argument and pushes a 0, so the call still leaves a value behind.
int builtin_nop(int) {
  PushInt(0);
  return 0;
}

}  // namespace

// Two names may share one function, as the two nop entries do.
static const NamedBuiltin kTable[] = {
    // debug output and message boxes
    {"debugout", builtins::debugout, nullptr},
    {"debugout_dialog", builtins::debugout_dialog, nullptr},
    {"dialog_ask_ok", builtins::dialog_ask_ok, nullptr},
    {"dialog_ask_okcancel", builtins::dialog_ask_okcancel, nullptr},
    {"dialog_ask_retrycancel", builtins::dialog_ask_retrycancel, nullptr},
    {"dialog_ask_yesno", builtins::dialog_ask_yesno, nullptr},
    {"dialog_error_ok", builtins::dialog_error_ok, nullptr},
    {"dialog_error_okcancel", builtins::dialog_error_okcancel, nullptr},
    {"dialog_error_retrycancel", builtins::dialog_error_retrycancel, nullptr},
    {"dialog_error_yesno", builtins::dialog_error_yesno, nullptr},
    {"dialog_ok", builtins::dialog_ok, nullptr},
    {"dialog_okcancel", builtins::dialog_okcancel, nullptr},
    {"dialog_retrycancel", builtins::dialog_retrycancel, nullptr},
    {"dialog_warning_ok", builtins::dialog_warning_ok, nullptr},
    {"dialog_warning_okcancel", builtins::dialog_warning_okcancel, nullptr},
    {"dialog_warning_retrycancel", builtins::dialog_ask_retrycancel, nullptr},
    {"dialog_warning_yesno", builtins::dialog_warning_yesno, nullptr},
    {"dialog_yesno", builtins::dialog_yesno, nullptr},
    // development support
    {"builtin_nop", builtin_nop, nullptr},
    {"builtin_nop2", builtin_nop, nullptr},
};

// The span points at the static table and copies nothing, so it stays valid for the whole run.
std::span<const NamedBuiltin> DebugBuiltinTable() { return kTable; }
