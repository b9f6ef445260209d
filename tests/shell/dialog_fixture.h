// The configuration dialogs' tests: a settings store of their own, the
// headless dialog responder, and fakes for the sound, screen and window
// entries the dialogs call, which record each call (with the settings as
// they stood at that moment) in one list.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/font.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "runtime/resources/env.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/settings.h"
#include "runtime/vm/interp.h"
#include "shell/config_dialogs.h"
#include "shell/mode_list.h"
#include "shell/startup.h"
#include "shell/system_builtins.h"
#include "shell/userconfig.h"
#include "tests/support/vm_harness.h"

namespace dialogtest {

// The fakes' shared log, in call order. It sits behind a function because the hooks are plain
// function pointers, whose lambdas can capture nothing. The static of an inline function is one
// object for the whole program, so SetUp() has to empty it before a test.
inline std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}
inline void Call(const std::string& s) { Calls().push_back(s); }
// Writes name=value: Call("music", 400) becomes "music=400", the form the tests compare with.
inline void Call(const std::string& s, int v) { Calls().push_back(s + "=" + std::to_string(v)); }

// What the fakes pretend the screen to be. The setters change it and the queries installed beside
// them read it back, so a dialog sees the effect of its own change.
struct FakeScreen {
  bool full_screen = false;
  int top_most = 0;
};
inline FakeScreen& Screen() {
  static FakeScreen s;
  return s;
}

// The default marks a missing value: -12345 coming back means that nothing is stored under that
// name.
inline int Reg(const char* name, int def = -12345) { return RegGetInt(GetRegGlobalKey(), GetRegLocalKey(), name, def); }
inline void SetReg(const char* name, int v) { RegSetInt(GetRegGlobalKey(), GetRegLocalKey(), name, v); }
// A missing value reads as an empty text, so the result cannot tell the two apart.
inline std::string RegText(const char* name) {
  char buf[1024];
  RegGetString(GetRegGlobalKey(), GetRegLocalKey(), name, "", buf, sizeof buf);
  return buf;
}

using platform::DialogAction;

inline DialogAction Click(int id, int page = -1) { return {DialogAction::Click, id, 0, page}; }
inline DialogAction Move(int id, int value, int page = -1) { return {DialogAction::SetValue, id, value, page}; }
inline DialogAction Tab(int id, int tab) { return {DialogAction::SelectTab, id, tab}; }
inline DialogAction Type(int id, const char* utf8, int page = -1) {
  return {DialogAction::Type, id, 0, page, platform::Utf8ToCp932(utf8)};
}
inline DialogAction RightClick(int page = -1) { return {DialogAction::RightClick, 0, 0, page}; }

// The last dialog shown: its first state (as it opened) and its last.
inline const platform::ShownDialog& Last() { return platform::ShownDialogs().back(); }
// Refers into the record of the latest dialog; once another has been opened, the same call means
// that one.
inline const platform::DialogState& Opened() { return Last().states.front(); }
inline const platform::DialogState& Closed() { return Last().states.back(); }

inline std::string U(const std::string& cp932) { return platform::Cp932ToUtf8(cp932); }

