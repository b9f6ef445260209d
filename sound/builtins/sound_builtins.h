// Music, voice and effect slots, and the voice and sound channels.
#pragma once
#include <span>

#include "runtime/vm/builtins.h"

// Every builtin of this subsystem, for the dispatcher's table.
std::span<const NamedBuiltin> SoundBuiltinTable();
