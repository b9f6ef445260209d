// The shell's builtins: ending and restarting the program, the user
// configuration, the configuration dialogs, the system builtins, keyboard and
// mouse input and the clickable regions.
#pragma once
#include <span>

#include "runtime/vm/builtins.h"

// Every builtin of this subsystem, for the dispatcher's table.
std::span<const NamedBuiltin> ShellBuiltinTable();
