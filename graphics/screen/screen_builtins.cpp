#include "graphics/screen/screen_builtins.h"

#include "graphics/screen/present.h"
#include "runtime/vm/value.h"

// An entry without a handler is not built yet and says so when called.
static const NamedBuiltin kTable[] = {
    // screen
    {"full_screen_height", nullptr, nullptr},
    {"full_screen_width", nullptr, nullptr},
    // The display page; the rest of this table comes with the screen builtins.
    {"get_frontbuffer", [](int) { PushInt(GetDisplayPage()); return 0; }, nullptr},
    {"screen_size", nullptr, nullptr},
    {"screen_view", nullptr, nullptr},
    {"set_frontbuffer", nullptr, nullptr},
    {"set_syukusyou", nullptr, nullptr},
};

std::span<const NamedBuiltin> ScreenBuiltinTable() { return kTable; }
