// Script error reporting, the packaged-mode flag and the debug log.
// Messages are formatted first and the script location is put in front as
// data, so a '%' in a script name or text never reaches a format.
#pragma once
#include <string>
#include <string_view>

// -1 before the start-up probe, -2 while it runs, 0 development, 1 packaged.
void SetPackagedMode(int result_code);
int GetPackagedMode();
inline bool IsPackaged() { return GetPackagedMode() == 1; }
void ForcePackagedMode(int value);  // start-up and the function lookup write the flag directly

// Shows the error with the location of up to four call levels (Retry goes
// on, Cancel ends the program). Silent in a packaged run.
void ScriptError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Logs the same line without a box and without touching the skip mode.
void ScriptWarning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The prefixed text for a message, as the reporters build it.
std::string ScriptErrorText(std::string_view message);

// One line "YYMMDD_HHMM text" appended to "debugout.log" in the save root.
void DebugLogWrite(std::string_view text);

// Why a load failed, in English (file, offset, what; names in CP932), on
// standard error and in the debug log, beside the system's own box.
void ReportLoadFailure(std::string_view cp932_reason);

// printf into a std::string (CP932 bytes pass through untouched).
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list ap);

// Seams filled by later subsystems: the status-bar watch list and the
// external editor opened at the failing line.
void SetErrorHooks(void (*refresh_watch)(), void (*open_editor)(const char* script, int line));
auto GetRefreshWatchHook() -> void (*)();
auto GetOpenEditorHook() -> void (*)(const char* script, int line);
