// Image lookup: the builtin that asks whether an image exists.
#pragma once
#include <span>

#include "runtime/vm/builtins.h"

// Every builtin of this subsystem, for the dispatcher's table.
std::span<const NamedBuiltin> ImageBuiltinTable();

namespace builtins {
int pic_is_exist(int argc);  // pic_is_exist (file): 1 when the image resolves
}  // namespace builtins
