// What the shell's dialogs share: a template run by its resource name, the
// settings key, and the volume and speed controls that the single dialogs
// and the pages of the tabbed one both carry. Main thread only.
#pragma once
#include <string>

#include "platform/dialog.h"

// The template of that resource name; false (said on standard error) when
// the program has none.
bool LoadDialogDesc(const char* name, platform::DialogDesc* out);
// Runs the template's dialog; 0 when there is no such template.
int RunTemplateDialog(const char* name, const platform::DialogHandler& handler, int timer_ms = 0);

int DialogRegInt(const char* name, int def);
void DialogRegPut(const char* name, int value);

// Check boxes and radios: 1 for a checked control, else 0.
inline int Checked(const platform::DialogState& s, int id) { return s.Value(id) != 0 ? 1 : 0; }

// The labels of the male and female voice switches as "ALTGENDER" and
// "GENDERFREE" ask (a gender-free game has no male switch).
void LabelVoiceSwitches(platform::DialogState& s, int male_id, int female_id);

// Moving the music bar plays the music at the bar's volume at once; the
// stored setting comes back when the dialog is cancelled.
class MusicPreview {
 public:
  void Begin();      // the setting as stored
  void Move(int volume);
  void Keep();       // OK: the volume now stored stays
  void Restore();    // Cancel: back to the stored volume, applied again
 private:
  int stored_ = 0;
  bool moved_ = false;
};

// The controls the sound dialog and the sound page of the tabbed one share:
// the music, voice and effect bars (1001, 1002, 1003) and the male, female,
// music and effect switches (1004, 1005, 1006, 1008, checked while off).
constexpr int kMusicBar = 1001;  // moving it previews the music (MusicPreview)
void OpenVolumeControls(platform::DialogState& s);
// The environment's defaults into those controls only: nothing is stored.
void VolumeControlDefaults(platform::DialogState& s, MusicPreview& preview);
// The controls into the user's settings; a switch the dialog did not offer
// stays as it was.
void StoreVolumeControls(const platform::DialogState& s);

// The sound subsystem follows the user's new settings: the three volumes
// and the music and effect switches.
void ApplyAllSoundSettings();

// The user's settings into the settings key: the volumes and the sound and
// voice switches (with the voice options of the tabbed dialog when asked),
// and the three speeds.
void WriteSoundSettings(bool voice_options);
void WriteSpeedSettings();
