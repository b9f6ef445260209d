// Where the save code meets subsystems built elsewhere: the sound block of a
// save, the text window's flag, input, clickable regions and movies. Each
// entry is filled by the subsystem that owns it; an empty entry gives the
// neutral answer (zeros, nothing shown, nothing to free).
#pragma once
#include <cstdint>

struct ClickRegion;

constexpr int kSoundBlockSize = 1776;

struct SaveHooks {
  // sound slots: fill the block at a save point; restart from it after a load
  void (*store_sound_state)(uint8_t* block) = nullptr;
  void (*restore_sound_state)(const uint8_t* block) = nullptr;
  // text window: whether it is shown (kept in the save header)
  int (*is_text_window_shown)() = nullptr;
  // input: system commands other than the screen modes wait while it is off
  bool (*is_input_disabled)() = nullptr;
  // clickable regions: frees a list that system_mode_begin had kept aside
  void (*release_regions)(ClickRegion* list) = nullptr;
  // movies: hidden while a system screen is shown
  void (*hide_movies)() = nullptr;
  void (*show_movies)() = nullptr;
};
SaveHooks& GetSaveHooks();

// Wires the save files, the save slots and the system commands into the
// reset, the shutdown, the scheduler and the run loop (stand-ins kept).
void InstallSaveHooks();
