// Settings read once per run: cached environment keys, the registry values
// start-up loads into globals, the movie method with its crash recovery, the
// desktop aspect class and the window sizes derived from it, and the window
// titles of a development run.
#pragma once

// Effects owned by later subsystems; an empty entry is skipped.
struct SettingsHooks {
  void (*grey_menu_item)(int id) = nullptr;
  void (*check_menu_item)(int id, bool checked) = nullptr;
  void (*select_joystick)(int use) = nullptr;        // 0 none, 1 device 0, 2 both
  void (*set_fit_mode)(int mode) = nullptr;          // the presenter's full-screen fit
  void (*set_movie_method)(int method) = nullptr;    // the movie player's method
  void (*set_error_position)(const char* script, int line) = nullptr;  // development error buffer
};
SettingsHooks& GetSettingsHooks();

// --- cached environment keys (each key read once, with its default) ---------
int GetClientWidth();         // "CLIENT_WIDTH" 640
int GetClientHeight();        // "CLIENT_HEIGHT" 480
int GetFitToScreen();         // "FITTOSCREEN" 0
int GetDetectWideMonitor();   // "DETECTWIDEMONITOR" 1
int GetDefaultIsWide();       // "DEFAULTISWIDE": 1 when the client is narrower than 136:100
int GetIgnoreScreenMode();    // "IGNORESCREENMODE" 0
int GetNoUpdateOnWait0();     // "NOUPDATEONWAIT0" 0
int GetLumaMenu();            // "LUMAMENU" 0
int IsLoadSaveDisabled();     // "LOADSAVEDISABLE" 0; 1 also greys the save and load items
int GetSpaceIndent();         // "SPACEINDENT" 1
int GetIndentOffset();        // "INDENTOFFSET" 0
int GetNamePopup();           // "NAMEPOPUP" 1
int GetKinsokuType();         // "KINSOKU_TYPE" 0
int GetHamideOut();           // "HAMIDEOUT" 1
int GetFontCacheSmart();      // "FONTCACHESMART" 0
int GetVoiceSkipDefault();    // "VOICESKIPDEF" 0
int GetEffectSpeedDefault();  // "EFFECTSPEED" 1000
int GetMojiSpeedDefault();    // "MOJISPEED" 1000
int GetAutoSpeedDefault();    // "AUTOSPEED" 1000
int GetMusicVolDefault();     // "MUSICVOL" 650
int GetVoiceVolDefault();     // "VOICEVOL" 1000
int GetSoundVolDefault();     // "SOUNDVOL" 650
int GetTalkMaleDefault();     // "ISTALKMALE" 1
int GetTalkFemaleDefault();   // "ISTALKFEMALE" 1
int GetPlayMusicDefault();    // "ISPLAYMUSIC" 1
int GetPlaySoundDefault();    // "ISPLAYSOUND" 1
int GetVoiceContinueDefault();  // "ISVOICECONTINUE" 0
int GetVoicePanningDefault();   // "ISVOICEPANNING" 0
int GetGenderFree();          // "GENDERFREE" 0
int GetMovieMethodDefault();  // "MOVIEMETHOD" 1
int GetCtrlKeyDef();          // "CTRLKEYDEF" 0
int GetCapsMode();            // "CAPSMODE" 0

// Texts (CP932), read once into 2,048-byte buffers.
const char* GetRegGlobalKey();  // "REG_GLOBAL" "TAVORO_SYSTEM"
const char* GetRegLocalKey();   // "REG_LOCAL" "TAVORO_RUNTIME"
const char* GetTitleBar();      // "TITLEBAR"
const char* GetAltGender();     // "ALTGENDER"; null when "-"

// --- registry values that start-up loads ------------------------------------
void LoadSettingGlobals();
int GetDifficulty();  // "NANIDO" 0..4
void SetDifficulty(int v);
int GetGameSpeed();  // "GameSpeed" 0..3
void SetGameSpeed(int v);
int GetLogNoVoice();
void SetLogNoVoice(int v);
int GetLogNoPic();
void SetLogNoPic(int v);
int GetReportNoVoice();  // "ReprotNoVoice"
void SetReportNoVoice(int v);
int GetReportNoPic();  // "ReprotNoPic"
void SetReportNoPic(int v);
int GetAutoOpenErrorLine();
void SetAutoOpenErrorLine(int v);
int GetFastVoicePlay();  // always 0 in a packaged run
void SetFastVoicePlay(int v);
int GetFullScFreq();
void SetFullScFreq(int v);
int GetFullScBits();
void SetFullScBits(int v);

// --- run state ---------------------------------------------------------------
constexpr int kDroppedFileSize = 260;
const char* GetDroppedFile();
void SetDroppedFile(const char* sjis_path);  // cut to 259 bytes at a whole character
void ClearDroppedFile();
int SetStartScriptName(const char* name);  // returns its length + 1
const char* GetStartScriptName();          // empty: the run loop starts "start"

// --- registry-backed choices -----------------------------------------------
void SetJoyUse(int n);
void SetFullScreenFit(int n);  // -1: the stored "FullScreenFit"
int GetMoviePlayMethod();      // 0 none, 1 MCI window, 2 DirectShow

// The desktop size in pixels, given by start-up once the display is known.
// Until then the desktop counts as 640 x 480, the smallest screen the
// system sizes for, so nothing derived from it outgrows a real screen.
void SetDesktopSize(int width, int height);
int GetScreenAspectClass();  // 0 up to 135:100, 1 below 175:100, else 2
int GetScreenWidth();
int GetScreenHeight();
int GetFullScWide();
int GetWindowReduction();
int GetWindowWidthSetting();   // 0, or 640..2560
int GetWindowHeightSetting();  // 0, or 480..2560

// --- development-run window titles -------------------------------------------
void ShowExitStep(const char* label);
void ShowScriptPosition();

// Every cache, global and hook back to its start (tests).
void ResetSettingsForTests();
