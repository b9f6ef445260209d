// Debug output and the message-box builtins: the argument formatter that both
// share, the call-stack trace the debug log lines carry, and the menu command
// that opens the log.
#pragma once
#include <string>

// The n arguments of the current builtin, first argument first, each piece
// followed by a blank (at most 2,047 bytes, cut at a whole character).
std::string FormatDebugArgs(int argc);
// "\nname(line)" for every call frame of the current thread, innermost
// first, in lower case.
std::string CallTrace();
// The formatted arguments, the trace and the dashed line, written as one
// debug log line with ".kvo" turned into ".kvs"; returns the text (empty and
// nothing written in a packaged run).
std::string WriteDebugOutput(int argc);

// Opens "debugout.log" in the save root with the desktop's viewer (after
// the UI hook has left full screen).
void OpenDebugLog();

// Builtins (any number of arguments of any type).
namespace builtins {
int debugout(int argc);
int debugout_dialog(int argc);
int dialog_ok(int argc);
int dialog_okcancel(int argc);
int dialog_yesno(int argc);
int dialog_retrycancel(int argc);
int dialog_warning_ok(int argc);
int dialog_warning_okcancel(int argc);
int dialog_warning_yesno(int argc);
int dialog_ask_ok(int argc);
int dialog_ask_okcancel(int argc);
int dialog_ask_yesno(int argc);
int dialog_ask_retrycancel(int argc);  // also dialog_warning_retrycancel
int dialog_error_ok(int argc);
int dialog_error_okcancel(int argc);
int dialog_error_yesno(int argc);
int dialog_error_retrycancel(int argc);
}  // namespace builtins
