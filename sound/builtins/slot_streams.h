// The stream operations that the slots and channels call, gathered in one
// table: the stream layer fills it, and tests put a recorder in its place to
// see every request the builtins make.
#pragma once
#include <cstdint>
#include <string_view>

struct SlotStreamOps {
  int (*init_direct_sound)();  // 0 when sound is available
  int32_t (*start)(std::string_view name, int32_t volume, int32_t loops);
  int32_t (*start_intro_loop)(std::string_view name, std::string_view loop_name, int32_t volume,
                              int32_t loops);
  void (*queue_next)(int32_t id, std::string_view name, std::string_view loop_name, int32_t loops);
  void (*fade)(int32_t id, int32_t target_volume, int32_t ms);
  void (*fade_out)(int32_t id, int32_t target_volume, int32_t ms);
  void (*set_volume)(int32_t id, int32_t volume);
  void (*stop)(int32_t id);
  int32_t (*status)(int32_t id);
  void (*clear_ended)(int32_t id);
  void (*pause)(int32_t id);
  void (*resume)(int32_t id);
  void (*set_pan)(int32_t id, int32_t pan);
  void (*set_frequency)(int32_t id, int32_t hz);
  void (*set_next_fast)();
  void (*set_next_pan)(int32_t pan);
};

// The table in use (the stream layer's own unless a test replaced it).
SlotStreamOps& Streams();
// The stream layer's own operations.
SlotStreamOps RealSlotStreamOps();
