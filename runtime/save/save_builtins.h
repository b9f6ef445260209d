// The save point, the save slots with their thumbnails and the seen list, and the
// system commands with the load/save dialog.
#pragma once
#include <span>

#include "runtime/vm/builtins.h"

// Every builtin of this subsystem, for the dispatcher's table.
std::span<const NamedBuiltin> SaveBuiltinTable();
