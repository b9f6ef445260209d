#include "graphics/image/image_builtins.h"

// An entry without a handler is not built yet and says so when called.
static const NamedBuiltin kTable[] = {
    // image lookup
    {"pic_is_exist", nullptr, nullptr},
};

std::span<const NamedBuiltin> ImageBuiltinTable() { return kTable; }
