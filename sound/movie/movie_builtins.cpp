/*
 * Binds each movie builtin's script name to its function in one constant table and hands that out
 * as a span; the table has static storage, so the span stays valid for the whole run and nothing
 * is copied.
 */
#include "sound/movie/movie_builtins.h"

#include "sound/movie/movie.h"

static const NamedBuiltin kTable[] = {
    // movies
    {"movie_is_playing", builtins::movie_is_playing, nullptr},
    {"movie_play", builtins::movie_play, nullptr},
    {"movie_play_loop", builtins::movie_play_loop, nullptr},
    {"movie_play_range", builtins::movie_play_range, nullptr},
    {"movie_stop", builtins::movie_stop, nullptr},
    {"movie_texture_play", builtins::movie_texture_play, nullptr},
    {"movie_texture_stop", builtins::movie_texture_stop, nullptr},
    {"movie_texture_update", builtins::movie_texture_update, nullptr},
    {"movie_texture_volume", builtins::movie_texture_volume, nullptr},
    {"movie_volume", builtins::movie_volume, nullptr},
    {"movie_wait", builtins::movie_wait, nullptr},
};

std::span<const NamedBuiltin> MovieBuiltinTable() { return kTable; }
