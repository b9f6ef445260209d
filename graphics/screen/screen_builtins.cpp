#include "graphics/screen/screen_builtins.h"

// An entry without a handler is not built yet and says so when called.
static const NamedBuiltin kTable[] = {
    // screen
    {"full_screen_height", nullptr, nullptr},
    {"full_screen_width", nullptr, nullptr},
    {"get_frontbuffer", nullptr, nullptr},
    {"screen_size", nullptr, nullptr},
    {"screen_view", nullptr, nullptr},
    {"set_frontbuffer", nullptr, nullptr},
    {"set_syukusyou", nullptr, nullptr},
};

std::span<const NamedBuiltin> ScreenBuiltinTable() { return kTable; }
