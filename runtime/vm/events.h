// Script events: handlers that scripts register by event name and that the
// runtime fires as calls injected on top of their owning threads.
#pragma once
#include <cstdint>

struct ScriptThread;

// Drops the non-permanent handlers a thread owns (its stack was reset).
void ReleaseThreadEvents(ScriptThread* t);
