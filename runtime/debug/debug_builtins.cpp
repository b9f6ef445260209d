#include "runtime/debug/debug_builtins.h"

#include "runtime/vm/value.h"

namespace {

int builtin_nop(int) {
  PushInt(0);
  return 0;
}

}  // namespace

// An entry without a handler is not built yet and says so when called.
static const NamedBuiltin kTable[] = {
    // debug output and message boxes
    {"debugout", nullptr, nullptr},
    {"debugout_dialog", nullptr, nullptr},
    {"dialog_ask_ok", nullptr, nullptr},
    {"dialog_ask_okcancel", nullptr, nullptr},
    {"dialog_ask_retrycancel", nullptr, nullptr},
    {"dialog_ask_yesno", nullptr, nullptr},
    {"dialog_error_ok", nullptr, nullptr},
    {"dialog_error_okcancel", nullptr, nullptr},
    {"dialog_error_retrycancel", nullptr, nullptr},
    {"dialog_error_yesno", nullptr, nullptr},
    {"dialog_ok", nullptr, nullptr},
    {"dialog_okcancel", nullptr, nullptr},
    {"dialog_retrycancel", nullptr, nullptr},
    {"dialog_warning_ok", nullptr, nullptr},
    {"dialog_warning_okcancel", nullptr, nullptr},
    {"dialog_warning_retrycancel", nullptr, nullptr},
    {"dialog_warning_yesno", nullptr, nullptr},
    {"dialog_yesno", nullptr, nullptr},
    // development support
    {"builtin_nop", builtin_nop, nullptr},
    {"builtin_nop2", builtin_nop, nullptr},
};

std::span<const NamedBuiltin> DebugBuiltinTable() { return kTable; }
