// Movies.
#pragma once
#include <span>

#include "runtime/vm/builtins.h"

// Every builtin of this subsystem, for the dispatcher's table.
std::span<const NamedBuiltin> MovieBuiltinTable();
