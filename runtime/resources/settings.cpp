/*
 * Answers the engine's questions about its settings, from environment keys cached at first use,
 * registry values loaded into globals, and registry values read at the moment of the call. The
 * registry path itself comes from the environment, so that must be readable before the first
 * registry access. LoadSettingGlobals fills the globals; their setters change memory only, and
 * SaveRegistryAtExit later writes some of them back. Effects on menus, movies and the window go
 * out through optional hooks. The last part names the running script in the window title during
 * development runs.
 */
#include "runtime/resources/settings.h"

#include <cstring>
#include <string>

#include "platform/text.h"
#include "runtime/debug/error.h"
#include "runtime/resources/env.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/object.h"
#include "runtime/vm/thread.h"
#include "shell/msgbox.h"
#include "shell/window.h"

namespace {

// --- cached environment keys --------------------------------------------------

// A cache holding its sentinel has not been read yet; a key whose value is
// the sentinel is simply read again next time.
struct CachedInt {
  const char* key;
  int def;
  int sentinel;
  int value;
};

// The order must match the rows of kInitialKeys, since a Key is used directly as the row index.
// New keys go before kKeyCount, which sizes both arrays.
enum Key {
  kClientWidth, kClientHeight, kFitToScreen, kDetectWideMonitor, kIgnoreScreenMode,
  kNoUpdateOnWait0, kLumaMenu, kSpaceIndent, kIndentOffset, kNamePopup, kKinsokuType,
  kHamideOut, kFontCacheSmart, kVoiceSkipDef, kEffectSpeed, kMojiSpeed, kAutoSpeed, kMusicVol,
  kVoiceVol, kSoundVol, kTalkMale, kTalkFemale, kPlayMusic, kPlaySound, kVoiceContinue,
  kVoicePanning, kGenderFree, kMovieMethod, kCtrlKeyDef, kCapsMode, kKeyCount
};

// Each row starts with its value equal to its sentinel, which marks it unread. INDENTOFFSET uses
// -999 so that an offset of -1 can be cached like any other; the client sizes use 0.
constexpr CachedInt kInitialKeys[kKeyCount] = {
    {"CLIENT_WIDTH", 640, 0, 0},       {"CLIENT_HEIGHT", 480, 0, 0},
    {"FITTOSCREEN", 0, -1, -1},        {"DETECTWIDEMONITOR", 1, -1, -1},
    {"IGNORESCREENMODE", 0, -1, -1},   {"NOUPDATEONWAIT0", 0, -1, -1},
    {"LUMAMENU", 0, -1, -1},           {"SPACEINDENT", 1, -1, -1},
    {"INDENTOFFSET", 0, -999, -999},   {"NAMEPOPUP", 1, -1, -1},
    {"KINSOKU_TYPE", 0, -1, -1},       {"HAMIDEOUT", 1, -1, -1},
    {"FONTCACHESMART", 0, -1, -1},     {"VOICESKIPDEF", 0, -1, -1},
    {"EFFECTSPEED", 1000, -1, -1},     {"MOJISPEED", 1000, -1, -1},
    {"AUTOSPEED", 1000, -1, -1},       {"MUSICVOL", 650, -1, -1},
    {"VOICEVOL", 1000, -1, -1},        {"SOUNDVOL", 650, -1, -1},
    {"ISTALKMALE", 1, -1, -1},         {"ISTALKFEMALE", 1, -1, -1},
    {"ISPLAYMUSIC", 1, -1, -1},        {"ISPLAYSOUND", 1, -1, -1},
    {"ISVOICECONTINUE", 0, -1, -1},    {"ISVOICEPANNING", 0, -1, -1},
    {"GENDERFREE", 0, -1, -1},         {"MOVIEMETHOD", 1, -1, -1},
    {"CTRLKEYDEF", 0, -1, -1},         {"CAPSMODE", 0, -1, -1},
};

CachedInt g_keys[kKeyCount];
bool g_keys_ready = false;

// Copies the table on first use, so no set-up call is needed. CLIENT_WIDTH, for example, starts at
// 0, its sentinel; if the environment gives 1280, that is stored and later calls return it without
// another read, so a change made during the run goes unseen.
int Cached(Key k) {
  if (!g_keys_ready) {
    std::memcpy(g_keys, kInitialKeys, sizeof g_keys);
    g_keys_ready = true;
  }
  CachedInt& c = g_keys[k];
  if (c.value == c.sentinel) c.value = GetEnvInt(c.key, c.def);
  return c.value;
}

int g_default_is_wide = -1;
int g_load_save_disabled = -1;

constexpr int kTextCache = 2048;
char g_reg_global[kTextCache];
char g_reg_local[kTextCache];
char g_title_bar[kTextCache];
char g_alt_gender[kTextCache];

const char* CachedText(char (&buf)[kTextCache], const char* key, const char* def) {
  // An empty buffer means not read yet, so a key whose text is empty is looked up again on each
  // call. The pointer returned is to static storage and stays valid.
  if (!buf[0]) GetEnvString(key, buf, kTextCache, def);
  return buf;
}

// --- registry globals ----------------------------------------------------------

struct Globals {
  // These initial values equal the defaults in LoadSettingGlobals, so the getters answer the same
  // before loading as they do with an empty registry.
  int difficulty = 1;
  int game_speed = 1;
  int log_no_voice = 1;
  int log_no_pic = 1;
  int report_no_voice = 0;
  int report_no_pic = 0;
  int auto_open_error_line = 1;
  int fast_voice_play = 0;
  int full_sc_freq = 0;
  int full_sc_bits = 0;
};
Globals g;

char g_dropped[kDroppedFileSize];
std::string g_start_script;

int g_movie_method = 0;
// Limits the recovery step in GetMoviePlayMethod to once a run.
bool g_movie_recovered = false;

int g_desktop_w = 640, g_desktop_h = 480;
// -1 means not worked out yet; SetDesktopSize puts it back.
int g_aspect_class = -1;

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

int RegInt(const char* name, int def) {
  return RegGetInt(GetRegGlobalKey(), GetRegLocalKey(), name, def);
}
void RegPutInt(const char* name, int v) { RegSetInt(GetRegGlobalKey(), GetRegLocalKey(), name, v); }

// True when the run must not show script names or exit steps in the title.
bool TitlesOff() { return IsPackaged() || IsForcedSkip(); }

}  // namespace

