// Sprites and their animations, and the screen-update hold.
#pragma once
#include <span>

#include "runtime/vm/builtins.h"

// Every builtin of this subsystem, for the dispatcher's table.
std::span<const NamedBuiltin> SpriteBuiltinTable();

// The animation step of every frame (the sprite module's step hook).
void InstallSpriteBuiltinHooks();