// Gives a test a store directory and hook tables of its own on top of the VM harness, and puts the
// saved hooks back afterwards.
class DialogTest : public vmtest::VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    // Process id and serial keep test programs running side by side apart; a directory of the same
    // name left by an earlier process is deleted before use.
    dir_ = std::filesystem::temp_directory_path() /
           ("tavoro-dialogs-" + std::to_string(::getpid()) + "-" + std::to_string(serial_++));
    std::filesystem::remove_all(dir_);
    platform::SetRegistryRootForTests((dir_ / "store").string());
    ResetSettingsForTests();
    ResetUserConfigForTests();
    ResetConfigDialogsForTests();
    ResetSystemBuiltinsForTests();
    platform::ClearDialogActions();
    platform::ClearShownDialogs();
    platform::ClearOpenedInDesktop();
    platform::SetBoxFont(true);
    // Saved before InstallFakes(), otherwise TearDown() would put the fakes back instead of the
    // former hooks.
    saved_shell_ = GetShellHooks();
    saved_config_ = GetUserConfigHooks();
    saved_settings_ = GetSettingsHooks();
    saved_registry_ = RegistryHooks();
    platform::SetHeadlessDisplayModes({});
    Calls().clear();
    Screen() = FakeScreen{};
    InstallFakes();
  }
  void TearDown() override {
    GetShellHooks() = saved_shell_;
    GetUserConfigHooks() = saved_config_;
    GetSettingsHooks() = saved_settings_;
    RegistryHooks() = saved_registry_;
    platform::SetHeadlessDisplayModes({});
    platform::ClearDialogActions();
    platform::SetBoxFont(false);
    SetFontFamiliesForTests({});
    ResetConfigDialogsForTests();
    ResetUserConfigForTests();
    ClearEnvValues();
    ResetSettingsForTests();
    // The store is pointed away from the directory before that is deleted.
    platform::SetRegistryRootForTests("");
    std::filesystem::remove_all(dir_);
    VmTest::TearDown();
  }

  // Environment values for this test, read afresh (the settings' reset
  // takes their hooks too, so the fakes go back in).
  static void Env(const char* key, const std::string& utf8) {
    // The value has to be in place before the reset, which makes the settings read it again.
    SetEnvValue(key, platform::Utf8ToCp932(utf8));
    ResetSettingsForTests();
    InstallFakes();
  }

  // Does nothing but assign, so it can run again after each Env(). The volume hooks ask the
  // getters at the moment of the call and thus record the volume in force; music that is switched
  // off shows as 0.
  static void InstallFakes() {
    UserConfigHooks& u = GetUserConfigHooks();
    u.apply_music_volume = [] { Call("music", GetMusicVolume()); };
    u.apply_voice_volume = [] { Call("voice", GetVoiceVolume()); };
    u.apply_sound_volume = [] { Call("sound", GetSoundVolume()); };
    u.apply_sound_switches = [] { Call("switches"); };
    ShellHooks& s = GetShellHooks();
    s.set_top_most = [](int v) {
      Screen().top_most = v;
      Call("topmost", v);
    };
    s.set_aspect_preference = [](int v) { Call("aspect", v); };
    s.set_full_screen_width = [](int v) { Call("fsw", v); };
    s.set_full_screen_height = [](int v) { Call("fsh", v); };
    s.set_screen_size = [](int w, int h, int status) {
      Call("size=" + std::to_string(w) + "x" + std::to_string(h) + "," + std::to_string(status));
    };
    s.set_full_screen_depth = [](int f, int b) { Call("depth=" + std::to_string(f) + "," + std::to_string(b)); };
    s.update_menu_bar_height = [] { Call("menubar"); };
    s.set_scale_down_mode = [](int v) { Call("scaledown", v); };
    s.apply_screen_mode = [] { Call("apply"); };
    // Any nonzero request counts as full screen in the state, while the log keeps the number
    // passed.
    Hooks().set_full_screen = [](int on) {
      Screen().full_screen = on != 0;
      Call("fullscreen", on);
      return 0;
    };
    Hooks().is_full_screen = [] { return Screen().full_screen; };
    GetSettingsHooks().set_fit_mode = [](int v) { Call("fit", v); };
    RegistryHooks().top_most = [] { return Screen().top_most; };
  }

  std::filesystem::path dir_;

 private:
  // Static, so it counts on from test to test; a plain member would restart at 0 with each test
  // object.
  static inline int serial_ = 0;
  ShellHooks saved_shell_;
  UserConfigHooks saved_config_;
  SettingsHooks saved_settings_;
  RegistryExitHooks saved_registry_;
};

}  // namespace dialogtest