SettingsHooks& GetSettingsHooks() {
  static SettingsHooks hooks;
  return hooks;
}

// --- cached environment keys --------------------------------------------------

int GetClientWidth() { return Cached(kClientWidth); }
int GetClientHeight() { return Cached(kClientHeight); }
int GetFitToScreen() { return Cached(kFitToScreen); }
int GetDetectWideMonitor() { return Cached(kDetectWideMonitor); }
int GetIgnoreScreenMode() { return Cached(kIgnoreScreenMode); }
int GetNoUpdateOnWait0() { return Cached(kNoUpdateOnWait0); }
int GetLumaMenu() { return Cached(kLumaMenu); }
int GetSpaceIndent() { return Cached(kSpaceIndent); }
int GetIndentOffset() { return Cached(kIndentOffset); }
int GetNamePopup() { return Cached(kNamePopup); }
int GetKinsokuType() { return Cached(kKinsokuType); }
int GetHamideOut() { return Cached(kHamideOut); }
int GetFontCacheSmart() { return Cached(kFontCacheSmart); }
int GetVoiceSkipDefault() { return Cached(kVoiceSkipDef); }
int GetEffectSpeedDefault() { return Cached(kEffectSpeed); }
int GetMojiSpeedDefault() { return Cached(kMojiSpeed); }
int GetAutoSpeedDefault() { return Cached(kAutoSpeed); }
int GetMusicVolDefault() { return Cached(kMusicVol); }
int GetVoiceVolDefault() { return Cached(kVoiceVol); }
int GetSoundVolDefault() { return Cached(kSoundVol); }
int GetTalkMaleDefault() { return Cached(kTalkMale); }
int GetTalkFemaleDefault() { return Cached(kTalkFemale); }
int GetPlayMusicDefault() { return Cached(kPlayMusic); }
int GetPlaySoundDefault() { return Cached(kPlaySound); }
int GetVoiceContinueDefault() { return Cached(kVoiceContinue); }
int GetVoicePanningDefault() { return Cached(kVoicePanning); }
int GetGenderFree() { return Cached(kGenderFree); }
int GetMovieMethodDefault() { return Cached(kMovieMethod); }
int GetCtrlKeyDef() { return Cached(kCtrlKeyDef); }
int GetCapsMode() { return Cached(kCapsMode); }

