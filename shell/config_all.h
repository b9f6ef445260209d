// The tabbed configuration dialog "CONFIG_ALL": the speeds (system page),
// the sound, the screen and the font on four pages. On OK every page stores
// its own values (sound, screen, system, font, in this order), the sound
// settings then reach what plays and the settings key; the tab shown last is
// remembered either way. Main thread only.
#pragma once

// The pages in the order they are made.
enum ConfigPage { kConfigSoundPage = 0, kConfigScreenPage, kConfigSystemPage, kConfigFontPage, kConfigPageCount };

// The page each tab shows: "システム", "サウンド", "スクリーン", "フォント".
constexpr ConfigPage kConfigTabPages[kConfigPageCount] = {kConfigSystemPage, kConfigSoundPage, kConfigScreenPage,
                                                          kConfigFontPage};

// 1 for OK, 2 for Cancel.
int OpenConfigAll();

namespace builtins {
int all_setup_dialog(int argc);
}  // namespace builtins
