#include "runtime/vm/events.h"

// No handler can be registered until the event builtins land; a thread
// therefore never owns one here.
void ReleaseThreadEvents(ScriptThread*) {}