int GetDefaultIsWide() {
  if (g_default_is_wide == -1) {
    long long w = GetClientWidth(), h = GetClientHeight();
    // The default is 1 for a narrow client: 640x480 gives 133, below 136, while 1280x720 gives 177
    // and so 0. The products are 64-bit so a large width cannot overflow, and a height of zero or
    // less skips the division.
    int def = h > 0 && w * 100 / h < 136 ? 1 : 0;
    g_default_is_wide = GetEnvInt("DEFAULTISWIDE", def);
  }
  return g_default_is_wide;
}

int IsLoadSaveDisabled() {
  if (g_load_save_disabled == -1) {
    g_load_save_disabled = GetEnvInt("LOADSAVEDISABLE", 0);
    // The four items are greyed only on the read that fills the cache, so the hook must be set
    // before the first call. A value other than 1 greys nothing.
    if (g_load_save_disabled == 1 && GetSettingsHooks().grey_menu_item)
      for (int id = 40009; id <= 40012; ++id) GetSettingsHooks().grey_menu_item(id);
  }
  return g_load_save_disabled;
}

const char* GetRegGlobalKey() { return CachedText(g_reg_global, "REG_GLOBAL", "TAVORO_SYSTEM"); }
const char* GetRegLocalKey() { return CachedText(g_reg_local, "REG_LOCAL", "TAVORO_RUNTIME"); }
const char* GetTitleBar() {
  return CachedText(g_title_bar, "TITLEBAR", SJ("ＴＡＶＯＲＯ　スクリプトエンジン"));
}
const char* GetAltGender() {
  const char* v = CachedText(g_alt_gender, "ALTGENDER", "-");
  // The dash stands for no alternative and becomes null. It is used as the default because an
  // empty buffer would count as unread.
  return std::strcmp(v, "-") == 0 ? nullptr : v;
}

// --- registry globals ----------------------------------------------------------

void LoadSettingGlobals() {
  // Limits apply to what is loaded: a stored 9 becomes 4. The setters below keep their argument as
  // given. The value names are the storage format, so renaming one would make existing settings
  // read as absent.
  g.difficulty = Clamp(RegInt("NANIDO", 1), 0, 4);
  g.game_speed = Clamp(RegInt("GameSpeed", 1), 0, 3);
  g.report_no_voice = RegInt("ReprotNoVoice", 0);
  g.report_no_pic = RegInt("ReprotNoPic", 0);
  g.log_no_voice = RegInt("LogNoVoice", 1);
  g.log_no_pic = RegInt("LogNoPic", 1);
  g.auto_open_error_line = RegInt("AutoOpenErrorLine", 1);
  g.fast_voice_play = RegInt("FastVoicePlay", 0);
  g.full_sc_freq = RegInt("FullScFreq", 0);
  g.full_sc_bits = RegInt("FullScBits", 0);
}

int GetDifficulty() { return g.difficulty; }
void SetDifficulty(int v) { g.difficulty = v; }
int GetGameSpeed() { return g.game_speed; }
void SetGameSpeed(int v) { g.game_speed = v; }
int GetLogNoVoice() { return g.log_no_voice; }
void SetLogNoVoice(int v) { g.log_no_voice = v; }
int GetLogNoPic() { return g.log_no_pic; }
void SetLogNoPic(int v) { g.log_no_pic = v; }
int GetReportNoVoice() { return g.report_no_voice; }
void SetReportNoVoice(int v) { g.report_no_voice = v; }
int GetReportNoPic() { return g.report_no_pic; }
void SetReportNoPic(int v) { g.report_no_pic = v; }
int GetAutoOpenErrorLine() { return g.auto_open_error_line; }
void SetAutoOpenErrorLine(int v) { g.auto_open_error_line = v; }
// A packaged run answers 0 without touching the loaded value.
int GetFastVoicePlay() { return IsPackaged() ? 0 : g.fast_voice_play; }
void SetFastVoicePlay(int v) { g.fast_voice_play = v; }
int GetFullScFreq() { return g.full_sc_freq; }
void SetFullScFreq(int v) { g.full_sc_freq = v; }
int GetFullScBits() { return g.full_sc_bits; }
void SetFullScBits(int v) { g.full_sc_bits = v; }

