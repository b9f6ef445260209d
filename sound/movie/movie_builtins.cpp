#include "sound/movie/movie_builtins.h"

// An entry without a handler is not built yet and says so when called.
static const NamedBuiltin kTable[] = {
    // movies
    {"movie_is_playing", nullptr, nullptr},
    {"movie_play", nullptr, nullptr},
    {"movie_play_loop", nullptr, nullptr},
    {"movie_play_range", nullptr, nullptr},
    {"movie_stop", nullptr, nullptr},
    {"movie_texture_play", nullptr, nullptr},
    {"movie_texture_stop", nullptr, nullptr},
    {"movie_texture_update", nullptr, nullptr},
    {"movie_texture_volume", nullptr, nullptr},
    {"movie_volume", nullptr, nullptr},
    {"movie_wait", nullptr, nullptr},
};

std::span<const NamedBuiltin> MovieBuiltinTable() { return kTable; }
