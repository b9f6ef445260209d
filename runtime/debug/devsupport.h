// Development support: the external script compiler on a dropped source or
// a stale compiled script, the compiled script refreshed from its newer
// source before it is loaded, the failing line opened in the author's
// editor, the development error text (the current text page's location and
// text), and the watch list shown in the status bar. All of it is idle unless
// start-up decided on a development run.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/window.h"

// The compiler's two messages to the main window: finished, failed.
constexpr uint32_t kCompileFinished = 0x9002;
constexpr uint32_t kCompileFailed = 0x9003;
// A compiler still running after two minutes (real time) is stopped and
// counts as failed.
void SetCompileLimitForTests(uint32_t ms);

// Start-up says once whether the development tools may run (a development
// run decided by the start-up probe); a run that turns into a development
// run later (a missing function) does not start programs.
void DecideDevelopmentTools();
bool DevelopmentToolsAllowed();
void SetDevelopmentToolsForTests(bool on);

// The compiler: the program named by TAVORO_COMPILER, else "TavoroCompile"
// in the source file's own folder, with "/f /t /d /txt /s<source>" and that
// folder as its working directory.
std::vector<std::string> CompilerArgv(const std::string& utf8_source);
// Starts the compiler on the dropped file and returns at once; nonzero
// when it started.
int CompileDroppedScript();
// Starts the compiler and pumps messages until it has reported; true when
// it reported success.
bool CompileAndWait(const std::string& utf8_source);
// The main window procedure's part for 0x9002 and 0x9003: the
// compile-finished flag (0x9003 also forgets the dropped file).
void CompilerMessage(uint32_t msg);
bool IsCompileFinished();

// Before a compiled script is read: compiled again when its source is newer
// (the old compiled file kept when that fails), compiled when only the source
// exists. 0 when the compiled script is used as it was, 1 after a compile.
int LoadObject(std::string_view sjis_name);

// The editor command as an argument vector: "%fn%" and "%line%" replaced
// inside the arguments (the first of each), quotes group blanks. Empty for
// an empty command or "none".
std::vector<std::string> EditorArgv(std::string_view sjis_command, const std::string& utf8_source, int line);
// Opens the script's source at the line in the external editor.
void OpenErrorInEditor(const char* sjis_script, int line);
// "AutoOpenErrorLine": the error reporter's editor seam.
void OpenErrorLineIfAsked(const char* sjis_script, int line);

// The script position remembered for the error text and the editor (the
// file name without folder and extension, CP932).
void SetScriptPosition(const char* sjis_script, int line);
void OpenEditorAtScriptPosition();  // the F11 key

// The development error text (at most 8,191 bytes, cut at whole characters).
void ResetErrorText();
void AppendErrorText(std::string_view sjis);
const std::string& GetErrorText();
// The C key: "\r\n\r\n" appended, the whole text put on the clipboard.
void CopyErrorText();

// The watch list in the status bar, at most every 10 ms.
void UpdateWatchList();
std::string WatchText(std::string_view sjis_watch_list);
// Start-up's status bar: the strip at the bottom of the window; its height.
int CreateStatusBar(WindowHandle window);

// Installs the seams these fill (refresh_object, create_status_bar, the
// error reporter's, the scheduler's watch list, the script position).
void InstallDevSupportHooks();

// Tests: every piece of state back to its start.
void ResetDevSupportForTests();