// --- run state ---------------------------------------------------------------

const char* GetDroppedFile() { return g_dropped; }

void SetDroppedFile(const char* sjis_path) {
  // Clearing first also supplies the closing NUL, as at most kDroppedFileSize - 1 bytes are
  // copied. The argument must therefore not be the pointer from GetDroppedFile, whose text would
  // be gone before the copy.
  std::memset(g_dropped, 0, sizeof g_dropped);
  if (!sjis_path) return;
  size_t n = platform::SjisCutLength(sjis_path, kDroppedFileSize - 1);
  std::memcpy(g_dropped, sjis_path, n);
}

void ClearDroppedFile() { std::memset(g_dropped, 0, sizeof g_dropped); }

int SetStartScriptName(const char* name) {
  g_start_script = name ? name : "";
  // Counts the closing NUL, so a five-byte name returns 6 and a null name returns 1.
  return int(g_start_script.size()) + 1;
}

// The pointer holds only until the name is next set.
const char* GetStartScriptName() { return g_start_script.c_str(); }

// --- registry-backed choices -----------------------------------------------

void SetJoyUse(int n) {
  // Stored before the hooks run, so the choice is kept even when no window has filled them in.
  RegPutInt("JoyUse", n);
  const SettingsHooks& h = GetSettingsHooks();
  if (h.check_menu_item) h.check_menu_item(40039, n != 0);
  if (h.select_joystick) h.select_joystick(n);
}

void SetFullScreenFit(int n) {
  // -1 asks for the stored choice, or 1 when none is stored and FITTOSCREEN is 2, else 0. The
  // result is written back below, so a derived default becomes the stored choice and a later
  // change of FITTOSCREEN no longer affects it.
  if (n == -1) n = RegInt("FullScreenFit", GetFitToScreen() == 2 ? 1 : 0);
  RegPutInt("FullScreenFit", n);
  if (GetSettingsHooks().set_fit_mode) GetSettingsHooks().set_fit_mode(n);
}

int GetMoviePlayMethod() {
  bool method_set = GetMovieMethodDefault() != 0;
  if (!g_movie_recovered) {
    g_movie_recovered = true;
    // A movie crashed the last run: step away from the method that was playing.
    if (RegInt("AbnormalMovieTerminateFlg", 0) != 0) {
      // Repeated crashes walk down a chain that ends at 0. With MOVIEMETHOD set, a stored 3
      // becomes 1, then 2, then 0; without it, 3 becomes 2, then 1, then 0. An absent value reads
      // as 3, the start of either chain.
      static const int kNext[2][4] = {{0, 0, 1, 2}, {0, 2, 0, 1}};  // [MOVIEMETHOD != 0][stored]
      int stored = RegInt("MoviePlayMethod", 3);
      // The range test guards the table index; a value outside it is written back unchanged.
      if (stored >= 0 && stored <= 3) stored = kNext[method_set][stored];
      RegPutInt("MoviePlayMethod", stored);
      // Cleared so that the next run does not step again for the same crash.
      RegPutInt("AbnormalMovieTerminateFlg", 0);
    }
  }
  // Read after the recovery, so a method just stepped to takes effect at once.
  g_movie_method = RegInt("MoviePlayMethod", method_set ? 2 : 1);
  if (GetSettingsHooks().set_movie_method) GetSettingsHooks().set_movie_method(g_movie_method);
  return g_movie_method;
}

void SetDesktopSize(int width, int height) {
  g_desktop_w = width;
  g_desktop_h = height;
  // The cached class belongs to the old size and has to be worked out again.
  g_aspect_class = -1;
}

int GetScreenAspectClass() {
  if (g_aspect_class == -1) {
    long long r = g_desktop_h > 0 ? (long long)g_desktop_w * 100 / g_desktop_h : 0;
    // 1024x768 gives 133 and class 0, 1280x800 gives 160 and class 1, 1920x1080 gives 177 and
    // class 2. A height of zero or less counts as ratio 0, hence class 0.
    g_aspect_class = r <= 135 ? 0 : r < 175 ? 1 : 2;
  }
  return g_aspect_class;
}

