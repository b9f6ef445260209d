// The configuration dialogs the menu and the scripts open: the voice setup
// of each character, the sound and the speed settings, the font choice and
// the extra settings. Each reads the current values when it opens and
// stores them, in memory and in the settings key, only on OK. This module
// also keeps what the scripts give these dialogs: the names and captions of
// the voice setup, the font choice (face and pitch), the game's own fonts
// and the font filter. Main thread only.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialog.h"
#include "platform/font.h"

constexpr int kVoiceSetupNames = 30;
constexpr int kVoiceSetupCaptions = 15;
constexpr size_t kVoiceSetupTextBytes = 127;
constexpr size_t kFaceNameBytes = 31;
constexpr int kMaxPrivateFonts = 16;

void OpenVoiceSetup();
void OpenVolumeConfig();
void OpenSpeedConfig();
void OpenSelFont();
void OpenExtraSetup();

// ---- what the scripts give ------------------------------------------------------

// Both cut to their limits at a whole character.
void SetVoiceSetupNames(std::span<const std::string> sjis_names);
void SetVoiceSetupCaptions(std::span<const std::string> sjis_captions);

// The font choice: the face the scripts and the font dialogs set (no copy
// in the settings key) and whether it is proportional.
const std::string& GetFontChoiceFace();  // CP932
int GetFontChoiceProportional();
void SetFontChoice(std::string_view sjis_face, int proportional);
void SetFontFilter(std::string_view sjis_face);
// The game's own fonts, listed first and without a sample; at most 16.
void AddPrivateFont(std::string_view sjis_face);
// 1 when the face is one of the game's own fonts (byte for byte).
int IsPrivateFont(const char* sjis_face);

// ---- the font list and its sample (the font dialog and the font page) ---------

// Whether the list offers a family: not a vertical "@" face, not "メイリオ",
// the filter whatever its pitch, else a pitch that suits the choice, and not
// one of the game's own fonts (those come first anyway).
bool FontListAccepts(const platform::FontFamilyInfo& family, int proportional);
// The game's own fonts in order, then every accepted family in its order.
std::vector<std::string> BuildFontList(std::span<const platform::FontFamilyInfo> families,
                                       int proportional);
// The entry equal to the face without regard to case, else 0.
int FontListIndex(const std::vector<std::string>& list, std::string_view sjis_face);

// The sample of a face: its name on the first line, a sample text (or "-
// No Sample -" for one of the game's own fonts) 30 pixels below, black on
// the dialog's face colour, in the face at height 24 and width 10
// (proportional) or 12 (fixed). Blue, green, red pixels.
struct FontSample {
  int width = 0, height = 0;
  std::vector<uint8_t> bgr;
};
FontSample RenderFontSample(std::string_view sjis_face, int proportional, int width, int height);

// The font list of a dialog or page into its drop-down list, with the
// sample of the entry selected; the working face follows the selection.
struct FontListControl {
  int list_id = 0, sample_id = 0;
  std::vector<std::string> entries;
  std::string working;  // CP932
  void Fill(platform::DialogState& s);
  void Selected(platform::DialogState& s);  // the list's selection changed
  // The selected entry, or the face as it was when nothing is selected.
  std::string Chosen(const platform::DialogState& s) const;
};

// The start-up wiring: the text engine's test for the game's own fonts, the
// menu commands of these dialogs and of the about, support and screen
// dialogs, and the scripts' drop setting for the main window.
void InstallConfigDialogHooks();
// Tests: the families the lists are made of instead of the system's (an
// empty list gives the system's back); everything of this module cleared.
void SetFontFamiliesForTests(std::vector<platform::FontFamilyInfo> families);
void ResetConfigDialogsForTests();

namespace builtins {
int voice_setup(int argc);
int voice_text_setup(int argc);
int get_voice_setup(int argc);
int font_dialog_s(int argc);
int set_font_name(int argc);
int get_font_name_s(int argc);
int set_font_filter(int argc);
int add_private_font(int argc);
}  // namespace builtins
