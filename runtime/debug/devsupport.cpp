/*
 * Ties a development run to outside programs and on-screen aids: a script compiler, an editor, a
 * growing error text and a strip of watched variables. LoadObject compares file times and hands a
 * newer source to CompileAndWait, which starts a child process and pumps messages until
 * CompilerMessage has set the compile flags. SetScriptPosition stores the place that the error
 * text and the editor key read later. DecideDevelopmentTools has to run before any program can be
 * started, and InstallDevSupportHooks makes the functions reachable from the shell, settings, text
 * and error code. Script names are CP932, file paths UTF-8.
 */
#include "runtime/debug/devsupport.h"

#include <cstdio>
#include <cstdlib>

#include "graphics/text/textwindow.h"
#include "platform/fs.h"
#include "platform/ipc.h"
#include "platform/process.h"
#include "platform/sys.h"
#include "platform/statusbar.h"
#include "platform/text.h"
#include "platform/clock.h"
#include "runtime/debug/error.h"
#include "runtime/resources/filelookup.h"
#include "runtime/resources/hash.h"
#include "runtime/resources/settings.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/vm/object.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/value.h"
#include "shell/msgbox.h"
#include "shell/startup.h"

namespace {

constexpr size_t kErrorTextMax = 8191;  // the 8,192-byte development error text
constexpr size_t kWatchTextMax = 2047;
constexpr uint64_t kNewerSlack = 40;    // 4 us in 100 ns units

bool g_dev = false;
uint32_t g_compile_limit = 120000;
// Set by CompilerMessage and polled by CompileAndWait. g_compile_ok means something only while
// this is true.
bool g_compile_finished = false;
bool g_compile_ok = false;
std::string g_position_script;  // CP932, no folder, no extension
int g_position_line = 0;
std::string g_error_text;
bool g_status_bar = false;
uint32_t g_last_watch = 0;

// The same message goes out in two encodings: UTF-8 to stderr, CP932 to the debug log.
void Note(const std::string& english) {
  std::fprintf(stderr, "tavoro: %s\n", english.c_str());
  DebugLogWrite(platform::Utf8ToCp932(english));
}

std::string Cut(std::string s, size_t max) {
  if (s.size() > max) s.resize(platform::SjisCutLength(s, max));
  return s;
}

// "/game/data/a.kvo" gives "/game/data", "/a.kvo" gives "/", and a bare "a.kvo" gives ".", so the
// result can always serve as a folder.
std::string Parent(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string BaseOf(std::string_view sjis_name) {
  return std::string(platform::SjisStripExtension(platform::SjisBaseName(sjis_name)));
}

// A loose file that the lookup finds under this name (never an archive
// member: the compiler can neither read nor replace one).
std::string LooseFile(const std::string& sjis_name) {
  std::string path = ResolveFilePath(sjis_name);
  // A write time of 0 marks a name that was found inside an archive; LoadObject relies on the same
  // rule.
  if (path.empty() || GetFileWriteTime(sjis_name) == 0) return {};
  return path;
}

// The source of a compiled file: in the folder above the compiled file's
// folder (compiled scripts sit in a data folder of the game, their sources in
// the game folder), beside it when the compiled file lies in the game folder
// itself or in a folder of the root; the ".txt" when it exists, else the
// ".kvs"; empty when neither does.
std::string SourceFor(const std::string& compiled, bool must_exist) {
  // With the game in "/game", "/game/data/main.kvo" leads to "/game/main.txt" or "/game/main.kvs".
  // "/game/main.kvo" is searched for in "/game" itself, and "/data/main.kvo" in "/data", because
  // its only slash is the first character.
  std::string dir = Parent(compiled);
  bool stays = dir == GetBaseFolder() || dir.rfind('/') == 0;
  std::string folder = stays ? dir : Parent(dir);
  std::string name = compiled.substr(compiled.rfind('/') + 1);
  std::string stem = name.substr(0, name.rfind('.'));
  for (const char* ext : {".txt", ".kvs"}) {
    std::string found = platform::FindNameNoCase(folder, stem + ext);
    if (!found.empty() && platform::OpenFile(Join(folder, found), "rb")) return Join(folder, found);
  }
  // The editor can be given a path that does not exist yet; LoadObject asks for an existing file
  // and gets an empty string instead.
  return must_exist ? std::string() : Join(folder, stem + ".kvs");
}

// Needed after a compile or a missing file: the archives are opened again and the folder cache is
// dropped, so that the next lookup sees what has changed on disk.
void RemountScenario() {
  ArcOpen("scenario", false);
  for (int n = 9; n >= 1; --n) ArcOpen("scenario" + std::to_string(n), false);
  platform::InvalidateFolderCache();
}

// True means only that the child is running. Its outcome arrives later as one of the two messages
// to the main window.
bool StartCompiler(const std::string& utf8_source) {
  if (!g_dev) return false;
  bool ok = platform::StartWatchedChild(CompilerArgv(utf8_source), Parent(utf8_source), g_compile_limit,
                                        GetMainWindow(), kCompileFinished, kCompileFailed);
  if (!ok) Note("the script compiler " + CompilerArgv(utf8_source)[0] + " could not be started");
  return ok;
}

// The stale compiled file is set aside, not deleted: it comes back when the
// compiler fails or leaves nothing in its place.
void Recompile(const std::string& compiled, const std::string& source) {
  std::string aside = compiled + ".old";
  platform::RemoveFile(aside);
  bool moved = platform::RenameFile(compiled, aside);
  bool ok = CompileAndWait(source);
  platform::InvalidateFolderCache();
  // A success message alone is not enough: the compiled file must also be there before the old one
  // is given up.
  if (ok && platform::IsRegularFile(compiled)) {
    if (moved) platform::RemoveFile(aside);
    return;
  }
  if (moved) platform::RenameFile(aside, compiled);
  Note("compiling " + source + " failed; the compiled script " + compiled + " is kept");
}

// The flag says that CreateStatusBar made a strip, the call that it still exists.
bool OwnsStatusBar() { return g_status_bar && platform::HasStatusStrip(); }

}  // namespace

// ---- start-up ---------------------------------------------------------------------

void DecideDevelopmentTools() { g_dev = !IsPackaged(); }
// Both tests are needed: g_dev keeps the decision made at start-up, so a run that was packaged
// then starts no programs even if IsPackaged() changes later.
bool DevelopmentToolsAllowed() { return g_dev && !IsPackaged(); }
void SetDevelopmentToolsForTests(bool on) { g_dev = on; }
void SetCompileLimitForTests(uint32_t ms) { g_compile_limit = ms; }

// ---- the compiler -----------------------------------------------------------------

std::vector<std::string> CompilerArgv(const std::string& utf8_source) {
  const char* configured = std::getenv("TAVORO_COMPILER");
  // A variable that is set but empty counts as not set.
  std::string program = configured && *configured ? configured : Join(Parent(utf8_source), "TavoroCompile");
  return {program, "/f", "/t", "/d", "/txt", "/s" + utf8_source};
}

int CompileDroppedScript() {
  std::string dropped = GetDroppedFile();
  if (dropped.empty()) return 0;
  // The path is made absolute because the compiler runs in the source's own folder, where a
  // relative path would point elsewhere.
  return StartCompiler(platform::AbsolutePath(platform::Cp932ToUtf8(dropped))) ? 1 : 0;
}

bool CompileAndWait(const std::string& utf8_source) {
  // Cleared before the start, so that the result of an earlier compile cannot end this wait.
  g_compile_finished = false;
  g_compile_ok = false;
  if (!StartCompiler(utf8_source)) return false;
  // The compiler's message arrives through the pump; without a window to
  // take it the wait still ends once the compiler is gone.
  int rounds_after_end = 0;
  while (!g_compile_finished) {
    PumpMessages();
    if (g_compile_finished) break;
    // The child may be gone while its message is still on the way, so two more rounds of waiting
    // and pumping follow; the third time the count is found at 0 the loop gives up.
    if (platform::WatchedChildCount() == 0 && ++rounds_after_end > 2) break;
    platform::IpcWait(10);
  }
  // A wait that ended without a message counts as a failure.
  return g_compile_finished && g_compile_ok;
}

// Runs inside the PumpMessages call of CompileAndWait, or from the ordinary message loop after a
// dropped script.
void CompilerMessage(uint32_t msg) {
  if (msg != kCompileFinished && msg != kCompileFailed) return;
  g_compile_finished = true;
  g_compile_ok = msg == kCompileFinished;
  if (msg == kCompileFailed) ClearDroppedFile();
}

bool IsCompileFinished() { return g_compile_finished; }

// ---- LoadObject ---------------------------------------------------------------------

int LoadObject(std::string_view sjis_name) {
  if (!DevelopmentToolsAllowed()) return 0;
  // A name the loader refuses is left to it: it says why.
  if (ObjectNameFor(sjis_name).size() > 127) return 0;
  std::string base = BaseOf(sjis_name);
  std::string compiled = ResolveFilePath(base + ".kvo");
  // Left only when a compiled script or a source turns up. After each error the lookup is
  // repeated, so a file supplied in the meantime is found. The ".txt" wins over the ".kvs" when
  // both exist.
  while (compiled.empty()) {
    for (const char* ext : {".txt", ".kvs"}) {
      std::string source = LooseFile(base + ext);
      if (source.empty()) continue;
      CompileAndWait(source);
      RemountScenario();
      return 1;
    }
    ScriptError(SJ("LoadObject : ファイル[%s.kvo]が存在しません。"), base.c_str());
    RemountScenario();
    compiled = ResolveFilePath(base + ".kvo");
  }
  if (GetFileWriteTime(base + ".kvo") == 0) return 0;  // inside an archive: used as it is
  std::string source = SourceFor(compiled, true);
  if (source.empty()) return 0;  // no source: used as it is
  uint64_t compiled_time = 0, source_time = 0;
  if (!platform::StatFile(compiled, nullptr, &compiled_time) || !platform::StatFile(source, nullptr, &source_time))
    return 0;
  // A source up to 40 units newer still counts as the same age: with the compiled file at 1000, a
  // source at 1040 is left alone and one at 1041 is compiled.
  if (compiled_time + kNewerSlack >= source_time) return 0;
  Recompile(compiled, source);
  return 1;
}

// ---- the editor -----------------------------------------------------------------------

std::vector<std::string> EditorArgv(std::string_view sjis_command, const std::string& utf8_source, int line) {
  std::string cmd = platform::Cp932ToUtf8(sjis_command);
  std::vector<std::string> argv;
  std::string arg;
  bool quoted = false, have = false;
  for (char c : cmd) {
    if (c == '"') {
      quoted = !quoted;
      // Set on a quote as well, so that a pair of quotes with nothing between them still yields an
      // empty argument.
      have = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (have) argv.push_back(arg);
      arg.clear();
      have = false;
    } else {
      arg.push_back(c);
      have = true;
    }
  }
  if (have) argv.push_back(arg);
  if (argv.empty() || (argv.size() == 1 && argv[0] == "none")) return {};
  auto replace_first = [&argv](const std::string& key, const std::string& value) {
    for (std::string& a : argv) {
      size_t at = a.find(key);
      if (at == std::string::npos) continue;
      a.replace(at, key.size(), value);
      return;
    }
  };
  // Replaced after the split, so that blanks in the source path do not break it into several
  // arguments.
  replace_first("%fn%", utf8_source);
  replace_first("%line%", std::to_string(line));
  return argv;
}

void OpenErrorInEditor(const char* sjis_script, int line) {
  if (!DevelopmentToolsAllowed()) return;
  std::string command = GetEditorCommandLine();
  if (command.empty() || command == "none") return;
  CallUiHook();
  std::string source;
  if (command.find("%fn%") != std::string::npos) {
    std::string base = BaseOf(sjis_script ? sjis_script : "");
    std::string compiled = ResolveFilePath(base + ".kvo");
    // With must_exist false SourceFor answers with some path every time, so the lookups below
    // count only when no compiled script was found.
    if (!compiled.empty()) source = SourceFor(compiled, false);
    if (source.empty()) source = LooseFile(base + ".txt");
    if (source.empty()) source = LooseFile(base + ".kvs");
    if (source.empty()) source = Join(GetBaseFolder(), platform::Cp932ToUtf8(base) + ".kvs");
  }
  std::vector<std::string> argv = EditorArgv(command, source, line);
  if (!argv.empty() && !platform::StartProcess(argv)) Note("the editor " + argv[0] + " could not be started");
}

void OpenErrorLineIfAsked(const char* sjis_script, int line) {
  if (GetAutoOpenErrorLine()) OpenErrorInEditor(sjis_script, line);
}

// A null script is stored as an empty name.
void SetScriptPosition(const char* sjis_script, int line) {
  g_position_script = BaseOf(sjis_script ? sjis_script : "");
  g_position_line = line;
}

void OpenEditorAtScriptPosition() { OpenErrorInEditor(g_position_script.c_str(), g_position_line); }

// ---- the development error text -------------------------------------------------------

void ResetErrorText() {
  if (IsPackaged()) return;
  // The position is copied into the text here, so it has to be set before the reset: "main" and 12
  // give "main.kvs(12)" and a line feed. A later SetScriptPosition leaves the text as it is.
  g_error_text = Cut(Format("%s.kvs(%d)\n", g_position_script.c_str(), g_position_line), kErrorTextMax);
}

void AppendErrorText(std::string_view sjis) {
  if (IsPackaged() || g_error_text.size() >= kErrorTextMax) return;
  // At 8,190 bytes a two-byte character no longer fits and is dropped whole.
  g_error_text = Cut(g_error_text + std::string(sjis), kErrorTextMax);
}

const std::string& GetErrorText() { return g_error_text; }

void CopyErrorText() {
  if (IsPackaged()) return;
  // The line breaks go into the stored text itself, so copying twice adds them twice, until the
  // next reset.
  AppendErrorText("\r\n\r\n");
  SetClipboardText(g_error_text);
}

// ---- the watch list ----------------------------------------------------------------------

std::string WatchText(std::string_view list) {
  std::string out;
  size_t i = 0;
  while (i < list.size() && out.size() < kWatchTextMax) {
    while (i < list.size() && list[i] == ' ') ++i;
    size_t start = i;
    while (i < list.size() && list[i] != ' ') i += platform::SjisCharLen(list, i);
    std::string word(list.substr(start, std::min(i, list.size()) - start));
    if (word.empty() || (word[0] != '@' && word[0] != '#')) continue;
    // The search starts at 1, so that a leading '@' is not taken for the scope mark. The suffix
    // has to be added before hashing, as the variable is found by the CRC of its full name.
    if (platform::SjisFind(word, '@', 1) == std::string::npos) word += "@GLOBAL";
    const ValueCell* c = FindStaticVariable(Crc32String(word));
    if (c && c->type == kTypeInt) out += Format("%d ", c->v.i);
    else if (c && c->type == kTypeFloat) out += Format("%e ", double(BitsToFloat(c->v.bits)));
    else if (c && c->type == kTypeString) out += "\"" + std::string(CellText(*c)) + "\" ";
    else out += "??? ";
  }
  return Cut(out, kWatchTextMax);
}

void UpdateWatchList() {
  if (!OwnsStatusBar()) return;
  std::string_view list = GetWatchList();
  if (list.empty()) return;
  uint32_t now = platform::TimeGetTime();
  // The unsigned difference survives the wrap of the clock: from 0xFFFFFFFB to 5 is 10, which is
  // enough for an update.
  if (now - g_last_watch <= 9) return;
  g_last_watch = now;
  platform::SetStatusStripText(WatchText(list));
}

int CreateStatusBar(WindowHandle window) {
  if (IsPackaged()) return 0;
  int height = platform::CreateStatusStrip(window);
  // A height of 0 means that there is no strip, and UpdateWatchList then stays idle.
  g_status_bar = height > 0;
  platform::SetStatusStripText(
      SJ("ヘルプ -> バージョン情報で変数のウオッチが可能です　↑この部分にゴミが出るのはデバッグモードでの仕様です。"
         "製品では大丈夫です"));
  return height;
}

// ---- seams -----------------------------------------------------------------------------------

void InstallDevSupportHooks() {
  ShellHooks& shell = GetShellHooks();
  // A null name becomes an empty one, since a string_view must not be built from null.
  shell.refresh_object = [](const char* name) { LoadObject(name ? name : ""); };
  shell.create_status_bar = CreateStatusBar;
  Hooks().update_watch_list = UpdateWatchList;
  GetSettingsHooks().set_error_position = SetScriptPosition;
  // UpdateWatchList is also the scheduler's hook above; the time check inside it covers both
  // callers.
  SetErrorHooks(UpdateWatchList, OpenErrorLineIfAsked);
  SetLoadObjectHook([](const std::string& name) { LoadObject(name); });
  GetTextHooks().append_error_text = [](const char* text) { AppendErrorText(text ? text : ""); };
  GetTextHooks().reset_error_text = ResetErrorText;
}

// The installed hooks stay in place. Development tools are off afterwards, so a test that needs
// them has to switch them on again.
void ResetDevSupportForTests() {
  g_dev = false;
  g_compile_limit = 120000;
  g_compile_finished = g_compile_ok = false;
  g_position_script.clear();
  g_position_line = 0;
  g_error_text.clear();
  g_status_bar = false;
  g_last_watch = 0;
  platform::DestroyStatusStrip();
}
