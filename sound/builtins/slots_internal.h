// Shared by the slot, channel and save-block files of the sound builtins.
#pragma once
#include <cstdint>
#include <string_view>

#include "sound/builtins/slots.h"

namespace slot_detail {

SoundSlotState& SlotState();

// setting x volume / 1000, truncated toward zero.
int32_t Scaled(int setting, int32_t volume);
// The sound device is there (created now if needed).
bool Available();
int Result(int32_t v);
int StringResult(std::string_view s);
// A fade's time, 0 while text is skipped.
int32_t SkipMs(int32_t ms);
// The waits on a slot or channel: while its status is 1, again every 10 ms
// of script time; skipping stops the sound and ends the wait.
int SlotWait(int32_t* id);
// Effect slot n (0..3) started again from a save, looping for ever.
void RestartSlotFromSave(int n, std::string_view name, std::string_view loop_name);

}  // namespace slot_detail