int GetScreenWidth() { return g_desktop_w; }
int GetScreenHeight() { return g_desktop_h; }

int GetFullScWide() {
  int cls = GetScreenAspectClass();
  // On a class 0 screen the stored choice is not consulted at all. Elsewhere an absent choice
  // becomes 0 when GetDefaultIsWide is non-zero, and otherwise the screen's own class.
  if (cls == 0) return 0;
  return RegInt("FullScWide5", GetDefaultIsWide() ? 0 : cls);
}

int GetWindowReduction() {
  if (GetClientWidth() < 1280) return 0;
  int m = RegInt("RegSyukusyou", 0);
  int w = GetScreenWidth();
  // The screen width sets a least reduction, and a larger stored one is kept. The two tests build
  // on each other: at width 1000 a stored 0 is raised to 1 here, then to 2 by the next line; at
  // width 1100 it stays at 1.
  if (w < 1280 && m <= 1) m = 1;
  if (w < 1024 && m <= 2) m = 2;
  return m;
}

int GetWindowWidthSetting() {
  int v = RegInt("RegWidth3", 0);
  // 0 means no width was chosen and must escape the clamp, which would turn it into 640. Otherwise
  // 500 becomes 640 and 3000 becomes 2560.
  return v == 0 ? 0 : Clamp(v, 640, 2560);
}

int GetWindowHeightSetting() {
  int v = RegInt("RegHeight3", 0);
  // Follows the width's rule with 480 as the lower limit.
  return v == 0 ? 0 : Clamp(v, 480, 2560);
}

// --- development-run window titles -------------------------------------------

void ShowExitStep(const char* label) {
  if (TitlesOff()) return;
  SetMainWindowTitle(label ? label : "");
}

void ShowScriptPosition() {
  if (TitlesOff()) return;
  ScriptThread* t = CurrentThread();
  // depth is the index of the innermost frame, so a negative one means no frame is active and the
  // title stays as it is.
  if (!t || t->depth < 0) return;
  // The innermost frame whose script keeps read marks, else the outermost.
  const CallFrame* chosen = &t->frames[0];
  ScriptObject* obj = nullptr;
  // Goes from the innermost frame outwards and stops at the first match. A depth of kMaxFrames or
  // more skips the search, so the array is not read past its end and frame 0 stays chosen.
  for (int d = t->depth; d >= 0 && d < kMaxFrames; --d) {
    ScriptObject* o = FindObjectByAddress(t->frames[d].pc);
    if (o && o->read_mark) {
      chosen = &t->frames[d];
      obj = o;
      break;
    }
  }
  // Reached with no object when no frame matched, so the outermost frame gives the name. If its
  // address belongs to no object either, the name stays empty and the title shows only the line,
  // as in "(12)".
  if (!obj) obj = FindObjectByAddress(chosen->pc);
  std::string name;
  if (obj) name = std::string(platform::SjisStripExtension(platform::SjisBaseName(obj->name)));
  if (GetSettingsHooks().set_error_position)
    GetSettingsHooks().set_error_position(name.c_str(), chosen->line);
  SetMainWindowTitle(Format("%s(%d)", name.c_str(), chosen->line));
}

// --- tests -------------------------------------------------------------------

void ResetSettingsForTests() {
  // Puts each row back to its sentinel, so the next getter reads the environment again. The flag
  // is set because the copy Cached would make has just been made.
  std::memcpy(g_keys, kInitialKeys, sizeof g_keys);
  g_keys_ready = true;
  g_default_is_wide = -1;
  g_load_save_disabled = -1;
  // Clearing the first byte is enough, since CachedText tests only that.
  g_reg_global[0] = g_reg_local[0] = g_title_bar[0] = g_alt_gender[0] = 0;
  g = Globals{};
  ClearDroppedFile();
  g_start_script.clear();
  g_movie_method = 0;
  g_movie_recovered = false;
  // Goes through the setter so that the cached aspect class is dropped too.
  SetDesktopSize(640, 480);
  // Replaces the whole set, so no hook installed by one test is called in the next.
  GetSettingsHooks() = SettingsHooks{};
}
