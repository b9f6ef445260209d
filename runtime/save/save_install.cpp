/*
 * Connects save code to the shell, filling only the load hooks still empty, so a handler set
 * earlier stays in place.
 */
#include "runtime/save/save_hooks.h"
#include "runtime/save/savefile.h"
#include "runtime/save/syscmd.h"
#include "shell/startup.h"

void InstallSaveHooks() {
  InstallSystemCommandHooks();
  InstallSaveFileHooks();
  ShellHooks& s = GetShellHooks();
  if (!s.load_save_file) s.load_save_file = LoadSaveFile;
  if (!s.restore_save_sound_state) s.restore_save_sound_state = RestoreSaveSoundState;
  if (!s.get_saved_text_state) s.get_saved_text_state = GetSavedTextState;
}
