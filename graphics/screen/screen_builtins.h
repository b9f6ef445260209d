// The display page, the window reduction, the view and the screen size, and
// the full-screen size a base size would get.
#pragma once
#include <span>

#include "runtime/vm/builtins.h"

// Every builtin of this subsystem, for the dispatcher's table.
std::span<const NamedBuiltin> ScreenBuiltinTable();

// Tests: the view back to the game's own size.
void ResetScreenBuiltinsForTests();

namespace builtins {
int get_frontbuffer(int argc);
int set_frontbuffer(int argc);
int set_syukusyou(int argc);
int screen_view(int argc);
int screen_size(int argc);
int full_screen_width(int argc);
int full_screen_height(int argc);
}  // namespace builtins
