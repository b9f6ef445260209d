// The sound block of a save file, and the seams the slots fill.
#include <cstdio>
#include <cstring>
#include <string>

#include "graphics/text/textwindow.h"
#include "platform/text.h"
#include "runtime/debug/error.h"
#include "runtime/save/save_hooks.h"
#include "shell/userconfig.h"
#include "sound/builtins/slot_streams.h"
#include "sound/builtins/slots.h"
#include "sound/builtins/slots_internal.h"
#include "sound/stream/stream.h"

using namespace slot_detail;

// Packs the music, the effect slots and the volumes into the fixed-size sound block of a save, and
// starts them again from it. Storing zeroes the block first, so an unwritten name field reads back
// as an empty name. Restoring checks the names before it touches a slot, then sets each next
// volume ahead of the start that uses it. The last function hands these functions and the slots'
// own to the text, configuration, save and reset hooks.
static_assert(kSavedSoundStateSize == kSoundBlockSize, "the save header's sound block");

namespace {

// Offsets in the block.
constexpr size_t kBgmName = 0, kBgmLoopName = 256, kBgmNameField = 256;
// Four slots with two names each take 4 x 2 x 128 = 1024 bytes, so the names end at 1536, where
// the music volume begins.
constexpr size_t kSlotNames = 512, kSlotNameField = 128;  // name, loop name per slot
constexpr size_t kBgmVolume = 1536, kBgmLoops = 1544, kVoiceVolume = 1568, kSlotVolumes = 1672;

// Cutting the name to size - 1 bytes after the memset leaves at least one NUL in the field, as
// GoodName demands: a 128-byte field takes at most 127 bytes.
void PutName(uint8_t* field, size_t size, std::string_view name) {
  std::memset(field, 0, size);
  size_t n = platform::SjisCutLength(name, size - 1);
  std::memcpy(field, name.data(), n);
}

// Low byte first, whatever the machine's own order: 1000 is stored as E8 03 00 00.
void PutI32(uint8_t* p, int32_t v) {
  const uint32_t u = uint32_t(v);
  for (int k = 0; k < 4; ++k) p[k] = uint8_t(u >> (8 * k));
}

int32_t GetI32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// Reads up to the NUL with no limit of its own, so the block must have passed
// ValidateSavedSoundState.
std::string GetName(const uint8_t* field) { return std::string(reinterpret_cast<const char*>(field)); }

// The loop name of slot 2 (which = 1) lies at 512 + (2 x 2 + 1) x 128 = 1152.
uint8_t* SlotField(uint8_t* block, int n, int which) {
  return block + kSlotNames + (size_t(n) * 2 + size_t(which)) * kSlotNameField;
}
const uint8_t* SlotField(const uint8_t* block, int n, int which) {
  return block + kSlotNames + (size_t(n) * 2 + size_t(which)) * kSlotNameField;
}

// A name field holds its NUL, and no control byte before it.
bool GoodName(const uint8_t* field, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    // An empty field is good too: its first byte is the NUL.
    if (field[i] == 0) return true;
    if (field[i] < 0x20) return false;
  }
  return false;
}

bool LoopsForEver(int32_t loops) { return loops != 0 && (loops & kLoopCounted) == 0; }

}  // namespace

void StoreSoundState(uint8_t* block) {
  const SoundSlotState& g = SlotState();
  std::memset(block, 0, kSavedSoundStateSize);
  // The music's names go in whenever the slot has one; unlike the effect slots, its stream is not
  // asked for its status.
  if (!g.bgm.name.empty()) {
    PutName(block + kBgmName, kBgmNameField, g.bgm.name);
    PutName(block + kBgmLoopName, kBgmNameField, g.bgm.loop_name);
  }
  for (int n = 0; n < kSoundSlotCount; ++n) {
    const SoundSlot& s = g.slots[n];
    // A slot that plays a counted number of times, or whose stream has status 0, keeps empty names
    // and is not restarted later. Its volume is still stored below.
    if (!LoopsForEver(s.loops) || Streams().status(s.id) == 0) continue;
    PutName(SlotField(block, n, 0), kSlotNameField, s.name);
    PutName(SlotField(block, n, 1), kSlotNameField, s.loop_name);
  }
  PutI32(block + kBgmVolume, g.bgm.volume);
  PutI32(block + kBgmLoops, g.bgm.loops);
  PutI32(block + kVoiceVolume, g.voice.volume);
  for (int n = 0; n < kSoundSlotCount; ++n) PutI32(block + kSlotVolumes + 4 * size_t(n), g.slots[n].volume);
}

bool ValidateSavedSoundState(const uint8_t* block, std::string* why) {
  auto bad = [why](const std::string& field) {
    if (why) *why = field + " has no end inside its field, or holds a control byte";
    return false;
  };
  if (!GoodName(block + kBgmName, kBgmNameField)) return bad("the music name");
  if (!GoodName(block + kBgmLoopName, kBgmNameField)) return bad("the music loop name");
  for (int n = 0; n < kSoundSlotCount; ++n)
    for (int which = 0; which < 2; ++which)
      if (!GoodName(SlotField(block, n, which), kSlotNameField))
        return bad("effect slot " + std::to_string(n + 1) + (which ? " loop name" : " name"));
  return true;
}

void RestoreSoundState(const uint8_t* block) {
  std::string why;
  // All names are checked before the first start, so a bad block cannot restore half of the
  // sounds.
  if (!ValidateSavedSoundState(block, &why)) {
    std::string line = "save sound block refused: " + why + "; no sound restarted";
    std::fprintf(stderr, "tavoro: %s\n", line.c_str());
    DebugLogWrite(line);
    return;
  }
  SoundSlotState& g = SlotState();
  // Must come before StartMusic, which takes the volume of its start from here.
  g.bgm.next_volume = GetI32(block + kBgmVolume);
  StartMusic(GetName(block + kBgmName), GetName(block + kBgmLoopName), GetI32(block + kBgmLoops));
  for (int n = 0; n < kSoundSlotCount; ++n) {
    std::string name = GetName(SlotField(block, n, 0));
    // An empty name marks a slot that was not saved; its next volume is left alone.
    if (name.empty()) continue;
    g.slots[n].next_volume = GetI32(block + kSlotVolumes + 4 * size_t(n));
    RestartSlotFromSave(n, name, GetName(SlotField(block, n, 1)));
  }
}

void InstallSoundSlotHooks() {
  TextHooks& text = GetTextHooks();
  // Each hook is filled only while empty, so one set earlier stays and a second call changes
  // nothing.
  if (!text.start_voice)
    text.start_voice = [](const char* name, int loops, int forced, int male, int no_play) {
      StartVoice(name, loops, forced, male, no_play);
    };
  UserConfigHooks& config = GetUserConfigHooks();
  if (!config.apply_music_volume) config.apply_music_volume = ApplyMusicVolume;
  if (!config.apply_sound_volume) config.apply_sound_volume = ApplySoundVolume;
  if (!config.apply_voice_volume) config.apply_voice_volume = ApplyVoiceVolume;
  if (!config.apply_sound_switches) config.apply_sound_switches = ApplySoundSwitches;
  SaveHooks& save = GetSaveHooks();
  if (!save.store_sound_state) save.store_sound_state = StoreSoundState;
  if (!save.restore_sound_state) save.restore_sound_state = RestoreSoundState;
  if (!GetSoundHooks().clear_slot_state) GetSoundHooks().clear_slot_state = ClearSoundSlotState;
}
